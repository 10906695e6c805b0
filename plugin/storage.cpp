/*
 * Reads and changes each plugin's kv.json. A reader loads the file into a map and answers from it;
 * a change loads it, lets a small callback edit the map, and writes the resulting text back
 * through change_store. The public get, set, remove and keys calls take the shared mutex first,
 * because load_plugin_kv and change_store count on it being held. A change also takes the file
 * lock, after the mutex.
 */
#include "plugin/storage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <optional>

#include "core/base/diag.hpp"
#include "core/base/plugin_id.hpp"
#include "core/json/strict.hpp"
#include "core/json/writer.hpp"
#include "platform/os/atomic_file.hpp"
#include "platform/os/file_lock.hpp"
#include "platform/os/os_error.hpp"

namespace marlun::plugin {
namespace fs = std::filesystem;

namespace {

enum class KvRead { Read, Missing };

// Only ENOENT counts as Missing. Any other failure, such as EACCES, stays an error, so a store
// that cannot be read is not taken for an empty one and overwritten by the next set.
std::expected<KvRead, PluginCallError> read_whole(const fs::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return KvRead::Missing;
    return std::unexpected(core_error_from_io(platform::os_error(errno)));
  }
  const auto read = platform::read_to_end(fd, out);
  ::close(fd);
  if (!read) return std::unexpected(core_error_from_io(platform::os_error(read.error())));
  return KvRead::Read;
}

std::expected<void, PluginCallError> check_key(std::string_view key) {
  // Counts bytes, not characters: 128 two-byte letters fit, 129 make 258 bytes and are refused.
  if (key.empty() || key.size() > kMaxStorageKeyBytes)
    return std::unexpected(PluginCallError::invalid("storage key must be 1..256 bytes"));
  return {};
}

// Moves the values out of `map`, so the caller must not read them afterwards; changed_text drops
// its map right after.
std::string compact_text(PluginKvMap& map) {
  json::Object members;
  members.reserve(map.size());
  for (auto& [k, v] : map) members.push_back(json::Member{k, std::move(v)});
  // Already in byte order and each key once, as the map holds them.
  return json::to_text(json::Value::unordered_object(std::move(members)));
}

// The whole text of the changed store, or nothing when there is no change.
template <class Change>
std::expected<std::optional<std::string>, PluginCallError> changed_text(const std::filesystem::path& path,
                                                                        bool size_checked, Change& change) {
  auto map = load_plugin_kv(path);
  if (!map) return std::unexpected(std::move(map.error()));
  if (!change(*map)) return std::nullopt;
  std::string text = compact_text(*map);
  // Measures the JSON text with its keys, quotes and escapes: 5,242,880 bytes pass, one more is
  // refused. Removal skips this check, so a store already over the limit can still be shrunk.
  if (size_checked && text.size() > kMaxStorageBytes)
    return std::unexpected(PluginCallError::limit("plugin storage is limited to 5 MB"));
  return text;
}

// Called with the process's mutex held. The first pass refuses before
// anything is made on disk; the lock beside the file then keeps another
// process out between the re-read and the replace.
template <class Change>
std::expected<void, PluginCallError> change_store(const PluginKv& kv, bool size_checked, Change change) {
  auto probe = changed_text(kv.path, size_checked, change);
  if (!probe) return std::unexpected(std::move(probe.error()));
  if (!*probe) return {};
  // The folder must exist before the lock file can be made in it.
  if (auto made = platform::create_private_folders(kv.path.parent_path()); !made)
    return std::unexpected(core_error_from_io(made.error()));
  auto file_lock = platform::FileLock::lock_beside(kv.path);
  if (!file_lock) return std::unexpected(core_error_from_io(file_lock.error()));
  // The probe's text may be stale by now. If it saw only "a" and another process has since stored
  // "b", writing it would lose "b"; this re-read keeps both.
  auto text = changed_text(kv.path, size_checked, change);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return {};
  if (auto written = platform::write_file_replacing(kv.path, **text); !written)
    return std::unexpected(core_error_from_io(written.error()));
  return {};
}

}  // namespace

PluginKv plugin_kv_path(const fs::path& plugin_data_dir, std::string_view plugin_id, std::shared_ptr<std::mutex> lock) {
  const std::string folder = is_valid_plugin_id(plugin_id) ? std::string(plugin_id) : std::string("_invalid");
  return PluginKv{plugin_data_dir / folder / "kv.json", std::move(lock)};
}

// Takes no lock itself: callers already hold the mutex, and std::mutex cannot be locked twice by
// one thread.
std::expected<PluginKvMap, PluginCallError> load_plugin_kv(const fs::path& path) {
  std::string bytes;
  auto read = read_whole(path, bytes);
  if (!read) return std::unexpected(std::move(read.error()));
  PluginKvMap map;
  if (*read == KvRead::Missing) return map;
  auto parsed = json::parse_value(bytes);
  if (!parsed || !parsed->is_object()) {
    diag::warn(fmt::format("plugin kv.json unreadable, reset file={}", json::debug_quoted(path.string())));
    return map;
  }
  for (auto& m : parsed->as_object()) map.insert_or_assign(std::move(m.key), std::move(m.value));
  return map;
}

std::expected<json::Value, PluginCallError> plugin_storage_get(const PluginKv& kv, std::string_view key) {
  if (auto ok = check_key(key); !ok) return std::unexpected(std::move(ok.error()));
  std::lock_guard guard(*kv.lock);
  auto map = load_plugin_kv(kv.path);
  if (!map) return std::unexpected(std::move(map.error()));
  auto found = map->find(key);
  // A stored null gives the same answer as an absent key; only plugin_storage_keys tells them
  // apart.
  if (found == map->end()) return json::Value();
  return std::move(found->second);
}

std::expected<void, PluginCallError> plugin_storage_set(const PluginKv& kv, std::string_view key, json::Value value) {
  if (auto ok = check_key(key); !ok) return std::unexpected(std::move(ok.error()));
  std::lock_guard guard(*kv.lock);
  return change_store(kv, /*size_checked=*/true, [&](PluginKvMap& map) {
    // Copied, not moved: change_store runs this callback twice, on two freshly loaded maps, and
    // the second run needs the value intact.
    map.insert_or_assign(std::string(key), value);
    return true;
  });
}

std::expected<void, PluginCallError> plugin_storage_remove(const PluginKv& kv, std::string_view key) {
  if (auto ok = check_key(key); !ok) return std::unexpected(std::move(ok.error()));
  std::lock_guard guard(*kv.lock);
  return change_store(kv, /*size_checked=*/false, [&](PluginKvMap& map) {
    auto found = map.find(key);
    // False means nothing to write, so removing from an unreadable file, which loads as empty,
    // leaves that file untouched.
    if (found == map.end()) return false;
    map.erase(found);
    return true;
  });
}

std::expected<std::vector<std::string>, PluginCallError> plugin_storage_keys(const PluginKv& kv) {
  std::lock_guard guard(*kv.lock);
  auto map = load_plugin_kv(kv.path);
  if (!map) return std::unexpected(std::move(map.error()));
  std::vector<std::string> keys;
  keys.reserve(map->size());
  // Keys come out in byte order, so "B" precedes "a".
  for (const auto& [k, v] : *map) keys.push_back(k);
  return keys;
}

}  // namespace marlun::plugin
