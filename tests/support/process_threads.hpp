#pragma once
// The threads of this process as the kernel lists them: id and name (the
// kernel's first 15 bytes of it), and those a Threads lists by their names.

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/base/threads.hpp"

namespace marlun::testing {

inline std::map<pid_t, std::string> process_threads() {
  std::map<pid_t, std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    // A thread that ended between the listing and the read has no name left.
    if (!std::getline(comm, name)) continue;
    out.emplace(static_cast<pid_t>(std::stol(entry.path().filename().string())), name);
  }
  return out;
}

// Threads of `now` that `before` did not have.
inline std::map<pid_t, std::string> threads_added(const std::map<pid_t, std::string>& before,
                                                  const std::map<pid_t, std::string>& now) {
  std::map<pid_t, std::string> out;
  for (const auto& [tid, name] : now)
    if (!before.contains(tid)) out.emplace(tid, name);
  return out;
}

// Threads of `threads` named `name`: running, or ended and not yet joined.
inline std::size_t count_named(const Threads& threads, std::string_view name) {
  const auto all = threads.alive();
  return static_cast<std::size_t>(std::ranges::count(all, name, &Threads::Running::name));
}

// Whether every thread named `name` has ended. An ended thread is listed
// until the next launch joins it, so this launches empty bodies until none
// is left; false if one still runs after a guard against a hang.
inline bool none_left_named(Threads& threads, std::string_view name) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (count_named(threads, name) > 0) {
    if (std::chrono::steady_clock::now() > guard) return false;
    if (!threads.launch("probe", [] {})) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace marlun::testing
