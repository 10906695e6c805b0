/*
 * Finds a path's extension by searching its bytes, without touching the file system.
 */
#include "app/commands/schemes/file_extension.hpp"

#include "core/text/text_fold.hpp"

namespace marlun::app {

std::optional<std::string> lower_file_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // Cutting to the last component first keeps folder dots out: "a.b/c" has no extension, while
  // "a.b/c.tar.GZ" gives "gz".
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::optional<std::string_view> text = utf8_text_or_none(name.substr(dot + 1));
  if (!text) return std::nullopt;
  std::string out(*text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace marlun::app
