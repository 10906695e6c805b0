/*
 * Sends GLib's structured log records to the diagnostic channel as single lines. The writer picks
 * the domain and the message out of a record's fields, joins them as "Gtk: text" and maps the GLib
 * level to the channel's own.
 */
#include "platform/shell/glib_log.hpp"

#include <glib.h>

#include <mutex>
#include <string>
#include <string_view>

#include "core/base/diag.hpp"

namespace marlun::platform::shell {

namespace {

constexpr std::string_view kTag = "[glib]";

diag::Level level_of(GLogLevelFlags flags) {
  // The flags are a bit set that can carry more than the level, so bits are tested, gravest first,
  // instead of comparing the whole value.
  if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) return diag::Level::Error;
  if ((flags & G_LOG_LEVEL_WARNING) != 0) return diag::Level::Warn;
  if ((flags & G_LOG_LEVEL_MESSAGE) != 0) return diag::Level::Notice;
  if ((flags & G_LOG_LEVEL_INFO) != 0) return diag::Level::Info;
  return diag::Level::Debug;
}

std::string_view field_text(const GLogField& f) {
  if (f.value == nullptr) return {};
  // GLib marks a NUL-terminated string with the length -1; other lengths count bytes.
  if (f.length < 0) return static_cast<const char*>(f.value);
  return {static_cast<const char*>(f.value), static_cast<std::size_t>(f.length)};
}

GLogWriterOutput write_to_diag(GLogLevelFlags flags, const GLogField* fields, gsize n, gpointer) {
  std::string_view domain;
  std::string_view message;
  for (gsize i = 0; i < n; ++i) {
    const std::string_view key = fields[i].key != nullptr ? fields[i].key : "";
    if (key == "GLIB_DOMAIN")
      domain = field_text(fields[i]);
    else if (key == "MESSAGE")
      message = field_text(fields[i]);
  }
  // One line each: a message that runs over several keeps them in one text.
  std::string text = domain.empty() ? std::string(message) : std::string(domain) + ": " + std::string(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  diag::emit(diag::Line{level_of(flags), kTag, text});
  // Tells GLib that the record is dealt with, so it has no need of a fallback writer.
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log_to_diag() {
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(&write_to_diag, nullptr, nullptr); });
}

}  // namespace marlun::platform::shell
