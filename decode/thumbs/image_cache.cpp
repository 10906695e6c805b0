/*
 * Stores rendered JPEGs in 256 sub-folders, under names made from a hash of the source path and a
 * hash of the source's size, its time and the kind of rendering. A changed source thus gets a new
 * name, and its old entry stays until it is evicted or pruned. A request tries the stored entry
 * first and otherwise renders and stores the result; a failed store is only logged, so the caller
 * still gets its picture. Opening a cache prepares the folders that the later calls rely on.
 */
#include "decode/thumbs/image_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <xxhash.h>

#include "core/base/diag.hpp"
#include "core/base/fd.hpp"
#include "core/text/text_util.hpp"

namespace marlun::decode {

namespace {

namespace fs = std::filesystem;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// An empty string passes, so callers check the length first.
bool all_lower_hex(std::string_view s) {
  for (char c : s)
    if (!is_lower_hex(c)) return false;
  return true;
}

bool is_utf8(std::string_view s) { return !utf8_error_offset(s).has_value(); }

// The names of a folder's entries; none with the error when it cannot be listed.
std::expected<std::vector<std::string>, int> list_names(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::unexpected(errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) break;
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Saved at once, because closedir may change errno.
  const int err = errno;
  ::closedir(d);
  // A listing that broke off is dropped whole, so no caller takes part of a folder for all of it.
  if (err != 0) return std::unexpected(err);
  return names;
}

// Looks at the path itself: a link to a folder does not count as a folder.
bool lstat_is(const fs::path& p, mode_t type) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

// Whether the root holds nothing but an earlier-layout cache: the 256
// two-digit folders and hidden files. Anything else, or a listing error, says no.
bool holds_earlier_layout(const fs::path& root) {
  auto names = list_names(root);
  if (!names) return false;
  unsigned folders = 0;
  for (const auto& name : *names) {
    if (name.starts_with('.')) continue;
    if (name.size() == 2 && all_lower_hex(name) && lstat_is(root / name, S_IFDIR)) {
      ++folders;
      continue;
    }
    return false;
  }
  // Names within a folder are distinct and there are just 256 two-digit lower-case hex names, so
  // this count means that the set is complete.
  return folders == 256;
}

bool begins_ff_d8_ff(const fs::path& p) {
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return false;
  unsigned char head[3];
  std::size_t got = 0;
  // A read may return fewer bytes than asked for. A file shorter than three bytes reaches its end
  // inside the loop and is refused.
  while (got < sizeof head) {
    const ssize_t n = ::read(fd.get(), head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// The earlier layout named entries by the path hash alone; they can never be
// hit again. Only files that look exactly like such an entry and hold a JPEG
// are deleted, so a user's file that strayed in survives.
void delete_earlier_layout_entries(const fs::path& root) {
  for (unsigned i = 0; i < 256; ++i) {
    const std::string sub = fmt::format("{:02x}", i);
    const fs::path dir = root / sub;
    auto names = list_names(dir);
    if (!names) continue;
    for (const auto& name : *names) {
      // 16 hex digits and ".jpg" make 20 characters. Present entries have 29 (16 + 1 + 8 + 4), so
      // they cannot match.
      if (name.size() != 20 || !name.ends_with(".jpg")) continue;
      const std::string_view digits = std::string_view(name).substr(0, 16);
      // The folder name has to repeat the first two digits of the hash; a file lying in the wrong
      // folder is left alone.
      if (!all_lower_hex(digits) || !digits.starts_with(sub)) continue;
      const fs::path file = dir / name;
      if (!lstat_is(file, S_IFREG) || !begins_ff_d8_ff(file)) continue;
      (void)::unlink(file.c_str());
    }
  }
}

std::expected<void, IoError> write_empty_file(const fs::path& p) {
  Fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(IoError::last());
  // Closing can be the first step to report a failed write, so its result counts.
  if (auto closed = fd.close(); !closed) return std::unexpected(closed.error().io_error());
  return {};
}

std::expected<CacheHandle, IoError> open_cache(const fs::path& root, bool touch_on_read) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  const fs::path marker = root / std::string(kCacheLayoutMarker);
  struct stat st {};
  const bool has_marker = ::stat(marker.c_str(), &st) == 0;
  // Must be decided before the loop below creates the folders: afterwards an empty root would hold
  // all 256 and pass for the earlier layout.
  const bool earlier = !has_marker && holds_earlier_layout(root);

  for (unsigned i = 0; i < 256; ++i) {
    const fs::path sub = root / fmt::format("{:02x}", i);
    // A folder that is already there is the normal case on every opening but the first.
    if (::mkdir(sub.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(IoError::last());
  }
  if (!has_marker) {
    if (earlier) delete_earlier_layout_entries(root);
    // Written last, after the clean-up: if the opening stops before this point, the next one finds
    // no marker and checks the layout again.
    if (auto wrote = write_empty_file(marker); !wrote) return std::unexpected(wrote.error());
  }
  return std::make_shared<ImageCache>(root, touch_on_read);
}

// `bytes` is empty whenever `error` is set. An empty file gives no bytes and no error, and the
// entry check then rejects it.
struct ReadOutcome {
  std::vector<std::uint8_t> bytes;
  int error = 0;  // errno; 0 when read whole
};

ReadOutcome read_whole(const fs::path& p) {
  ReadOutcome out;
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    out.error = errno;
    return out;
  }
  struct stat st {};
  // The size is only a hint for the allocation; the loop reads to the real end, so a file that
  // changes size meanwhile does no harm.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.error = errno;
      // Bytes read before the failure are dropped, so a partial file is not mistaken for an entry.
      out.bytes.clear();
      return out;
    }
    if (n == 0) break;
    out.bytes.insert(out.bytes.end(), buf, buf + n);
  }
  return out;
}

// Creates (or truncates) the file and writes every byte; the errno of the
// first failure, 0 on success.
int write_whole(const fs::path& p, std::span<const std::uint8_t> bytes) {
  // With O_NOFOLLOW a link at this name makes the open fail instead of redirecting the write to
  // the link's target.
  Fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return errno;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<std::size_t>(n);
  }
  if (auto closed = fd.close(); !closed) return closed.error().io_error().code;
  return 0;
}

std::string os_text(int e) { return IoError::from_errno(e).display(); }

void warn_write_failed(const fs::path& entry, const std::string& error) {
  diag::warn(fmt::format("cache write failed file={} e={}", path_text_lossy(entry), error));
}

// Temporary file beside the entry, then a rename over it: a reader sees the
// old entry, no entry or the new one, never a part of one.
void write_entry(ImageCache& cache, const fs::path& entry, std::span<const std::uint8_t> bytes) {
  const fs::path dir = entry.has_parent_path() ? entry.parent_path() : cache.root();
  std::string name = entry.filename().native();
  if (!is_utf8(name)) name = "entry";
  // It has to lie in the entry's own folder, since a rename replaces its target in one step only
  // within one file system.
  const fs::path temp = dir / cache_temp_file_name(name, static_cast<long>(::getpid()), cache.next_temp_number());

  int err = write_whole(temp, bytes);
  if (err == ENOENT) {
    // The sub-folder went away (emptied by hand, say): make it again, once.
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      warn_write_failed(entry, IoError::from_error_code(ec).display());
      return;
    }
    // A second failure leaves its temporary file to pruning.
    err = write_whole(temp, bytes);
  } else if (err != 0) {
    (void)::unlink(temp.c_str());
  }
  if (err != 0) {
    warn_write_failed(entry, os_text(err));
    return;
  }
  if (::rename(temp.c_str(), entry.c_str()) != 0) {
    // Kept before unlink can overwrite errno, so that the warning names the rename's error.
    const int rename_err = errno;
    (void)::unlink(temp.c_str());
    warn_write_failed(entry, os_text(rename_err));
  }
}

}  // namespace

// Hashes the path's bytes as given, without normalising: "a/b" and "a/./b" get separate entries.
std::uint64_t cache_path_hash(const fs::path& source) {
  const std::string& bytes = source.native();
  return XXH3_64bits(bytes.data(), bytes.size());
}

// Bytes 0 and 1 hold the layout version and the kind, 2 to 9 the size, 10 to 17 the time and 18 to
// 21 the size class. Changing this order or a width renames the entries, so stored ones are no
// longer found.
std::array<std::uint8_t, kVariantKeySize> cache_variant_key(CacheKind kind, std::uint64_t size, std::int64_t mtime_ms,
                                                            std::uint32_t size_class) {
  std::array<std::uint8_t, kVariantKeySize> key{};
  key[0] = kCacheLayoutVersion;
  key[1] = static_cast<std::uint8_t>(kind);
  const auto time = static_cast<std::uint64_t>(mtime_ms);
  // Written lowest byte first by shifting, so the key is the same on every byte order: size 0x1234
  // puts 0x34 in byte 2 and 0x12 in byte 3.
  for (int i = 0; i < 8; ++i) key[2 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  for (int i = 0; i < 8; ++i) key[10 + i] = static_cast<std::uint8_t>(time >> (8 * i));
  for (int i = 0; i < 4; ++i) key[18 + i] = static_cast<std::uint8_t>(size_class >> (8 * i));
  return key;
}

std::uint32_t cache_variant_hash(CacheKind kind, std::uint64_t size, std::int64_t mtime_ms, std::uint32_t size_class) {
  const auto key = cache_variant_key(kind, size, mtime_ms, size_class);
  // Keeps the upper 32 bits of the hash, which the file name shows as eight digits.
  return static_cast<std::uint32_t>(XXH3_64bits(key.data(), key.size()) >> 32);
}

// The top byte of the path hash, and so the first two digits of the entry's name. All variants of
// one source share a folder, which lets eviction list just one.
std::string cache_subfolder_name(std::uint64_t path_hash) { return fmt::format("{:02x}", path_hash >> 56); }

std::string cache_entry_file_name(std::uint64_t path_hash, std::uint32_t variant_hash) {
  return fmt::format("{:016x}-{:08x}.jpg", path_hash, variant_hash);
}

// The ending is what pruning looks for when it clears stale files, and the leading dot keeps
// eviction's prefix from matching.
std::string cache_temp_file_name(std::string_view entry_name, long pid, std::uint64_t number) {
  return fmt::format(".{}.{}.{}.tmp", entry_name, pid, number);
}

fs::path cache_entry_path(const ImageCache& cache, const fs::path& source, std::uint64_t size, std::int64_t mtime_ms,
                          std::uint32_t size_class, CacheKind kind) {
  const std::uint64_t p = cache_path_hash(source);
  const std::uint32_t v = cache_variant_hash(kind, size, mtime_ms, size_class);
  return cache.root() / cache_subfolder_name(p) / cache_entry_file_name(p, v);
}

// A cheap test for the JPEG start marker and a minimum length, without decoding; an empty file
// fails it and is rendered anew.
bool is_valid_cache_entry(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 5 && bytes[0] == 0xFF && bytes[1] == 0xD8;
}

std::int64_t file_mtime_ms(std::int64_t seconds, std::int64_t nanoseconds) {
  // Times before 1970 all become 0. Later ones drop the part below a millisecond: 1 s and
  // 999,999,999 ns give 1999.
  if (seconds < 0) return 0;
  return seconds * 1000 + nanoseconds / 1'000'000;
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  const auto written = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const auto since = std::chrono::file_clock::to_sys(written).time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  constexpr std::int64_t kNsPerSecond = 1'000'000'000;
  std::int64_t seconds = ns / kNsPerSecond;
  std::int64_t rest = ns % kNsPerSecond;
  // Division rounds toward zero, while stat counts nanoseconds upward from the second below. Half
  // a second before 1970 is first 0 and -500,000,000, then -1 and 500,000,000, which file_mtime_ms
  // turns into 0 as it does for stat's values. Without this step the two would disagree and name
  // different entries.
  if (rest < 0) {
    seconds -= 1;
    rest += kNsPerSecond;
  }
  return FileStamp{static_cast<std::uint64_t>(size), file_mtime_ms(seconds, rest)};
}

std::expected<CacheHandle, IoError> prepare_cache_dirs(const fs::path& root) { return open_cache(root, false); }

std::expected<CacheHandle, IoError> open_image_cache(const fs::path& root) { return open_cache(root, true); }

std::optional<std::vector<std::uint8_t>> read_cache_entry(const ImageCache& cache, const fs::path& entry) {
  ReadOutcome read = read_whole(entry);
  // A missing entry is an ordinary miss and is not logged; the other failures are, but they too
  // end in a new rendering.
  if (read.error == ENOENT) return std::nullopt;
  if (read.error != 0) {
    diag::warn(
        fmt::format("cache read failed, regenerating file={} e={}", path_text_lossy(entry), os_text(read.error)));
    return std::nullopt;
  }
  if (!is_valid_cache_entry(read.bytes)) {
    diag::warn(fmt::format("cache entry damaged, regenerating file={}", path_text_lossy(entry)));
    return std::nullopt;
  }
  if (cache.touch_on_read()) {
    // The first time is the access time, left as it is; the second is the modification time, set
    // to now. Pruning deletes the oldest modification times first, so in a cache opened this way a
    // read entry outlives unused ones. A failure is ignored, as the bytes are already in hand.
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    (void)::utimensat(AT_FDCWD, entry.c_str(), times, 0);
  }
  return std::move(read.bytes);
}

// A hit under the caller's size and time returns without looking at the source. On a miss the
// source is checked, unless the caller vouches for its values, and a second lookup follows if they
// were out of date; only then is the picture rendered.
ThumbResult<std::vector<std::uint8_t>> load_or_render_cached_jpeg(ImageCache& cache, const CachedJpegRequest& request,
                                                                  const PreviewRenderer& render) {
  fs::path entry =
      cache_entry_path(cache, request.source, request.size, request.mtime_ms, request.size_class, request.kind);
  if (auto hit = read_cache_entry(cache, entry)) return std::move(*hit);

  if (!request.stat_is_fresh) {
    struct stat st {};
    if (::stat(request.source.c_str(), &st) != 0) return thumb_fail(ThumbError::io(IoError::last()));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::int64_t mtime_ms = file_mtime_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (size != request.size || mtime_ms != request.mtime_ms) {
      // The caller's record is behind the file: the file's own values name the entry.
      entry = cache_entry_path(cache, request.source, size, mtime_ms, request.size_class, request.kind);
      if (auto hit = read_cache_entry(cache, entry)) return std::move(*hit);
    }
  }

  const RenderMode mode = request.kind == CacheKind::Thumbnail ? RenderMode::Thumbnail : RenderMode::Preview;
  auto rendered = render(request.source, request.size_class, mode);
  if (!rendered) return thumb_fail(std::move(rendered.error()));
  // The renderer marks output that is the source file itself, and that is returned without being
  // stored. Storing has to come before the next line, which moves the bytes away.
  if (!rendered->is_source_file) write_entry(cache, entry, rendered->jpeg);
  return std::move(rendered->jpeg);
}

// Matches by path hash alone, so entries of all kinds, size classes and earlier file times go
// together. The first failed deletion ends the run and leaves the remaining entries in place.
std::expected<void, IoError> evict_cached_images(const ImageCache& cache, const fs::path& source) {
  const std::uint64_t p = cache_path_hash(source);
  const fs::path dir = cache.root() / cache_subfolder_name(p);
  const std::string prefix = fmt::format("{:016x}-", p);
  auto names = list_names(dir);
  if (!names) {
    if (names.error() == ENOENT) return {};
    return std::unexpected(IoError::from_errno(names.error()));
  }
  for (const auto& name : *names) {
    if (!is_utf8(name) || !name.starts_with(prefix) || !name.ends_with(".jpg")) continue;
    const fs::path file = dir / name;
    // An entry that vanished since the listing, to a pruning run for instance, counts as deleted.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::last());
  }
  return {};
}

}  // namespace marlun::decode
