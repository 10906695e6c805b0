#include "app/commands/items/item_frame.hpp"

#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

#include <pthread.h>

#include <fmt/format.h>

#include "app/commands/items/item_services.hpp"
#include "app/runtime/dispatch.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/items.hpp"
#include "core/database/settings.hpp"
#include "core/json/writer.hpp"
#include "core/text/text_fold.hpp"
#include "core/text/text_util.hpp"
#include "platform/shell/shell.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

std::expected<AppState*, json::Value> item_state(AppHandle& app, const PreparedCall& c) {
  AppState* state = app.app_state();
  if (state == nullptr) return std::unexpected(json::Value(state_not_managed("state", c.command)));
  return state;
}

std::expected<SessionHandle, std::string> session_for_lib(AppState& state, const std::optional<std::string>& lib) {
  SessionHandle session = state.session();
  if (lib && *lib != session->key()) return std::unexpected(std::string(kLibraryChangedText));
  return session;
}

namespace {

// The text after the last dot of the name; none for "x", ".x" and "..".
std::string extension_of(const fs::path& file) {
  const std::string name = file.filename().string();
  if (name == "..") return {};
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  auto ext = utf8_text_or_none(std::string_view(name).substr(dot + 1));
  if (!ext) return {};
  return lowercase_text(*ext);
}

}  // namespace

bool is_audio_or_font_path(const fs::path& file) {
  static constexpr std::string_view kKinds[] = {"mp3", "wav", "aac", "m4a",  "flac",
                                                "ttf", "otf", "ttc", "woff", "woff2"};
  const std::string ext = extension_of(file);
  for (auto e : kKinds)
    if (e == ext) return true;
  return false;
}

namespace {

// The write switch: on only for the stored text "1".
Result<bool> xmp_write_on(LibraryDb& db) {
  return db.read([](db::Connection& c) -> Result<bool> {
    auto v = TRY(get_setting_text(c, "xmp_write"));
    return v && *v == "1";
  });
}

void log_xmp_failure(std::string_view text) { std::fputs(fmt::format("[xmp] write: {}\n", text).c_str(), stderr); }

}  // namespace

void run_xmp_write_back(const SessionHandle& session, const std::vector<std::int64_t>& ids) {
  auto on = xmp_write_on(session->db());
  if (!on || !*on) return;
  constexpr std::size_t kChunk = 500;
  for (std::size_t start = 0; start < ids.size(); start += kChunk) {
    auto still = xmp_write_on(session->db());
    if (!still) {
      log_xmp_failure(still.error().display());
      continue;
    }
    if (!*still) continue;
    auto writer = xmp_services();
    if (!writer) {
      log_xmp_failure(not_available_yet("XMP sidecar writer"));
      continue;
    }
    const std::size_t len = std::min(kChunk, ids.size() - start);
    if (auto w = writer->write_item_xmp_sidecars(session->db(), std::span(ids).subspan(start, len)); !w)
      log_xmp_failure(w.error().display());
  }
}

void spawn_xmp_writer_thread(AppState& state, std::vector<std::int64_t> ids) {
  if (ids.empty()) return;
  SessionHandle session = state.session();
  try {
    std::thread([session = std::move(session), ids = std::move(ids)] {
      pthread_setname_np(pthread_self(), "xmp-write");
      run_xmp_write_back(session, ids);
    }).detach();
  } catch (const std::system_error&) {
    // A thread that cannot start is dropped: the edit itself is done.
  }
}

void spawn_proof_stars_sync(AppHandle& app, AppState& state, std::vector<std::int64_t> ids) {
  if (ids.empty()) return;
  // Without the proof subsystem there are no published albums to update.
  if (auto sync = proof_star_sync()) sync->spawn_proof_stars_sync(app, state.session(), std::move(ids));
}

std::optional<std::string> join_with_space_unless_prefixed(const std::optional<std::string>& first,
                                                           const std::optional<std::string>& second) {
  if (!second) return std::nullopt;
  if (!first) return second;
  if (second->starts_with(*first)) return second;
  return *first + " " + *second;
}

// ---- Item windows ----

void ItemWindowRegistry::insert(std::string label, ItemWindowEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::move(label), std::move(entry));
}

void ItemWindowRegistry::remove(const std::string& label) {
  std::lock_guard lock(mutex_);
  entries_.erase(label);
}

std::optional<ItemWindowEntry> ItemWindowRegistry::find(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(label);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t ItemWindowRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

ItemWindowRegistry& item_window_registry() {
  static ItemWindowRegistry registry;
  return registry;
}

std::string next_item_window_label() {
  static std::atomic<std::uint64_t> counter{0};
  return fmt::format("item-{}", counter.fetch_add(1) + 1);
}

Answer item_window_info_answer(std::string_view label) {
  auto entry = item_window_registry().find(std::string(label));
  if (!entry) return reject("Cửa sổ không có ảnh");
  return reply_with([&](json::Writer& w) {
    w.begin_object();
    w.field("id", entry->id);
    w.field("lib", entry->lib);
    w.field("name", entry->name);
    w.field("ext", entry->ext);
    w.field("width", entry->width);
    w.field("height", entry->height);
    w.end_object();
  });
}

std::expected<SessionHandle, json::Value> guarded_session(AppState& state, const std::optional<std::string>& lib) {
  auto session = session_for_lib(state, lib);
  if (!session) return std::unexpected(json::Value(std::move(session).error()));
  return std::move(*session);
}

}  // namespace marlun::app
