#pragma once
// The frame the item commands share: the state look-up, the library guard,
// the turning of item ids into files, the sidecar-writer start, and the
// process-wide registry of item windows.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/app_handle.hpp"
#include "app/runtime/command_helpers.hpp"
#include "app/runtime/state.hpp"

namespace marlun::app {

// In a prepare step: the value of an argument or state look-up, or the call's rejection.
#define ITEM_TRY(var, expr) \
  auto var = (expr);        \
  if (!var) return std::unexpected(json::Value(std::move(var).error()))

inline Answer core_failure(const CoreError& e) { return reject(e.display()); }

inline constexpr std::string_view kItemNotFoundText = "không tìm thấy ảnh";

// The managed AppState, or the shell's missing-state rejection.
std::expected<AppState*, json::Value> item_state(AppHandle& app, const PreparedCall& c);

// A handle of the open session once `lib` (when given, the empty text too)
// names it byte for byte; else "Kho ảnh vừa đổi, thao tác bị huỷ". The body
// keeps working on this handle even when the library is switched meanwhile.
std::expected<SessionHandle, std::string> session_for_lib(AppState& state, const std::optional<std::string>& lib);
// session_for_lib with its refusal as the call's rejection.
std::expected<SessionHandle, json::Value> guarded_session(AppState& state, const std::optional<std::string>& lib);

// By extension: mp3, wav, aac, m4a, flac; ttf, otf, ttc, woff, woff2.
bool is_audio_or_font_path(const std::filesystem::path& file);

// Starts "xmp-write" on the session open now; returns at once. Empty: nothing.
void spawn_xmp_writer_thread(AppState& state, std::vector<std::int64_t> ids);
// The writer thread's work: chunks of 500, the write switch read before each.
void run_xmp_write_back(const SessionHandle& session, const std::vector<std::int64_t>& ids);
// The proof star sync of rating edits, on the session open now.
void spawn_proof_stars_sync(AppHandle& app, AppState& state, std::vector<std::int64_t> ids);

// The camera name from maker and model.
std::optional<std::string> join_with_space_unless_prefixed(const std::optional<std::string>& first,
                                                           const std::optional<std::string>& second);

// What an item window shows.
struct ItemWindowEntry {
  std::int64_t id = 0;
  std::string lib;
  std::string name;
  std::string ext;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  friend bool operator==(const ItemWindowEntry&, const ItemWindowEntry&) = default;
};

class ItemWindowRegistry {
 public:
  void insert(std::string label, ItemWindowEntry entry);
  void remove(const std::string& label);
  std::optional<ItemWindowEntry> find(const std::string& label) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, ItemWindowEntry> entries_;
};

ItemWindowRegistry& item_window_registry();
// "item-" and the next number of this run, starting at 1.
std::string next_item_window_label();
// The body of `item_window_info` for the calling window: the entry as JSON, or
// "Cửa sổ không có ảnh".
Answer item_window_info_answer(std::string_view label);

}  // namespace marlun::app
