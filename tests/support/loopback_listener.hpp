#pragma once
// A listener that stands in for a host the code under test connects to: each
// connection it takes is counted, given to the handler and closed, on a
// thread of the listener's own. Also the way a test runs a blocking call
// beside a loop it pumps.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/base/threads.hpp"

namespace marlun::testing {

// A port of 127.0.0.1 that was bound and let go again: nothing listens on
// it, so a connection to it is refused at once. 0 when none could be had.
inline std::uint16_t closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  std::uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

class LoopbackListener {
 public:
  using Handler = std::function<void(int connection)>;

  // On `at` with a port the system picks (127.0.0.1 when none is given);
  // port() is 0 when it could not listen.
  explicit LoopbackListener(Handler handler = {}, std::optional<sockaddr_in> at = std::nullopt)
      : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    if (at) {
      address = *at;
    } else {
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
    group_.start("test-listener", [this] { serve(); });
  }
  ~LoopbackListener() {
    stop_ = true;
    group_.wait();
    ::close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++accepted_;
      if (handler_) handler_(c);
      ::close(c);
    }
  }

  Handler handler_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  Threads threads_;
  WorkerGroup group_{threads_};
};

// `call` on a thread of `threads`, its result in the future.
template <class F>
std::future<std::invoke_result_t<F>> run_beside(Workers& threads, F call) {
  auto task = std::make_shared<std::packaged_task<std::invoke_result_t<F>()>>(std::move(call));
  auto result = task->get_future();
  // Without a thread the task goes unrun and the future says so.
  (void)threads.launch("test-beside", [task] { (*task)(); });
  return result;
}

}  // namespace marlun::testing
