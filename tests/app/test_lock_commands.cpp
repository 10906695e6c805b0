// The app-lock and folder-lock commands through the dispatcher: replies and
// refusals, the pause after a wrong password under its mutex (a fake clock, no
// real sleeping), the events, the gate, and one library per command body.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/runtime/app_lock.hpp"
#include "core/base/threads.hpp"
#include "core/database/folder_locks.hpp"
#include "platform/shell/windows.hpp"
#include "tests/app/item_fixture.hpp"
#include "tests/support/diag_lines.hpp"
#include "tests/support/other_thread.hpp"

namespace marlun::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The low cost goes only into making hashes. Verifying takes no cost, because an Argon2 hash
// string carries its own parameters, so cheap hashes are checked by the ordinary function.
constexpr app::Argon2Cost kCheap{64, 1, 1};
// Compared as a whole reply, so a command that got past the gate and failed for a reason of its
// own does not pass for a gated one.
constexpr const char* kLocked = R"({"err":"Marlun Studio is locked"})";

// The guards with a fake clock: a pause moves the clock on and notes which
// lock mutexes were held while it lasted; password work is cheap and counted.
struct FakeGuards {
  // at_ms is the fake time before the pause is added: two pauses of 800 in a row are noted at 0
  // and 800.
  struct Pause {
    std::int64_t at_ms;
    std::int64_t ms;
    bool app_mutex_held;
    bool folder_mutex_held;
  };

  // The lambdas capture this while the guards are shared with the app's services, so no command
  // may still be running when the fixture goes away.
  FakeGuards() {
    guards->sleep = [this](std::chrono::milliseconds d) {
      // Both mutexes are probed before this object's own one is taken, so a slow probe does not
      // hold up other callers that only want to write to the log.
      const bool app_held = held_elsewhere(guards->app_mutex);
      const bool folder_held = held_elsewhere(guards->folder_mutex);
      std::lock_guard hold(mutex);
      if (++sleeping > max_sleeping) max_sleeping = sleeping;
      pauses.push_back({now_ms, d.count(), app_held, folder_held});
      log.push_back("pause");
      // No real time passes; later pauses just start from the new value.
      now_ms += d.count();
      --sleeping;
    };
    guards->crypto.hash = [this](std::string_view p) {
      // Runs on the hashing thread before the hash exists, which gives a test a fixed point
      // between a command's checks and its write.
      if (on_hash) on_hash();
      return app::hash_lock_password(p, kCheap);
    };
    guards->crypto.verify = [this](std::string_view stored, std::string_view p) {
      {
        // Held just for the log entry and let go before the real verification, so checks on
        // several threads can overlap here and the log shows whether the command's own mutex keeps
        // them apart.
        std::lock_guard hold(mutex);
        log.push_back("verify");
      }
      return app::verify_password_hash(stored, p);
    };
  }
  // Asked from another thread: whether anyone holds the mutex right now.
  static bool held_elsewhere(std::mutex& m) {
    // One instance serves all calls; the initialisation of a function-local static is thread-safe,
    // which matters because pauses on several threads can probe at once.
    static Threads threads;
    bool free = false;
    // A thread may not call try_lock on a std::mutex it already owns, and the pausing thread is
    // the likely owner, so another thread has to ask. The result is read from a local right after,
    // which relies on this call returning only when the lambda has finished.
    marlun::testing::on_other_thread(threads, [&] {
      free = m.try_lock();
      // A successful probe holds the mutex for a moment and must give it back, or the probe itself
      // would block the next command.
      if (free) m.unlock();
    });
    return !free;
  }
  // Returns a copy taken under the mutex, so a test can look through it without holding the lock.
  std::vector<Pause> taken() {
    std::lock_guard hold(mutex);
    return pauses;
  }

  std::shared_ptr<app::LockGuards> guards = std::make_shared<app::LockGuards>();
  // Read without the mutex, so a test sets it before it makes the call that hashes.
  std::function<void()> on_hash;
  // Guards the clock, the counters, the pauses and the log below.
  std::mutex mutex;
  std::int64_t now_ms = 0;
  int sleeping = 0;
  int max_sleeping = 0;
  std::vector<Pause> pauses;
  std::vector<std::string> log;
};

class FakeWindows : public platform::NoWindows {
 public:
  std::expected<void, std::string> emit_to(std::string_view v, std::string_view e, std::string_view p) override {
    std::lock_guard hold(mutex);
    // Target, event and payload become one line, as in: main app-lock-changed {"locked":false}.
    // One string comparison then covers all three.
    sent.push_back(std::string(v) + " " + std::string(e) + " " + std::string(p));
    return {};
  }
  std::vector<std::string> events() {
    std::lock_guard hold(mutex);
    return sent;
  }
  std::mutex mutex;
  std::vector<std::string> sent;
};

class LockCommands : public ItemAppTest {
 protected:
  void SetUp() override {
    ItemAppTest::SetUp();
    // Both fakes must be in services_ before start_app_only builds the app from it.
    services_.lock_guards = fake_.guards;
    services_.windows = windows_;
  }
  // Checks for every test that no password it registered turned up in a diagnostic line. An empty
  // string is found in any text, so an empty password must never get into secrets_; a very short
  // one could match by accident.
  void TearDown() override {
    std::string err;
    for (const std::string& line : lines_.said()) err += line + "\n";
    for (const auto& secret : secrets_) EXPECT_EQ(err.find(secret), std::string::npos) << secret << " in " << err;
    ItemAppTest::TearDown();
  }
  // Starts with an app lock stored at data/app-lock.json (none when `password` is empty).
  void start_with_app_lock(const std::string& password, const std::string& hint) {
    fs::create_directories(tmp_ / "data");
    // With an empty password no file is written, and loading the bare directory gives a lock that
    // is off.
    if (!password.empty()) {
      secrets_.push_back(password);
      const std::string hash = *app::hash_lock_password(password, kCheap);
      // Hash and hint go into the JSON as they are, so a hint given here must not contain quotes
      // or backslashes.
      write_file(tmp_ / "data" / "app-lock.json", fmt::format(R"({{"hash":"{}","hint":"{}"}})", hash, hint));
    }
    // The file is read here, so it has to be written before this line.
    lock_ = app::load_app_lock(tmp_ / "data");
    start_app_only();
  }
  void start_app_only() {
    app_ = std::make_unique<TestApp>(services_);
    app_->app.states().emplace<app::ItemWindows>();
    // lock_ is null in tests that never loaded an app lock, and then none is managed.
    if (lock_) app_->app.states().manage(lock_);
    app_->register_state(test_session(db_), tmp_ / "data");
    folder_ = insert_folder(photos_.string());
  }
  std::int64_t add_vfolder(const char* name, std::optional<std::int64_t> parent = std::nullopt) {
    // The row id is read inside the same write as the insert, so no other write can slip in
    // between and change it.
    auto id = db().write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY(c.execute("INSERT INTO vfolders(name,parent_id,created_ms) VALUES(?,?,0)", name, parent));
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(id);
    // A failed insert marks the test as failed but does not stop it; the caller goes on with 0.
    return id ? *id : 0;
  }
  std::vector<std::string> lock_events() {
    std::vector<std::string> out;
    // Other page events are dropped, so a test can count what the lock commands announce without
    // being disturbed by them.
    for (const auto& e : events())
      if (e.starts_with("library-changed")) out.push_back(e);
    return out;
  }
  std::string set_lock(std::int64_t id, const std::string& password, const std::string& hint = "",
                       std::optional<std::string> old = std::nullopt) {
    // Registers the new password for the check in TearDown. The refusal cases with empty or
    // one-letter passwords use call directly and so stay out of it.
    secrets_.push_back(password);
    // Without an old password the key is left out altogether, which asks for a first lock; with
    // one, the call asks for a change. The hint is pasted in as JSON text, so a caller can pass
    // escapes such as \\t.
    const std::string old_json = old ? fmt::format(R"(,"old":"{}")", *old) : "";
    return call("vfolder_lock_set",
                fmt::format(R"({{"id":{},"password":"{}","hint":"{}"{}}})", id, password, hint, old_json));
  }
  FakeGuards fake_;
  std::shared_ptr<FakeWindows> windows_ = std::make_shared<FakeWindows>();
  std::shared_ptr<app::AppLock> lock_;
  std::vector<std::string> secrets_;
  // Every line of the test, of any level, for the secrets' check.
  marlun::testing::DiagLines lines_;
};

// ---- app lock ----

TEST_F(LockCommands, UnlockWithTheRightPasswordTellsTheMainWindowThenEveryPage) {
  start_with_app_lock("opal-seven", "gem");
  // The status is answered behind the lock, hint included, while the two commands after it are
  // refused.
  EXPECT_EQ(call("app_lock_status"), R"({"ok":{"enabled":true,"locked":true,"hint":"gem","broken":false}})");
  EXPECT_EQ(call("list_libraries"), kLocked);
  EXPECT_EQ(call("app_lock_enable", R"({"password":"x","hint":""})"), kLocked);
  EXPECT_EQ(call("app_unlock", R"({"password":"opal-eight"})"), R"({"err":"wrong"})");
  // Neither the gate's refusals nor the wrong guess may tell anyone anything.
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(windows_->events().empty());
  EXPECT_EQ(call("app_unlock", R"({"password":"opal-seven"})"),
            R"({"ok":{"enabled":true,"locked":false,"hint":"gem","broken":false}})");
  EXPECT_THAT(windows_->events(), ElementsAre(R"(main app-lock-changed {"locked":false})"));
  EXPECT_THAT(events(), ElementsAre("library-changed null"));
  // Of all the calls above only the one wrong guess pauses; gated commands and the right password
  // add nothing.
  ASSERT_EQ(fake_.taken().size(), 1u);
  EXPECT_EQ(fake_.taken()[0].ms, 800);
  EXPECT_TRUE(fake_.taken()[0].app_mutex_held);
  EXPECT_FALSE(fake_.taken()[0].folder_mutex_held);
  EXPECT_NE(call("list_libraries"), kLocked);
}

TEST_F(LockCommands, AppLockRefusalsAndWhichOfThemPause) {
  start_with_app_lock("", "");
  struct Case {
    const char* cmd;
    std::string args;
    std::string reply;
    bool pause;
  };
  // These passwords go through call directly, so they are registered by hand.
  secrets_ = {"first-pass", "second-pass"};
  // The rows run in order and each starts from the state the one before left, so moving or
  // removing one changes what later rows should answer. The change with a wrong old and an empty
  // new password answers empty without a pause: the new password is looked at before the old one
  // is tried.
  const Case cases[] = {
      {"app_lock_now", "{}", R"({"ok":{"enabled":false,"locked":false,"hint":"","broken":false}})", false},
      {"app_unlock", R"({"password":""})", R"({"ok":{"enabled":false,"locked":false,"hint":"","broken":false}})",
       false},
      {"app_lock_disable", R"({"password":"x"})", R"({"err":"notOn"})", false},
      {"app_lock_change", R"({"old":"x","password":"y","hint":""})", R"({"err":"notOn"})", false},
      {"app_lock_enable", R"({"password":""})", "", false},  // the argument error, checked below
      {"app_lock_enable", R"({"password":"","hint":""})", R"({"err":"empty"})", false},
      {"app_lock_enable", fmt::format(R"({{"password":"{}","hint":""}})", std::string(257, 'x')),
       R"({"err":"tooLong"})", false},
      {"app_lock_enable", R"({"password":"first-pass","hint":" my hint "})",
       R"({"ok":{"enabled":true,"locked":false,"hint":"my hint","broken":false}})", false},
      {"app_lock_enable", R"({"password":"x","hint":""})", R"({"err":"alreadyOn"})", false},
      {"app_lock_change", R"({"old":"nope","password":"","hint":""})", R"({"err":"empty"})", false},
      {"app_lock_change", R"({"old":"nope","password":"second-pass","hint":""})", R"({"err":"wrong"})", true},
      {"app_lock_change", R"({"old":"first-pass","password":"second-pass","hint":"h2"})",
       R"({"ok":{"enabled":true,"locked":false,"hint":"h2","broken":false}})", false},
      {"app_lock_disable", R"({"password":"first-pass"})", R"({"err":"wrong"})", true},
      {"app_lock_now", "{}", R"({"ok":{"enabled":true,"locked":true,"hint":"h2","broken":false}})", false},
      {"app_unlock", R"({"password":"first-pass"})", R"({"err":"wrong"})", true},
      {"app_unlock", R"({"password":"second-pass"})",
       R"({"ok":{"enabled":true,"locked":false,"hint":"h2","broken":false}})", false},
      {"app_lock_disable", R"({"password":"second-pass"})",
       R"({"ok":{"enabled":false,"locked":false,"hint":"","broken":false}})", false},
  };
  std::size_t pauses = 0;
  for (const auto& c : cases) {
    const std::string got = call(c.cmd, c.args);
    // An empty expected reply marks the argument error, whose full text is not fixed here; it only
    // has to name the missing field.
    if (c.reply.empty())
      EXPECT_THAT(got, HasSubstr("hint")) << c.cmd << " " << c.args;
    else
      EXPECT_EQ(got, c.reply) << c.cmd << " " << c.args;
    if (c.pause) ++pauses;
    // Compared after each row, so a pause too many or too few is reported at the row that caused
    // it.
    EXPECT_EQ(fake_.taken().size(), pauses) << c.cmd << " " << c.args;
  }
  for (const auto& p : fake_.taken()) EXPECT_TRUE(p.app_mutex_held);
  // Unlocking tells the main window even when nothing was locked; locking
  // with no lock set says nothing.
  EXPECT_THAT(windows_->events(),
              ElementsAre(R"(main app-lock-changed {"locked":false})", R"(main app-lock-changed {"locked":true})",
                          R"(main app-lock-changed {"locked":false})"));
  // Taking the lock off keeps the file and writes a null hash. Null means no lock, whereas a hash
  // of the wrong type, as in the next test, counts as a broken store.
  const std::string file = read_file(tmp_ / "data" / "app-lock.json");
  EXPECT_EQ(file, "{\n  \"hash\": null,\n  \"hint\": \"\"\n}");
}

TEST_F(LockCommands, ABrokenStoreAnswersWrongAfterThePause) {
  fs::create_directories(tmp_ / "data");
  // Valid JSON, but the hash is a number. Such a store must stay locked instead of being read as
  // having no lock.
  write_file(tmp_ / "data" / "app-lock.json", "{\"hash\": 5}");
  lock_ = app::load_app_lock(tmp_ / "data");
  start_app_only();
  EXPECT_EQ(call("app_lock_status"), R"({"ok":{"enabled":true,"locked":true,"hint":"","broken":true}})");
  // The last guess is the text of the stored number, which must not match either. Each of the
  // three costs a pause.
  for (const char* pw : {"", "anything", "5"})
    EXPECT_EQ(call("app_unlock", fmt::format(R"({{"password":"{}"}})", pw)), R"({"err":"wrong"})");
  EXPECT_EQ(fake_.taken().size(), 3u);
  EXPECT_EQ(call("app_lock_status"), R"({"ok":{"enabled":true,"locked":true,"hint":"","broken":true}})");
}

TEST_F(LockCommands, WrongGuessesAreAnsweredOneAfterAnother) {
  start_with_app_lock("quartz-nine", "");
  // The app has to be open first, or the gate would refuse the folder commands. A wrong guess to
  // app_unlock is still checked and answered as wrong when the app is already open.
  ASSERT_THAT(call("app_unlock", R"({"password":"quartz-nine"})"), HasSubstr(R"("locked":false)"));
  const std::int64_t vf = add_vfolder("Private");
  ASSERT_EQ(set_lock(vf, "folder-pass"), R"({"ok":null})");
  fake_.log.clear();
  Threads threads;
  WorkerGroup callers(threads);
  // Sized before the threads start, and each thread writes its own element, so the replies need no
  // lock; they are read after the wait.
  std::vector<std::string> replies(6);
  // Even callers try the app lock and odd ones the folder lock, three of each.
  for (int k = 0; k < 6; ++k) {
    callers.start("test-caller", [&, k] {
      replies[k] = k % 2 == 0 ? call("app_unlock", R"({"password":"guess"})")
                              : call("vfolder_unlock", fmt::format(R"({{"id":{},"password":"guess"}})", vf));
    });
  }
  callers.wait();
  for (const auto& r : replies) EXPECT_EQ(r, R"({"err":"wrong"})");
  const auto pauses = fake_.taken();
  ASSERT_EQ(pauses.size(), 6u);
  int app_pauses = 0, folder_pauses = 0;
  for (const auto& p : pauses) {
    EXPECT_EQ(p.ms, 800);
    // A bool adds 0 or 1. A pause of one kind can find the other kind's mutex held too, so the two
    // sums may come to more than six together, hence the lower bounds.
    app_pauses += p.app_mutex_held;
    folder_pauses += p.folder_mutex_held;
  }
  // Each pause held its own kind's mutex; the two kinds may overlap.
  EXPECT_GE(app_pauses, 3);
  EXPECT_GE(folder_pauses, 3);
}

TEST_F(LockCommands, PausesOfOneKindNeverOverlap) {
  start_with_app_lock("quartz-nine", "");
  fake_.log.clear();
  // Slow pauses: each lasts until the next caller has had its chance to barge in.
  std::atomic<int> inside{0};
  std::atomic<int> worst{0};
  // Replaces the fake sleep for this test. It refers to local counters, so the callers must be
  // waited for before the test returns.
  fake_.guards->sleep = [&](std::chrono::milliseconds) {
    const int now = ++inside;
    int seen = worst.load();
    // Raises worst to now unless it is already as high. A failed exchange reloads seen, so with
    // now at 2 the loop ends when this thread stores 2 or sees that another has stored 2 or more.
    while (now > seen && !worst.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::yield();
    {
      std::lock_guard hold(fake_.mutex);
      fake_.log.push_back("pause");
    }
    --inside;
  };
  Threads threads;
  WorkerGroup callers(threads);
  for (int k = 0; k < 4; ++k)
    callers.start("test-caller", [&] { EXPECT_EQ(call("app_unlock", R"({"password":"g"})"), R"({"err":"wrong"})"); });
  callers.wait();
  EXPECT_EQ(worst.load(), 1);
  // Strict alternation shows that one hold of the mutex covers the check and its pause. Were only
  // the pause guarded, two callers could verify side by side and the log could hold two verify
  // entries in a row.
  EXPECT_EQ(fake_.log,
            (std::vector<std::string>{"verify", "pause", "verify", "pause", "verify", "pause", "verify", "pause"}));
}

TEST_F(LockCommands, TheGateHoldsEveryFolderLockCommand) {
  start_with_app_lock("garnet-two", "");
  const std::int64_t vf = add_vfolder("A");
  // The arguments are complete and well formed, so a refusal can only come from the gate and not
  // from reading them.
  const std::pair<const char*, std::string> calls[] = {
      {"vfolder_locks", "{}"},
      {"vfolder_lock_set", fmt::format(R"({{"id":{},"password":"p","hint":""}})", vf)},
      {"vfolder_lock_remove", fmt::format(R"({{"id":{},"password":"p"}})", vf)},
      {"vfolder_unlock", fmt::format(R"({{"id":{},"password":"p"}})", vf)},
      {"vfolder_lock_now", fmt::format(R"({{"id":{}}})", vf)},
      {"app_lock_change", R"({"old":"a","password":"b","hint":""})"},
      {"app_lock_disable", R"({"password":"a"})"},
  };
  for (const auto& [cmd, args] : calls) EXPECT_EQ(call(cmd, args), kLocked) << cmd;
  // Beyond the reply, nothing was stored, and no password was tried, since any wrong one would
  // have paused.
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM vfolder_locks"), 0);
  EXPECT_TRUE(fake_.taken().empty());
}

// ---- folder locks ----

TEST_F(LockCommands, FolderLockLifecycle) {
  start();
  const std::int64_t a = add_vfolder("A");
  const std::int64_t b = add_vfolder("B");
  const std::int64_t item = add_item({"a.jpg", "jpg"});
  sql(fmt::format("INSERT INTO vfolder_items(vfolder_id,item_id) VALUES({},{})", b, item));
  // The item lies in B alone, so what this returns follows B's lock and not A's.
  auto hidden = [&] { return *is_item_in_locked_folder(db(), item); };
  EXPECT_EQ(call("vfolder_locks"), R"({"ok":[]})");

  // After JSON decoding the hint holds a tab, a newline and outer spaces. The control characters
  // are dropped and the ends trimmed, which leaves agem.
  EXPECT_EQ(set_lock(b, "beryl-one", "  a\\tgem\\n "), R"({"ok":null})");
  EXPECT_EQ(set_lock(a, "amber-one"), R"({"ok":null})");
  // B was locked first, yet A is listed first: the list does not follow the order of locking.
  EXPECT_EQ(
      call("vfolder_locks"),
      fmt::format(
          R"({{"ok":[{{"vfolderId":{},"hint":"","unlocked":false}},{{"vfolderId":{},"hint":"agem","unlocked":false}}]}})",
          a, b));
  EXPECT_TRUE(hidden());
  // One event for each lock set.
  EXPECT_EQ(lock_events().size(), 2u);

  EXPECT_EQ(call("vfolder_unlock", fmt::format(R"({{"id":{},"password":"beryl-one"}})", b)), R"({"ok":null})");
  EXPECT_FALSE(hidden());
  EXPECT_EQ(call("vfolder_unlock", fmt::format(R"({{"id":{},"password":"beryl-one"}})", b)), R"({"ok":null})")
      << "unlocking again succeeds";
  // A new password closes the lock again and replaces the hint.
  EXPECT_EQ(set_lock(b, "beryl-two", "", std::string("beryl-one")), R"({"ok":null})");
  EXPECT_TRUE(hidden());
  EXPECT_EQ(call("vfolder_unlock", fmt::format(R"({{"id":{},"password":"beryl-one"}})", b)), R"({"err":"wrong"})");
  EXPECT_EQ(call("vfolder_unlock", fmt::format(R"({{"id":{},"password":"beryl-two"}})", b)), R"({"ok":null})");
  EXPECT_EQ(call("vfolder_lock_now", fmt::format(R"({{"id":{}}})", b)), R"({"ok":null})");
  EXPECT_TRUE(hidden());
  EXPECT_EQ(call("vfolder_lock_remove", fmt::format(R"({{"id":{},"password":"beryl-two"}})", b)), R"({"ok":null})");
  EXPECT_FALSE(hidden());
  EXPECT_EQ(call("vfolder_locks"), fmt::format(R"({{"ok":[{{"vfolderId":{},"hint":"","unlocked":false}}]}})", a));
  // The first ten characters are the whole scheme marker of the encoded string, so this shows that
  // a hash was stored and not the password.
  EXPECT_EQ(scalar<std::string>(fmt::format("SELECT hash FROM vfolder_locks WHERE vfolder_id={}", a)).substr(0, 10),
            "$argon2id$");
  EXPECT_EQ(call("vfolder_locks").find("argon2"), std::string::npos) << "no hash leaves the back end";
}

TEST_F(LockCommands, FolderLockRefusals) {
  start();
  const std::int64_t locked = add_vfolder("Locked");
  const std::int64_t open = add_vfolder("Open");
  ASSERT_EQ(set_lock(locked, "topaz-one", "old hint"), R"({"ok":null})");
  struct Case {
    const char* label;
    const char* cmd;
    std::string args;
    std::string reply;
    bool pause;
  };
  // 255 letters and one two-byte character make 256 characters but 257 bytes, the same byte length
  // as the too long password of the app lock test.
  const std::string long_pw = std::string(255, 'x') + "\xC3\xA2";  // 257 bytes
  // The rows also fix which check wins when several would fail. An empty password on a locked
  // folder answers alreadyOn, one for a missing folder answers empty, and an old password for a
  // missing folder answers notOn. A null old counts as none given.
  const Case cases[] = {
      {"a second lock", "vfolder_lock_set", fmt::format(R"({{"id":{},"password":"","hint":""}})", locked),
       R"({"err":"alreadyOn"})", false},
      {"old null", "vfolder_lock_set", fmt::format(R"({{"id":{},"password":"p","hint":"","old":null}})", locked),
       R"({"err":"alreadyOn"})", false},
      {"old for no lock", "vfolder_lock_set", fmt::format(R"({{"id":{},"password":"p","hint":"","old":"p"}})", open),
       R"({"err":"notOn"})", false},
      {"old for no folder", "vfolder_lock_set", R"({"id":999,"password":"p","hint":"","old":"p"})",
       R"({"err":"notOn"})", false},
      {"no folder", "vfolder_lock_set", R"({"id":999,"password":"p","hint":""})",
       R"({"err":"invalid argument: virtual folder 999 not found"})", false},
      {"no folder, empty password", "vfolder_lock_set", R"({"id":999,"password":"","hint":""})", R"({"err":"empty"})",
       false},
      {"too long", "vfolder_lock_set", fmt::format(R"({{"id":{},"password":"{}","hint":""}})", open, long_pw),
       R"({"err":"tooLong"})", false},
      {"wrong old", "vfolder_lock_set",
       fmt::format(R"({{"id":{},"password":"topaz-two","hint":"new","old":"nope"}})", locked), R"({"err":"wrong"})",
       true},
      {"right old, empty new", "vfolder_lock_set",
       fmt::format(R"({{"id":{},"password":"","hint":"new","old":"topaz-one"}})", locked), R"({"err":"empty"})", false},
      {"unlock, empty password", "vfolder_unlock", fmt::format(R"({{"id":{},"password":""}})", locked),
       R"({"err":"wrong"})", true},
      {"unlock, no lock", "vfolder_unlock", fmt::format(R"({{"id":{},"password":"p"}})", open), R"({"err":"notOn"})",
       false},
      {"remove, wrong", "vfolder_lock_remove", fmt::format(R"({{"id":{},"password":"p"}})", locked),
       R"({"err":"wrong"})", true},
      {"remove, no lock", "vfolder_lock_remove", fmt::format(R"({{"id":{},"password":"p"}})", open),
       R"({"err":"notOn"})", false},
      {"missing id", "vfolder_unlock", R"({"password":"p"})", "", false},
  };
  std::size_t pauses = 0;
  // Setting the lock above sent an event, which must not count against the refusals.
  clear_events();
  for (const auto& c : cases) {
    const std::string got = call(c.cmd, c.args);
    if (c.reply.empty())
      EXPECT_THAT(got, HasSubstr("id")) << c.label;
    else
      EXPECT_EQ(got, c.reply) << c.label;
    if (c.pause) ++pauses;
    // Stops the test at once, because back() below needs at least one pause and the counts of all
    // later rows would be off.
    ASSERT_EQ(fake_.taken().size(), pauses) << c.label;
    if (c.pause) {
      EXPECT_TRUE(fake_.taken().back().folder_mutex_held) << c.label;
      EXPECT_FALSE(fake_.taken().back().app_mutex_held) << c.label;
    }
  }
  EXPECT_TRUE(lock_events().empty()) << "no event after a failure";
  // The refused changes carried the hint new; the stored one must be untouched.
  EXPECT_EQ(call("vfolder_locks"),
            fmt::format(R"({{"ok":[{{"vfolderId":{},"hint":"old hint","unlocked":false}}]}})", locked));
  EXPECT_EQ(call("vfolder_unlock", fmt::format(R"({{"id":{},"password":"topaz-one"}})", locked)), R"({"ok":null})")
      << "the old password still opens it";
  // Without a lock, or without even a folder, locking now is refused as its
  // siblings refuse, and tells no page.
  clear_events();
  // An existing folder without a lock and an id with no folder get different errors.
  EXPECT_EQ(call("vfolder_lock_now", fmt::format(R"({{"id":{}}})", open)), R"({"err":"notOn"})");
  EXPECT_EQ(call("vfolder_lock_now", R"({"id":12345})"), R"({"err":"not found: vfolder 12345"})");
  EXPECT_TRUE(lock_events().empty());
}

// Inside a closed lock no lock is put, changed or taken off and no folder is
// made without that lock's password, so no one shuts the owner out of their
// own folders; once it is open, each is allowed.
TEST_F(LockCommands, NothingIsLockedOrMadeInsideAClosedLock) {
  start();
  const std::int64_t parent = add_vfolder("Parent");
  const std::int64_t child = add_vfolder("Child", parent);
  const std::int64_t grandchild = add_vfolder("Grandchild", child);
  const std::int64_t guarded = add_vfolder("Guarded", parent);
  // The inner lock has to be set first: once the parent is closed, this very call would be
  // refused.
  ASSERT_EQ(set_lock(guarded, "agate-child"), R"({"ok":null})");
  ASSERT_EQ(set_lock(parent, "agate-parent"), R"({"ok":null})");
  secrets_.push_back("agate-new");
  // Kept as a whole reply, so the later comparison notices any change to an id, a hint or an open
  // state.
  const std::string locks = call("vfolder_locks");
  // Child and Grandchild show that the closed lock reaches down more than one level. Guarded is
  // tried with its own right password, which must not help while Parent is closed.
  const std::pair<const char*, std::string> calls[] = {
      {"vfolder_lock_set", fmt::format(R"({{"id":{},"password":"agate-new","hint":""}})", child)},
      {"vfolder_lock_set", fmt::format(R"({{"id":{},"password":"agate-new","hint":""}})", grandchild)},
      {"vfolder_lock_set", fmt::format(R"({{"id":{},"password":"agate-new","hint":"","old":"agate-child"}})", guarded)},
      {"vfolder_lock_remove", fmt::format(R"({{"id":{},"password":"agate-child"}})", guarded)},
      {"create_vfolder", fmt::format(R"({{"parentId":{},"name":"New"}})", parent)},
      {"create_vfolder", fmt::format(R"({{"parentId":{},"name":"New"}})", grandchild)},
  };
  clear_events();
  for (const auto& [cmd, args] : calls)
    EXPECT_EQ(call(cmd, args), R"({"err":"invalid argument: folderLocked"})") << cmd << " " << args;
  EXPECT_EQ(call("vfolder_locks"), locks);
  // Parent, Child, Grandchild and Guarded; neither attempt to create a folder left a row.
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM vfolders"), 4);
  EXPECT_TRUE(fake_.taken().empty()) << "refused before any password is tried";
  EXPECT_TRUE(lock_events().empty());

  ASSERT_EQ(call("vfolder_unlock", fmt::format(R"({{"id":{},"password":"agate-parent"}})", parent)), R"({"ok":null})");
  // One call of each kind is repeated: create in Parent, lock Child, take Guarded's lock off.
  // Locking Child closes it, so the calls on Grandchild would again be inside a closed lock.
  for (std::size_t k : {4u, 0u, 3u}) EXPECT_THAT(call(calls[k].first, calls[k].second), HasSubstr(R"({"ok":)")) << k;
  // Guarded is gone from the list, and Child's new lock starts closed although Parent is open.
  EXPECT_EQ(
      call("vfolder_locks"),
      fmt::format(
          R"({{"ok":[{{"vfolderId":{},"hint":"","unlocked":true}},{{"vfolderId":{},"hint":"","unlocked":false}}]}})",
          parent, child));
}

TEST_F(LockCommands, HintsAreCleanedAsStored) {
  start();
  struct Case {
    std::string hint;
    std::string stored;
  };
  // The hint is cut to 120 characters before it is trimmed: 120 spaces and then tail keeps only
  // the spaces, which trim to nothing, while trimming first would have left tail. The last row
  // shows that Unicode spaces are trimmed as well.
  const Case cases[] = {
      {std::string(130, 'h'), std::string(120, 'h')}, {"a\\tb\\nc\\u0007d", "abcd"}, {"     ", ""},
      {std::string(120, ' ') + "tail", ""},           {"\\u00a0 ô \\u2003", "ô"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case needs a fresh folder, since a second lock on the same one would answer alreadyOn.
    const std::int64_t vf = add_vfolder(fmt::format("F{}", n++).c_str());
    ASSERT_EQ(set_lock(vf, "onyx", c.hint), R"({"ok":null})") << c.hint;
    EXPECT_EQ(scalar<std::string>(fmt::format("SELECT hint FROM vfolder_locks WHERE vfolder_id={}", vf)), c.stored)
        << c.hint;
  }
}

TEST_F(LockCommands, AWrongPasswordDoesNotHoldUpTheList) {
  start();
  const std::int64_t vf = add_vfolder("A");
  ASSERT_EQ(set_lock(vf, "jade-one"), R"({"ok":null})");
  std::string listed;
  // The list is asked for in the middle of the pause, while the folder mutex is held. If listing
  // needed that mutex, this call would never come back.
  fake_.guards->sleep = [&](std::chrono::milliseconds) { listed = call("vfolder_locks"); };
  EXPECT_EQ(call("vfolder_unlock", fmt::format(R"({{"id":{},"password":"no"}})", vf)), R"({"err":"wrong"})");
  EXPECT_EQ(listed, fmt::format(R"({{"ok":[{{"vfolderId":{},"hint":"","unlocked":false}}]}})", vf));
}

TEST_F(LockCommands, ALibrarySwitchDuringHashingDoesNotMoveTheLock) {
  start();
  const std::int64_t vf = add_vfolder("A");
  // The other library has a folder of the same id.
  auto other_db = open_library(tmp_ / "other.sqlite");
  ASSERT_TRUE(other_db);
  // The id is given explicitly so that it matches; a lock written to the wrong library would then
  // find a folder there and succeed unnoticed.
  ASSERT_TRUE((*other_db)->write(
      [&](db::Connection& c) { return c.execute("INSERT INTO vfolders(id,name,created_ms) VALUES(?,'B',0)", vf); }));
  // Keeps the first library open and within reach after the session has been replaced.
  std::shared_ptr<LibraryDb> first = db_;
  fake_.on_hash = [&] {
    fake_.on_hash = nullptr;
    (void)state().replace_session(test_session(*other_db, "00000000000000bb"));
  };
  EXPECT_EQ(set_lock(vf, "spinel-one", "h"), R"({"ok":null})");
  EXPECT_EQ(*list_folder_locks(*first), (std::vector<FolderLockRow>{{vf, "h", false}}))
      << "the lock lands in the library its check ran against";
  // The library that was current when the command finished got nothing.
  EXPECT_TRUE(list_folder_locks(**other_db)->empty());

  // And a change whose old password was checked against the first library
  // does not replace a lock in the second.
  ASSERT_TRUE(set_folder_lock(**other_db, vf, *app::hash_lock_password("other-pass", kCheap), "b"));
  (void)state().replace_session(test_session(first, "00000000000000aa"));
  fake_.on_hash = [&] {
    fake_.on_hash = nullptr;
    (void)state().replace_session(test_session(*other_db, "00000000000000bb"));
  };
  EXPECT_EQ(set_lock(vf, "spinel-two", "h2", std::string("spinel-one")), R"({"ok":null})");
  EXPECT_EQ(*list_folder_locks(*first), (std::vector<FolderLockRow>{{vf, "h2", false}}));
  // The list shows hints but no hashes, so the hash is checked separately below: the other
  // library's own password must still match.
  EXPECT_EQ(*list_folder_locks(**other_db), (std::vector<FolderLockRow>{{vf, "b", false}}));
  EXPECT_TRUE(app::verify_password_hash(**get_folder_lock_hash(**other_db, vf), "other-pass"));
}

}  // namespace
}  // namespace marlun::testing
