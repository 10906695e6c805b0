/*
 * Replaces .xmp sidecars as a whole and gives files stamps by which a change can be noticed. A
 * replacement is written to a temporary file in the target's folder, synced and closed; the target
 * is then compared with the stamp the caller expected, and only a match lets the rename go ahead.
 * FileStamp holds the exact file data for that comparison, while sidecar_stamp condenses it to a
 * single integer.
 */
#include "core/xmp/sidecar_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/base/fd.hpp"
#include "core/text/text_util.hpp"
#include "platform/os/temp_files.hpp"

namespace marlun {

namespace fs = std::filesystem;

namespace {

FileStamp stamp_of_stat_entry(const struct stat& st) {
  FileStamp s;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return s;
}

Status write_all_and_sync(int fd, std::string_view text) {
  // A write may take only part of the text; what is left is offered again.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io_last());
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data must be on disk before the rename, or a crash could leave the sidecar's name on an
  // empty or partial file.
  if (::fsync(fd) != 0) return fail(CoreError::io_last());
  return {};
}

// "xmp" in any ASCII case after a last dot that is not the first character.
bool has_xmp_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot - 1 != 3) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return lower(name[dot + 1]) == 'x' && lower(name[dot + 2]) == 'm' && lower(name[dot + 3]) == 'p';
}

}  // namespace

// The rename is durable only once the folder's entry is on disk.
void sync_folder(const fs::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) (void)::fsync(dir.get());
}

// Looks at a symbolic link itself, as the rename would replace the link and not what it points to.
// A missing file is an answer, not an error; read_sidecar_stamp does the same but follows links.
Result<std::optional<FileStamp>> read_file_stamp(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<FileStamp>();
    return fail(CoreError::io_last());
  }
  return std::optional<FileStamp>(stamp_of_stat(st));
}

FileStamp stamp_of_stat(const struct stat& st) { return stamp_of_stat_entry(st); }

Result<std::optional<std::int64_t>> read_sidecar_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::int64_t>();
    return fail(CoreError::io_last());
  }
  return std::optional<std::int64_t>(sidecar_stamp(stamp_of_stat(st)));
}

std::int64_t sidecar_stamp(const FileStamp& stamp, std::int64_t now_ns) {
  // Two seconds: FAT's granule, the coarsest a sidecar's disk may have.
  constexpr std::int64_t kCoarseGranule = 2'000'000'000;
  // Times in whole milliseconds hint at a disk with a coarse clock, where a second edit could
  // leave the same times. Changed at 10.000 s and seen at 11.5 s, the file gets kRecentStamp; from
  // 12 s on it gets its hash. A time with finer digits is hashed at once.
  const bool coarse = stamp.mtime_ns % 1'000'000 == 0 && stamp.ctime_ns % 1'000'000 == 0;
  const std::int64_t last_change = std::max(stamp.mtime_ns, stamp.ctime_ns);
  if (coarse && now_ns - last_change < kCoarseGranule) return kRecentStamp;
  // Hashes the raw bytes of the struct, so adding or reordering fields changes the stamps, and a
  // field that brings padding would let unset bytes in.
  const std::uint64_t h = XXH3_64bits(&stamp, sizeof stamp);
  std::int64_t out;
  std::memcpy(&out, &h, sizeof out);
  // Keeps kRecentStamp reserved for the case above, should a hash happen to equal it.
  return out == kRecentStamp ? 1 : out;
}

std::int64_t sidecar_stamp(const FileStamp& stamp) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return sidecar_stamp(stamp, static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
}

Result<std::int64_t> file_mtime_ms(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(CoreError::io_last());
  // Times before 1970 count as 0. Otherwise the rest is cut, not rounded: 5 s and 250,900,000 ns
  // give 5250.
  if (st.st_mtim.tv_sec < 0) return std::int64_t{0};
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

std::string sidecar_temp_name(const fs::path& target) {
  std::string name = target.filename().string();
  // Only the temporary name falls back to this; the target keeps its own bytes.
  if (utf8_error_offset(name)) name = "sidecar.xmp";
  return platform::working_file_name(name);
}

Result<SidecarReplace> replace_sidecar_file(const fs::path& target, std::string_view text,
                                            const std::optional<FileStamp>& expected, const SidecarFileSeams& seams,
                                            FolderSync folder_sync) {
  if (!has_xmp_extension(target.filename().string()))
    return fail(CoreError::invalid_argument("xmp: refusing to write a file that is not a .xmp sidecar"));
  const fs::path folder = target.parent_path();
  // A bare file name is refused, since the temporary file is placed in the parent folder.
  if (folder.empty()) return fail(CoreError::invalid_argument("xmp: no parent directory"));

  if (expected) {
    // Marked read-only, or not this process's to write: the rename would
    // replace it all the same, so it is refused before anything is made.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // The mode bits are tested on their own because the access check below succeeds for root
      // even on a read-only file.
      if ((st.st_mode & 0222) == 0) return fail(CoreError::io_errno(EACCES));
      // A file that vanished in between passes here; the comparison before the rename reports it
      // as changed.
      if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        return fail(CoreError::io_last());
    }
  }

  const fs::path temp = folder / sidecar_temp_name(target);
  // O_EXCL refuses a name already in use. This failure skips give_up, because the file under that
  // name was not made here and must not be deleted.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return fail(CoreError::io_last());
  // Whatever happens from here, no temporary file stays behind.
  auto give_up = [&](CoreError e) -> Result<SidecarReplace> {
    (void)fd.close();
    ::unlink(temp.c_str());
    return fail(std::move(e));
  };

  if (expected) {
    struct stat st {};
    // The rename brings in a new file, so the old one's permissions are copied over first.
    if (::lstat(target.c_str(), &st) == 0 && ::fchmod(fd.get(), st.st_mode & 07777) != 0)
      return give_up(CoreError::io_last());
  }
  auto written = seams.write_text ? seams.write_text(fd.get(), text) : write_all_and_sync(fd.get(), text);
  if (!written) return give_up(std::move(written.error()));
  // Closed before the rename, since some file systems report a failed write only on close.
  if (auto closed = fd.close(); !closed) return give_up(std::move(closed.error()));

  if (seams.before_rename) seams.before_rename(target);
  auto now = read_file_stamp(target);
  if (!now) return give_up(std::move(now.error()));
  // An empty expected value means no file may be there, so a sidecar that has appeared since also
  // counts as a change.
  if (*now != expected) {
    ::unlink(temp.c_str());
    return SidecarReplace::ChangedMeanwhile;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) return give_up(CoreError::io_last());
  if (seams.after_rename) seams.after_rename(target);
  // The result is Replaced even if this sync fails, as the new file is already in place.
  if (folder_sync == FolderSync::Now) sync_folder(folder);
  return SidecarReplace::Replaced;
}

}  // namespace marlun
