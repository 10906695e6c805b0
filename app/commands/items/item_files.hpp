#pragma once
// Items to files and files to what the front end shows: the extensions the
// library indexes, an item's own file, and JPEG bytes as a data URL.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/state.hpp"

namespace marlun::app {

// The text after the last "." of the file name, unless that dot is its first
// character; none without one.
std::optional<std::string_view> file_extension(std::string_view file_name);
// Compared without regard to ASCII case.
bool has_supported_extension(const std::filesystem::path& path);

// "không tìm thấy ảnh" for an item hidden by a closed lock or unknown;
// "Không thấy file {} (ổ chưa gắn?)" when its file cannot be reached.
std::expected<std::filesystem::path, std::string> resolve_item_file_path(LibrarySession& session, std::int64_t id);
// The first 200 ids, each resolved; failures and unsupported files left out.
std::vector<std::filesystem::path> collect_item_file_paths(LibrarySession& session, std::span<const std::int64_t> ids);
std::string to_jpeg_data_url(std::span<const std::uint8_t> jpeg);

}  // namespace marlun::app
