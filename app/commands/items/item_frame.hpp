#pragma once
// The frame the item commands share: the library a call acts on, the events
// the commands send, the work an edit starts in the background, and the item
// windows open now.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/application.hpp"
#include "app/runtime/command.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/state.hpp"
#include "core/json/codec.hpp"
#include "core/xmp/xmp_read_back.hpp"

namespace marlun::app {

class XmpServices;

inline constexpr std::string_view kItemNotFoundText = "không tìm thấy ảnh";

// The session the call acts on, once the managed state is known to be there
// (its absence is the call's refusal before anything else).
CommandResult<SessionHandle> item_session(CallContext& ctx);

// The index for the sidebar's lists, whose SQL takes longer on a large library than a
// start-up build has left to run (the counts and the full tag list: 3-4 s on a million
// items, against a build of about 1.3 s): a build that runs is waited for, up to two
// seconds; null or not ready after that, the list asks SQL.
ItemIndex* index_for_lists(const LibrarySession& session);

// By extension: mp3, wav, aac, m4a, flac; ttf, otf, ttc, woff, woff2.
bool is_audio_or_font_path(const std::filesystem::path& file);

// The camera name from maker and model.
std::optional<std::string> join_with_space_unless_prefixed(const std::optional<std::string>& first,
                                                           const std::optional<std::string>& second);

// ---- Events ----

// What an export job did: files written, items skipped for a taken name, and
// at most 200 failures.
struct ExportDone {
  std::uint64_t written = 0;
  std::uint64_t skipped = 0;
  std::vector<std::string> errors;
};
constexpr auto json_record(const ExportDone*) {
  return json::record<ExportDone>("struct ExportDone", json::field<&ExportDone::written>("written"),
                                  json::field<&ExportDone::skipped>("skipped"),
                                  json::field<&ExportDone::errors>("errors"));
}

// Sidecars of a source folder that could not be written (a full or
// read-only disk) and wait for a later try; told again with `waiting` false
// once the library asks for none of that folder's sidecars any more.
struct XmpWriteWaiting {
  std::int64_t folder_id = 0;
  std::string folder;  // its path
  std::string reason;  // empty once written
  bool waiting = false;
  friend bool operator==(const XmpWriteWaiting&, const XmpWriteWaiting&) = default;
};
constexpr auto json_record(const XmpWriteWaiting*) {
  using W = XmpWriteWaiting;
  return json::record<W>("struct XmpWriteWaiting", json::field<&W::folder_id>("folderId"),
                         json::field<&W::folder>("folder"), json::field<&W::reason>("reason"),
                         json::field<&W::waiting>("waiting"));
}

// Values that another program changed in photos' sidecars while the library
// changed them too, since the library last read those sidecars: each photo,
// the value and what was kept (at most 100 of them; `total` counts all).
struct XmpConflictsTold {
  std::vector<XmpConflict> conflicts;
  std::uint64_t total = 0;
  friend bool operator==(const XmpConflictsTold&, const XmpConflictsTold&) = default;
};
constexpr auto json_record(const XmpConflictsTold*) {
  using T = XmpConflictsTold;
  return json::record<T>("struct XmpConflictsTold", json::field<&T::conflicts>("conflicts"),
                         json::field<&T::total>("total"));
}

// "export-progress" counts the items done of the job's total.
using ItemEvents =
    EventList<EventDecl<"export-progress", ProgressCount>, EventDecl<"export-done", ExportDone>,
              EventDecl<"xmp-write-waiting", XmpWriteWaiting>, EventDecl<"xmp-conflicts", XmpConflictsTold>>;

// Tells the pages of the conflicts a read-back met; nothing for none.
void tell_xmp_conflicts(Application& app, std::vector<XmpConflict> conflicts);

// Delivery failures are not the command's: the edit is done either way.
inline void send_detail_changed(Application& app, std::vector<std::int64_t> ids) {
  (void)emit<RuntimeEvents, "detail-changed">(app, {std::move(ids)});
}
inline void send_library_changed(Application& app) { (void)emit<RuntimeEvents, "library-changed">(app); }

// ---- Background work of edits ----

// Queues the ids on the session's sidecar writer and returns at once; empty:
// nothing. Each library session has one "xmp-write" job, which takes its
// queue in order, 500 ids at a time, the write switch read before each
// chunk, and keeps to that session's library after a switch. When no job can
// be started the caller writes the queue itself.
// The edit has asked for them in the library already, in its own
// transaction (SidecarAsk::Yes), so that what a killed process did not write
// is written when the library opens again. Sidecars that fail are tried
// again later, with a growing pause, from those asks.
void start_xmp_write_back(Application& app, SessionHandle session, std::vector<std::int64_t> ids);
// Queues every sidecar the library still asks for (a kill, a full disk);
// with writing off nothing is queued and the asks stay.
void resume_xmp_write_back(Application& app, const SessionHandle& session);
// One list's write-back: chunks of 500, the write switch read before each,
// and no further chunk once asked to stop. Without a writer each chunk is
// logged as not available.
void run_xmp_write_back(XmpServices* writer, const SessionHandle& session, const std::vector<std::int64_t>& ids,
                        std::stop_token stop = {});
// The proof star sync of rating edits. Empty: nothing.
void start_proof_stars_sync(Application& app, SessionHandle session, std::vector<std::int64_t> ids);

// ---- Item windows ----

// What an item window shows.
inline constexpr std::string_view kNoItemWindowText = "Cửa sổ không có ảnh";

struct ItemWindowEntry {
  std::int64_t id = 0;
  std::string lib;
  std::string name;
  std::string ext;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  friend bool operator==(const ItemWindowEntry&, const ItemWindowEntry&) = default;
};
constexpr auto json_record(const ItemWindowEntry*) {
  using E = ItemWindowEntry;
  return json::record<E>("struct ItemWindowEntry", json::field<&E::id>("id"), json::field<&E::lib>("lib"),
                         json::field<&E::name>("name"), json::field<&E::ext>("ext"), json::field<&E::width>("width"),
                         json::field<&E::height>("height"));
}

// The item windows open now, by label: a managed state from start on.
class ItemWindows {
 public:
  // "item-" and the next number of this run, starting at 1.
  std::string next_label();
  void insert(std::string label, ItemWindowEntry entry);
  void remove(std::string_view label);
  std::optional<ItemWindowEntry> find(std::string_view label) const;
  std::size_t size() const;
  // What the window runs once it is gone. The shell may destroy its windows
  // after this state, so the entries are reached through a weak handle.
  std::function<void()> forget_when_destroyed(std::string label);

 private:
  struct Entries {
    mutable std::mutex mutex;
    std::map<std::string, ItemWindowEntry, std::less<>> by_label;
  };
  std::shared_ptr<Entries> entries_ = std::make_shared<Entries>();
  std::atomic<std::uint64_t> opened_{0};
};

// The calling window's entry, or "Cửa sổ không có ảnh".
CommandResult<ItemWindowEntry> item_window_info_for(Application& app, std::string_view label);
// The same as an answer, for the older bodies.
Answer item_window_info_answer(Application& app, std::string_view label);

}  // namespace marlun::app
