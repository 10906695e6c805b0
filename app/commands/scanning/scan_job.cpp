#include "app/commands/scanning/scan_job.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "app/commands/items/item_frame.hpp"
#include "app/commands/items/item_services.hpp"
#include "app/commands/scanning/folder_starters.hpp"
#include "app/commands/scanning/scanning_events.hpp"
#include "app/commands/scanning/scanning_services.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/warm_pool.hpp"
#include "core/base/diag.hpp"
#include "core/database/folders.hpp"
#include "core/hashes/quick_hash.hpp"
#include "core/query/item_pages.hpp"

namespace marlun::app {

namespace {

// f(i) for each i below n on the pool, or on this thread when there is none.
void for_each_on(WarmPool* pool, std::size_t n, const std::function<void(std::size_t)>& f) {
  if (pool != nullptr) {
    pool->for_each_index(n, f);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) f(i);
}

void run_on(WarmPool* pool, const std::function<void()>& f) {
  if (pool != nullptr) {
    pool->run(f);
    return;
  }
  f();
}

struct PassContext {
  Application& app;
  const SessionHandle& session;
  std::int64_t folder_id;
  AppState* state;
  WarmPool* pool;

  // Also false once the application is going away, so closing never waits
  // for a folder's thumbnails.
  bool open() const { return !app.closing() && is_open_library(app, session); }
  LibraryDb& db() const { return session->db(); }
};

void fill_dimensions(const PassContext& c, const std::vector<ItemRow>& rows) {
  std::vector<const ItemRow*> todo;
  for (const ItemRow& r : rows)
    if (!r.width) todo.push_back(&r);
  if (todo.empty()) return;
  MediaReaders* readers = c.app.services().media_readers.get();
  struct Found {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  std::vector<std::optional<Found>> found(todo.size());
  if (readers != nullptr) {
    for_each_on(c.pool, todo.size(), [&](std::size_t i) {
      if (!c.open()) return;
      try {
        auto meta = readers->read_media_meta(todo[i]->path);
        if (meta && meta->width != 0 && meta->height != 0) found[i] = Found{meta->width, meta->height};
      } catch (...) {
        // One broken file does not stop the others.
      }
    });
  }
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < todo.size(); ++i)
    if (found[i]) kept.push_back(i);
  // A commit a batch, not one an item; failures are passed over as before.
  const auto batch = static_cast<std::size_t>(kPassBatch);
  for (std::size_t from = 0; from < kept.size(); from += batch) {
    if (from > 0) c.db().let_waiting_writers_in();
    const std::size_t n = std::min(batch, kept.size() - from);
    (void)store_backfill_batch(
        c.db(), n, [] { return true; },
        [&](db::Connection& conn, std::size_t k) -> Status {
          const std::size_t i = kept[from + k];
          (void)set_item_dimensions(conn, todo[i]->id, found[i]->width, found[i]->height);
          return {};
        });
  }
  emit_library_changed(c.app, c.session);
}

void warm_thumbnails(const PassContext& c, const std::vector<ItemRow>& rows) {
  ThumbnailService* thumbs = c.app.services().thumbnails.get();
  const auto& clock = c.app.services().clock;
  const std::uint64_t total = rows.size();
  std::atomic<std::uint64_t> done{0};
  std::mutex progress_mutex;
  auto last_event = clock();
  for_each_on(c.pool, rows.size(), [&](std::size_t i) {
    const ItemRow& row = rows[i];
    if (c.open() && thumbs != nullptr && c.state != nullptr) {
      try {
        const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(row.size, 0));
        (void)thumbs->load_recorded_thumbnail_jpeg(*c.state, row.path, size, row.mtime_ms, kWarmThumbnailSide);
      } catch (...) {
        // Counted as done like any other item.
      }
    }
    done.fetch_add(1);
    std::lock_guard lock(progress_mutex);
    const std::uint64_t now_done = done.load();
    const auto now = clock();
    if (now - last_event >= kWarmProgressInterval || now_done == total) {
      last_event = now;
      emit_warm_progress(c.app, c.session, c.folder_id, now_done, total);
    }
  });
  emit_warm_progress(c.app, c.session, c.folder_id, total, total);
}

bool has_facts(const MediaFacts& f) { return f.width || f.height || f.duration_ms || f.camera; }

bool has_data(const ExifSummary& e) {
  return e.camera || e.lens || e.focal_mm || e.aperture || e.shutter || e.iso || e.taken_at;
}

// One backfill pass over the items still waiting, a batch at a time. `read`
// gives an item's facts (none: nothing to store), on `pool`'s threads beside
// each other when there is one; `store` then writes each item's facts or its
// checked mark on this thread, in the batch's order and in one transaction
// for the batch; its failure ends the pass.
template <class Facts, class List, class Read, class Store>
void backfill_pass(const PassContext& c, WarmPool* pool, std::string_view tag, List list, Read read, Store store) {
  bool changed = false;
  while (c.open()) {
    auto batch = list(c.db(), kPassBatch);
    if (!batch || batch->empty()) break;
    std::vector<std::optional<Facts>> facts(batch->size());
    for_each_on(pool, batch->size(), [&](std::size_t i) {
      if (!c.open()) return;
      try {
        facts[i] = read((*batch)[i]);
      } catch (...) {
        // One broken file does not stop the others.
      }
    });
    auto stored = store_backfill_batch(
        c.db(), batch->size(), [&] { return c.open(); },
        [&](db::Connection& conn, std::size_t i) { return store(conn, (*batch)[i], facts[i]); });
    if (!stored) {
      diag::warn(tag, stored.error().display());
      return;
    }
    if (*stored > 0) changed = true;
    c.db().let_waiting_writers_in();
  }
  if (changed) emit_library_changed(c.app, c.session);
}

void fill_media_facts(const PassContext& c) {
  MediaReaders* readers = c.app.services().media_readers.get();
  if (readers == nullptr) return;  // nothing could probe them: they stay queued
  // Probes may start a media pipeline each: one at a time, on this thread.
  backfill_pass<MediaFacts>(
      c, nullptr, "[media]", list_items_needing_media_check,
      [&](const PendingItem& item) -> std::optional<MediaFacts> {
        if (auto probed = readers->probe_media_info(item.path); probed && has_facts(*probed)) return std::move(*probed);
        return std::nullopt;
      },
      [&](db::Connection& conn, const PendingItem& item, const std::optional<MediaFacts>& facts) -> Status {
        if (!facts) return mark_item_media_checked(conn, item.id);
        return update_item_media_info(conn, item.id, *facts);
      });
}

void fill_exif(const PassContext& c) {
  MediaReaders* readers = c.app.services().media_readers.get();
  if (readers == nullptr) return;
  // Header reads, as the dimensions' pass makes on the pool.
  backfill_pass<ExifSummary>(
      c, c.pool, "[exif]", list_items_needing_exif,
      [&](const PendingItem& item) -> std::optional<ExifSummary> {
        if (auto meta = readers->read_media_meta(item.path)) {
          ExifSummary summary = exif_summary_of(*meta);
          if (has_data(summary)) return summary;
        }
        return std::nullopt;
      },
      [&](db::Connection& conn, const PendingItem& item, const std::optional<ExifSummary>& exif) -> Status {
        if (!exif) return mark_item_exif_checked(conn, item.id);
        return update_item_exif(conn, item.id, *exif);
      });
}

void fill_quick_hashes(const PassContext& c) {
  run_on(c.pool, [&] {
    while (c.open()) {
      auto stored = fill_missing_quick_hashes(c.db(), kPassBatch);
      if (!stored || *stored == 0) break;
    }
  });
}

}  // namespace

std::string folder_offline_message(const std::string& path) {
  return fmt::format("Không đọc được thư mục {} (ổ ngoài hoặc ổ mạng chưa gắn?). Ảnh, sao và nhãn vẫn giữ nguyên.",
                     path);
}

std::optional<std::string> camera_text(const std::optional<std::string>& make,
                                       const std::optional<std::string>& model) {
  if (!model) return std::nullopt;
  if (!make || model->starts_with(*make)) return *model;
  return *make + " " + *model;
}

ExifSummary exif_summary_of(const MediaMeta& meta) {
  ExifSummary e;
  e.camera = camera_text(meta.make, meta.model);
  e.lens = meta.lens;
  if (meta.focal_length) e.focal_mm = *meta.focal_length;
  if (meta.aperture) e.aperture = *meta.aperture;
  e.shutter = meta.shutter;
  if (meta.iso) e.iso = *meta.iso;
  e.taken_at = meta.date_taken;
  return e;
}

void run_post_scan_passes(Application& app, const SessionHandle& session, std::int64_t folder_id) {
  // The scan job has done this already; other callers of the passes may not.
  if (Status finished = finish_deferred_scan_writes(session->db()); !finished)
    diag::warn("[scan]", fmt::format("folder {}: {}", folder_id, finished.error().display()));
  auto rows =
      list_item_rows_page(session->db(), folder_id, SortField::name, true, 0, std::numeric_limits<std::int64_t>::max());
  if (!rows) {
    diag::warn("[warm]", fmt::format("list: {}", rows.error().display()));
    return;
  }
  cache_item_sources(*session, *rows);
  AppState* state = app.app_state();
  WarmPool* pool = nullptr;
  if (state != nullptr) {
    const bool network = !rows->empty() && is_under_network_root(*session, rows->front().path);
    pool = network ? state->warm_net.get() : state->warm.get();
  }
  const PassContext c{app, session, folder_id, state, pool};
  // The bar goes on from the scan to the thumbnails while the dimensions fill.
  if (!rows->empty()) emit_warm_progress(app, session, folder_id, 0, rows->size());
  fill_dimensions(c, *rows);
  warm_thumbnails(c, *rows);
  fill_media_facts(c);
  fill_exif(c);
  fill_quick_hashes(c);
}

void run_folder_scan_with(Application& app, const SessionHandle& session, std::int64_t folder_id,
                          const RescanFolder& rescan) {
  const auto& clock = app.services().clock;
  ScanProgressReporter reporter(app, session, folder_id, clock(), clock);
  auto result = rescan(session->db(), folder_id, [&](std::uint64_t seen) { report_scan_progress(reporter, seen); });

  if (result || result.error().is(CoreError::Kind::FolderOffline)) {
    if (auto folders = list_source_folders(session->db())) {
      refresh_network_roots(*session, *folders);
      auto it = std::ranges::find(*folders, folder_id, &FolderRow::id);
      if (it != folders->end()) emit_folders_status(app, session, {*it});
    }
  }
  if (!result) {
    const CoreError& e = result.error();
    diag::warn("[scan]", fmt::format("folder {}: {}", folder_id, e.display()));
    const std::string message = e.is(CoreError::Kind::FolderOffline) ? folder_offline_message(e.text()) : e.display();
    if (is_open_library(app, session)) (void)emit<ScanningEvents, "scan-error">(app, message);
    return;
  }

  // A large first scan left its list indexes and search rows for later: the
  // library is whole again before the scan is told done, so a search right
  // after "scan-done" finds the new items and the bar shows no gap.
  if (Status finished = finish_deferred_scan_writes(session->db()); !finished)
    diag::warn("[scan]", fmt::format("folder {}: {}", folder_id, finished.error().display()));

  const ScanStats& s = *result;
  if (is_open_library(app, session))
    (void)emit<ScanningEvents, "scan-done">(
        app, {folder_id, ScanDoneStats{s.files_seen, s.added, s.updated, s.removed}, s.elapsed_ms});
  if (s.added + s.updated + s.removed > 0) emit_library_changed(app, session);

  try {
    run_post_scan_passes(app, session, folder_id);
  } catch (...) {
    diag::error("[warm]", fmt::format("folder {}: panic, bỏ qua", folder_id));
  }
}

void run_folder_scan(Application& app, const SessionHandle& session, std::int64_t folder_id) {
  XmpFolderSync xmp = xmp_folder_sync(app.services().xmp,
                                      [&app](std::vector<XmpConflict> c) { tell_xmp_conflicts(app, std::move(c)); });
  const platform::VolumeProvider& volumes = volumes_of(app);
  run_folder_scan_with(app, session, folder_id, [&](LibraryDb& db, std::int64_t id, const ScanProgress& progress) {
    return rescan_library_folder(app.threads(), db, volumes, id, progress, xmp, {}, progress);
  });
}

void rewatch_network_folders(Application& app, const SessionHandle& session) {
  if (!session) return;
  auto folders = list_source_folders(session->db());
  if (!folders) return;
  for (const FolderRow& f : *folders)
    if (f.volume_kind == "network" && f.online) start_folder_scan(app, session, f.id);
}

}  // namespace marlun::app
