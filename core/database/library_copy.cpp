/*
 * Makes two kinds of copy, neither of which replaces a file already there. A library is checked
 * through a read-only connection, written by SQLite into a newly made empty file, then opened once
 * through the volume provider; a failure in either of the last two steps deletes the new file and
 * its side files. An ordinary file goes through a partial file in the target folder, which gets
 * its final name only once its data is complete. The function that chose the partial name also
 * removes it, whatever the outcome.
 */
#include "core/database/library_copy.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base/fd.hpp"
#include "core/database/folders.hpp"
#include "core/database/library_db.hpp"
#include "core/database/sqlite.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxCandidate = 9999;
constexpr std::size_t kCopyBuffer = 8192;

CoreError io_own(int code, const char* message) { return CoreError::io(IoError{IoError::Kind::Other, code, message}); }

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Copies from the current offset of both descriptors until read gives 0; an empty source succeeds
// without a write.
Status copy_contents(int in, int out) {
  std::array<char, kCopyBuffer> buf;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io_last());
    }
    if (n == 0) return {};
    const char* p = buf.data();
    std::size_t left = static_cast<std::size_t>(n);
    // A write may take fewer bytes than asked: if 5000 of 8192 go out, p moves on by 5000 and the
    // loop writes the remaining 3192.
    while (left > 0) {
      ssize_t w = ::write(out, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(CoreError::io_last());
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  }
}

// The number goes before the last dot: with k = 2, "a.tar.gz" gives "a.tar (2).gz". A name with no
// dot, or only a leading one, gets it at the end: ".profile (2)".
std::string candidate_name(const std::string& name, int k) {
  if (k == 1) return name;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return fmt::format("{} ({})", name, k);
  return fmt::format("{} ({}).{}", name.substr(0, dot), k, name.substr(dot + 1));
}

Result<fs::path> copy_and_publish(const fs::path& source, const struct stat& source_meta, const fs::path& dest_dir,
                                  const std::string& name, const fs::path& partial) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(CoreError::io_last());
  {
    Fd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!out) return fail(CoreError::io_last());
    TRY_VOID(copy_contents(in.get(), out.get()));
    // The access time is left alone and the modification time is the source's. This follows the
    // last write, since a later one would set the time anew.
    const struct timespec times[2] = {{0, UTIME_OMIT}, source_meta.st_mtim};
    if (::futimens(out.get(), times) != 0) return fail(CoreError::io_last());
    // The data is on the disk before the file has its final name.
    if (::fsync(out.get()) != 0) return fail(CoreError::io_last());
    TRY_VOID(out.close());
  }
  // link fails with EEXIST on a taken name, so testing a name and claiming it are one step, with
  // no gap for another process.
  for (int k = 1; k <= kMaxCandidate; ++k) {
    const fs::path target = dest_dir / candidate_name(name, k);
    if (::link(partial.c_str(), target.c_str()) == 0) return target;
    if (errno == EEXIST) continue;
    // No hard links here (FAT, some FUSE file systems): a rename that refuses to replace.
    if (exists_no_follow(target)) continue;
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    return fail(CoreError::io_last());
  }
  return fail(io_own(EEXIST, "no free file name"));
}

}  // namespace

void database_side_paths(const fs::path& db_path) {
  std::error_code ec;
  fs::remove(db_path, ec);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    fs::path side = db_path;
    // += appends plain text, so "lib.db" becomes "lib.db-wal"; / would name a child of it.
    side += suffix;
    fs::remove(side, ec);
  }
}

Status copy_library_file(const fs::path& source, const fs::path& destination, const platform::VolumeProvider& volumes) {
  // A dangling link counts too: the copy must never be written through one.
  std::error_code ec;
  if (fs::exists(fs::status(destination, ec)) || exists_no_follow(destination))
    return fail(CoreError::invalid_argument("destination exists"));
  // The copy is opened again by this path; a text that names another file would
  // leave the copy elsewhere and open an empty library here.
  if (utf8_error_offset(destination.native())) return fail(make_path_not_utf8_error());

  {
    auto src = TRY(open_readonly_source(source));
    auto version = src.query_scalar<std::int64_t>("PRAGMA user_version");
    if (!version || *version <= 0) return fail(not_a_library());
    // Only real tables count: a view named "items" leaves 2, and the file is refused.
    auto tables = src.query_scalar<std::int64_t>(
        "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN ('items','folders','vfolders')");
    if (!tables || *tables != 3) return fail(not_a_library());
    // The copy is as private as a library made here.
    if (!TRY(create_private_file(destination))) return fail(CoreError::invalid_argument("destination exists"));
    // VACUUM INTO accepts an existing file only when it is empty, as the one just created is.
    if (auto vac = src.execute("VACUUM INTO ?", destination.native()); !vac) {
      database_side_paths(destination);
      return fail(std::move(vac).error());
    }
  }

  auto opened = open_library_with_volumes(destination, volumes);
  if (!opened) {
    database_side_paths(destination);
    return fail(std::move(opened).error());
  }
  return {};
}

Result<fs::path> copy_file_to_free_name(const fs::path& source, const fs::path& dest_dir, std::int64_t copy_number) {
  const fs::path file_name = source.filename();
  const std::string& name = file_name.native();
  if (name.empty() || name == "." || name == ".." || utf8_error_offset(name))
    return fail(io_own(EINVAL, "file name is not valid UTF-8"));

  // stat and open both follow a symbolic link, so the target's data and time are copied under the
  // link's own name.
  struct stat meta {};
  if (::stat(source.c_str(), &meta) != 0) return fail(CoreError::io_last());

  // The partial file sits in dest_dir because neither link nor rename can cross file systems. For
  // "a.jpg", process 812 and copy 3 it is ".a.jpg.812-3.mqpart".
  const fs::path partial = dest_dir / fmt::format(".{}.{}-{}.mqpart", name, ::getpid(), copy_number);
  auto result = copy_and_publish(source, meta, dest_dir, name, partial);
  // After a hard link this drops only the partial name; after a failure, the partial data.
  if (exists_no_follow(partial)) ::unlink(partial.c_str());
  return result;
}

}  // namespace marlun
