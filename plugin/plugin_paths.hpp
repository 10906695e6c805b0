#pragma once
// Paths inside a plugin's folder. A plugin package is outside input: a path
// it names is taken apart by hand, each step is examined without following a
// link, and the file found must still lie inside the folder once both are
// made canonical.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/plugin_error.hpp"

namespace marlun::plugin {

inline constexpr std::size_t kMaxPluginPathBytes = 1024;

// The pieces of a relative path with "/" as its only separator; refused with
// "bad path length" or "unsafe path " and the path quoted.
std::expected<std::vector<std::string>, std::string> split_plugin_relative_path(std::string_view relative);

// The canonical path of an existing regular file inside `folder`. Invalid for
// an unsafe text, a link on the way or a path outside the folder; not found
// for a missing file or a folder; core "io: …" when canonicalising fails.
std::expected<std::filesystem::path, PluginCallError> check_path_inside_plugin(const std::filesystem::path& folder,
                                                                               std::string_view relative);

// The same, every failure as invalid under the manifest key `label`:
// "window.entry: file \"index.html\" not found", "window.entry: invalid: unsafe path …".
std::expected<void, PluginCallError> check_plugin_relative_path(const std::filesystem::path& folder,
                                                                std::string_view label, std::string_view relative);

}  // namespace marlun::plugin
