// The outside tunnel as WebKit meets it, a CONNECT proxy on 127.0.0.1, with
// the collect downloads' guard and a stub for the name lookup: a granted
// name that resolves (or is rebound) to this computer, through loopback or
// any of its interfaces' addresses, or to the local network is refused where
// the connection would open, and a public address is connected, here to a
// local peer standing in for it. Only a caller with the run's credential
// gets anywhere.

#include "platform/shell/outside_tunnel.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/base64.hpp"
#include "core/net/addresses.hpp"
#include "platform/os/interface_addresses.hpp"
#include "tests/support/interface_address.hpp"
#include "tests/support/loopback_listener.hpp"
#include "tests/support/raw_client.hpp"

namespace marlun::platform::shell {
namespace {

using namespace std::chrono_literals;

// Up to the end of the answer's head, or everything until the tunnel closes.
std::string read_head(int fd) {
  std::string out;
  char c = 0;
  while (out.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) out += c;
  return out;
}

std::string read_rest(int fd) {
  std::string out;
  char chunk[1024];
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) out.append(chunk, static_cast<std::size_t>(n));
  return out;
}

std::string address_text(const sockaddr* a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a->sa_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  else if (a->sa_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
  return text;
}

// The stand-in for an outside host: answers each connection's first bytes
// with "echo:" and them, and counts the connections it took.
void echo(int c) {
  const timeval patience{5, 0};
  ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  char chunk[256];
  const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
  if (n > 0) {
    const std::string answer = "echo:" + std::string(chunk, static_cast<std::size_t>(n));
    ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
  }
}

class OutsideTunnelTest : public ::testing::Test {
 protected:
  // First, so that it outlasts whatever it runs.
  Threads threads_;

  void SetUp() override {
    ASSERT_NE(peer_.port(), 0);
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    start({});
  }

  void TearDown() override {
    tunnel_.reset();
    for (int i = 0; i < 20; ++i) g_main_context_iteration(context_, FALSE);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // `redirect`: whether connections past the guard go to the peer instead
  // of the address judged.
  void start(OutsideTunnelSettings extra, bool redirect = true) {
    OutsideTunnelSettings settings = std::move(extra);
    settings.address_allowed = [this](const sockaddr* a) { return net::socket_address_allowed(a, own_); };
    settings.refused_text = std::string(net::kBlockedAddress);
    settings.resolve = [this](const std::string& host) {
      std::lock_guard lock(mutex_);
      ++lookups_;
      auto found = names_.find(host);
      if (found == names_.end()) return std::vector<std::string>{};
      std::vector<std::string> out = found->second;
      if (auto later = rebound_.find(host); later != rebound_.end()) found->second = later->second;
      return out;
    };
    if (redirect)
      settings.redirect = [this](const sockaddr* judged) {
        std::lock_guard lock(mutex_);
        dialled_.push_back(address_text(judged));
        return peer_.port();
      };
    tunnel_.emplace();
    auto port = tunnel_->start(std::move(settings), threads_);
    ASSERT_TRUE(port) << port.error();
    port_ = *port;
  }

  template <class T>
  T pump(std::future<T> done) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (done.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < give_up) {
      g_main_context_iteration(context_, FALSE);
      std::this_thread::sleep_for(1ms);
    }
    return done.get();
  }

  struct Outcome {
    std::string head;
    std::string after;  // the peer's answer through an open tunnel, or the refusal's body
  };
  // `request` with the run's credential after its first line, as the
  // application's web views send it.
  std::string with_credential(std::string request, std::string_view user = {}, std::string_view password = {}) {
    const OutsideTunnelCredential& mine = tunnel_->credential();
    const std::string pair = std::string(user.empty() ? mine.user : user) + ":" +
                             std::string(password.empty() ? mine.password.view() : password);
    const std::size_t line_end = request.find("\r\n");
    if (line_end == std::string::npos) return request;
    return request.insert(line_end + 2, "Proxy-Authorization: Basic " + base64_encode(pair) + "\r\n");
  }

  // One request as it is, then "ping" when the tunnel opened.
  Outcome connect_through(std::string request) {
    return pump(testing::run_beside(threads_, [port = port_, request = std::move(request)] {
      Outcome out;
      const int fd = testing::connect_loopback(port);
      if (fd < 0) return Outcome{"no connection", ""};
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      out.head = read_head(fd);
      // A challenge leaves the connection open for the answer to it.
      if (out.head.starts_with("HTTP/1.1 407 ")) {
        ::close(fd);
        return out;
      }
      if (out.head.starts_with("HTTP/1.1 200 ")) ::send(fd, "ping", 4, MSG_NOSIGNAL);
      out.after = read_rest(fd);
      ::close(fd);
      return out;
    }));
  }
  static std::string connect_head(const std::string& authority) {
    return "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
  }
  Outcome connect_to_host(const std::string& authority) {
    return connect_through(with_credential(connect_head(authority)));
  }

  std::vector<std::string> dialled() {
    std::lock_guard lock(mutex_);
    return dialled_;
  }

  testing::LoopbackListener peer_{echo};
  GMainContext* context_ = nullptr;
  // This computer's addresses, as the guard asks for them.
  net::OwnAddresses own_ = platform::interface_addresses;
  std::optional<OutsideTunnel> tunnel_;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> names_;
  std::map<std::string, std::vector<std::string>> rebound_;
  int lookups_ = 0;
  std::vector<std::string> dialled_;
};

TEST_F(OutsideTunnelTest, AGrantedNameLeadingToThisComputerOrTheLocalNetworkIsRefusedAtConnect) {
  const char* local[] = {"127.0.0.1",          "127.3.4.5",       "10.20.30.40", "192.168.1.20",
                         "172.16.0.9",         "169.254.169.254", "::1",         "::ffff:127.0.0.1",
                         "::ffff:192.168.0.1", "fd00::5",         "fe80::1",     "0.0.0.0"};
  for (const char* address : local) {
    SCOPED_TRACE(address);
    names_["plugin.example.com"] = {address};
    const Outcome got = connect_to_host("plugin.example.com:443");
    EXPECT_TRUE(got.head.starts_with("HTTP/1.1 403 ")) << got.head;
    EXPECT_EQ(got.after, "blocked: local/private network address");
  }
  EXPECT_TRUE(dialled().empty());
  EXPECT_EQ(peer_.accepted(), 0);
}

TEST_F(OutsideTunnelTest, APublicAddressIsConnectedAndCarriesBytesBothWays) {
  for (const char* address : {"93.184.216.34", "2606:2800:21f:cb07:6820:80da:af6b:8b2c"}) {
    SCOPED_TRACE(address);
    names_["plugin.example.com"] = {address};
    const Outcome got = connect_to_host("plugin.example.com:8443");
    EXPECT_EQ(got.head, "HTTP/1.1 200 Connection established\r\n\r\n");
    EXPECT_EQ(got.after, "echo:ping");
  }
  EXPECT_EQ(dialled(), (std::vector<std::string>{"93.184.216.34", "2606:2800:21f:cb07:6820:80da:af6b:8b2c"}));
  EXPECT_EQ(peer_.accepted(), 2);
}

// Among a name's addresses only those past the guard are tried, in the
// resolver's order; and the address connected is the one the single lookup
// gave, whatever the name resolves to a moment later.
TEST_F(OutsideTunnelTest, OnlyTheAddressesJudgedAreConnectedAndTheNameIsLookedUpOnce) {
  names_["mixed.example.com"] = {"10.0.0.7", "::1", "93.184.216.34", "192.168.0.2"};
  const Outcome mixed = connect_to_host("mixed.example.com:443");
  EXPECT_EQ(mixed.after, "echo:ping") << mixed.head;
  EXPECT_EQ(dialled(), (std::vector<std::string>{"93.184.216.34"}));

  names_["rebind.example.com"] = {"93.184.216.35"};
  rebound_["rebind.example.com"] = {"127.0.0.1"};
  lookups_ = 0;
  const Outcome first = connect_to_host("rebind.example.com:443");
  EXPECT_EQ(first.after, "echo:ping") << first.head;
  EXPECT_EQ(lookups_, 1);
  const Outcome second = connect_to_host("rebind.example.com:443");
  EXPECT_TRUE(second.head.starts_with("HTTP/1.1 403 ")) << second.head;
  EXPECT_EQ(dialled(), (std::vector<std::string>{"93.184.216.34", "93.184.216.35"}));
}

TEST_F(OutsideTunnelTest, AnythingButAConnectToAHostAndPortIsRefused) {
  names_["plugin.example.com"] = {"93.184.216.34"};
  std::string oversized = "CONNECT plugin.example.com:443 HTTP/1.1\r\nX: ";
  oversized.resize(8192, 'x');
  struct Case {
    std::string request;
    const char* status;
  } cases[] = {
      {"GET http://plugin.example.com/ HTTP/1.1\r\nHost: plugin.example.com\r\n\r\n", "405"},
      {"CONNECT plugin.example.com HTTP/1.1\r\n\r\n", "400"},
      {"CONNECT plugin.example.com:0 HTTP/1.1\r\n\r\n", "400"},
      {"CONNECT plugin.example.com:65536 HTTP/1.1\r\n\r\n", "400"},
      {"CONNECT ::1:443 HTTP/1.1\r\n\r\n", "400"},
      {"CONNECT plugin.example.com:443 SPDY/3\r\n\r\n", "400"},
      // All of it read before the answer, so the close is a clean one.
      {oversized, "431"},
      {"CONNECT unknown.example.com:443 HTTP/1.1\r\n\r\n", "502"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    const Outcome got = connect_through(with_credential(c.request));
    EXPECT_TRUE(got.head.starts_with(std::string("HTTP/1.1 ") + c.status + " ")) << got.head;
  }
  EXPECT_TRUE(dialled().empty());
}

// A caller that never finishes its head holds nothing of anyone else's.
TEST_F(OutsideTunnelTest, ASilentCallerIsCutOffAndLocksNobodyOut) {
  tunnel_.reset();
  OutsideTunnelSettings quick;
  quick.head_time = 200ms;
  start(std::move(quick));
  names_["plugin.example.com"] = {"93.184.216.34"};
  // Opened while the loop runs: past the listen backlog a connect waits for accepts.
  std::vector<int> silent = pump(testing::run_beside(threads_, [port = port_] {
    std::vector<int> fds;
    for (int i = 0; i < 20; ++i) fds.push_back(testing::connect_loopback(port));
    return fds;
  }));
  const Outcome got = connect_to_host("plugin.example.com:443");
  EXPECT_EQ(got.after, "echo:ping") << got.head;
  // The end of the stream, not the test's patience running out.
  const ssize_t cut = pump(testing::run_beside(threads_, [fd = silent.front()] {
    char c = 0;
    return ::recv(fd, &c, 1, 0);
  }));
  EXPECT_EQ(cut, 0);
  for (int fd : silent) ::close(fd);
}

// Past its bound of heads still arriving, the oldest gives way to a
// newcomer (closed unanswered, as a proxy does), and a web view's CONNECT
// sent whole with its connect still opens.
TEST_F(OutsideTunnelTest, TheOldestUnfinishedHeadGivesWayToANewcomer) {
  tunnel_.reset();
  OutsideTunnelSettings small;
  small.max_unfinished = 8;
  start(std::move(small));
  names_["plugin.example.com"] = {"93.184.216.34"};
  std::vector<std::unique_ptr<testing::RawClient>> heads;
  for (int i = 0; i < 8; ++i) {
    heads.push_back(std::make_unique<testing::RawClient>(port_));
    ASSERT_TRUE(heads.back()->send("C"));
  }
  std::this_thread::sleep_for(100ms);
  const Outcome got = connect_to_host("plugin.example.com:443");
  EXPECT_EQ(got.after, "echo:ping") << got.head;
  testing::RawClient newcomer(port_);
  ASSERT_TRUE(newcomer.send("C"));
  EXPECT_EQ(heads.front()->read_all(), std::optional<std::string>(""));
}

// Another process on this computer, which was never given the credential:
// whatever it sends, it is answered 407 and nothing is looked up or dialled.
TEST_F(OutsideTunnelTest, ACallerWithoutTheRunsCredentialIsRefusedBeforeAnythingIsLookedUp) {
  names_["public.example.com"] = {"93.184.216.34"};
  const std::string head = connect_head("public.example.com:443");
  const std::string forged = "CONNECT public.example.com:443 HTTP/1.1\r\nHost: public.example.com:443\r\n";
  const std::string guesses[] = {
      head,
      with_credential(head, {}, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"),
      with_credential(head, "someone-else"),
      forged + "Proxy-Authorization: Bearer " + std::string(tunnel_->credential().password.view()) + "\r\n\r\n",
      forged + "Proxy-Authorization: Basic\r\n\r\n",
      forged + "Authorization: Basic " +
          base64_encode("marlun-studio:" + std::string(tunnel_->credential().password.view())) + "\r\n\r\n",
      "GET http://public.example.com/ HTTP/1.1\r\nHost: public.example.com\r\n\r\n",
  };
  for (const std::string& request : guesses) {
    SCOPED_TRACE(request);
    const Outcome got = connect_through(request);
    EXPECT_TRUE(got.head.starts_with("HTTP/1.1 407 ")) << got.head;
    EXPECT_NE(got.head.find("\r\nProxy-Authenticate: Basic realm="), std::string::npos) << got.head;
  }
  EXPECT_EQ(lookups_, 0);
  EXPECT_TRUE(dialled().empty());
  EXPECT_EQ(peer_.accepted(), 0);

  // The credential of this run, in the header's own spelling or another, goes through.
  std::string shouted = with_credential(head);
  shouted.replace(shouted.find("Proxy-Authorization: Basic"), 26, "PROXY-AUTHORIZATION:   basic");
  for (const std::string& request : {with_credential(head), shouted}) {
    const Outcome got = connect_through(request);
    EXPECT_EQ(got.after, "echo:ping") << got.head;
  }
  // A web view meets the 407 first and answers it on the same connection.
  const std::string answer = with_credential(head);
  const Outcome twice = pump(testing::run_beside(threads_, [port = port_, head, answer] {
    Outcome out;
    const int fd = testing::connect_loopback(port);
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    out.head = read_head(fd);
    std::string body(std::string_view("proxy credentials required").size(), '\0');
    ::recv(fd, body.data(), body.size(), MSG_WAITALL);
    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    out.after = read_head(fd);
    ::send(fd, "ping", 4, MSG_NOSIGNAL);
    out.after += read_rest(fd);
    ::close(fd);
    return out;
  }));
  EXPECT_TRUE(twice.head.starts_with("HTTP/1.1 407 ")) << twice.head;
  EXPECT_EQ(twice.after, "HTTP/1.1 200 Connection established\r\n\r\necho:ping");
  EXPECT_EQ(peer_.accepted(), 3);
}

// A service that listens on this machine's own interface address: a granted
// name that leads there, in IPv4 or its IPv6-mapped form, is refused like
// loopback, and the service takes no connection.
TEST_F(OutsideTunnelTest, ANameLeadingToThisComputersOwnInterfaceAddressIsRefusedAtConnect) {
  const std::optional<sockaddr_in> here = testing::non_loopback_interface_v4();
  if (!here) GTEST_SKIP() << "this machine has no address besides loopback";
  testing::LoopbackListener local(echo, here);
  ASSERT_NE(local.port(), 0);
  tunnel_.reset();
  start({}, false);
  const std::string text = address_text(reinterpret_cast<const sockaddr*>(&*here));
  for (const std::string& address : {text, "::ffff:" + text}) {
    SCOPED_TRACE(address);
    names_["plugin.example.com"] = {address};
    const Outcome got = connect_to_host("plugin.example.com:" + std::to_string(local.port()));
    EXPECT_TRUE(got.head.starts_with("HTTP/1.1 403 ")) << got.head;
    EXPECT_EQ(got.after, "blocked: local/private network address");
  }
  EXPECT_EQ(local.accepted(), 0);
}

// A global IPv6 address of a local interface (the list is injected, as the
// machine may have none) is refused from the moment the interface has it,
// and so is every address while the interfaces cannot be read.
TEST_F(OutsideTunnelTest, AGlobalAddressALocalInterfaceGainsIsRefusedFromThenOn) {
  const std::string global = "2a00:1450:4001:81c::200e";
  struct Interfaces {
    std::vector<net::IpAddress> addresses;
    bool readable = true;
  };
  auto machine = std::make_shared<Interfaces>();
  machine->addresses = {*net::parse_ip_address("127.0.0.1"), *net::parse_ip_address("::1")};
  own_ = [machine]() -> std::expected<std::vector<net::IpAddress>, std::string> {
    if (!machine->readable) return std::unexpected(std::string("Too many open files (os error 24)"));
    return machine->addresses;
  };
  names_["plugin.example.com"] = {global};
  const Outcome before = connect_to_host("plugin.example.com:443");
  EXPECT_EQ(before.after, "echo:ping") << before.head;

  machine->addresses.push_back(*net::parse_ip_address(global));
  const Outcome after = connect_to_host("plugin.example.com:443");
  EXPECT_TRUE(after.head.starts_with("HTTP/1.1 403 ")) << after.head;
  EXPECT_EQ(after.after, "blocked: local/private network address");

  machine->addresses.pop_back();
  machine->readable = false;
  const Outcome unknown = connect_to_host("plugin.example.com:443");
  EXPECT_TRUE(unknown.head.starts_with("HTTP/1.1 403 ")) << unknown.head;
  EXPECT_EQ(dialled(), std::vector<std::string>{global});
}

}  // namespace
}  // namespace marlun::platform::shell
