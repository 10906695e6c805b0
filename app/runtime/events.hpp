#pragma once
// Events to the pages: the runtime's own declared events, and the delivery
// under every declared event's emit (app/runtime/event.hpp). Events that
// belong to one library pass the identity guard first, so a job of a library
// that was switched away stays silent.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/event.hpp"
#include "app/runtime/state.hpp"
#include "core/database/folders.hpp"
#include "core/json/codec.hpp"
#include "core/json/value.hpp"
#include "core/records/library_rows.hpp"

namespace marlun::app {

class Application;

// Here because the jobs of several owners report it: exports, copies, merges,
// similarity scans.
struct ProgressCount {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
constexpr auto json_record(const ProgressCount*) {
  using P = ProgressCount;
  return json::record<P>("struct ProgressCount", json::field<&P::done>("done"), json::field<&P::total>("total"));
}

struct WarmProgress {
  std::int64_t folder_id = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
constexpr auto json_record(const WarmProgress*) {
  using W = WarmProgress;
  return json::record<W>("struct WarmProgress", json::field<&W::folder_id>("folderId"), json::field<&W::done>("done"),
                         json::field<&W::total>("total"));
}

struct ScanProgressEvent {
  std::int64_t folder_id = 0;
  std::uint64_t seen = 0;
};
constexpr auto json_record(const ScanProgressEvent*) {
  using S = ScanProgressEvent;
  return json::record<S>("struct ScanProgressEvent", json::field<&S::folder_id>("folderId"),
                         json::field<&S::seen>("seen"));
}

struct DetailChanged {
  std::vector<std::int64_t> ids;
};
constexpr auto json_record(const DetailChanged*) {
  return json::record<DetailChanged>("struct DetailChanged", json::field<&DetailChanged::ids>("ids"));
}

// "collect-added" carries the id of the item just added.
using RuntimeEvents =
    EventList<EventDecl<"library-changed", json::Null>, EventDecl<"folders-status", std::vector<FolderRow>>,
              EventDecl<"warm-progress", WarmProgress>, EventDecl<"scan-progress", ScanProgressEvent>,
              EventDecl<"detail-changed", DetailChanged>, EventDecl<"collect-added", std::int64_t>>;

// The shell's side: deliver to every open page, then to the back-end
// listeners of the name (not called when page delivery failed). Any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual EmitResult emit(std::string_view name, std::string_view payload_json) = 0;
};

// Keeps every event it is given, for tests and the headless shell.
class RecordingEventSink : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;  // compact JSON text
    friend bool operator==(const Event&, const Event&) = default;
  };
  EmitResult emit(std::string_view name, std::string_view payload_json) override;
  std::vector<Event> events() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Letters and digits of any script, "-", "/", ":" and "_"; the empty name too.
bool is_valid_event_name(std::string_view name);

// Delivery by name, under the declared events' emit; the senders of the
// application send declared events. Callers drop the result.
EmitResult emit_app_event(Application& app, std::string_view name, const json::Value& payload);
// With a payload already written by json::Writer.
EmitResult emit_app_event_json(Application& app, std::string_view name, std::string_view payload_json);
EmitResult emit_bare_event(Application& app, std::string_view name);  // payload null

// Guarded by is_open_library: nothing is sent for a library no longer open.
void emit_library_changed(Application& app, const SessionHandle& session);
void emit_folders_status(Application& app, const SessionHandle& session, std::vector<FolderRow> folders);
void emit_warm_progress(Application& app, const SessionHandle& session, std::int64_t folder_id, std::uint64_t done,
                        std::uint64_t total);
// Not guarded.
void emit_detail_changed(Application& app, const std::vector<std::int64_t>& ids);
EmitResult emit_collect_added(Application& app, std::int64_t item_id);

// The progress callback of one folder scan: at most one "scan-progress" per
// 120 ms, none in the first 120 ms after `start`.
struct ScanProgressReporter {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  ScanProgressReporter(Application& app, SessionHandle session, std::int64_t folder_id,
                       std::chrono::steady_clock::time_point start, Clock now = std::chrono::steady_clock::now)
      : app(&app), session(std::move(session)), folder_id(folder_id), last(start), now(std::move(now)) {}

  Application* app;
  SessionHandle session;
  std::int64_t folder_id;
  std::chrono::steady_clock::time_point last;
  Clock now;
};
void report_scan_progress(ScanProgressReporter& reporter, std::uint64_t seen);

}  // namespace marlun::app
