#pragma once
// Replacing a sidecar that other programs may read or edit at any moment: the
// new text goes to a temporary file of its own in the same folder, reaches
// the disk, and is renamed over the target; a target that changed since it
// was read is left alone.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace marlun {

// What a file looked like when it was read. A program that replaces the file
// changes its inode; one that edits it in place changes size or times.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file; none when it does not exist. Other failures are I/O errors.
Result<std::optional<FileStamp>> read_file_stamp(const std::filesystem::path& path);

FileStamp stamp_of_stat(const struct stat& st);

// What the read-back keeps of a sidecar's stamp: one number that changes
// whenever the file is saved again. A save that keeps the modification time
// (exiftool -P, a copy that keeps dates) still changes the change time, the
// inode or the size. On a file system that counts time in whole
// milliseconds or coarser (FAT's two seconds, some network shares) a second
// save just after the one stamped may leave every field as it was: a stamp
// taken that soon after the file's last change is kRecentStamp, which never
// equals a sidecar's, so the file is read again next time. Never 0 otherwise.
inline constexpr std::int64_t kRecentStamp = 0;
std::int64_t sidecar_stamp(const FileStamp& stamp, std::int64_t now_ns);
// The same with the system's clock now.
std::int64_t sidecar_stamp(const FileStamp& stamp);
// The sidecar_stamp of the file its path leads to (links followed, as the
// scan reads it); none when there is none.
Result<std::optional<std::int64_t>> read_sidecar_stamp(const std::filesystem::path& path);

// Milliseconds since the Unix epoch of the file's last write; 0 for times before 1970.
Result<std::int64_t> file_mtime_ms(const std::filesystem::path& path);

// ".IMG_1.xmp.marlun-4120-0.tmp": the target's name (or "sidecar.xmp" when it
// is not UTF-8), the process id and a process-wide counter.
std::string sidecar_temp_name(const std::filesystem::path& target);

// The test seams of a replacement. Unset members take the real behaviour.
struct SidecarFileSeams {
  // Writes the whole text to the open temporary file and flushes it to disk.
  std::function<Status(int fd, std::string_view text)> write_text;
  // Runs after the temporary file is complete, just before the target's stamp
  // is checked and the rename made.
  std::function<void(const std::filesystem::path& target)> before_rename;
  // Runs right after the rename, before the folder is flushed and anything is recorded.
  std::function<void(const std::filesystem::path& target)> after_rename;
};

enum class SidecarReplace {
  Replaced,
  ChangedMeanwhile,  // the target no longer matches what was read; nothing was replaced
};

enum class FolderSync {
  Now,       // the folder's entry is flushed right after the rename
  ByCaller,  // the caller flushes the folder later, once for many files
};

// Checks the target's name ("xmp" extension, a parent folder), writes `text`
// through an O_EXCL temporary file, and renames it over `target` when the
// target still matches `expected` (none: the target must still not exist).
// An existing target's permission bits are kept. A target that may not be
// written (no write permission for anyone, or none for this process) is
// refused as a folder that may not be written is, with "Permission denied":
// the rename alone would replace it. Any failure, and a changed target,
// leave the target as it was and remove the temporary file.
Result<SidecarReplace> replace_sidecar_file(const std::filesystem::path& target, std::string_view text,
                                            const std::optional<FileStamp>& expected,
                                            const SidecarFileSeams& seams = {}, FolderSync folder = FolderSync::Now);

// Flushes a folder's entries to disk; a folder that cannot be flushed does
// not undo renames that have happened.
void sync_folder(const std::filesystem::path& folder);

}  // namespace marlun
