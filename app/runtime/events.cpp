#include "app/runtime/events.hpp"
#include "app/runtime/application.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/json/writer.hpp"
#include "core/records/library_rows.hpp"
#include "core/text/utf8.hpp"

namespace marlun::app {

namespace {

constexpr auto kScanProgressInterval = std::chrono::milliseconds(120);

// Alphabetic or numeric in the Unicode sense (letters, marks that count as
// letters, and every kind of number).
bool is_letter_or_digit(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::unexpected<EmitError> invalid_name(std::string_view name) {
  return std::unexpected(EmitError{EmitError::Kind::InvalidName, fmt::format("invalid event name \"{}\"", name)});
}

EmitResult deliver(Application& app, std::string_view name, std::string_view payload_json) {
  if (!is_valid_event_name(name)) return invalid_name(name);
  return app.event_sink().emit(name, payload_json);
}

}  // namespace

EmitResult RecordingEventSink::emit(std::string_view name, std::string_view payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back(Event{std::string(name), std::string(payload_json)});
  return {};
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void RecordingEventSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

bool is_valid_event_name(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const char b = name[i];
    if (static_cast<unsigned char>(b) < 0x80) {
      const bool ok = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                      b == '/' || b == ':' || b == '_';
      if (!ok) return false;
      ++i;
      continue;
    }
    const UChar32 c = utf8::decode_at(name, i);
    if (c < 0 || !is_letter_or_digit(c)) return false;
  }
  return true;
}

EmitResult emit_app_event(Application& app, std::string_view name, const json::Value& payload) {
  if (!is_valid_event_name(name)) return invalid_name(name);
  return app.event_sink().emit(name, json::to_text(payload));
}

EmitResult emit_app_event_json(Application& app, std::string_view name, std::string_view payload_json) {
  return deliver(app, name, payload_json);
}

EmitResult emit_bare_event(Application& app, std::string_view name) { return deliver(app, name, "null"); }

void emit_library_changed(Application& app, const SessionHandle& session) {
  if (!is_open_library(app, session)) return;
  (void)emit_bare_event(app, "library-changed");
}

void emit_folders_status(Application& app, const SessionHandle& session, std::vector<FolderRow> folders) {
  if (!is_open_library(app, session)) return;
  json::Writer w(64 + folders.size() * 160);
  w.begin_array();
  for (const auto& f : folders) records::write_folder_row(w, f);
  w.end_array();
  (void)emit_app_event_json(app, "folders-status", w.view());
}

void emit_warm_progress(Application& app, const SessionHandle& session, std::int64_t folder_id, std::uint64_t done,
                        std::uint64_t total) {
  if (!is_open_library(app, session)) return;
  json::Writer w;
  w.begin_object();
  w.field("folderId", folder_id);
  w.field("done", done);
  w.field("total", total);
  w.end_object();
  (void)emit_app_event_json(app, "warm-progress", w.view());
}

void emit_detail_changed(Application& app, const std::vector<std::int64_t>& ids) {
  json::Writer w(32 + ids.size() * 8);
  w.begin_object();
  w.field("ids", ids);
  w.end_object();
  (void)emit_app_event_json(app, "detail-changed", w.view());
}

EmitResult emit_collect_added(Application& app, std::int64_t item_id) {
  json::Writer w(24);
  w.value(item_id);
  return emit_app_event_json(app, "collect-added", w.view());
}

void report_scan_progress(ScanProgressReporter& reporter, std::uint64_t seen) {
  const auto now = reporter.now();
  if (now < reporter.last || now - reporter.last < kScanProgressInterval) return;
  reporter.last = now;
  if (!is_open_library(*reporter.app, reporter.session)) return;
  json::Writer w;
  w.begin_object();
  w.field("folderId", reporter.folder_id);
  w.field("seen", seen);
  w.end_object();
  (void)emit_app_event_json(*reporter.app, "scan-progress", w.view());
}

}  // namespace marlun::app
