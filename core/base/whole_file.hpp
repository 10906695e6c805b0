#pragma once
// A small file read whole, through a descriptor that is close-on-exec from
// its opening: a program started meanwhile on another thread inherits
// nothing of it (std::ifstream opens without that flag).

#include <expected>
#include <filesystem>
#include <string>

namespace marlun {

// The bytes of `path`, or the errno of its opening or reading.
std::expected<std::string, int> file_contents(const std::filesystem::path& path);

}  // namespace marlun
