#pragma once
// Merging another library file into the open one (preview, then a background
// merge with its events), and copying a part of the open library into another
// library of the registry.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/runtime/application.hpp"
#include "app/runtime/dispatch.hpp"
#include "app/runtime/library_hooks.hpp"
#include "app/runtime/state.hpp"
#include "core/json/strict.hpp"

namespace marlun::app {

void register_merge_commands(CommandRegistry& registry, ShellApp& app);

struct MergePreview {
  std::uint64_t folders = 0;
  std::uint64_t vfolders = 0;
  std::uint64_t items = 0;
  friend bool operator==(const MergePreview&, const MergePreview&) = default;
};

// The other file, read-only, after the refusals (same library, not a library,
// too old, too new).
Result<db::Connection> open_merge_source(LibraryDb& open_db, const std::filesystem::path& other);
Result<MergePreview> preview_library_merge(LibraryDb& open_db, const std::filesystem::path& other);

// "merge-progress" when done reaches total or grows by total/100 (at least 1)
// since the last event; `last` is the caller's state, 0 at the start.
void emit_merge_progress(Application& app, std::uint64_t& last, std::uint64_t done, std::uint64_t total);
// The "merge-done" payload, keys in byte order.
std::string merge_report_to_json(const std::optional<MergeReport>& report, const std::optional<std::string>& failed);
// The `merge-library` thread's body; clears the running flag before "merge-done".
void run_library_merge(Application& app, const SessionHandle& session, const std::filesystem::path& path);
// Starts the merge thread; "a merge is already running" while one runs.
std::expected<void, std::string> start_library_merge(Application& app, const SessionHandle& session,
                                                     const std::filesystem::path& path);

json::Decoded<OtherLibraryScope> read_other_library_scope(const json::Value& v, const json::Source& src);

// Checks the target against the registry and the open library, then copies
// the scope through a private temporary folder that is removed afterwards.
std::expected<MergeReport, std::string> add_to_registered_library(Application& app, const std::filesystem::path& target,
                                                                  const OtherLibraryScope& scope);

// One run at a time in the process: "already running" while another runs.
std::expected<MergeReport, std::string> add_to_other_library(Application& app, const std::filesystem::path& target,
                                                             const OtherLibraryScope& scope);

// A new folder only the user can enter (mode 0700) in the system's temporary
// folder, removed with everything in it when the value goes.
class PrivateTempDir {
 public:
  static Result<PrivateTempDir> create(std::string_view prefix);
  PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateTempDir& operator=(PrivateTempDir&&) = delete;
  ~PrivateTempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateTempDir(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

}  // namespace marlun::app
