/*
 * Classifies a path by the extension of its last real component and turns kinds back into their
 * names; the file system is not touched. A path is stripped of trailing slashes and "." steps, the
 * text after the last dot of what remains is checked and lowercased, and the result is looked up
 * in a fixed table. A path that fails a step comes out as Other, so callers get no error to
 * handle. Only constant data is shared between calls.
 */
#include "decode/media/media_kind.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "core/text/text_util.hpp"

namespace marlun::decode {

namespace {

// Keys must be lowercase ASCII without the dot, because the lookup lowercases the extension before
// comparing. They can have at most five bytes, as "woff2" has: media_kind_of_path turns away
// longer extensions before it reads this table.
constexpr auto kExtensions = std::to_array<std::pair<std::string_view, MediaKind>>({
    {"arw", MediaKind::Raw},    {"sr2", MediaKind::Raw},   {"srf", MediaKind::Raw},    {"cr2", MediaKind::Raw},
    {"cr3", MediaKind::Raw},    {"crw", MediaKind::Raw},   {"nef", MediaKind::Raw},    {"nrw", MediaKind::Raw},
    {"dng", MediaKind::Raw},    {"raf", MediaKind::Raw},   {"orf", MediaKind::Raw},    {"rw2", MediaKind::Raw},
    {"pef", MediaKind::Raw},    {"srw", MediaKind::Raw},   {"3fr", MediaKind::Raw},    {"fff", MediaKind::Raw},
    {"iiq", MediaKind::Raw},    {"erf", MediaKind::Raw},   {"mef", MediaKind::Raw},    {"mos", MediaKind::Raw},
    {"kdc", MediaKind::Raw},    {"dcr", MediaKind::Raw},   {"jpg", MediaKind::Jpeg},   {"jpe", MediaKind::Jpeg},
    {"jpeg", MediaKind::Jpeg},  {"jfif", MediaKind::Jpeg}, {"hif", MediaKind::Heif},   {"heic", MediaKind::Heif},
    {"heif", MediaKind::Heif},  {"avif", MediaKind::Heif}, {"png", MediaKind::Png},    {"tif", MediaKind::Tiff},
    {"tiff", MediaKind::Tiff},  {"webp", MediaKind::Webp}, {"gif", MediaKind::Gif},    {"bmp", MediaKind::Bmp},
    {"psd", MediaKind::Psd},    {"psb", MediaKind::Psd},   {"exr", MediaKind::Exr},    {"hdr", MediaKind::Hdr},
    {"pdf", MediaKind::Pdf},    {"mov", MediaKind::Video}, {"mp4", MediaKind::Video},  {"m4v", MediaKind::Video},
    {"avi", MediaKind::Video},  {"mkv", MediaKind::Video}, {"mts", MediaKind::Video},  {"m2ts", MediaKind::Video},
    {"3gp", MediaKind::Video},  {"mxf", MediaKind::Video}, {"webm", MediaKind::Video}, {"mp3", MediaKind::Audio},
    {"wav", MediaKind::Audio},  {"aac", MediaKind::Audio}, {"m4a", MediaKind::Audio},  {"flac", MediaKind::Audio},
    {"ttf", MediaKind::Font},   {"otf", MediaKind::Font},  {"ttc", MediaKind::Font},   {"woff", MediaKind::Font},
    {"woff2", MediaKind::Font},
});

// The final component as a path library sees it: trailing "/" and "." steps
// do not count; none for "", "/", "..".
std::optional<std::string_view> final_name(std::string_view path) {
  // Each further round has shortened the path, so the loop ends. "a/b.png/./" loses its slash,
  // then the ".", then the next slash, and gives "b.png".
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == ".") {
      path.remove_suffix(1);
      if (path.empty()) return std::nullopt;
      continue;
    }
    if (name.empty() || name == "..") return std::nullopt;
    return name;
  }
}

}  // namespace

std::string_view media_kind_name(MediaKind kind) {
  // Indexed by the enumerator's value, so the order must match MediaKind exactly. A new kind needs
  // its name at the same place and a larger array size.
  static constexpr std::array<std::string_view, 16> kNames{"Raw",   "Jpeg",  "Heif", "Png",  "Tiff", "Webp",
                                                           "Gif",   "Bmp",   "Psd",  "Exr",  "Hdr",  "Pdf",
                                                           "Video", "Audio", "Font", "Other"};
  return kNames[static_cast<std::size_t>(kind)];
}

MediaKind media_kind_of_path(std::string_view path) {
  const auto name = final_name(path);
  if (!name) return MediaKind::Other;
  const std::size_t dot = name->rfind('.');
  // A dot in first place marks a hidden file, not an extension: ".jpg" is Other, while "a.jpg" is
  // Jpeg.
  if (dot == std::string_view::npos || dot == 0) return MediaKind::Other;
  const std::string_view ext = name->substr(dot + 1);
  if (ext.empty() || ext.size() > 5 || utf8_error_offset(ext)) return MediaKind::Other;
  std::string lower(ext);
  // Folds ASCII letters only, whatever the locale, so "JPG" and "Jpg" both find "jpg".
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  for (const auto& [e, kind] : kExtensions)
    if (e == lower) return kind;
  return MediaKind::Other;
}

}  // namespace marlun::decode
