#pragma once
// The one way the tests and the benchmarks start a child process: a fresh
// program through posix_spawn, never a fork that goes on running this
// program's code. A fork keeps every lock that another thread of the parent
// held at that instant (the sanitizers' allocator, a pool's queue, a
// library's) held for ever in the child; posix_spawn's child runs nothing
// but the system calls that set up its descriptors before exec. Its argument
// vector and environment are built here, before the spawn.
//
// Each child leads a process group of its own, and every wait for it is
// bounded: past its deadline the child and its group are killed and the wait
// says which child it was (SpawnSpec::what), so that a hang costs seconds and
// names itself. Child descriptors are only standard input, output and error
// and the ones handed over (SpawnSpec::pass_fds, as 3, 4, ...).
//
// No test framework here: the benchmarks start their children this way too.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace marlun::testing {

using SpawnClock = std::chrono::steady_clock;

// How long a child may take when its caller names no time: far more than any
// child of a test needs on a loaded machine, well within CTest's limit for a
// whole suite.
inline constexpr std::chrono::milliseconds kChildDeadline = std::chrono::seconds(120);

// A descriptor of this process, closed with the object.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // The descriptor is the caller's to close from now on.
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Both ends close-on-exec: a child gets an end only through pass_fds, so no
// other child started meanwhile holds it and hides its end of file.
struct Pipe {
  Fd read, write;
  static std::optional<Pipe> make() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{Fd(fds[0]), Fd(fds[1])};
  }
};

// What one of the child's standard streams is.
struct Stream {
  enum class Kind { inherit, null, file, append, fd };
  Kind kind = Kind::inherit;
  std::filesystem::path path = {};  // file: read (input) or written anew (output); append: added to
  int fd = -1;                      // fd: a descriptor of this process, left open here

  static Stream inherit() { return {}; }
  static Stream null() { return {Kind::null, {}, -1}; }
  static Stream file(std::filesystem::path p) { return {Kind::file, std::move(p), -1}; }
  static Stream append_to(std::filesystem::path p) { return {Kind::append, std::move(p), -1}; }
  static Stream from(int fd) { return {Kind::fd, {}, fd}; }
};

struct SpawnSpec {
  // argv[0] is the program: a path, or a name looked for on PATH.
  std::vector<std::string> argv = {};
  // None: this process's environment as it is at the spawn.
  std::optional<std::vector<std::string>> env = {};
  // "NAME=value" entries put over env; a NAME there is replaced.
  std::vector<std::string> set_env = {};
  // Names taken out of env; one that ends in '*' takes every name it begins.
  std::vector<std::string> drop_env = {};
  Stream in = Stream::null();
  Stream out = Stream::inherit();
  Stream err = Stream::inherit();
  // These descriptors of this process become 3, 4, ... in the child.
  std::vector<int> pass_fds = {};
  std::optional<std::filesystem::path> cwd = {};
  // What the child is, for every message about it: a trial, a tool.
  std::string what = {};
};

// How a child ended.
struct Ended {
  int status = 0;     // as waitpid gives it
  long peak_kib = 0;  // its largest resident size

  bool exited() const { return WIFEXITED(status); }
  bool exited_with(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
  bool killed_by(int signal) const { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }
  // The exit code, or 128 + the signal that ended it, as a shell tells them.
  int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }
  std::string text() const {
    if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
    const int sig = WTERMSIG(status);
    const char* name = ::sigabbrev_np(sig);
    return "ended by signal " + std::to_string(sig) + (name ? std::string(" (SIG") + name + ")" : std::string());
  }
};

namespace spawn_detail {

inline std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

inline bool env_dropped(std::string_view entry, const std::vector<std::string>& drop) {
  const std::string_view name = entry.substr(0, entry.find('='));
  for (const std::string& d : drop) {
    if (!d.empty() && d.back() == '*' ? name.starts_with(std::string_view(d).substr(0, d.size() - 1)) : name == d)
      return true;
  }
  return false;
}

inline std::vector<std::string> child_environment(const SpawnSpec& spec) {
  std::vector<std::string> env;
  if (spec.env) {
    env = *spec.env;
  } else {
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  }
  std::vector<std::string> drop = spec.drop_env;
  for (const std::string& s : spec.set_env) drop.push_back(s.substr(0, s.find('=')));
  std::erase_if(env, [&](const std::string& e) { return env_dropped(e, drop); });
  env.insert(env.end(), spec.set_env.begin(), spec.set_env.end());
  return env;
}

// Whether `pid` has ended (reaped, into `ended`), within `limit`. False while
// it runs; `gone` when it is no child of this process (or was reaped already).
inline bool reap_within(pid_t pid, std::chrono::milliseconds limit, Ended& ended, bool& gone) {
  gone = false;
  const auto deadline = SpawnClock::now() + limit;
  // A descriptor that becomes readable when the process ends, so the wait
  // needs no polling loop; a sleep of a few milliseconds where the kernel has none.
  Fd watch;
  bool watched = false;
  for (;;) {
    int status = 0;
    rusage usage{};
    const pid_t r = ::wait4(pid, &status, WNOHANG, &usage);
    if (r == pid) {
      ended = Ended{status, usage.ru_maxrss};
      return true;
    }
    if (r < 0 && errno != EINTR) {
      gone = true;
      return false;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SpawnClock::now());
    if (left.count() <= 0) return false;
    if (!watched) {
      watched = true;
      watch = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
      continue;  // it may have ended before the descriptor was made
    }
    if (watch) {
      pollfd p{watch.get(), POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
}

}  // namespace spawn_detail

// A child process, killed with its group and reaped when the object goes
// while the child still runs.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept { *this = std::move(other); }
  Child& operator=(Child&& other) noexcept {
    if (this != &other) {
      end_now();
      pid_ = std::exchange(other.pid_, -1);
      ended_ = std::exchange(other.ended_, std::nullopt);
      what_ = std::move(other.what_);
      error_ = std::move(other.error_);
    }
    return *this;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { end_now(); }

  // Starts the child; started() is false, and error() says why, when it could not.
  static Child spawn(const SpawnSpec& spec) {
    Child child;
    child.what_ = spec.what.empty() ? (spec.argv.empty() ? std::string("a child") : spec.argv[0]) : spec.what;
    if (spec.argv.empty()) {
      child.error_ = child.what_ + ": no program to start";
      return child;
    }
    std::vector<std::string> env_text = spawn_detail::child_environment(spec);
    std::vector<char*> argv, envp;
    for (const std::string& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Descriptors handed over are first copied above every number the child
    // gets, so that no dup2 of the list overwrites a source still to come.
    std::vector<Fd> lifted;
    auto lift = [&](int fd) {
      lifted.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, 64));
      return lifted.back().get();
    };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const Stream* streams[] = {&spec.in, &spec.out, &spec.err};
    bool ok = true;
    for (int target = 0; target < 3; ++target) {
      const Stream& s = *streams[target];
      const int flags = target == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
      switch (s.kind) {
        case Stream::Kind::inherit:
          break;
        case Stream::Kind::null:
          posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
          break;
        case Stream::Kind::file:
          posix_spawn_file_actions_addopen(&actions, target, s.path.c_str(), flags, 0600);
          break;
        case Stream::Kind::append:
          posix_spawn_file_actions_addopen(&actions, target, s.path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
          break;
        case Stream::Kind::fd: {
          const int high = lift(s.fd);
          ok = ok && high >= 0;
          if (high >= 0) posix_spawn_file_actions_adddup2(&actions, high, target);
          break;
        }
      }
    }
    const int first_free = 3 + static_cast<int>(spec.pass_fds.size());
    for (std::size_t i = 0; i < spec.pass_fds.size(); ++i) {
      const int high = lift(spec.pass_fds[i]);
      ok = ok && high >= 0;
      if (high >= 0) posix_spawn_file_actions_adddup2(&actions, high, 3 + static_cast<int>(i));
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, first_free);
    if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own group, so that a kill reaches what it started too; default
    // dispositions and no blocked signal, whatever this process set for itself.
    sigset_t all, none;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int rc = ok ? 0 : EBADF;
    if (ok) {
      const bool search = spec.argv[0].find('/') == std::string::npos;
      rc = search ? ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data())
                  : ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      child.error_ = child.what_ + ": cannot start " + spec.argv[0] + ": " + std::strerror(rc);
      return child;
    }
    child.pid_ = pid;
    return child;
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& what() const { return what_; }
  const std::string& error() const { return error_; }

  // Its end, once it has ended; none while it runs.
  std::optional<Ended> poll() {
    if (!ended_ && pid_ > 0) {
      Ended e;
      bool gone = false;
      if (spawn_detail::reap_within(pid_, std::chrono::milliseconds(0), e, gone)) ended_ = e;
    }
    return ended_;
  }
  bool running() { return pid_ > 0 && !poll(); }

  // Its end within `limit`. Past it the child and its group are killed, and
  // the error names the child.
  [[nodiscard]] std::expected<Ended, std::string> wait(std::chrono::milliseconds limit = kChildDeadline) {
    if (pid_ <= 0) return std::unexpected(error_.empty() ? what_ + ": never started" : error_);
    if (ended_) return *ended_;
    Ended e;
    bool gone = false;
    if (spawn_detail::reap_within(pid_, limit, e, gone)) {
      ended_ = e;
      return e;
    }
    if (gone) return std::unexpected(what_ + ": not a child of this process any more");
    const std::string late =
        what_ + ": still running after " + spawn_detail::duration_text(limit) + "; killed it and its process group";
    (void)kill(SIGKILL);
    return std::unexpected(late);
  }

  // Sends `signal` to the child and its group.
  void signal(int sig) {
    if (pid_ <= 0 || ended_) return;
    ::kill(-pid_, sig);
    ::kill(pid_, sig);  // should it have left the group
  }

  // Kills it and its group (or sends `sig` to them) and gives its end.
  [[nodiscard]] std::expected<Ended, std::string> kill(int sig = SIGKILL,
                                                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (pid_ <= 0) return std::unexpected(error_.empty() ? what_ + ": never started" : error_);
    if (ended_) return *ended_;
    signal(sig);
    Ended e;
    bool gone = false;
    if (spawn_detail::reap_within(pid_, limit, e, gone)) {
      ended_ = e;
      return e;
    }
    if (sig != SIGKILL) return kill(SIGKILL);
    return std::unexpected(what_ + ": does not end even when killed");
  }

  // The child is the caller's from now on: this object neither waits for it nor kills it.
  pid_t release() {
    ended_ = Ended{};
    return std::exchange(pid_, -1);
  }

 private:
  void end_now() {
    if (pid_ > 0 && !ended_) (void)kill(SIGKILL);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::optional<Ended> ended_;
  std::string what_;
  std::string error_;
};

inline Child spawn(const SpawnSpec& spec) { return Child::spawn(spec); }

// Runs a child to its end within `limit`.
[[nodiscard]] inline std::expected<Ended, std::string> run_child(const SpawnSpec& spec,
                                                                 std::chrono::milliseconds limit = kChildDeadline) {
  Child child = spawn(spec);
  return child.wait(limit);
}

// The waits of a child of a child's own making (a pid started elsewhere, through
// this header): its end within `limit`; past it, it and its group are killed.
[[nodiscard]] inline std::expected<Ended, std::string> wait_for_pid(pid_t pid, std::chrono::milliseconds limit,
                                                                    const std::string& what) {
  if (pid <= 0) return std::unexpected(what + ": never started");
  Ended e;
  bool gone = false;
  if (spawn_detail::reap_within(pid, limit, e, gone)) return e;
  if (gone) return std::unexpected(what + ": not a child of this process any more");
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  (void)spawn_detail::reap_within(pid, std::chrono::seconds(30), e, gone);
  return std::unexpected(what + ": still running after " + spawn_detail::duration_text(limit) +
                         "; killed it and its process group");
}

// Whether the child `pid` (started here, through spawn) has ended, without
// reaping it: a wait for it afterwards still gives its end.
inline bool pid_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Whether this process has no child at all, ended or running.
inline bool no_children_left() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

// Bytes read from a pipe by a deadline: `got` of them, and whether the
// deadline came first (else the count was reached, or the writers closed it).
struct ReadBy {
  std::size_t got = 0;
  bool late = false;
};

// Reads up to `size` bytes into `into`, returning early at end of file.
inline ReadBy read_by(int fd, void* into, std::size_t size, SpawnClock::time_point deadline) {
  ReadBy r;
  auto* at = static_cast<char*>(into);
  while (r.got < size) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SpawnClock::now());
    if (left.count() <= 0) {
      r.late = true;
      return r;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) return r;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, at + r.got, size - r.got);
    if (n == 0) return r;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return r;
    }
    r.got += static_cast<std::size_t>(n);
  }
  return r;
}

// Everything written into `fd` until its writers close it, and whether the
// deadline came first.
inline std::pair<std::string, bool> read_all_by(int fd, SpawnClock::time_point deadline) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ReadBy r = read_by(fd, buf, sizeof buf, deadline);
    out.append(buf, r.got);
    // Short of the count, and in time: the end of file.
    if (r.late || r.got < sizeof buf) return {std::move(out), r.late};
  }
}

// A child's standard output, read to its end, and the child's end; both
// within `limit`, after which the child and its group are killed.
struct Captured {
  Ended ended;
  std::string out;
};
[[nodiscard]] inline std::expected<Captured, std::string> run_capturing(
    SpawnSpec spec, std::chrono::milliseconds limit = kChildDeadline) {
  auto pipe = Pipe::make();
  if (!pipe) return std::unexpected(spec.what + ": no pipe: " + std::strerror(errno));
  spec.out = Stream::from(pipe->write.get());
  const auto deadline = SpawnClock::now() + limit;
  Child child = spawn(spec);
  pipe->write.reset();
  if (!child.started()) return std::unexpected(child.error());
  auto [out, late] = read_all_by(pipe->read.get(), deadline);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SpawnClock::now());
  std::expected<Ended, std::string> ended = std::unexpected(std::string());
  if (!late) ended = child.wait(std::max(left, std::chrono::milliseconds(0)));
  if (late || !ended) {
    (void)child.kill();
    return std::unexpected(child.what() + ": still running after " + spawn_detail::duration_text(limit) +
                           "; killed it and its process group");
  }
  return Captured{*ended, std::move(out)};
}

// This program, for a child that is this program again: the file it runs
// from, even once a build has put a new one under its name.
inline std::string own_program() { return "/proc/self/exe"; }

}  // namespace marlun::testing
