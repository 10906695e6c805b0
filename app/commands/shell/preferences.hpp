#pragma once
// Application-wide preferences kept by the back end: start at login, window
// transparency, the screen-capture shortcut and the IPTC keyword pass (three
// small JSON files in the data folder, each kept in the managed Preferences
// once read), desktop notifications, the application folder's name and the
// notices text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/application.hpp"
#include "app/runtime/side_states.hpp"

namespace marlun::app {

inline constexpr const char* kTransparencyFileName = "transparency.json";
inline constexpr const char* kScreenshotFileName = "screenshot.json";
inline constexpr const char* kIptcTagsFileName = "iptc-tags.json";
inline constexpr const char* kNoticesFileName = "THIRD_PARTY_NOTICES.txt";
inline constexpr std::string_view kAppNotReady = "app not ready";
inline constexpr std::uint64_t kMaxNoticesBytes = 16ull * 1024 * 1024;
inline constexpr std::size_t kNotificationTitleChars = 80;
inline constexpr std::size_t kNotificationBodyChars = 200;

// Each: none when the file is missing or unreadable.
std::optional<bool> read_transparency_file(const std::filesystem::path& data_dir);
std::optional<bool> read_screenshot_file(const std::filesystem::path& data_dir);
std::optional<IptcTagsConfig> read_iptc_tags_file(const std::filesystem::path& data_dir);

// The set-up's step: the transparency setting into the Preferences (off when
// the file is unreadable or AppState is missing).
void load_transparency_setting(Application& app);
// None until loaded or set, and without Preferences.
std::optional<bool> cached_transparency_setting(Application& app);

// Read on first use: off without AppState; the screenshot shortcut is on then.
IptcTagsConfig load_iptc_tags_config(Application& app, Preferences& prefs);
bool screenshot_shortcut_setting(Application& app, Preferences& prefs);

// The setting commands: the file is written under its lock file (the IPTC
// switch reads the stored file again under it), then the Preferences updated;
// the value set, or "app not ready" without AppState, or the write's error.
std::expected<bool, std::string> store_transparency(Application& app, Preferences& prefs, bool on);
std::expected<bool, std::string> store_screenshot_shortcut(Application& app, Preferences& prefs, bool on);
std::expected<bool, std::string> store_iptc_tags(Application& app, Preferences& prefs, bool on);

// Control characters (U+0000..U+001F, U+007F..U+009F) dropped, then at most
// `max_chars` characters kept.
std::string clean_notification_text(std::string_view text, std::size_t max_chars);

// The application folder's last component ("Marlun" when it has none).
std::expected<std::string, std::string> app_folder_display_name();

// The notices file: refused above 16 MiB (checked before reading) and when
// it is not UTF-8.
std::expected<std::string, std::string> read_notices_file(const std::filesystem::path& file);
// The notices file of the Preferences' resource folder, else the one beside
// the program.
std::expected<std::filesystem::path, std::string> notices_file(Preferences& prefs);

}  // namespace marlun::app
