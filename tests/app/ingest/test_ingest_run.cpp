/*
 * Drives ingests through a headless app: tests send JSON command lines, compare the exact answers
 * and read the events the app emitted. The fixture starts the app without folder scans, and its
 * helper writes a small card and puts a matching scan in the card cache, which a start needs
 * before it accepts the card. A run goes on in background jobs, so tests first wait for its
 * "ingest-done" event and then for the job list to empty before they look at files and state.
 * Tests that need another eject or another run register their own job tools before the start.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/assembly/assembly.hpp"
#include "app/assembly/headless_app.hpp"
#include "app/commands/ingest/ingest_job.hpp"
#include "app/commands/ingest/ingest_state.hpp"
#include "core/base/threads.hpp"
#include "core/database/folders.hpp"
#include "core/editing/ratings.hpp"
#include "tests/support/deep_folder.hpp"
#include "tests/support/image_writers.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::ScopedEnv;
using marlun::testing::TempDir;
using marlun::testing::write_file;

struct Events {
  // Guards `list`, as events can be added while a test is reading. `named` hands out copies, so
  // its caller can go through them without the lock.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> list;
  void add(std::string_view name, std::string_view payload) {
    std::lock_guard lock(mutex);
    list.emplace_back(name, payload);
  }
  std::vector<std::string> named(std::string_view name) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [n, p] : list)
      if (n == name) out.push_back(p);
    return out;
  }
};

// A photo whose XMP says it has `stars` (the cameras' in-file rating).
std::string rated_jpeg(std::uint8_t shade, int stars) {
  const marlun::testing::Bytes jpeg = marlun::testing::flat_jpeg(48, 32, {shade, 90, 30, 255});
  std::string bytes(jpeg.begin(), jpeg.end());
  // The rating is plain text appended after the JPEG's own bytes. With 0 stars nothing is added,
  // so the photo carries no rating at all instead of a rating of zero.
  if (stars > 0) bytes += "<x:xmpmeta xmp:Rating=\"" + std::to_string(stars) + "\"/>";
  return bytes;
}

class IngestRunTest : public ::testing::Test {
 protected:
  IngestRunTest()
      : home_("HOME", (tmp_ / "home").string()),
        app_([this](std::string_view name, std::string_view payload) { events_.add(name, payload); }, {},
             HeadlessApp::ServicesOf(&IngestRunTest::quiet_services)) {}

  // No folder scan races the run's own registration of the copies.
  static Services quiet_services(Workers& threads) {
    Services services = desktop_services(threads);
    services.scanning.run_folder_scan = [](Application&, const SessionHandle&, std::int64_t) {};
    return services;
  }

  void SetUp() override {
    fs::create_directories(tmp_ / "home");
    ::testing::internal::CaptureStderr();
    auto started = app_.start(SetupOptions{tmp_ / "data"});
    ::testing::internal::GetCapturedStderr();
    // A fatal failure here makes the test framework skip the test body, so no test runs against an
    // app that did not start.
    ASSERT_TRUE(started.has_value()) << started.error();
    fs::create_directories(dest_);
  }
  // Waits for the jobs while the app and the temporary folder still exist, since both go away
  // right after this.
  void TearDown() override { EXPECT_TRUE(runs_ended()); }

  std::string line(const std::string& text) { return app_.call_line(text); }
  IngestState& state() { return **ingest_state_of(app_.app()); }
  SessionHandle session() { return app_.app().app_state()->session(); }

  // A card with three photos (two rated) and a sidecar, scanned into the cache.
  void card(const std::string& root_text) {
    // The files are put under `card_` whatever `root_text` says; only the scan carries the given
    // text. That lets a test register one folder under several spellings.
    const fs::path root = card_;
    fs::create_directories(root / "DCIM");
    ingest::CardScan scan;
    scan.root = root_text;
    scan.label = "CARD";
    scan.fingerprint = "p00000000000000ab";
    scan.cameras = {"Canon EOS R5"};
    const std::pair<const char*, int> files[] = {{"A.JPG", 3}, {"B.JPG", 5}, {"C.JPG", 0}};
    // The photos are dated one second apart, at t, t + 1000 and t + 2000 ms. A run with bursts on
    // is expected to report them as one burst of three.
    std::int64_t t = 1714557600000;
    for (const auto& [name, stars] : files) {
      const std::string bytes = rated_jpeg(static_cast<std::uint8_t>(t % 200), stars);
      write_file(root / "DCIM" / name, bytes);
      scan.files.push_back(
          ingest::CardFile{std::string("DCIM/") + name, bytes.size(), t, t, false, ingest::CardFileKind::Photo, 0});
      t += 1000;
    }
    write_file(root / "DCIM" / "A.XMP", "<x/>");
    // The size 4 is the length of "<x/>". The sidecar is a fourth file to copy but is not counted
    // in `photos`, which is why a full run reports 4 copied and 3 media.
    scan.files.push_back(ingest::CardFile{"DCIM/A.XMP", 4, t, t, false, ingest::CardFileKind::Sidecar, 0});
    scan.photos = 3;
    state().card_cache.with([&](CardCache& c) { c.put(scan); });
  }

  std::string start(const std::string& root, const std::string& extra = "") {
    // `extra` lands inside the "req" object after its last field, so it must begin with a comma.
    // The spaces around the show name are deliberate input: the finished run reports the name
    // trimmed.
    return line(R"({"cmd":"ingest_start","args":{"req":{"root":")" + root + R"(","show":" Cưới An ","dests":[")" +
                dest_.string() + R"("],"folderTemplate":"{show}","fileTemplate":"{original}")" + extra + "}}}");
  }

  // Whether the run's jobs ("ingest", "ingest-thumb") have ended, within 60 s.
  bool runs_ended() {
    for (int i = 0; i < 6000; ++i) {
      const auto running = app_.app().jobs().running();
      if (std::none_of(running.begin(), running.end(),
                       [&](const auto& n) { return n == "ingest" || n == "ingest-thumb"; }))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::vector<std::string> named(std::string_view name) {
    // Events may still be waiting in the shell, so its pending work is run before the list is
    // read. A loop that polled `events_` directly could miss them.
    app_.shell().run_pending();
    return events_.named(name);
  }
  // `count` is the number of runs finished since the app started, not since the last call, so a
  // test's second run waits for 2. After about 60 seconds it returns whatever has arrived, and the
  // caller has to check the size.
  std::vector<std::string> wait_done(std::size_t count = 1) {
    for (int i = 0; i < 6000; ++i) {
      auto seen = named("ingest-done");
      if (seen.size() >= count) return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return named("ingest-done");
  }

  // The order of these members matters, as they are built from top to bottom and destroyed in
  // reverse. HOME points into the temporary folder before the app is built, and `events_` outlives
  // `app_`, whose callback writes to it.
  TempDir tmp_;
  ScopedEnv home_;
  Events events_;
  HeadlessApp app_;
  fs::path card_ = tmp_ / "card";
  fs::path dest_ = tmp_ / "drive1";
};

TEST_F(IngestRunTest, StartChecksInTheirOrder) {
  // Each request below breaks one rule more than the answer names, or one rule fewer than the
  // request before it, which pins the order: an unread card is reported ahead of a blank show
  // name, and a blank name ahead of the empty destination list.
  EXPECT_EQ(line(R"({"cmd":"ingest_state"})"), R"({"ok":{"running":[],"lastDone":[]}})");
  EXPECT_EQ(start(card_.string()), R"({"err":"Thẻ chưa được đọc, mở lại hộp Chép thẻ"})");
  EXPECT_EQ(line(R"({"cmd":"ingest_start","args":{"req":{"root":")" + card_.string() +
                 R"(","show":"   ","dests":[],"folderTemplate":"f","fileTemplate":"n"}}})"),
            R"({"err":"Thẻ chưa được đọc, mở lại hộp Chép thẻ"})");
  card(card_.string());
  EXPECT_EQ(line(R"({"cmd":"ingest_start","args":{"req":{"root":")" + card_.string() +
                 R"(","show":" \u00a0 ","dests":[],"folderTemplate":"f","fileTemplate":"n"}}})"),
            R"({"err":"Cần tên show"})");
  // The card is marked as running by hand, with no job behind it, so nothing but the `clear` below
  // would take the mark away again.
  state().running_jobs.with([&](auto& running) { running.emplace(card_.string(), RunningIngest{card_.string()}); });
  EXPECT_EQ(start(card_.string()), R"({"err":"busy"})");
  state().running_jobs.with([&](auto& running) { running.clear(); });
  // Cancelling a card that is not running is no error; leaving out `root` is.
  EXPECT_EQ(line(R"({"cmd":"ingest_cancel","args":{"root":"/nowhere"}})"), R"({"ok":null})");
  EXPECT_TRUE(line(R"({"cmd":"ingest_cancel","args":{}})").starts_with(R"({"err":"invalid args `root`)"));
}

TEST_F(IngestRunTest, AnotherSpellingOfARunningCardIsBusy) {
  // The folder must exist before the link and the "/.." path can be resolved to the same place.
  fs::create_directories(card_);
  fs::create_directory_symlink(card_, tmp_ / "link");
  const std::string spellings[] = {card_.string() + "/", card_.string() + "/.", (tmp_ / "link").string(),
                                   (card_ / ".." / "card").string()};
  state().running_jobs.with([&](auto& running) { running.emplace(card_.string(), RunningIngest{card_.string()}); });
  for (const std::string& other : spellings) {
    SCOPED_TRACE(other);
    // Puts a scan under this spelling, so the start gets past the check for an unread card and is
    // answered by the busy check.
    card(other);
    EXPECT_EQ(start(other), R"({"err":"busy"})");
  }
  state().running_jobs.with([&](auto& running) { running.clear(); });
}

TEST_F(IngestRunTest, RunCopiesRatesAndReportsDone) {
  card(card_.string());
  ASSERT_EQ(start(card_.string(), R"(,"verify":true,"eject":true,"bursts":true)"), R"({"ok":null})");
  const auto done = wait_done();
  ASSERT_EQ(done.size(), 1u);
  // The done event can arrive while jobs are still finishing, so thumbnails, source folders and
  // the last run are looked at only after this.
  ASSERT_TRUE(runs_ended());
  const std::string& s = done[0];
  // Three photos and the sidecar make 4 copied files. Of the photos A has 3 stars, B has 5 and C
  // none, hence the 2 starred below.
  EXPECT_NE(s.find(R"("copied":4,)"), std::string::npos) << s;
  EXPECT_NE(s.find(R"("fatal":null,)"), std::string::npos) << s;
  EXPECT_NE(s.find(R"("root":")" + card_.string() + R"(","label":"CARD","show":"Cưới An",)"), std::string::npos) << s;
  // One destination is never "safe": no eject was tried.
  EXPECT_NE(s.find(R"("ejected":null,"ejectError":null,"starred":2,"bursts":1,"burstPhotos":3,"media":3})"),
            std::string::npos)
      << s;
  EXPECT_EQ(named("ingest-thumb").size(), 3u);
  EXPECT_TRUE(fs::exists(dest_ / "Cưới An" / "A.JPG"));

  // The destination became a source folder; the photos carry their stars.
  auto folders = list_source_folders(session()->db());
  ASSERT_TRUE(folders);
  ASSERT_EQ(folders->size(), 1u);
  // The destination is registered under its resolved path, so the expected side is resolved too;
  // the temporary folder may itself lie behind a link.
  EXPECT_EQ(fs::path((*folders)[0].path), fs::canonical(dest_));
  EXPECT_FALSE(named("library-changed").empty());

  const std::string st = line(R"({"cmd":"ingest_state"})");
  EXPECT_TRUE(st.starts_with(R"({"ok":{"running":[],"lastDone":[{"cancelled":false,)")) << st;
  // The kept result is the same text as the event's payload, byte for byte.
  EXPECT_EQ(st, R"({"ok":{"running":[],"lastDone":[)" + s + "]}}");
  // Only the three photos are listed here, although the event counted 4 copied files: the sidecar
  // is not among them.
  EXPECT_EQ(state().last_runs.with([&](auto& runs) { return runs.at(card_.string()).copied.size(); }), 3u);
}

// A card mounted in a card folder, so it goes by its mount folder's name,
// with a folder the scan cannot open (whoever runs it): all that was listed
// reaches two places verified, yet the card is never called safe nor ejected,
// at the card-done report or at the end.
TEST_F(IngestRunTest, ACardNotReadWholeIsNeverSafeNorEjected) {
  const fs::path media = tmp_ / "media";
  const fs::path root = media / "EOS_DIGITAL";
  const fs::path dest2 = tmp_ / "drive2";
  fs::create_directories(dest2);
  for (const char* name : {"A.JPG", "B.JPG"})
    write_file(root / "DCIM/100" / name, rated_jpeg(static_cast<std::uint8_t>(name[0]), 0));
  write_file(root / "DCIM/100/INDEX.DAT", "camera's own");
  ingest::CardPlaces places;
  places.roots = {media};
  // Has to be in place before the first scan, which takes the card's label from its folder under
  // `roots`. The job tools below get the same places.
  app_.app().states().manage(std::make_shared<CardPlacesOverride>(CardPlacesOverride{places}));
  std::mutex eject_mutex;
  std::vector<std::string> ejects;
  IngestJobTools tools = app_ingest_job_tools(app_.app(), places);
  tools.eject = [&](const std::string& card) {
    std::lock_guard lock(eject_mutex);
    ejects.push_back(card);
    return EjectOutcome{true, std::nullopt};
  };
  app_.app().states().manage(std::make_shared<IngestJobTools>(tools));
  const auto ejected = [&] {
    std::lock_guard lock(eject_mutex);
    return ejects.size();
  };

  // Held by pointer so that it can be dropped halfway through the test.
  auto deep = std::make_unique<marlun::testing::DeepFolder>(root / "DCIM/999");
  std::size_t runs = 0;
  // The unreadable folder is removed for good on the first pass with `whole`, so the passes that
  // need it come first. With `later` this makes four runs on one card and the same destinations.
  for (const bool whole : {false, true}) {
    if (whole) deep.reset();
    for (const bool later : {false, true}) {
      SCOPED_TRACE(std::string(whole ? "read whole" : "not read whole") + (later ? ", second copy later" : ""));
      ::testing::internal::CaptureStderr();
      // Scans again on each pass, because the cached scan from the pass before may describe the
      // card with the unreadable folder still in it.
      const std::string scanned = line(R"({"cmd":"ingest_scan_card","args":{"root":")" + root.string() + R"("}})");
      ::testing::internal::GetCapturedStderr();
      ASSERT_NE(scanned.find(R"("label":"EOS_DIGITAL",)"), std::string::npos) << scanned;
      // `ejects` keeps growing over the passes, so each pass compares against the count it began
      // with.
      const std::size_t before = ejected();
      ASSERT_EQ(line(R"({"cmd":"ingest_start","args":{"req":{"root":")" + root.string() +
                     R"(","show":"Show","dests":[")" + dest_.string() + R"(",")" + dest2.string() +
                     R"("],"folderTemplate":"{card}","fileTemplate":"{original}","verify":true,"eject":true,)" +
                     (later ? R"("backupLater":true)" : R"("backupLater":false)") + "}}}"),
                R"({"ok":null})");
      const auto done = wait_done(++runs);
      ASSERT_EQ(done.size(), runs);
      ASSERT_TRUE(runs_ended());
      const std::string& s = done.back();
      // Both destinations hold verified copies in either case. Only the incomplete reading of the
      // card lowers the state to "oneCopy".
      EXPECT_NE(s.find(R"("state":")" + std::string(whole ? "safe" : "oneCopy") + R"(")"), std::string::npos) << s;
      EXPECT_NE(s.find(R"("label":"EOS_DIGITAL","show":"Show",)"), std::string::npos) << s;
      EXPECT_TRUE(fs::exists(dest2 / "EOS_DIGITAL" / "A.JPG"));
      // One eject also holds when the second copy comes later: the card is ejected at the
      // card-done report and not a second time at the end.
      EXPECT_EQ(ejected() - before, whole ? 1u : 0u);
      if (later) {
        const auto card_done = named("ingest-card-done");
        ASSERT_FALSE(card_done.empty());
        EXPECT_NE(card_done.back().find(R"("label":"EOS_DIGITAL",)"), std::string::npos) << card_done.back();
        if (!whole) {
          EXPECT_EQ(card_done.back().find(R"("state":"safe")"), std::string::npos) << card_done.back();
        }
        // Null means that no eject was tried, as opposed to one that failed.
        EXPECT_NE(card_done.back().find(whole ? R"("ejected":true)" : R"("ejected":null)"), std::string::npos)
            << card_done.back();
      }
      bool report = false;
      for (const auto& e : fs::directory_iterator(dest_ / "EOS_DIGITAL"))
        report |= e.path().filename().string().starts_with("Biên bản chép thẻ EOS_DIGITAL ");
      EXPECT_TRUE(report);
    }
  }
}

TEST_F(IngestRunTest, ConcurrentStartsOfOneCardAcceptOne) {
  card(card_.string());
  // Holds the accepted run in place until the test lets it go. Without it the run could end before
  // the other three starts arrive, and one of them could be accepted as well.
  std::latch release(1);
  IngestJobTools tools = app_ingest_job_tools(app_.app(), ingest::CardPlaces{});
  tools.run = [&](const ingest::IngestJob&, const fs::path&, const std::atomic<bool>& cancel,
                  const ingest::IngestEventSink&) {
    release.wait();
    ingest::IngestOutcome o;
    // The flag is read after the latch opens, so a cancel sent before `count_down` shows up in the
    // outcome.
    o.cancelled = cancel.load();
    return o;
  };
  app_.app().states().manage(std::make_shared<IngestJobTools>(tools));

  // Straight to the dispatcher from four threads at once.
  const auto start_now = [&]() -> std::string {
    // The answer may come after `handle` has returned and from another thread. The responder
    // shares ownership of the promise, and `got.get()` below blocks until it is set.
    auto answer = std::make_shared<std::promise<Answer>>();
    auto got = answer->get_future();
    auto args = json::parse_value(R"({"req":{"root":")" + card_.string() + R"(","show":" Cưới An ","dests":[")" +
                                  dest_.string() + R"("],"folderTemplate":"{show}","fileTemplate":"{original}"}})");
    app_.app().handle(Invocation{"ingest_start", *args, "main",
                                 Responder([answer](Answer a) { answer->set_value(std::move(a)); }), "main"});
    Answer a = got.get();
    // Builds the same text that `line` returns, so the replies can be compared with the usual
    // strings.
    return a ? R"({"ok":)" + *a + "}" : R"({"err":)" + json::to_text(a.error()) + "}";
  };
  // Sized before the threads start. Each caller writes only its own element, so no lock is needed,
  // and the counts are taken after `wait`.
  std::vector<std::string> replies(4);
  {
    Threads threads;
    WorkerGroup callers(threads);
    for (std::size_t i = 0; i < replies.size(); ++i) callers.start("test-caller", [&, i] { replies[i] = start_now(); });
    callers.wait();
  }
  EXPECT_EQ(std::count(replies.begin(), replies.end(), R"({"ok":null})"), 1);
  EXPECT_EQ(std::count(replies.begin(), replies.end(), R"({"err":"busy"})"), 3);
  // The running entry shows the name as it was sent, with its spaces; trimming is seen only in the
  // finished run.
  const std::string st = line(R"({"cmd":"ingest_state"})");
  EXPECT_EQ(st, R"({"ok":{"running":[{"root":")" + card_.string() +
                    R"(","label":"CARD","show":" Cưới An ","dests":[")" + dest_.string() + R"("]}],"lastDone":[]}})");
  // Another spelling of the root is another key.
  EXPECT_EQ(line(R"({"cmd":"ingest_cancel","args":{"root":")" + card_.string() + R"(/"}})"), R"({"ok":null})");
  // The answer is null whether or not a run matched. That the cancel reached the run is seen from
  // "cancelled":true in the done event.
  EXPECT_EQ(line(R"({"cmd":"ingest_cancel","args":{"root":")" + card_.string() + R"("}})"), R"({"ok":null})");
  release.count_down();
  const auto done = wait_done();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].starts_with(R"({"cancelled":true,)")) << done[0];
  ASSERT_TRUE(runs_ended());
  // Once the run has ended the card starts again.
  EXPECT_EQ(start(card_.string()), R"({"ok":null})");
  // The latch is already at zero, so this second run does not block. The count is 2 because the
  // cancelled run's event is still in the list.
  EXPECT_EQ(wait_done(2).size(), 2u);
}

}  // namespace
}  // namespace marlun::app
