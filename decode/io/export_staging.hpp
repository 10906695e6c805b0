#pragma once
// A fresh staging folder for a batch conversion, and the clearing of those
// that a killed conversion left behind.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

inline constexpr int kConvertStagingAttempts = 100;

// A new, empty, private folder ".marlun-convert-{pid}-{nanoseconds}-{counter}"
// inside an existing destination; the counter is process-wide, so two
// conversions that start in the same nanosecond still differ. A name that
// exists already (even as a symbolic link) is skipped for the next counter
// value; no parent folders are made. Errors: io with the system's error;
// unsupported "convert: no free staging folder" after 100 names that exist.
ThumbResult<std::filesystem::path> create_convert_staging_dir(const std::filesystem::path& destination);

// The same with the name's numbers handed in, so a test can foresee them.
ThumbResult<std::filesystem::path> create_convert_staging_dir(const std::filesystem::path& destination,
                                                              std::uint64_t pid, std::uint64_t nanos,
                                                              std::atomic<std::uint64_t>& counter);

// The process id in a staging folder's name; 0 for any other name.
long convert_staging_owner(std::string_view name);

// A conversion killed mid-file leaves its staging folder behind. Removes the
// staging folders in `destination` whose process is gone, with the plain
// files in them (never following a link); those of running processes stay.
// Gives how many folders were removed.
std::size_t remove_dead_convert_staging_dirs(const std::filesystem::path& destination);

}  // namespace marlun::decode
