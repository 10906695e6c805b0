#include "core/net/loopback_accept.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace marlun::net {

namespace {

// Accepted by one thread at one wake-up before it looks again; one that
// finds the queue no emptier after a whole turn calls another to help.
constexpr int kAcceptTurn = 256;
// Handed to the I/O thread together at most, so it takes the first in
// before the last are accepted.
constexpr std::size_t kAcceptHandOver = 64;
// Threads accepting at once, at most.
constexpr std::size_t kMostAcceptThreads = 4;
// Handed over and not yet taken in by the I/O thread, at most: the room the
// door's bound leaves, and a turn's worth of the I/O thread's work beyond
// it. Past that the accepts wait, so a door whose I/O thread cannot keep up
// makes the system's queue fill rather than the process's descriptors.
std::size_t most_handed_over(const LoopbackAdmission& admission) {
  const std::size_t bound = admission.unfinished_bound();
  const std::size_t held = admission.held_now();
  return std::max<std::size_t>(kAcceptHandOver, held < bound ? bound - held : 0);
}
// Before accepting again when no descriptor could be given back.
constexpr std::chrono::milliseconds kDescriptorPause{100};
// A thread that joined the first ends after this long without a crowd, and
// gives back what its look-ups held.
constexpr int kHelperIdleMs = 1000;

bool accept_short_of_descriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Closed with a reset: nothing is answered, and the connection leaves no
// state behind on this side.
void close_unanswered(int fd) {
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd);
}

}  // namespace

AcceptedBatch::AcceptedBatch(AcceptedBatch&& other) noexcept
    : items(std::move(other.items)), admission_(other.admission_) {
  other.items.clear();
}

AcceptedBatch& AcceptedBatch::operator=(AcceptedBatch&& other) noexcept {
  if (this != &other) {
    close_all();
    items = std::move(other.items);
    other.items.clear();
    admission_ = other.admission_;
  }
  return *this;
}

AcceptedBatch::~AcceptedBatch() { close_all(); }

void AcceptedBatch::close_all() {
  for (Accepted& a : items) {
    if (a.fd < 0) continue;
    ::close(a.fd);
    a.fd = -1;
    admission_->release(a.account);
  }
  items.clear();
}

AcceptThreads::AcceptThreads(int listen_fd, std::uint16_t port, AccountLookup lookup, LoopbackAdmission& admission,
                             Hooks hooks, Workers& workers, std::string name)
    : listen_fd_(listen_fd),
      port_(port),
      lookup_(std::move(lookup)),
      admission_(admission),
      hooks_(std::move(hooks)),
      name_(std::move(name)),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      group_(workers) {}

AcceptThreads::~AcceptThreads() {
  stop();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::expected<void, std::string> AcceptThreads::start() {
  if (wake_fd_ < 0) return std::unexpected(std::system_category().message(errno));
  {
    std::lock_guard lock(mutex_);
    ++running_;
    auto started = group_.try_start(name_, [this] { run(true); });
    if (!started) {
      --running_;
      return started;
    }
  }
  // Its look-ups set up before the door is said to be open: what they hold
  // is there from the start, not taken later.
  std::unique_lock lock(signal_->mutex);
  signal_->changed.wait_for(lock, std::chrono::seconds(5), [&] { return signal_->first_ready; });
  return {};
}

bool AcceptThreads::add_thread() {
  std::lock_guard lock(mutex_);
  if (stopping_.load() || running_.load() >= kMostAcceptThreads) return false;
  ++running_;
  if (group_.try_start(name_, [this] { run(false); })) return true;
  --running_;
  return false;
}

void AcceptThreads::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    (void)::write(wake_fd_, &one, sizeof one);
  }
  {
    std::lock_guard lock(signal_->mutex);
    signal_->changed.notify_all();
  }
  group_.wait();
}

void AcceptThreads::taken_in(std::size_t n) {
  if (in_flight_.fetch_sub(n) >= most_handed_over(admission_)) {
    std::lock_guard lock(signal_->mutex);
    signal_->changed.notify_all();
  }
}

void AcceptThreads::run(bool first) {
  // What each look-up needs is set up before the first connection: with no
  // descriptor to spare later, the look-ups still go on.
  if (lookup_) (void)lookup_(0, 0, port_);
  if (first) {
    std::lock_guard lock(signal_->mutex);
    signal_->first_ready = true;
    signal_->changed.notify_all();
  }
  pollfd watched[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  while (!stopping_.load()) {
    const int ready = ::poll(watched, 2, first ? -1 : kHelperIdleMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The crowd has gone: the first thread keeps up alone again.
    if (ready == 0) break;
    if (stopping_.load() || watched[1].revents != 0) break;
    int taken = 0;
    if (!take_turn(taken)) break;
    if (taken >= kAcceptTurn) add_thread();
  }
  --running_;
}

bool AcceptThreads::take_turn(int& taken) {
  AcceptedBatch batch(admission_);
  const auto hand_over = [&] {
    if (batch.items.empty()) return;
    in_flight_ += batch.items.size();
    hooks_.hand_over(std::move(batch));
    batch = AcceptedBatch(admission_);
  };
  while (taken < kAcceptTurn && !stopping_.load()) {
    if (in_flight_.load() >= most_handed_over(admission_)) {
      hand_over();
      wait_for_io();
      continue;
    }
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) break;
      // A connect given up while it waited, a signal: the next one.
      if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
      hand_over();
      if (accept_short_of_descriptors(error)) {
        wait_for_descriptors();
        return !stopping_.load();
      }
      // The listener no longer listens: the door is closing.
      return false;
    }
    ++taken;
    const std::uint32_t address = ntohl(from.sin_addr.s_addr);
    if (from.sin_family != AF_INET || (address >> 24) != 127) {
      ::close(fd);
      continue;
    }
    const std::uint16_t peer_port = ntohs(from.sin_port);
    const PeerAccount account = lookup_ ? lookup_(address, peer_port, port_) : PeerAccount::own();
    if (!admission_.admit_at_accept(account)) {
      close_unanswered(fd);
      continue;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    batch.items.push_back(Accepted{fd, address, peer_port, account});
    if (batch.items.size() >= kAcceptHandOver) hand_over();
  }
  hand_over();
  return true;
}

void AcceptThreads::wait_for_io() {
  std::unique_lock lock(signal_->mutex);
  signal_->changed.wait_for(lock, std::chrono::milliseconds(20),
                            [&] { return stopping_.load() || in_flight_.load() < most_handed_over(admission_); });
}

// The system says so even when no one waits to be accepted, and the
// listener stays readable while someone does: only then are descriptors
// asked for, and a failed ask is not tried again at once.
void AcceptThreads::wait_for_descriptors() {
  pollfd listener{listen_fd_, POLLIN, 0};
  // No one waits: the next connect wakes the thread, and finds a descriptor
  // or asks for one then.
  if (::poll(&listener, 1, 0) != 1 || (listener.revents & POLLIN) == 0) return;
  std::uint64_t asked = 0;
  {
    std::lock_guard lock(signal_->mutex);
    asked = signal_->answers;
  }
  hooks_.want_descriptors([signal = signal_](bool freed) {
    std::lock_guard lock(signal->mutex);
    ++signal->answers;
    signal->freed = freed;
    signal->changed.notify_all();
  });
  std::unique_lock lock(signal_->mutex);
  const bool answered = signal_->changed.wait_for(lock, std::chrono::seconds(1),
                                                  [&] { return stopping_.load() || signal_->answers != asked; });
  if (answered && signal_->freed) return;
  signal_->changed.wait_for(lock, kDescriptorPause, [&] { return stopping_.load(); });
}

}  // namespace marlun::net
