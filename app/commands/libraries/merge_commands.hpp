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

#include "app/commands/libraries/library_events.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/command.hpp"
#include "app/runtime/library_hooks.hpp"
#include "app/runtime/services.hpp"
#include "app/runtime/state.hpp"
#include "core/json/codec.hpp"

// {"kind": "vFolder", "id": ...}, or "tagGroups" or "items" with "ids".
template <>
struct marlun::json::Codec<marlun::app::OtherLibraryScope> {
  static Decoded<app::OtherLibraryScope> read(const Value& v, const Source& s);
  static void write(Writer& w, const app::OtherLibraryScope& scope);
  static std::string ts(TsTypes& t);
};

namespace marlun::app {

struct MergePreview {
  std::uint64_t folders = 0;
  std::uint64_t vfolders = 0;
  std::uint64_t items = 0;
  friend bool operator==(const MergePreview&, const MergePreview&) = default;
};
constexpr auto json_record(const MergePreview*) {
  using P = MergePreview;
  return json::record<P>("struct MergePreview", json::field<&P::folders>("folders"),
                         json::field<&P::vfolders>("vfolders"), json::field<&P::items>("items"));
}

MergeDone merge_done_payload(const std::optional<MergeReport>& report, const std::optional<std::string>& failed);

// The reply of add_to_other_library.
struct OtherLibraryReport {
  std::uint64_t items_added = 0;
  std::uint64_t items_merged = 0;
  std::uint64_t vfolders = 0;
  std::uint64_t tags = 0;
  std::uint64_t source_folders = 0;
  std::vector<std::string> errors;
};
constexpr auto json_record(const OtherLibraryReport*) {
  using R = OtherLibraryReport;
  return json::record<R>("struct OtherLibraryReport", json::field<&R::items_added>("itemsAdded"),
                         json::field<&R::items_merged>("itemsMerged"), json::field<&R::vfolders>("vfolders"),
                         json::field<&R::tags>("tags"), json::field<&R::source_folders>("sourceFolders"),
                         json::field<&R::errors>("errors"));
}

// Fills the merge hooks still empty with the library merge of core/merge,
// which borrows `workers` (the application's threads).
void install_merging(Services& services, Workers& workers);

// Counts the other file's folders, virtual folders and items after the
// refusals of the merge itself (same library, not a library, too old, too new).
Result<MergePreview> preview_library_merge(LibraryDb& open_db, const std::filesystem::path& other);

// "merge-progress" when done reaches total or grows by total/100 (at least 1)
// since the last event; `last` is the caller's state, 0 at the start.
void emit_merge_progress(Application& app, std::uint64_t& last, std::uint64_t done, std::uint64_t total);
// The `merge-library` job's body; clears the running flag before "merge-done",
// also when the merge throws.
void run_library_merge(Application& app, const SessionHandle& session, const std::filesystem::path& path);
// Starts the merge job; "a merge is already running" while one runs.
std::expected<void, std::string> start_library_merge(Application& app, const SessionHandle& session,
                                                     const std::filesystem::path& path);

// Checks the target against the registry and the open library, then copies
// the scope through a private temporary folder that is removed afterwards.
std::expected<MergeReport, std::string> add_to_registered_library(Application& app, const std::filesystem::path& target,
                                                                  const OtherLibraryScope& scope);

// One run at a time in the process: "already running" while another runs.
std::expected<MergeReport, std::string> add_alone_to_other_library(Application& app,
                                                                   const std::filesystem::path& target,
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

// ---- Commands ----

struct MergeLibraryPreviewArgs {
  std::filesystem::path path;
};
constexpr auto json_record(const MergeLibraryPreviewArgs*) {
  return json::record<MergeLibraryPreviewArgs>("struct MergeLibraryPreviewArgs",
                                               json::field<&MergeLibraryPreviewArgs::path>("path"));
}

struct MergeLibraryArgs {
  std::filesystem::path path;
};
constexpr auto json_record(const MergeLibraryArgs*) {
  using A = MergeLibraryArgs;
  return json::record<A>("struct MergeLibraryArgs", json::field<&A::path>("path"));
}

struct AddToOtherLibraryArgs {
  std::filesystem::path target;
  OtherLibraryScope scope;
};
constexpr auto json_record(const AddToOtherLibraryArgs*) {
  using A = AddToOtherLibraryArgs;
  return json::record<A>("struct AddToOtherLibraryArgs", json::field<&A::target>("target"),
                         json::field<&A::scope>("scope"));
}

CommandResult<MergePreview> merge_library_preview(CallContext& ctx, const MergeLibraryPreviewArgs& args);
CommandResult<Null> merge_library(CallContext& ctx, const MergeLibraryArgs& args);
CommandResult<OtherLibraryReport> add_to_other_library(CallContext& ctx, const AddToOtherLibraryArgs& args);

}  // namespace marlun::app
