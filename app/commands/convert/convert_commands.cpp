/*
 * Turns a list of item ids into one running batch conversion. convert_start claims the shared
 * Conversion slot by storing a cancel flag in it, has prepare_conversion build the plan, then
 * hands plan, flag and slot to a job that runs run_convert_thread. The slot counts as taken while
 * it holds that flag, so the refusals after the claim and the end of the thread both clear it.
 * convert_cancel only raises the flag, which the batch was given at its start.
 */
#include "app/commands/convert/convert_commands.hpp"

#include <exception>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "app/commands/scanning/folder_starters.hpp"
#include "app/commands/shell/clipboard_commands.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/folders.hpp"
#include "core/database/items.hpp"
#include "core/paths/paths.hpp"
#include "core/text/text_util.hpp"
#include "decode/thumbs/convert_sources.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> ensure_output_folder(Application& app, const SessionHandle& session,
                                                          const fs::path& path, bool create) {
  std::error_code ec;
  // create_directories also returns false when the folder already exists, so only false together
  // with an error code is a failure.
  if (create && !fs::create_directories(path, ec) && ec) {
    return std::unexpected(
        fmt::format("cannot create {}: {}", path_text_lossy(path), IoError::from_error_code(ec).display()));
  }
  // canonical needs an existing path, so it has to follow the creation. Resolving links first lets
  // the key comparison below work on the real location.
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", path_text_lossy(path), IoError::from_error_code(ec).display()));
  if (!fs::is_directory(canonical, ec)) return std::unexpected("not a folder: " + path_text_lossy(canonical));

  LibraryDb& db = session->db();
  auto folders = list_source_folders(db);
  if (!folders) return std::unexpected(folders.error().display());
  const std::string key = make_path_key(canonical.native());
  for (const FolderRow& folder : *folders) {
    const std::string folder_key = make_path_key(folder.path);
    if (key == folder_key) return canonical;
    // The character after the prefix must be a separator: with the key "/a/pics", "/a/pics/out"
    // lies inside, while "/a/pics2" shares the prefix but is a sibling.
    if (key.size() > folder_key.size() && key.starts_with(folder_key) &&
        (key[folder_key.size()] == '/' || key[folder_key.size()] == '\\'))
      return canonical;
  }
  auto row = add_source_folder(db, volumes_of(app), canonical, "dir");
  if (!row) return std::unexpected(row.error().display());
  // The list is read again because the earlier one lacks the new row. A failed read only skips the
  // refresh, as the folder is already stored.
  if (auto all = list_source_folders(db)) refresh_network_roots(*session, *all);
  watch_and_scan_folder(app, session, *row);
  emit_library_changed(app, session);
  return canonical;
}

std::expected<ConvertPlan, std::string> prepare_conversion(Application& app, const SessionHandle& session,
                                                           const std::vector<std::int64_t>& ids, ConvertKind kind,
                                                           const records::Dest& dest) {
  LibraryDb& db = session->db();
  auto visible = filter_unlocked_item_ids(db, ids);
  if (!visible) return std::unexpected(visible.error().display());
  // The ids are filtered in one query and kept as a set, so the loop can walk the caller's list
  // and keep its order. An id given twice is planned twice.
  const std::unordered_set<std::int64_t> shown(visible->begin(), visible->end());
  ConvertPlan plan;
  for (const std::int64_t id : ids) {
    // Two levels of result: a database error ends the whole preparation, while an empty row, an
    // unknown id, only counts as skipped.
    auto row = get_item_row(db, id);
    if (!row) return std::unexpected(row.error().display());
    // What a closed lock hides is not the caller's to convert.
    if (!*row || (*row)->missing || (*row)->trashed || !shown.contains(id) ||
        !decode::preset_accepts_path(static_cast<decode::ConvertPreset>(kind), (*row)->path)) {
      ++plan.skipped;
      continue;
    }
    // A negative size becomes 0; cast directly, -1 would turn into 18446744073709551615.
    plan.items.push_back(
        ConvertItem{(*row)->path, id, (*row)->size < 0 ? 0 : static_cast<std::uint64_t>((*row)->size)});
  }
  // The app's own folder is created on demand, but a chosen one must already exist. Any other
  // destination leaves the output empty.
  if (std::holds_alternative<records::Dest::App>(dest.value)) {
    auto folder = app_folder_path();
    if (!folder) return std::unexpected(folder.error());
    plan.output = TRY(ensure_output_folder(app, session, *folder / kConvertFolderName, true));
  } else if (const auto* chosen = std::get_if<records::Dest::Folder>(&dest.value)) {
    plan.output = TRY(ensure_output_folder(app, session, fs::path(chosen->path), false));
  }
  return plan;
}

void run_convert_thread(Application& app, const SessionHandle& session, const ConvertOptions& options,
                        const ConvertPlan& plan, const std::shared_ptr<std::atomic<bool>>& cancel, Conversion& slot,
                        const ConvertBatchEnv& env) {
  ConvertSummary summary;
  try {
    summary = run_convert_batch(app, session, options, plan.items, plan.output, cancel, env);
  } catch (...) {
    // An exception becomes an error in the summary, so the steps below still run and the slot does
    // not stay taken.
    summary = ConvertSummary{};
    summary.error = "convert: internal error";
  }
  summary.skipped = plan.skipped;
  // Emptied before the events go out, so a listener that starts the next conversion on
  // "convert-done" is not refused as busy.
  clear_conversion(slot);
  emit_library_changed(app, session);
  if (is_open_library(app, session)) (void)emit<ConvertEvents, "convert-done">(app, summary);
}

CommandResult<std::uint64_t> convert_start(CallContext& ctx, const ConvertStartArgs& args) {
  SessionHandle session = TRY(ctx.session());
  // No video encoder on this platform.
  if (args.options.kind == ConvertKind::movToMp4) return refuse("unsupported");
  Conversion* slot = ctx.app().states().try_get<Conversion>();
  if (slot == nullptr) return refuse(state_not_managed("conversion", ctx.command()));
  // Owned jointly by the slot and the job, so the batch can still read the flag after the slot has
  // let go of it.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(slot->mutex);
    // Test and claim share one lock; of two simultaneous starts, one gets the slot and the other
    // is refused.
    if (slot->cancel) return refuse("busy");
    slot->cancel = cancel;
  }
  std::expected<ConvertPlan, std::string> plan;
  try {
    plan = prepare_conversion(ctx.app(), session, args.ids, args.options.kind, args.dest);
  } catch (const std::exception& e) {
    plan = std::unexpected(fmt::format("task: {}", e.what()));
  }
  if (!plan) {
    clear_conversion(*slot);
    return refuse(std::move(plan.error()));
  }
  // Read before the capture below moves the plan away.
  const std::uint64_t count = plan->items.size();
  Application& app = ctx.app();
  // The job copies the session handle and options but refers to the application and the slot,
  // which therefore have to outlive it.
  auto spawned = app.jobs().spawn(
      "convert", [&app, session, options = args.options, plan = std::move(*plan), cancel, slot](std::stop_token) {
        run_convert_thread(app, session, options, plan, cancel, *slot);
      });
  if (!spawned) {
    // No thread will run to empty the slot, so it is done here.
    clear_conversion(*slot);
    return refuse(std::move(spawned.error()));
  }
  return count;
}

CommandResult<Null> convert_cancel(CallContext& ctx, const NoArgs&) {
  // Cancelling with nothing running succeeds and changes nothing.
  if (Conversion* slot = ctx.app().states().try_get<Conversion>()) {
    std::lock_guard lock(slot->mutex);
    if (slot->cancel) slot->cancel->store(true);
  }
  return Null{};
}

namespace {

using Body = BodyPlace;
using Lib = LibCheck;

constexpr CommandUnit kConvertUnits[] = {
    COMMAND(convert_cancel, Body::InTask, Lib::Ignored),
    COMMAND(convert_start, Body::BlockingPool, Lib::CheckedAfterArgs),
};

}  // namespace

const CommandGroup kConvertCommands{CommandOwner::ExportAndConversion, kConvertUnits};

}  // namespace marlun::app
