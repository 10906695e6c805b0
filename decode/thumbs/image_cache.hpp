#pragma once
// The two on-disk caches of rendered JPEGs, `thumbs` and `large`.
//
// An entry's name is a hash of the source path and a hash of the variant
// (kind, source size, source time, size class), so a changed source or
// another size names another entry and nothing is ever updated in place.
// Entries appear only by renaming a fully written temporary file, which is
// what lets many threads and processes share a cache without a lock: a
// reader sees no entry or a whole one. Nothing in a library refers to the
// caches, so two libraries indexing the same file share its entries.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "decode/io/thumb_error.hpp"
#include "decode/thumbs/rendered_image.hpp"

namespace marlun::decode {

// Written once the folder holds the current layout; its absence on opening
// is what starts the clean-up of the earlier layout.
inline constexpr std::string_view kCacheLayoutMarker = "layout-2";
inline constexpr std::uint8_t kCacheLayoutVersion = 2;
inline constexpr std::size_t kVariantKeySize = 22;

enum class CacheKind : std::uint8_t { Thumbnail = 1, Preview = 2 };

class ImageCache {
 public:
  ImageCache(std::filesystem::path root, bool touch_on_read) : root_(std::move(root)), touch_on_read_(touch_on_read) {}
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Set for `large`: reading an entry refreshes its time, so trimming (oldest
  // first) keeps what is being looked at.
  bool touch_on_read() const { return touch_on_read_; }
  // Numbers this process's temporary files; the process id tells processes apart.
  std::uint64_t next_temp_number() { return temp_counter_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::filesystem::path root_;
  bool touch_on_read_;
  std::atomic<std::uint64_t> temp_counter_{0};
};

using CacheHandle = std::shared_ptr<ImageCache>;

// ---- names (pure) ----

// XXH3-64 of the path's bytes exactly as given: no case or separator folding.
std::uint64_t cache_path_hash(const std::filesystem::path& source);
// The 22 little-endian bytes the variant hash is taken over.
std::array<std::uint8_t, kVariantKeySize> cache_variant_key(CacheKind kind, std::uint64_t size, std::int64_t mtime_ms,
                                                            std::uint32_t size_class);
// The upper 32 bits of XXH3-64 over the variant key.
std::uint32_t cache_variant_hash(CacheKind kind, std::uint64_t size, std::int64_t mtime_ms, std::uint32_t size_class);
// "00".."ff": the top byte of the path hash.
std::string cache_subfolder_name(std::uint64_t path_hash);
// 16 hex digits, "-", 8 hex digits, ".jpg".
std::string cache_entry_file_name(std::uint64_t path_hash, std::uint32_t variant_hash);
// "." entry "." pid "." number ".tmp", written beside the entry.
std::string cache_temp_file_name(std::string_view entry_name, long pid, std::uint64_t number);
// Touches nothing.
std::filesystem::path cache_entry_path(const ImageCache& cache, const std::filesystem::path& source, std::uint64_t size,
                                       std::int64_t mtime_ms, std::uint32_t size_class, CacheKind kind);

// At least 5 bytes beginning FF D8.
bool is_valid_cache_entry(std::span<const std::uint8_t> bytes);

// Last-write time in whole milliseconds since 1970 (truncated; 0 before 1970).
std::int64_t file_mtime_ms(std::int64_t seconds, std::int64_t nanoseconds);

// A file's size and last-write time as entries are named by them; none when
// either cannot be read.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// ---- opening ----

// Makes the folder ready: the root, the 256 sub-folders, the clean-up of the
// earlier layout's entries when the marker is missing, then the marker.
// `thumbs` is opened with this (entries keep their write time).
std::expected<CacheHandle, IoError> prepare_cache_dirs(const std::filesystem::path& root);
// The same with touch_on_read set (`large`).
std::expected<CacheHandle, IoError> open_image_cache(const std::filesystem::path& root);

// ---- entries ----

// A valid entry's bytes; none when missing, unreadable or damaged (the last
// two with a warning; the damaged file stays until it is overwritten).
std::optional<std::vector<std::uint8_t>> read_cache_entry(const ImageCache& cache, const std::filesystem::path& entry);

struct CachedJpegRequest {
  std::filesystem::path source;
  std::uint64_t size = 0;  // what the caller knows of the source
  std::int64_t mtime_ms = 0;
  std::uint32_t size_class = 0;  // the longest side asked of the rendering
  CacheKind kind = CacheKind::Thumbnail;
  // Size and time were read from the file system just now: a miss need not ask again.
  bool stat_is_fresh = false;
};

// The one way to a cached JPEG: a hit trusts the caller's size and time and
// never looks at the source; a miss checks the source (unless fresh),
// renders and writes the entry. A failed write costs only the cache.
ThumbResult<std::vector<std::uint8_t>> load_or_render_cached_jpeg(ImageCache& cache, const CachedJpegRequest& request,
                                                                  const PreviewRenderer& render);

// Deletes every entry of the source in this cache, whatever its variant.
// Temporary files are left to pruning.
std::expected<void, IoError> evict_cached_images(const ImageCache& cache, const std::filesystem::path& source);

}  // namespace marlun::decode
