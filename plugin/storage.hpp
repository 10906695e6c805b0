#pragma once
// Each plugin's small key-value store, one JSON object in
// plugin-data/<id>/kv.json. No cache: every call reads the whole file, and a
// change writes it whole again, so whatever one call stored the next one sees.
// One mutex serialises the stores of every plugin in this process; a lock
// file beside kv.json keeps a second process from losing an update.

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "plugin/plugin_error.hpp"

namespace marlun::plugin {

inline constexpr std::size_t kMaxStorageKeyBytes = 256;
inline constexpr std::size_t kMaxStorageBytes = 5 * 1024 * 1024;  // the whole written text

// Ordered by the keys' bytes, which is the order the file is written in.
using PluginKvMap = std::map<std::string, json::Value, std::less<>>;

struct PluginKv {
  std::filesystem::path path;
  // Guards no data; shared so it outlives a registry torn down mid-call.
  std::shared_ptr<std::mutex> lock;
};

// The store of `plugin_id` under `plugin_data_dir`. An id that breaks the id
// rule gets the folder "_invalid", so no text can lead outside the folder.
PluginKv plugin_kv_path(const std::filesystem::path& plugin_data_dir, std::string_view plugin_id,
                        std::shared_ptr<std::mutex> lock);

// The store as it is on disk: empty when the file or its folder is missing,
// empty with the warning "plugin kv.json unreadable, reset" when it holds no
// JSON object (the file is left for the next set to replace); core "io: …"
// when it cannot be read. Call with the lock held.
std::expected<PluginKvMap, PluginCallError> load_plugin_kv(const std::filesystem::path& path);

// Null for an absent key.
std::expected<json::Value, PluginCallError> plugin_storage_get(const PluginKv& kv, std::string_view key);
// Limit "plugin storage is limited to 5 MB" when the written text would pass
// the limit; the file is then left as it was.
std::expected<void, PluginCallError> plugin_storage_set(const PluginKv& kv, std::string_view key, json::Value value);
// An absent key writes nothing.
std::expected<void, PluginCallError> plugin_storage_remove(const PluginKv& kv, std::string_view key);
std::expected<std::vector<std::string>, PluginCallError> plugin_storage_keys(const PluginKv& kv);

}  // namespace marlun::plugin
