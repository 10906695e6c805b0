/*
 * Takes a path named by a plugin package apart and decides whether it leads to a regular file
 * inside the plugin's folder. The text is checked first, without touching the disk; then the path
 * is walked piece by piece, and last its canonical form is compared with that of the folder.
 * check_plugin_relative_path runs the same walk for a manifest key and rewords the failure.
 */
#include "plugin/plugin_paths.hpp"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

#include "core/json/strict.hpp"

namespace marlun::plugin {

namespace {

// C0, DEL and C1, the last as UTF-8 (C2 80..C2 9F).
bool has_control(std::string_view piece) {
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const auto c = static_cast<unsigned char>(piece[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+00A0 is C2 A0 and passes, while U+0085 is C2 85 and is caught. The bound on i keeps a C2
    // at the very end from reading past the piece.
    if (c == 0xc2 && i + 1 < piece.size()) {
      const auto next = static_cast<unsigned char>(piece[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

std::string unsafe(std::string_view relative) { return "unsafe path " + json::debug_quoted(relative); }

// Component-wise: "/a/bc" does not lie under "/a/b".
bool lies_under(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty last piece of a folder path ending in "/"
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> split_plugin_relative_path(std::string_view relative) {
  if (relative.empty() || relative.size() > kMaxPluginPathBytes) return std::unexpected(std::string("bad path length"));
  // The explicit length 3 makes the NUL part of the searched set; without it the view would end
  // before that character. The empty check above must come first, because front() needs a
  // character.
  if (relative.front() == '/' || relative.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos)
    return std::unexpected(unsafe(relative));
  std::vector<std::string> pieces;
  std::string_view rest = relative;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    // An empty piece comes from a doubled or a trailing slash, so "a//b" and "a/" are both
    // refused.
    if (piece.empty() || piece == "." || piece == ".." || has_control(piece)) return std::unexpected(unsafe(relative));
    pieces.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return pieces;
}

std::expected<std::filesystem::path, PluginCallError> check_path_inside_plugin(const std::filesystem::path& folder,
                                                                               std::string_view relative) {
  auto pieces = split_plugin_relative_path(relative);
  if (!pieces) return std::unexpected(PluginCallError::invalid(std::move(pieces.error())));
  std::filesystem::path path = folder;
  struct stat st {};
  for (const std::string& piece : *pieces) {
    path /= piece;
    // lstat spares only the last component from being followed, so each prefix is examined before
    // the next piece is added. Asking once for the whole of "a/b/c" would pass silently through a
    // link at "a".
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(PluginCallError::not_found());
    if (S_ISLNK(st.st_mode))
      return std::unexpected(PluginCallError::invalid("symlink in path " + json::debug_quoted(relative)));
  }
  // Pipes and devices are no files to serve either: reading one could block.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(PluginCallError::not_found());
  std::error_code ec;
  // The folder may itself be reached through a link. If "/link" points to "/real", the file
  // resolves to "/real/p/f", which would not lie under "/link/p" unless the folder were resolved
  // too.
  const std::filesystem::path canonical_folder = std::filesystem::canonical(folder, ec);
  if (ec) return std::unexpected(core_error_from_io(IoError::from_error_code(ec).display()));
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(core_error_from_io(IoError::from_error_code(ec).display()));
  if (!lies_under(canonical, canonical_folder))
    return std::unexpected(PluginCallError::invalid("path escapes the plugin folder: " + json::debug_quoted(relative)));
  return canonical;
}

std::expected<void, PluginCallError> check_plugin_relative_path(const std::filesystem::path& folder,
                                                                std::string_view label, std::string_view relative) {
  auto checked = check_path_inside_plugin(folder, relative);
  if (checked) return {};
  if (checked.error().code == PluginCallError::Code::NotFound)
    return std::unexpected(
        PluginCallError::invalid(std::string(label) + ": file " + json::debug_quoted(relative) + " not found"));
  // The inner kind stays readable in the text although the code becomes Invalid: a core failure
  // reads "<label>: core: io: …".
  return std::unexpected(
      PluginCallError::invalid(std::string(label) + ": " + format_plugin_call_error(checked.error())));
}

}  // namespace marlun::plugin
