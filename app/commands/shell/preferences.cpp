#include "app/commands/shell/preferences.hpp"
#include "core/json/codec.hpp"

#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>

#include "app/commands/shell/clipboard_commands.hpp"
#include "app/commands/shell/tray_menu.hpp"
#include "app/runtime/command_helpers.hpp"
#include "app/runtime/state.hpp"
#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/text/utf8.hpp"
#include "platform/desktop/notify.hpp"
#include "platform/os/atomic_file.hpp"
#include "platform/os/autostart.hpp"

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
constexpr json::Record<IptcTagsConfig, 2> kIptcTagsFile{
    "struct IptcTagsFile",
    {{
        json::field<&IptcTagsConfig::on, json::read_bool>("on"),
        json::field<&IptcTagsConfig::since_ms, json::read_i64>("sinceMs"),
    }}};

std::optional<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

template <class T, std::size_t N>
std::optional<T> read_settings_file(const fs::path& path, const json::Record<T, N>& rec) {
  auto text = read_whole_file(path);
  if (!text) return std::nullopt;
  auto decoded = json::decode_document<T>(
      *text, [&rec](const json::Value& v, const json::Source& s) { return json::decode_record(v, s, rec); });
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// A value read once and then kept for the run.
template <class T>
struct Cached {
  std::mutex mutex;
  std::optional<T> value;
};

Cached<bool>& transparency_cache() {
  static Cached<bool> c;
  return c;
}
Cached<bool>& screenshot_cache() {
  static Cached<bool> c;
  return c;
}
Cached<IptcTagsConfig>& iptc_cache() {
  static Cached<IptcTagsConfig> c;
  return c;
}

std::mutex resource_mutex;
std::optional<fs::path> resource_dir_override;

std::expected<void, std::string> write_settings(AppHandle& app, const char* name, std::string text) {
  AppState* state = app.app_state();
  if (state == nullptr) return std::unexpected(std::string(kAppNotReady));
  return platform::write_file_replacing(state->data_dir / name, text);
}

std::string folder_text(AppHandle& app, const char* sub) {
  auto folder = app_folder_path(app);
  if (!folder) return {};
  return (*folder / sub).string();
}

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

void load_transparency_setting(AppHandle& app) {
  AppState* state = app.app_state();
  const bool on = state != nullptr ? read_transparency_file(state->data_dir).value_or(false) : false;
  auto& c = transparency_cache();
  std::lock_guard lock(c.mutex);
  c.value = on;
}

std::optional<bool> cached_transparency_setting() {
  auto& c = transparency_cache();
  std::lock_guard lock(c.mutex);
  return c.value;
}

IptcTagsConfig load_iptc_tags_config(AppHandle& app) {
  auto& c = iptc_cache();
  std::lock_guard lock(c.mutex);
  if (!c.value) {
    AppState* state = app.app_state();
    c.value = state != nullptr ? read_iptc_tags_file(state->data_dir).value_or(IptcTagsConfig{}) : IptcTagsConfig{};
  }
  return *c.value;
}

std::expected<bool, std::string> transparency_set(AppHandle& app, bool on) {
  auto written = write_settings(app, kTransparencyFileName, on ? R"({"on":true})" : R"({"on":false})");
  if (!written) return std::unexpected(std::move(written.error()));
  auto& c = transparency_cache();
  std::lock_guard lock(c.mutex);
  c.value = on;
  return on;
}

std::expected<bool, std::string> screenshot_shortcut_set(AppHandle& app, bool on) {
  auto written = write_settings(app, kScreenshotFileName, on ? R"({"shortcut":true})" : R"({"shortcut":false})");
  if (!written) return std::unexpected(std::move(written.error()));
  auto& c = screenshot_cache();
  std::lock_guard lock(c.mutex);
  c.value = on;
  return on;
}

bool screenshot_shortcut_setting(AppHandle& app) {
  auto& c = screenshot_cache();
  std::lock_guard lock(c.mutex);
  if (!c.value) {
    AppState* state = app.app_state();
    c.value = state != nullptr ? read_screenshot_file(state->data_dir).value_or(true) : true;
  }
  return *c.value;
}

std::expected<bool, std::string> iptc_tags_set(AppHandle& app, bool on) {
  const IptcTagsConfig current = load_iptc_tags_config(app);
  std::int64_t since = current.since_ms;
  if (on && !current.on) since = std::max<std::int64_t>(now_unix_ms(), 0);
  if (app.app_state() == nullptr) return std::unexpected(std::string(kAppNotReady));
  json::Writer w;
  w.begin_object();
  w.field("on", on);
  w.field("sinceMs", since);
  w.end_object();
  auto written = write_settings(app, kIptcTagsFileName, w.take());
  if (!written) return std::unexpected(std::move(written.error()));
  auto& c = iptc_cache();
  std::lock_guard lock(c.mutex);
  c.value = IptcTagsConfig{since, on};
  return on;
}

std::string clean_notification_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t kept = 0;
  std::size_t i = 0;
  while (i < text.size() && kept < max_chars) {
    const std::size_t start = i;
    const UChar32 c = utf8::decode_at(text, i);
    if (c < 0) continue;  // not reachable for JSON strings; dropped like a control
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    out.append(text.substr(start, i - start));
    ++kept;
  }
  return out;
}

std::expected<std::string, std::string> app_folder_name(AppHandle& app) {
  auto folder = app_folder_path(app);
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::string name = folder->filename().string();
  if (name.empty()) return std::string(kAppFolderDefault);
  return name;
}

std::expected<std::string, std::string> read_notices_file(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec).display());
  if (size > kMaxNoticesBytes) return std::unexpected(std::string(kNoticesFileName) + " too large");
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(IoError::last().display());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(IoError::last().display());
  if (!valid_utf8(text)) return std::unexpected("stream did not contain valid UTF-8");
  return text;
}

void set_resource_dir_for_testing(std::optional<fs::path> dir) {
  std::lock_guard lock(resource_mutex);
  resource_dir_override = std::move(dir);
}

void reset_preferences_for_testing() {
  for (auto* c : {&transparency_cache(), &screenshot_cache()}) {
    std::lock_guard lock(c->mutex);
    c->value.reset();
  }
  {
    std::lock_guard lock(iptc_cache().mutex);
    iptc_cache().value.reset();
  }
  menu_language_english().store(false);
}

void register_preference_commands(CommandRegistry& registry, ShellApp& app) {
  registry.add("autostart_get", [](const PreparedCall&) -> Prepared {
    return CommandWork([]() -> Answer {
      auto on = platform::autostart().is_enabled();
      if (!on) return reject(std::move(on.error()));
      return reply_with([&](json::Writer& w) { w.value(*on); });
    });
  });
  registry.add("autostart_set", [](const PreparedCall& c) -> Prepared {
    auto on = arg<json::read_bool>(c, "on");
    if (!on) return std::unexpected(on.error());
    return CommandWork([on = *on]() -> Answer {
      if (auto set = platform::autostart().set_enabled(on); !set) return reject(std::move(set.error()));
      auto now = platform::autostart().is_enabled();
      if (!now) return reject(std::move(now.error()));
      return reply_with([&](json::Writer& w) { w.value(*now); });
    });
  });
  registry.add("set_menu_lang", [](const PreparedCall& c) -> Prepared {
    auto lang = arg<json::read_string>(c, "lang");
    if (!lang) return std::unexpected(lang.error());
    return CommandWork([lang = std::move(*lang)]() -> Answer {
      if (auto r = set_menu_lang(lang); !r) return reject(std::move(r.error()));
      return reply_null();
    });
  });
  registry.add("set_menu_icon", [&app](const PreparedCall& c) -> Prepared {
    auto show = arg<json::read_bool>(c, "show");
    if (!show) return std::unexpected(show.error());
    return CommandWork([&app, show = *show]() -> Answer {
      if (auto r = set_menu_icon(app, show); !r) return reject(std::move(r.error()));
      return reply_null();
    });
  });
  registry.add("transparency_get", [](const PreparedCall&) -> Prepared {
    // Windows are never drawn transparent on this platform.
    return CommandWork([]() -> Answer { return std::string(R"({"supported":false,"on":false})"); });
  });
  registry.add("transparency_set", [&app](const PreparedCall& c) -> Prepared {
    auto on = arg<json::read_bool>(c, "on");
    if (!on) return std::unexpected(on.error());
    return CommandWork([&app, on = *on]() -> Answer {
      auto r = transparency_set(app, on);
      if (!r) return reject(std::move(r.error()));
      return reply_with([&](json::Writer& w) { w.value(*r); });
    });
  });
  registry.add("screenshot_info", [&app](const PreparedCall&) -> Prepared {
    return CommandWork([&app]() -> Answer {
      const bool shortcut = screenshot_shortcut_setting(app);
      const std::string dir = folder_text(app, "Ảnh chụp màn hình");
      return reply_with([&](json::Writer& w) {
        w.begin_object();
        w.field("supported", false);
        w.field("shortcut", shortcut);
        w.field("dir", dir);
        w.end_object();
      });
    });
  });
  registry.add("screenshot_shortcut_set", [&app](const PreparedCall& c) -> Prepared {
    auto on = arg<json::read_bool>(c, "on");
    if (!on) return std::unexpected(on.error());
    return CommandWork([&app, on = *on]() -> Answer {
      auto r = screenshot_shortcut_set(app, on);
      if (!r) return reject(std::move(r.error()));
      return reply_with([&](json::Writer& w) { w.value(*r); });
    });
  });
  registry.add("iptc_tags_get", [&app](const PreparedCall&) -> Prepared {
    return CommandWork([&app]() -> Answer {
      const bool on = load_iptc_tags_config(app).on;
      return reply_with([&](json::Writer& w) { w.value(on); });
    });
  });
  registry.add("iptc_tags_set", [&app](const PreparedCall& c) -> Prepared {
    auto on = arg<json::read_bool>(c, "on");
    if (!on) return std::unexpected(on.error());
    return CommandWork([&app, on = *on]() -> Answer {
      auto r = iptc_tags_set(app, on);
      if (!r) return reject(std::move(r.error()));
      return reply_with([&](json::Writer& w) { w.value(*r); });
    });
  });
  registry.add("show_notification", [](const PreparedCall& c) -> Prepared {
    auto title = arg<json::read_string>(c, "title");
    if (!title) return std::unexpected(title.error());
    auto body = arg<json::read_string>(c, "body");
    if (!body) return std::unexpected(body.error());
    return CommandWork([title = std::move(*title), body = std::move(*body)]() -> Answer {
      auto r = platform::notifier().show(clean_notification_text(title, kNotificationTitleChars),
                                         clean_notification_text(body, kNotificationBodyChars));
      if (!r) return reject(std::move(r.error()));
      return reply_null();
    });
  });
  registry.add("app_folder_name", [&app](const PreparedCall&) -> Prepared {
    return CommandWork([&app]() -> Answer {
      auto name = app_folder_name(app);
      if (!name) return reject(std::move(name.error()));
      return reply_with([&](json::Writer& w) { w.value(*name); });
    });
  });
  registry.add("third_party_notices", [](const PreparedCall&) -> Prepared {
    std::optional<fs::path> dir;
    {
      std::lock_guard lock(resource_mutex);
      dir = resource_dir_override;
    }
    if (!dir) {
      auto program = platform::program_dir();
      if (!program) return refuse_call(std::move(program.error()));
      dir = std::move(*program);
    }
    return CommandWork([file = *dir / kNoticesFileName]() -> Answer {
      auto text = read_notices_file(file);
      if (!text) return reject(std::move(text.error()));
      return reply_with([&](json::Writer& w) { w.value(*text); });
    });
  });
}

}  // namespace marlun::app
