// Telling which program holds the other end of a loopback connection: this
// test's own client, a child that alone holds a socket it inherited, a client
// on a dual-stack socket, and a port no one is connected from.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/os/socket_peer.hpp"
#include "tests/support/raw_client.hpp"

extern char** environ;

namespace marlun::platform {
namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

std::uint16_t local_port_of(int fd) {
  sockaddr_storage at{};
  socklen_t len = sizeof at;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0) return 0;
  return at.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&at)->sin6_port)
                                  : ntohs(reinterpret_cast<sockaddr_in*>(&at)->sin_port);
}

std::string own_executable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

TEST(LoopbackPeers, TheTestsOwnClientIsThisProgram) {
  testing::PortBlocker server(0);
  ASSERT_TRUE(server.ok());
  testing::RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  LoopbackPeers peers;
  EXPECT_EQ(peers.program_of({kLoopback, client.local_port()}, server.port()), own_executable());
  // Asked again, the process is tried first and found the same.
  EXPECT_EQ(peers.program_of({kLoopback, client.local_port()}, server.port()), own_executable());
  // A connection to another port, or from a port no one uses, is no one's.
  EXPECT_EQ(peers.program_of({kLoopback, client.local_port()}, static_cast<std::uint16_t>(server.port() + 1)),
            std::nullopt);
  EXPECT_EQ(peers.program_of({kLoopback, 1}, server.port()), std::nullopt);
}

// A program that connects and hands the socket to a child, keeping none
// itself: the child is the one that asks.
TEST(LoopbackPeers, AChildThatAloneHoldsTheSocketIsTheProgramThatAsks) {
  testing::PortBlocker server(0);
  ASSERT_TRUE(server.ok());
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);  // inherited: no close-on-exec
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(server.port());
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  const std::uint16_t port = local_port_of(fd);
  pid_t child = 0;
  const char* argv[] = {"sleep", "30", nullptr};
  ASSERT_EQ(::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  ::close(fd);
  LoopbackPeers peers;
  EXPECT_EQ(peers.program_of({kLoopback, port}, server.port()), std::filesystem::canonical("/bin/sleep").string());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(peers.program_of({kLoopback, port}, server.port()), std::nullopt);
}

// An IPv6 socket that reaches 127.0.0.1 as ::ffff:127.0.0.1 is listed among
// the IPv6 sockets.
TEST(LoopbackPeers, ADualStackClientIsFoundToo) {
  testing::PortBlocker server(0);
  ASSERT_TRUE(server.ok());
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in6 at{};
  at.sin6_family = AF_INET6;
  at.sin6_port = htons(server.port());
  ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &at.sin6_addr), 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  LoopbackPeers peers;
  EXPECT_EQ(peers.program_of({kLoopback, local_port_of(fd)}, server.port()), own_executable());
  ::close(fd);
}

}  // namespace
}  // namespace marlun::platform
