#include "platform/os/spawn.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace marlun::platform {

namespace {

std::string os_error_text(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

class PosixSpawner final : public Spawner {
 public:
  std::expected<void, std::string> spawn_and_reap(const std::vector<std::string>& argv,
                                                  const std::string& label) override {
    if (argv.empty()) return std::unexpected(label + ": " + os_error_text(EINVAL));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child must not inherit signal masks that would keep it from ending.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(label + ": " + os_error_text(rc));

    try {
      std::thread([pid] {
        pthread_setname_np(pthread_self(), "reap");
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (const std::system_error&) {
      // Without a waiter the child is left to become a zombie until we exit;
      // nothing else holds it.
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<Spawner> make_posix_spawner() { return std::make_shared<PosixSpawner>(); }

std::expected<void, std::string> RecordingSpawner::spawn_and_reap(const std::vector<std::string>& argv,
                                                                  const std::string& label) {
  if (!fail_with.empty()) return std::unexpected(label + ": " + fail_with);
  started.push_back(argv);
  return {};
}

}  // namespace marlun::platform
