/*
 * Loads a model file into memory and checks it against the manifest, using a small JSON cache to
 * avoid hashing unchanged files again. resolve_model_files opens the file, compares its size,
 * reads it, and then either accepts a matching cache line or computes the digest. The cache is
 * only a shortcut: when it cannot be read it counts as empty, and when it cannot be saved nothing
 * is reported, at the cost of another hash next time.
 */
#include "cull/pack/verified.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <system_error>

#include "core/base/whole_file.hpp"
#include "cull/pack/sha256.hpp"

namespace marlun::cull::pack {

namespace fs = std::filesystem;

namespace {

// Digits come out lowest first and are put in front: 120 yields 0, 2, 1 and ends as "120". Zero
// needs its own case because the loop would leave the text empty.
std::string u128_text(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v > 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return out;
}

unsigned __int128 mtime_ns_of(const struct stat& st) {
  // A time before 1970 would wrap to a huge number in the unsigned cast, so it becomes 0.
  if (st.st_mtim.tv_sec < 0) return 0;
  // Widened before multiplying, so the product is formed in 128 bits: 2 s and 5 ns give
  // 2000000005.
  return static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u +
         static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
}

}  // namespace

fs::path verified_cache_path(const fs::path& pack_folder, const VerifiedCacheOptions& options) {
  return options.folder.value_or(pack_folder) / ".verified.json";
}

// All or nothing: one malformed entry discards the whole cache, including the entries already
// read, and the files are then hashed again.
VerifiedCache load_verified_cache(const fs::path& pack_folder, const VerifiedCacheOptions& options) {
  const auto text = file_contents(verified_cache_path(pack_folder, options));
  if (!text) return {};
  // The false turns parse exceptions off; bad JSON gives a discarded value, which fails the object
  // check below.
  auto v = nlohmann::json::parse(*text, nullptr, false);
  if (!v.is_object()) return {};
  VerifiedCache out;
  for (const auto& [name, entry] : v.items()) {
    if (!entry.is_object()) return {};
    auto size = entry.find("size"), mtime = entry.find("mtime_ns"), sha = entry.find("sha256");
    if (size == entry.end() || mtime == entry.end() || sha == entry.end() || !size->is_number_unsigned() ||
        !mtime->is_number_unsigned() || !sha->is_string())
      return {};
    out[name] = ml::CacheEntry{size->get<std::uint64_t>(), mtime->get<std::uint64_t>(), sha->get<std::string>()};
  }
  return out;
}

std::string render_verified_cache(const VerifiedCache& cache) {
  if (cache.empty()) return "{}";
  std::string out = "{";
  bool first = true;
  for (const auto& [name, e] : cache) {
    out += first ? "\n" : ",\n";
    first = false;
    // Name and digest go through the JSON library for quoting and escaping, and the doubled braces
    // are literal ones.
    out += fmt::format("  {}: {{\n    \"size\": {},\n    \"mtime_ns\": {},\n    \"sha256\": {}\n  }}",
                       nlohmann::json(name).dump(), e.size, u128_text(e.mtime_ns), nlohmann::json(e.sha256).dump());
  }
  out += "\n}";
  return out;
}

// Writes the whole text to a temporary file beside the target and renames it over the old cache,
// so a reader finds either the old or the new version and not half of one.
void save_verified_cache(const fs::path& pack_folder, const VerifiedCache& cache, const VerifiedCacheOptions& options) {
  const fs::path path = verified_cache_path(pack_folder, options);
  std::error_code ec;
  // The error is not looked at here, because a missing folder makes the open below fail.
  fs::create_directories(path.parent_path(), ec);
  // One temporary name per process, so two processes never write the same file.
  const fs::path temp = path.parent_path() / fmt::format(".verified.{}.tmp", ::getpid());
  const std::string text = render_verified_cache(cache);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string_view rest = text;
  bool ok = true;
  while (!rest.empty()) {
    // write may take only part of the text, so the loop goes on with the rest.
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Flushed before the rename, so that a crash does not leave the final name on a file whose data
  // never reached the disk.
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) return;
  fs::rename(temp, path, ec);
  if (ec) fs::remove(temp, ec);
}

// Gives an empty optional when there is no regular file at the path, an error when it cannot be
// read or does not match, and otherwise the bytes. The result points to the manifest entry, so the
// manifest must outlive it.
std::expected<std::optional<ModelFile>, MlError> resolve_model_files(const fs::path& pack_folder,
                                                                     const ml::ModelsManifest& manifest,
                                                                     std::string_view id,
                                                                     const VerifiedCacheOptions& cache_options) {
  auto entry = ml::find_model_entry(manifest, id);
  if (!entry) return std::unexpected(MlError::runtime(entry.error()));
  const ml::ModelEntry& e = **entry;
  const fs::path path = pack_folder / e.file;
  auto cannot_read = [&](int err) {
    return MlError::runtime(fmt::format("cannot read {}: {}", path.string(), std::system_category().message(err)));
  };
  // Size and time come from the opened file itself, so the cache never vouches
  // for a file swapped in between a look by name and the open. Non-blocking:
  // a pipe in the file's place is not waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // ENOTDIR means that a part of the path is not a folder, which counts as the file not being
    // there.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<ModelFile>{};
    return std::unexpected(cannot_read(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::optional<ModelFile>{};
  }
  // Checked before the buffer is allocated, so a file of the wrong size costs neither memory nor
  // reading.
  if (static_cast<std::uint64_t>(st.st_size) != e.size) {
    ::close(fd);
    return std::unexpected(
        MlError::checksum_mismatch(fmt::format("{} (size {} instead of {})", e.file, st.st_size, e.size)));
  }
  ModelFile file{path, std::vector<std::uint8_t>(e.size), &e};
  std::size_t got = 0;
  // One byte of room beyond the size shows a file that grew since its size was read.
  std::uint8_t extra = 0;
  // Reads until the end or one byte too many. With a size of 10, the read after the tenth byte
  // goes into extra: 0 ends the loop with got at 10, while 1 makes it 11 and fails the check
  // below.
  for (;;) {
    std::uint8_t* dst = got < file.bytes.size() ? file.bytes.data() + got : &extra;
    std::size_t room = got < file.bytes.size() ? file.bytes.size() - got : 1;
    ssize_t n = ::read(fd, dst, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(cannot_read(err));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > file.bytes.size()) break;
  }
  // Written to while it was read: what was read is hashed, never vouched for.
  struct stat after {};
  // The change time is compared too, since a writer can set the modification time back but that
  // itself updates the change time.
  const bool steady = ::fstat(fd, &after) == 0 && after.st_size == st.st_size &&
                      mtime_ns_of(after) == mtime_ns_of(st) && after.st_ctim.tv_sec == st.st_ctim.tv_sec &&
                      after.st_ctim.tv_nsec == st.st_ctim.tv_nsec;
  ::close(fd);
  if (got != e.size) return std::unexpected(MlError::checksum_mismatch(e.file));
  const unsigned __int128 mtime = mtime_ns_of(st);
  const bool cache_on = cache_options.on;
  VerifiedCache cache = cache_on ? load_verified_cache(pack_folder, cache_options) : VerifiedCache{};
  // On a hit the bytes are returned without hashing. The lookup counts only if the file held still
  // during the read, as size and time otherwise say nothing about these bytes.
  if (auto hit = cache.find(e.file); steady && hit != cache.end() && e.matches_cache_entry(mtime, hit->second))
    return file;
  std::string digest = sha256_hex_of_bytes(file.bytes);
  if (!same_hex(digest, e.sha256)) return std::unexpected(MlError::checksum_mismatch(e.file));
  cache[e.file] = ml::CacheEntry{e.size, mtime, digest};
  if (cache_on) save_verified_cache(pack_folder, cache, cache_options);
  return file;
}

}  // namespace marlun::cull::pack
