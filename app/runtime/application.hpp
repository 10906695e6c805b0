#pragma once
// The application object: it owns every service, every thread of the
// program's own (the task and blocking pools, the image and warm-up pools'
// workers, the background jobs, the threads lent to the core, the ingest
// engine and the culling code), the data-parallel pool and the dispatcher,
// over a shell (windowed or headless). marlun-studio, the headless
// application and marlun-invoke assemble it the same way; tests build their
// own with fakes.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/runtime/command_table.hpp"
#include "app/runtime/dispatch.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/jobs.hpp"
#include "app/runtime/services.hpp"
#include "app/runtime/setup.hpp"
#include "app/runtime/warm_pool.hpp"
#include "core/base/threads.hpp"
#include "platform/shell/shell.hpp"

namespace marlun::app {

class Application final {
 public:
  struct Options {
    std::size_t task_threads = 2;
    std::size_t blocking_threads = 4;
    // The blocking pool grows to this many while its workers are all busy:
    // a body may wait minutes on a peer that does not answer.
    std::size_t blocking_most = 64;
    // Where events go instead of the shell's pages (tests).
    std::shared_ptr<EventSink> events;
    // The second half of set-up, run once AppState is managed.
    std::function<void(Application&)> start_background;
    // Threads started or lent before the application (the library opening
    // beside the windowing system's start, the desktop services' spawner); it
    // takes them over with the rest.
    std::unique_ptr<Threads> threads;
  };

  Application(platform::shell::Shell& shell, Services services, const CommandTable& commands);
  Application(platform::shell::Shell& shell, Services services, const CommandTable& commands, Options options);
  // Ends the image requests, the background jobs (they may still emit), the
  // calls in flight and the warm-up pools, then waits for every thread.
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The early states, set-up on the shell's main thread and the background
  // services; then calls are accepted. Once; its error is fatal for the caller.
  std::expected<void, std::string> start(const SetupOptions& options);
  // Starts accepting calls without set-up: for tests that manage their own
  // states. start() does this itself.
  void open_channel();

  // One call of the command channel: the app-lock gate, the dispatcher, and
  // "Command {} not found" for the rest. Before start() every call is answered
  // "command channel not ready".
  void handle(Invocation inv);

  AppState* app_state();
  EventSink& event_sink() { return *events_; }
  platform::shell::Shell& shell() { return shell_; }
  platform::shell::StateRegistry& states() { return shell_.states(); }
  Services& services() { return services_; }
  // Named long jobs.
  Jobs& jobs() { return jobs_; }
  // The maker of every thread of the application: threads for the work of
  // the core, the ingest engine and the culling code beside their callers,
  // and the names of all that run (in full; the kernel keeps 15 bytes).
  Threads& threads() { return *threads_; }
  // `body` with a data-parallel pool of its own width: `threads` threads,
  // the caller one of them, the others named "<name>-<index>".
  void run_parallel(std::string_view name, unsigned threads, const std::function<void()>& body);
  // Short file and database work off the shell's thread (the custom schemes'
  // requests). False, and the job dropped unrun, before the channel opens.
  bool post_blocking(Executor::Job job);
  const CommandTable& commands() const { return commands_; }
  // True once the application has begun to end: handlers that wait for the
  // user give up.
  bool closing() const { return closing_.load(); }
  // Requested as the application begins to end: waits on peers (the cloud
  // clients' retries) end at it rather than hold the exit.
  std::stop_token stopping() const { return stopping_.get_token(); }
  // Requests it before the end, for a caller that waits for the jobs' own
  // ends first (a tool done with its requests): work on this machine goes on,
  // what waits on a peer ends as it would at the end.
  void stop_waiting_on_peers() { stopping_.request_stop(); }

 private:
  platform::shell::Shell& shell_;
  // The threads end after every executor and every service that runs on them
  // (the spawner's waiter), the data-parallel pool after its arenas and last.
  DataParallel parallel_;
  std::unique_ptr<Threads> threads_;
  Services services_;
  const CommandTable& commands_;
  Options options_;
  std::shared_ptr<EventSink> events_;
  std::atomic<bool> closing_ = false;
  std::stop_source stopping_;
  // Declared after what the calls and jobs use, the executors end first.
  Jobs jobs_;
  std::unique_ptr<ThreadPool> tasks_;
  std::unique_ptr<ThreadPool> blocking_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// The application's volume provider; an application given none (a test's)
// knows no volume, so every folder counts as local.
const platform::VolumeProvider& volumes_of(Application& app);

// Runs `work` on the main loop, where the shell keeps its views, and waits
// for its answer; none when the application closes first or the loop ends
// without running it.
template <class R, class Work>
std::optional<R> wait_on_main_loop(Application& app, Work work) {
  auto answer = std::make_shared<std::promise<R>>();
  std::future<R> got = answer->get_future();
  app.shell().post([answer, work = std::move(work)]() mutable { answer->set_value(work()); });
  try {
    while (got.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
      if (app.closing()) return std::nullopt;
    return got.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

}  // namespace marlun::app
