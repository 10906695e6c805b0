// Telling which program holds the other end of a loopback connection: this
// test's own client, a child that alone holds a socket it inherited, a client
// on a dual-stack socket, a port no one is connected from, and copies of a
// program under new names.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/socket_peer.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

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

std::optional<std::string> path_of(const std::optional<PeerProgram>& p) {
  return p ? std::optional<std::string>(p->path) : std::nullopt;
}

// A connection to `server_port` handed to `executable`, run as a child that
// alone holds it; the child is killed when this ends.
struct ChildClient {
  pid_t child = 0;
  std::uint16_t port = 0;

  ChildClient(const std::string& executable, std::uint16_t server_port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);  // inherited: no close-on-exec
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(server_port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) port = local_port_of(fd);
    const char* argv[] = {"sleep", "30", nullptr};
    if (::posix_spawn(&child, executable.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0) child = 0;
    ::close(fd);
  }
  ~ChildClient() {
    if (child == 0) return;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ChildClient(const ChildClient&) = delete;
  ChildClient& operator=(const ChildClient&) = delete;
};

TEST(LoopbackPeers, TheTestsOwnClientIsThisProgram) {
  testing::PortBlocker server(0);
  ASSERT_TRUE(server.ok());
  testing::RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  LoopbackPeers peers;
  EXPECT_EQ(path_of(peers.program_of({kLoopback, client.local_port()}, server.port())), own_executable());
  // Asked again, the process is tried first and found the same.
  EXPECT_EQ(path_of(peers.program_of({kLoopback, client.local_port()}, server.port())), own_executable());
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
  EXPECT_EQ(path_of(peers.program_of({kLoopback, port}, server.port())),
            std::filesystem::canonical("/bin/sleep").string());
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
  EXPECT_EQ(path_of(peers.program_of({kLoopback, local_port_of(fd)}, server.port())), own_executable());
  ::close(fd);
}

// Anyone can copy a program under as many names as they like, and each copy
// once counted as a program of its own. Copies in a folder others may write
// are one program, whatever their names; the system's own program, which
// only root could have put where it is, is one of its own.
TEST(LoopbackPeers, CopiesOfAProgramUnderNewNamesCountAsOneAndTheSystemsOwnAsItself) {
  testing::PortBlocker server(0);
  ASSERT_TRUE(server.ok());
  testing::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::string system_sleep = std::filesystem::canonical("/bin/sleep").string();
  std::vector<std::string> copies;
  for (const char* name : {"forger-1", "forger-2"}) {
    copies.push_back((dir / name).string());
    std::filesystem::copy_file(system_sleep, copies.back());
    std::filesystem::permissions(copies.back(), std::filesystem::perms::owner_all);
  }
  LoopbackPeers peers;
  ChildClient original(system_sleep, server.port());
  ChildClient first(copies[0], server.port());
  ChildClient second(copies[1], server.port());
  ASSERT_NE(original.child, 0);
  ASSERT_NE(first.child, 0);
  ASSERT_NE(second.child, 0);
  const auto a = peers.program_of({kLoopback, original.port}, server.port());
  const auto b = peers.program_of({kLoopback, first.port}, server.port());
  const auto c = peers.program_of({kLoopback, second.port}, server.port());
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->path, system_sleep);
  EXPECT_TRUE(a->identity.starts_with("file ")) << a->identity;
  EXPECT_EQ(b->path, copies[0]);
  EXPECT_EQ(c->path, copies[1]);
  EXPECT_EQ(b->identity, kUnplacedProgram);
  EXPECT_EQ(c->identity, kUnplacedProgram);
}

// What a program counts as, from its file and the folders above it.
TEST(LoopbackPeers, AProgramIsPlacedOnlyWhereRootAloneCouldHavePutIt) {
  testing::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::string system_sleep = std::filesystem::canonical("/bin/sleep").string();
  struct stat sleep_file {};
  ASSERT_EQ(::stat(system_sleep.c_str(), &sleep_file), 0);
  const std::string copy = (dir / "sleep").string();
  std::filesystem::copy_file(system_sleep, copy);
  struct stat copy_file {};
  ASSERT_EQ(::stat(copy.c_str(), &copy_file), 0);
  struct Case {
    const char* what;
    std::string path;
    const struct stat* file;
    bool placed;
  };
  for (const Case& k : {
           Case{"the system's program", system_sleep, &sleep_file, true},
           Case{"a copy in a folder others may write", copy, &copy_file, false},
           Case{"another name than the running file's", "/bin/sh", &sleep_file, false},
           Case{"a name that leads nowhere", "/usr/bin/no-such-program", &sleep_file, false},
           Case{"a name that is not absolute", "bin/sleep", &sleep_file, false},
           Case{"no name at all", "", &sleep_file, false},
       }) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(program_identity(k.path, *k.file) != kUnplacedProgram, k.placed);
  }
}

}  // namespace
}  // namespace marlun::platform
