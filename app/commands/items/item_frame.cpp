#include "app/commands/items/item_frame.hpp"

#include <algorithm>
#include <cstdio>
#include <span>

#include <fmt/format.h>

#include "app/commands/items/item_services.hpp"
#include "core/database/settings.hpp"
#include "core/text/text_fold.hpp"
#include "core/text/text_util.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

CommandResult<SessionHandle> item_session(CallContext& ctx) {
  TRY(ctx.state());
  return ctx.session();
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

std::optional<std::string> join_with_space_unless_prefixed(const std::optional<std::string>& first,
                                                           const std::optional<std::string>& second) {
  if (!second) return std::nullopt;
  if (!first) return second;
  if (second->starts_with(*first)) return second;
  return *first + " " + *second;
}

// ---- Background work of edits ----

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

void run_xmp_write_back(XmpServices* writer, const SessionHandle& session, const std::vector<std::int64_t>& ids,
                        std::stop_token stop) {
  auto on = xmp_write_on(session->db());
  if (!on || !*on) return;
  constexpr std::size_t kChunk = 500;
  for (std::size_t start = 0; start < ids.size() && !stop.stop_requested(); start += kChunk) {
    auto still = xmp_write_on(session->db());
    if (!still) {
      log_xmp_failure(still.error().display());
      continue;
    }
    if (!*still) continue;
    if (writer == nullptr) {
      log_xmp_failure(not_available_yet("XMP sidecar writer"));
      continue;
    }
    const std::size_t len = std::min(kChunk, ids.size() - start);
    if (auto w = writer->write_item_xmp_sidecars(session->db(), std::span(ids).subspan(start, len)); !w)
      log_xmp_failure(w.error().display());
  }
}

void start_xmp_write_back(Application& app, SessionHandle session, std::vector<std::int64_t> ids) {
  if (ids.empty()) return;
  // A job that cannot start is dropped: the edit itself is done.
  (void)app.jobs().spawn(
      "xmp-write", [writer = app.services().xmp, session = std::move(session), ids = std::move(ids)](
                       std::stop_token stop) { run_xmp_write_back(writer.get(), session, ids, std::move(stop)); });
}

void start_proof_stars_sync(Application& app, SessionHandle session, std::vector<std::int64_t> ids) {
  if (ids.empty()) return;
  // Without the proof subsystem there are no published albums to update.
  if (auto& sync = app.services().proof_stars) sync->spawn_proof_stars_sync(app, std::move(session), std::move(ids));
}

// ---- Item windows ----

std::string ItemWindows::next_label() { return fmt::format("item-{}", opened_.fetch_add(1) + 1); }

void ItemWindows::insert(std::string label, ItemWindowEntry entry) {
  std::lock_guard lock(entries_->mutex);
  entries_->by_label.insert_or_assign(std::move(label), std::move(entry));
}

void ItemWindows::remove(std::string_view label) {
  std::lock_guard lock(entries_->mutex);
  if (auto it = entries_->by_label.find(label); it != entries_->by_label.end()) entries_->by_label.erase(it);
}

std::optional<ItemWindowEntry> ItemWindows::find(std::string_view label) const {
  std::lock_guard lock(entries_->mutex);
  auto it = entries_->by_label.find(label);
  if (it == entries_->by_label.end()) return std::nullopt;
  return it->second;
}

std::size_t ItemWindows::size() const {
  std::lock_guard lock(entries_->mutex);
  return entries_->by_label.size();
}

std::function<void()> ItemWindows::forget_when_destroyed(std::string label) {
  return [weak = std::weak_ptr<Entries>(entries_), label = std::move(label)] {
    auto entries = weak.lock();
    if (!entries) return;
    std::lock_guard lock(entries->mutex);
    entries->by_label.erase(label);
  };
}

CommandResult<ItemWindowEntry> item_window_info_for(Application& app, std::string_view label) {
  const ItemWindows* windows = app.states().try_get<ItemWindows>();
  std::optional<ItemWindowEntry> entry = windows ? windows->find(label) : std::nullopt;
  if (!entry) return refuse(std::string(kNoItemWindowText));
  return std::move(*entry);
}

Answer item_window_info_answer(Application& app, std::string_view label) {
  auto entry = item_window_info_for(app, label);
  if (!entry) return std::unexpected(std::move(entry.error().value));
  return json::to_json(*entry);
}

}  // namespace marlun::app
