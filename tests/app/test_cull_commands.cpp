// The culling commands through the real dispatcher: the scope of a run, the
// settings per folder, runs with a fake engine (stored batches, up-to-date
// rows, failures, cancel, busy, library switch), the results and the pack.

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/cull/cull_commands.hpp"
#include "app/commands/cull/cull_helper_engine.hpp"
#include "app/commands/cull/cull_scope.hpp"
#include "app/runtime/job_states.hpp"
#include "core/base/diag.hpp"
#include "core/database/cull_store.hpp"
#include "core/database/folder_locks.hpp"
#include "cull/pack/files.hpp"
#include "cull/records.hpp"
#include "tests/app/item_fixture.hpp"
#include "tests/support/diag_lines.hpp"
#include "tests/support/loopback_listener.hpp"

namespace marlun::testing {
namespace {

using app::CullItem;

// Each row asks whether a file whose folder is `parent` lies in the scope `sub`. "2024-1" against
// "2024" is the row that a plain text-prefix comparison would get wrong: the shared text has to
// end at a slash or at the end of the path.
TEST(CullScope, SubPathsCompareWholeComponentsAtSlashes) {
  struct Case {
    const char* parent;
    const char* sub;
    bool recursive;
    bool in;
  };
  // Slashes at the ends and doubled ones make no difference, so "a//b/" means "a/b" and "/" means
  // the root, which holds "x" only when the scope is recursive. A backslash is an ordinary
  // character of a name: "a\\b" is one component and does not lie under "a".
  const Case cases[] = {
      {"", "", true, true},
      {"a", "", true, true},
      {"", "", false, true},
      {"a", "", false, false},
      {"2024", "2024", false, true},
      {"2024", "/2024/", false, true},
      {"2024/x", "2024", false, false},
      {"2024/x", "2024", true, true},
      {"2024-1", "2024", true, false},
      {"2024-1", "2024", false, false},
      {"2024", "2024/x", true, false},
      {"a/b/c", "a/b", true, true},
      {"a/b/c", "a//b/", true, true},
      {"a\\b", "a", true, false},
      {"a\\b", "a\\b", false, true},
      {"x", "/", true, true},
      {"x", "/", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::in_cull_scope(c.parent, c.sub, c.recursive), c.in)
        << "parent '" << c.parent << "' sub '" << c.sub << "' recursive " << c.recursive;
  // Trimming takes slashes off both ends and leaves the inner ones; backslashes at the ends stay,
  // since they belong to the name.
  EXPECT_EQ(app::trim_sub_path("//a/b//"), "a/b");
  EXPECT_EQ(app::trim_sub_path("\\a\\"), "\\a\\");
}

// ---- A fake engine's world ----

struct FakeWorld {
  // Counts the analyses that got past the hold, also those that then fail or throw. It is atomic
  // because analyses run on worker threads; tests set it back to 0 to count one run alone.
  std::atomic<int> analyzed{0};
  // Guards `hold` and `waiting` while a run is going. The sets, `pack_ready` and `models_label`
  // are read without it, so a test may change them only between runs.
  std::mutex mutex;
  std::condition_variable cv;
  bool hold = false;             // analyses wait until released
  // This number never goes down, not even on release, so it tells how many analyses have ever been
  // held, not how many are held now.
  int waiting = 0;               // analyses blocked by hold
  std::set<std::string> fail;    // file names that fail
  std::set<std::string> broken;  // file names whose facts hold a NaN where a number must be
  std::set<std::string> panic;   // file names whose analysis throws
  bool pack_ready = true;
  std::string models_label = "none";

  // A held analysis waits without a time limit, so a test that sets `hold` has to call this before
  // it collects the reply of the run.
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    cv.notify_all();
  }
  // Gives false after 20 seconds, so that a run which never reaches an analysis fails the test and
  // does not hang it. The test and the held analyses wait on the same condition variable, which is
  // why both sides wake with notify_all: waking a single waiter could pick the wrong one.
  bool wait_for_waiting(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return waiting >= n; });
  }
};

// The functions hold the world by shared pointer and look into it when they are called, so a
// change to the world takes effect at the next call without building the services again.
app::CullServices fake_services(const std::shared_ptr<FakeWorld>& world) {
  app::CullServices s;
  s.pack_state = [world](const std::filesystem::path&) -> std::expected<cull::pack::CullPackState, cull::CullError> {
    cull::pack::CullPackState st;
    st.pack = "cull-2";
    st.ready = world->pack_ready;
    if (!st.ready) st.missing = {"yunet.onnx"};
    return st;
  };
  s.prepare_runtime = [](marlun::Workers&) -> std::expected<void, cull::CullError> { return {}; };
  // A null set is a success without models. Rows measured that way carry the label "none", and a
  // later run with a null set again finds them up to date.
  s.load_models = [](marlun::Workers&,
                     const std::filesystem::path&) -> std::expected<std::unique_ptr<cull::ModelSet>, cull::MlError> {
    return std::unique_ptr<cull::ModelSet>();
  };
  // With no helper found, a run measures in process through `analyze`; `start_helper` below fails
  // should a run reach it all the same.
  s.find_helper = [] { return std::optional<std::filesystem::path>(); };
  s.analyze = [world](const CullItem& item, const cull::ModelSet*) -> app::MeasureOutcome {
    {
      // The inner block lets go of the mutex before the analysis goes on, so that workers hold
      // each other up only at the gate and the rest runs in parallel.
      std::unique_lock lock(world->mutex);
      if (world->hold) {
        ++world->waiting;
        world->cv.notify_all();
        world->cv.wait(lock, [&] { return !world->hold; });
      }
    }
    // Counted ahead of the three kinds of failure, so an item that fails still shows up as tried.
    world->analyzed.fetch_add(1);
    const std::string name = std::filesystem::path(item.primary.path).filename().string();
    // An exception that leaves an analysis has to cost the run this one item and no more; the
    // items after it are still measured.
    if (world->panic.contains(name)) throw std::runtime_error("decoder fault");
    if (world->fail.contains(name)) return std::unexpected("cannot decode");
    cull::WireMeasured m;
    m.models = world->models_label;
    m.measures.exif.orientation = 1;
    // Consecutive ids lie 100000 ms, or 100 seconds, apart. That is more than the 45 seconds of
    // `groupWindowS` in the default settings.
    m.measures.exif.captured_at_ms = item.primary.id * 100000;
    m.measures.metrics.sharpness = {0.5f, 0.9f, std::nullopt, 0.1f, 0.8f};
    m.measures.metrics.exposure = {0.5f, 0.5f, 0.0f, 0.0f, 0.25f, 0.9f};
    // The id is made unsigned before the multiplication, so overflow wraps and is well defined. As
    // the factor is odd, different ids give different products modulo 2^64.
    m.measures.metrics.hashes = {static_cast<std::uint64_t>(item.primary.id) * 0x9e3779b97f4a7c15ull, 7};
    m.measures.edge = 1440;
    m.embedding = std::vector<float>{0.5f, -1.0f};
    // Here the analysis itself succeeds. JSON has no NaN, so the item has to be counted as failed
    // afterwards, when its facts are to be written, and must leave no row.
    if (world->broken.contains(name)) m.measures.metrics.exposure.contrast = std::numeric_limits<float>::quiet_NaN();
    return m;
  };
  s.start_helper = [](marlun::Workers&, const std::filesystem::path&, const std::filesystem::path&,
                      std::uint64_t) -> std::expected<std::unique_ptr<app::CullEngine>, std::string> {
    return std::unexpected("no helper");
  };
  return s;
}

// A helper that writes its pid into `pid_file`, answers every request with an
// error, and once its input ends runs `after_input` (shell).
std::string erring_helper(const std::filesystem::path& pid_file, std::string_view after_input) {
  // Doubled braces are literal ones for fmt; the two single pairs take the pid file and
  // `after_input`. The first `read` takes the opening line, the script then says it is ready, and
  // sed picks the id out of each request: a request with "id":3 is answered
  // {"result":{"id":3,"err":"e"}}. The loop ends when the input is closed, and then `after_input`
  // runs.
  return fmt::format(
      "#!/bin/bash\necho $$ > '{}'\nread l\n"
      "echo '{{\"ready\":{{\"models\":\"h-1\",\"protocol\":1}}}}'\n"
      "while read l; do id=$(echo \"$l\" | sed 's/.*\"id\":\\([0-9]*\\).*/\\1/'); "
      "echo \"{{\\\"result\\\":{{\\\"id\\\":$id,\\\"err\\\":\\\"e\\\"}}}}\"; done\n{}",
      pid_file.string(), after_input);
}

class CullCommands : public ItemAppTest {
 protected:
  // The services have to be in place before start(). Tests later change what `services_.cull`
  // points to, not the pointer itself, and the running application sees those changes at its next
  // command.
  void SetUp() override {
    ItemAppTest::SetUp();
    services_.cull = std::make_shared<app::CullServices>(fake_services(world_));
    start();
  }

  // The commands' own state, with the `busy` and `pack_busy` flags that tests read and set. The
  // pointer is followed without a check, so this is for use after start().
  app::Cull& cull() { return *app_->app.states().try_get<app::Cull>(); }
  // `extra` goes in just before the closing brace and so brings its own comma: `,"threads":1`
  // gives {"folderId":1,"subDir":"","recursive":true,"threads":1} for folder 1. `sub` is put
  // between the quotes as it is, so it must be text that needs no JSON escaping.
  std::string start_args(std::string_view sub = "", bool recursive = true, std::string_view extra = "") {
    return fmt::format(R"({{"folderId":{},"subDir":"{}","recursive":{}{}}})", folder_, sub,
                       recursive ? "true" : "false", extra);
  }
  std::int64_t rows() { return scalar<std::int64_t>("SELECT count(*) FROM cull_analysis"); }
  // The prefix with its trailing space is 14 characters long, so what remains of an event is its
  // JSON. The progress of a pack install has another prefix and is not picked up here.
  std::vector<std::string> progress_events() {
    std::vector<std::string> out;
    for (auto& e : events())
      if (e.starts_with("cull-progress ")) out.push_back(e.substr(14));
    return out;
  }
  // The helper program is the shell script `text`, started as the application starts its helper.
  void use_helper(const std::string& text) {
    const auto script = tmp_ / "helper";
    write_file(script, text);
    // Without the owner's execute right the script could not be started as a program.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    services_.cull->find_helper = [script] { return std::optional<std::filesystem::path>(script); };
    services_.cull->start_helper = app::start_helper_engine;
  }
  // The summary without its seconds.
  static std::string summary_of(std::string reply) {
    // The time a run took differs from run to run, so it is cut off for exact comparison. It is
    // the last field, and "}}" puts back the two braces cut with it:
    // `"cancelled":false,"seconds":0.4}}` becomes `"cancelled":false}}`. A reply without seconds,
    // such as an error, comes back unchanged.
    const auto at = reply.find(",\"seconds\":");
    return at == std::string::npos ? reply : reply.substr(0, at) + "}}";
  }

  // Made together with the fixture, so it already exists when SetUp hands it to the fake services.
  std::shared_ptr<FakeWorld> world_ = std::make_shared<FakeWorld>();
};

// The raw file and the JPEG share a name that differs only in case, and form one photo with the
// raw file as primary. The .mov, the missing, the trashed and the locked item must not appear, nor
// the item marked as a companion in the database: it is not listed by itself and not under the raw
// file either.
TEST_F(CullCommands, ScopeGroupsCompanionsAndLeavesOutHiddenItems) {
  const auto raw = add_item({"IMG_1.CR3", "CR3"});
  const auto jpg = add_item({"img_1.jpg", "jpg"});
  const auto sub = add_item({"2024/a.jpg", "jpg"});
  const auto deeper = add_item({"2024/x/b.png", "png"});
  const auto near_miss = add_item({"2024-1/c.jpg", "jpg"});
  const auto video = add_item({"clip.mov", "mov"});
  const auto missing = add_item({"gone.jpg", "jpg"});
  const auto trashed = add_item({"bin.jpg", "jpg"});
  const auto companion = add_item({"side.jpg", "jpg"});
  const auto locked = add_item({"secret.jpg", "jpg"});
  sql(
      fmt::format("UPDATE items SET missing=1 WHERE id={};UPDATE items SET trashed_at_ms=5 WHERE id={};"
                  "UPDATE items SET companion_of={} WHERE id={};",
                  missing, trashed, raw, companion));
  // Locking takes the item out of the scope for now; `vf` is kept so that its folder can be
  // unlocked further down.
  const auto vf = lock_items({locked});
  (void)video;

  // Flattens each photo to a list of ids, the primary first and its companions after it, so that
  // grouping and order are compared at once.
  auto ids = [&](std::string_view sub_path, bool recursive) {
    auto items = app::list_folder_items_for_cull(db(), folder_, sub_path, recursive);
    EXPECT_TRUE(items) << items.error().display();
    std::vector<std::vector<std::int64_t>> out;
    for (const auto& i : *items) {
      std::vector<std::int64_t> one{i.primary.id};
      for (const auto& c : i.companions) one.push_back(c.id);
      out.push_back(one);
    }
    return out;
  };
  using V = std::vector<std::vector<std::int64_t>>;
  // Sorted by primary path: "2024-1/..." < "2024/..." < "IMG_1.CR3".
  EXPECT_EQ(ids("", true), (V{{near_miss}, {sub}, {deeper}, {raw, jpg}}));
  // Without recursion the root scope holds just the files lying directly in the folder, so
  // everything under "2024" and "2024-1" drops out.
  EXPECT_EQ(ids("", false), (V{{raw, jpg}}));
  EXPECT_EQ(ids("2024", true), (V{{sub}, {deeper}}));
  EXPECT_EQ(ids("/2024/", false), (V{{sub}}));
  EXPECT_EQ(ids("2024/x", false), (V{{deeper}}));
  // The backslash is part of the name looked for, so no folder matches. The answer is an empty
  // list and not an error.
  EXPECT_EQ(ids("\\2024", true), V{});
  // Once its folder is unlocked the item counts again, as a photo of its own; "secret.jpg" sorts
  // after "IMG_1.CR3".
  ASSERT_TRUE(set_folder_unlocked(db(), vf, true));
  EXPECT_EQ(ids("", false), (V{{raw, jpg}, {locked}}));
  // A folder id the library does not have gives an empty scope, not a failure.
  auto none = app::list_folder_items_for_cull(db(), folder_ + 999, "", true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(CullCommands, SettingsFallBackAndStoreTheReadRecord) {
  const std::string defaults = cull::write_cull_settings(cull::CullSettings{});
  // Reading does not ask whether the folder exists: id 12345 is in no library here and still gets
  // the built-in defaults. Leaving the key out altogether is an error.
  EXPECT_EQ(call("cull_get_settings", R"({"folderId":12345})"), "{\"ok\":" + defaults + "}");
  EXPECT_NE(call("cull_get_settings", "{}").find("missing required key folderId"), std::string::npos);

  cull::CullSettings lenient;
  lenient.sensitivity = cull::Sensitivity::Lenient;
  const std::string lenient_text = cull::write_cull_settings(lenient);
  // Without a folderId the settings become the library's default, which folder 3 below then gets
  // because it has no row of its own.
  EXPECT_EQ(call("cull_set_settings", "{\"settings\":" + lenient_text + "}"), R"({"ok":null})");
  EXPECT_EQ(call("cull_get_settings", R"({"folderId":3})"), "{\"ok\":" + lenient_text + "}");

  // The key with a trailing colon is the second choice; a row that does not
  // read gives the built-in defaults, not the "default" row.
  cull::CullSettings strict;
  strict.sensitivity = cull::Sensitivity::Strict;
  sql("INSERT INTO cull_settings(scope,settings_json) VALUES('folder:4:','" + cull::write_cull_settings(strict) + "')");
  EXPECT_EQ(call("cull_get_settings", R"({"folderId":4})"), "{\"ok\":" + cull::write_cull_settings(strict) + "}");
  // The JSON at the front of this row is followed by more text. A row has to read as a whole, so
  // this one counts for nothing, even though the lenient default stored above is still there.
  sql("INSERT INTO cull_settings(scope,settings_json) VALUES('folder:5','{\"sensitivity\":\"balanced\"} x')");
  EXPECT_EQ(call("cull_get_settings", R"({"folderId":5})"), "{\"ok\":" + defaults + "}");

  // Extra keys are dropped, left-out ones stored as null and true.
  const std::int64_t other = insert_folder((tmp_ / "other").string());
  const std::string other_key = fmt::format("'folder:{}'", other);
  std::string partial = lenient_text;
  const std::string_view optional_keys = ",\"keepRatio\":null,\"detectTilt\":true";
  // Swaps two known keys for an unknown one. The searched text has to stand in the written
  // settings exactly like this; otherwise find gives npos and replace throws.
  partial.replace(partial.find(optional_keys), optional_keys.size(), ",\"extra\":1");
  EXPECT_EQ(call("cull_set_settings", fmt::format("{{\"folderId\":{},\"settings\":{}}}", other, partial)),
            R"({"ok":null})");
  // What is stored is the record as it was read, written out afresh, and not the text that came
  // in. That is why it equals the full lenient text, without "extra" and with both left-out keys.
  EXPECT_EQ(scalar<std::string>("SELECT settings_json FROM cull_settings WHERE scope=" + other_key), lenient_text);

  // Too large for a 32-bit float: refused, nothing stored.
  std::string huge = lenient_text;
  // The replaced text `"groupWindowS":45.0` is 19 characters long. 1e39 is valid JSON and fits a
  // double, but the largest 32-bit float is about 3.4e38.
  huge.replace(huge.find("\"groupWindowS\":45.0"), 19, "\"groupWindowS\":1e39");
  const std::string refused =
      call("cull_set_settings", fmt::format("{{\"folderId\":{},\"settings\":{}}}", folder_, huge));
  EXPECT_TRUE(refused.starts_with(R"({"err":"invalid args `settings` for command `cull_set_settings`: )")) << refused;
  EXPECT_EQ(scalar<std::int64_t>(fmt::format("SELECT count(*) FROM cull_settings WHERE scope='folder:{}'", folder_)),
            0);

  // A command that names a library other than the open one is refused before it writes, although
  // the folder id and the settings are both valid.
  EXPECT_EQ(call("cull_set_settings",
                 fmt::format("{{\"lib\":\"other\",\"folderId\":{},\"settings\":{}}}", folder_, lenient_text)),
            R"({"err":"Kho ảnh vừa đổi, thao tác bị huỷ"})");
  EXPECT_EQ(scalar<std::int64_t>(fmt::format("SELECT count(*) FROM cull_settings WHERE scope='folder:{}'", folder_)),
            0);
  // Two writes to one key leave the later.
  EXPECT_EQ(call("cull_set_settings", fmt::format("{{\"folderId\":{},\"settings\":{}}}", folder_, lenient_text)),
            R"({"ok":null})");
  // The scope has one row, so this write replaces the lenient one before it; the single value read
  // back is the later.
  EXPECT_EQ(call("cull_set_settings", fmt::format("{{\"folderId\":{},\"settings\":{}}}", folder_, defaults)),
            R"({"ok":null})");
  EXPECT_EQ(
      scalar<std::string>(fmt::format("SELECT settings_json FROM cull_settings WHERE scope='folder:{}'", folder_)),
      defaults);
}

// Settings to store hold what their values mean: a share of a group above 0
// and at most 1, times of 0 seconds or more, a similarity from 0 to 1, for a
// folder of the library or the library's default. Anything else is refused
// with what is wrong, and nothing is stored.
TEST_F(CullCommands, SettingsOutOfTheirMeaningOrForAnUnknownFolderAreRefusedAndNothingIsStored) {
  struct Case {
    const char* key;
    const char* value;
    const char* error;  // empty: stored
  };
  // The rows sit on both sides of each limit. For keepRatio 0 is refused and 1 is stored, while
  // the two times and the similarity accept 0. Each message repeats the refused value as it was
  // given.
  const Case cases[] = {
      {"keepRatio", "-5", "invalid argument: settings: keepRatio must be above 0 and at most 1, not -5"},
      {"keepRatio", "0", "invalid argument: settings: keepRatio must be above 0 and at most 1, not 0"},
      {"keepRatio", "1.5", "invalid argument: settings: keepRatio must be above 0 and at most 1, not 1.5"},
      {"keepRatio", "0.25", ""},
      {"keepRatio", "1", ""},
      {"groupWindowS", "-100", "invalid argument: settings: groupWindowS must be 0 or more seconds, not -100"},
      {"groupWindowS", "0", ""},
      {"similarityThreshold", "7", "invalid argument: settings: similarityThreshold must be from 0 to 1, not 7"},
      {"similarityThreshold", "-0.1", "invalid argument: settings: similarityThreshold must be from 0 to 1, not -0.1"},
      {"similarityThreshold", "0", ""},
      {"similarityThreshold", "1", ""},
      {"sceneGapS", "-1", "invalid argument: settings: sceneGapS must be 0 or more seconds, not -1"},
      {"sceneGapS", "86400", ""},
  };
  const std::string defaults = cull::write_cull_settings(cull::CullSettings{});
  // Swaps the value of one key in the default text. The value starts after the key, its two quotes
  // and the colon, hence size + 3: for keepRatio that is 12 characters on, where `null` is
  // replaced up to the next comma or brace. The old value must therefore be a plain number or
  // word, not a list, an object or a text with a comma.
  const auto with = [&](std::string_view key, std::string_view value) {
    std::string text = defaults;
    const std::size_t at = text.find(fmt::format("\"{}\":", key));
    const std::size_t from = at + key.size() + 3;
    text.replace(from, text.find_first_of(",}", from) - from, value);
    return text;
  };
  // The table comes with the first store.
  ASSERT_EQ(call("cull_set_settings", fmt::format(R"({{"folderId":{},"settings":{}}})", folder_, defaults)),
            R"({"ok":null})");
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.key, c.value));
    // Emptied for each case, so that the count below belongs to this case alone and not to rows
    // stored by the one before.
    sql("DELETE FROM cull_settings");
    const std::string settings = with(c.key, c.value);
    // The same limits hold for a folder's settings and for the library's default, which a null
    // folderId stands for. An accepted case thus leaves two rows, a refused one none.
    for (const std::string& folder : {std::to_string(folder_), std::string("null")}) {
      const std::string reply =
          call("cull_set_settings", fmt::format(R"({{"folderId":{},"settings":{}}})", folder, settings));
      EXPECT_EQ(reply, *c.error ? fmt::format(R"({{"err":"{}"}})", c.error) : std::string(R"({"ok":null})"));
    }
    EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM cull_settings"), *c.error ? 0 : 2);
  }
  sql("DELETE FROM cull_settings");
  // The settings are the valid defaults here, so the folder alone is the cause of the refusal. A
  // negative id is answered like any other unknown one.
  for (const std::int64_t unknown : {folder_ + 1000, std::int64_t{-7}}) {
    EXPECT_EQ(call("cull_set_settings", fmt::format(R"({{"folderId":{},"settings":{}}})", unknown, defaults)),
              fmt::format(R"({{"err":"not found: folder {}"}})", unknown));
  }
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM cull_settings"), 0);
}

// Three of 120 items fail, each in its own way: one analysis returns an error, one gives facts
// that cannot be written, one throws. The other 117 must be stored, and the later runs show what
// makes a stored row stale.
TEST_F(CullCommands, RunStoresBatchesAndRerunsOnlyWhatChanged) {
  std::vector<std::int64_t> ids;
  // The number is padded to three digits so that the order of the names is also the order of the
  // ids.
  for (int i = 0; i < 120; ++i) ids.push_back(add_item({fmt::format("p{:03}.jpg", i), "jpg"}));
  world_->fail = {"p007.jpg"};
  world_->broken = {"p008.jpg"};
  world_->panic = {"p009.jpg"};

  EXPECT_EQ(summary_of(call("cull_start", start_args())),
            R"({"ok":{"photos":120,"measured":117,"upToDate":0,"failed":3,"cancelled":false}})");
  EXPECT_EQ(rows(), 117);
  auto progress = progress_events();
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), R"({"done":0,"total":120})");
  // A failed item counts as done too, so progress reaches 120 of 120 although 117 rows were
  // stored.
  EXPECT_EQ(progress.back(), R"({"done":120,"total":120})");

  // Stored facts read back, with the embedding's bytes and the models label.
  auto stored = load_cull_analyses(db(), std::vector<std::int64_t>{ids[0]});
  ASSERT_TRUE(stored);
  const auto& row = stored->at(ids[0]);
  EXPECT_EQ(row.models, "none");
  // Size and modification time are stored next to the facts. A later run can tell from them
  // whether the file is still the one that was measured.
  EXPECT_EQ(row.size, 100);
  EXPECT_EQ(row.mtime_ms, 1000);
  EXPECT_TRUE(cull::deserialize_photo_measures(row.facts_json));
  EXPECT_EQ(row.embedding, app::encode_embedding(std::vector<float>{0.5f, -1.0f}));

  // The failed ones are measured again; a changed primary too.
  world_->fail.clear();
  world_->broken.clear();
  world_->panic.clear();
  // A new modification time makes this row stale. Together with the three that failed before and
  // so have no row, four items are due, and 120 - 4 = 116 are up to date.
  sql(fmt::format("UPDATE items SET mtime_ms=2000 WHERE id={}", ids[50]));
  // Set back to 0, so that the check below proves the 116 others were not merely reported as up to
  // date but were left alone.
  world_->analyzed = 0;
  EXPECT_EQ(summary_of(call("cull_start", start_args())),
            R"({"ok":{"photos":120,"measured":4,"upToDate":116,"failed":0,"cancelled":false}})");
  EXPECT_EQ(world_->analyzed.load(), 4);
  EXPECT_EQ(summary_of(call("cull_start", start_args())),
            R"({"ok":{"photos":120,"measured":0,"upToDate":120,"failed":0,"cancelled":false}})");

  // Other models make every stored analysis stale.
  services_.cull->load_models =
      [](marlun::Workers&,
         const std::filesystem::path&) -> std::expected<std::unique_ptr<cull::ModelSet>, cull::MlError> {
    auto set = std::make_unique<cull::ModelSet>();
    // A run works out the label it expects from the loaded set; the stored rows say "none", so all
    // 120 are due although no file has changed.
    set->face_labels = {"yunet-1"};
    return set;
  };
  // The fake analysis writes this label into its rows, so it is changed together with the set to
  // keep the two in agreement.
  world_->models_label = "yunet-1";
  EXPECT_EQ(summary_of(call("cull_start", start_args())),
            R"({"ok":{"photos":120,"measured":120,"upToDate":0,"failed":0,"cancelled":false}})");
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM cull_analysis WHERE models='yunet-1'"), 120);
}

// A batch is stored as a whole or not at all. Of 60 items the first 50 form one batch, and the row
// refused in it takes the other 49 down with it; the last 10 are in a batch of their own and are
// stored.
TEST_F(CullCommands, BatchThatFailsToStoreCountsItsItemsFailed) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 60; ++i) ids.push_back(add_item({fmt::format("p{:03}.jpg", i), "jpg"}));
  // One row of the first batch of 50 makes its whole transaction fail.
  ASSERT_TRUE(ensure_cull_tables(db()));
  // The trigger refuses the insert for the fourth item alone. It can be created only on an
  // existing table, which is why the tables are made before the first run.
  sql(
      fmt::format("CREATE TRIGGER refuse BEFORE INSERT ON cull_analysis WHEN NEW.item_id={} "
                  "BEGIN SELECT RAISE(ABORT,'disk full'); END;",
                  ids[3]));
  std::vector<std::string> logged;
  std::mutex log_mutex;
  // The receiver writes into local variables and may be called from a worker thread, hence the
  // lock around the list.
  auto previous = diag::set_receiver([&](const diag::Line& line) {
    std::lock_guard lock(log_mutex);
    logged.push_back(diag::said(line));
  });
  // One worker keeps the work list's order, so the batches are known.
  const std::string reply = call("cull_start", start_args("", true, ",\"threads\":1"));
  // Put back before the first check: the receiver refers to `logged` and `log_mutex`, which are
  // gone once the test returns.
  diag::set_receiver(previous);
  EXPECT_EQ(summary_of(reply), R"({"ok":{"photos":60,"measured":10,"upToDate":0,"failed":50,"cancelled":false}})");
  EXPECT_EQ(rows(), 10);
  // An assertion and not an expectation, because front() on an empty vector is undefined.
  ASSERT_FALSE(logged.empty());
  EXPECT_TRUE(logged.front().starts_with("cull: storing 50 analyses failed: ")) << logged.front();
}

TEST_F(CullCommands, EmptyScopeStillChecksThePack) {
  // Nothing to measure is a success with zeros. The first and the last progress event are still
  // sent, so a listener sees a start and an end.
  EXPECT_EQ(summary_of(call("cull_start", start_args())),
            R"({"ok":{"photos":0,"measured":0,"upToDate":0,"failed":0,"cancelled":false}})");
  EXPECT_EQ(progress_events(), (std::vector<std::string>{R"({"done":0,"total":0})", R"({"done":0,"total":0})"}));
  world_->pack_ready = false;
  // The pack is checked even though there is no photo that would need it.
  EXPECT_EQ(call("cull_start", start_args()), R"({"err":"cull-pack-missing"})");
  // A run that ends with an error has to give the flag back too, or each later start would answer
  // cull-busy.
  EXPECT_FALSE(cull().busy.load());
  // substr(1) drops the opening brace of the usual arguments, so that the library can be put in
  // front of them.
  EXPECT_EQ(call("cull_start", "{\"lib\":\"nope\"," + start_args().substr(1)),
            R"({"err":"Kho ảnh vừa đổi, thao tác bị huỷ"})");
  // The root is the empty string; null is not taken for it.
  EXPECT_TRUE(call("cull_start", R"({"folderId":1,"subDir":null,"recursive":true})")
                  .starts_with(R"({"err":"invalid args `subDir`)"));
}

// The page says what went wrong from the code; where it cannot (a local
// file, the runtime, the helper), the reason follows the code.
TEST_F(CullCommands, EngineFailuresReachThePageAsCodes) {
  // One photo is there to be measured, so an analysis count of 0 below means the run stopped at
  // the failure and not for want of work.
  add_item({"a.jpg", "jpg"});
  struct Case {
    const char* name;
    std::function<void(app::CullServices&)> set;
    const char* code;
  };
  const Case cases[] = {
      {"pack state unreadable",
       [](app::CullServices& s) {
         s.pack_state = [](const std::filesystem::path&) -> std::expected<cull::pack::CullPackState, cull::CullError> {
           return std::unexpected(cull::CullError::failed("manifest"));
         };
       },
       "cull-pack-failed: manifest"},
      {"runtime unsupported",
       [](app::CullServices& s) {
         s.prepare_runtime = [](marlun::Workers&) -> std::expected<void, cull::CullError> {
           return std::unexpected(cull::CullError::unsupported("linux-x64"));
         };
       },
       "cull-unsupported"},
      {"model missing",
       [](app::CullServices& s) {
         s.load_models =
             [](marlun::Workers&,
                const std::filesystem::path&) -> std::expected<std::unique_ptr<cull::ModelSet>, cull::MlError> {
           return std::unexpected(cull::MlError::missing("yunet.onnx"));
         };
       },
       "cull-pack-missing"},
      {"model damaged",
       [](app::CullServices& s) {
         s.load_models =
             [](marlun::Workers&,
                const std::filesystem::path&) -> std::expected<std::unique_ptr<cull::ModelSet>, cull::MlError> {
           return std::unexpected(cull::MlError::checksum_mismatch("yunet.onnx"));
         };
       },
       "cull-pack-damaged"},
      {"runtime error",
       [](app::CullServices& s) {
         s.load_models =
             [](marlun::Workers&,
                const std::filesystem::path&) -> std::expected<std::unique_ptr<cull::ModelSet>, cull::MlError> {
           return std::unexpected(cull::MlError::runtime("session"));
         };
       },
       "cull-failed"},
      // Present but failing to start: no fall-back to the models in process.
      {"helper fails to start",
       [](app::CullServices& s) {
         s.find_helper = [] { return std::optional<std::filesystem::path>("/nonexistent/helper"); };
         s.start_helper = [](marlun::Workers&, const std::filesystem::path&, const std::filesystem::path&,
                             std::uint64_t) -> std::expected<std::unique_ptr<app::CullEngine>, std::string> {
           return std::unexpected("cull-helper-failed: cannot start /nonexistent/helper: No such file");
         };
       },
       "cull-helper-failed: cannot start /nonexistent/helper: No such file"},
  };
  for (const auto& c : cases) {
    *services_.cull = fake_services(world_);
    // The services were filled afresh just before this, so a function replaced for one case does
    // not carry over into the next. They are assigned through the pointer, which the application
    // keeps using.
    c.set(*services_.cull);
    world_->analyzed = 0;
    EXPECT_EQ(call("cull_start", start_args()), fmt::format(R"({{"err":"{}"}})", c.code)) << c.name;
    // Every one of these failures comes before the first photo, and the run ends without having
    // tried any.
    EXPECT_EQ(world_->analyzed.load(), 0) << c.name;
    EXPECT_FALSE(cull().busy.load()) << c.name;
  }
}

// The first run is held inside an analysis while the other commands are tried, so it is certain to
// be still going when they arrive.
TEST_F(CullCommands, SecondStartIsBusyAndCancelSkipsWhatIsNotStarted) {
  for (int i = 0; i < 20; ++i) add_item({fmt::format("p{:03}.jpg", i), "jpg"});
  world_->hold = true;
  Threads threads;
  auto first =
      marlun::testing::run_beside(threads, [&] { return call("cull_start", start_args("", true, ",\"threads\":2")); });
  // Before an analysis is seen waiting, the first run may not have got as far as marking itself
  // busy, and the second start could win.
  ASSERT_TRUE(world_->wait_for_waiting(1));
  EXPECT_EQ(call("cull_start", start_args()), R"({"err":"cull-busy"})");
  EXPECT_EQ(call("cull_pack_remove"), R"({"err":"cull-busy"})");
  // The removal was refused because of the run; it must not leave its own flag set behind it.
  EXPECT_FALSE(cull().pack_busy.load());
  // The cancel has to come before the release. The other way round the workers could finish all 20
  // photos first, and nothing would be left to skip.
  EXPECT_EQ(call("cull_cancel"), R"({"ok":null})");
  world_->release();
  const std::string reply = summary_of(first.get());
  EXPECT_TRUE(reply.find("\"cancelled\":true") != std::string::npos) << reply;
  // Analyses already begun run to their end, so the number is not fixed; it only has to stay below
  // 20.
  EXPECT_LT(world_->analyzed.load(), 20);
  EXPECT_FALSE(cull().busy.load());
  // A cancel before the next run does not reach it.
  EXPECT_EQ(call("cull_cancel"), R"({"ok":null})");
  EXPECT_TRUE(summary_of(call("cull_start", start_args())).find("\"cancelled\":false") != std::string::npos);
}

TEST_F(CullCommands, LibrarySwitchStopsNewItemsAndSilencesProgress) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(add_item({fmt::format("p{:03}.jpg", i), "jpg"}));
  // Keeps hold of the library the run began with, since the session is about to change to another
  // one.
  auto run_db = db_;
  world_->hold = true;
  Threads threads;
  // With one thread exactly one photo is in work when the library changes, which makes the count
  // of 1 below exact.
  auto first =
      marlun::testing::run_beside(threads, [&] { return call("cull_start", start_args("", true, ",\"threads\":1")); });
  ASSERT_TRUE(world_->wait_for_waiting(1));
  auto other = open_library(tmp_ / "other.sqlite");
  ASSERT_TRUE(other);
  state().replace_session(test_session(*other, "00000000000000bb"));
  // Progress sent before the switch is thrown away here, while the analysis is still held.
  // Whatever is found after the release was sent after the switch.
  clear_events();
  world_->release();
  const std::string reply = summary_of(first.get());
  EXPECT_TRUE(reply.find("\"measured\":1,") != std::string::npos) << reply;
  EXPECT_TRUE(reply.find("\"cancelled\":true") != std::string::npos) << reply;
  EXPECT_TRUE(progress_events().empty());
  // What was measured went into the run's own library.
  auto stored = load_cull_analyses(*run_db, ids);
  ASSERT_TRUE(stored);
  // The item in work is finished and stored in the run's own library, not in the one that is now
  // open.
  EXPECT_EQ(stored->size(), 1u);
}

// Six files make five photos, because c.nef and c.jpg belong together. Two of the five then lose
// their facts, and the results must judge the other three and count those two.
TEST_F(CullCommands, ResultsJudgeStoredFactsAndCountTheRest) {
  const auto a = add_item({"a.jpg", "jpg"});
  const auto b = add_item({"b.jpg", "jpg"});
  const auto raw = add_item({"c.nef", "nef"});
  const auto c_jpg = add_item({"c.jpg", "jpg"});
  const auto sub = add_item({"s/d.jpg", "jpg"});
  const auto never = add_item({"s/e.jpg", "jpg"});
  EXPECT_TRUE(summary_of(call("cull_start", start_args())).find("\"measured\":5,") != std::string::npos);
  // A facts text that does not read, and one with text after it: not measured.
  sql(fmt::format("DELETE FROM cull_analysis WHERE item_id={}", never));
  // The text still begins with valid facts. Reading has to demand the whole text, so b is counted
  // as not measured and is left out of the photos.
  sql(fmt::format("UPDATE cull_analysis SET facts_json=facts_json||' x' WHERE item_id={}", b));
  auto all = call("cull_results", fmt::format(R"({{"folderId":{},"subDir":"","recursive":true}})", folder_));
  ASSERT_TRUE(all.starts_with("{\"ok\":{\"settings\":" + cull::write_cull_settings(cull::CullSettings{}) +
                              ",\"photos\":[{\"itemId\":" + std::to_string(a) + ",\"companionIds\":[],\"score\":"))
      << all;
  EXPECT_NE(all.find("{\"itemId\":" + std::to_string(raw) + ",\"companionIds\":[" + std::to_string(c_jpg) + "],"),
            std::string::npos);
  EXPECT_EQ(all.find("\"itemId\":" + std::to_string(b) + ","), std::string::npos);
  EXPECT_NE(all.find("\"itemId\":" + std::to_string(sub) + ","), std::string::npos);
  EXPECT_TRUE(all.ends_with(",\"notMeasured\":2}}")) << all;

  // The slashes around the folder name make no difference. Of its two photos d has facts and e has
  // none, hence the count of 1.
  auto scoped = call("cull_results", fmt::format(R"({{"folderId":{},"subDir":"/s/","recursive":false}})", folder_));
  EXPECT_NE(scoped.find("\"photos\":[{\"itemId\":" + std::to_string(sub) + ","), std::string::npos) << scoped;
  EXPECT_TRUE(scoped.ends_with(",\"notMeasured\":1}}")) << scoped;

  // An unknown folder gives empty lists and a count of 0, with the settings still in front.
  auto unknown = call("cull_results", R"({"folderId":987654,"subDir":"","recursive":true})");
  EXPECT_TRUE(unknown.ends_with(R"(,"photos":[],"groups":[],"notMeasured":0}})")) << unknown;

  // Settings passed in change this reply only.
  cull::CullSettings lenient;
  lenient.sensitivity = cull::Sensitivity::Lenient;
  auto passed = call("cull_results", fmt::format(R"({{"folderId":{},"subDir":"","recursive":true,"settings":{}}})",
                                                 folder_, cull::write_cull_settings(lenient)));
  EXPECT_TRUE(passed.starts_with("{\"ok\":{\"settings\":{\"sensitivity\":\"lenient\"")) << passed;
  // The settings passed in show up in the reply, but asking for results stores none of them.
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM cull_settings"), 0);
}

// Photos 10 to 13 meet three scores. Photo 10 has a score but is out of scope, and photo 13 is in
// scope but has no score, so 11 and 12 are what the walk gives.
TEST(CullScopedWalk, PairsInOrderKeepsTheScopeAndStopsAtTheShorterList) {
  std::vector<CullItem> items(4);
  for (int i = 0; i < 4; ++i) items[static_cast<std::size_t>(i)].primary.id = 10 + i;
  // The ids are given in falling order on purpose: the walk must pass them on as they stand, 99
  // before 98, without sorting.
  items[1].companions = {app::CullFile{"/x.jpg", "jpg", 99, 0, 0}, app::CullFile{"/x.heic", "heic", 98, 0, 0}};
  std::vector<const CullItem*> photos{&items[0], &items[1], &items[2], &items[3]};
  std::vector<cull::PhotoScore> scores(3);
  for (std::size_t i = 0; i < 3; ++i) scores[i].score = static_cast<float>(i);
  scores[1].verdict = cull::CullVerdict::Reject;
  const std::unordered_set<std::int64_t> scope{11, 12, 13};
  app::ScopedPhotoWalk walk{photos, scores, &scope};
  std::vector<std::pair<std::int64_t, float>> got;
  // The walk keeps its own place, and each call moves it on to the next photo in scope; an empty
  // result marks its end.
  while (auto p = app::next_scoped_cull_photo(walk)) {
    got.emplace_back(p->item_id, p->score);
    if (p->item_id == 11) {
      EXPECT_EQ(p->companion_ids, (std::vector<std::int64_t>{99, 98}));
      EXPECT_EQ(p->verdict, cull::CullVerdict::Reject);
    }
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, float>>{{11, 1.0f}, {12, 2.0f}}));
  // An empty set is a scope that holds nothing. It must not be taken for the absence of a limit.
  const std::unordered_set<std::int64_t> empty;
  app::ScopedPhotoWalk none{photos, scores, &empty};
  EXPECT_FALSE(app::next_scoped_cull_photo(none));
}

TEST(CullEmbedding, OnlyWholeFloatsDecode) {
  // No bytes at all count as no embedding, not as one of length 0.
  EXPECT_FALSE(app::decode_embedding({}));
  // Six bytes are one float and a half. The first four would decode, as the next check shows, but
  // the whole is refused and not cut short.
  const std::uint8_t six[6] = {0, 0, 128, 63, 0, 0};
  EXPECT_FALSE(app::decode_embedding(six));
  const std::uint8_t one[4] = {0, 0, 128, 63};
  EXPECT_EQ(app::decode_embedding(one), (std::vector<float>{1.0f}));
  const std::vector<float> v{0.25f, -3.5f, std::numeric_limits<float>::max()};
  // The floats have to come back bit for bit, the largest finite one included, because encoding
  // copies and does not round.
  EXPECT_EQ(app::decode_embedding(app::encode_embedding(v)), v);
}

TEST_F(CullCommands, PackStatusAndRemovalTakeTheirFlags) {
  EXPECT_EQ(
      call("cull_pack_status"),
      R"({"ok":{"pack":"cull-2","supported":true,"ready":true,"missing":[],"downloadBytes":0,"diskBytes":0,"installedBytes":0}})");
  // Replaced so that the removal touches no folder; the number it returns becomes the reply
  // itself.
  services_.cull->remove_pack = [](const std::filesystem::path&) -> std::expected<std::uint64_t, cull::CullError> {
    return 0;
  };
  // Set by hand in place of a pack command that is still running. Installing and removing shut
  // each other out through this one flag.
  cull().pack_busy = true;
  EXPECT_EQ(call("cull_pack_remove"), R"({"err":"cull-pack-busy"})");
  EXPECT_EQ(call("cull_pack_install"), R"({"err":"cull-pack-busy"})");
  cull().pack_busy = false;
  EXPECT_EQ(call("cull_pack_remove"), R"({"ok":0})");
  EXPECT_FALSE(cull().busy.load());
  EXPECT_FALSE(cull().pack_busy.load());
  // The pack's own removal over the folder: what it refuses comes back as a code.
  services_.cull->remove_pack = nullptr;
  // Without a replaced function the command runs the pack's own removal. Just the front of the
  // code is compared, since the exact reason depends on what that removal finds.
  EXPECT_TRUE(call("cull_pack_remove").starts_with(R"({"err":"cull-pack-)"));
  EXPECT_FALSE(cull().pack_busy.load());
  // No store configured: offline, and the flag is given back.
  EXPECT_EQ(call("cull_pack_install"), R"({"err":"cull-pack-offline"})");
  EXPECT_FALSE(cull().pack_busy.load());
}

// The page gets the code with the reason after it, and the log gets the reason under "cull:
// pack:". The same reason is used for all three commands, so one pair of texts serves every case.
TEST_F(CullCommands, PackFailuresAnswerTheCodeWithTheReasonAndLogIt) {
  using Fail = std::function<void(app::CullServices&)>;
  const auto failed = [] { return cull::CullError::failed("manifest entry yunet.onnx incomplete"); };
  struct Case {
    const char* command;
    Fail set;
  };
  const Case cases[] = {
      {"cull_pack_status",
       [&](app::CullServices& s) {
         s.pack_state = [&](const std::filesystem::path&) -> std::expected<cull::pack::CullPackState, cull::CullError> {
           return std::unexpected(failed());
         };
       }},
      {"cull_pack_install",
       [&](app::CullServices& s) {
         s.install_pack = [&](const std::filesystem::path&, const std::atomic<bool>&,
                              const cull::pack::ProgressFn&) -> std::expected<void, cull::CullError> {
           return std::unexpected(failed());
         };
       }},
      {"cull_pack_remove",
       [&](app::CullServices& s) {
         s.remove_pack = [&](const std::filesystem::path&) -> std::expected<std::uint64_t, cull::CullError> {
           return std::unexpected(failed());
         };
       }},
  };
  for (const auto& c : cases) {
    *services_.cull = fake_services(world_);
    // As in the engine failures, each case starts from fresh fakes, so that one broken function at
    // a time is in play.
    c.set(*services_.cull);
    // Created right before the command, so that the lines it collects are those of this case.
    marlun::testing::DiagLines lines;
    const std::string reply = call(c.command);
    const std::string log = lines.stderr_text();
    EXPECT_EQ(reply, R"({"err":"cull-pack-failed: manifest entry yunet.onnx incomplete"})") << c.command;
    EXPECT_NE(log.find("cull: pack: manifest entry yunet.onnx incomplete\n"), std::string::npos)
        << c.command << ": " << log;
  }
}

class CullPackInstall : public CullCommands {
 protected:
  void SetUp() override {
    // The clock has to be set before the base fixture's SetUp, because that is what starts the
    // application with these services.
    services_.clock = [this] { return now_.load(); };
    CullCommands::SetUp();
  }
  // Time stands still until a test moves it, so throttling does not depend on how fast the machine
  // is. It is atomic because the clock may be read on another thread than the one that moves it.
  std::atomic<std::chrono::steady_clock::time_point> now_{std::chrono::steady_clock::time_point{} +
                                                          std::chrono::hours(1)};
};

// The fake install reports ten steps 100 ms apart. Step 1 goes out at 0 ms, steps 2 and 3 come 100
// and 200 ms later and are held back, and step 4 at 300 ms goes out again; 7 and 10 follow in the
// same way.
TEST_F(CullPackInstall, ProgressIsThrottledButTheLastAlwaysGoesOut) {
  services_.cull->install_pack = [this](
                                     const std::filesystem::path&, const std::atomic<bool>& cancel,
                                     const cull::pack::ProgressFn& progress) -> std::expected<void, cull::CullError> {
    for (std::uint64_t i = 1; i <= 10; ++i) {
      if (cancel.load()) return std::unexpected(cull::CullError::cancelled());
      progress({"a.onnx", i, 10});
      // Time moves after the report, so the first step is reported at the starting time and step i
      // at (i - 1) * 100 ms.
      now_ = now_.load() + std::chrono::milliseconds(100);
    }
    return {};
  };
  EXPECT_TRUE(call("cull_pack_install").starts_with(R"({"ok":{"pack":"cull-2",)"));
  std::vector<std::string> sent;
  for (auto& e : events())
    if (e.starts_with("cull-pack-progress ")) sent.push_back(e.substr(19));
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"({"file":"a.onnx","done":1,"total":10})", R"({"file":"a.onnx","done":4,"total":10})",
                      R"({"file":"a.onnx","done":7,"total":10})", R"({"file":"a.onnx","done":10,"total":10})"}));
}

TEST_F(CullPackInstall, CancelEndsTheInstallButNotTheNext) {
  // The two flags form a handshake: `entered` tells the test that the install is under way, and
  // `go` lets the install come to its end.
  std::atomic<bool> entered{false};
  std::atomic<bool> go{false};
  services_.cull->install_pack = [&](const std::filesystem::path&, const std::atomic<bool>& cancel,
                                     const cull::pack::ProgressFn&) -> std::expected<void, cull::CullError> {
    entered = true;
    // Waits at most 2000 times 5 ms, about 10 seconds, so a test that stopped early does not leave
    // the install waiting for ever. Cancel is looked at after the wait, which gives the test time
    // to send it.
    for (int i = 0; i < 2000 && !go.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (cancel.load()) return std::unexpected(cull::CullError::cancelled());
    return {};
  };
  // Nothing is being installed at this point, so this cancel must have no effect on the install
  // that follows.
  EXPECT_EQ(call("cull_pack_cancel"), R"({"ok":null})");
  go = true;
  EXPECT_TRUE(call("cull_pack_install").starts_with(R"({"ok":)"));
  go = false;
  // Still true from the first install. Left so, the wait below would be over before the second
  // install had begun.
  entered = false;
  Threads threads;
  auto running = marlun::testing::run_beside(threads, [&] { return call("cull_pack_install"); });
  // From here on the running install surely holds the flag, so the busy answers are certain and
  // the cancel reaches this install.
  for (int i = 0; i < 2000 && !entered.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(call("cull_pack_install"), R"({"err":"cull-pack-busy"})");
  EXPECT_EQ(call("cull_pack_remove"), R"({"err":"cull-pack-busy"})");
  EXPECT_EQ(call("cull_pack_cancel"), R"({"ok":null})");
  // Let go only after the cancel, so that the install finds the cancel flag set as soon as it
  // looks.
  go = true;
  // A cancelled install answers with the bare word, without the cull-pack prefix its failures
  // carry.
  EXPECT_EQ(running.get(), R"({"err":"cancelled"})");
  EXPECT_FALSE(cull().pack_busy.load());
}

TEST_F(CullCommands, HelperProgramIsTheEngineWhenPresent) {
  const auto a = add_item({"a.jpg", "jpg"});
  const auto b = add_item({"b.jpg", "jpg"});
  // Answers every request with fixed measures, naming its models "h-1".
  use_helper(
      "#!/bin/bash\nread l\necho '{\"ready\":{\"models\":\"h-1\",\"protocol\":1}}'\n"
      "while read l; do id=$(echo \"$l\" | sed 's/.*\"id\":\\([0-9]*\\).*/\\1/'); "
      "echo \"{\\\"result\\\":{\\\"id\\\":$id,\\\"ok\\\":{\\\"measures\\\":{\\\"edge\\\":7},"
      "\\\"embedding\\\":[1.5],\\\"models\\\":\\\"h-1\\\"}}}\"; done\n");
  EXPECT_EQ(summary_of(call("cull_start", start_args())),
            R"({"ok":{"photos":2,"measured":2,"upToDate":0,"failed":0,"cancelled":false}})");
  // The fake in-process analysis was not touched: when a helper is there it does all the
  // measuring.
  EXPECT_EQ(world_->analyzed.load(), 0);
  auto stored = load_cull_analyses(db(), std::vector<std::int64_t>{a, b});
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ(stored->at(a).models, "h-1");
  EXPECT_EQ(stored->at(b).embedding, app::encode_embedding(std::vector<float>{1.5f}));
  auto facts = cull::deserialize_photo_measures(stored->at(a).facts_json);
  ASSERT_TRUE(facts);
  // The helper sent `edge` and no other measure, and its facts were still accepted and stored.
  EXPECT_EQ(facts->edge, 7u);
  // Same models: nothing to do; another engine's label: everything again.
  EXPECT_TRUE(summary_of(call("cull_start", start_args())).find("\"upToDate\":2,") != std::string::npos);
  // Without the helper the run falls to the in-process engine, whose label "none" differs from the
  // stored "h-1", so both photos are due again.
  services_.cull->find_helper = [] { return std::optional<std::filesystem::path>(); };
  EXPECT_TRUE(summary_of(call("cull_start", start_args())).find("\"measured\":2,") != std::string::npos);
  // Present but not a program that starts: no fall-back.
  services_.cull->find_helper = [this] { return std::optional<std::filesystem::path>(tmp_ / "not-there"); };
  EXPECT_TRUE(call("cull_start", start_args()).starts_with(R"({"err":"cull-helper-failed: )"));
}

// A helper that lingers once its output is closed is still ended and reaped:
// no zombie is left behind for each run.
TEST_F(CullCommands, HelperIsReapedAfterTheReply) {
  add_item({"a.jpg", "jpg"});
  const auto pid_file = tmp_ / "helper.pid";
  // Closes its output once its input ends, then lingers as a slow exit would.
  use_helper(erring_helper(pid_file, "exec 1>&-\nsleep 30\n"));
  // An error answered for one photo fails that photo and not the run, which still ends with a
  // summary.
  EXPECT_EQ(summary_of(call("cull_start", start_args())),
            R"({"ok":{"photos":1,"measured":0,"upToDate":0,"failed":1,"cancelled":false}})");
  // The limit of 10 seconds is well below the 30 seconds the script sleeps. Passing therefore
  // shows that the helper was ended and not merely waited for.
  ASSERT_TRUE(app_->app.jobs().wait_idle(std::chrono::seconds(10)));
  const pid_t pid = std::stoi(read_file(pid_file));
  // A zombie would still answer.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// When the run has every answer it ends the helper at once, whatever the
// helper would still do, and only then is the next run or a pack removal let
// in: the reply finds the helper gone and the run no longer busy.
TEST_F(CullCommands, TheHelperIsTerminatedWhenTheRunEndsAndOnlyThenIsTheRunOver) {
  add_item({"a.jpg", "jpg"});
  add_item({"b.jpg", "jpg"});
  const auto pid_file = tmp_ / "helper.pid";
  // The script creates this file after its 20 seconds of sleep, so its presence would show that
  // the helper was left to run to its end.
  const auto ended_itself = tmp_ / "ended-itself";
  // Answers every request; once its input ends it keeps its output open and
  // works on for a while, as a helper still unloading its models would.
  use_helper(erring_helper(pid_file, fmt::format("sleep 20 >/dev/null\ntouch '{}'\n", ended_itself.string())));
  EXPECT_EQ(summary_of(call("cull_start", start_args())),
            R"({"ok":{"photos":2,"measured":0,"upToDate":0,"failed":2,"cancelled":false}})");
  EXPECT_FALSE(cull().busy.load());
  // There is no wait for the jobs to go idle before this check: the helper has to be gone by the
  // time the reply is there.
  const pid_t pid = std::stoi(read_file(pid_file));
  EXPECT_EQ(::kill(pid, 0), -1) << "the helper is gone, not a zombie";
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(std::filesystem::exists(ended_itself)) << "the run waited for the helper to end by itself";
}

TEST_F(CullCommands, ThreadsSetTheHelpersWindowAndPassThroughUnchanged) {
  // Forty photos are more than the largest window tested, 32, so the window and not the number of
  // photos limits how many requests arrive at first.
  for (int i = 0; i < 40; ++i) add_item({fmt::format("p{:03}.jpg", i), "jpg"});
  // Names its models after the threads of init; answers nothing until no more
  // requests come, then tells in `edge` how many had come.
  use_helper(
      "#!/bin/bash\nread l\nt=$(echo \"$l\" | sed 's/.*\"threads\":\\([0-9]*\\).*/\\1/')\n"
      "echo \"{\\\"ready\\\":{\\\"models\\\":\\\"t$t\\\",\\\"protocol\\\":1}}\"\n"
      "answer() { id=$(echo \"$1\" | sed 's/.*\"id\":\\([0-9]*\\).*/\\1/'); "
      "echo "
      "\"{\\\"result\\\":{\\\"id\\\":$id,\\\"ok\\\":{\\\"measures\\\":{\\\"edge\\\":$2},\\\"models\\\":\\\"t$"
      "t\\\"}}}\"; }\n"
      "first=(); while read -t 1 l; do first+=(\"$l\"); done\n"
      "for l in \"${first[@]}\"; do answer \"$l\" ${#first[@]}; done\n"
      "while read l; do answer \"$l\" 0; done\n");
  struct Case {
    const char* threads;  // the argument's text, or "" for none
    const char* models;
    std::int64_t window;
  };
  // The expected window is twice the number of threads, kept between 2 and 32: 4 threads give 8, 1
  // gives 2, 0 is raised to 2, and 100 would give 200 but is held at 32. The helper is told the
  // number unchanged, as "t0" and "t100" show, and 4 when the argument is left out.
  const Case cases[] = {{"0", "t0", 2}, {"100", "t100", 32}, {"", "t4", 8}, {"1", "t1", 2}};
  // The loop empties the table before the first run, so the table has to exist by then.
  ASSERT_TRUE(ensure_cull_tables(db()));
  for (const auto& c : cases) {
    // Without stored rows all 40 photos are due in each case, whatever label the case before left.
    sql("DELETE FROM cull_analysis");
    const std::string extra = *c.threads ? std::string(",\"threads\":") + c.threads : std::string();
    EXPECT_EQ(summary_of(call("cull_start", start_args("", true, extra))),
              R"({"ok":{"photos":40,"measured":40,"upToDate":0,"failed":0,"cancelled":false}})")
        << c.threads;
    EXPECT_EQ(scalar<std::int64_t>(fmt::format("SELECT count(*) FROM cull_analysis WHERE models='{}'", c.models)), 40)
        << c.threads;
    // The script collects requests until none has come for a second, and answers those with their
    // number; later requests are answered with 0. The largest value is therefore the size of the
    // first window.
    EXPECT_EQ(scalar<std::int64_t>("SELECT max(json_extract(facts_json,'$.edge')) FROM cull_analysis"), c.window)
        << c.threads;
  }
}

// The pack's store and manifest from the environment, restored after each case.
class CullTestSettings : public ::testing::Test {
 protected:
  // Remembers the variables that were set. One that was not set leaves no entry, which is how
  // TearDown knows to leave it unset.
  void SetUp() override {
    for (const char* name : kVars)
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
  }
  void TearDown() override {
    // Both are removed before the saved ones are put back, so a variable that did not exist before
    // the test does not exist after it.
    for (const char* name : kVars) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  static constexpr const char* kVars[] = {"MARLUN_CULL_PACK_STORE", "MARLUN_CULL_PACK_MANIFEST"};
  std::vector<std::pair<std::string, std::string>> saved_;
  TempDir dir;
};

// Each row sets both variables and then installs the services. They count only with test settings
// on, and a manifest that cannot be used makes the installation fail.
TEST_F(CullTestSettings, StoreAndManifestComeFromTheEnvironmentOnlyUnderTestSettings) {
  namespace fs = std::filesystem;
  // Has the length of a SHA-256 in hex. No file is checked against it here, since the pack folder
  // holds no model.
  const std::string digest(64, 'a');
  const fs::path manifest = dir / "manifest.json";
  write_file(manifest,
             fmt::format(R"({{"pack": "test-pack", "models": [{{"id": "yunet", "tag": "t", "file": "m.onnx",)"
                         R"( "sha256": "{0}", "size": 10, "required": true, "gz": {{"size": 7, "sha256": "{0}"}}}}],)"
                         R"( "runtimes": []}})",
                         digest));
  // Readable JSON, but without the models a manifest needs.
  write_file(dir / "bad.json", R"({"pack": "x"})");
  struct Case {
    bool test_settings;
    const char* store;
    std::string manifest;
    bool installs;
    std::optional<std::string> store_base;
    std::optional<std::string> pack;  // the pack state's pack, when its manifest is the file's
  };
  // The first row sets both variables without test settings, and neither may show through. An
  // empty value counts as not set: an empty store gives no store address, and an empty manifest
  // leaves the compiled-in one in use.
  const Case cases[] = {
      {false, "http://127.0.0.1:9", manifest.string(), true, std::nullopt, std::nullopt},
      {true, "http://127.0.0.1:9", manifest.string(), true, "http://127.0.0.1:9", "test-pack"},
      {true, "http://127.0.0.1:9", "", true, "http://127.0.0.1:9", std::nullopt},
      {true, "", manifest.string(), true, std::nullopt, "test-pack"},
      {true, "", (dir / "bad.json").string(), false, std::nullopt, std::nullopt},
      {true, "", (dir / "absent.json").string(), false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("test settings {} store '{}' manifest '{}'", c.test_settings, c.store, c.manifest));
    setenv("MARLUN_CULL_PACK_STORE", c.store, 1);
    setenv("MARLUN_CULL_PACK_MANIFEST", c.manifest.c_str(), 1);
    app::Services services;
    const auto installed = app::install_cull_services(services, c.test_settings);
    ASSERT_EQ(installed.has_value(), c.installs) << (installed ? "" : installed.error());
    if (!c.installs) {
      // The message has to name the variable, so that whoever set it knows where to look. The
      // services stay empty and are not left half installed.
      EXPECT_NE(installed.error().find("MARLUN_CULL_PACK_MANIFEST"), std::string::npos) << installed.error();
      EXPECT_FALSE(services.cull);
      continue;
    }
    ASSERT_TRUE(services.cull);
    EXPECT_EQ(services.cull->pack_sources.store_base, c.store_base);
    // This folder is never created, so the one model of the test manifest has to be reported as
    // missing.
    const auto state = services.cull->pack_state(dir / "pack");
    if (c.pack) {
      ASSERT_TRUE(state.has_value());
      EXPECT_EQ(state->pack, *c.pack);
      EXPECT_EQ(state->missing, std::vector<std::string>{"m.onnx"});
      // The download is counted by the packed size, 7 bytes, and not by the 10 bytes of the model
      // file itself.
      EXPECT_EQ(state->download_bytes, 7u);
    } else {
      // The compiled-in manifest, whatever its state.
      const auto compiled = cull::pack::read_cull_pack_state(dir / "pack");
      // Compared with a direct read of the same folder, so the check holds whether or not the
      // compiled-in manifest can be read.
      ASSERT_EQ(state.has_value(), compiled.has_value());
      if (state) {
        EXPECT_EQ(state->pack, compiled->pack);
      }
    }
  }
}

}  // namespace
}  // namespace marlun::testing
