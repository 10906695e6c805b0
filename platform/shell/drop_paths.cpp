#include "platform/shell/drop_paths.hpp"

#include <glib.h>

#include <optional>

namespace marlun::platform::shell {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// The path of a local file URI, or nothing.
std::optional<std::string> local_path(std::string_view uri) {
  const std::string text(uri);
  gchar* host = nullptr;
  GError* error = nullptr;
  gchar* path = g_filename_from_uri(text.c_str(), &host, &error);
  std::optional<std::string> out;
  // A file on another machine is not ours to open.
  const bool local = host == nullptr || host[0] == '\0' || g_ascii_strcasecmp(host, "localhost") == 0;
  // The page and the commands speak UTF-8; a name that is not cannot be passed on intact.
  if (path != nullptr && local && path[0] == '/' && g_utf8_validate(path, -1, nullptr) != FALSE)
    out = std::string(path);
  g_free(path);
  g_free(host);
  if (error != nullptr) g_error_free(error);
  return out;
}

}  // namespace

std::vector<std::string> file_paths_of_uri_list(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.size() < 5 || g_ascii_strncasecmp(line.data(), "file:", 5) != 0) continue;
    if (auto path = local_path(line)) out.push_back(std::move(*path));
  }
  return out;
}

}  // namespace marlun::platform::shell
