#include "app/runtime/dispatch.hpp"

#include <atomic>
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

#include "core/json/strict.hpp"
#include "core/json/writer.hpp"
#include "tests/support/json_cases.hpp"

namespace marlun::app {
namespace {

using marlun::testing::parse_json;

constexpr const char* kOpenKey = "0123456789abcdef";

// Runs its jobs only when asked, so a test sees each step of a call.
class ManualExecutor final : public Executor {
 public:
  void post(Job job) override { jobs_.push_back(std::move(job)); }
  std::size_t pending() const { return jobs_.size(); }
  void run_all() {
    while (!jobs_.empty()) {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      job();
    }
  }
  void drop_all() { jobs_.clear(); }

 private:
  std::deque<Job> jobs_;
};

// Every answer a call got, in order; more than one is a fault.
struct Answers {
  std::vector<Answer> got;
  Responder responder() {
    return Responder([this](Answer a) { got.push_back(std::move(a)); });
  }
};

std::string text_of(const Answer& a) { return a ? "ok " + *a : "err " + json::to_text(a.error()); }

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    // An edit that checks `lib`, runs on the blocking pool and needs two arguments.
    registry.add("set_rating", [this](const CallContext& c) -> std::expected<CommandWork, json::Value> {
      auto ids = json::read_arg<json::read_list<json::read_i64>>(c.args, c.command, "ids");
      if (!ids) return std::unexpected(json::Value(ids.error()));
      auto rating = json::read_arg<json::read_i64>(c.args, c.command, "rating");
      if (!rating) return std::unexpected(json::Value(rating.error()));
      return CommandWork([this, ids = *ids, rating = *rating]() -> Answer {
        ++ran["set_rating"];
        ratings.push_back(rating);
        return reply_null();
      });
    });
    add_plain("list_libraries", "[]");   // carries `lib` but never checks it; runs in the task
    add_plain("merge_library", "null");  // checks `lib`, runs in the task
    add_plain("app_unlock", "true");
    add_plain("plugin_call", "1");
    add_plain("app_lock_status", R"({"locked":true})");
    add_plain("app_lock_now", "null");
    registry.add("set_menu_icon", [this](const CallContext& c) -> std::expected<CommandWork, json::Value> {
      auto show = json::read_arg<json::read_bool>(c.args, c.command, "show");
      if (!show) return std::unexpected(json::Value(show.error()));
      return CommandWork([this] {
        ++ran["set_menu_icon"];
        return reply_null();
      });
    });
    registry.add("item_window_info", [this](const CallContext& c) -> std::expected<CommandWork, json::Value> {
      json::Writer w;
      w.value(c.webview_label);
      return CommandWork([this, text = w.take()]() -> Answer {
        ++ran["item_window_info"];
        return text;
      });
    });
    add_throwing("count_items");          // pool
    add_throwing("third_party_notices");  // pool, its own wording
    add_throwing("ingest_state");         // in the task
    add_throwing("copy_to_clipboard");    // synchronous
    registry.add("list_folders", [](const CallContext&) -> std::expected<CommandWork, json::Value> {
      throw std::runtime_error("bad prepare");
    });
  }

  void add_plain(const char* name, std::string reply) {
    registry.add(name, [this, name, reply](const CallContext&) -> std::expected<CommandWork, json::Value> {
      return CommandWork([this, name, reply]() -> Answer {
        ++ran[name];
        return reply;
      });
    });
  }
  void add_throwing(const char* name) {
    registry.add(name, [this, name](const CallContext&) -> std::expected<CommandWork, json::Value> {
      return CommandWork([this, name]() -> Answer {
        ++ran[name];
        throw std::runtime_error("boom");
      });
    });
  }

  DispatchEnv env() {
    DispatchEnv e;
    e.app_locked = [this] { return locked.load(); };
    e.open_library_key = [this]() -> std::expected<std::string, std::string> { return open_key; };
    return e;
  }

  // One call through gate and dispatcher, with every queued step run.
  std::vector<Answer> call(Dispatcher& d, std::string name, std::string_view args = "{}", std::string label = "main") {
    Answers answers;
    d.handle(Invocation{std::move(name), parse_json(args), std::move(label), answers.responder()});
    tasks.run_all();
    blocking.run_all();
    return std::move(answers.got);
  }

  std::string call_one(Dispatcher& d, std::string name, std::string_view args = "{}") {
    auto got = call(d, name, args);
    EXPECT_EQ(got.size(), 1u) << name << " " << args;
    return got.empty() ? "no answer" : text_of(got.front());
  }

  CommandRegistry registry;
  ManualExecutor tasks;
  ManualExecutor blocking;
  std::atomic<bool> locked = false;
  std::string open_key = kOpenKey;
  std::map<std::string, int> ran;
  std::vector<std::int64_t> ratings;
};

TEST_F(DispatchTest, GateWhileLocked) {
  Dispatcher d(registry, env(), tasks, blocking);
  locked = true;
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  };
  const Case cases[] = {
      {"app_lock_status", "{}", R"(ok {"locked":true})"},
      {"set_menu_icon", R"({"show":true})", "ok null"},
      {"app_unlock", R"({"password":"x"})", "ok true"},
      {"app_lock_now", "{}", R"(err "Marlun Studio is locked")"},
      {"set_rating", R"({"ids":[1],"rating":3})", R"(err "Marlun Studio is locked")"},
      {"list_libraries", "{}", R"(err "Marlun Studio is locked")"},
      {"plugin_call", R"({"method":"items.get"})", R"(err {"code":"locked","message":"Marlun Studio is locked"})"},
      {"no_such_command", "{}", R"(err "Marlun Studio is locked")"},
      {"list_items", "{}", R"(err "Marlun Studio is locked")"},  // in the table, no body yet
      {"App_unlock", "{}", R"(err "Marlun Studio is locked")"},  // only the exact names pass
      {"app_unlock ", "{}", R"(err "Marlun Studio is locked")"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_one(d, c.name, c.args), c.answer) << c.name;
  // Nothing refused ran.
  const std::map<std::string, int> expected_runs = {{"app_lock_status", 1}, {"set_menu_icon", 1}, {"app_unlock", 1}};
  EXPECT_EQ(ran, expected_runs);
}

TEST_F(DispatchTest, GatePassesEverythingWhenUnlockedOrWithoutAppLock) {
  DispatchEnv no_lock = env();
  no_lock.app_locked = nullptr;
  Dispatcher without(registry, std::move(no_lock), tasks, blocking);
  Dispatcher with(registry, env(), tasks, blocking);
  locked = true;  // not consulted by `without`
  EXPECT_EQ(call_one(without, "app_lock_now"), "ok null");
  EXPECT_EQ(call_one(without, "plugin_call"), "ok 1");
  EXPECT_EQ(call_one(without, "nope_nope_nope"), R"(err "Command nope_nope_nope not found")");
  locked = false;
  EXPECT_EQ(call_one(with, "app_lock_now"), "ok null");
  EXPECT_EQ(call_one(with, "plugin_call"), "ok 1");
}

TEST_F(DispatchTest, DispatcherErrors) {
  Dispatcher d(registry, env(), tasks, blocking);
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  };
  const Case cases[] = {
      {"List_items", "{}", R"(err "Command List_items not found")"},
      {"list_items ", "{}", R"(err "Command list_items  not found")"},
      {"proof_pair", "{}", R"(err "Command proof_pair not found")"},
      {"", "{}", R"(err "Command  not found")"},
      {"list_items", "{}", R"(err "Command list_items not found")"},  // no body registered yet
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
      {"set_rating", R"({"ids":[1],"rating":1,"lib":5})",
       R"(err "invalid args `lib` for command `set_rating`: invalid type: integer `5`, expected a string")"},
      // Arguments are decoded before the key is compared.
      {"set_rating", R"({"lib":"ffffffffffffffff"})",
       R"(err "invalid args `ids` for command `set_rating`: command set_rating missing required key ids")"},
      {"set_menu_icon", "{}",
       R"(err "invalid args `show` for command `set_menu_icon`: command set_menu_icon missing required key show")"},
      {"count_items", "{}", R"(err "task: panicked: boom")"},
      {"third_party_notices", "{}", R"(err "panicked: boom")"},
      {"ingest_state", "{}", R"(err "task: panicked: boom")"},
      {"copy_to_clipboard", R"({"text":"a"})", R"(err "task: panicked: boom")"},
      {"list_folders", "{}", R"(err "task: panicked: bad prepare")"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_one(d, c.name, c.args), c.answer) << c.name << " " << c.args;
  EXPECT_EQ(ran.count("set_rating"), 0u);
  EXPECT_EQ(ran.count("set_menu_icon"), 0u);
  // The process goes on after panics: the next call is served.
  EXPECT_EQ(call_one(d, "set_rating", R"({"ids":[1],"rating":2})"), "ok null");
}

TEST_F(DispatchTest, LibraryKeyCheck) {
  Dispatcher d(registry, env(), tasks, blocking);
  const std::string changed = R"(err "Kho ảnh vừa đổi, thao tác bị huỷ")";
  struct Case {
    const char* command;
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
    std::string args = R"({"ids":[7],"rating":4)";
    if (!c.lib.empty()) args += R"(,"lib":)" + c.lib;
    args += "}";
    ratings.clear();
    const int before = ran[c.command];
    EXPECT_EQ(call_one(d, c.command, args), c.answer) << c.command << " " << args;
    EXPECT_EQ(ran[c.command] - before, c.answer == changed ? 0 : 1) << c.command << " " << args;
    if (std::string_view(c.command) == "set_rating") {
      EXPECT_EQ(ratings.size(), c.answer == changed ? 0u : 1u) << args;  // no rating changed when refused
    }
  }
}

TEST_F(DispatchTest, LibraryKeyWithoutAppState) {
  DispatchEnv e = env();
  e.open_library_key = nullptr;
  Dispatcher missing(registry, std::move(e), tasks, blocking);
  EXPECT_EQ(call_one(missing, "set_rating", R"({"ids":[1],"rating":1,"lib":"0123456789abcdef"})"),
            R"(err "state not managed for field `AppState` on command `set_rating`")");
  EXPECT_EQ(call_one(missing, "set_rating", R"({"ids":[1],"rating":1})"), "ok null");  // nothing to check

  DispatchEnv failing = env();
  failing.open_library_key = []() -> std::expected<std::string, std::string> {
    return std::unexpected("library not open");
  };
  Dispatcher closed(registry, std::move(failing), tasks, blocking);
  EXPECT_EQ(call_one(closed, "set_rating", R"({"ids":[1],"rating":1,"lib":"0123456789abcdef"})"),
            R"(err "library not open")");
}

TEST_F(DispatchTest, KeyIsComparedAtTheStartOfTheTask) {
  Dispatcher d(registry, env(), tasks, blocking);
  Answers answers;
  d.handle(Invocation{"set_rating", parse_json(R"({"ids":[1],"rating":5,"lib":"0123456789abcdef"})"), "main",
                      answers.responder()});
  tasks.run_all();                // key compared here
  open_key = "fedcba9876543210";  // a switch while the body waits for the pool
  blocking.run_all();
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(text_of(answers.got[0]), "ok null");
  EXPECT_EQ(ratings, std::vector<std::int64_t>{5});
}

TEST_F(DispatchTest, BodiesRunWhereTheTableSays) {
  Dispatcher d(registry, env(), tasks, blocking);
  Answers sync, in_task, pooled;
  d.handle(Invocation{"set_menu_icon", parse_json(R"({"show":false})"), "main", sync.responder()});
  EXPECT_EQ(sync.got.size(), 1u);  // answered before anything is run
  EXPECT_EQ(tasks.pending(), 0u);

  d.handle(Invocation{"list_libraries", parse_json("{}"), "main", in_task.responder()});
  d.handle(Invocation{"set_rating", parse_json(R"({"ids":[1],"rating":1})"), "main", pooled.responder()});
  EXPECT_TRUE(in_task.got.empty());
  EXPECT_TRUE(pooled.got.empty());
  EXPECT_EQ(tasks.pending(), 2u);

  tasks.run_all();
  EXPECT_EQ(in_task.got.size(), 1u);
  EXPECT_TRUE(pooled.got.empty());
  EXPECT_EQ(blocking.pending(), 1u);

  blocking.run_all();
  EXPECT_EQ(pooled.got.size(), 1u);
}

TEST_F(DispatchTest, BodySeesTheCallersLabel) {
  Dispatcher d(registry, env(), tasks, blocking);
  auto got = call(d, "item_window_info", "{}", "item-42");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(text_of(got[0]), R"(ok "item-42")");
}

TEST_F(DispatchTest, DiscardedWorkStillAnswersOnce) {
  Dispatcher d(registry, env(), tasks, blocking);
  Answers dropped_task, dropped_body;
  d.handle(Invocation{"list_libraries", parse_json("{}"), "main", dropped_task.responder()});
  tasks.drop_all();
  ASSERT_EQ(dropped_task.got.size(), 1u);
  EXPECT_EQ(text_of(dropped_task.got[0]), R"(err "task: cancelled")");

  d.handle(Invocation{"set_rating", parse_json(R"({"ids":[1],"rating":1})"), "main", dropped_body.responder()});
  tasks.run_all();
  blocking.drop_all();
  ASSERT_EQ(dropped_body.got.size(), 1u);
  EXPECT_EQ(text_of(dropped_body.got[0]), R"(err "task: cancelled")");
  EXPECT_EQ(ran.count("set_rating"), 0u);
}

TEST(Responder, AnswersOnlyOnce) {
  Answers answers;
  {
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
  EXPECT_TRUE(a.answered());  // the moved-from one can no longer answer
  b.answer(reject("x"));
  EXPECT_EQ(moved.got.size(), 1u);
}

TEST(CommandRegistry, RefusesNamesOutsideTheTableAndSecondBodies) {
  CommandRegistry r;
  auto body = [](const CallContext&) -> std::expected<CommandWork, json::Value> {
    return CommandWork([] { return reply_null(); });
  };
  EXPECT_THROW(r.add("proof_pair", body), std::logic_error);
  EXPECT_THROW(r.add("List_items", body), std::logic_error);
  r.add("list_items", body);
  EXPECT_THROW(r.add("list_items", body), std::logic_error);
  EXPECT_NE(r.body(*find_command("list_items")), nullptr);
  EXPECT_EQ(r.body(*find_command("list_tags")), nullptr);
}

// Many calls in flight at once on real threads: each gets exactly one answer.
TEST(DispatchThreads, EveryConcurrentCallIsAnsweredOnce) {
  CommandRegistry registry;
  std::atomic<int> runs = 0;
  registry.add("set_rating", [&](const CallContext& c) -> std::expected<CommandWork, json::Value> {
    auto rating = json::read_arg<json::read_i64>(c.args, c.command, "rating");
    if (!rating) return std::unexpected(json::Value(rating.error()));
    return CommandWork([&runs, r = *rating]() -> Answer {
      ++runs;
      if (r % 5 == 0) throw std::runtime_error("five");
      return std::to_string(r);
    });
  });

  constexpr int kCalls = 400;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<Answer>> answers(kCalls);
  int answered = 0;
  {
    ThreadPool tasks(2);
    ThreadPool blocking(4);
    DispatchEnv env;
    env.open_library_key = []() -> std::expected<std::string, std::string> { return std::string(kOpenKey); };
    Dispatcher d(registry, std::move(env), tasks, blocking);
    for (int i = 0; i < kCalls; ++i) {
      std::string args = R"({"rating":)" + std::to_string(i) + (i % 7 == 0 ? R"(,"lib":"other"})" : "}");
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
    if (i % 7 == 0) {
      EXPECT_EQ(text_of(answers[i][0]), R"(err "Kho ảnh vừa đổi, thao tác bị huỷ")") << i;
      continue;
    }
    ++expected_runs;
    EXPECT_EQ(text_of(answers[i][0]), i % 5 == 0 ? R"(err "task: panicked: five")" : "ok " + std::to_string(i)) << i;
  }
  EXPECT_EQ(runs.load(), expected_runs);
}

TEST(DispatchThreads, PoolEndingAnswersEveryJobOnce) {
  std::atomic<int> runs = 0;
  std::vector<Answer> got;
  std::mutex m;
  constexpr int kJobs = 50;
  {
    ThreadPool pool(1);
    for (int i = 0; i < kJobs; ++i) {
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
  EXPECT_EQ(cancelled + runs.load(), kJobs);
}

}  // namespace
}  // namespace marlun::app
