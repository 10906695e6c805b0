#include "app/runtime/dispatch.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/application.hpp"
#include "app/runtime/command.hpp"
#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "platform/shell/headless.hpp"
#include "tests/support/json_cases.hpp"

namespace marlun::app {
namespace {

using marlun::testing::parse_json;

// Key of the session the fixture opens by default. The check compares keys exactly, so the same
// digits in upper case or with a trailing space are refused in LibraryKeyCheck.
constexpr const char* kOpenKey = "0123456789abcdef";

// Runs its jobs only when asked, so a test sees each step of a call.
class ManualExecutor final : public Executor {
 public:
  // Only queues the job. Nothing runs inside post(), so a command that answers before run_all()
  // must have run on the caller.
  void post(Job job) override { jobs_.push_back(std::move(job)); }
  std::size_t pending() const { return jobs_.size(); }
  void run_all() {
    while (!jobs_.empty()) {
      // The job is taken off the queue before it runs, so it may post to this same executor; the
      // loop then picks up the new job too.
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      job();
    }
  }
  // Destroys the queued jobs without running them. The Responder inside a job then answers by
  // itself, which is what DiscardedWorkStillAnswersOnce relies on.
  void drop_all() { jobs_.clear(); }

 private:
  std::deque<Job> jobs_;
};

// Every answer a call got, in order; more than one is a fault.
struct Answers {
  std::vector<Answer> got;
  // The callback holds `this`, so an Answers must stay in place and outlive every responder it
  // handed out, including those sitting in queued jobs.
  Responder responder() {
    return Responder([this](Answer a) { got.push_back(std::move(a)); });
  }
};

// A success already holds JSON text and is shown as it is, while an error is a JSON value and is
// serialized here. That is why expected strings keep their quotes, as in `err "library not open"`,
// and an object error shows its braces.
std::string text_of(const Answer& a) { return a ? "ok " + *a : "err " + json::to_text(a.error()); }

// What the test commands saw, kept as a managed state of their application.
struct Log {
  std::mutex mutex;
  // Counted under the name the call was made with, not the handler function, so `set_rating` and
  // `set_label` have separate counts although they share one handler.
  std::map<std::string, int> ran;
  std::vector<std::int64_t> ratings;
  std::vector<std::string> sessions;  // the key of the session each call acted on
  void note(CallContext& ctx) {
    // Released when note() returns. A handler that takes `mutex` itself must call note() first,
    // because std::mutex cannot be locked twice by one thread.
    std::lock_guard lock(mutex);
    ++ran[std::string(ctx.command())];
  }
};
// Dereferences without a check, so the application must have had a Log emplaced before any of
// these commands runs. The fixture's constructor and the concurrent test both do that.
Log& log_of(CallContext& ctx) { return *ctx.app().states().try_get<Log>(); }

struct RatingArgs {
  std::vector<std::int64_t> ids;
  std::int64_t rating = 0;
};
// The pointer is only a tag whose type selects this overload; it is never read. Both fields are
// required on input, so the default of `rating` does not stand in for a missing key.
constexpr auto json_record(const RatingArgs*) {
  return json::record<RatingArgs>("struct RatingArgs", json::field<&RatingArgs::ids>("ids"),
                                  json::field<&RatingArgs::rating>("rating"));
}

// An edit that checks `lib`, runs on the blocking pool and needs two arguments.
CommandResult<Null> set_rating(CallContext& ctx, const RatingArgs& a) {
  auto& log = log_of(ctx);
  log.note(ctx);
  // Looked up before the lock is taken, so the log is not held during the lookup. A failed lookup
  // is not an error here: it is logged as "none" and the call still succeeds, which
  // LibraryKeyWithoutAppState depends on.
  auto session = ctx.session();
  std::lock_guard lock(log.mutex);
  log.ratings.push_back(a.rating);
  log.sessions.push_back(session ? (*session)->key() : "none");
  // Throws for multiples of five above five: 10 and 15 throw, 0 and 5 do not. The run and the
  // rating are already logged by then, so a call that ends this way still counts as run.
  if (a.rating % 5 == 0 && a.rating > 5) throw std::runtime_error("five");
  return Null{};
}

struct ShowArgs {
  bool show = false;
};
constexpr auto json_record(const ShowArgs*) {
  return json::record<ShowArgs>("struct ShowArgs", json::field<&ShowArgs::show>("show"));
}
CommandResult<Null> set_menu_icon(CallContext& ctx, const ShowArgs&) {
  log_of(ctx).note(ctx);
  return Null{};
}

// Answers with a value-initialized R, which shows as `null` for Null, `0` for an integer and `[]`
// for a vector. Members of the argument object that NoArgs does not know are ignored, so tests may
// pass extra ones.
template <class R>
CommandResult<R> plain(CallContext& ctx, const NoArgs&) {
  log_of(ctx).note(ctx);
  return R{};
}
CommandResult<bool> app_unlock(CallContext& ctx, const NoArgs&) {
  log_of(ctx).note(ctx);
  return true;
}
CommandResult<std::string> caller_label(CallContext& ctx, const NoArgs&) {
  log_of(ctx).note(ctx);
  return std::string(ctx.webview_label());
}
// Logs the run and then throws, to show how an exception leaving a handler becomes an error
// answer. It is bound to rows for all three body places.
CommandResult<Null> boom(CallContext& ctx, const NoArgs&) {
  log_of(ctx).note(ctx);
  throw std::runtime_error("boom");
}
// The arguments as they reach the handler.
CommandResult<json::Value> raw_arguments(CallContext& ctx, const NoArgs&) { return *ctx.raw_args().json(); }
// Answers with the key of the session the handler was given, which tells a test which library the
// call acted on. A failed lookup is passed on as the command's own error.
CommandResult<std::string> session_key(CallContext& ctx, const NoArgs&) {
  auto s = ctx.session();
  if (!s) return std::unexpected(s.error());
  return (*s)->key();
}

// An argument whose reading throws, as a faulty record reader would.
struct Explosive {};
struct ExplosiveArgs {
  Explosive x;
};
}  // namespace
}  // namespace marlun::app

// Specialized between two openings of the namespace because a specialization must be declared in a
// namespace enclosing its template. It also has to precede the record below, which uses Explosive
// as a field.
template <>
struct marlun::json::Codec<marlun::app::Explosive> {
  // Throws instead of returning a decode error, so the exception arises while arguments are
  // prepared and no handler is running yet.
  static Decoded<marlun::app::Explosive> read(const Value&, const Source&) { throw std::runtime_error("bad prepare"); }
  static void write(Writer& w, const marlun::app::Explosive&) { w.null(); }
  static std::string ts(TsTypes&) { return "never"; }
};

namespace marlun::app {
namespace {

constexpr auto json_record(const ExplosiveArgs*) {
  return json::record<ExplosiveArgs>("struct ExplosiveArgs", json::field<&ExplosiveArgs::x>("x"));
}
// Would answer `ok null` if it were reached, so the `bad prepare` error expected for
// `list_folders` can only come from decoding its arguments.
CommandResult<Null> explode(CallContext&, const ExplosiveArgs&) { return Null{}; }

using Body = BodyPlace;
using Lib = LibCheck;
constexpr LockGate Pass = LockGate::Passes;

// Each row binds a handler to a name and states where the body runs and how a `lib` argument is
// treated. Rows with Pass are the ones answered while the app is locked. Several handlers appear
// under more than one name, so tests can vary one column and keep the behaviour.
constexpr CommandUnit kUnits[] = {
    command<set_rating>({"set_rating", Body::BlockingPool, Lib::Checked}),
    command<plain<std::vector<std::int64_t>>>({"list_libraries", Body::InTask, Lib::Ignored}),
    command<plain<Null>>({"merge_library", Body::InTask, Lib::Checked}),
    command<app_unlock>({"app_unlock", Body::BlockingPool, Lib::Ignored, Callers::Main, Pass}),
    command<plain<std::int64_t>>({"plugin_call", Body::BlockingPool, Lib::Ignored}),
    command<app_unlock>({"app_lock_status", Body::OnCaller, Lib::Ignored, Callers::Main, Pass}),
    command<plain<Null>>({"app_lock_now", Body::OnCaller, Lib::Ignored}),
    command<set_menu_icon>({"set_menu_icon", Body::OnCaller, Lib::Ignored, Callers::Main, Pass}),
    command<caller_label>({"item_window_info", Body::OnCaller, Lib::Ignored}),
    command<boom>({"count_items", Body::BlockingPool, Lib::Ignored}),
    command<boom>({"third_party_notices", Body::BlockingPool, Lib::Ignored}),
    command<boom>({"ingest_state", Body::InTask, Lib::Ignored}),
    command<boom>({"copy_to_clipboard", Body::OnCaller, Lib::Ignored}),
    command<explode>({"list_folders", Body::BlockingPool, Lib::Ignored}),
    command<session_key>({"pin_items", Body::BlockingPool, Lib::Checked}),
    command<session_key>({"unhashed_count", Body::BlockingPool, Lib::Ignored}),
    command<raw_arguments>({"touch_viewed", Body::InTask, Lib::Checked}),
    command<set_rating>({"set_label", Body::BlockingPool, Lib::CheckedAfterArgs}),
    command<raw_arguments>({"plugin_call_frame", Body::InTask, Lib::Ignored}),
};
const CommandGroup kGroups[] = {{CommandOwner::Items, kUnits}};

// Built on first use and then shared by the tests, so it outlives each application and dispatcher
// that is given a reference to it.
const CommandTable& test_table() {
  static const CommandTable table(kGroups);
  return table;
}

// Sessions made here differ only in their key, which is all that the library check and the
// handlers look at.
SessionHandle session_with_key(std::string key) { return open_library_session(nullptr, "Test", "/x", std::move(key)); }

// Holds the application, the two hand-pumped queues, the lock flag and the open session that each
// test works on. GoogleTest builds a new one for every test, so logs and queues start empty.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() { app.states().emplace<Log>(); }

  // The hooks read `locked` and `open` at the moment they are called, not when the dispatcher is
  // built. A test can therefore lock the app or switch the library between two steps of one call.
  DispatchEnv env() {
    DispatchEnv e;
    e.app = &app;
    e.app_locked = [this] { return locked.load(); };
    e.open_session = [this]() -> std::expected<SessionHandle, std::string> { return open; };
    return e;
  }
  Dispatcher dispatcher(DispatchEnv e) { return Dispatcher(test_table(), std::move(e), tasks, blocking); }

  // One call through gate and dispatcher, with every queued step run.
  std::vector<Answer> call(Dispatcher& d, std::string name, std::string_view args = "{}", std::string label = "main") {
    Answers answers;
    d.handle(Invocation{std::move(name), parse_json(args), std::move(label), answers.responder()});
    // The order matters: a blocking-pool command is first prepared on `tasks`, and only that step
    // posts its body to `blocking`. Pumping them the other way round would leave the body queued
    // and the call unanswered.
    tasks.run_all();
    blocking.run_all();
    // `got` is a member of a local and not a local itself, so it would be copied without the
    // explicit move.
    return std::move(answers.got);
  }

  std::string call_one(Dispatcher& d, std::string name, std::string_view args = "{}") {
    auto got = call(d, name, args);
    // A non-fatal check, since GoogleTest's fatal ones need a function returning void. The
    // fallback text below keeps front() from being called on an empty vector.
    EXPECT_EQ(got.size(), 1u) << name << " " << args;
    return got.empty() ? "no answer" : text_of(got.front());
  }

  Log& log() { return *app.states().try_get<Log>(); }
  // Returns a copy and takes no lock, which suffices because the fixture's executors run their
  // jobs on the test's own thread.
  std::map<std::string, int> ran() { return log().ran; }

  // Declared before `app`, which is constructed with it; members are initialized in declaration
  // order.
  platform::shell::HeadlessShell shell;
  Application app{shell, Services{}, test_table()};
  ManualExecutor tasks;
  ManualExecutor blocking;
  std::atomic<bool> locked = false;
  SessionHandle open = session_with_key(kOpenKey);
};

TEST_F(DispatchTest, GateWhileLocked) {
  Dispatcher d = dispatcher(env());
  locked = true;
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  };
  // The gate comes before the name lookup, so an unknown name gets the locked answer and not "not
  // found". `plugin_call` is refused with an object carrying a code, where the other commands get
  // a plain string.
  const Case cases[] = {
      {"app_lock_status", "{}", "ok true"},
      {"set_menu_icon", R"({"show":true})", "ok null"},
      {"app_unlock", R"({"password":"x"})", "ok true"},
      {"app_lock_now", "{}", R"(err "Marlun Studio is locked")"},
      {"set_rating", R"({"ids":[1],"rating":3})", R"(err "Marlun Studio is locked")"},
      {"list_libraries", "{}", R"(err "Marlun Studio is locked")"},
      {"plugin_call", R"({"method":"items.get"})", R"(err {"code":"locked","message":"Marlun Studio is locked"})"},
      {"no_such_command", "{}", R"(err "Marlun Studio is locked")"},
      {"App_unlock", "{}", R"(err "Marlun Studio is locked")"},  // only the exact names pass
      {"app_unlock ", "{}", R"(err "Marlun Studio is locked")"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_one(d, c.name, c.args), c.answer) << c.name;
  // Nothing refused ran.
  const std::map<std::string, int> expected_runs = {{"app_lock_status", 1}, {"set_menu_icon", 1}, {"app_unlock", 1}};
  EXPECT_EQ(ran(), expected_runs);
}

TEST_F(DispatchTest, GatePassesEverythingWhenUnlockedOrWithoutAppLock) {
  DispatchEnv no_lock = env();
  // A null hook means there is no app lock at all, and every command passes the gate.
  no_lock.app_locked = nullptr;
  Dispatcher without = dispatcher(std::move(no_lock));
  Dispatcher with = dispatcher(env());
  locked = true;  // not consulted by `without`
  EXPECT_EQ(call_one(without, "app_lock_now"), "ok null");
  EXPECT_EQ(call_one(without, "plugin_call"), "ok 0");
  EXPECT_EQ(call_one(without, "nope_nope_nope"), R"(err "Command nope_nope_nope not found")");
  locked = false;
  EXPECT_EQ(call_one(with, "app_lock_now"), "ok null");
  EXPECT_EQ(call_one(with, "plugin_call"), "ok 0");
}

TEST_F(DispatchTest, DispatcherErrors) {
  Dispatcher d = dispatcher(env());
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  };
  // When several things are wrong, the first one met decides the answer. `set_rating` with `{}`
  // lacks both keys but names only `ids`, the first field of the record. `count_items` and
  // `third_party_notices` have rows alike but for the name, yet only the first gets the `task: `
  // prefix.
  const Case cases[] = {
      {"List_items", "{}", R"(err "Command List_items not found")"},
      {"list_items ", "{}", R"(err "Command list_items  not found")"},
      {"proof_pair", "{}", R"(err "Command proof_pair not found")"},
      {"", "{}", R"(err "Command  not found")"},
      {"set_rating", "{}",
       R"(err "invalid args `ids` for command `set_rating`: command set_rating missing required key ids")"},
      {"set_rating", R"({"ids":[1]})",
       R"(err "invalid args `rating` for command `set_rating`: command set_rating missing required key rating")"},
      {"set_rating", R"({"ids":"1","rating":1})",
       R"(err "invalid args `ids` for command `set_rating`: invalid type: string \"1\", expected a sequence")"},
      {"set_rating", R"({"ids":[1],"rating":1.5})",
       R"(err "invalid args `rating` for command `set_rating`: invalid type: floating point `1.5`, expected i64")"},
      {"set_rating", R"({"ids":[1],"rating":null})",
       R"(err "invalid args `rating` for command `set_rating`: invalid type: null, expected i64")"},
      // `lib` is read before the arguments.
      {"set_rating", R"({"ids":"x","rating":1,"lib":5})",
       R"(err "invalid args `lib` for command `set_rating`: invalid type: integer `5`, expected a string")"},
      // A row may have the key judged after the arguments instead.
      {"set_label", R"({"ids":"x","rating":1,"lib":5})",
       R"(err "invalid args `ids` for command `set_label`: invalid type: string \"x\", expected a sequence")"},
      {"set_label", R"({"ids":[1],"rating":1,"lib":5})",
       R"(err "invalid args `lib` for command `set_label`: invalid type: integer `5`, expected a string")"},
      {"set_label", R"({"ids":[1],"rating":1,"lib":"ffffffffffffffff"})", R"(err "Kho ảnh vừa đổi, thao tác bị huỷ")"},
      // Arguments are decoded before the key is compared.
      {"set_rating", R"({"lib":"ffffffffffffffff"})",
       R"(err "invalid args `ids` for command `set_rating`: command set_rating missing required key ids")"},
      {"set_menu_icon", "{}",
       R"(err "invalid args `show` for command `set_menu_icon`: command set_menu_icon missing required key show")"},
      {"count_items", "{}", R"(err "task: panicked: boom")"},
      {"third_party_notices", "{}", R"(err "panicked: boom")"},
      {"ingest_state", "{}", R"(err "task: panicked: boom")"},
      {"copy_to_clipboard", R"({"text":"a"})", R"(err "task: panicked: boom")"},
      {"list_folders", R"({"x":1})", R"(err "task: panicked: bad prepare")"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_one(d, c.name, c.args), c.answer) << c.name << " " << c.args;
  // The failed calls above were stopped while their arguments were read, so none of them reached a
  // handler.
  EXPECT_EQ(ran().count("set_rating"), 0u);
  EXPECT_EQ(ran().count("set_label"), 0u);
  EXPECT_EQ(ran().count("set_menu_icon"), 0u);
  // The process goes on after panics: the next call is served.
  EXPECT_EQ(call_one(d, "set_rating", R"({"ids":[1],"rating":2})"), "ok null");
}

TEST_F(DispatchTest, LibraryKeyCheck) {
  Dispatcher d = dispatcher(env());
  const std::string changed = R"(err "Kho ảnh vừa đổi, thao tác bị huỷ")";
  struct Case {
    const char* command;
    // Raw JSON text that is pasted into the arguments, so a string brings its own quotes while
    // `null` and `5` go in bare.
    std::string lib;  // the "lib" member, or empty for none
    std::string answer;
  };
  const Case cases[] = {
      {"set_rating", R"("0123456789abcdef")", "ok null"},
      {"set_rating", "", "ok null"},
      {"set_rating", "null", "ok null"},
      {"set_rating", R"("fedcba9876543210")", changed},
      {"set_rating", R"("0123456789ABCDEF")", changed},
      {"set_rating", R"("0123456789abcdef ")", changed},
      {"set_rating", R"("")", changed},
      {"merge_library", R"("fedcba9876543210")", changed},  // checked although it runs in the task
      {"merge_library", R"("0123456789abcdef")", "ok null"},
      {"list_libraries", R"("fedcba9876543210")", "ok []"},  // never checks
      {"list_libraries", "5", "ok []"},                      // nor reads it
  };
  for (const auto& c : cases) {
    // For the key "fedcba9876543210" this builds
    // `{"ids":[7],"rating":4,"lib":"fedcba9876543210"}`. The same ids and rating go to every
    // command, and those taking NoArgs ignore them.
    std::string args = R"({"ids":[7],"rating":4)";
    if (!c.lib.empty()) args += R"(,"lib":)" + c.lib;
    args += "}";
    log().ratings.clear();
    // ran() gives a copy, so indexing a name that has not run yields 0 without adding an entry to
    // the log.
    const int before = ran()[c.command];
    EXPECT_EQ(call_one(d, c.command, args), c.answer) << c.command << " " << args;
    const bool refused = c.answer.starts_with("err");
    EXPECT_EQ(ran()[c.command] - before, refused ? 0 : 1) << c.command << " " << args;
    if (std::string_view(c.command) == "set_rating") {
      EXPECT_EQ(log().ratings.size(), refused ? 0u : 1u) << args;  // no rating changed when refused
    }
  }
}

TEST_F(DispatchTest, LibraryKeyWithoutAppState) {
  DispatchEnv e = env();
  // With no hook, a call that brings a key cannot be checked and is refused, while one without a
  // key goes ahead.
  e.open_session = nullptr;
  Dispatcher missing = dispatcher(std::move(e));
  EXPECT_EQ(call_one(missing, "set_rating", R"({"ids":[1],"rating":1,"lib":"0123456789abcdef"})"),
            R"(err "state not managed for field `AppState` on command `set_rating`")");
  EXPECT_EQ(call_one(missing, "set_rating", R"({"ids":[1],"rating":1})"), "ok null");  // nothing to check

  DispatchEnv failing = env();
  failing.open_session = []() -> std::expected<SessionHandle, std::string> {
    return std::unexpected("library not open");
  };
  Dispatcher closed = dispatcher(std::move(failing));
  EXPECT_EQ(call_one(closed, "set_rating", R"({"ids":[1],"rating":1,"lib":"0123456789abcdef"})"),
            R"(err "library not open")");
  // Without a key the call is not refused up front; the handler's own lookup fails as it did.
  EXPECT_EQ(call_one(closed, "pin_items"), R"(err "library not open")");
  // Succeeds although no library is open, because set_rating logs a failed session lookup as
  // "none", whereas `pin_items` above returns that failure.
  EXPECT_EQ(call_one(closed, "set_rating", R"({"ids":[1],"rating":1})"), "ok null");
}

// For a checked command `lib` is removed from the arguments before the handler runs, whether it
// matched or was null, and wherever it stood in the object.
TEST_F(DispatchTest, TheHandlerNeverSeesTheKey) {
  Dispatcher d = dispatcher(env());
  EXPECT_EQ(call_one(d, "touch_viewed", R"({"lib":"0123456789abcdef","id":3})"), R"(ok {"id":3})");
  EXPECT_EQ(call_one(d, "touch_viewed", R"({"id":3,"lib":null})"), R"(ok {"id":3})");
  EXPECT_EQ(call_one(d, "touch_viewed", R"({"id":3})"), R"(ok {"id":3})");
  EXPECT_EQ(call_one(d, "touch_viewed", R"({"lib":"fedcba9876543210","id":3})"),
            R"(err "Kho ảnh vừa đổi, thao tác bị huỷ")");
}

TEST_F(DispatchTest, TheCheckedSessionIsTheOneTheHandlerGets) {
  Dispatcher d = dispatcher(env());
  Answers answers;
  // The rating 5 is a multiple of five but not above five, so set_rating does not throw and the
  // answer is `ok null`.
  d.handle(Invocation{"set_rating", parse_json(R"({"ids":[1],"rating":5,"lib":"0123456789abcdef"})"), "main",
                      answers.responder()});
  tasks.run_all();                              // key compared and session pinned here
  open = session_with_key("fedcba9876543210");  // a switch while the body waits for the pool
  blocking.run_all();
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(text_of(answers.got[0]), "ok null");
  EXPECT_EQ(log().ratings, std::vector<std::int64_t>{5});
  // The handler acted on the library it was checked against, not the new one.
  EXPECT_EQ(log().sessions, std::vector<std::string>{kOpenKey});
  // Without a `lib`, a checked command acts on the library open when it starts.
  EXPECT_EQ(call_one(d, "pin_items"), R"(ok "fedcba9876543210")");
}

TEST_F(DispatchTest, ACommandThatDoesNotCheckActsOnTheOpenLibrary) {
  // env() supplies a session through open_session, yet the call below reports none: for a row that
  // ignores `lib`, ctx.session() does not go through that hook. `pin_items`, a checked row, does
  // get its session from there.
  Dispatcher d = dispatcher(env());
  // Without AppState in the application, the handler's session lookup refuses.
  EXPECT_EQ(call_one(d, "unhashed_count", R"({"lib":"anything"})"), R"(err "library not open")");
}

// `set_menu_icon` is answered even with an array as `lib`, since its record ignores members it
// does not name. The echoed object lists `id` before `lib`, so the order in which members were
// sent is not kept.
TEST_F(DispatchTest, ACommandThatDoesNotCheckLeavesTheKeyAlone) {
  Dispatcher d = dispatcher(env());
  // Neither read nor taken off: a key of any shape reaches the handler as sent.
  EXPECT_EQ(call_one(d, "plugin_call_frame", R"({"lib":5,"id":3})"), R"(ok {"id":3,"lib":5})");
  EXPECT_EQ(call_one(d, "set_menu_icon", R"({"show":true,"lib":[1]})"), "ok null");
}

TEST_F(DispatchTest, BodiesRunWhereTheTableSays) {
  Dispatcher d = dispatcher(env());
  Answers sync, in_task, pooled;
  d.handle(Invocation{"set_menu_icon", parse_json(R"({"show":false})"), "main", sync.responder()});
  EXPECT_EQ(sync.got.size(), 1u);  // answered before anything is run
  EXPECT_EQ(tasks.pending(), 0u);

  // Both calls queue exactly one step on `tasks`, although only one of them has its body there.
  d.handle(Invocation{"list_libraries", parse_json("{}"), "main", in_task.responder()});
  d.handle(Invocation{"set_rating", parse_json(R"({"ids":[1],"rating":1})"), "main", pooled.responder()});
  EXPECT_TRUE(in_task.got.empty());
  EXPECT_TRUE(pooled.got.empty());
  EXPECT_EQ(tasks.pending(), 2u);

  // Runs the whole of `list_libraries`, but only the preparation of `set_rating`, which then posts
  // its body to `blocking`.
  tasks.run_all();
  EXPECT_EQ(in_task.got.size(), 1u);
  EXPECT_TRUE(pooled.got.empty());
  EXPECT_EQ(blocking.pending(), 1u);

  blocking.run_all();
  EXPECT_EQ(pooled.got.size(), 1u);
}

TEST_F(DispatchTest, BodySeesTheCallersLabel) {
  Dispatcher d = dispatcher(env());
  // Uses call() directly because call_one() has no label parameter and would send "main".
  auto got = call(d, "item_window_info", "{}", "item-42");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(text_of(got[0]), R"(ok "item-42")");
}

TEST_F(DispatchTest, DiscardedWorkStillAnswersOnce) {
  Dispatcher d = dispatcher(env());
  Answers dropped_task, dropped_body;
  d.handle(Invocation{"list_libraries", parse_json("{}"), "main", dropped_task.responder()});
  // Destroying the queued step is what produces the answer, so it is there at once, with nothing
  // run.
  tasks.drop_all();
  ASSERT_EQ(dropped_task.got.size(), 1u);
  EXPECT_EQ(text_of(dropped_task.got[0]), R"(err "task: cancelled")");

  d.handle(Invocation{"set_rating", parse_json(R"({"ids":[1],"rating":1})"), "main", dropped_body.responder()});
  // Moves the call on to its second stage, so the next line drops a body that was prepared but not
  // started. The run count below confirms that the handler was not entered.
  tasks.run_all();
  blocking.drop_all();
  ASSERT_EQ(dropped_body.got.size(), 1u);
  EXPECT_EQ(text_of(dropped_body.got[0]), R"(err "task: cancelled")");
  EXPECT_EQ(ran().count("set_rating"), 0u);
}

TEST(CommandTable, ANameIsDeclaredOnce) {
  // The second group repeats just the first row, `set_rating`, under another owner. Names must be
  // unique across groups and not only within one, and the constructor throws when they are not.
  const CommandGroup twice[] = {{CommandOwner::Items, kUnits}, {CommandOwner::Shell, std::span(kUnits).first(1)}};
  EXPECT_THROW(CommandTable{twice}, std::logic_error);
}

TEST(Responder, AnswersOnlyOnce) {
  Answers answers;
  {
    // Lives in an inner scope so that its destructor has run before the answers are counted; it
    // must not add a cancelled answer to a call already answered.
    Responder r = answers.responder();
    r.answer(reply_null());
    r.answer(reject("again"));
    EXPECT_TRUE(r.answered());
  }
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(text_of(answers.got[0]), "ok null");

  Answers moved;
  Responder a = moved.responder();
  Responder b = std::move(a);
  // Being marked answered also keeps the destructor of `a` from sending a cancelled answer for a
  // call that now belongs to `b`.
  EXPECT_TRUE(a.answered());  // the moved-from one can no longer answer
  b.answer(reject("x"));
  EXPECT_EQ(moved.got.size(), 1u);
}

// Many calls in flight at once on real threads: each gets exactly one answer.
TEST(DispatchThreads, EveryConcurrentCallIsAnsweredOnce) {
  platform::shell::HeadlessShell shell;
  Application app(shell, Services{}, test_table());
  app.states().emplace<Log>();
  constexpr int kCalls = 400;
  // These four are declared outside the inner scope because the callbacks on the workers refer to
  // them. The checks after that scope read without the lock, since the pools are gone by then.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<Answer>> answers(kCalls);
  int answered = 0;
  {
    ThreadPool tasks(app.threads(), "task", 2);
    ThreadPool blocking(app.threads(), "blocking", 4);
    DispatchEnv env;
    env.app = &app;
    // Called on worker threads, so it builds a new session each time instead of sharing one. The
    // key is the same, and the check compares nothing else.
    env.open_session = []() -> std::expected<SessionHandle, std::string> { return session_with_key(kOpenKey); };
    Dispatcher d(test_table(), std::move(env), tasks, blocking);
    for (int i = 0; i < kCalls; ++i) {
      // Every seventh call brings a key that does not match: 7 gives
      // `{"ids":[],"rating":7,"lib":"other"}`, while 8 gives `{"ids":[],"rating":8}`.
      std::string args = R"({"ids":[],"rating":)" + std::to_string(i) + (i % 7 == 0 ? R"(,"lib":"other"})" : "}");
      // `i` is captured by value because the callback runs after the loop has moved on. The rest
      // are references to locals of the test that outlive the pools.
      d.handle(Invocation{"set_rating", parse_json(args), "main", Responder([&, i](Answer a) {
                            std::lock_guard lock(m);
                            answers[i].push_back(std::move(a));
                            ++answered;
                            cv.notify_all();
                          })});
    }
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return answered == kCalls; });
  }
  int expected_runs = 0;
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_EQ(answers[i].size(), 1u) << i;
    // The key check comes first, so 35 is refused and does not throw, while 10 runs and throws. Of
    // the 400 calls 58 are multiples of seven, which leaves 342 runs.
    if (i % 7 == 0) {
      EXPECT_EQ(text_of(answers[i][0]), R"(err "Kho ảnh vừa đổi, thao tác bị huỷ")") << i;
      continue;
    }
    ++expected_runs;
    EXPECT_EQ(text_of(answers[i][0]), i % 5 == 0 && i > 5 ? R"(err "task: panicked: five")" : "ok null") << i;
  }
  // Calls that threw are included, because set_rating logs the run before it throws.
  EXPECT_EQ(app.states().try_get<Log>()->ran["set_rating"], expected_runs);
}

// A job that finds every worker busy (bodies waiting on a peer's retries)
// gets a worker of its own, up to the pool's most; past that it waits its turn.
TEST(DispatchThreads, AJobFindingEveryWorkerBusyGetsAnotherUpToTheMost) {
  // Declared ahead of the pool, which registers its workers here and has to end first.
  marlun::Threads threads;
  std::mutex m;
  std::condition_variable changed;
  int started = 0;
  bool open = false;
  std::vector<int> ran;
  // Makes a job that reports its start and then holds its worker until `open` is set. Waiting on
  // the condition variable releases `m`, so other jobs can start and the test can look at the
  // counts.
  const auto job = [&](int n) {
    return [&, n] {
      std::unique_lock lock(m);
      ++started;
      changed.notify_all();
      changed.wait(lock, [&] { return open; });
      ran.push_back(n);
      changed.notify_all();
    };
  };
  // Counts the live threads by the prefix of their names, so the pool below has to be called
  // "blocking".
  const auto workers = [&] {
    return std::ranges::count_if(threads.alive(),
                                 [](const marlun::Threads::Running& r) { return r.name.starts_with("blocking-"); });
  };
  {
    ThreadPool pool(threads, "blocking", 2, 3);
    // Two jobs occupy the starting workers, the third brings in an extra one, and the fourth has
    // to queue because three is the limit.
    for (int n = 0; n < 4; ++n) pool.post(job(n));
    // Declared after the pool, so it is unlocked before the pool is destroyed; the workers need
    // `m` to finish their jobs.
    std::unique_lock lock(m);
    // The third is not held up by the two; the fourth finds the pool at its most.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return started == 3; }));
    EXPECT_EQ(workers(), 3);
    // Set with `m` held, so no job can miss it between testing the condition and going to sleep.
    // The wait below then releases `m`, and a worker that finishes takes up the fourth job.
    open = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return ran.size() == 4; }));
  }
}

TEST(DispatchThreads, PoolEndingAnswersEveryJobOnce) {
  std::atomic<int> runs = 0;
  std::vector<Answer> got;
  std::mutex m;
  constexpr int kJobs = 50;
  marlun::Threads threads;
  {
    // One worker for fifty jobs, so the pool is likely to end while some are still queued.
    ThreadPool pool(threads, "task", 1);
    for (int i = 0; i < kJobs; ++i) {
      // The responder is owned by the job itself, so a job destroyed without running still answers
      // through the responder's destructor. The lambda is mutable because answering changes the
      // responder.
      pool.post([&runs, r = Responder([&](Answer a) {
                          std::lock_guard lock(m);
                          got.push_back(std::move(a));
                        })]() mutable {
        ++runs;
        r.answer(reply_null());
      });
    }
  }  // ends with jobs still queued: those are dropped, and answer as cancelled
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kJobs));
  int cancelled = 0;
  for (const auto& a : got) {
    if (a) continue;
    ++cancelled;
    EXPECT_EQ(json::to_text(a.error()), R"("task: cancelled")");
  }
  // How many jobs ran depends on timing, so only the sum is fixed: if 12 ran, 38 must have been
  // cancelled.
  EXPECT_EQ(cancelled + runs.load(), kJobs);
}

}  // namespace
}  // namespace marlun::app
