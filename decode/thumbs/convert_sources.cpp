/*
 * Judges a path by its text: the last component is cut out, the part after its last dot is taken
 * as the extension, and that is compared with the preset's list.
 */
#include "decode/thumbs/convert_sources.hpp"

#include <array>
#include <string>

#include "core/text/text_util.hpp"

namespace marlun::decode {

namespace {

constexpr std::array<std::string_view, 3> kHeic{"heic", "heif", "hif"};
constexpr std::array<std::string_view, 1> kPng{"png"};
constexpr std::array<std::string_view, 1> kMov{"mov"};
constexpr std::array<std::string_view, 4> kJpeg{"jpg", "jpeg", "jpe", "jfif"};

// Folds A to Z alone, whatever the locale; other bytes must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The last component as a path walk sees it: trailing "/" and "." steps are
// not components of their own.
std::string_view final_component(std::string_view path) {
  // Removing one kind of tail can expose the other, hence the loop: "a/b.png/./" loses "/", then
  // "/.", and leaves "a/b.png".
  for (;;) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    if (path.ends_with("/.")) {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  if (path == "/" || path == ".") return {};
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::span<const std::string_view> preset_source_extensions(ConvertPreset preset) {
  switch (preset) {
    case ConvertPreset::HeicToJpg:
      return kHeic;
    case ConvertPreset::PngToWebp:
      return kPng;
    case ConvertPreset::MovToMp4:
      return kMov;
    case ConvertPreset::CompressJpg:
      return kJpeg;
  }
  // Reached only by a value outside the enum; the empty list then accepts no file.
  return {};
}

bool preset_accepts_path(ConvertPreset preset, const std::filesystem::path& path) {
  const std::string_view name = final_component(path.native());
  if (name.empty() || name == "..") return false;
  // The last dot counts: "a.tar.png" gives "png". A name ending in a dot gives an empty extension,
  // which matches no list.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (utf8_error_offset(ext)) return false;
  for (std::string_view accepted : preset_source_extensions(preset))
    if (equal_ignoring_ascii_case(ext, accepted)) return true;
  return false;
}

}  // namespace marlun::decode
