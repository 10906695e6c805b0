#pragma once
// The threads of this process as the kernel lists them: id and name (the
// kernel's first 15 bytes of it).

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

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

}  // namespace marlun::testing
