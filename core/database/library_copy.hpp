#pragma once
// Copies that must arrive without damaging anything already there: a library
// file brought in from elsewhere, and a file copied into a folder under the
// first free name.

#include <cstdint>
#include <filesystem>

#include "core/base/error.hpp"

namespace marlun::platform {
class VolumeProvider;
}

namespace marlun {

// Writes a clean copy of the library at source to destination (which must not
// exist) and opens it once, so it is migrated before anyone uses it. A copy
// that can't be opened is deleted with its side files. The source is only read.
Status copy_library_file(const std::filesystem::path& source, const std::filesystem::path& destination,
                         const platform::VolumeProvider& volumes);

// Deletes a database file and its "-wal", "-shm" and "-journal" files, in that
// order, ignoring every failure.
void database_side_paths(const std::filesystem::path& db_path);

// Copies source into dest_dir as name, "stem (2).ext", "stem (3).ext", ...
// (the first free name up to 9999) and gives the new file's path. The data is
// written to a hidden partial file, flushed and published by a hard link, so
// no file is seen half-written and no existing file is replaced. copy_number
// keeps the partial names of copies that run at the same time apart.
// Errors are Io: the system's error, or kind Other with code EINVAL
// ("file name is not valid UTF-8") or EEXIST ("no free file name").
Result<std::filesystem::path> copy_file_to_free_name(const std::filesystem::path& source,
                                                     const std::filesystem::path& dest_dir, std::int64_t copy_number);

}  // namespace marlun
