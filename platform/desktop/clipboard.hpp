#pragma once
// The system clipboard (GTK) for text and pictures, and the decoding of an
// image file into 8-bit RGBA for it (gdk-pixbuf's loaders).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace marlun::platform {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // rows top to bottom, 4 bytes a pixel
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The error is the clipboard's own text; callers add their prefix.
  virtual std::expected<void, std::string> set_text(const std::string& text) = 0;
  virtual std::expected<void, std::string> set_image(const RgbaImage& image) = 0;
};

// The GTK clipboard.
std::shared_ptr<Clipboard> make_system_clipboard();

// Refuses images whose decoded pixels would need more than `max_bytes`.
std::expected<RgbaImage, std::string> decode_image_file_rgba(const std::filesystem::path& path, std::size_t max_bytes);
// The same for an encoded image in memory (a JPEG thumbnail).
std::expected<RgbaImage, std::string> decode_image_bytes_rgba(std::span<const std::uint8_t> bytes,
                                                              std::size_t max_bytes);

class FakeClipboard final : public Clipboard {
 public:
  std::expected<void, std::string> set_text(const std::string& text) override;
  std::expected<void, std::string> set_image(const RgbaImage& image) override;
  std::optional<std::string> text;
  std::optional<RgbaImage> image;
  std::string fail_with;
};

}  // namespace marlun::platform
