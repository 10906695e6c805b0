// The item commands' file readers, served by the decode layer.

#include "app/commands/items/item_services.hpp"
#include "decode/decode_env.hpp"
#include "platform/os/processors.hpp"

namespace marlun::app {

namespace {

class DecodeMediaReaders final : public MediaReaders {
 public:
  explicit DecodeMediaReaders(decode::DecodeEnv env) : env_(std::move(env)) {}

  // The metadata summary and the probe are wired with their own readers.
  std::expected<MediaMeta, std::string> read_media_meta(const std::filesystem::path&) override {
    return std::unexpected(not_available_yet("media metadata reader"));
  }

  std::expected<FontInfo, std::string> read_font_info(const std::filesystem::path& path) override {
    return read_font_info_from_file(path);
  }

  std::expected<MediaFacts, std::string> probe_media_info(const std::filesystem::path&) override {
    return std::unexpected(not_available_yet("media probe"));
  }

 private:
  decode::DecodeEnv env_;
};

}  // namespace

void install_media_readers(Services& services) {
  if (services.media_readers) return;
  services.media_readers =
      std::make_shared<DecodeMediaReaders>(decode::DecodeEnv{services.volumes, platform::usable_processors()});
}

}  // namespace marlun::app
