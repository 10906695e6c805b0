#pragma once
// The kind of a source file, from its name alone, and the embedded JPEG
// record that the container readers list.

#include <cstdint>
#include <string_view>

namespace marlun::decode {

enum class MediaKind { Raw, Jpeg, Heif, Png, Tiff, Webp, Gif, Bmp, Psd, Exr, Hdr, Pdf, Video, Audio, Font, Other };

// "Raw", "Jpeg", ... as the value is named; also its text in messages.
std::string_view media_kind_name(MediaKind kind);

// Classifies by the extension of the final component; reads no file. Only "/"
// separates components: a backslash is an ordinary name character here.
MediaKind media_kind_of_path(std::string_view path);

// One JPEG image stored inside a source file.
struct EmbeddedJpeg {
  std::uint64_t offset = 0;  // its SOI marker
  std::uint64_t length = 0;  // never past the end of the file
  std::uint32_t width = 0;   // from its own frame header
  std::uint32_t height = 0;
  friend bool operator==(const EmbeddedJpeg&, const EmbeddedJpeg&) = default;
};

}  // namespace marlun::decode
