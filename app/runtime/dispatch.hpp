#pragma once
// From a page's call to its one answer: the app-lock gate, the dispatcher and
// the frame every command body runs in (arguments, `lib` check, where the
// body runs, how it answers).

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/runtime/command.hpp"
#include "app/runtime/command_table.hpp"
#include "app/runtime/state.hpp"
#include "core/base/threads.hpp"
#include "core/json/args.hpp"
#include "core/json/value.hpp"

namespace marlun::app {

inline constexpr std::string_view kLockedText = "Marlun Studio is locked";
inline constexpr std::string_view kLibraryChangedText = "Kho ảnh vừa đổi, thao tác bị huỷ";

Answer reply_null();
Answer reject(std::string text);

// "Command {} not found"
std::string command_not_found(std::string_view name);

// Answers a call exactly once. A later answer is ignored; dropping the
// responder unanswered (its job was discarded) answers "task: cancelled", so
// the page is never left waiting.
class Responder {
 public:
  using Sink = std::function<void(Answer)>;

  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void answer(Answer a);
  bool answered() const { return !sink_; }

 private:
  Sink sink_;
};

// One call of the command channel, as the shell hands it over.
struct Invocation {
  std::string name;
  json::Value args = json::Value(json::Object{});  // an object; empty when the call has none
  std::string webview_label;                       // from the shell's record of the caller
  Responder responder;
  std::string window_label{};  // the caller's window; empty: the web view's own label
};

// Where tasks and blocking bodies run.
class Executor {
 public:
  using Job = std::move_only_function<void()>;
  virtual ~Executor() = default;
  virtual void post(Job job) = 0;
};

// The pools of the asynchronous commands and of their blocking bodies.
inline constexpr const char* kTaskPoolName = "task";
inline constexpr const char* kBlockingPoolName = "blocking";

// Threads named "<name>-<index>", taken from `threads`, taking jobs in
// arrival order: `count` of them from the start, and, up to `most` in all, one
// more whenever a job finds no worker free. Those extra ones end after
// `linger` without a job, so a few bodies that wait long on a peer (a retry's
// back-off) never hold up the others. Jobs still queued when the pool ends
// are dropped unrun; the pool's end waits for the jobs running.
class ThreadPool final : public Executor {
 public:
  ThreadPool(Workers& threads, std::string_view name, std::size_t count, std::size_t most = 0,
             std::chrono::milliseconds linger = std::chrono::seconds(10));
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(Job job) override;

 private:
  // The worker's name, counted, when one may start now; under the lock.
  std::optional<std::string> claim_worker_locked();
  void start_worker(std::string thread_name, bool extra);
  void work(const std::string& thread_name, bool extra);

  Workers& threads_;
  const std::string name_;
  const std::size_t count_;
  const std::size_t most_;
  const std::chrono::milliseconds linger_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::size_t working_ = 0;  // workers in their loop, or about to be
  std::size_t idle_ = 0;     // workers waiting for a job
  std::size_t named_ = 0;    // the next worker's index
};

// The application state the frame reads, supplied by whoever holds it.
struct DispatchEnv {
  // The app lock's flag; empty when no app lock is registered (nothing is
  // refused then).
  std::function<bool()> app_locked;
  // The open library's session, or the rejection text when it cannot be had;
  // empty when the application state is not registered.
  std::function<std::expected<SessionHandle, std::string>()> open_session;
  // What the declared commands' handlers are given.
  Application* app = nullptr;
};

class Dispatcher {
 public:
  // `tasks` runs the asynchronous commands, `blocking` their blocking bodies.
  // The table and both executors must outlive every call in flight.
  Dispatcher(const CommandTable& table, DispatchEnv env, Executor& tasks, Executor& blocking)
      : table_(table), env_(std::make_shared<const DispatchEnv>(std::move(env))), tasks_(tasks), blocking_(blocking) {}

  // While locked, answers every call itself but those whose rows pass the lock.
  // Returns whether the call was handled; the responder is taken only then.
  bool gate_locked_commands(Invocation& inv);
  // False (and the responder left in place) for a name the table lacks.
  bool dispatch_command(Invocation& inv);
  // Gate, dispatcher, and the shell's "Command {} not found" for the rest.
  void handle(Invocation inv);

 private:
  void run_unit(const CommandInfo& info, const CommandUnit& unit, Invocation inv);

  const CommandTable& table_;
  std::shared_ptr<const DispatchEnv> env_;  // shared with the tasks in flight
  Executor& tasks_;
  Executor& blocking_;
};

}  // namespace marlun::app
