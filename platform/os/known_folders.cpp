#include "platform/os/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "core/base/whole_file.hpp"

namespace marlun::platform {

namespace {

namespace fs = std::filesystem;

// Unset, empty and relative values are ignored, as the base-directory rules say.
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0' || *v != '/') return std::nullopt;
  return fs::path(v);
}

std::expected<fs::path, std::string> xdg_or_home(const char* var, const char* under_home) {
  if (auto p = absolute_env(var)) return *p;
  auto home = home_dir();
  if (!home) return home;
  return *home / under_home;
}

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

}  // namespace

std::expected<fs::path, std::string> home_dir() {
  if (auto p = absolute_env("HOME")) return *p;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && pw.pw_dir != nullptr &&
      pw.pw_dir[0] == '/')
    return fs::path(pw.pw_dir);
  return std::unexpected(std::string("cannot find the home folder"));
}

std::expected<fs::path, std::string> data_home() { return xdg_or_home("XDG_DATA_HOME", ".local/share"); }
std::expected<fs::path, std::string> cache_home() { return xdg_or_home("XDG_CACHE_HOME", ".cache"); }
std::expected<fs::path, std::string> config_home() { return xdg_or_home("XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> parse_user_dir(std::string_view text, std::string_view key, const fs::path& home) {
  std::optional<fs::path> result;
  std::istringstream in{std::string(text)};
  std::string raw;
  while (std::getline(in, raw)) {
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || trim(line.substr(0, eq)) != key) continue;
    std::string_view value = trim(line.substr(eq + 1));
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      unescaped.push_back(value[i]);
    }
    std::string_view v = unescaped;
    // A later line overrides an earlier one, as when the file is sourced.
    if (v == "$HOME" || v == "$HOME/") {
      result.reset();
    } else if (v.starts_with("$HOME/")) {
      result = home / fs::path(v.substr(6));
    } else if (v.starts_with('/')) {
      result = fs::path(v);
    }
  }
  return result;
}

std::expected<fs::path, std::string> pictures_dir() {
  auto home = home_dir();
  if (!home) return home;
  if (auto config = config_home()) {
    if (const auto text = file_contents(*config / "user-dirs.dirs"))
      if (auto p = parse_user_dir(*text, "XDG_PICTURES_DIR", *home)) return *p;
  }
  return *home / "Pictures";
}

std::expected<fs::path, std::string> app_data_dir(std::string_view identifier) {
  auto base = data_home();
  if (!base) return base;
  return *base / identifier;
}

std::expected<fs::path, std::string> app_local_data_dir(std::string_view identifier) {
  auto base = cache_home();
  if (!base) return base;
  return *base / identifier;
}

}  // namespace marlun::platform
