#pragma once
// The one list of file extensions the library turns into items: the folder
// walk, single-file registration, the folder watchers and auto-import all ask it.

#include <array>
#include <string>
#include <string_view>

namespace marlun {

// Every extension that media_kind_of_path gives a still-image kind (Exr and Hdr have
// readers of their own, avif is Heif, crw and kdc are Raw), and the video, audio and
// font extensions the library has always listed.
inline constexpr std::array<std::string_view, 53> MEDIA_EXTENSIONS = {
    "arw", "cr2",  "cr3", "nef", "nrw",  "dng",  "raf", "orf", "rw2", "pef",  "srw",  "3fr", "iiq",  "sr2",
    "srf", "crw",  "fff", "erf", "mef",  "mos",  "kdc", "dcr", "jpg", "jpeg", "jfif", "jpe", "heic", "heif",
    "hif", "avif", "png", "tif", "tiff", "webp", "gif", "bmp", "psd", "psb",  "exr",  "hdr", "mov",  "mp4",
    "m4v", "mp3",  "wav", "aac", "flac", "m4a",  "ttf", "otf", "ttc", "woff", "woff2"};

namespace detail {

// Whether the ASCII fold of ext is in the list; ext is one extension, in any
// letter case, and every entry is at most five ASCII letters.
template <std::size_t N>
constexpr bool listed(std::string_view ext, const std::array<std::string_view, N>& list) {
  if (ext.empty() || ext.size() > 5) return false;
  char lower[5] = {};
  for (std::size_t i = 0; i < ext.size(); ++i) {
    const char c = ext[i];
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
  }
  const std::string_view folded(lower, ext.size());
  for (auto known : list)
    if (known == folded) return true;
  return false;
}

}  // namespace detail

// ext is the text after the last dot, in any letter case. The list is ASCII
// and no non-ASCII letter lower-cases into it (the Kelvin sign's "k" is in no
// entry), so an ASCII fold is the full Unicode fold here.
constexpr bool is_media_extension(std::string_view ext) { return detail::listed(ext, MEDIA_EXTENSIONS); }

// The media extensions that are no still picture: videos, sound and fonts.
inline constexpr std::array<std::string_view, 13> NOT_PICTURE_EXTENSIONS = {
    "mov", "mp4", "m4v", "mp3", "wav", "aac", "flac", "m4a", "ttf", "otf", "ttc", "woff", "woff2"};

// A media extension of a still picture, in any letter case.
constexpr bool is_picture_extension(std::string_view ext) {
  return is_media_extension(ext) && !detail::listed(ext, NOT_PICTURE_EXTENSIONS);
}

// The text after the last dot of a name, ASCII lower-cased; empty without a dot.
inline std::string lower_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return ext;
}

}  // namespace marlun
