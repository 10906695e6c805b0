#pragma once
// Short-lived helper processes: started from an argument vector (never a
// shell), standard streams on /dev/null, and waited for on a thread named
// "reap" so the caller never blocks and no zombie stays behind.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/base/threads.hpp"

namespace marlun::platform {

class Spawner {
 public:
  virtual ~Spawner() = default;
  // argv[0] is looked up in PATH. On failure: "{label}: {system error}".
  virtual std::expected<void, std::string> spawn_and_reap(const std::vector<std::string>& argv,
                                                          const std::string& label) = 0;
};

// posix_spawn, with the children waited for on a "reap" thread that
// `workers` lends while any is left; `workers` outlives the spawner.
std::shared_ptr<Spawner> make_posix_spawner(Workers& workers);

// Records what would have been started; fails with `fail_with` when set.
class RecordingSpawner final : public Spawner {
 public:
  std::expected<void, std::string> spawn_and_reap(const std::vector<std::string>& argv,
                                                  const std::string& label) override;
  std::vector<std::vector<std::string>> started;
  std::string fail_with;
};

// A program run to its end with its output kept.
struct CapturedRun {
  int exit_code = 0;  // -1 when a signal ended it
  std::string out;
  std::string err;
};

class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  // argv[0] is looked up in PATH; standard input is /dev/null. Fails with
  // "<strerror> (os error N)" when the program cannot be started.
  virtual std::expected<CapturedRun, std::string> run_and_capture(const std::vector<std::string>& argv) = 0;
};

std::shared_ptr<ProgramRunner> make_program_runner();

// Answers from a script, one entry per call in order (a default run once it
// is used up), and records every argv.
class FakeProgramRunner final : public ProgramRunner {
 public:
  std::expected<CapturedRun, std::string> run_and_capture(const std::vector<std::string>& argv) override;
  std::vector<std::expected<CapturedRun, std::string>> answers;
  std::vector<std::vector<std::string>> started;
};

}  // namespace marlun::platform
