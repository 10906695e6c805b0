/*
 * Reads, caches and stores small settings files, and prepares notification and notices text.
 * Cached values in Preferences are guarded by `mutex`, while `writing` puts the store calls of
 * this process in sequence and a lock file does the same between processes. A store call takes
 * `writing` first, replaces the file, and only then takes `mutex` to update the cache, so a failed
 * write leaves the cached value as it was. Reading never fails outwardly: an unusable file becomes
 * none, and the loaders substitute a default.
 */
#include "app/commands/shell/preferences.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <system_error>

#include "app/commands/shell/clipboard_commands.hpp"
#include "app/runtime/state.hpp"
#include "core/base/error.hpp"
#include "core/base/whole_file.hpp"
#include "core/database/library_db.hpp"
#include "core/json/codec.hpp"
#include "core/text/utf8.hpp"
#include "platform/os/atomic_file.hpp"
#include "platform/os/file_lock.hpp"

namespace marlun::app {

namespace {

namespace fs = std::filesystem;

struct TransparencyFile {
  bool on = false;
};
struct ScreenshotFile {
  bool shortcut = false;
};

constexpr json::Record<TransparencyFile, 1> kTransparencyFile{
    "struct TransparencyFile", {{json::field<&TransparencyFile::on, json::read_bool>("on")}}};
constexpr json::Record<ScreenshotFile, 1> kScreenshotFile{
    "struct ScreenshotFile", {{json::field<&ScreenshotFile::shortcut, json::read_bool>("shortcut")}}};
// Used in both directions: read_iptc_tags_file decodes with it and store_iptc_tags writes with it,
// so a renamed key changes both.
constexpr json::Record<IptcTagsConfig, 2> kIptcTagsFile{
    "struct IptcTagsFile",
    {{
        json::field<&IptcTagsConfig::on, json::read_bool>("on"),
        json::field<&IptcTagsConfig::since_ms, json::read_i64>("sinceMs"),
    }}};

// A file that cannot be read and one that does not decode give the same result, none, so callers
// need only one fallback.
template <class T, std::size_t N>
std::optional<T> read_settings_file(const fs::path& path, const json::Record<T, N>& rec) {
  auto text = file_contents(path);
  if (!text) return std::nullopt;
  auto decoded = json::decode_document<T>(
      *text, [&rec](const json::Value& v, const json::Source& s) { return json::decode_record(v, s, rec); });
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::expected<void, std::string> write_settings(Application& app, const char* name, std::string_view text) {
  AppState* state = app.app_state();
  if (state == nullptr) return std::unexpected(std::string(kAppNotReady));
  const fs::path file = state->data_dir / name;
  // The lock is held until the function returns, so it covers the whole replacement of the file.
  const platform::FileLock lock = TRY(platform::FileLock::lock_beside(file));
  return platform::write_file_replacing(file, text);
}

// Empty text is valid. decode_at advances `i`, so the loop needs no increment of its own.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (utf8::decode_at(text, i) < 0) return false;
  }
  return true;
}

}  // namespace

std::optional<bool> read_transparency_file(const fs::path& data_dir) {
  auto f = read_settings_file(data_dir / kTransparencyFileName, kTransparencyFile);
  if (!f) return std::nullopt;
  return f->on;
}

std::optional<bool> read_screenshot_file(const fs::path& data_dir) {
  auto f = read_settings_file(data_dir / kScreenshotFileName, kScreenshotFile);
  if (!f) return std::nullopt;
  return f->shortcut;
}

std::optional<IptcTagsConfig> read_iptc_tags_file(const fs::path& data_dir) {
  return read_settings_file(data_dir / kIptcTagsFileName, kIptcTagsFile);
}

void load_transparency_setting(Application& app) {
  Preferences* prefs = app.states().try_get<Preferences>();
  if (prefs == nullptr) return;
  AppState* state = app.app_state();
  // The file is read before the mutex is taken, so cache readers do not wait for the disk here.
  const bool on = state != nullptr ? read_transparency_file(state->data_dir).value_or(false) : false;
  std::lock_guard lock(prefs->mutex);
  prefs->transparency = on;
}

std::optional<bool> cached_transparency_setting(Application& app) {
  Preferences* prefs = app.states().try_get<Preferences>();
  if (prefs == nullptr) return std::nullopt;
  std::lock_guard lock(prefs->mutex);
  return prefs->transparency;
}

IptcTagsConfig load_iptc_tags_config(Application& app, Preferences& prefs) {
  std::lock_guard lock(prefs.mutex);
  // The file is read while the mutex is held, so two first callers cannot both load it. The result
  // is cached even when it is the default, and later calls then skip the file.
  if (!prefs.iptc_tags) {
    AppState* state = app.app_state();
    prefs.iptc_tags =
        state != nullptr ? read_iptc_tags_file(state->data_dir).value_or(IptcTagsConfig{}) : IptcTagsConfig{};
  }
  return *prefs.iptc_tags;
}

bool screenshot_shortcut_setting(Application& app, Preferences& prefs) {
  std::lock_guard lock(prefs.mutex);
  if (!prefs.screenshot_shortcut) {
    AppState* state = app.app_state();
    // Unlike transparency, this setting falls back to on: with a missing or damaged file the
    // shortcut is enabled.
    prefs.screenshot_shortcut = state != nullptr ? read_screenshot_file(state->data_dir).value_or(true) : true;
  }
  return *prefs.screenshot_shortcut;
}

std::expected<bool, std::string> store_transparency(Application& app, Preferences& prefs, bool on) {
  // Held over both the file write and the cache update, so two calls cannot leave the file with
  // one value and the cache with the other.
  std::lock_guard writing(prefs.writing);
  TRY_VOID(write_settings(app, kTransparencyFileName, on ? R"({"on":true})" : R"({"on":false})"));
  std::lock_guard lock(prefs.mutex);
  prefs.transparency = on;
  return on;
}

std::expected<bool, std::string> store_screenshot_shortcut(Application& app, Preferences& prefs, bool on) {
  std::lock_guard writing(prefs.writing);
  TRY_VOID(write_settings(app, kScreenshotFileName, on ? R"({"shortcut":true})" : R"({"shortcut":false})"));
  // Taken only after the write, so readers of the cached value do not wait for it.
  std::lock_guard lock(prefs.mutex);
  prefs.screenshot_shortcut = on;
  return on;
}

// Does not use write_settings, because reading the old state and writing the new one must happen
// under a single hold of the lock file.
std::expected<bool, std::string> store_iptc_tags(Application& app, Preferences& prefs, bool on) {
  std::lock_guard writing(prefs.writing);
  AppState* state = app.app_state();
  if (state == nullptr) return std::unexpected(std::string(kAppNotReady));
  const fs::path file = state->data_dir / kIptcTagsFileName;
  // Whether the pass is being turned on is what the file says now: another
  // process may have switched it since this one read it.
  const platform::FileLock lock = TRY(platform::FileLock::lock_beside(file));
  const IptcTagsConfig current = read_iptc_tags_file(state->data_dir).value_or(IptcTagsConfig{});
  std::int64_t since = current.since_ms;
  // The start time moves only on a change from off to on. With off and 1000 stored and the clock
  // at 5000, turning on stores 5000; turning on again, or off, keeps 5000. A negative clock value
  // is raised to 0.
  if (on && !current.on) since = std::max<std::int64_t>(app.services().wall_clock(), 0);
  json::Writer w;
  json::write_fields(w, kIptcTagsFile, IptcTagsConfig{since, on});
  TRY_VOID(platform::write_file_replacing(file, w.view()));
  // Taken while the file lock is still held. The loaders take this mutex without ever asking for
  // the file lock, so the two cannot wait on each other.
  std::lock_guard cache(prefs.mutex);
  prefs.iptc_tags = IptcTagsConfig{since, on};
  return on;
}

std::string clean_notification_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t kept = 0;
  std::size_t i = 0;
  // The limit counts decoded characters that are kept, not bytes: "a", a tab and "b" with a limit
  // of 2 give "ab".
  while (i < text.size() && kept < max_chars) {
    const std::size_t start = i;
    const UChar32 c = utf8::decode_at(text, i);
    if (c < 0) continue;  // not reachable for JSON strings; dropped like a control
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    // Copies the character's original bytes whole, so the cut at the limit never splits a
    // multi-byte character.
    out.append(text.substr(start, i - start));
    ++kept;
  }
  return out;
}

std::expected<std::string, std::string> app_folder_display_name() {
  const fs::path folder = TRY(app_folder_path());
  std::string name = folder.filename().string();
  if (name.empty()) return std::string(kAppFolderDefault);
  return name;
}

std::expected<std::string, std::string> read_notices_file(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec).display());
  // A file of exactly 16 MiB is still accepted. The size is known before any content is loaded, so
  // an oversized file costs no memory.
  if (size > kMaxNoticesBytes) return std::unexpected(std::string(kNoticesFileName) + " too large");
  auto text = file_contents(file);
  if (!text) return std::unexpected(IoError::from_errno(text.error()).display());
  if (!valid_utf8(*text)) return std::unexpected("stream did not contain valid UTF-8");
  return std::move(*text);
}

std::expected<fs::path, std::string> notices_file(Preferences& prefs) {
  std::optional<fs::path> dir;
  {
    // The lock covers only the copy of the folder; the lookup of the program's folder below runs
    // without it.
    std::lock_guard lock(prefs.mutex);
    dir = prefs.resource_dir;
  }
  if (!dir) dir = TRY(platform::program_dir());
  return *dir / kNoticesFileName;
}

}  // namespace marlun::app
