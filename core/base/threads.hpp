#pragma once
// Threads for work that runs beside its caller. The core, the ingest engine
// and the culling code start none of their own: they borrow them through
// `Workers` from whoever calls them, and a `WorkerGroup` has every thread it
// started end before the data they share goes. `Threads` is the one maker of
// threads: each program (the application, a tool, a test) owns one, which
// joins every thread it started when it ends.

#include <pthread.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace marlun {

using ThreadBody = std::move_only_function<void()>;

class Workers {
 public:
  virtual ~Workers() = default;
  // Runs `body` on a thread of its own named `name`, beside the caller. The
  // system's text, and the body dropped unrun, when no thread can be had.
  virtual std::expected<void, std::string> launch(std::string name, ThreadBody body) = 0;
};

// Lends no thread: a WorkerGroup over it runs every body in wait(), one after
// another, on the caller.
class NoThreads final : public Workers {
 public:
  std::expected<void, std::string> launch(std::string, ThreadBody) override {
    return std::unexpected(std::string("no threads to lend"));
  }
};

// Each thread carries its name: the kernel keeps its first 15 bytes, alive()
// the whole. A thread that has ended is joined by the next launch or by the
// owner's end, never by itself, so a body may end whatever it serves (a pool
// its last handle). A body that throws is reported on standard error as
// "[thread] <name>: panic" instead of ending the process.
class Threads final : public Workers {
 public:
  struct Running {
    std::string name;
    pid_t tid = 0;  // the kernel's thread id, once the thread runs
  };

  Threads() = default;
  // Joins every thread; their owners have asked them to end. Launches from
  // then on are refused with "shutting down".
  ~Threads() override;
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

  std::expected<void, std::string> launch(std::string name, ThreadBody body) override;
  // The same on a stack of `stack_bytes` (0: the system's default), for a
  // body that recurses deeper than the default allows.
  std::expected<void, std::string> launch(std::string name, ThreadBody body, std::size_t stack_bytes);

  // The threads there now, oldest first, with their whole names: those whose
  // bodies run, and those just ended that no one has joined yet.
  std::vector<Running> alive() const;

 private:
  struct Entry {
    Running running;
    pthread_t handle{};
    bool done = false;
  };
  struct Start;
  static void* run(void* start);
  void reap_locked(std::vector<pthread_t>& out);

  mutable std::mutex mutex_;
  std::list<Entry> entries_;
  bool ending_ = false;
};

// The threads lent to one piece of work. wait(), or the group's end, returns
// once every body it was given has returned, so bodies may use the caller's
// data. Bodies run at the same time as the caller and as each other, except
// those for which no thread could be had: wait() runs them on its own thread.
class WorkerGroup {
 public:
  explicit WorkerGroup(Workers& workers) : workers_(workers) {}
  // wait(), with a body's failure dropped.
  ~WorkerGroup();
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;

  // For bodies that only share work: without a thread, wait() runs it.
  void start(std::string name, ThreadBody body);
  // For a body that others wait on: without a thread it is dropped unrun and
  // the system's text comes back.
  std::expected<void, std::string> try_start(std::string name, ThreadBody body);

  // Runs the bodies kept back, then waits for the others. The first body that
  // threw has its exception thrown here, once all have ended.
  void wait();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;
    std::exception_ptr failure;
  };
  std::expected<void, std::string> launch(std::string& name, ThreadBody& body);

  Workers& workers_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::vector<ThreadBody> kept_back_;
};

}  // namespace marlun
