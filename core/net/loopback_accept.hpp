#pragma once
// The accepts of one loopback door, on threads of their own beside its I/O
// thread: each takes connections until the system's queue is empty, so a
// crowd of connects meets a short queue however busy the I/O thread is (a
// connect the full queue drops is sent again only a second later). One
// thread accepts; while it finds the queue still full after a turn, another
// joins it, up to a few, each leaving again once the crowd has gone. Each
// connection is told apart by its account at
// once: another account's beyond its share is closed there, unanswered, and
// never reaches the I/O thread; the rest are handed to it in turns.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/threads.hpp"
#include "core/net/loopback_admission.hpp"

namespace marlun::net {

// A connection taken in: its descriptor (close-on-exec, non-blocking) and
// who is at the other end.
struct Accepted {
  int fd = -1;
  std::uint32_t address = 0;  // IPv4, host order
  std::uint16_t port = 0;
  PeerAccount account;
};

// Connections handed over together; those still held when it goes are
// closed, and their places in the door given back.
class AcceptedBatch {
 public:
  explicit AcceptedBatch(LoopbackAdmission& admission) : admission_(&admission) {}
  AcceptedBatch(AcceptedBatch&& other) noexcept;
  AcceptedBatch& operator=(AcceptedBatch&& other) noexcept;
  AcceptedBatch(const AcceptedBatch&) = delete;
  ~AcceptedBatch();
  std::vector<Accepted> items;  // an item taken out has its fd set to -1

 private:
  void close_all();
  LoopbackAdmission* admission_;
};

class AcceptThreads {
 public:
  struct Hooks {
    // On an accept thread: the connections of one turn, oldest first.
    std::function<void(AcceptedBatch)> hand_over;
    // On an accept thread: someone waits to be accepted and the process has
    // no descriptor for them; `done` (from any thread, at most once) says
    // whether some were given back.
    std::function<void(std::function<void(bool freed)> done)> want_descriptors;
  };

  // `listen_fd` stays its owner's, open until after stop().
  AcceptThreads(int listen_fd, std::uint16_t port, AccountLookup lookup, LoopbackAdmission& admission, Hooks hooks,
                Workers& workers, std::string name);
  ~AcceptThreads();
  AcceptThreads(const AcceptThreads&) = delete;
  AcceptThreads& operator=(const AcceptThreads&) = delete;

  // The first thread; the system's text when none could be had.
  std::expected<void, std::string> start();
  // No connection is taken from then on; returns once every thread has
  // ended. Idempotent.
  void stop();
  // How many threads accept now.
  std::size_t threads() const { return running_.load(); }
  // The I/O thread has taken in `n` of those handed over: while too many wait
  // for it, the accepts wait too (the system's queue holds the rest).
  void taken_in(std::size_t n);

 private:
  // Between the threads, the I/O thread's answers and stop(); outlives this
  // when an answer comes late.
  struct Signal {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t answers = 0;  // descriptors asked for and answered
    bool freed = false;         // the last answer's
    bool first_ready = false;   // the first thread's look-ups are set up
  };

  // The first thread runs until stop(); those that join it, while a crowd lasts.
  void run(bool first);
  // One turn: until the queue is empty, or a turn's worth was taken.
  // False once the listener is closed or the threads stop.
  bool take_turn(int& taken);
  void wait_for_descriptors();
  void wait_for_io();
  bool add_thread();

  const int listen_fd_;
  const std::uint16_t port_;
  const AccountLookup lookup_;
  LoopbackAdmission& admission_;
  const Hooks hooks_;
  const std::string name_;
  int wake_fd_ = -1;  // written once, at stop
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> running_{0};
  std::atomic<std::size_t> in_flight_{0};  // handed over, not yet taken in
  std::shared_ptr<Signal> signal_ = std::make_shared<Signal>();
  std::mutex mutex_;  // guards starting threads against stop()
  WorkerGroup group_;
};

}  // namespace marlun::net
