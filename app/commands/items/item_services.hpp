#pragma once
// What the item commands need of subsystems that arrive later: the file
// readers, the thumbnail cache, the export engine, the XMP sidecar writer and
// the proof star sync. Each is one small interface that its own subsystem
// gives the application's services; while a service is missing the command
// that needs it answers "not available yet: <what>".

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/commands/items/export_plan.hpp"
#include "app/runtime/services.hpp"
#include "app/runtime/state.hpp"
#include "core/base/error.hpp"
#include "core/colour/palette.hpp"
#include "core/database/backfill.hpp"
#include "core/database/library_db.hpp"
#include "core/json/codec.hpp"
#include "core/records/export_options.hpp"
#include "core/xmp/sidecar_writer.hpp"
#include "core/xmp/xmp_sync.hpp"

namespace marlun::app {

class Application;

std::string not_available_yet(std::string_view what);  // "not available yet: <what>"

// The metadata of a file as the inspector shows it.
struct MediaMeta {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t orientation = 1;
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> lens;
  std::optional<std::uint32_t> iso;
  std::optional<std::string> shutter;
  std::optional<float> aperture;
  std::optional<float> focal_length;
  std::optional<std::string> date_taken;
};
constexpr auto json_record(const MediaMeta*) {
  using M = MediaMeta;
  return json::record<M>("struct MediaMeta", json::field<&M::width>("width"), json::field<&M::height>("height"),
                         json::field<&M::orientation>("orientation"), json::field<&M::make>("make"),
                         json::field<&M::model>("model"), json::field<&M::lens>("lens"), json::field<&M::iso>("iso"),
                         json::field<&M::shutter>("shutter"), json::field<&M::aperture>("aperture"),
                         json::field<&M::focal_length>("focalLength"), json::field<&M::date_taken>("dateTaken"));
}

struct FontInfo {
  std::optional<std::string> family, style, full_name, postscript_name, version, designer, manufacturer, description,
      copyright, trademark;
  std::uint32_t glyphs = 0;
  std::uint32_t faces = 1;
  bool vietnamese = false;
  std::optional<bool> installed;  // never known on this desktop
};
constexpr auto json_record(const FontInfo*) {
  using F = FontInfo;
  return json::record<F>("struct FontInfo", json::field<&F::family>("family"), json::field<&F::style>("style"),
                         json::field<&F::full_name>("fullName"), json::field<&F::postscript_name>("postscriptName"),
                         json::field<&F::version>("version"), json::field<&F::designer>("designer"),
                         json::field<&F::manufacturer>("manufacturer"), json::field<&F::description>("description"),
                         json::field<&F::copyright>("copyright"), json::field<&F::trademark>("trademark"),
                         json::field<&F::glyphs>("glyphs"), json::field<&F::faces>("faces"),
                         json::field<&F::vietnamese>("vietnamese"), json::field<&F::installed>("installed"));
}

// Image sources and decoders. Errors are the reader's display text
// ("unsupported: ...", "corrupt: ...", "io: ...").
class MediaReaders {
 public:
  virtual ~MediaReaders() = default;
  virtual std::expected<MediaMeta, std::string> read_media_meta(const std::filesystem::path& path) = 0;
  virtual std::expected<FontInfo, std::string> read_font_info(const std::filesystem::path& path) = 0;
  virtual std::expected<MediaFacts, std::string> probe_media_info(const std::filesystem::path& path) = 0;
};

// The readers of the application's own decode layer, given the machine's
// volumes (network files are read in bigger pieces) and processor count.
// Leaves readers a caller has already put in place.
void install_media_readers(Services& services);

// The font viewer's facts of a font file, from the decode layer.
std::expected<FontInfo, std::string> read_font_info_from_file(const std::filesystem::path& path);

// The thumbnail and preview caches of AppState.
class ThumbnailService {
 public:
  virtual ~ThumbnailService() = default;
  // At most 9 colours from the 256-pixel thumbnail; none on any failure.
  virtual std::optional<std::vector<PaletteColor>> compute_item_palette(AppState& state,
                                                                        const std::filesystem::path& path) = 0;
  // Every cached size of the file, from `thumbs` and then `large`; failures ignored.
  virtual void evict_cached_images(AppState& state, const std::filesystem::path& path) = 0;
  // The cached thumbnail JPEG of the given longest side, rendered when missing;
  // size and time were just read by the caller. Errors as their display text.
  virtual std::expected<std::string, std::string> load_thumbnail_jpeg(AppState& state,
                                                                      const std::filesystem::path& path,
                                                                      std::uint64_t size, std::int64_t mtime_ms,
                                                                      std::uint32_t side) = 0;
  // The same for a size and time the library recorded, which the file may
  // have moved on from since: a miss asks the file before it renders, so
  // the rendering is kept under what the file is now.
  virtual std::expected<std::string, std::string> load_recorded_thumbnail_jpeg(AppState& state,
                                                                               const std::filesystem::path& path,
                                                                               std::uint64_t size,
                                                                               std::int64_t mtime_ms,
                                                                               std::uint32_t side) {
    return load_thumbnail_jpeg(state, path, size, mtime_ms, side);
  }
};

class ExportEngine {
 public:
  virtual ~ExportEngine() = default;
  // The file name the job writes when nothing is in the way.
  virtual std::string export_target_name(const ExportJob& job) = 0;
  // Writes exactly one new file into `dest`; the error's display text on failure.
  virtual std::expected<void, std::string> export_one_item(const ExportJob& job, const std::filesystem::path& dest) = 0;
};

// XMP sidecars and the IPTC keyword pass.
class XmpServices {
 public:
  virtual ~XmpServices() = default;
  // Counts of sidecars written and given up; only database errors fail.
  virtual Result<XmpWriteCounts> write_item_xmp_sidecars(LibraryDb& db, std::span<const std::int64_t> ids) = 0;
  virtual bool iptc_pass_on() = 0;
  virtual Status mark_iptc_pending(LibraryDb& db, std::span<const std::int64_t> ids) = 0;
  // The sidecar read-back: changed sidecars into the library after a folder's
  // scan, and one item's after it was registered. A service that reads no
  // sidecars leaves both as they are.
  virtual Result<XmpSyncStats> sync_folder_from_xmp(LibraryDb& db, std::int64_t folder_id) {
    (void)db;
    (void)folder_id;
    return XmpSyncStats{};
  }
  virtual Status sync_item_from_xmp(LibraryDb& db, std::int64_t folder_id, std::int64_t item_id) {
    (void)db;
    (void)folder_id;
    (void)item_id;
    return {};
  }
};

// Star ratings sent on to the proofing service.
class ProofStarSync {
 public:
  virtual ~ProofStarSync() = default;
  // Returns at once; the work runs as jobs of the application.
  virtual void spawn_proof_stars_sync(Application& app, SessionHandle session, std::vector<std::int64_t> ids) = 0;
  // The library is open: what an earlier run left unsent goes now.
  virtual void resume_unsent_proof_stars(Application&, SessionHandle) {}
};

}  // namespace marlun::app
