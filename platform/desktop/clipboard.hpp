#pragma once
// The system clipboard (GTK) for text, pictures and files, and the decoding
// of an image file into 8-bit RGBA for it (gdk-pixbuf's loaders).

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
  // Offers the files as a file manager's copy: a paste there copies them.
  virtual std::expected<void, std::string> set_files(const std::vector<std::filesystem::path>& files) = 0;
};

// What a file copy offers: "text/uri-list" (one file: URI a line, each ended
// by CR LF) and "x-special/gnome-copied-files" ("copy", then one URI a line).
// Fails on a path that is not absolute.
struct FileClipboardTexts {
  std::string uri_list;
  std::string gnome_copied_files;
};
std::expected<FileClipboardTexts, std::string> file_clipboard_texts(const std::vector<std::filesystem::path>& files);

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
  std::expected<void, std::string> set_files(const std::vector<std::filesystem::path>& files) override;
  std::optional<std::string> text;
  std::optional<RgbaImage> image;
  std::optional<std::vector<std::filesystem::path>> files;
  std::string fail_with;
};

}  // namespace marlun::platform
