#pragma once
// Small settings files written whole: a temporary file in the same folder,
// flushed to disk, then renamed over the old one, so a crash leaves either
// the old or the new content.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace marlun::platform {

// The error is "<strerror> (os error N)".
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& path, std::string_view text,
                                                      unsigned mode = 0644);

// The folder of the running program file.
std::expected<std::filesystem::path, std::string> program_dir();
std::expected<std::filesystem::path, std::string> program_path();

}  // namespace marlun::platform
