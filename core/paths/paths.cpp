/*
 * Treats paths purely as text and never touches the file system. One lazy component walker feeds
 * the comparisons and the key builders, while the plain-key test scans the raw text itself. Two
 * paths must first agree on a leading slash; then one walk runs against the other, and what is
 * left of the first walk decides between equal, inside and the relative remainder.
 */
#include "core/paths/paths.hpp"

namespace marlun {

namespace {

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

// Steps through the components without copying them, so comparisons allocate nothing.
class Walk {
 public:
  explicit Walk(std::string_view path) : p_(path) {}
  std::optional<std::string_view> next() {
    while (pos_ < p_.size()) {
      std::size_t slash = p_.find('/', pos_);
      if (slash == std::string_view::npos) slash = p_.size();
      const std::string_view piece = p_.substr(pos_, slash - pos_);
      // This can land one past the end of the text; the loop condition then ends the walk.
      pos_ = slash + 1;
      if (!piece.empty() && piece != ".") return piece;
    }
    return std::nullopt;
  }

 private:
  std::string_view p_;
  std::size_t pos_ = 0;
};

// Walks folder's components against path's; path's walk is left just after them.
bool walk_past_prefix(Walk& path, std::string_view folder) {
  Walk f(folder);
  while (auto want = f.next()) {
    auto got = path.next();
    if (!got || *got != *want) return false;
  }
  return true;
}

void append_components(std::string& out, Walk& walk) {
  while (auto piece = walk.next()) {
    // The slash that starts an absolute key must not be doubled: "/" takes "a" to become "/a",
    // then "b" to become "/a/b".
    if (!out.empty() && out.back() != '/') out += '/';
    out += *piece;
  }
}

}  // namespace

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  Walk walk(path);
  while (auto piece = walk.next()) out.push_back(*piece);
  return out;
}

std::string make_path_key(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  if (is_absolute(path)) out += '/';
  Walk walk(path);
  append_components(out, walk);
  return out;
}

// A leading, doubled or trailing slash shows up as an empty part, so "/a", "a//b" and "a/" are all
// refused.
bool is_plain_path_key(std::string_view p) {
  if (p.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const auto slash = p.find('/', start);
    const auto part = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == ".") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool paths_equal(std::string_view a, std::string_view b) {
  if (is_absolute(a) != is_absolute(b)) return false;
  Walk wa(a);
  if (!walk_past_prefix(wa, b)) return false;
  // b is used up here, so a component still left in a means a is longer, as with "/a/b" against
  // "/a".
  return !wa.next();
}

bool path_lies_inside(std::string_view path, std::string_view folder) {
  if (is_absolute(path) != is_absolute(folder)) return false;
  Walk walk(path);
  return walk_past_prefix(walk, folder);
}

std::optional<std::string> relative_path_key(std::string_view path, std::string_view folder) {
  if (is_absolute(path) != is_absolute(folder)) return std::nullopt;
  Walk walk(path);
  if (!walk_past_prefix(walk, folder)) return std::nullopt;
  std::string out;
  append_components(out, walk);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace marlun
