#pragma once
// The record of installed plugins and of the user's decisions about them.
// The decisions live in plugins/state.json; the manifests are read again from
// the plugin folders at every rescan. One mutex guards the maps together, and
// a lock file beside state.json keeps a second process from losing a change.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/wall_clock.hpp"
#include "plugin/manifest.hpp"
#include "plugin/package.hpp"
#include "plugin/plugin_error.hpp"
#include "plugin/storage.hpp"

namespace marlun::plugin {

inline constexpr std::string_view kStateFileName = "state.json";
inline constexpr std::string_view kStagingFolderName = ".staging";
inline constexpr std::int64_t kStaleStagingSeconds = 3600;

// Declared order is the key order of the file.
struct PluginState {
  bool enabled = false;
  bool pinned = false;
  std::vector<std::string> granted_permissions;
  std::vector<std::string> granted_network;
  std::string granted_for_version;  // empty: never approved, or withdrawn
  bool granted_service = false;
  bool granted_inspector = false;
  std::int64_t installed_at_ms = 0;
  friend bool operator==(const PluginState&, const PluginState&) = default;
};

constexpr auto json_record(const PluginState*) {
  using S = PluginState;
  constexpr auto kept = json::Missing::Default;
  return json::record<S>("struct PluginState", json::field<&S::enabled>("enabled", kept),
                         json::field<&S::pinned>("pinned", kept),
                         json::field<&S::granted_permissions>("grantedPermissions", kept),
                         json::field<&S::granted_network>("grantedNetwork", kept),
                         json::field<&S::granted_for_version>("grantedForVersion", kept),
                         json::field<&S::granted_service>("grantedService", kept),
                         json::field<&S::granted_inspector>("grantedInspector", kept),
                         json::field<&S::installed_at_ms>("installedAtMs", kept));
}

using PluginStates = std::map<std::string, PluginState, std::less<>>;

// The states of a state file's text, or the reader's reason.
std::expected<PluginStates, std::string> parse_plugin_state_file(std::string_view text);
// Two-space indents, keys in declared order, no final line break.
std::string plugin_state_file_text(const PluginStates& states);

// Approval is by what the manifest asks, not by its version.
bool grants_cover_manifest(const PluginState& state, const PluginManifest& manifest);
void apply_manifest_grants(PluginState& state, const PluginManifest& manifest);

struct PluginInfo {
  PluginManifest manifest;  // the placeholder for a folder whose manifest did not load
  std::filesystem::path dir;
  bool enabled = false;
  bool pinned = false;
  bool granted = false;
  bool needs_review = false;
  std::optional<std::string> error;
  friend bool operator==(const PluginInfo&, const PluginInfo&) = default;
};

constexpr auto json_record(const PluginInfo*) {
  using I = PluginInfo;
  return json::record<I>("struct PluginInfo", json::field<&I::manifest>("manifest"), json::field<&I::dir>("dir"),
                         json::field<&I::enabled>("enabled"), json::field<&I::pinned>("pinned"),
                         json::field<&I::granted>("granted"), json::field<&I::needs_review>("needsReview"),
                         json::field<&I::error>("error"));
}

// {"manifest","dir","enabled","pinned","granted","needsReview","error"}, compact.
std::string plugin_info_json(const PluginInfo& info);

// A folder's manifest, or the text of what kept it from loading.
using PluginEntry = std::variant<PluginManifest, std::string>;
using PluginEntries = std::map<std::string, PluginEntry, std::less<>>;

// What the folder holds now: dot names, files and links skipped, the rest
// checked against the id rule and their manifests.
PluginEntries scan_plugins_folder(const std::filesystem::path& plugins_dir);

// Deletes entries of the staging root not touched for an hour, whose
// metadata cannot be read, or that are staging folders no running process
// holds; links are deleted, never followed.
void sweep_stale_staging(const std::filesystem::path& staging_root, std::int64_t now_ms);
void remove_staging_entry(const std::filesystem::path& path);

struct StagedInstall {
  std::filesystem::path plugin_folder;   // the staging folder or its one top folder
  std::filesystem::path staging_folder;  // .staging/<32 hex>
  PluginManifest manifest;
  PackageDigest digest;            // what the user was shown, checked again at the commit
  std::shared_ptr<const Fd> hold;  // let go once the staging folder is gone
};

struct StagedInstallPreview {
  std::string staging_id;
  PluginManifest manifest;
  // None: no such plugin yet; "": installed, its manifest not loading.
  std::optional<std::string> replaces_version;
};

constexpr auto json_record(const StagedInstallPreview*) {
  using P = StagedInstallPreview;
  return json::record<P>("struct StagedInstallPreview", json::field<&P::staging_id>("stagingId"),
                         json::field<&P::manifest>("manifest"), json::field<&P::replaces_version>("replacesVersion"));
}

class PluginRegistry {
 public:
  // Makes plugins/ and plugin-data/ (0700), sweeps the staging root, reads
  // the state file and scans the folder. Core "io: …" when a folder cannot
  // be made. An unreadable state file disables every plugin, with the warning
  // "plugins/state.json unreadable (…): every plugin disabled".
  static std::expected<std::unique_ptr<PluginRegistry>, PluginCallError> load(const std::filesystem::path& data_dir,
                                                                              WallClock clock = system_unix_ms);

  const std::filesystem::path& plugins_dir() const { return plugins_dir_; }
  const std::filesystem::path& plugin_data_dir() const { return plugin_data_dir_; }
  PluginKv kv_for(std::string_view plugin_id) const {
    return plugin_kv_path(plugin_data_dir_, plugin_id, storage_lock_);
  }

  // Reads the disk without the lock; the last swap wins.
  void rescan();
  std::optional<PluginInfo> get_info(std::string_view id) const;
  std::vector<PluginInfo> list_infos() const;
  // Read at every call: not found, the load error as invalid, "plugin
  // permissions are not approved", "plugin is disabled", else the manifest.
  std::expected<PluginManifest, PluginCallError> get_active(std::string_view id) const;

  // Each saves before it answers; a failed save keeps the change in memory.
  std::expected<void, PluginCallError> set_pinned(std::string_view id, bool pinned);
  std::expected<void, PluginCallError> set_enabled(std::string_view id, bool enabled);
  std::expected<void, PluginCallError> grant(std::string_view id, bool granted);

  // A file of a plugin's folder for its pages; load errors and approval are
  // not looked at.
  std::expected<std::filesystem::path, PluginCallError> resolve_asset(std::string_view id,
                                                                      std::string_view relative) const;

  // Copies a package folder into a staging folder and reads its manifest;
  // a failed run leaves no staging folder behind.
  std::expected<StagedInstallPreview, PluginCallError> stage(const std::filesystem::path& source);
  void cancel(std::string_view staging_id);
  // Under the lock throughout: the staged tree checked again, the installed
  // version set aside outside the staging folder, the new one moved in, the
  // state recorded. The staging folder goes whatever the outcome.
  std::expected<PluginInfo, PluginCallError> commit(std::string_view staging_id, bool grant);

  // Uninstalls: the plugin's folder and then its storage deleted (a link
  // removed, never followed), then its entry and state, under the registry
  // lock and the storage lock. A failed deletion keeps the entry and state.
  std::expected<void, PluginCallError> remove_installed(std::string_view id);

  // The commit's two moves go through this (rename(2) by default), so a test
  // can make one fail or stop the process between them.
  using RenameFn = std::function<int(const char* from, const char* to)>;
  void set_rename_for_test(RenameFn rename) {
    std::lock_guard guard(mutex_);
    rename_ = std::move(rename);
  }

  // Counts a call in progress; limit "more than 50 calls pending" when the
  // plugin has 50 already. Each success is matched by one end_call.
  std::expected<void, PluginCallError> begin_call(std::string_view id);
  void end_call(std::string_view id);
  int calls_in_flight(std::string_view id) const {
    std::lock_guard guard(mutex_);
    auto found = in_flight_.find(id);
    return found == in_flight_.end() ? 0 : found->second;
  }

  PluginStates states_for_test() const {
    std::lock_guard guard(mutex_);
    return states_;
  }

 private:
  PluginRegistry(std::filesystem::path data_dir, WallClock clock);
  std::optional<PluginInfo> build_info_locked(std::string_view id) const;
  // Under the lock beside the file: re-reads it (a damaged one kept aside as
  // state.json.bad-<unix seconds>), puts back over it the ids whose earlier
  // save failed, applies `change` to the id, writes it whole. A failed save
  // keeps the change in memory and the id among those put back.
  template <class Change>
  std::expected<void, PluginCallError> save_change_locked(std::string_view id, Change change);

  std::filesystem::path plugins_dir_;
  std::filesystem::path plugin_data_dir_;
  std::shared_ptr<std::mutex> storage_lock_ = std::make_shared<std::mutex>();
  WallClock clock_;
  mutable std::mutex mutex_;
  PluginStates states_;
  std::set<std::string, std::less<>> unsaved_;  // ids changed here that state.json does not hold yet
  PluginEntries plugins_;
  std::map<std::string, StagedInstall, std::less<>> staged_;
  std::map<std::string, int, std::less<>> in_flight_;
  RenameFn rename_ = [](const char* from, const char* to) { return ::rename(from, to); };
};

inline constexpr int kMaxPluginCallsInFlight = 50;

// Where a commit keeps the installed version until the new one is in place:
// a dot name, so no scan lists it, outside the staging folder, so nothing
// that ends a commit deletes it.
std::filesystem::path replaced_plugin_path(const std::filesystem::path& plugins_dir, std::string_view id);
// After a crash between a commit's two moves: a kept version whose plugin
// folder is missing goes back; one whose folder is there is dropped.
void restore_replaced_plugins(const std::filesystem::path& plugins_dir);

}  // namespace marlun::plugin
