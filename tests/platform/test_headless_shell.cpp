/*
 * Drives a StateRegistry and a HeadlessShell from plain test code, with lambdas standing in for
 * pages, listeners and message boxes. Work posted to the shell waits in a queue until the test
 * thread drains it with run, run_until or run_pending. The tests therefore check their logs before
 * and after draining, to tell immediate effects from queued ones.
 */
#include "core/base/threads.hpp"
#include "platform/shell/headless.hpp"
#include "tests/support/other_thread.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace marlun::platform::shell {
namespace {

struct Alpha {
  int v = 0;
};
struct Beta {
  std::string s;
};

TEST(StateRegistry, OneValuePerTypeFoundFromAnyThread) {
  StateRegistry reg;
  EXPECT_EQ(reg.try_get<Alpha>(), nullptr);
  // The reference is kept so that the address can be compared after a second type is added: the
  // first value must not move.
  Alpha& a = reg.emplace<Alpha>(Alpha{7});
  reg.manage(std::make_shared<Beta>(Beta{"b"}));
  EXPECT_EQ(reg.try_get<Alpha>(), &a);
  EXPECT_EQ(reg.try_get<Beta>()->s, "b");

  int seen = 0;
  Threads threads;
  marlun::testing::on_other_thread(threads, [&] { seen = reg.try_get<Alpha>()->v; });
  EXPECT_EQ(seen, 7);

  EXPECT_THROW(reg.emplace<Alpha>(Alpha{8}), DuplicateState);
  EXPECT_EQ(reg.try_get<Alpha>()->v, 7);  // the first value stays
}

TEST(HeadlessShell, SetUpRunsOnceAndItsErrorIsReturned) {
  HeadlessShell shell;
  int runs = 0;
  auto r = shell.start([&](Shell& s) -> std::expected<void, std::string> {
    ++runs;
    s.states().emplace<Alpha>();
    return std::unexpected(std::string("no data folder"));
  });
  EXPECT_EQ(runs, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no data folder");
  // A failed set-up is not rolled back: the Alpha emplaced before the error stays registered.
  EXPECT_TRUE(shell.states().has<Alpha>());
  // The failed first start still counts, so a second one throws instead of returning an error.
  EXPECT_THROW((void)shell.start({}), std::logic_error);
}

TEST(HeadlessShell, EventsReachPagesThroughTheLoopThenListeners) {
  std::vector<std::string> log;
  HeadlessShell shell([&](std::string_view name, std::string_view payload) {
    log.push_back("page " + std::string(name) + " " + std::string(payload));
  });
  auto id = shell.listen("a", [&](std::string_view payload) { log.push_back("listener " + std::string(payload)); });
  shell.listen("b", [&](std::string_view) { log.push_back("wrong listener"); });

  ASSERT_TRUE(shell.emit("a", "1").has_value());
  // Listeners run at once on the emitting thread; pages wait for the loop.
  EXPECT_EQ(log, std::vector<std::string>{"listener 1"});
  // The count is of tasks run: one emit queued one page delivery.
  EXPECT_EQ(shell.run_pending(), 1u);
  EXPECT_EQ(log, (std::vector<std::string>{"listener 1", "page a 1"}));

  shell.unlisten(id);
  log.clear();
  Threads threads;
  // With the listener gone, only the queued page delivery writes to the log, and it does so on the
  // test thread inside run_pending.
  marlun::testing::on_other_thread(threads, [&] { (void)shell.emit("a", "{\"x\":2}"); });
  shell.run_pending();
  EXPECT_EQ(log, std::vector<std::string>{"page a {\"x\":2}"});
}

TEST(HeadlessShell, LoopRunsPostedTasksInOrderUntilExit) {
  HeadlessShell shell;
  std::vector<int> ran;
  Threads threads;
  WorkerGroup worker(threads);
  // The loop waits on it for its exit.
  ASSERT_TRUE(worker.try_start("test-poster", [&] {
    // Each task copies i because it may run after the loop has moved on; ran outlives the tasks
    // and is taken by reference.
    for (int i = 0; i < 3; ++i) shell.post([&ran, i] { ran.push_back(i); });
    shell.post([&] { shell.exit(3); });
    shell.post([&] { ran.push_back(99); });  // after exit: never runs
  }));
  EXPECT_EQ(shell.run(), 3);
  // The loop can end while the worker is still posting its last task, so the worker is waited for
  // before the final checks.
  worker.wait();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(shell.exit_code(), 3);
  EXPECT_EQ(shell.run_pending(), 0u);
}

TEST(HeadlessShell, TheEndOfTheRunIsReportedAsExitRequestedThenExit) {
  HeadlessShell shell;
  std::vector<std::string> seen;
  shell.set_run_event_handler([&](Shell&, RunEvent e) {
    seen.push_back(e == RunEvent::ExitRequested ? "requested" : "exit");
    // Checked for both events: the exit code is already set when the first one arrives.
    EXPECT_EQ(shell.exit_code(), 4);
  });
  shell.post([&] { seen.push_back("task"); });
  shell.post([&] { shell.exit(4); });
  EXPECT_EQ(shell.run(), 4);
  EXPECT_EQ(seen, (std::vector<std::string>{"task", "requested", "exit"}));
  EXPECT_TRUE(shell.window_labels().empty());
  EXPECT_FALSE(shell.destroy_window("main"));
}

TEST(HeadlessShell, RunUntilStopsWhenDoneOrOnExit) {
  HeadlessShell shell;
  int n = 0;
  for (int i = 0; i < 5; ++i) shell.post([&] { ++n; });
  // The condition is checked between tasks: n goes from 0 to 2, and three of the five increments
  // stay queued.
  EXPECT_TRUE(shell.run_until([&] { return n == 2; }));
  EXPECT_EQ(n, 2);
  shell.post([&] { shell.exit(0); });
  // This condition never holds, so only the exit task, queued behind the three leftover
  // increments, ends the loop, and the result is false.
  EXPECT_FALSE(shell.run_until([] { return false; }));
}

TEST(HeadlessShell, MessageBoxesAreRecordedAndShownFromTheLoop) {
  std::vector<std::string> shown;
  HeadlessShell shell({}, [&](const MessageBox& box) { shown.push_back(box.title + "|" + box.text); });
  shell.show_message({"T", MessageBox::Kind::Error, "body"});
  // The box is recorded at once, but the callback waits for the loop.
  EXPECT_TRUE(shown.empty());
  ASSERT_EQ(shell.messages().size(), 1u);
  EXPECT_EQ(shell.messages()[0].kind, MessageBox::Kind::Error);
  shell.run_pending();
  EXPECT_EQ(shown, std::vector<std::string>{"T|body"});
}

}  // namespace
}  // namespace marlun::platform::shell
