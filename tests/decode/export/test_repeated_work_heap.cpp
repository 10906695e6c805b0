// The same picture made 200 times in one process holds no more of the heap
// than after the first ten: no cache, pool or buffer of the preview, the
// thumbnail or the export keeps a share of each call. The heap is what the
// allocator counts as live (AddressSanitizer's own count under it), so the
// figure means the same in every build. Nor does the process keep more
// resident after the freed memory is given back than it kept after the first
// ten: memory freed but kept (by an allocator, a library's own pool, a
// mapping of its own) never shows in the live heap.

#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/process_heap.hpp"
#include "decode/export/export_file.hpp"
#include "decode/thumbs/image_cache.hpp"
#include "decode/thumbs/render_preview.hpp"
#include "tests/decode/export/export_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_purge_allocator();
#endif

namespace marlun::decode {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::kEnv;

constexpr int kWarmUp = 10;
constexpr int kRounds = 200;
// Below what 190 calls would leave at a kilobyte each, above what a first
// use of a library leaves behind.
constexpr std::uint64_t kMarginBytes = 128u << 10;
// What the allocator's own bookkeeping moves by from one release to the next
// (some 15 MB under AddressSanitizer): far below what 190 calls that each
// kept their picture's buffers (600 KB and more) would add.
constexpr std::uint64_t kResidentMarginBytes = 32u << 20;

// The process's resident size once the freed memory is given back, as the
// program gives it back; under AddressSanitizer, whose allocator holds freed
// blocks in quarantine to catch late uses, that is drained too.
std::uint64_t resident_after_release() {
  release_freed_memory();
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_purge_allocator();
#endif
  return resident_bytes();
}

// A JPEG with a camera's EXIF and a profile, so the export's metadata path runs;
// small, so 600 calls take seconds under the sanitizers.
fs::path write_photo(const fs::path& dir) {
  constexpr std::uint32_t w = 480, h = 320;
  const Bytes jpeg = testing::jpeg_with_metadata(testing::jpeg_of_rgb(testing::scene_rgb(w, h), w, h, 90),
                                                 testing::source_exif({}), testing::icc_profile());
  const fs::path path = dir / "photo.jpg";
  testing::write_bytes(path, jpeg);
  return path;
}

struct RepeatedWork {
  const char* name;
  // One call; false when it failed.
  std::function<bool(const fs::path& photo, const fs::path& scratch)> once;
};

bool preview_through_cache(const fs::path& photo, const fs::path& scratch, CacheKind kind, std::uint32_t side) {
  auto cache = open_image_cache(scratch / "cache");
  if (!cache) return false;
  const auto stamp = file_stamp(photo);
  if (!stamp) return false;
  const CachedJpegRequest asked{photo, stamp->size, stamp->mtime_ms, side, kind, true};
  const PreviewRenderer render = [](const fs::path& p, std::uint32_t max_side, RenderMode mode) {
    return render_preview_image(p, max_side, mode, kEnv);
  };
  auto jpeg = load_or_render_cached_jpeg(**cache, asked, render);
  // A miss every time: the entry goes, so each call renders and writes again.
  (void)evict_cached_images(**cache, photo);
  return jpeg.has_value() && !jpeg->empty();
}

const RepeatedWork kWork[] = {
    {"viewer preview",
     [](const fs::path& photo, const fs::path& scratch) {
       return preview_through_cache(photo, scratch, CacheKind::Preview, 400);
     }},
    {"grid thumbnail",
     [](const fs::path& photo, const fs::path& scratch) {
       return preview_through_cache(photo, scratch, CacheKind::Thumbnail, 128);
     }},
    {"export with metadata",
     [](const fs::path& photo, const fs::path& scratch) {
       records::ExportOptions options;
       options.format = ExportFormat::jpeg;
       options.quality = 85;
       options.keep_metadata = true;
       options.size = Size{records::SizeMode::maxLongEdge, 320};
       const fs::path out = scratch / "out";
       fs::create_directories(out);
       auto written = export_one_file(photo, options, out, kEnv);
       if (!written) return false;
       std::error_code ec;
       fs::remove(*written, ec);
       return true;
     }},
};

TEST(RepeatedWorkHeap, TwoHundredCallsHoldWhatTheFirstTenHeld) {
  testing::TempDir dir;
  const fs::path photo = write_photo(dir.path());
  for (const RepeatedWork& work : kWork) {
    SCOPED_TRACE(work.name);
    const fs::path scratch = dir.path() / "scratch";
    fs::create_directories(scratch);
    for (int i = 0; i < kWarmUp; ++i) ASSERT_TRUE(work.once(photo, scratch)) << "call " << i;
    const std::uint64_t after_warm_up = heap_figures().live_bytes;
    const std::uint64_t resident_after_warm_up = resident_after_release();
    for (int i = kWarmUp; i < kRounds; ++i) ASSERT_TRUE(work.once(photo, scratch)) << "call " << i;
    const std::uint64_t after_all = heap_figures().live_bytes;
    const std::uint64_t resident_after_all = resident_after_release();
    EXPECT_LE(after_all, after_warm_up + kMarginBytes)
        << fmt::format("live heap {} B after {} calls, {} B after {}", after_all, kRounds, after_warm_up, kWarmUp);
    ASSERT_GT(resident_after_warm_up, 0u) << "the resident size cannot be read";
    EXPECT_LE(resident_after_all, resident_after_warm_up + kResidentMarginBytes)
        << fmt::format("resident {} B after {} calls and a release, {} B after {}", resident_after_all, kRounds,
                       resident_after_warm_up, kWarmUp);
  }
}

}  // namespace
}  // namespace marlun::decode
