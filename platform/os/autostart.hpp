#pragma once
// Start at login: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<id>.desktop,
// that runs this program.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace marlun::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual std::expected<bool, std::string> is_enabled() = 0;
  virtual std::expected<void, std::string> set_enabled(bool on) = 0;
};

// The entry of `identifier`, starting `program` (this executable when none).
// The folder is read from the environment at each call.
class XdgAutostart final : public Autostart {
 public:
  explicit XdgAutostart(std::string identifier, std::optional<std::filesystem::path> program = std::nullopt)
      : identifier_(std::move(identifier)), program_(std::move(program)) {}
  std::expected<bool, std::string> is_enabled() override;
  std::expected<void, std::string> set_enabled(bool on) override;
  std::expected<std::filesystem::path, std::string> entry_path() const;

 private:
  std::string identifier_;
  std::optional<std::filesystem::path> program_;
};

// The `Exec=` value that runs exactly this file with no arguments.
std::string desktop_exec_value(std::string_view program);

class FakeAutostart final : public Autostart {
 public:
  std::expected<bool, std::string> is_enabled() override;
  std::expected<void, std::string> set_enabled(bool on) override;
  bool on = false;
  std::string fail_with;
};

}  // namespace marlun::platform
