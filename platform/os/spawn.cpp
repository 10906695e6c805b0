#include "platform/os/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/os_error.hpp"

extern char** environ;

namespace marlun::platform {

namespace {

// Starts argv[0], looked up on PATH, with the file actions, which it then
// destroys; posix_spawnp's result, 0 or an errno. The child has its three
// streams and nothing else of ours: a descriptor opened meanwhile on another
// thread without close-on-exec (a library's) would keep a door's port or a
// library file open in a program that outlives us.
int spawn_program(const std::vector<std::string>& argv, posix_spawn_file_actions_t& actions, pid_t& pid) {
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child must not inherit signal masks that would keep it from ending.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// Every child is waited for on a thread named "reap", which the caller's
// workers lend while a child is left to wait for, so no child stays a zombie.
// The spawner's end stops that thread and waits for it.
class PosixSpawner final : public Spawner {
 public:
  explicit PosixSpawner(Workers& workers) : reaper_(workers) {}
  ~PosixSpawner() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    reaper_.wait();
  }

  std::expected<void, std::string> spawn_and_reap(const std::vector<std::string>& argv,
                                                  const std::string& label) override {
    if (argv.empty()) return std::unexpected(label + ": " + os_error(EINVAL));
    // Held until the child is listed: a waiter that has just found none left
    // ends, and the next child gets a waiter of its own.
    std::lock_guard lock(mutex_);
    if (!waiting_) {
      auto started = reaper_.try_start("reap", [this] { reap(); });
      if (!started) return std::unexpected(label + ": " + started.error());
      waiting_ = true;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = spawn_program(argv, actions, pid);
    if (rc != 0) return std::unexpected(label + ": " + os_error(rc));
    children_.push_back(pid);
    return {};
  }

 private:
  void reap() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      std::erase_if(children_, [](pid_t pid) {
        int status = 0;
        pid_t r;
        while ((r = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        return r != 0;  // ended, or not ours to wait for
      });
      if (children_.empty()) break;
      // Opened programs are short-lived; looking twice a second is enough.
      wake_.wait_for(lock, std::chrono::milliseconds(500), [&] { return stopping_; });
    }
    waiting_ = false;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<pid_t> children_;
  bool waiting_ = false;  // a "reap" body runs and will look at children_ again
  bool stopping_ = false;
  WorkerGroup reaper_;
};

class PosixProgramRunner final : public ProgramRunner {
 public:
  std::expected<CapturedRun, std::string> run_and_capture(const std::vector<std::string>& argv) override {
    if (argv.empty()) return std::unexpected(os_error(EINVAL));
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
      const int e = errno;
      ::close(out_pipe[0]);
      ::close(out_pipe[1]);
      return std::unexpected(os_error(e));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    pid_t pid = 0;
    const int rc = spawn_program(argv, actions, pid);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
      ::close(out_pipe[0]);
      ::close(err_pipe[0]);
      return std::unexpected(os_error(rc));
    }

    // Both pipes are drained together, so a child that fills one cannot stall.
    CapturedRun run;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_fds = 2;
    char buf[4096];
    while (open_fds > 0) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open_fds;
        }
      }
    }
    for (auto& f : fds)
      if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }
};

}  // namespace

std::shared_ptr<ProgramRunner> make_program_runner() { return std::make_shared<PosixProgramRunner>(); }

std::expected<CapturedRun, std::string> FakeProgramRunner::run_and_capture(const std::vector<std::string>& argv) {
  const std::size_t call = started.size();
  started.push_back(argv);
  if (call < answers.size()) return answers[call];
  return CapturedRun{};
}

std::shared_ptr<Spawner> make_posix_spawner(Workers& workers) { return std::make_shared<PosixSpawner>(workers); }

std::expected<void, std::string> RecordingSpawner::spawn_and_reap(const std::vector<std::string>& argv,
                                                                  const std::string& label) {
  if (!fail_with.empty()) return std::unexpected(label + ": " + fail_with);
  started.push_back(argv);
  return {};
}

}  // namespace marlun::platform
