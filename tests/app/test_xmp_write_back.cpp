// The XMP switches through their commands, and the write-back after edits:
// one queued writer per library session, nothing dropped, order kept, and a
// rating set through the app reaching the photo's sidecar.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/xmp/xmp_service.hpp"
#include "core/xmp/xmp_reader.hpp"
#include "core/xmp/xmp_settings.hpp"
#include "platform/os/volumes.hpp"
#include "tests/app/item_fixture.hpp"
#include "tests/support/diag_lines.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/sidecar_kill.hpp"
#include "tests/support/unprivileged.hpp"

namespace marlun::testing {
namespace {

namespace fs = std::filesystem;

// Records every writer call; holds each call until opened.
struct GatedXmp : app::XmpServices {
  // The ids are copied because the span the writer gets is just a view, and the tests read the
  // calls long after the call has ended. The library is kept as a plain address to compare with.
  struct Call {
    LibraryDb* db;
    std::vector<std::int64_t> ids;
  };
  // The call is recorded before it waits, so a test can see a chunk that is still inside the
  // writer. Waiting gives the mutex up, which lets the test thread call release(), ids_of() or
  // sizes() meanwhile. Nothing closes the gate again, so calls made after release() pass straight
  // through.
  Result<XmpWriteCounts> write_item_xmp_sidecars(LibraryDb& db, std::span<const std::int64_t> ids) override {
    std::unique_lock lock(mutex);
    calls.push_back({&db, {ids.begin(), ids.end()}});
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    return XmpWriteCounts{ids.size(), 0, {}};
  }
  bool iptc_pass_on() override { return false; }
  Status mark_iptc_pending(LibraryDb&, std::span<const std::int64_t>) override { return {}; }

  // Counts all calls since the object was made, not new ones, so a later wait needs the running
  // total. A writer that never comes gives false after 20 seconds, and the test fails at its
  // ASSERT.
  bool wait_for_calls(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return calls.size() >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  // The ids written to one library, in the order of the calls.
  std::vector<std::int64_t> ids_of(const LibraryDb* db) {
    std::lock_guard lock(mutex);
    std::vector<std::int64_t> out;
    for (const Call& c : calls)
      if (c.db == db) out.insert(out.end(), c.ids.begin(), c.ids.end());
    return out;
  }
  std::vector<std::size_t> sizes() {
    std::lock_guard lock(mutex);
    std::vector<std::size_t> out;
    for (const Call& c : calls) out.push_back(c.ids.size());
    return out;
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::vector<Call> calls;
};

// Both ends are included: range(2, 5) is 2, 3, 4, 5. When from is greater than to, the result is
// empty.
std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> out;
  for (std::int64_t i = from; i <= to; ++i) out.push_back(i);
  return out;
}

// This is a snapshot of the jobs running now. It means something just when the test holds the
// writers inside a closed gate, since otherwise one may end between the edit and the count.
std::size_t running_writers(app::Application& app) {
  auto names = app.jobs().running();
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), "xmp-write"));
}

class XmpWriteBack : public ItemAppTest {};

TEST_F(XmpWriteBack, ManyEditsQueueIntoOneWriterThatKeepsTheirOrder) {
  auto xmp = std::make_shared<GatedXmp>();
  services_.xmp = xmp;
  start();
  sql("INSERT INTO settings(key,value) VALUES('xmp_write','1')");
  app::SessionHandle session = state().session();
  app::start_xmp_write_back(app_->app, session, {1});
  // The writer must have taken id 1 as a chunk of its own before the loop starts. Without this
  // wait some later ids could join that chunk, and the sizes checked below would change from run
  // to run.
  ASSERT_TRUE(xmp->wait_for_calls(1));
  // 300 edits of 4 items each arrive while the first chunk is being written.
  for (std::int64_t first = 2; first <= 1201; first += 4)
    app::start_xmp_write_back(app_->app, session, range(first, first + 3));
  // Checked before release(): the writer is still held in its first call, so it cannot have ended,
  // and a second one started by any of the 300 edits would be counted.
  EXPECT_EQ(running_writers(app_->app), 1u);
  xmp->release();
  ASSERT_TRUE(wait_for_jobs());
  EXPECT_EQ(xmp->ids_of(&db()), range(1, 1201)) << "every id, once, in edit order";
  // The 1 is the chunk already taken at the gate. The 300 edits add 1200 ids, which leave in
  // chunks of at most 500 whatever edit they came from: 500, 500 and the remaining 200.
  EXPECT_EQ(xmp->sizes(), (std::vector<std::size_t>{1, 500, 500, 200}));

  // The queue is empty again and a later edit starts a new writer.
  app::start_xmp_write_back(app_->app, session, {5, 6});
  ASSERT_TRUE(wait_for_jobs());
  EXPECT_EQ(xmp->sizes().back(), 2u);
}

TEST_F(XmpWriteBack, EditsThroughTheCommandsAreAllWrittenInOrder) {
  auto xmp = std::make_shared<GatedXmp>();
  // Opened before the app has the writer, so no other thread can be reading the flag and the mutex
  // is not needed. The calls are then recorded without being held.
  xmp->open = true;
  services_.xmp = xmp;
  start();
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(add_item({fmt::format("p{}.jpg", i), "jpg"}));
  sql("INSERT INTO settings(key,value) VALUES('xmp_write','1')");
  std::vector<std::int64_t> want;
  for (int round = 0; round < 20; ++round) {
    // The rounds walk through the six items again and again, and the rating follows the same
    // cycle: round 7 gives ids[1] the rating 1.
    const std::int64_t id = ids[static_cast<std::size_t>(round) % ids.size()];
    EXPECT_EQ(call("set_rating", fmt::format(R"({{"id":{},"rating":{}}})", id, round % 6)), R"({"ok":null})");
    want.push_back(id);
    // The ids of the request are written whether or not their label changed.
    EXPECT_TRUE(
        call("set_label_many", fmt::format(R"({{"ids":[{},{}],"label":"red"}})", ids[0], id)).starts_with(R"({"ok":)"));
    // One round adds three ids. In round 0 the id is ids[0] itself, so the request names it twice
    // and three entries of ids[0] are expected: repeats are written as often as they were asked
    // for.
    want.insert(want.end(), {ids[0], id});
  }
  ASSERT_TRUE(wait_for_jobs());
  // ids_of() joins the chunks, so the comparison holds however the running writer happened to
  // group the edits. Only the order and the repeats matter here.
  EXPECT_EQ(xmp->ids_of(&db()), want);
}

TEST_F(XmpWriteBack, TheWriteSwitchIsReadBeforeEveryChunk) {
  auto xmp = std::make_shared<GatedXmp>();
  services_.xmp = xmp;
  start();
  sql("INSERT INTO settings(key,value) VALUES('xmp_write','1')");
  app::SessionHandle session = state().session();
  app::start_xmp_write_back(app_->app, session, range(1, 1200));
  // Ensures the first chunk is already past its look at the switch. If the switch were stored
  // sooner, the writer could find it off at once and write nothing.
  ASSERT_TRUE(xmp->wait_for_calls(1));
  // Switched off while the first chunk is inside the writer: that chunk ends, the rest are skipped.
  ASSERT_TRUE(store_xmp_settings(db(), XmpSettings{true, false}));
  xmp->release();
  ASSERT_TRUE(wait_for_jobs());
  // With the switch left on, the 1200 ids would give 500, 500 and 200. Only the chunk that was
  // already inside the writer remains.
  EXPECT_EQ(xmp->sizes(), std::vector<std::size_t>{500});
}

TEST_F(XmpWriteBack, AfterALibrarySwitchTheOldSessionsQueueStillGoesToTheOldLibrary) {
  auto xmp = std::make_shared<GatedXmp>();
  services_.xmp = xmp;
  start();
  sql("INSERT INTO settings(key,value) VALUES('xmp_write','1')");
  app::SessionHandle old_session = state().session();
  // Taken while the session is held, because the handle is dropped before the checks. Afterwards
  // the address is just compared in ids_of(), not followed.
  LibraryDb* old_db = &old_session->db();
  app::start_xmp_write_back(app_->app, old_session, {1, 2});
  ASSERT_TRUE(xmp->wait_for_calls(1));

  auto other = open_library(tmp_ / "other.sqlite");
  ASSERT_TRUE(other) << other.error().display();
  // The switch is a setting stored in the library itself, so the second library needs writing
  // turned on for itself; the row inserted above belongs to the first one.
  ASSERT_TRUE(store_xmp_settings(**other, XmpSettings{true, true}));
  // Must be read before the library is moved into the new session, since the move leaves `other`
  // without it. The library object itself stays at the same address.
  LibraryDb* new_db = other->get();
  state().replace_session(test_session(std::move(*other), "00000000000000bb"));
  // An edit that took the old handle before the switch, and one in the new library.
  app::start_xmp_write_back(app_->app, old_session, {3, 4});
  app::start_xmp_write_back(app_->app, state().session(), {70, 71});
  // The two calls are {1, 2} of the old session and {70, 71} of the new one, both held at the
  // gate. {3, 4} waits in the old session's queue, because that session's one writer is still
  // busy.
  ASSERT_TRUE(xmp->wait_for_calls(2));
  EXPECT_EQ(running_writers(app_->app), 2u) << "one writer per library session";
  // The test lets go of its handle while {3, 4} is still queued, and the app has moved on to the
  // new session. The old writer therefore has to keep the old session alive until its queue is
  // empty.
  old_session.reset();
  xmp->release();
  ASSERT_TRUE(wait_for_jobs());
  EXPECT_EQ(xmp->ids_of(old_db), (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(xmp->ids_of(new_db), (std::vector<std::int64_t>{70, 71}));
}

TEST_F(XmpWriteBack, AWriterThatCannotStartIsRunByTheCallerInstead) {
  auto xmp = std::make_shared<GatedXmp>();
  // The gate has to be open here: the writes run on the test's own thread, so a closed gate would
  // block the very thread that could release it.
  xmp->open = true;
  services_.xmp = xmp;
  start();
  sql("INSERT INTO settings(key,value) VALUES('xmp_write','1')");
  app_->app.jobs().drain();  // from now on every job is refused
  app::start_xmp_write_back(app_->app, state().session(), range(1, 501));
  // There is no wait for jobs, because the writes are done by the time start_xmp_write_back()
  // returns. The 501 ids are still split as a job would split them, into 500 and 1.
  EXPECT_EQ(xmp->ids_of(&db()), range(1, 501));
  EXPECT_EQ(xmp->sizes(), (std::vector<std::size_t>{500, 1}));
  app::start_xmp_write_back(app_->app, state().session(), {9});
  EXPECT_EQ(xmp->sizes().back(), 1u) << "the queue was left ready for the next edit";
}

// Gives up one sidecar in each of its first `failing` calls; with `gated`,
// every call after the first waits inside until the test lets it go.
struct FlakyXmp : app::XmpServices {
  // Needs at least one id while calls are still to fail, because the count of written sidecars is
  // then ids.size() - 1. The second number of the result is how many were not written.
  Result<XmpWriteCounts> write_item_xmp_sidecars(LibraryDb&, std::span<const std::int64_t> ids) override {
    std::unique_lock lock(mutex);
    calls.emplace_back(ids.begin(), ids.end());
    const std::size_t n = calls.size();
    changed.notify_all();
    // Call n goes on once n - 1 releases were counted: call 2 after the first, call 3 after the
    // second. Since releases are counted and not just signalled, one that comes before its call is
    // not lost.
    if (gated && n > 1) changed.wait(lock, [&] { return released >= n - 1; });
    if (n <= failing) return XmpWriteCounts{ids.size() - 1, 1, {}};
    return XmpWriteCounts{ids.size(), 0, {}};
  }
  bool iptc_pass_on() override { return false; }
  Status mark_iptc_pending(LibraryDb&, std::span<const std::int64_t>) override { return {}; }
  // Returns a copy made under the mutex, so the caller can compare it while the writer goes on
  // adding calls.
  std::vector<std::vector<std::int64_t>> seen() {
    std::lock_guard lock(mutex);
    return calls;
  }
  bool wait_for_calls(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return calls.size() >= n; });
  }
  void release_one() {
    std::lock_guard lock(mutex);
    ++released;
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t failing = 0;
  bool gated = false;
  // The number of release_one() calls so far; it only grows, which is what lets a waiting call
  // compare it with its own number.
  std::size_t released = 0;
  std::vector<std::vector<std::int64_t>> calls;
};

TEST_F(XmpWriteBack, SidecarsThatFailAreTriedAgainAfterPausesThatGrow) {
  auto xmp = std::make_shared<FlakyXmp>();
  xmp->failing = 3;
  xmp->gated = true;
  services_.xmp = xmp;
  start();
  const std::int64_t a = add_item({"a.jpg", "jpg"});
  const std::int64_t b = add_item({"b.jpg", "jpg"});
  sql("INSERT INTO settings(key,value) VALUES('xmp_write','1')");
  app::SessionHandle session = state().session();
  using std::chrono::milliseconds;
  // Both pauses are set before the first edit, to keep the test short: next_retry is the pause the
  // next failure will use, and first_retry is where it returns to after a round that wrote
  // everything.
  session->xmp_write_queue.with([](app::LibrarySession::XmpWriteQueue& q) {
    q.first_retry = q.next_retry = milliseconds(20);
    q.longest_retry = milliseconds(50);
  });
  // Reads the queue through with(), as the change above does, because the writer job works on the
  // same queue while the test looks.
  const auto next_pause = [&] { return session->xmp_write_queue.with([](auto& q) { return q.next_retry; }); };
  marlun::testing::DiagLines lines;
  // Asked for as their edit asks, in its own transaction.
  sql(fmt::format("INSERT INTO xmp_pending(item_id) VALUES({}),({})", b, a));
  // b was added after a but comes first both here and in xmp_pending, so a writer that went by the
  // order of the items would be caught as {a, b}.
  app::start_xmp_write_back(app_->app, session, {b, a});
  // While try n is inside the writer, the pause after its failure is already set.
  std::vector<milliseconds> pauses;
  // Starts at 2 because the first call is not held. Each later try is held until its pause has
  // been noted, so the writer cannot change next_retry between the wait and the reading.
  for (std::size_t n = 2; n <= 4; ++n) {
    ASSERT_TRUE(xmp->wait_for_calls(n));
    pauses.push_back(next_pause());
    xmp->release_one();
  }
  ASSERT_TRUE(wait_for_jobs());
  const std::string errors = lines.stderr_text();
  // The first try in edit order, the later ones in the order the library asked for them.
  EXPECT_EQ(xmp->seen(), (std::vector<std::vector<std::int64_t>>{{b, a}, {b, a}, {b, a}, {b, a}}));
  // Failure 1 uses the pause of 20 ms and leaves 40 ms for the next. Failure 2 would double that
  // to 80 ms but stops at the longest, 50 ms, and failure 3 stays there. Try 4 writes everything.
  EXPECT_EQ(pauses, (std::vector<milliseconds>{milliseconds(40), milliseconds(50), milliseconds(50)}));
  EXPECT_EQ(next_pause(), milliseconds(20)) << "a round that wrote everything starts the pauses again";
  // The first pause is really 20 ms, yet the line tells of 1 s, so the expected text must not be
  // derived from the pause set above.
  EXPECT_NE(errors.find("[xmp] write: 1 of the sidecars of 2 items not written\n[xmp] write: trying again in 1 s\n"),
            std::string::npos)
      << errors;
}

TEST_F(XmpWriteBack, ALibraryOpenedAgainWritesWhatItStillAsksFor) {
  auto xmp = std::make_shared<FlakyXmp>();
  services_.xmp = xmp;
  start();
  const std::int64_t a = add_item({"a.jpg", "jpg"});
  const std::int64_t b = add_item({"b.jpg", "jpg"});
  const std::int64_t c = add_item({"c.jpg", "jpg"});
  // Asked for by a run that was killed: c first, then a.
  sql(fmt::format("INSERT INTO xmp_pending(item_id) VALUES({}),({})", c, a));
  app::resume_xmp_write_back(app_->app, state().session());
  ASSERT_TRUE(wait_for_jobs());
  EXPECT_TRUE(xmp->seen().empty()) << "writing is off: the asks wait";
  sql("INSERT INTO settings(key,value) VALUES('xmp_write','1')");
  app::resume_xmp_write_back(app_->app, state().session());
  ASSERT_TRUE(wait_for_jobs());
  // The first resume made no call and left the rows in place, so the second finds both. The order
  // is that of the asking, c before a, and b is absent because nothing asked for it.
  EXPECT_EQ(xmp->seen(), (std::vector<std::vector<std::int64_t>>{{c, a}}));
  (void)b;
}

// The real writer, counting its calls.
struct CountedXmp : app::XmpService {
  // The count goes up after the real write has returned, so wait_for_calls(n) means that n writes
  // are finished, failed ones included. The write itself runs outside the mutex and does not hold
  // up a waiting test.
  Result<XmpWriteCounts> write_item_xmp_sidecars(LibraryDb& db, std::span<const std::int64_t> ids) override {
    auto r = XmpService::write_item_xmp_sidecars(db, ids);
    std::lock_guard lock(mutex);
    ++calls;
    changed.notify_all();
    return r;
  }
  bool wait_for_calls(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return calls >= n; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t calls = 0;
};

// An event is recorded as its name, a space and its JSON, so the space in the prefix keeps out
// events whose names merely begin the same way. The order of the events is kept.
std::vector<std::string> waiting_events(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const std::string& e : events)
    if (e.starts_with("xmp-write-waiting ")) out.push_back(e);
  return out;
}

TEST_F(XmpWriteBack, AFolderThatCannotBeWrittenIsToldToThePagesUntilARetryWritesIt) {
  // Permission bits do not stop root from writing, so the folder made read-only below would refuse
  // nothing if the test ran with full rights.
  MARLUN_RUN_UNPRIVILEGED();
  auto xmp = std::make_shared<CountedXmp>();
  services_.xmp = xmp;
  start();
  const std::int64_t a = add_item({"a.jpg", "jpg"});
  sql("INSERT INTO settings(key,value) VALUES('xmp_write','1')");
  // Short pauses let the retries come within milliseconds. They must be in place before the edit,
  // since the first failure already uses next_retry.
  state().session()->xmp_write_queue.with([](app::LibrarySession::XmpWriteQueue& q) {
    q.first_retry = q.next_retry = std::chrono::milliseconds(10);
    q.longest_retry = std::chrono::milliseconds(40);
  });
  // Without the write bit no file can be created in the folder, while what is there can still be
  // read. The edit itself succeeds all the same, because the rating is stored in the library and
  // the sidecar follows later.
  ASSERT_EQ(::chmod(photos_.c_str(), 0555), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call("set_rating", fmt::format(R"({{"id":{},"rating":3}})", a)), R"({"ok":null})");
  // The first try and two retries, each failing for the same reason: told once.
  ASSERT_TRUE(xmp->wait_for_calls(3));
  const std::string told = fmt::format(
      R"j(xmp-write-waiting {{"folderId":{},"folder":"{}","reason":"Permission denied (os error 13)","waiting":true}})j",
      folder_, photos_.string());
  EXPECT_EQ(waiting_events(events()), std::vector<std::string>{told});
  EXPECT_FALSE(fs::exists(photos_ / "a.xmp"));

  // The writer is still trying again in the background, so giving the write bit back is enough: no
  // new edit is made, and the job ends once a retry has written the sidecar.
  ASSERT_EQ(::chmod(photos_.c_str(), 0755), 0);
  ASSERT_TRUE(wait_for_jobs());
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(waiting_events(events()),
            (std::vector<std::string>{
                told, fmt::format(R"(xmp-write-waiting {{"folderId":{},"folder":"{}","reason":"","waiting":false}})",
                                  folder_, photos_.string())}));
  auto rec = read_xmp_record(read_file(photos_ / "a.xmp"));
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->rating, 3);
  // The ask leaves xmp_pending once its sidecar is written, so an empty table means that a library
  // opened again would have nothing left to write.
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM xmp_pending"), 0);
}

// A sidecar marked read-only (mode 0444) in a folder that may be written:
// refused as a read-only folder is, the pages told why, the edit kept asked
// for and written once the sidecar may be written again.
TEST_F(XmpWriteBack, AReadOnlySidecarIsToldToThePagesAndItsEditWaitsUntilItMayBeWritten) {
  auto xmp = std::make_shared<CountedXmp>();
  services_.xmp = xmp;
  start();
  const std::int64_t a = add_item({"a.jpg", "jpg"});
  sql("INSERT INTO settings(key,value) VALUES('xmp_write','1')");
  state().session()->xmp_write_queue.with([](app::LibrarySession::XmpWriteQueue& q) {
    q.first_retry = q.next_retry = std::chrono::milliseconds(10);
    q.longest_retry = std::chrono::milliseconds(40);
  });
  const fs::path sidecar = photos_ / "a.xmp";
  write_file(sidecar,
             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/"
             "22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\"/></rdf:RDF></x:xmpmeta>");
  // Kept to show that the refused tries leave the sidecar exactly as it was, neither emptied nor
  // partly written.
  const std::string before = read_file(sidecar);
  ASSERT_EQ(::chmod(sidecar.c_str(), 0444), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call("set_rating", fmt::format(R"({{"id":{},"rating":3}})", a)), R"({"ok":null})");
  ASSERT_TRUE(xmp->wait_for_calls(3));
  const std::string told = fmt::format(
      R"j(xmp-write-waiting {{"folderId":{},"folder":"{}","reason":"Permission denied (os error 13)","waiting":true}})j",
      folder_, photos_.string());
  EXPECT_EQ(waiting_events(events()), std::vector<std::string>{told});
  EXPECT_EQ(read_file(sidecar), before);
  // The row outlasts the failed tries, so the edit would still be asked for if the app ended now.
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM xmp_pending"), 1);

  ASSERT_EQ(::chmod(sidecar.c_str(), 0644), 0);
  ASSERT_TRUE(wait_for_jobs());
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(waiting_events(events()).back(),
            fmt::format(R"(xmp-write-waiting {{"folderId":{},"folder":"{}","reason":"","waiting":false}})", folder_,
                        photos_.string()));
  auto rec = read_xmp_record(read_file(sidecar));
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->rating, 3);
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM xmp_pending"), 0);
}

// The pages may have been told of a folder before the library was opened
// again: they hear once what it still asked for is written, and nothing of
// the folders whose sidecars never waited.
TEST_F(XmpWriteBack, ALibraryOpenedAgainTellsThePagesWhenWhatWaitedIsWritten) {
  app::install_xmp_service(services_);
  start();
  const std::int64_t a = add_item({"a.jpg", "jpg"});
  const std::string other = (tmp_ / "other").string();
  fs::create_directories(other);
  // This second folder has an item but no row in xmp_pending, so an event naming it would show
  // that folders are told of without having waited.
  const std::int64_t other_folder = insert_folder(other);
  write_file(fs::path(other) / "b.jpg", "x");
  sql(
      fmt::format("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) "
                  "VALUES({},'b.jpg','b.jpg','jpg',1,1000,99,'b.jpg')",
                  other_folder));
  sql("INSERT INTO settings(key,value) VALUES('xmp_write','1')");
  // The rating is set by SQL and not by the command, so no writer is started by it. Together with
  // the row in xmp_pending this is the state an interrupted run leaves behind.
  sql(fmt::format("UPDATE items SET rating=4 WHERE id={}", a));
  sql(fmt::format("INSERT INTO xmp_pending(item_id) VALUES({})", a));
  app::resume_xmp_write_back(app_->app, state().session());
  ASSERT_TRUE(wait_for_jobs());
  EXPECT_TRUE(fs::exists(photos_ / "a.xmp"));
  // Here waiting:false comes without a waiting:true before it, because this run cannot know what
  // the pages were told earlier.
  EXPECT_EQ(waiting_events(events()),
            std::vector<std::string>{
                fmt::format(R"(xmp-write-waiting {{"folderId":{},"folder":"{}","reason":"","waiting":false}})", folder_,
                            photos_.string())});

  // Edits whose sidecars are written at once tell nothing.
  clear_events();
  EXPECT_EQ(call("set_rating", fmt::format(R"({{"id":{},"rating":2}})", a)), R"({"ok":null})");
  ASSERT_TRUE(wait_for_jobs());
  EXPECT_EQ(waiting_events(events()), std::vector<std::string>{});
}

// ---- The switches' commands ----

TEST_F(XmpWriteBack, TheSwitchesAreReadAndStoredThroughTheirCommands) {
  auto xmp = std::make_shared<GatedXmp>();
  services_.xmp = xmp;
  start();
  // No row is stored yet, so these are the defaults: reading on, writing off.
  EXPECT_EQ(call("get_xmp_settings"), R"({"ok":{"read":true,"write":false}})");
  EXPECT_EQ(call("set_xmp_settings", R"({"settings":{"read":false,"write":true}})"), R"({"ok":null})");
  EXPECT_EQ(scalar<std::string>("SELECT value FROM settings WHERE key='xmp_read'"), "0");
  EXPECT_EQ(scalar<std::string>("SELECT value FROM settings WHERE key='xmp_write'"), "1");
  EXPECT_EQ(call("get_xmp_settings"), R"({"ok":{"read":false,"write":true}})");
  // The settings may also come as an array, in the order read, write.
  EXPECT_EQ(call("set_xmp_settings", R"({"settings":[true,false]})"), R"({"ok":null})");
  EXPECT_EQ(call("get_xmp_settings"), R"({"ok":{"read":true,"write":false}})");
  sql("UPDATE settings SET value='true' WHERE key='xmp_write'");
  EXPECT_EQ(call("get_xmp_settings"), R"({"ok":{"read":true,"write":false}})") << "only \"1\" is on";
  ASSERT_TRUE(wait_for_jobs());
  // Looks at the calls without the mutex, which relies on wait_for_jobs() having seen the jobs end
  // first.
  EXPECT_TRUE(xmp->calls.empty()) << "changing a switch writes no sidecar by itself";
}

TEST_F(XmpWriteBack, AMalformedSettingsArgumentIsRefusedAndNothingIsStored) {
  start();
  // Stores the opposite of both defaults, so a refused argument that still stored something, or
  // reset the switches, would show in the last check.
  EXPECT_EQ(call("set_xmp_settings", R"({"settings":{"read":false,"write":true}})"), R"({"ok":null})");
  for (const char* bad :
       {R"({"settings":{"read":true}})", R"({"settings":{"write":false}})",
        R"({"settings":{"read":"yes","write":false}})", R"({"settings":[true]})", R"({})", R"({"settings":null})"}) {
    const std::string reply = call("set_xmp_settings", bad);
    EXPECT_TRUE(reply.starts_with(R"({"err":)")) << bad << " -> " << reply;
  }
  EXPECT_EQ(call("get_xmp_settings"), R"({"ok":{"read":false,"write":true}})");
}

TEST_F(XmpWriteBack, AFailingStoreIsTheCommandsError) {
  start();
  // The trigger makes any insert into the settings fail with a known message, which the command
  // must pass on behind its "sqlite: " prefix. Reading is not affected, so the defaults still come
  // back afterwards.
  sql("CREATE TEMP TRIGGER no_settings BEFORE INSERT ON main.settings BEGIN SELECT RAISE(ABORT, 'read only'); END;");
  EXPECT_EQ(call("set_xmp_settings", R"({"settings":{"read":true,"write":true}})"), R"({"err":"sqlite: read only"})");
  EXPECT_EQ(call("get_xmp_settings"), R"({"ok":{"read":true,"write":false}})");
}

// ---- The real writer behind the commands ----

TEST_F(XmpWriteBack, WithWritingOnARatingSetInTheAppReachesTheSidecarAndThePhotoStaysAsItWas) {
  app::install_xmp_service(services_);
  start();
  const auto a = add_item({"a.jpg", "jpg"});
  const auto b = add_item({"b.jpg", "jpg"});
  // The first entry leaves the access time alone and the second sets a modification time far in
  // the past, so any later write to the photo would visibly move it.
  const struct timespec old[2] = {{0, UTIME_OMIT}, {1'500'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (photos_ / "a.jpg").c_str(), old, 0), 0);
  const std::string photo = read_file(photos_ / "a.jpg");

  EXPECT_EQ(call("set_rating", fmt::format(R"({{"id":{},"rating":2}})", a)), R"({"ok":null})");
  ASSERT_TRUE(wait_for_jobs());
  EXPECT_FALSE(fs::exists(photos_ / "a.xmp")) << "writing is off by default";

  EXPECT_EQ(call("set_xmp_settings", R"({"settings":{"read":true,"write":true}})"), R"({"ok":null})");
  EXPECT_EQ(call("set_rating", fmt::format(R"({{"id":{},"rating":4}})", a)), R"({"ok":null})");
  EXPECT_EQ(call("set_label", fmt::format(R"({{"id":{},"label":"blue"}})", b)), R"({"ok":null})");
  EXPECT_EQ(call("add_tags", fmt::format(R"({{"ids":[{}],"tags":["Hà Nội"]}})", a)), R"({"ok":1})");
  ASSERT_TRUE(wait_for_jobs());

  auto text = read_sidecar_text(photos_ / "a.xmp");
  ASSERT_TRUE(text) << text.error().display();
  auto rec = read_xmp_record(*text);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->rating, 4);
  EXPECT_EQ(collect_sidecar_tags(*rec), (std::optional<std::vector<std::string>>{{"Hà Nội"}}));
  auto b_rec = read_xmp_record(read_file(photos_ / "b.xmp"));
  ASSERT_TRUE(b_rec && b_rec->label);
  EXPECT_EQ(label_from_xmp(*b_rec->label), std::optional<std::string_view>("blue"));
  // The library remembers the modification time of the sidecar it wrote. If the file had none to
  // read, the -1 would make the comparison fail.
  EXPECT_EQ(scalar<std::int64_t>(fmt::format("SELECT xmp_mtime_ms FROM items WHERE id={}", a)),
            file_mtime_ms(photos_ / "a.xmp").value_or(-1));

  EXPECT_EQ(read_file(photos_ / "a.jpg"), photo);
  struct stat st {};
  ASSERT_EQ(::stat((photos_ / "a.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);

  // The skip comes last on purpose of order: all checks above have already run, and just the
  // reading by an outside tool is left out where exiftool is missing.
  if (!marlun::testing::have_tool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  auto out = run_tool("exiftool -s3 -XMP-xmp:Rating '" + (photos_ / "a.xmp").string() + "'");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "4\n");
}

// The tags themselves renamed, merged and deleted reach the sidecars of
// their items, and a read-back after another program saved one of those
// sidecars takes its change without bringing an old tag back.
TEST_F(XmpWriteBack, RenamedMergedAndDeletedTagsReachTheSidecarsAndARescanKeepsThem) {
  app::install_xmp_service(services_);
  services_.volumes = platform::linux_volume_provider();
  start();
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(add_item({fmt::format("p{}.jpg", i), "jpg"}));
  const std::string all = fmt::format("[{},{},{},{}]", ids[0], ids[1], ids[2], ids[3]);
  EXPECT_EQ(call("set_xmp_settings", R"({"settings":{"read":true,"write":true}})"), R"({"ok":null})");
  EXPECT_EQ(call("add_tags", fmt::format(R"({{"ids":{},"tags":["alpha","beta","gamma"]}})", all)), R"({"ok":4})");
  ASSERT_TRUE(wait_for_jobs());
  auto sidecar = [&](std::size_t i) { return photos_ / fmt::format("p{}.xmp", i); };
  ASSERT_EQ(sidecar_look(sidecar(0)).tags, (std::set<std::string>{"alpha", "beta", "gamma"}));

  // Traced for one item: alpha becomes alef, beta is merged into alef, gamma goes, and alef
  // becomes omega. From three tags omega alone is left, both in the library and in the sidecar.
  EXPECT_EQ(call("rename_tag", R"({"from":"alpha","to":"alef"})"), R"({"ok":null})");
  EXPECT_EQ(call("merge_tags", R"({"sources":["beta"],"target":"alef"})"), R"({"ok":null})");
  EXPECT_EQ(call("delete_tag", R"({"name":"gamma"})"), R"({"ok":null})");
  EXPECT_EQ(call("rename_tags_bulk", R"({"renames":[["alef","omega"]]})"), R"({"ok":1})");
  ASSERT_TRUE(wait_for_jobs());
  auto looks = library_looks(db());
  ASSERT_TRUE(looks) << looks.error().display();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(looks->at(ids[i]).tags, std::set<std::string>{"omega"}) << i;
    EXPECT_EQ(sidecar_look(sidecar(i)), looks->at(ids[i])) << i;
  }
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM xmp_pending"), 0);

  // Another program gives the first photo 4 stars and saves its sidecar
  // with the keywords it found there.
  std::string bag;
  for (const std::string& tag : sidecar_look(sidecar(0)).tags) bag += fmt::format("<rdf:li>{}</rdf:li>", tag);
  write_file(sidecar(0),
             fmt::format("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
                         "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                         "xmp:Rating=\"4\"><dc:subject><rdf:Bag>{}</rdf:Bag></dc:subject></rdf:Description></rdf:RDF>"
                         "</x:xmpmeta>",
                         bag));
  // Ten seconds ahead of the library's clock, so the time surely differs from the one noted at the
  // last write, even when both writes fall close together. now_ms() is in milliseconds, hence the
  // division.
  const struct timespec later[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(db().now_ms() / 1000 + 10), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, sidecar(0).c_str(), later, 0), 0);
  // Just one of the four sidecars is read: the other three have not changed since the library
  // wrote them.
  EXPECT_TRUE(call("sync_xmp_folder", fmt::format(R"({{"folderId":{}}})", folder_)).starts_with(R"({"ok":{"read":1,)"));
  looks = library_looks(db());
  ASSERT_TRUE(looks);
  EXPECT_EQ(looks->at(ids[0]), (Look{4, std::nullopt, {"omega"}}));
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(looks->at(ids[i]).tags, std::set<std::string>{"omega"}) << i;
  // The new rating is the one change the read-back may record. An event of another kind would mean
  // that alpha, beta, gamma or alef had returned from a sidecar.
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM events WHERE actor='xmp' AND kind<>'rating'"), 0)
      << "no tag came back from a sidecar";
}

}  // namespace
}  // namespace marlun::testing
