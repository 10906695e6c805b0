/*
 * Runs a small HTTP server on a worker thread so that a test can drive the download code over a
 * real socket. The constructor binds a free port and starts the loop; a connection carries one
 * request, which is recorded, passed to the handler and answered before the next connection is
 * accepted. Waits for input go through a poll that also watches a stop pipe, which lets the
 * destructor end the loop. The request list is shared with the test thread under a mutex, while
 * the handler runs on the worker thread without that lock.
 */
#pragma once
// A one-connection-at-a-time HTTP/1.1 server on 127.0.0.1 for the download
// tests: each request is answered by the test's handler, then the
// connection is closed.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/base/threads.hpp"

namespace marlun::cull::pack::testing {

class LoopbackServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string content_type;
    std::string body;
  };
  struct Response {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Promise more body than is sent and then fall silent until the client gives up.
    bool stall = false;
  };
  using Handler = std::function<Response(const Request&)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one; getsockname then writes the choice back
    // into `addr`.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("loopback server");
    port_ = ntohs(addr.sin_port);
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (!group_.try_start("test-server", [this] { run(); })) throw std::runtime_error("loopback server thread");
  }
  ~LoopbackServer() {
    // The byte is never read, so the pipe stays readable and every later wait_for returns false as
    // well. The descriptors are closed only after the group's wait, because the worker may still
    // be polling them.
    char c = 1;
    (void)!::write(stop_[1], &c, 1);
    group_.wait();
    ::close(listen_fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Waits for `fd` or the stop signal; false on stop.
  bool wait_for(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 && (fds[1].revents & POLLIN) == 0;
    }
  }
  void send_all(int fd, std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
      // The client may hang up before it has taken the whole answer. MSG_NOSIGNAL makes that an
      // error return instead of a SIGPIPE, and the rest is dropped.
      if (n <= 0) return;
      s.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // `name` must be in lower case, since only the key is lowered. The search starts behind the
  // first CRLF, which skips the request line; a missing header gives an empty string.
  static std::string header_value(const std::string& head, std::string_view name) {
    std::size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
      at += 2;
      std::size_t colon = head.find(':', at);
      if (colon == std::string::npos) break;
      std::string key = head.substr(at, colon - at);
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (key == name) {
        std::size_t end = head.find("\r\n", colon);
        // The last header has no CRLF behind it, so `end` is npos there; the count is then huge
        // and substr stops at the end of the text.
        std::string v = head.substr(colon + 1, end - colon - 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        return v;
      }
    }
    return {};
  }
  void serve(int fd) {
    std::string data;
    char buf[4096];
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!wait_for(fd)) return;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
    }
    std::string head = data.substr(0, head_end);
    Request req;
    std::size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    req.method = head.substr(0, sp1);
    req.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    req.content_type = header_value(head, "content-type");
    std::string cl = header_value(head, "content-length");
    std::size_t want = cl.empty() ? 0 : std::stoul(cl);
    // A recv may have read past the blank line, so the body begins with what is already here.
    req.body = data.substr(head_end + 4);
    while (req.body.size() < want) {
      if (!wait_for(fd)) return;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      // Recorded before the handler runs, so a client that has its answer also finds its request
      // in requests().
      requests_.push_back(req);
    }
    Response r = handler_(req);
    // With `stall`, a body of 100 bytes is announced as 100100.
    std::string out = fmt::format("HTTP/1.1 {} Answer\r\nContent-Length: {}\r\nConnection: close\r\n", r.status,
                                  r.body.size() + (r.stall ? 100000 : 0));
    for (const auto& [k, v] : r.headers) out += fmt::format("{}: {}\r\n", k, v);
    out += "\r\n";
    send_all(fd, out);
    send_all(fd, r.body);
    if (r.stall) {
      // Silent until the client hangs up or the test ends.
      while (wait_for(fd)) {
        if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
      }
    }
  }
  void run() {
    while (wait_for(listen_fd_)) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve(fd);
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }

  Handler handler_;
  int listen_fd_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  // Declared before group_, which is built on it and has to be destroyed first.
  Threads threads_;
  WorkerGroup group_{threads_};
};

}  // namespace marlun::cull::pack::testing
