/*
 * Reduces file names to keys under which an original and its finished versions meet. The stem is
 * taken from the last path component, trimmed and folded; the file key then also loses edit and
 * copy markers from its end, in any order and number.
 */
#include "core/text/finished_names.hpp"

#include "core/text/text_fold.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

std::string_view file_stem(std::string_view name) {
  std::string_view file = name;
  while (file.ends_with('/')) file.remove_suffix(1);
  if (const auto slash = file.rfind('/'); slash != std::string_view::npos) file = file.substr(slash + 1);
  if (file.empty() || file == "." || file == "..") return name;
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return file;
  return file.substr(0, dot);
}

// A key that consists of the marker alone is kept, so stripping never empties it.
bool strip_suffix(std::string& key, std::string_view marker) {
  if (key.size() <= marker.size() || !std::string_view(key).ends_with(marker)) return false;
  key.resize(key.size() - marker.size());
  return true;
}

std::string_view trim_trailing_white_space(std::string_view text) {
  // Trimming a text that starts with a non-space byte touches only its end.
  const std::string marked = "x" + std::string(text);
  return text.substr(0, trim_unicode_white_space(marked).size() - 1);
}

}  // namespace

std::string final_stem_key(std::string_view name) {
  return fold_search_text(trim_unicode_white_space(file_stem(name)));
}

std::string final_file_key(std::string_view name) {
  std::string key = final_stem_key(name);
  // Repeats until a pass changes nothing, as one marker can hide another: "a-edit-2 copy" becomes
  // "a-edit" in the first pass and "a" in the second.
  for (;;) {
    const std::size_t before = key.size();
    strip_suffix(key, "-edit");
    strip_suffix(key, "_edit");
    strip_suffix(key, " copy");
    strip_suffix(key, "_hoanthien");
    strip_suffix(key, "-hoanthien");
    if (key.size() > 2 && key[key.size() - 2] == '-' && key.back() >= '1' && key.back() <= '9')
      key.resize(key.size() - 2);
    key.resize(trim_trailing_white_space(key).size());
    if (key.size() == before) return key;
  }
}

}  // namespace marlun
