#pragma once
// The per-user folders of the XDG base-directory and user-dirs conventions.
// Every call reads the environment afresh, so tests can point HOME and the
// XDG variables at a temporary folder.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace marlun::platform {

// $HOME, else the password database's home of this user.
std::expected<std::filesystem::path, std::string> home_dir();
// Roaming application data: $XDG_DATA_HOME, else ~/.local/share.
std::expected<std::filesystem::path, std::string> data_home();
// Local, disposable data (caches): $XDG_CACHE_HOME, else ~/.cache.
std::expected<std::filesystem::path, std::string> cache_home();
// $XDG_CONFIG_HOME, else ~/.config.
std::expected<std::filesystem::path, std::string> config_home();
// XDG_PICTURES_DIR of user-dirs.dirs, else ~/Pictures.
std::expected<std::filesystem::path, std::string> pictures_dir();

// The identifier's folder under data_home() and under cache_home().
std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier);
std::expected<std::filesystem::path, std::string> app_local_data_dir(std::string_view identifier);

// One entry (for example "XDG_PICTURES_DIR") of a user-dirs.dirs text. Values
// are "$HOME/..." or absolute; a value that is the home folder itself means
// the folder is switched off and gives none, as does any other form.
std::optional<std::filesystem::path> parse_user_dir(std::string_view text, std::string_view key,
                                                    const std::filesystem::path& home);

}  // namespace marlun::platform
