#pragma once
// Application-wide preferences kept by the back end: start at login, window
// transparency, the screen-capture shortcut and the IPTC keyword pass (three
// small JSON files in the data folder, each cached once read), desktop
// notifications, the application folder's name and the notices text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/app_handle.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/dispatch.hpp"

namespace marlun::app {

inline constexpr const char* kTransparencyFileName = "transparency.json";
inline constexpr const char* kScreenshotFileName = "screenshot.json";
inline constexpr const char* kIptcTagsFileName = "iptc-tags.json";
inline constexpr const char* kNoticesFileName = "THIRD_PARTY_NOTICES.txt";
inline constexpr std::string_view kAppNotReady = "app not ready";
inline constexpr std::uint64_t kMaxNoticesBytes = 16ull * 1024 * 1024;
inline constexpr std::size_t kNotificationTitleChars = 80;
inline constexpr std::size_t kNotificationBodyChars = 200;

struct IptcTagsConfig {
  std::int64_t since_ms = 0;
  bool on = false;
  friend bool operator==(const IptcTagsConfig&, const IptcTagsConfig&) = default;
};

// Each: none when the file is missing or unreadable.
std::optional<bool> read_transparency_file(const std::filesystem::path& data_dir);
std::optional<bool> read_screenshot_file(const std::filesystem::path& data_dir);
std::optional<IptcTagsConfig> read_iptc_tags_file(const std::filesystem::path& data_dir);

// The set-up's step: the transparency setting into its cache (off when the
// file is unreadable or AppState is missing).
void load_transparency_setting(AppHandle& app);
std::optional<bool> cached_transparency_setting();

// The IPTC setting, read on first use.
IptcTagsConfig load_iptc_tags_config(AppHandle& app);

// The setting commands: the file is written, then the cache updated; the reply.
std::expected<bool, std::string> transparency_set(AppHandle& app, bool on);
std::expected<bool, std::string> screenshot_shortcut_set(AppHandle& app, bool on);
std::expected<bool, std::string> iptc_tags_set(AppHandle& app, bool on);
bool screenshot_shortcut_setting(AppHandle& app);

// Control characters (U+0000..U+001F, U+007F..U+009F) dropped, then at most
// `max_chars` characters kept.
std::string clean_notification_text(std::string_view text, std::size_t max_chars);

// The application folder's last component ("Marlun" when it has none).
std::expected<std::string, std::string> app_folder_name(AppHandle& app);

// The notices file: refused above 16 MiB (checked before reading) and when
// it is not UTF-8.
std::expected<std::string, std::string> read_notices_file(const std::filesystem::path& file);
// Where the notices are looked for: beside the program unless a test set it.
void set_resource_dir_for_testing(std::optional<std::filesystem::path> dir);

// Forgets every cached setting and the menu language, for tests.
void reset_preferences_for_testing();

void register_preference_commands(CommandRegistry& registry, ShellApp& app);

}  // namespace marlun::app
