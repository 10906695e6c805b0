#pragma once
// Files dropped on the window: what they are, and registering those that
// already lie in a source folder.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/application.hpp"
#include "app/runtime/dispatch.hpp"
#include "app/runtime/library_hooks.hpp"
#include "app/runtime/state.hpp"
#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/json/writer.hpp"
#include "platform/os/volumes.hpp"

namespace marlun::app {

inline constexpr std::chrono::milliseconds kClassifyBudget{300};
inline constexpr std::size_t kParentListLimit = 20000;
inline constexpr std::uint32_t kManyParentMedia = 500;

struct DropClassification {
  std::vector<std::string> new_dirs;
  std::vector<std::string> known_dirs;
  std::vector<std::string> in_source;
  std::vector<std::string> new_files;
  std::uint64_t new_bytes = 0;
  std::uint32_t ignored = 0;
  std::optional<std::string> parent;
  std::optional<std::string> parent_name;
  std::uint32_t parent_media = 0;
  bool parent_capped = false;
  std::string volume_kind;
  bool downloads_or_desktop = false;
  std::string suggest = "inplace";
  friend bool operator==(const DropClassification&, const DropClassification&) = default;
};

void write_drop_classification(json::Writer& w, const DropClassification& d);

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
// Only reads. The budget bounds the count of the first new file's folder.
Result<DropClassification> classify_dropped_paths(LibraryDb& db, const platform::VolumeProvider& volumes,
                                                  const std::vector<std::string>& paths,
                                                  std::chrono::milliseconds budget,
                                                  const SteadyNow& now = std::chrono::steady_clock::now);

// The ids of the registered files, each once, in order of first registration;
// none without a registrar.
std::vector<std::int64_t> register_dropped_files(const RegisterFilePath& registrar, LibrarySession& session,
                                                 const std::vector<std::string>& paths);

void register_drop_commands(CommandRegistry& registry, ShellApp& app);

}  // namespace marlun::app
