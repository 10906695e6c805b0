#pragma once
// Which browser extension the collect server lets in: its identifier, kept in
// "collect-extension.json" of the data folder and read when the server starts.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace marlun::app {

inline constexpr const char* kCollectExtensionFileName = "collect-extension.json";
// The identifier the extension's packing key gives it.
inline constexpr std::string_view kDefaultCollectExtensionId = "mfbnkpiceigdkhhoajelcpdlnfonhbkc";

// 32 letters from "a" to "p", as the browser derives them from the key.
bool is_collect_extension_id(std::string_view id);
// "chrome-extension://" and the identifier.
std::string collect_extension_origin(std::string_view id);

// The stored identifier; the default when the file is missing, does not read
// or holds no identifier of the browser's form.
std::string read_collect_extension_id(const std::filesystem::path& data_dir);
// Stores the identifier, or without one goes back to the default, under the
// file's lock; a file that does not read is kept beside it first. Gives the
// identifier now stored.
std::expected<std::string, std::string> store_collect_extension_id(const std::filesystem::path& data_dir,
                                                                   std::optional<std::string_view> id,
                                                                   std::int64_t now_ms);

}  // namespace marlun::app
