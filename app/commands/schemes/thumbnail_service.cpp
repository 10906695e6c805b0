/*
 * Answers palette and thumbnail requests from the caches held in AppState, handing the cache code
 * a renderer for the images it lacks. The class owns that renderer but no cache: each call takes
 * the AppState and first tests whether the cache it needs is there. Installation fills the
 * renderer slot before it builds the service from that slot, so a renderer placed there earlier
 * also draws the thumbnails.
 */
#include "app/commands/schemes/thumbnail_service.hpp"

#include <chrono>
#include <system_error>
#include <utility>

#include "decode/io/decode_env.hpp"
#include "decode/thumbs/image_cache.hpp"
#include "decode/thumbs/palette.hpp"
#include "decode/thumbs/render_preview.hpp"
#include "platform/os/processors.hpp"

namespace marlun::app {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kPaletteThumbnailSide = 256;
constexpr std::uint32_t kPaletteColours = 9;

class CacheThumbnailService final : public ThumbnailService {
 public:
  explicit CacheThumbnailService(decode::PreviewRenderer render) : render_(std::move(render)) {}

  // The stamp is read from the file just before the request, which is why the request's last flag
  // is true. A missing cache, an unreadable stamp, a failed render and a failed extraction all
  // come back as none, so the caller cannot tell them apart.
  std::optional<std::vector<PaletteColor>> compute_item_palette(AppState& state, const fs::path& path) override {
    if (!state.thumbs) return std::nullopt;
    const auto stamp = decode::file_stamp(path);
    if (!stamp) return std::nullopt;
    const decode::CachedJpegRequest asked{
        path, stamp->size, stamp->mtime_ms, kPaletteThumbnailSide, decode::CacheKind::Thumbnail, true};
    auto jpeg = decode::load_or_render_cached_jpeg(*state.thumbs, asked, render_);
    if (!jpeg) return std::nullopt;
    auto palette = decode::extract_palette(*jpeg, kPaletteColours);
    if (!palette) return std::nullopt;
    return std::move(*palette);
  }

  // Either cache may be absent, so each is tested on its own. The results are dropped on purpose:
  // a failed eviction is not reported to the caller.
  void evict_cached_images(AppState& state, const fs::path& path) override {
    if (state.thumbs) (void)decode::evict_cached_images(*state.thumbs, path);
    if (state.large) (void)decode::evict_cached_images(*state.large, path);
  }

  std::expected<std::string, std::string> load_thumbnail_jpeg(AppState& state, const fs::path& path, std::uint64_t size,
                                                              std::int64_t mtime_ms, std::uint32_t side) override {
    return load(state, path, size, mtime_ms, side, true);
  }

  // Differs from load_thumbnail_jpeg only in passing false for stat_is_fresh, which tells the
  // cache code that size and mtime_ms were not just read from the disk.
  std::expected<std::string, std::string> load_recorded_thumbnail_jpeg(AppState& state, const fs::path& path,
                                                                       std::uint64_t size, std::int64_t mtime_ms,
                                                                       std::uint32_t side) override {
    return load(state, path, size, mtime_ms, side, false);
  }

 private:
  std::expected<std::string, std::string> load(AppState& state, const fs::path& path, std::uint64_t size,
                                               std::int64_t mtime_ms, std::uint32_t side, bool stat_is_fresh) {
    if (!state.thumbs) return std::unexpected(not_available_yet("thumbnail cache"));
    const decode::CachedJpegRequest asked{path, size, mtime_ms, side, decode::CacheKind::Thumbnail, stat_is_fresh};
    auto jpeg = decode::load_or_render_cached_jpeg(*state.thumbs, asked, render_);
    if (!jpeg) return std::unexpected(jpeg.error().display());
    // The string is only a byte container here; the JPEG may hold zero bytes, so use its size and
    // never treat it as C text.
    return std::string(jpeg->begin(), jpeg->end());
  }

  decode::PreviewRenderer render_;
};

// The decoders, told which volumes are network ones, how many processors
// they may use and whose threads their bands borrow.
decode::PreviewRenderer decoders_renderer(const Services& services, Workers& workers) {
  // The environment stores the address of `workers`, and the returned function owns the
  // environment, so the Workers object must outlive every copy of the renderer.
  decode::DecodeEnv env{services.volumes, platform::usable_processors(), services.media_decoder, &workers};
  return [env = std::move(env)](const fs::path& path, std::uint32_t max_side, decode::RenderMode mode) {
    return decode::render_preview_image(path, max_side, mode, env);
  };
}

}  // namespace

std::shared_ptr<ThumbnailService> make_thumbnail_service(decode::PreviewRenderer render) {
  return std::make_shared<CacheThumbnailService>(std::move(render));
}

void install_thumbnail_service(Services& services, Workers& workers) {
  if (!services.preview_renderer) services.preview_renderer = decoders_renderer(services, workers);
  if (!services.thumbnails) services.thumbnails = make_thumbnail_service(services.preview_renderer);
}

// Without an installed renderer this builds a new one on each call and does not store it in the
// services.
decode::PreviewRenderer preview_renderer_of(const Services& services, Workers& workers) {
  if (services.preview_renderer) return services.preview_renderer;
  return decoders_renderer(services, workers);
}

}  // namespace marlun::app
