/*
 * Drives the conversion commands of a headless app on real files in a temporary directory, then
 * the batch they rest on, and checks replies, events, catalogue rows and files on disk. Most tests
 * send a JSON line, pump the shell's main loop until `convert-done` has arrived, and compare its
 * payload. The batch tests call `run_convert_batch` directly and replace its spawning or
 * registering step to force a failure or a cancel at a known point. The last test runs the batch
 * in a child process, kills it after a chosen commit, and reopens the library to see what is still
 * owed.
 */
#include "app/commands/convert/convert_commands.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/assembly/headless_app.hpp"
#include "app/commands/items/item_frame.hpp"
#include "app/commands/scanning/scanning_services.hpp"
#include "app/commands/shell/clipboard_commands.hpp"
#include "app/commands/xmp/xmp_service.hpp"
#include "app/runtime/job_states.hpp"
#include "app/runtime/library_registry.hpp"
#include "app/runtime/state.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/items.hpp"
#include "core/editing/item_detail.hpp"
#include "core/editing/item_edits.hpp"
#include "core/editing/ratings.hpp"
#include "core/editing/tags.hpp"
#include "core/editing/vfolders.hpp"
#include "core/scan/register_file.hpp"
#include "core/xmp/sidecar_journal.hpp"
#include "core/xmp/sidecar_writer.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/image_writers.hpp"
#include "tests/support/self_child.hpp"
#include "tests/support/sidecar_kill.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::ScopedEnv;
using marlun::testing::TempDir;
using marlun::testing::write_file;

// Fills the picture with a pattern that depends on column, row and seed, each byte wrapping at
// 256. At 16 pixels wide a row has 48 bytes, so byte 50 with seed 1 is column byte 2 of row 1: 2*7
// + 1*3 + 1 = 18. Another seed gives other content at the same size.
void write_png(const fs::path& path, std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  marlun::testing::PngSpec spec{.width = w, .height = h, .color_type = PNG_COLOR_TYPE_RGB};
  spec.samples.resize(std::size_t{w} * h * 3);
  const std::size_t stride = std::size_t{w} * 3;
  for (std::size_t i = 0; i < spec.samples.size(); ++i)
    spec.samples[i] = static_cast<std::uint8_t>((i % stride) * 7 + (i / stride) * 3 + seed);
  const marlun::testing::Bytes png = marlun::testing::png_bytes(spec);
  write_file(path, std::string(png.begin(), png.end()));
}

// Collects the app's events in order of arrival as name and payload. Each access takes the mutex,
// and `named` returns copies, so a caller can go on reading its result while further events are
// added.
struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::string>> list;

  void add(std::string_view name, std::string_view payload) {
    std::lock_guard lock(mutex);
    list.emplace_back(name, payload);
    changed.notify_all();
  }
  std::vector<std::string> named(std::string_view name) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [n, p] : list)
      if (n == name) out.push_back(p);
    return out;
  }
  // Needed between two conversions in one test: `wait_for` returns the first event of a name,
  // which would otherwise be the `convert-done` of the earlier run.
  void clear() {
    std::lock_guard lock(mutex);
    list.clear();
  }
};

class ConvertCommandsTest : public ::testing::Test {
 protected:
  // HOME already points into the temporary directory when the app is constructed, because `home_`
  // is declared before `app_`. The callback keeps `this`, so it may write to `events_` for as long
  // as the app lives.
  ConvertCommandsTest()
      : home_("HOME", (tmp_ / "home").string()),
        app_([this](std::string_view name, std::string_view payload) { events_.add(name, payload); }) {}

  void SetUp() override {
    fs::create_directories(tmp_ / "home");
    ::testing::internal::CaptureStderr();
    // Stderr is captured around the start and its text dropped. The capture ends before the
    // assertion, so a failed start still prints its error and leaves no capture open.
    auto started = app_.start(SetupOptions{tmp_ / "data"});
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started.has_value()) << started.error();
    photos_ = add_folder("photos");
  }
  // Waits for conversion and scan jobs before the members are destroyed, since such a job still
  // works in the temporary directory; one that outlasts the wait fails the test.
  void TearDown() override { EXPECT_TRUE(idle()); }

  std::string line(const std::string& text) { return app_.call_line(text); }
  SessionHandle session() { return app_.app().app_state()->session(); }
  LibraryDb& db() { return session()->db(); }
  // The state shared with the commands themselves. Its fields are read and written under
  // `slot().mutex`, as a job may hold the slot at the same time.
  Conversion& slot() { return *app_.app().states().try_get<Conversion>(); }

  // Adds the folder through the command and waits for the scan jobs to end, so a test that
  // registers files afterwards does not run against that scan. The path is returned in canonical
  // form because tests compare it with paths the app reports, which are canonical too.
  fs::path add_folder(const std::string& name) {
    fs::create_directories(tmp_ / name);
    const std::string reply = line(R"({"cmd":"add_folder","args":{"path":")" + (tmp_ / name).string() + R"("}})");
    EXPECT_TRUE(reply.starts_with(R"({"ok":{"id":)")) << reply;
    EXPECT_TRUE(idle_of("scan-"));
    return fs::canonical(tmp_ / name);
  }
  // Whether no job whose name starts with `prefix` runs, within 60 s.
  bool idle_of(const std::string& prefix) {
    // Polls 6000 times with 10 ms between, which makes the 60 s. An empty list of running jobs
    // counts as idle at once.
    for (int i = 0; i < 6000; ++i) {
      const auto running = app_.app().jobs().running();
      if (std::none_of(running.begin(), running.end(), [&](const auto& n) { return n.starts_with(prefix); }))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Conversions are awaited first, so that a scan begun while one was still running is caught by
  // the second wait.
  bool idle() { return idle_of("convert") && idle_of("scan-"); }

  // Runs the app's own registrar on one file, without a scan. A failure is recorded and gives id
  // 0, so the test goes on rather than stopping here.
  std::int64_t register_file(const fs::path& path) {
    auto row = file_registrar(app_.app().services())(db(), path);
    EXPECT_TRUE(row.has_value()) << row.error().display();
    return row ? row->id : 0;
  }
  // Two items made with the default seed have identical bytes and differ only in name; pass a seed
  // where the content should differ.
  std::int64_t png_item(const std::string& name, std::uint8_t seed = 1) {
    write_png(photos_ / name, 16, 12, seed);
    return register_file(photos_ / name);
  }
  // `ids` and `dest` are spliced in as raw JSON and must be valid on their own, such as `[5]` and
  // `{"kind":"beside"}`; only `kind` gets its quotes here.
  std::string start(const std::string& ids, const std::string& kind, const std::string& dest) {
    return line(R"({"cmd":"convert_start","args":{"ids":)" + ids + R"(,"options":{"kind":")" + kind + R"("},"dest":)" +
                dest + "}}");
  }
  // Events reach the callback on the shell's main loop.
  std::vector<std::string> named(std::string_view name) {
    // Without this, events already posted but not yet delivered would be missing from the list,
    // and a polling caller would never see them.
    app_.shell().run_pending();
    return events_.named(name);
  }
  // Gives the payload of the earliest event with this name still in the list, or nothing after
  // about 60 s. Each round goes through `named`, which keeps the main loop moving while the test
  // waits.
  std::optional<std::string> wait_for(std::string_view name) {
    for (int i = 0; i < 6000; ++i) {
      auto seen = named(name);
      if (!seen.empty()) return seen.front();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
  // The event can arrive while the job that sent it is still finishing, so the job's end is
  // awaited as well. Only then do tests look at the slot or start another conversion.
  std::string convert_done() {
    auto done = wait_for("convert-done");
    EXPECT_TRUE(done.has_value());
    EXPECT_TRUE(idle_of("convert"));
    return done.value_or("");
  }

  // The order of these members matters. They are destroyed from the last to the first: the app
  // goes before the events its callback writes to, then HOME is restored, and the directory goes
  // last.
  TempDir tmp_;
  ScopedEnv home_;
  Events events_;
  HeadlessApp app_;
  fs::path photos_;
};

TEST_F(ConvertCommandsTest, CopiesJoinTheLibraryWithTheSourcesCatalogue) {
  const std::int64_t rich = png_item("rich.png", 1);
  const std::int64_t plain = png_item("plain.png", 2);
  write_file(photos_ / "photo.jpg", "not a png");
  const std::int64_t jpeg = register_file(photos_ / "photo.jpg");
  const std::string tags[] = {"beach", "family"};
  const std::int64_t rich_ids[] = {rich};
  ASSERT_TRUE(add_tags_to_items(db(), rich_ids, tags));
  // Written with plain SQL to store a rating above five. The copies are expected to carry 5, so
  // the value is limited on its way from source to copy.
  ASSERT_TRUE(db().write([&](db::Connection& c) { return c.execute("UPDATE items SET rating=7 WHERE id=?", rich); }));
  ASSERT_TRUE(set_item_label(db(), rich, "green"));
  ASSERT_TRUE(set_item_text_field(db(), rich, ItemTextField::Note, "a note"));
  ASSERT_TRUE(set_item_text_field(db(), rich, ItemTextField::Url, "https://example.org/x"));
  auto album = insert_vfolder(db(), std::nullopt, "Album");
  ASSERT_TRUE(album);
  ASSERT_TRUE(set_vfolder_membership(db(), album->id, rich_ids, true));
  events_.clear();

  const fs::path out = tmp_ / "out";
  fs::create_directories(out);
  // Five entries: the source, a JPEG, the plain PNG, an id with no row, and the source again. The
  // reply counts 3, as the JPEG and the unknown id are skipped while the repeated id is converted
  // twice.
  const std::string ids = "[" + std::to_string(rich) + "," + std::to_string(jpeg) + "," + std::to_string(plain) +
                          ",99999," + std::to_string(rich) + "]";
  EXPECT_EQ(start(ids, "pngToWebp", R"({"kind":"folder","path":")" + out.string() + R"("})"), R"({"ok":3})");
  // The output folder joined the library before the answer.
  EXPECT_FALSE(named("library-changed").empty());
  const std::string done = convert_done();

  // The database hands out the new ids, so they are read from the event. The search text `"ids":[`
  // is 7 characters long, hence the offset: `"ids":[4,5,6]` yields `4,5,6`, split at the commas.
  std::vector<std::int64_t> made;
  const std::size_t list = done.find("\"ids\":[");
  ASSERT_NE(list, std::string::npos) << done;
  std::istringstream numbers(done.substr(list + 7, done.find(']', list) - list - 7));
  for (std::string n; std::getline(numbers, n, ',');) made.push_back(std::stoll(n));
  ASSERT_EQ(made.size(), 3u) << done;
  const fs::path canonical_out = fs::canonical(out);
  // The source listed twice also counts twice in the bytes before.
  const std::string sizes =
      std::to_string(fs::file_size(photos_ / "rich.png") * 2 + fs::file_size(photos_ / "plain.png"));
  // The second copy of the same source gets the name `rich (2).webp` instead of overwriting the
  // first. Summing the sizes makes it irrelevant which of the two was written first.
  const std::uint64_t after = fs::file_size(canonical_out / "rich.webp") +
                              fs::file_size(canonical_out / "rich (2).webp") +
                              fs::file_size(canonical_out / "plain.webp");
  // Compared as a whole string, so the order of the keys and the form of each value are part of
  // what is checked. The ids follow the order of the request, not the order in which the files
  // were finished.
  EXPECT_EQ(done, "{\"ids\":[" + std::to_string(made[0]) + "," + std::to_string(made[1]) + "," +
                      std::to_string(made[2]) + "],\"made\":3,\"failed\":[],\"skipped\":2,\"cancelled\":false," +
                      "\"bytesBefore\":" + sizes + ",\"bytesAfter\":" + std::to_string(after) + ",\"dir\":\"" +
                      canonical_out.string() + "\",\"error\":null}");

  // The first and third ids are the two copies of the rich source, and both must carry its full
  // set of tags, rating, label, note, URL and album.
  for (const std::int64_t id : {made[0], made[2]}) {
    auto detail = load_item_detail(db(), id);
    ASSERT_TRUE(detail && *detail);
    const auto& d = **detail;
    EXPECT_TRUE(d.item.path.starts_with(canonical_out.string())) << d.item.path;
    EXPECT_EQ(d.tags, (std::vector<std::string>{"beach", "family"}));
    EXPECT_EQ(d.item.rating, 5);
    EXPECT_EQ(d.item.label, "green");
    EXPECT_EQ(d.note, "a note");
    EXPECT_EQ(d.url, "https://example.org/x");
    ASSERT_EQ(d.vfolders.size(), 1u);
    EXPECT_EQ(d.vfolders[0].id, album->id);
  }
  // The middle id is the copy of the plain source, which sat between the two rich ones in the
  // list. It must stay bare, showing that nothing is carried over from a neighbour.
  auto bare = load_item_detail(db(), made[1]);
  ASSERT_TRUE(bare && *bare);
  EXPECT_TRUE((*bare)->tags.empty());
  EXPECT_EQ((*bare)->item.rating, 0);
  EXPECT_EQ((*bare)->item.label, std::nullopt);
  EXPECT_EQ((*bare)->note, "");
  EXPECT_EQ((*bare)->url, "");
  EXPECT_TRUE((*bare)->vfolders.empty());

  // Progress opens and closes with a forced report of the whole run.
  const auto progress = named("convert-progress");
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), R"({"done":0,"total":3,"current":"","fraction":0.0})");
  EXPECT_EQ(progress.back(), R"({"done":3,"total":3,"current":"","fraction":0.0})");
  EXPECT_EQ(line(R"({"cmd":"convert_info"})").find("\"running\":true"), std::string::npos);
  // The sources are as they were.
  EXPECT_EQ(read_file(photos_ / "photo.jpg"), "not a png");
}

TEST_F(ConvertCommandsTest, RefusalsLeaveTheSlotEmpty) {
  const std::int64_t id = png_item("a.png");
  write_file(tmp_ / "a-file", "x");
  const std::string ids = "[" + std::to_string(id) + "]";
  const std::string folder = R"({"kind":"folder","path":")";
  // The requests are sent while this array is being initialised, in the order written. The loop
  // below therefore compares finished replies, and its look at the slot comes after all four.
  const struct {
    std::string request;
    std::string reply;
  } cases[] = {
      {start(ids, "movToMp4", R"({"kind":"beside"})"), R"({"err":"unsupported"})"},
      {line(R"({"cmd":"convert_start","args":{"lib":"0000000000000000","ids":[],"options":{"kind":"movToMp4"},)"
            R"("dest":{"kind":"beside"}}})"),
       R"({"err":"Kho ảnh vừa đổi, thao tác bị huỷ"})"},
      {start(ids, "pngToWebp", folder + (tmp_ / "nowhere").string() + "\"}"),
       "{\"err\":\"" + (tmp_ / "nowhere").string() + ": No such file or directory (os error 2)\"}"},
      {start(ids, "pngToWebp", folder + (tmp_ / "a-file").string() + "\"}"),
       "{\"err\":\"not a folder: " + fs::canonical(tmp_ / "a-file").string() + "\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.request, c.reply);
    EXPECT_FALSE(conversion_running(slot()));
  }
  // An unknown kind fails while the arguments are parsed, unlike `movToMp4`, which parses and is
  // then refused as unsupported.
  const std::string bad = start(ids, "gifToPng", R"({"kind":"beside"})");
  EXPECT_TRUE(bad.starts_with(R"({"err":"invalid args `options` for command `convert_start`)")) << bad;
  // A refused start sends no `convert-done`; the error reply is the only answer the caller gets.
  EXPECT_TRUE(named("convert-done").empty());
}

TEST_F(ConvertCommandsTest, OneConversionAtATime) {
  const std::int64_t id = png_item("a.png");
  const std::string ids = "[" + std::to_string(id) + "]";
  // Stands in for a conversion under way: a cancel flag in the slot is what marks it as taken, so
  // no real batch has to be held up.
  auto running = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(slot().mutex);
    slot().cancel = running;
  }
  EXPECT_EQ(start(ids, "pngToWebp", R"({"kind":"beside"})"), R"({"err":"busy"})");
  // The kind is checked before the slot, so an unsupported kind gets the same answer whether or
  // not something runs.
  EXPECT_EQ(start(ids, "movToMp4", R"({"kind":"beside"})"), R"({"err":"unsupported"})");
  EXPECT_EQ(line(R"({"cmd":"convert_cancel"})"), R"({"ok":null})");
  EXPECT_TRUE(running->load());
  {
    std::lock_guard lock(slot().mutex);
    // Cancelling sets the flag but does not free the slot. No batch exists here to give it back,
    // so the test empties it by hand.
    EXPECT_EQ(slot().cancel, running);
    slot().cancel.reset();
  }
  // Nothing runs: a cancel changes nothing, a start goes ahead.
  EXPECT_EQ(line(R"({"cmd":"convert_cancel"})"), R"({"ok":null})");
  EXPECT_EQ(start(ids, "pngToWebp", R"({"kind":"beside"})"), R"({"ok":1})");
  const std::string done = convert_done();
  EXPECT_NE(done.find("\"made\":1"), std::string::npos) << done;
  EXPECT_NE(done.find("\"cancelled\":false"), std::string::npos) << done;
  EXPECT_NE(done.find("\"dir\":\"" + photos_.string() + "\""), std::string::npos) << done;
  EXPECT_TRUE(fs::exists(photos_ / "a.webp"));
  EXPECT_FALSE(conversion_running(slot()));
}

// The hidden item sits in `Inner`, while the lock is on its parent `Secret`, so the test also
// covers a lock that reaches down to subfolders. The item counts as skipped, not as failed, and no
// copy of it appears on disk.
TEST_F(ConvertCommandsTest, ItemsHiddenByAClosedLockAreSkipped) {
  const std::int64_t open_item = png_item("open.png");
  const std::int64_t hidden = png_item("hidden.png");
  auto secret = insert_vfolder(db(), std::nullopt, "Secret");
  ASSERT_TRUE(secret);
  auto inner = insert_vfolder(db(), secret->id, "Inner");
  ASSERT_TRUE(inner);
  const std::int64_t hidden_ids[] = {hidden};
  ASSERT_TRUE(set_vfolder_membership(db(), inner->id, hidden_ids, true));
  ASSERT_TRUE(
      set_folder_lock(db(), secret->id, "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNoaGFzaA", "hint"));
  const std::string ids = "[" + std::to_string(hidden) + "," + std::to_string(open_item) + "]";
  EXPECT_EQ(start(ids, "pngToWebp", R"({"kind":"beside"})"), R"({"ok":1})");
  std::string done = convert_done();
  EXPECT_NE(done.find("\"made\":1,\"failed\":[],\"skipped\":1,"), std::string::npos) << done;
  EXPECT_FALSE(fs::exists(photos_ / "hidden.webp"));
  EXPECT_TRUE(fs::exists(photos_ / "open.webp"));

  // Opened, the lock hides nothing.
  ASSERT_TRUE(set_folder_unlocked(db(), secret->id, true));
  // Drops the first run's `convert-done`, which the second wait would otherwise return.
  events_.clear();
  EXPECT_EQ(start("[" + std::to_string(hidden) + "]", "pngToWebp", R"({"kind":"beside"})"), R"({"ok":1})");
  done = convert_done();
  EXPECT_NE(done.find("\"made\":1,\"failed\":[],\"skipped\":0,"), std::string::npos) << done;
  EXPECT_TRUE(fs::exists(photos_ / "hidden.webp"));
}

TEST_F(ConvertCommandsTest, TheApplicationFolderIsMadeAndJoinsTheLibraryEvenForNothing) {
  auto app_folder = app_folder_path();
  ASSERT_TRUE(app_folder) << app_folder.error();
  const fs::path target = *app_folder / "Chuyển đổi";
  // The folder must be absent now, or finding it later would not show that the command made it.
  ASSERT_FALSE(fs::exists(target));
  // The one id has no row, so 0 files are accepted, yet the conversion still runs to its
  // `convert-done`, with one entry skipped.
  EXPECT_EQ(start("[424242]", "pngToWebp", R"({"kind":"app"})"), R"({"ok":0})");
  const std::string done = convert_done();
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(done,
            "{\"ids\":[],\"made\":0,\"failed\":[],\"skipped\":1,\"cancelled\":false,\"bytesBefore\":0,"
            "\"bytesAfter\":0,\"dir\":\"" +
                fs::canonical(target).string() + "\",\"error\":null}");
  auto folders = list_source_folders(db());
  ASSERT_TRUE(folders);
  EXPECT_TRUE(std::any_of(folders->begin(), folders->end(),
                          [&](const FolderRow& f) { return f.path == fs::canonical(target).string(); }));
  // A folder inside a library folder adds nothing.
  fs::create_directories(photos_ / "sub");
  events_.clear();
  // `sub` lies in `photos`, which is already a library folder, so the number of source folders
  // must stay the same.
  EXPECT_EQ(start("[]", "pngToWebp", R"({"kind":"folder","path":")" + (photos_ / "sub").string() + "\"}"),
            R"({"ok":0})");
  convert_done();
  auto after = list_source_folders(db());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), folders->size());
}

// ---- The batch itself ----

class ConvertBatchTest : public ConvertCommandsTest {
 protected:
  // Builds the batch's input from the rows, as path, id and stored size. Each id must already be
  // registered.
  std::vector<ConvertItem> items_of(const std::vector<std::int64_t>& ids) {
    std::vector<ConvertItem> out;
    for (const std::int64_t id : ids) {
      auto row = get_item_row(db(), id);
      EXPECT_TRUE(row && *row);
      out.push_back({(*row)->path, id, static_cast<std::uint64_t>((*row)->size)});
    }
    return out;
  }
  std::shared_ptr<std::atomic<bool>> flag(bool set = false) { return std::make_shared<std::atomic<bool>>(set); }
  // Calls the batch in place and returns its summary, without the command's slot or
  // `convert-done`. With no `output` the copies go beside their sources. An empty `env` leaves the
  // batch its own steps for spawning and registering.
  ConvertSummary run(const std::vector<ConvertItem>& items, std::optional<fs::path> output,
                     std::shared_ptr<std::atomic<bool>> cancel, const ConvertBatchEnv& env = {}) {
    return run_convert_batch(app_.app(), session(), ConvertOptions{ConvertKind::pngToWebp, 90, std::nullopt}, items,
                             output, cancel, env);
  }
};

TEST_F(ConvertBatchTest, AnEmptyListReportsTwiceAndMakesNothing) {
  events_.clear();
  // Each run sends an opening and a closing report even with no items, so two runs give the four
  // events compared below. A flag set beforehand shows up as `cancelled` although there was
  // nothing to stop.
  for (const bool cancelled : {false, true}) {
    const ConvertSummary s = run({}, std::nullopt, flag(cancelled));
    EXPECT_EQ(s, (ConvertSummary{{}, 0, {}, 0, cancelled, 0, 0, std::nullopt, std::nullopt}));
  }
  EXPECT_EQ(named("convert-progress"),
            std::vector<std::string>(4, R"({"done":0,"total":0,"current":"","fraction":0.0})"));
}

TEST_F(ConvertBatchTest, APoolThatCannotBeBuiltConvertsNothing) {
  const auto items = items_of({png_item("a.png"), png_item("b.png")});
  events_.clear();
  ConvertBatchEnv env;
  std::vector<std::string> names;
  // Lets two workers start as real jobs and refuses the third. Three are asked for although there
  // are only two items, so the size of the pool is not capped by the length of the list.
  env.spawn = [&](std::string name, std::function<void()> work) -> std::expected<void, std::string> {
    names.push_back(name);
    if (names.size() == 3) return std::unexpected(std::string("Resource temporarily unavailable (os error 11)"));
    return app_.app().jobs().spawn(name, [work = std::move(work)](std::stop_token) { work(); });
  };
  const ConvertSummary s = run(items, std::nullopt, flag(), env);
  EXPECT_EQ(names, (std::vector<std::string>{"convert-0", "convert-1", "convert-2"}));
  EXPECT_EQ(
      s, (ConvertSummary{
             {}, 0, {}, 0, false, 0, 0, std::nullopt, std::string("Resource temporarily unavailable (os error 11)")}));
  // The two workers that did start must not have converted anything: the batch either has its
  // whole pool or touches no file.
  EXPECT_FALSE(fs::exists(photos_ / "a.webp"));
  EXPECT_FALSE(fs::exists(photos_ / "b.webp"));
  // Only the opening report is sent; the early end has no closing one.
  EXPECT_EQ(named("convert-progress").size(), 1u);
}

TEST_F(ConvertBatchTest, CancellingStopsBetweenFilesAndKeepsTheCopies) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(png_item("p" + std::to_string(i) + ".png", static_cast<std::uint8_t>(i)));
  auto cancel = flag();
  ConvertBatchEnv env;
  const RegisterFilePath real = file_registrar(app_.app().services());
  // Registers the copy for real before setting the flag, so at least one copy is in the library
  // when the batch stops. The batch keeps running files only as far as the flag lets it.
  env.register_file = [&](LibraryDb& db, const fs::path& p) {
    auto row = real(db, p);
    cancel->store(true);  // the user stops once the first copy is in
    return row;
  };
  const ConvertSummary s = run(items_of(ids), std::nullopt, cancel, env);
  EXPECT_TRUE(s.cancelled);
  EXPECT_TRUE(s.failed.empty());
  // At most the files under way when the flag was set are finished.
  EXPECT_GE(s.made, 1u);
  // A batch that ignored the flag would make all 8.
  EXPECT_LE(s.made, 3u);
  EXPECT_EQ(s.ids.size(), s.made);
  std::size_t copies = 0;
  for (const auto& e : fs::directory_iterator(photos_)) copies += e.path().extension() == ".webp";
  // Files on disk and rows in the library must agree: a cancel leaves no copy that is not
  // registered, and none is removed.
  EXPECT_EQ(copies, s.made);
  for (const std::int64_t id : s.ids) {
    auto row = get_item_row(db(), id);
    ASSERT_TRUE(row && *row);
    EXPECT_TRUE(fs::exists((*row)->path));
  }
}

TEST_F(ConvertBatchTest, AFailedRegistrationKeepsTheFileAndNamesTheEntry) {
  const auto items = items_of({png_item("a.png")});
  ConvertBatchEnv env;
  // Fails after the copy has been written, since registering takes the finished file. The entry
  // then counts as failed, under the source's name and with the prefix `import: `, while the new
  // file stays on disk.
  env.register_file = [](LibraryDb&, const fs::path&) -> Result<ItemRow> {
    return fail(CoreError::invalid_argument("no room"));
  };
  const ConvertSummary s = run(items, std::nullopt, flag(), env);
  EXPECT_EQ(s.made, 0u);
  ASSERT_EQ(s.failed.size(), 1u);
  EXPECT_EQ(s.failed[0].name, "a.png");
  EXPECT_TRUE(s.failed[0].error.starts_with("import: ")) << s.failed[0].error;
  EXPECT_NE(s.failed[0].error.find("no room"), std::string::npos) << s.failed[0].error;
  EXPECT_TRUE(fs::exists(photos_ / "a.webp"));
  EXPECT_EQ(s.dir, std::nullopt);  // beside, and nothing made
}

TEST_F(ConvertBatchTest, TheFolderOfTheCopies) {
  const fs::path other = add_folder("other");
  write_png(other / "c.png", 4, 4, 9);
  const std::int64_t in_other = register_file(other / "c.png");
  const std::int64_t a = png_item("a.png");
  const std::int64_t b = png_item("b.png");
  // Registering accepts the file by its name and path although the content is no PNG; the error
  // comes only when the batch decodes it.
  write_file(photos_ / "broken.png", "not a png");
  const std::int64_t broken = register_file(photos_ / "broken.png");
  const fs::path out = add_folder("out");

  // `dir` names a folder when all copies share one. Copies in two folders, or none made beside
  // their sources, give nothing, whereas an explicit output folder is named even if every entry
  // failed.
  EXPECT_EQ(run(items_of({a, b}), std::nullopt, flag()).dir, photos_.string());
  EXPECT_EQ(run(items_of({a, in_other}), std::nullopt, flag()).dir, std::nullopt);
  const ConvertSummary none = run(items_of({broken}), std::nullopt, flag());
  EXPECT_EQ(none.dir, std::nullopt);
  ASSERT_EQ(none.failed.size(), 1u);
  EXPECT_EQ(none.failed[0], (ConvertFailure{"broken.png", "decode: png → webp: the content is not a PNG image"}));
  EXPECT_EQ(run(items_of({broken}), out, flag()).dir, out.string());
  // Failures and copies keep the order of the list.
  const ConvertSummary mixed = run(items_of({broken, a, broken, b}), out, flag());
  EXPECT_EQ(mixed.failed.size(), 2u);
  ASSERT_EQ(mixed.ids.size(), 2u);
  auto first = get_item_row(db(), mixed.ids[0]);
  auto second = get_item_row(db(), mixed.ids[1]);
  ASSERT_TRUE(first && *first && second && *second);
  EXPECT_EQ((*first)->name, "a.webp");
  EXPECT_EQ((*second)->name, "b.webp");
}

// ---- Progress ----

TEST_F(ConvertBatchTest, ProgressIsThrottledAndSilentForALibraryNoLongerOpen) {
  using std::chrono::milliseconds;
  // A clock moved by hand. The progress object reads it through a reference, so adding to `now` is
  // all it takes to let time pass.
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  ConvertProgress progress(app_.app(), session(), 4, [&] { return now; });
  events_.clear();
  // Reports are at least 150 ms apart unless forced: after the first, 100 and 149 ms are too early
  // and 150 ms is sent. The forced one, 1 ms later, restarts the wait; if it did not, the next
  // step would be 150 ms after the last unforced report and would go out.
  const struct {
    milliseconds step;
    bool force;
    bool sent;
  } steps[] = {
      {milliseconds(0), false, true},  // a second after the start
      {milliseconds(100), false, false}, {milliseconds(49), false, false},  {milliseconds(1), false, true},
      {milliseconds(1), true, true},     {milliseconds(149), false, false}, {milliseconds(1), false, true},
  };
  std::size_t expected = 0;
  for (const auto& s : steps) {
    now += s.step;
    progress.done.fetch_add(1);
    report_convert_progress(progress, "x.png", 0.5f, s.force);
    expected += s.sent;
    EXPECT_EQ(named("convert-progress").size(), expected) << s.step.count();
  }
  // Silent reports still count: seven steps give `done` 7, although only four events were sent.
  // The counter is passed on as it is, even above the total of 4.
  EXPECT_EQ(named("convert-progress").back(), R"({"done":7,"total":4,"current":"x.png","fraction":0.5})");

  // Another session of the same file is not the open library.
  auto other_db = open_library(tmp_ / "data" / "library.sqlite");
  ASSERT_TRUE(other_db);
  ConvertProgress stale(app_.app(), open_library_session(*other_db, "other", tmp_ / "data" / "library.sqlite", "k"), 1,
                        [&] { return now; });
  // Time moves on after the object is built, so `last` being equal to `now` at the end can only
  // come from a report. Even a forced report sends no event for this session, but it still updates
  // the time of the last one.
  now += milliseconds(500);
  report_convert_progress(stale, "", 0.0f, true);
  report_convert_fraction(stale, "y.png")(0.25f);
  EXPECT_EQ(named("convert-progress").size(), expected);
  EXPECT_EQ(stale.last, now);
}

// ---- A kill between the copy's catalogue and its sidecar ----

// The conversion of the item args[3] (path args[2], size args[4]) of the
// library args[0] with the data folder args[1] into the folder args[5],
// killed right after the commit of the edit numbered args[6]; 5 when it ran
// to its end.
MARLUN_CHILD_ROLE(convert_until_a_carried_edit) {
  // An exit code of its own, so a library that would not open is not mistaken for a batch that ran
  // to its end.
  auto db = open_library(args.at(0));
  if (!db) return 2;
  marlun::testing::Tripwire wire{marlun::testing::KillPoint{std::stoi(args.at(6)), true}};
  // Installed after the library is open, so whatever opening it writes lies before the tripwire.
  marlun::testing::install_tripwire(**db, wire);
  Services services;
  services.xmp = std::make_shared<XmpService>();
  // Never destroyed: the process ends by the kill or by _exit.
  auto* app = new marlun::testing::TestApp(services);
  app->register_state(marlun::testing::test_session(*db), args.at(1));
  ConvertBatchEnv env;
  env.register_file = [](LibraryDb& d, const fs::path& p) { return register_file_path(d, p, {}); };
  const ConvertItem source{args.at(2), std::stoll(args.at(3)), std::stoull(args.at(4))};
  (void)run_convert_batch(app->app, app->state()->session(), ConvertOptions{ConvertKind::pngToWebp, 90, std::nullopt},
                          {source}, args.at(5), std::make_shared<std::atomic<bool>>(false), env);
  // Reached only when the tripwire did not fire, which the parent expects for the edit number
  // after the last carried one.
  return 5;
}

// The program killed right after the commit of one of the three edits that
// carry the source's tags, rating and label onto its copy, with XMP writing
// on: the copy's sidecar, which the batch writes at its end, is asked for,
// and the next opening writes it. A batch that ends settles its own asks.
TEST(ConvertBatchKill, AKillAfterACarriedEditLeavesTheCopysSidecarAskedFor) {
  constexpr int kCarried = 3;
  // Rounds 1 to 3 kill after the edit of that number. Round 4 names an edit that does not occur,
  // so its batch ends normally and shows the settled state to compare with.
  for (int edit = 1; edit <= kCarried + 1; ++edit) {
    const bool killed = edit <= kCarried;
    SCOPED_TRACE(killed ? fmt::format("killed after the carried edit {}", edit) : std::string("not killed"));
    TempDir tmp;
    fs::create_directories(tmp / "photos");
    fs::create_directories(tmp / "out");
    const fs::path photos = fs::canonical(tmp / "photos");
    const fs::path out = fs::canonical(tmp / "out");
    const fs::path library = tmp / "lib.sqlite";
    write_png(photos / "rich.png", 16, 12, 1);
    ConvertItem source;
    {
      auto db = open_library(library);
      ASSERT_TRUE(db) << db.error().display();
      // The folders and the XMP settings are inserted directly, as no app runs in the parent yet.
      // The output folder has to be a library folder too, since the copy is registered there.
      auto made = (*db)->write([&](db::Connection& c) -> Status {
        TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'photos',0),(?,'out',0)", photos.string(),
                      out.string()));
        TRY(c.execute("INSERT INTO settings(key,value) VALUES('xmp_read','1'),('xmp_write','1')"));
        return {};
      });
      ASSERT_TRUE(made) << made.error().display();
      auto row = register_file_path(**db, photos / "rich.png", {});
      ASSERT_TRUE(row) << row.error().display();
      source = ConvertItem{row->path, row->id, static_cast<std::uint64_t>(row->size)};
      const std::int64_t ids[] = {row->id};
      const std::string tags[] = {"beach"};
      ASSERT_TRUE(add_tags_to_items(**db, ids, tags));
      ASSERT_TRUE(set_item_rating(**db, row->id, 4));
      ASSERT_TRUE(set_item_label(**db, row->id, "green"));
      // Writes the source's own sidecar now, so that the list of pending sidecars read after the
      // child has ended can be exactly the copy's id.
      ASSERT_TRUE(write_item_xmp_sidecars(**db, ids));
    }

    marlun::testing::Child child = marlun::testing::start_child_role(
        "convert_until_a_carried_edit",
        {library.string(), (tmp / "data").string(), source.source.string(), std::to_string(source.item_id),
         std::to_string(source.size), out.string(), std::to_string(edit)},
        {.what = killed ? fmt::format("the batch killed after the carried edit {}", edit) : "the batch not killed"});
    auto ended = child.wait(std::chrono::minutes(2));
    ASSERT_TRUE(ended) << ended.error();
    if (killed) {
      ASSERT_TRUE(ended->killed_by(SIGKILL)) << "the child " << ended->text();
    } else {
      ASSERT_TRUE(ended->exited_with(5)) << "the child " << ended->text();
    }

    // Opened again only after the child has ended, so what follows is read from what its commits
    // left on disk.
    auto db = open_library(library);
    ASSERT_TRUE(db) << db.error().display();
    auto copy = (*db)->read(
        [](db::Connection& c) { return c.query_scalar<std::int64_t>("SELECT id FROM items WHERE name='rich.webp'"); });
    ASSERT_TRUE(copy) << copy.error().display();
    auto looks = marlun::testing::library_looks(**db);
    ASSERT_TRUE(looks) << looks.error().display();
    // What the catalogue holds for the copy at the moment of the kill, which after the first edit
    // is only part of the source's metadata. It must not be empty, or the kill would have come
    // before anything was carried.
    const marlun::testing::Look carried = looks->at(*copy);
    ASSERT_NE(carried, marlun::testing::Look{});
    auto waiting = list_xmp_pending(**db);
    ASSERT_TRUE(waiting) << waiting.error().display();
    if (!killed) {
      EXPECT_EQ(marlun::testing::sidecar_look(out / "rich.xmp"), carried);
      EXPECT_TRUE(waiting->empty());
      continue;
    }
    // An empty look means no sidecar content for the copy yet; the pending entry is the only trace
    // that one is owed.
    EXPECT_EQ(marlun::testing::sidecar_look(out / "rich.xmp"), marlun::testing::Look{});
    EXPECT_EQ(*waiting, std::vector<std::int64_t>{*copy});

    // The next opening writes what is asked for.
    {
      Services services;
      services.xmp = std::make_shared<XmpService>();
      marlun::testing::TestApp app(services);
      app.register_state(marlun::testing::test_session(*db), tmp / "data");
      // Starts the write-back as jobs, so they are awaited before the sidecar is read.
      resume_xmp_write_back(app.app, app.state()->session());
      ASSERT_TRUE(app.app.jobs().wait_idle(std::chrono::seconds(20)));
    }
    // Compared with the state at the kill and not with the source: the next opening writes what
    // was committed and does not carry the remaining edits over.
    EXPECT_EQ(marlun::testing::sidecar_look(out / "rich.xmp"), carried);
    auto left = list_xmp_pending(**db);
    ASSERT_TRUE(left);
    // The request is gone once written, so a later opening would not find it again.
    EXPECT_TRUE(left->empty());
  }
}

}  // namespace
}  // namespace marlun::app
