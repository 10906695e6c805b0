// The item commands' file readers, served by the decode layer.

#include "app/commands/items/item_services.hpp"
#include "decode/media/media_meta.hpp"
#include "decode/media/media_probe.hpp"
#include "platform/os/processors.hpp"

namespace marlun::app {

namespace {

// Adapts the decode layer to the MediaReaders interface: results are copied field by field into
// the app's own structs, and errors are reduced to their display text, so callers cannot branch on
// the kind of error.
class DecodeMediaReaders final : public MediaReaders {
 public:
  explicit DecodeMediaReaders(decode::DecodeEnv env) : env_(std::move(env)) {}

  std::expected<MediaMeta, std::string> read_media_meta(const std::filesystem::path& path) override {
    auto read = decode::read_media_meta(path, env_);
    if (!read) return std::unexpected(read.error().display());
    MediaMeta m;
    m.width = read->width;
    m.height = read->height;
    m.orientation = read->orientation;
    // The strings are moved out of the local result, so read must not be used for them afterwards.
    m.make = std::move(read->make);
    m.model = std::move(read->model);
    m.lens = std::move(read->lens);
    m.iso = read->iso;
    m.shutter = std::move(read->shutter);
    m.aperture = read->aperture;
    m.focal_length = read->focal_length;
    m.date_taken = std::move(read->date_taken);
    return m;
  }

  std::expected<FontInfo, std::string> read_font_info(const std::filesystem::path& path) override {
    // Font files are read without env_, unlike the other two readers.
    return read_font_info_from_file(path);
  }

  std::expected<MediaFacts, std::string> probe_media_info(const std::filesystem::path& path) override {
    auto probe = decode::probe_media_info(path, env_);
    if (!probe) return std::unexpected(probe.error().display());
    MediaFacts f;
    f.width = probe->width;
    f.height = probe->height;
    f.duration_ms = probe->duration_ms;
    f.camera = std::move(probe->camera);
    return f;
  }

 private:
  decode::DecodeEnv env_;
};

}  // namespace

void install_media_readers(Services& services) {
  // Readers that are already set stay in place, so a second call changes nothing and an
  // implementation installed earlier wins.
  if (services.media_readers) return;
  // One DecodeEnv is built here and serves all later reads made through this object.
  services.media_readers = std::make_shared<DecodeMediaReaders>(
      decode::DecodeEnv{services.volumes, platform::usable_processors(), services.media_decoder});
}

}  // namespace marlun::app
