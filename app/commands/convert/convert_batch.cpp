/*
 * Runs one conversion batch from start to end on the calling thread, which blocks until its
 * workers are done. Folders are swept of old working files first, then the workers are spawned,
 * held at a gate and released together. They draw indexes from a shared counter, and each item is
 * converted, registered and given its source's catalogue data. Results land in one slot per item,
 * which the caller folds into the summary once the last worker has counted itself out. Sidecars
 * are written after that, for the new items together.
 */
#include "app/commands/convert/convert_batch.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "app/commands/items/item_services.hpp"
#include "app/commands/scanning/scanning_services.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/services.hpp"
#include "core/base/diag.hpp"
#include "core/editing/item_detail.hpp"
#include "core/editing/item_edits.hpp"
#include "core/editing/ratings.hpp"
#include "core/editing/tags.hpp"
#include "core/editing/vfolders.hpp"
#include "core/text/text_util.hpp"
#include "core/xmp/sidecar_writer.hpp"
#include "core/xmp/xmp_settings.hpp"
#include "decode/export/export_file.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

namespace {

// The result slot of one work-list entry. `id` and the byte counts mean something only when `made`
// is true, `failure` only when it is false.
struct Outcome {
  std::size_t index = 0;
  bool made = false;
  std::int64_t id = 0;
  std::uint64_t bytes_before = 0;
  std::uint64_t bytes_after = 0;
  ConvertFailure failure;
};

// Doubles as a marker: the summary compares failure texts with it to leave cancelled entries out,
// so every cancelled path has to use this constant.
constexpr std::string_view kCancelledText = "cancelled";

// Shared by all workers at once and made of borrowed references. It stays valid because the batch
// does not return before each started worker has finished.
struct BatchContext {
  LibraryDb& db;
  const ConvertOptions& options;
  const std::optional<fs::path>& output;
  const std::atomic<bool>& cancel;
  ConvertProgress& progress;
  const RegisterFilePath& register_file;
  const decode::ConvertSeams& seams;
};

Outcome failed(std::size_t index, std::string name, std::string error) {
  Outcome o;
  o.index = index;
  o.failure = {std::move(name), std::move(error)};
  return o;
}

// Tags, rating (at most 5), label, note, link and virtual folders of the
// source item onto the new one; the first failure stops the copying. Each
// edit of what the new item's sidecar holds asks for it, which the batch
// writes at its end.
Status carry_catalogue(LibraryDb& db, std::int64_t from, std::int64_t to) {
  const auto detail = TRY(load_item_detail(db, from));
  if (!detail) return fail(CoreError::not_found(fmt::format("item {}", from)));
  const std::int64_t ids[] = {to};
  constexpr SidecarAsk ask = SidecarAsk::Yes;
  if (!detail->tags.empty()) TRY(add_tags_to_items(db, ids, detail->tags, ask));
  // The limit is applied before the narrowing cast: a stored 300 becomes 5, where a bare cast to
  // eight bits would give 44. Zero or less is not copied.
  if (detail->item.rating > 0)
    TRY_VOID(set_item_rating(db, to, static_cast<std::uint8_t>(std::min<std::int64_t>(detail->item.rating, 5)), ask));
  if (detail->item.label) TRY_VOID(set_item_label(db, to, *detail->item.label, ask));
  if (!detail->note.empty()) TRY_VOID(set_item_text_field(db, to, ItemTextField::Note, detail->note));
  if (!detail->url.empty()) TRY_VOID(set_item_text_field(db, to, ItemTextField::Url, detail->url));
  for (const auto& folder : detail->vfolders) TRY(set_vfolder_membership(db, folder.id, ids, true, ask));
  return {};
}

// Turns each failure into an Outcome instead of stopping the batch. The `done` count rises once
// for a file that was converted or failed to convert, and not for a cancelled one.
Outcome convert_batch_item(BatchContext& ctx, const ConvertItem& item, std::size_t index) {
  const std::string name = path_text_lossy(item.source.filename());
  // Once the flag is set, the remaining indexes are still drawn, but each ends here at once.
  if (ctx.cancel.load()) return failed(index, name, std::string(kCancelledText));
  report_convert_progress(ctx.progress, name, 0.0f, false);
  fs::path destination;
  if (ctx.output) {
    destination = *ctx.output;
  } else {
    if (!item.source.has_parent_path()) return failed(index, name, "no folder");
    destination = item.source.parent_path();
  }

  decode::ThumbResult<fs::path> converted = decode::thumb_fail(decode::ThumbError::cancelled());
  // An exception that escaped would keep the worker from raising `finished`, and the batch waits
  // on that count.
  try {
    converted = decode::convert_one_file(item.source, ctx.options, destination, ctx.cancel,
                                         report_convert_fraction(ctx.progress, name), ctx.seams);
  } catch (...) {
    ctx.progress.done.fetch_add(1);
    return failed(index, name, "decode panic");
  }
  if (!converted) {
    if (converted.error().is(decode::ThumbError::Kind::Cancelled))
      return failed(index, name, std::string(kCancelledText));
    ctx.progress.done.fetch_add(1);
    return failed(index, name, decode::export_failure_text(converted.error()));
  }
  const fs::path& written = *converted;
  ctx.progress.done.fetch_add(1);
  report_convert_progress(ctx.progress, name, 0.0f, false);

  std::error_code ec;
  const std::uintmax_t size = fs::file_size(written, ec);
  auto row = ctx.register_file ? ctx.register_file(ctx.db, written)
                               : Result<ItemRow>(fail(CoreError::invalid_argument("registration is not available")));
  // The copy stays on disk: it lies in a library folder, and a rescan finds it.
  if (!row) return failed(index, name, fmt::format("import: {}", row.error().display()));
  // The new item is already registered, so a failed copy of its catalogue data is only logged. The
  // item still counts as made, with whatever was copied before the failure.
  if (auto carried = carry_catalogue(ctx.db, item.item_id, row->id); !carried) {
    diag::warn("convert:", fmt::format("carry {} → {}: {}", item.item_id, row->id, carried.error().display()));
  }
  Outcome o;
  o.index = index;
  o.made = true;
  o.id = row->id;
  o.bytes_before = item.size;
  // On an error file_size returns the largest possible value, which would ruin the total, so such
  // a file adds 0.
  o.bytes_after = ec ? 0 : static_cast<std::uint64_t>(size);
  return o;
}

// The workers wait for the word to go, so a pool that cannot be built whole
// converts nothing.
struct Pool {
  std::mutex mutex;
  std::condition_variable wake;
  bool go = false;
  bool abandon = false;
  unsigned finished = 0;
};

void write_sidecars(Application& app, LibraryDb& db, std::span<const std::int64_t> ids) {
  auto settings = load_xmp_settings(db);
  if (!settings || !settings->write) return;
  auto written =
      app.services().xmp ? app.services().xmp->write_item_xmp_sidecars(db, ids) : write_item_xmp_sidecars(db, ids);
  if (!written) diag::warn("convert:", fmt::format("xmp: {}", written.error().display()));
}

}  // namespace

ConvertSummary run_convert_batch(Application& app, const SessionHandle& session, const ConvertOptions& options,
                                 const std::vector<ConvertItem>& items, const std::optional<fs::path>& output,
                                 const std::shared_ptr<std::atomic<bool>>& cancel, const ConvertBatchEnv& env) {
  ConvertProgress progress(app, session, items.size(),
                           env.clock ? env.clock : ConvertProgress::Clock(std::chrono::steady_clock::now));
  report_convert_progress(progress, "", 0.0f, true);

  // What earlier conversions left when they were killed (working files,
  // staging folders), once in each folder this batch writes into.
  {
    // Done before any worker starts, so the sweep does not meet this batch's own working files.
    // The set reduces 200 sources in one folder to one sweep.
    std::set<fs::path> folders;
    if (output) {
      folders.insert(*output);
    } else {
      for (const ConvertItem& item : items)
        if (item.source.has_parent_path()) folders.insert(item.source.parent_path());
    }
    for (const fs::path& folder : folders) decode::clear_dead_conversion_files(folder);
  }

  // Kept in a local because the context holds only a reference to it.
  const RegisterFilePath register_file = env.register_file ? env.register_file : file_registrar(app.services());
  BatchContext ctx{session->db(),
                   options,
                   output,
                   *cancel,
                   progress,
                   register_file,
                   env.seams != nullptr ? *env.seams : decode::system_convert_seams()};

  // Sized once and never resized while workers run, so they can write different elements without a
  // lock.
  std::vector<Outcome> outcomes(items.size());
  std::atomic<std::size_t> next{0};
  auto pool = std::make_shared<Pool>();
  // Locals are captured by reference, but the pool by shared pointer: a worker still has to
  // release the mutex after the count that lets the batch return.
  auto work = [&, pool] {
    {
      std::unique_lock lock(pool->mutex);
      pool->wake.wait(lock, [&] { return pool->go; });
    }
    if (!pool->abandon) {
      // With 5 items and 3 workers, indexes 0 to 4 are each handed out once; every worker leaves
      // on its first index of 5 or more, and the counter ends at 8.
      for (std::size_t i = next.fetch_add(1); i < items.size(); i = next.fetch_add(1))
        outcomes[i] = convert_batch_item(ctx, items[i], i);
    }
    std::lock_guard lock(pool->mutex);
    ++pool->finished;
    pool->wake.notify_all();
  };
  ConvertWorkerSpawner spawn = env.spawn;
  if (!spawn) {
    spawn = [&app](std::string name, std::function<void()> job) -> std::expected<void, std::string> {
      return app.jobs().spawn(std::move(name), [job = std::move(job)](std::stop_token) { job(); });
    };
  }
  unsigned started = 0;
  std::optional<std::string> pool_error;
  for (unsigned w = 0; w < kConvertWorkers; ++w) {
    auto spawned = spawn(fmt::format("convert-{}", w), work);
    if (!spawned) {
      pool_error = std::move(spawned.error());
      break;
    }
    ++started;
  }
  {
    std::unique_lock lock(pool->mutex);
    // Both flags change under one lock, so a worker that sees `go` also sees the final `abandon`.
    pool->go = true;
    pool->abandon = pool_error.has_value();
    pool->wake.notify_all();
    // Waits for the workers that started, not for the full pool: if the third spawn fails, the two
    // waiting ones are released, convert nothing and count up to 2.
    pool->wake.wait(lock, [&] { return pool->finished == started; });
  }
  if (pool_error) {
    ConvertSummary failed_start;
    failed_start.error = std::move(pool_error);
    return failed_start;
  }

  ConvertSummary summary;
  if (output) summary.dir = path_text_lossy(*output);
  // Each worker wrote its own slots; the list is already in work-list order.
  for (const Outcome& o : outcomes) {
    if (o.made) {
      summary.ids.push_back(o.id);
      ++summary.made;
      summary.bytes_before += o.bytes_before;
      summary.bytes_after += o.bytes_after;
    } else if (o.failure.error != kCancelledText) {
      summary.failed.push_back(o.failure);
    }
  }
  // Also true when the flag was set after the last file was finished.
  summary.cancelled = cancel->load();
  if (summary.made > 0) {
    if (!output) {
      // Without an output folder, a directory is named only if the whole work list shares one:
      // /a/1 and /a/2 give /a, while /a/1 and /b/2 leave it unset.
      std::set<fs::path> parents;
      for (const ConvertItem& item : items)
        if (item.source.has_parent_path()) parents.insert(item.source.parent_path());
      if (parents.size() == 1) summary.dir = path_text_lossy(*parents.begin());
    }
    write_sidecars(app, session->db(), summary.ids);
  }
  report_convert_progress(progress, "", 0.0f, true);
  return summary;
}

}  // namespace marlun::app
