/*
 * Switches starting at login on by writing a desktop entry into the user's autostart folder, and
 * off by deleting it. The file is the only record of the setting, so is_enabled reads it afresh
 * each time. A fake with the same calls keeps the setting in memory.
 */
#include "platform/os/autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <system_error>

#include "core/base/whole_file.hpp"
#include "platform/os/atomic_file.hpp"
#include "platform/os/known_folders.hpp"
#include "platform/os/os_error.hpp"

namespace marlun::platform {

namespace {

namespace fs = std::filesystem;

}  // namespace

// Escapes in two passes, whose order matters. A $ becomes \$ in the first and \\$ in the second, a
// backslash ends up as four, and a percent sign is doubled because Exec uses it for field codes.
std::string desktop_exec_value(std::string_view program) {
  // Quoted argument per the desktop-entry rules, then the string escapes of
  // the key file (a backslash doubles again).
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '%')
      out += "%%";
    else
      out += c;
  }
  return out;
}

std::expected<fs::path, std::string> XdgAutostart::entry_path() const {
  auto config = config_home();
  if (!config) return std::unexpected(config.error());
  return *config / "autostart" / (identifier_ + ".desktop");
}

std::expected<bool, std::string> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  const auto st = fs::status(*path, ec);
  // A missing entry means off, not an error.
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(os_error(ec.value()));
  if (!fs::exists(st)) return false;
  const auto text = file_contents(*path);
  if (!text) return std::unexpected(os_error(text.error()));
  std::istringstream in(*text);
  // An entry switched off by the desktop's own settings counts as off.
  std::string line;
  while (std::getline(in, line)) {
    // Only a whole line that matches exactly switches the entry off.
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

std::expected<void, std::string> XdgAutostart::set_enabled(bool on) {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  if (!on) {
    // Nothing to delete counts as done, so switching off twice succeeds.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error(errno));
    return {};
  }
  fs::path program;
  // A program set on the object wins over the running one.
  if (program_) {
    program = *program_;
  } else {
    auto p = program_path();
    if (!p) return std::unexpected(p.error());
    program = std::move(*p);
  }
  if (auto made = create_private_folders(path->parent_path()); !made) return made;
  // Written whole each time, so a Hidden=true line from an earlier entry disappears.
  const std::string text =
      "[Desktop Entry]\nType=Application\nName=Marlun Studio\nExec=" + desktop_exec_value(program.string()) +
      "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  // The desktop session reads it; it holds no secret.
  return write_file_replacing(*path, text, 0644);
}

std::expected<bool, std::string> FakeAutostart::is_enabled() {
  if (!fail_with.empty()) return std::unexpected(fail_with);
  return on;
}

std::expected<void, std::string> FakeAutostart::set_enabled(bool value) {
  // A set failure leaves `on` as it was.
  if (!fail_with.empty()) return std::unexpected(fail_with);
  on = value;
  return {};
}

}  // namespace marlun::platform
