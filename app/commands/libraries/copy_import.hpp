#pragma once
// Copying files into a folder of the open library: the destination made a
// source folder when it lies in none, each file copied under a free name
// unless the library already holds its content, and the copies registered.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/application.hpp"
#include "app/runtime/command.hpp"
#include "app/runtime/library_hooks.hpp"
#include "app/runtime/state.hpp"
#include "core/database/folders.hpp"
#include "core/json/codec.hpp"
#include "platform/os/volumes.hpp"

namespace marlun::app {

inline constexpr std::chrono::milliseconds kCopyProgressPeriod{150};
inline constexpr std::size_t kUnhashedSameSizeLimit = 16;

struct CopyReport {
  std::vector<std::string> copied;
  std::vector<std::string> duplicates;
  std::vector<std::int64_t> item_ids;
  std::uint64_t bytes = 0;
  std::vector<std::string> errors;
  friend bool operator==(const CopyReport&, const CopyReport&) = default;
};
constexpr auto json_record(const CopyReport*) {
  using R = CopyReport;
  return json::record<R>("struct CopyReport", json::field<&R::copied>("copied"),
                         json::field<&R::duplicates>("duplicates"), json::field<&R::item_ids>("itemIds"),
                         json::field<&R::bytes>("bytes"), json::field<&R::errors>("errors"));
}

using CopyProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The folder that was added for the destination, or none when it already lies
// inside a source folder.
std::expected<std::optional<FolderRow>, std::string> ensure_copy_destination(LibrarySession& session,
                                                                             const platform::VolumeProvider& volumes,
                                                                             const std::string& dest);

// Files are registered through `registrar`; without one each file's entry is an error.
Result<CopyReport> copy_into_source_folder(LibraryDb& db, const RegisterFilePath& registrar,
                                           const std::filesystem::path& dest,
                                           const std::vector<std::filesystem::path>& sources, bool copies,
                                           const CopyProgress& progress);

// "copy-progress" at most every 150 ms and for the last source, only while
// the session is the open library.
class CopyProgressReporter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  CopyProgressReporter(Application& app, SessionHandle session, Clock now = std::chrono::steady_clock::now)
      : app_(app), session_(std::move(session)), now_(std::move(now)), last_(now_()) {}
  void operator()(std::uint64_t done, std::uint64_t total);

 private:
  Application& app_;
  SessionHandle session_;
  Clock now_;
  std::chrono::steady_clock::time_point last_;
};

// Items hidden by a closed virtual-folder lock are left out like unknown ids.
std::expected<CopyReport, std::string> copy_sources_into_library(
    Application& app, const SessionHandle& session, const std::string& dest, const std::vector<std::string>& paths,
    bool copies, const std::optional<std::vector<std::int64_t>>& item_ids,
    CopyProgressReporter::Clock now = std::chrono::steady_clock::now);

// ---- Commands ----

struct CopyIntoLibraryArgs {
  std::string dest;
  std::vector<std::string> paths;
  std::optional<bool> copies;
  std::optional<std::vector<std::int64_t>> item_ids;
};
constexpr auto json_record(const CopyIntoLibraryArgs*) {
  using A = CopyIntoLibraryArgs;
  return json::record<A>("struct CopyIntoLibraryArgs", json::field<&A::dest, json::read_absolute_path>("dest"),
                         json::field<&A::paths, json::read_list<json::read_absolute_path>>("paths"),
                         json::field<&A::copies>("copies"), json::field<&A::item_ids>("itemIds"));
}

CommandResult<CopyReport> copy_into_library(CallContext& ctx, const CopyIntoLibraryArgs& args);

}  // namespace marlun::app
