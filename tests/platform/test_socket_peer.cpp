// Telling who holds the other end of a loopback connection: this test's own
// client, a child that alone holds a socket it inherited, a client on a
// dual-stack socket, a port no one is connected from, copies of a program
// under new names, a process that is not dumpable, another account's socket,
// and the walk's budget and its locking.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/threads.hpp"
#include "platform/os/socket_peer.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/self_child.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::platform {
namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

// The tests that are not about the walk's budget give it room: under a loaded
// machine a walk of every process can outlast the program's 50 ms.
LoopbackPeerSettings unhurried() {
  LoopbackPeerSettings settings;
  settings.walk_budget = std::chrono::seconds(30);
  return settings;
}

std::uint16_t local_port_of(int fd) {
  sockaddr_storage at{};
  socklen_t len = sizeof at;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0) return 0;
  return at.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&at)->sin6_port)
                                  : ntohs(reinterpret_cast<sockaddr_in*>(&at)->sin_port);
}

std::string own_executable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// The path of the program seen holding the socket, none when none was.
std::optional<std::string> path_of(const PeerProgram& p) {
  return p.path.empty() ? std::nullopt : std::optional<std::string>(p.path);
}

// A connection to `server_port` handed to `executable` (a sleep), run as a
// child that alone holds it; the port it connected from.
struct ChildClient {
  testing::Child process;
  pid_t child = 0;
  std::uint16_t port = 0;

  ChildClient(const std::string& executable, std::uint16_t server_port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(server_port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) port = local_port_of(fd);
    process = testing::spawn({.argv = {executable, "30"}, .pass_fds = {fd}, .what = executable + " holding a socket"});
    child = process.started() ? process.pid() : 0;
    ::close(fd);
  }
};

// A child of this test (the test program started again) that runs `role`,
// says so, and waits to be killed; it holds the descriptors handed to it as
// 4, 5, ...
struct RoleChild {
  testing::Child process;
  pid_t child = 0;

  explicit RoleChild(const char* role, std::vector<int> handed = {}) {
    auto ready = testing::Pipe::make();
    if (!ready) return;
    handed.insert(handed.begin(), ready->write.get());
    process = testing::start_child_role(role, {}, {.pass_fds = handed, .what = role});
    ready->write.reset();
    char byte = 0;
    if (process.started() &&
        testing::read_by(ready->read.get(), &byte, 1, testing::SpawnClock::now() + std::chrono::minutes(1)).got == 1)
      child = process.pid();
  }
};

// Says so on descriptor 3 and waits to be killed, holding what it was handed.
[[noreturn]] void say_ready_and_wait() {
  const char byte = 1;
  (void)!::write(3, &byte, 1);
  ::close(3);
  for (;;) ::pause();
}

// A process that is not dumpable, as a sandboxed browser's often are.
MARLUN_CHILD_ROLE(hold_as_a_non_dumpable_process) {
  (void)args;
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  say_ready_and_wait();
}

constexpr int kDescriptors = 4000;

// A process full of descriptors.
MARLUN_CHILD_ROLE(hoard_descriptors) {
  (void)args;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kDescriptors + 64);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  const int null = ::open("/dev/null", O_RDONLY);
  for (int k = 0; k < kDescriptors && ::dup(null) >= 0; ++k) {
  }
  say_ready_and_wait();
}

// A socket connected to `server_port` that a child alone holds once it has
// been handed to it and this process has let it go.
struct HeldSocket {
  int fd = -1;
  std::uint16_t port = 0;
  explicit HeldSocket(std::uint16_t server_port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(server_port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) port = local_port_of(fd);
  }
  void hand_over() {
    ::close(fd);
    fd = -1;
  }
  ~HeldSocket() {
    if (fd >= 0) ::close(fd);
  }
};

// A clock that moves one millisecond each time it is read, and counts them.
struct CountedClock {
  std::atomic<int> reads{0};
  std::function<std::chrono::steady_clock::time_point()> clock() {
    return [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(++reads)); };
  }
};

TEST(LoopbackPeers, TheTestsOwnClientIsThisProgram) {
  testing::PortBlocker server(0);
  ASSERT_TRUE(server.ok());
  testing::RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  LoopbackPeers peers(unhurried());
  EXPECT_EQ(path_of(peers.program_of({kLoopback, client.local_port()}, server.port())), own_executable());
  // Asked again, the process is tried first and found the same.
  EXPECT_EQ(path_of(peers.program_of({kLoopback, client.local_port()}, server.port())), own_executable());
  // A connection to another port, or from a port no one uses, is no one's.
  for (const PeerProgram& none :
       {peers.program_of({kLoopback, client.local_port()}, static_cast<std::uint16_t>(server.port() + 1)),
        peers.program_of({kLoopback, 1}, server.port())}) {
    EXPECT_EQ(none.account, PeerProgram::Account::Unknown);
    EXPECT_EQ(none.identity, kUnknownAccount);
  }
}

// A program that connects and hands the socket to a child, keeping none
// itself: the child is the one that asks.
TEST(LoopbackPeers, AChildThatAloneHoldsTheSocketIsTheProgramThatAsks) {
  testing::PortBlocker server(0);
  ASSERT_TRUE(server.ok());
  ChildClient client("/bin/sleep", server.port());
  ASSERT_NE(client.child, 0) << client.process.error();
  ASSERT_NE(client.port, 0);
  LoopbackPeers peers(unhurried());
  EXPECT_EQ(path_of(peers.program_of({kLoopback, client.port}, server.port())),
            std::filesystem::canonical("/bin/sleep").string());
  auto ended = client.process.kill();
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(path_of(peers.program_of({kLoopback, client.port}, server.port())), std::nullopt);
}

// An IPv6 socket that reaches 127.0.0.1 as ::ffff:127.0.0.1 is found by the
// IPv4 look-up, as the kernel lists it.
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
  LoopbackPeers peers(unhurried());
  EXPECT_EQ(path_of(peers.program_of({kLoopback, local_port_of(fd)}, server.port())), own_executable());
  ::close(fd);
}

// Anyone can copy a program under as many names as they like: copies in a
// folder others may write are one program, whatever their names; the
// system's own program, which only root could have put where it is, is one of
// its own.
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
  LoopbackPeers peers(unhurried());
  ChildClient original(system_sleep, server.port());
  ChildClient first(copies[0], server.port());
  ChildClient second(copies[1], server.port());
  ASSERT_NE(original.child, 0);
  ASSERT_NE(first.child, 0);
  ASSERT_NE(second.child, 0);
  const auto a = peers.program_of({kLoopback, original.port}, server.port());
  const auto b = peers.program_of({kLoopback, first.port}, server.port());
  const auto c = peers.program_of({kLoopback, second.port}, server.port());
  EXPECT_EQ(a.path, system_sleep);
  EXPECT_TRUE(a.identity.starts_with("file ")) << a.identity;
  EXPECT_TRUE(a.system_program());
  EXPECT_EQ(b.path, copies[0]);
  EXPECT_EQ(c.path, copies[1]);
  EXPECT_EQ(b.identity, kUnplacedProgram);
  EXPECT_EQ(c.identity, kUnplacedProgram);
  EXPECT_FALSE(b.system_program());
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

namespace marlun::platform {
namespace {

// A sandboxed browser's processes are often not dumpable: their /proc
// entries become root's, and another user cannot look into them. Such a
// process is still of this account, and is never taken for another's.
TEST(LoopbackPeers, ANonDumpableProcessIsOfThisAccountSeenOrNot) {
  testing::PortBlocker server(0);
  ASSERT_TRUE(server.ok());
  HeldSocket socket(server.port());
  ASSERT_NE(socket.port, 0);
  RoleChild sandboxed("hold_as_a_non_dumpable_process", {socket.fd});
  ASSERT_GT(sandboxed.child, 0);
  socket.hand_over();
  LoopbackPeers peers(unhurried());
  const PeerProgram asker = peers.program_of({kLoopback, socket.port}, server.port());
  EXPECT_EQ(asker.account, PeerProgram::Account::Own);
  EXPECT_EQ(asker.uid, ::getuid());
  EXPECT_FALSE(asker.other_account());
  if (::getuid() != 0) {
    EXPECT_EQ(asker.path, "");
    EXPECT_EQ(asker.identity, kUnseenProgram);
  } else {
    // Root may look into any process.
    EXPECT_EQ(asker.path, own_executable());
  }
}

// Another account's socket is that account's, whichever process holds it:
// its processes are not looked into at all, and each account is an asker of
// its own.
TEST(LoopbackPeers, AnotherAccountsSocketIsThatAccountsWithoutAWalk) {
  testing::PortBlocker server(0);
  ASSERT_TRUE(server.ok());
  testing::RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  const std::uint32_t other = ::getuid() + 4321;
  CountedClock clock;
  LoopbackPeerSettings settings;
  settings.clock = clock.clock();
  settings.find_socket = [other](LoopbackEnd peer, std::uint16_t port) {
    auto found = find_loopback_socket(peer, port);
    if (found) found->uid = other;
    return found;
  };
  LoopbackPeers peers(settings);
  const PeerProgram asker = peers.program_of({kLoopback, client.local_port()}, server.port());
  EXPECT_EQ(asker.account, PeerProgram::Account::Other);
  EXPECT_EQ(asker.uid, other);
  EXPECT_EQ(asker.path, "");
  EXPECT_EQ(asker.identity, std::string(kAccountPrefix) + std::to_string(other));
  EXPECT_FALSE(asker.system_program());
  EXPECT_EQ(clock.reads.load(), 0);
}

// Who keeps a port of the range from the program: a listener, and a socket
// bound there without listening (as a program about to listen, or one that
// means only to keep the port), each with its account, each port once.
TEST(PortListeners, ListenersAndSocketsBoundWithoutListeningAreNamedWithTheirAccount) {
  testing::PortBlocker listening(0);
  ASSERT_TRUE(listening.ok());
  const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at = testing::loopback_address(0);
  socklen_t len = sizeof at;
  ASSERT_EQ(::bind(bound, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&at), &len), 0);
  const std::uint16_t bound_port = ntohs(at.sin_port);
  for (const std::uint16_t port : {listening.port(), bound_port}) {
    SCOPED_TRACE(port);
    const std::vector<PortListener> found = find_port_listeners(port, std::uint32_t{port} + 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].port, port);
    EXPECT_EQ(found[0].uid, ::getuid());
  }
  ::close(bound);
  EXPECT_TRUE(find_port_listeners(bound_port, std::uint32_t{bound_port} + 1).empty());
}

// Processes that hold thousands of descriptors each stand before the holder
// in /proc. The walk has a budget of time (here counted in clock reads, one a
// descriptor); past it the asker is this account's program that cannot be
// seen.
TEST(LoopbackPeers, TheWalkGivesUpWithinItsBudgetPastProcessesFullOfDescriptors) {
  testing::PortBlocker server(0);
  ASSERT_TRUE(server.ok());
  std::vector<std::unique_ptr<RoleChild>> hoarders;
  for (int i = 0; i < 4; ++i) hoarders.push_back(std::make_unique<RoleChild>("hoard_descriptors"));
  for (const auto& h : hoarders) ASSERT_GT(h->child, 0);
  // Started after them, so the walk through /proc meets them first.
  ChildClient holder("/bin/sleep", server.port());
  ASSERT_NE(holder.child, 0);
  const std::string sleep_path = std::filesystem::canonical("/bin/sleep").string();

  CountedClock clock;
  LoopbackPeerSettings settings;
  settings.clock = clock.clock();
  LoopbackPeers bounded(settings);
  const PeerProgram unseen = bounded.program_of({kLoopback, holder.port}, server.port());
  EXPECT_EQ(unseen.account, PeerProgram::Account::Own);
  EXPECT_EQ(unseen.path, "");
  EXPECT_EQ(unseen.identity, kUnseenProgram);
  EXPECT_LE(clock.reads.load(), 52);

  // Without the bound, the same walk reads them all before it finds the holder.
  clock.reads = 0;
  settings.walk_budget = std::chrono::hours(1000);
  LoopbackPeers unbounded(settings);
  EXPECT_EQ(path_of(unbounded.program_of({kLoopback, holder.port}, server.port())), sleep_path);
  EXPECT_GT(clock.reads.load(), 4 * kDescriptors);
}

// One look-up that is still walking does not hold up the next: a client
// found again among the recent holders is answered meanwhile.
TEST(LoopbackPeers, ALookUpDoesNotWaitForAnotherStillWalking) {
  testing::PortBlocker server(0);
  ASSERT_TRUE(server.ok());
  testing::RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  ChildClient far(("/bin/sleep"), server.port());
  ASSERT_NE(far.child, 0);
  std::mutex mutex;
  std::condition_variable changed;
  bool stalled = false, released = false;
  std::atomic<bool> stall_next{false};
  LoopbackPeerSettings settings;
  settings.walk_budget = std::chrono::hours(1);
  settings.clock = [&] {
    if (stall_next.exchange(false)) {
      std::unique_lock lock(mutex);
      stalled = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    }
    return std::chrono::steady_clock::now();
  };
  LoopbackPeers peers(settings);
  ASSERT_EQ(path_of(peers.program_of({kLoopback, client.local_port()}, server.port())), own_executable());

  Threads threads;
  WorkerGroup walker(threads);
  stall_next = true;
  walker.start("test-walker", [&] { (void)peers.program_of({kLoopback, far.port}, server.port()); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return stalled; }));
  }
  std::optional<std::string> again;
  WorkerGroup asker(threads);
  std::atomic<bool> answered{false};
  asker.start("test-asker", [&] {
    again = path_of(peers.program_of({kLoopback, client.local_port()}, server.port()));
    answered = true;
  });
  for (int i = 0; i < 3000 && !answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool in_time = answered.load();
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  asker.wait();
  walker.wait();
  EXPECT_TRUE(in_time);
  EXPECT_EQ(again, own_executable());
}

}  // namespace
}  // namespace marlun::platform
