#pragma once
// Small settings files written whole: a temporary file of its own name in the
// same folder, flushed to disk, then renamed over the old one, so a crash
// leaves either the old or the new content and two writers never share a
// temporary file. And the private folders that hold them.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace marlun::platform {

// The file gets `mode` whatever the umask says; the default is private,
// files meant for other programs pass 0644. The error is
// "<strerror> (os error N)".
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& path, std::string_view text,
                                                      unsigned mode = 0600);

// Makes `path` and every missing parent with mode 0700; folders that already
// exist keep their mode. The error is "<strerror> (os error N)".
std::expected<void, std::string> create_private_folders(const std::filesystem::path& path);

// The folder of the running program file.
std::expected<std::filesystem::path, std::string> program_dir();
std::expected<std::filesystem::path, std::string> program_path();

}  // namespace marlun::platform
