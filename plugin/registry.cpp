/*
 * Keeps track of the installed plugins, the approvals given to them and the packages waiting to be
 * installed. Scanned manifests, or the reasons they failed, sit in plugins_ and the saved
 * decisions in states_; build_info_locked joins the two whenever a plugin is asked about, so
 * whether it is granted is worked out afresh and not stored. Changes to the decisions are saved
 * through save_change_locked, which first merges what other processes wrote. An install is staged,
 * shown as a preview, and then committed or cancelled by its staging id. mutex_ guards these maps,
 * and a method whose name ends in _locked expects its caller to hold it.
 */
#include "plugin/registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <system_error>

#include "core/base/diag.hpp"
#include "core/base/fd.hpp"
#include "core/json/strict.hpp"
#include "core/json/writer.hpp"
#include "platform/os/atomic_file.hpp"
#include "platform/os/file_lock.hpp"
#include "platform/os/os_error.hpp"
#include "plugin/plugin_paths.hpp"

namespace marlun::plugin {
namespace fs = std::filesystem;

namespace {

// A manifest that did not load keeps its refusal already written ("invalid:
// missing field ..."); refusing with it again must not say "invalid: " twice.
PluginCallError broken_plugin_error(std::string_view load_error) {
  // Only this prefix is cut. A stored "core: io: …" keeps its own and becomes the message of an
  // invalid error as it stands.
  constexpr std::string_view kInvalid = "invalid: ";
  if (load_error.starts_with(kInvalid)) load_error.remove_prefix(kInvalid.size());
  return PluginCallError::invalid(std::string(load_error));
}

enum class StateBytes { Read, Missing };

// Missing also covers a file that cannot be opened at all: the state file is
// then taken as never written.
StateBytes read_state_bytes(const fs::path& path, std::string& out) {
  // O_NOFOLLOW makes the open fail when the last component is a link, so a link in place of the
  // state file counts as missing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return StateBytes::Missing;
  const bool read = platform::read_to_end(fd, out).has_value();
  ::close(fd);
  if (!read) return StateBytes::Missing;
  return StateBytes::Read;
}

void append_list(std::string& out, const std::vector<std::string>& list) {
  if (list.empty()) {
    out += "[]";
    return;
  }
  out += "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The spaces are fixed for a list that sits two levels deep in the state file: six before an
    // item, four before the closing bracket.
    out += i == 0 ? "\n      " : ",\n      ";
    json::append_quoted(out, list[i]);
  }
  out += "\n    ]";
}

// Lets a plugin whose manifest did not load still be listed, under its folder name. That name need
// not be a valid plugin id.
PluginManifest placeholder_manifest(const std::string& folder) {
  PluginManifest m;
  m.manifest_version = 1;
  m.id = folder;
  m.name = folder;
  m.version = "0.0.0";
  return m;
}

bool is_service(const PluginManifest& m) { return m.window && m.window->service; }

struct StateRead {
  bool present = false;
  PluginStates states;
  std::optional<std::string> fault;  // the reason, when the file is there but damaged
};

// Three outcomes: no file gives present false, a damaged one gives present true with a fault and
// no states, a good one gives its states. save_change_locked treats each differently, so a damaged
// file must not be reported as missing.
StateRead read_state_file(const fs::path& path) {
  std::string bytes;
  if (read_state_bytes(path, bytes) == StateBytes::Missing) return {};
  auto parsed = parse_plugin_state_file(bytes);
  if (!parsed) return {true, {}, std::move(parsed.error())};
  return {true, std::move(*parsed), std::nullopt};
}

PluginCallError io_errno_text(int e) { return core_error_from_io(platform::os_error(e)); }

}  // namespace

std::expected<PluginStates, std::string> parse_plugin_state_file(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return std::unexpected(doc.error().display());
  const json::Source src(text);
  if (!doc->is_object()) return std::unexpected(json::invalid_type(*doc, "a map", src).display());
  PluginStates states;
  for (const auto& m : doc->as_object()) {
    // One record that does not decode refuses the whole text, so a caller gets either all the
    // states or none.
    auto state = json::decode_record<PluginState>(m.value, src, json::record_of<PluginState>);
    if (!state) return std::unexpected(state.error().display());
    states.insert_or_assign(m.key, std::move(*state));  // a repeated id: the later wins
  }
  return states;
}

// The key names must stay those that parse_plugin_state_file decodes, or a saved decision would
// not come back at the next read.
std::string plugin_state_file_text(const PluginStates& states) {
  if (states.empty()) return "{}";
  std::string out = "{";
  bool first = true;
  for (const auto& [id, s] : states) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    json::append_quoted(out, id);
    out += ": {\n    \"enabled\": ";
    out += s.enabled ? "true" : "false";
    out += ",\n    \"pinned\": ";
    out += s.pinned ? "true" : "false";
    out += ",\n    \"grantedPermissions\": ";
    append_list(out, s.granted_permissions);
    out += ",\n    \"grantedNetwork\": ";
    append_list(out, s.granted_network);
    out += ",\n    \"grantedForVersion\": ";
    json::append_quoted(out, s.granted_for_version);
    out += ",\n    \"grantedService\": ";
    out += s.granted_service ? "true" : "false";
    out += ",\n    \"grantedInspector\": ";
    out += s.granted_inspector ? "true" : "false";
    out += ",\n    \"installedAtMs\": ";
    json::append_i64(out, s.installed_at_ms);
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

// Asks whether the manifest's wishes are a subset of what was granted. With "a" and "b" granted, a
// manifest asking for "a" is covered and one asking for "a" and "c" is not; one that asks for
// nothing is covered by an empty state. Origins are compared as exact text.
bool grants_cover_manifest(const PluginState& state, const PluginManifest& manifest) {
  auto among = [](const std::vector<std::string>& list, std::string_view s) {
    for (const auto& e : list)
      if (e == s) return true;
    return false;
  };
  for (PluginPermission p : manifest.permissions)
    if (!among(state.granted_permissions, permission_name(p))) return false;
  for (const auto& origin : manifest.network)
    if (!among(state.granted_network, origin)) return false;
  if (is_service(manifest) && !state.granted_service) return false;
  if (manifest.inspector && !state.granted_inspector) return false;
  return true;
}

// Replaces the earlier grants instead of adding to them, so a permission the manifest no longer
// asks for is dropped. Enabled and pinned are left to the caller.
void apply_manifest_grants(PluginState& state, const PluginManifest& manifest) {
  state.granted_permissions.clear();
  for (PluginPermission p : manifest.permissions) state.granted_permissions.emplace_back(permission_name(p));
  state.granted_network = manifest.network;
  state.granted_for_version = manifest.version;
  state.granted_service = is_service(manifest);
  state.granted_inspector = manifest.inspector.has_value();
}

std::string plugin_info_json(const PluginInfo& info) {
  // The serialized manifest goes in unquoted as a nested object, so it has to be complete JSON by
  // itself.
  std::string out = "{\"manifest\":" + serialize_plugin_manifest(info.manifest) + ",\"dir\":";
  json::append_quoted(out, info.dir.string());
  auto flag = [&](std::string_view key, bool b) { out += fmt::format(",\"{}\":{}", key, b ? "true" : "false"); };
  flag("enabled", info.enabled);
  flag("pinned", info.pinned);
  flag("granted", info.granted);
  flag("needsReview", info.needs_review);
  out += ",\"error\":";
  if (info.error)
    json::append_quoted(out, *info.error);
  else
    out += "null";
  out += "}";
  return out;
}

PluginEntries scan_plugins_folder(const fs::path& plugins_dir) {
  PluginEntries out;
  std::error_code ec;
  fs::directory_iterator it(plugins_dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Names with a leading dot are skipped, which keeps the ".replaced-" folders of an unfinished
    // commit from being listed as plugins.
    if (name.empty() || name.front() == '.') continue;
    std::error_code kind_ec;
    if (!it->is_directory(kind_ec) || it->is_symlink(kind_ec)) continue;  // a link to a folder is no folder here
    // A folder that fails here or below is kept with its reason in place of a manifest, so it can
    // be shown and removed instead of vanishing from the list.
    if (!is_valid_plugin_id(name)) {
      out.emplace(name, fmt::format("folder name {} is not a plugin id", json::debug_quoted(name)));
      continue;
    }
    auto manifest = read_plugin_manifest(it->path());
    if (!manifest) {
      out.emplace(name, format_plugin_call_error(manifest.error()));
    } else if (manifest->id != name) {
      out.emplace(name, fmt::format("manifest id {} does not match folder", json::debug_quoted(manifest->id)));
    } else {
      out.emplace(name, std::move(*manifest));
    }
  }
  return out;
}

// Failures are dropped and a missing path is no error, so this may be called for a folder that has
// already been moved or removed, as the cleanup in commit does.
void remove_staging_entry(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  std::error_code ec;
  if (S_ISDIR(st.st_mode))
    fs::remove_all(path, ec);  // removes links inside, never what they point at
  else
    fs::remove(path, ec);
}

void sweep_stale_staging(const fs::path& staging_root, std::int64_t now_ms) {
  std::error_code ec;
  fs::directory_iterator it(staging_root, ec);
  if (ec) return;
  // If the root cannot be opened, the check for abandoned folders is left out and age alone
  // decides.
  const Fd root(::open(staging_root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // Paths are gathered first and removed after the loop, because deleting entries during a
  // directory walk leaves it unspecified what the walk still returns.
  std::vector<fs::path> stale;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) {
      stale.push_back(it->path());
      continue;
    }
    // The clock counts milliseconds and the file time seconds: now_ms 7200000 and a file time of
    // 3000 give an age of 4200 seconds. A file time in the future gives a negative age, which is
    // not stale.
    const std::int64_t age_s = now_ms / 1000 - static_cast<std::int64_t>(st.st_mtim.tv_sec);
    // A folder nobody holds belongs to an install that was killed: it can
    // never be committed, so it need not wait out the hour.
    if (age_s > kStaleStagingSeconds ||
        (root && S_ISDIR(st.st_mode) && is_abandoned_staging_folder(root.get(), it->path().filename().string())))
      stale.push_back(it->path());
  }
  for (const auto& p : stale) remove_staging_entry(p);
}

PluginRegistry::PluginRegistry(fs::path data_dir, WallClock clock)
    : plugins_dir_(data_dir / "plugins"), plugin_data_dir_(data_dir / "plugin-data"), clock_(std::move(clock)) {}

std::expected<std::unique_ptr<PluginRegistry>, PluginCallError> PluginRegistry::load(const fs::path& data_dir,
                                                                                     WallClock clock) {
  std::unique_ptr<PluginRegistry> reg(new PluginRegistry(data_dir, std::move(clock)));
  for (const fs::path* dir : {&reg->plugins_dir_, &reg->plugin_data_dir_})
    if (auto made = platform::create_private_folders(*dir); !made)
      return std::unexpected(core_error_from_io(fmt::format("{}: {}", dir->string(), made.error())));
  sweep_stale_staging(reg->plugins_dir_ / kStagingFolderName, reg->clock_());
  // A damaged state file does not stop the load. The states are then empty, so no plugin counts as
  // approved, and the file stays where it is until the next save sets it aside.
  StateRead read = read_state_file(reg->plugins_dir_ / kStateFileName);
  if (read.fault) diag::warn(fmt::format("plugins/state.json unreadable ({}): every plugin disabled", *read.fault));
  reg->states_ = std::move(read.states);
  // Must run before the scan, or a plugin whose replacement was cut short would be missing from
  // plugins_ until a later rescan.
  restore_replaced_plugins(reg->plugins_dir_);
  reg->rescan();
  return reg;
}

// The disk is read before the mutex is taken, so queries wait only for the swap. states_ is not
// touched: a plugin whose folder is gone keeps its decisions.
void PluginRegistry::rescan() {
  PluginEntries found = scan_plugins_folder(plugins_dir_);
  std::lock_guard guard(mutex_);
  plugins_ = std::move(found);
}

std::optional<PluginInfo> PluginRegistry::build_info_locked(std::string_view id) const {
  auto entry = plugins_.find(id);
  if (entry == plugins_.end()) return std::nullopt;
  PluginState state;
  if (auto s = states_.find(id); s != states_.end()) state = s->second;
  PluginInfo info;
  info.dir = plugins_dir_ / entry->first;
  info.pinned = state.pinned;
  if (const auto* error = std::get_if<std::string>(&entry->second)) {
    info.manifest = placeholder_manifest(entry->first);
    info.error = *error;
    return info;
  }
  info.manifest = std::get<PluginManifest>(entry->second);
  // A non-empty granted_for_version marks that an approval was given, whatever version it names.
  // If an approved plugin's manifest now asks for one permission more, granted is false,
  // needs_review is true and enabled is false, even with state.enabled still set. A plugin never
  // approved has both granted and needs_review false, even when it asks for nothing.
  const bool approved_once = !state.granted_for_version.empty();
  const bool covered = grants_cover_manifest(state, info.manifest);
  info.granted = approved_once && covered;
  info.needs_review = approved_once && !covered;
  info.enabled = state.enabled && info.granted;
  return info;
}

std::optional<PluginInfo> PluginRegistry::get_info(std::string_view id) const {
  std::lock_guard guard(mutex_);
  return build_info_locked(id);
}

std::vector<PluginInfo> PluginRegistry::list_infos() const {
  std::lock_guard guard(mutex_);
  std::vector<PluginInfo> out;
  out.reserve(plugins_.size());
  // The dereference holds because each name comes from plugins_ under the same lock, and an info
  // is missing only for an id not in that map.
  for (const auto& [name, entry] : plugins_) out.push_back(*build_info_locked(name));
  return out;
}

std::expected<PluginManifest, PluginCallError> PluginRegistry::get_active(std::string_view id) const {
  std::lock_guard guard(mutex_);
  auto info = build_info_locked(id);
  if (!info) return std::unexpected(PluginCallError::not_found());
  if (info->error) return std::unexpected(broken_plugin_error(*info->error));
  // Must be asked before enabled, which is also false for an unapproved plugin; in the other order
  // the caller would be told the plugin is disabled.
  if (!info->granted) return std::unexpected(PluginCallError::permission_denied("plugin permissions are not approved"));
  if (!info->enabled) return std::unexpected(PluginCallError::permission_denied("plugin is disabled"));
  return std::move(info->manifest);
}

// Applies `change` to states_ exactly once on each way through, also when saving fails, so memory
// already holds the new decision when an error is returned. The caller must hold mutex_. The file
// lock is kept from the read to the write, so two processes that both use it cannot overwrite each
// other's changes.
template <class Change>
std::expected<void, PluginCallError> PluginRegistry::save_change_locked(std::string_view id, Change change) {
  // Until a save lands, this process's value of the id (or its absence) is
  // the truth, whatever the file still says: a withdrawn grant or an
  // uninstall must never come back from it.
  auto unwritten = [&](PluginCallError e) -> std::expected<void, PluginCallError> {
    unsaved_.emplace(id);
    return std::unexpected(std::move(e));
  };
  const fs::path file = plugins_dir_ / kStateFileName;
  auto lock = platform::FileLock::lock_beside(file);
  if (!lock) {
    change(states_);
    return unwritten(core_error_from_io(lock.error()));
  }
  StateRead read = read_state_file(file);
  if (read.fault) {
    // This process's states stand; the damaged file goes aside.
    if (auto kept = platform::keep_damaged_file(file, clock_()); !kept) {
      change(states_);
      return unwritten(core_error_from_io(kept.error()));
    }
  } else if (read.present) {
    // What another process saved since, under what this one could not save.
    for (const std::string& mine : unsaved_) {
      // Say an earlier save of "a" failed while another process saved "b". The file's "b" is taken
      // over, but "a" comes from memory, or is erased if it is no longer there.
      if (auto held = states_.find(mine); held != states_.end())
        read.states.insert_or_assign(mine, held->second);
      else
        read.states.erase(mine);
    }
    states_ = std::move(read.states);
  }
  change(states_);
  if (auto written = platform::write_file_replacing(file, plugin_state_file_text(states_)); !written)
    return unwritten(core_error_from_io(written.error()));
  // The write held the full map, earlier unsaved ids included, so none of them needs protecting
  // any longer. After a failed write the set must stay.
  unsaved_.clear();
  return {};
}

std::expected<void, PluginCallError> PluginRegistry::set_pinned(std::string_view id, bool pinned) {
  std::lock_guard guard(mutex_);
  if (!plugins_.contains(id)) return std::unexpected(PluginCallError::not_found());
  return save_change_locked(id, [&](PluginStates& states) { states[std::string(id)].pinned = pinned; });
}

std::expected<void, PluginCallError> PluginRegistry::set_enabled(std::string_view id, bool enabled) {
  std::lock_guard guard(mutex_);
  auto info = build_info_locked(id);
  if (!info) return std::unexpected(PluginCallError::not_found());
  // The conditions apply to switching on only; a plugin that is broken or not approved can still
  // be switched off.
  if (enabled && info->error) return std::unexpected(broken_plugin_error(*info->error));
  if (enabled && !info->granted)
    return std::unexpected(PluginCallError::permission_denied("approve the plugin permissions first"));
  return save_change_locked(id, [&](PluginStates& states) { states[std::string(id)].enabled = enabled; });
}

std::expected<void, PluginCallError> PluginRegistry::grant(std::string_view id, bool granted) {
  std::lock_guard guard(mutex_);
  auto entry = plugins_.find(id);
  if (entry == plugins_.end()) return std::unexpected(PluginCallError::not_found());
  if (const auto* error = std::get_if<std::string>(&entry->second)) return std::unexpected(broken_plugin_error(*error));
  const PluginManifest manifest = std::get<PluginManifest>(entry->second);
  return save_change_locked(id, [&](PluginStates& states) {
    // The record is looked up inside the callback because save_change_locked may have just
    // replaced states_ with the file's contents; a reference taken earlier would not survive that.
    PluginState& s = states[std::string(id)];
    if (granted) {
      apply_manifest_grants(s, manifest);
      s.enabled = true;
    } else {
      s.granted_permissions.clear();
      s.granted_network.clear();
      // The empty version is what build_info_locked reads as never approved, so after a withdrawal
      // the plugin is neither granted nor marked as needing review.
      s.granted_for_version.clear();
      s.enabled = false;
    }
  });
}

std::expected<fs::path, PluginCallError> PluginRegistry::resolve_asset(std::string_view id,
                                                                       std::string_view relative) const {
  // The id becomes a folder name below, so its form is checked before it is joined to a path. The
  // mutex is held for the lookup alone, not during the disk walk.
  if (!is_valid_plugin_id(id))
    return std::unexpected(PluginCallError::invalid(fmt::format("bad plugin id {}", json::debug_quoted(id))));
  {
    std::lock_guard guard(mutex_);
    if (!plugins_.contains(id)) return std::unexpected(PluginCallError::not_found());
  }
  return check_path_inside_plugin(plugins_dir_ / std::string(id), relative);
}

std::expected<void, PluginCallError> PluginRegistry::begin_call(std::string_view id) {
  std::lock_guard guard(mutex_);
  auto [entry, added] = in_flight_.try_emplace(std::string(id), 0);
  // A refused call is not counted, so end_call belongs only to a begin_call that succeeded;
  // otherwise it would free the slot of another pending call.
  if (entry->second >= kMaxPluginCallsInFlight)
    return std::unexpected(PluginCallError::limit(fmt::format("more than {} calls pending", kMaxPluginCallsInFlight)));
  ++entry->second;
  return {};
}

void PluginRegistry::end_call(std::string_view id) {
  std::lock_guard guard(mutex_);
  // An unknown id or a count already at zero is ignored, so the count cannot fall below zero.
  if (auto entry = in_flight_.find(id); entry != in_flight_.end() && entry->second > 0) --entry->second;
}

namespace {

// A real folder goes with all it holds; anything else, a link to a folder
// included, is unlinked and never entered.
std::expected<void, PluginCallError> delete_plugin_path(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(io_errno_text(errno));
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    fs::remove_all(path, ec);
    if (ec) return std::unexpected(core_error_from_io(platform::os_error(ec.value())));
    return {};
  }
  if (::unlink(path.c_str()) != 0) return std::unexpected(io_errno_text(errno));
  return {};
}

}  // namespace

std::expected<void, PluginCallError> PluginRegistry::remove_installed(std::string_view id) {
  if (!is_valid_plugin_id(id))
    return std::unexpected(PluginCallError::invalid(fmt::format("bad plugin id {}", json::debug_quoted(id))));
  std::lock_guard guard(mutex_);
  if (!plugins_.contains(id)) return std::unexpected(PluginCallError::not_found());
  // Taken while mutex_ is held; code that needs both locks has to keep this order, or two threads
  // could wait on each other.
  std::lock_guard storage(*storage_lock_);
  // Files go before the records. If a deletion fails, the plugin stays in plugins_ and removing it
  // can be tried again.
  for (const fs::path& path : {plugins_dir_ / std::string(id), plugin_data_dir_ / std::string(id)})
    if (auto gone = delete_plugin_path(path); !gone) return gone;
  plugins_.erase(plugins_.find(id));
  if (auto state = states_.find(id); state != states_.end()) states_.erase(state);
  const std::string name(id);
  // Erased once more in the callback because the merge may have brought the id back from the file,
  // which still lists it at this point.
  return save_change_locked(id, [&](PluginStates& states) { states.erase(name); });
}

fs::path replaced_plugin_path(const fs::path& plugins_dir, std::string_view id) {
  return plugins_dir / (".replaced-" + std::string(id));
}

void restore_replaced_plugins(const fs::path& plugins_dir) {
  std::error_code ec;
  fs::directory_iterator it(plugins_dir, ec);
  if (ec) return;
  std::vector<std::string> ids;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // ".replaced-" is 10 characters long, so ".replaced-clock" yields "clock". The prefix here,
    // its length and replaced_plugin_path must change together.
    if (name.starts_with(".replaced-") && is_valid_plugin_id(std::string_view(name).substr(10)))
      ids.push_back(name.substr(10));
  }
  for (const auto& id : ids) {
    const fs::path kept = replaced_plugin_path(plugins_dir, id);
    struct stat st {};
    // If the plugin's folder exists, the new version was put in place and only the old copy is
    // left over. If it does not, the commit stopped between its two renames and the old version
    // goes back. A failed rename leaves the copy for the next load.
    if (::lstat((plugins_dir / id).c_str(), &st) == 0)
      remove_staging_entry(kept);
    else
      (void)::rename(kept.c_str(), (plugins_dir / id).c_str());
  }
}

std::expected<StagedInstallPreview, PluginCallError> PluginRegistry::stage(const fs::path& source) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return std::unexpected(PluginCallError::not_found());
  if (S_ISLNK(st.st_mode)) return std::unexpected(PluginCallError::invalid("the package is a symlink"));
  const fs::path staging_root = plugins_dir_ / kStagingFolderName;
  sweep_stale_staging(staging_root, clock_());
  {
    std::lock_guard guard(mutex_);
    // The sweep above may have removed the folder of a preview left waiting too long. Dropping
    // such entries makes a later commit of that id answer not found.
    std::erase_if(staged_, [](const auto& entry) {
      std::error_code ec;
      return !fs::exists(entry.second.staging_folder, ec);
    });
  }
  auto made = make_staging_folder(staging_root);
  if (!made) return std::unexpected(std::move(made.error()));
  const fs::path* staging = &made->path;
  // Refusals from here on go through this, so no half-filled staging folder is left behind. The
  // pointer refers into `made`, which must therefore outlive it.
  auto fail = [&](PluginCallError e) -> std::expected<StagedInstallPreview, PluginCallError> {
    remove_staging_entry(*staging);
    return std::unexpected(std::move(e));
  };
  PackageBudget budget;
  if (S_ISDIR(st.st_mode)) {
    if (auto copied = copy_plugin_folder_tree(source, *staging, budget); !copied) return fail(copied.error());
  } else if (S_ISREG(st.st_mode)) {
    if (auto unpacked = unpack_plugin_zip(source, *staging, budget); !unpacked) return fail(unpacked.error());
  } else {
    return fail(PluginCallError::invalid("not a file or folder"));
  }
  auto folder = find_staged_plugin_folder(*staging);
  if (!folder) return fail(folder.error());
  auto manifest = read_plugin_manifest(*folder);
  if (!manifest) return fail(manifest.error());
  auto digest = digest_plugin_tree(*folder);
  if (!digest) return fail(digest.error());
  // The staging id is the folder's own name. The preview copies the manifest here, before the
  // original is moved into staged_ below.
  StagedInstallPreview preview{staging->filename().string(), *manifest, std::nullopt};
  std::lock_guard guard(mutex_);
  if (auto installed = plugins_.find(manifest->id); installed != plugins_.end()) {
    const auto* m = std::get_if<PluginManifest>(&installed->second);
    // No value means nothing is installed under this id, and an empty text means what is installed
    // has no readable manifest, so its version is unknown.
    preview.replaces_version = m ? m->version : std::string();
  }
  // Two paths are kept: the folder with the manifest, which commit moves, and the whole staging
  // folder, which is removed. The hold moves in as well and keeps other sweeps from taking the
  // folder for abandoned.
  staged_.insert_or_assign(preview.staging_id, StagedInstall{*folder, *staging, std::move(*manifest),
                                                             std::move(*digest), std::move(made->hold)});
  return preview;
}

void PluginRegistry::cancel(std::string_view staging_id) {
  std::lock_guard guard(mutex_);
  auto entry = staged_.find(staging_id);
  if (entry == staged_.end()) return;
  remove_staging_entry(entry->second.staging_folder);
  staged_.erase(entry);
}

std::expected<PluginInfo, PluginCallError> PluginRegistry::commit(std::string_view staging_id, bool grant) {
  std::lock_guard guard(mutex_);
  auto entry = staged_.find(staging_id);
  if (entry == staged_.end()) return std::unexpected(PluginCallError::not_found());
  const StagedInstall staged = std::move(entry->second);
  // The id is used up before anything can fail, so a commit that is refused needs a new stage.
  staged_.erase(entry);
  // Runs on each return below. When the manifest lay in a subfolder, the rest of the staging
  // folder goes here; when the staging folder itself was moved, there is nothing left to remove.
  // `staged` is declared first, so the path and the hold outlive this object.
  struct Cleanup {
    const fs::path& folder;
    ~Cleanup() { remove_staging_entry(folder); }
  } cleanup{staged.staging_folder};

  auto manifest = read_plugin_manifest(staged.plugin_folder);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  const PluginCallError changed = PluginCallError::invalid("package changed after the check");
  if (!(*manifest == staged.manifest)) return std::unexpected(changed);
  auto digest = digest_plugin_tree(staged.plugin_folder);
  // The maps are compared whole, so an added, missing or altered file is noticed. A tree that can
  // no longer be digested is also reported as changed.
  if (!digest || *digest != staged.digest) return std::unexpected(changed);

  const std::string& id = manifest->id;
  const fs::path dest = plugins_dir_ / id;
  const fs::path kept = replaced_plugin_path(plugins_dir_, id);
  remove_staging_entry(kept);  // left by an earlier commit that could not finish
  struct stat st {};
  const bool replacing = ::lstat(dest.c_str(), &st) == 0;
  // The old version is moved aside rather than deleted, so it can be put back if the next rename
  // fails.
  if (replacing && rename_(dest.c_str(), kept.c_str()) != 0) return std::unexpected(io_errno_text(errno));
  if (rename_(staged.plugin_folder.c_str(), dest.c_str()) != 0) {
    // The error is taken before the rename back, which could overwrite errno.
    const PluginCallError first = io_errno_text(errno);
    // When this fails too the old version stays at `kept`, which the next
    // load puts back.
    if (replacing) (void)rename_(kept.c_str(), dest.c_str());
    return std::unexpected(first);
  }
  if (replacing) remove_staging_entry(kept);

  PluginState state;
  auto earlier = states_.find(id);
  if (earlier == states_.end()) {
    // Without a grant the record is still saved, with the install time and an empty version, so
    // the plugin shows up as not approved.
    state.installed_at_ms = clock_();
    if (grant) {
      apply_manifest_grants(state, *manifest);
      state.enabled = true;
    }
  } else {
    state = earlier->second;
    // An update that asks for nothing new keeps its approval, and enabled stays as it was, even if
    // `grant` is set. With "a" and "b" granted and the update asking for "a", both grants stay and
    // only the version moves on.
    if (!state.granted_for_version.empty() && grants_cover_manifest(state, *manifest)) {
      state.granted_for_version = manifest->version;
    } else if (grant) {
      apply_manifest_grants(state, *manifest);
      state.enabled = true;
    } else {
      // The old grants stay in the record, so a plugin approved earlier now shows as needing
      // review rather than as never approved.
      state.enabled = false;
    }
  }
  // Must come before build_info_locked, which looks the id up here; it also makes a rescan after
  // the install unnecessary.
  plugins_.insert_or_assign(id, *manifest);
  auto saved = save_change_locked(id, [&](PluginStates& states) { states.insert_or_assign(id, state); });
  if (!saved) return std::unexpected(std::move(saved.error()));
  auto info = build_info_locked(id);
  if (!info) return std::unexpected(PluginCallError::not_found());
  return std::move(*info);
}

}  // namespace marlun::plugin
