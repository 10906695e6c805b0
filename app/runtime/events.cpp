/*
 * Carries an event from its declared row to its receivers. A row for every page goes through the
 * name check to the application's event sink, while a row for a single view goes to the window
 * service, whose failure text is wrapped as a Delivery error. Senders tied to one library first
 * ask whether their session is still the open one and otherwise return without a trace. Scan
 * progress is also thinned by time, with the reporter holding the moment of the last report
 * between calls.
 */
#include "app/runtime/events.hpp"
#include "app/runtime/application.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/text/utf8.hpp"
#include "platform/shell/windows.hpp"

namespace marlun::app {

namespace {

constexpr auto kScanProgressInterval = std::chrono::milliseconds(120);

// Alphabetic or numeric in the Unicode sense (letters, marks that count as
// letters, and every kind of number).
bool is_letter_or_digit(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  // Number characters outside the alphabetic property are let in here: "½" is no letter, but its
  // category is U_OTHER_NUMBER.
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
  // Events may arrive from any thread, so the list is touched only under the mutex; both views are
  // copied because they need not outlive the call.
  std::lock_guard lock(mutex_);
  events_.push_back(Event{std::string(name), std::string(payload_json)});
  return {};
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller can walk it while other threads go on
  // recording.
  return events_;
}

void RecordingEventSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

bool is_valid_event_name(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    // ASCII bytes are judged here without a Unicode lookup: "scan-done" passes entirely in this
    // branch, while "scan done" is refused at the space.
    const char b = name[i];
    if (static_cast<unsigned char>(b) < 0x80) {
      const bool ok = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                      b == '/' || b == ':' || b == '_';
      if (!ok) return false;
      ++i;
      continue;
    }
    // decode_at moves i past the character it reads, which is why this branch has no increment. A
    // negative result means the bytes did not decode, and the whole name is refused.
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

EmitResult deliver_event(Application& app, const EventRow& row, std::string_view webview,
                         std::string_view payload_json) {
  // Only this branch reaches the event sink; the other two kinds of row need the window service,
  // and without one they end in a Delivery error.
  if (row.to == EventTo::EveryPage) return deliver(app, row.name, payload_json);
  const auto& windows = app.services().windows;
  if (!windows) return std::unexpected(EmitError{EmitError::Kind::Delivery, "no windows"});
  auto delivered =
      windows->emit_to(row.to == EventTo::MainWindow ? std::string_view("main") : webview, row.name, payload_json);
  if (!delivered) return std::unexpected(EmitError{EmitError::Kind::Delivery, std::move(delivered.error())});
  return {};
}

EmitResult emit_json(Application& app, std::span<const EventRow> list, std::string_view name,
                     std::string_view payload_json) {
  // The name is matched against the given list, so the receiver comes from the declared row and
  // not from the caller. An undeclared name sends nothing and returns InvalidName.
  for (const EventRow& row : list)
    if (row.name == name) return deliver_event(app, row, {}, payload_json);
  return std::unexpected(EmitError{EmitError::Kind::InvalidName, fmt::format("undeclared event \"{}\"", name)});
}

EventTable::EventTable(std::span<const std::span<const EventRow>> lists) {
  for (std::span<const EventRow> list : lists) {
    for (const EventRow& row : list) {
      if (!is_valid_event_name(row.name)) throw std::logic_error(fmt::format("invalid event name \"{}\"", row.name));
      // Looks through the rows taken so far, from earlier lists as well as this one, so a name
      // shared by two lists is caught when the second is read.
      if (find(row.name) != nullptr) throw std::logic_error(fmt::format("event \"{}\" declared twice", row.name));
      rows_.push_back(row);
    }
  }
}

const EventRow* EventTable::find(std::string_view name) const {
  auto it = std::ranges::find(rows_, name, &EventRow::name);
  // The pointer leads into rows_, which is filled only in the constructor, so it holds as long as
  // the table does.
  return it == rows_.end() ? nullptr : &*it;
}

void emit_library_changed(Application& app, const SessionHandle& session) {
  if (!is_open_library(app, session)) return;
  (void)emit<RuntimeEvents, "library-changed">(app);
}

void emit_folders_status(Application& app, const SessionHandle& session, std::vector<FolderRow> folders) {
  if (!is_open_library(app, session)) return;
  (void)emit<RuntimeEvents, "folders-status">(app, folders);
}

void emit_warm_progress(Application& app, const SessionHandle& session, std::int64_t folder_id, std::uint64_t done,
                        std::uint64_t total) {
  if (!is_open_library(app, session)) return;
  (void)emit<RuntimeEvents, "warm-progress">(app, {folder_id, done, total});
}

void emit_detail_changed(Application& app, const std::vector<std::int64_t>& ids) {
  (void)emit<RuntimeEvents, "detail-changed">(app, {ids});
}

EmitResult emit_collect_added(Application& app, std::int64_t item_id) {
  return emit<RuntimeEvents, "collect-added">(app, item_id);
}

void report_scan_progress(ScanProgressReporter& reporter, std::uint64_t seen) {
  const auto now = reporter.now();
  // With a start at 0 ms, calls at 100, 130, 240 and 250 ms send only the second and fourth: 240
  // is 110 ms after the last report, 250 is exactly 120. A `now` earlier than `last` is dropped
  // too.
  if (now < reporter.last || now - reporter.last < kScanProgressInterval) return;
  // Moved on before the library check, so a scan whose library is closed repeats that check at
  // most once per interval.
  reporter.last = now;
  if (!is_open_library(*reporter.app, reporter.session)) return;
  (void)emit<RuntimeEvents, "scan-progress">(*reporter.app, {reporter.folder_id, seen});
}

}  // namespace marlun::app
