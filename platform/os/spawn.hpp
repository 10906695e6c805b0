#pragma once
// Short-lived helper processes: started from an argument vector (never a
// shell), standard streams on /dev/null, and waited for by a thread named
// "reap" so the caller never blocks and no zombie stays behind.

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace marlun::platform {

class Spawner {
 public:
  virtual ~Spawner() = default;
  // argv[0] is looked up in PATH. On failure: "{label}: {system error}".
  virtual std::expected<void, std::string> spawn_and_reap(const std::vector<std::string>& argv,
                                                          const std::string& label) = 0;
};

// posix_spawn, with the child waited for by a "reap" thread.
std::shared_ptr<Spawner> make_posix_spawner();

// Records what would have been started; fails with `fail_with` when set.
class RecordingSpawner final : public Spawner {
 public:
  std::expected<void, std::string> spawn_and_reap(const std::vector<std::string>& argv,
                                                  const std::string& label) override;
  std::vector<std::vector<std::string>> started;
  std::string fail_with;
};

}  // namespace marlun::platform
