#include "app/commands/items/item_export.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>

#include <fmt/format.h>
#include <tbb/parallel_for_each.h>

#include "app/commands/items/item_commands.hpp"
#include "app/commands/items/item_frame.hpp"
#include "app/runtime/events.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/items.hpp"
#include "core/json/writer.hpp"
#include "core/text/text_fold.hpp"
#include "core/text/text_util.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

std::string expand_rename_pattern(std::string_view pattern, std::string_view stem, std::uint32_t number) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char ch = pattern[i];
    if (ch == '$' && i + 1 < pattern.size() && pattern[i + 1] == 'O') {
      out += stem;
      ++i;
    } else if (ch == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'N') {
      std::size_t k = 0;
      while (i + 1 + k < pattern.size() && pattern[i + 1 + k] == 'N') ++k;
      out += fmt::format("{:0{}}", number, std::min<std::size_t>(k, 12));
      i += k;
    } else {
      out += ch;
    }
  }
  return out;
}

namespace {

// The trimmed pattern; an empty one means no renaming.
std::optional<records::ExportRename> trimmed_rename(const std::optional<records::ExportRename>& rename) {
  if (!rename) return std::nullopt;
  auto trimmed = trim_unicode_white_space(rename->pattern);
  if (trimmed.empty()) return std::nullopt;
  return records::ExportRename{std::string(trimmed), rename->start};
}

ExportPlan plan_items(LibraryDb& db, std::span<const std::int64_t> ids, const records::ExportOptions& options,
                      const std::optional<records::ExportRename>& rename) {
  return plan_export_items(db, ids, options, trimmed_rename(rename), expand_rename_pattern);
}

std::optional<std::string> target_taken(ExportEngine& engine, const fs::path& dest, const ExportJob& job) {
  return export_target_if_exists(dest, job, [&engine](const ExportJob& j) { return engine.export_target_name(j); });
}

}  // namespace

void run_item_export_job(AppHandle& app, ExportEngine& engine, const ItemExportRun& job) {
  ExportPlan plan = plan_items(job.session->db(), job.ids, job.options, job.rename);
  const std::uint64_t total = job.ids.size();
  std::uint64_t skipped = 0;
  std::vector<ExportJob> items;
  if (job.skip_taken) {
    for (auto& item : plan.jobs) {
      if (target_taken(engine, job.dest, item))
        ++skipped;
      else
        items.push_back(std::move(item));
    }
  } else {
    items = std::move(plan.jobs);
  }

  std::atomic<std::uint64_t> written{0};
  std::atomic<std::uint64_t> done{total - items.size()};
  std::mutex errors_mutex;
  std::vector<std::string> errors = std::move(plan.skipped);
  std::mutex throttle;
  auto last = std::chrono::steady_clock::now();

  auto progress = [&app](std::uint64_t d, std::uint64_t t) {
    json::Writer w(48);
    w.begin_object();
    w.field("done", d);
    w.field("total", t);
    w.end_object();
    (void)emit_app_event_json(app, "export-progress", w.view());
  };

  tbb::parallel_for_each(items.begin(), items.end(), [&](const ExportJob& item) {
    std::optional<std::string> failure;
    try {
      auto r = engine.export_one_item(item, job.dest);
      if (r)
        written.fetch_add(1);
      else
        failure = fmt::format("{}: {}", item.file_name, r.error());
    } catch (...) {
      failure = item.file_name + ": decoder crashed";
    }
    if (failure) {
      std::lock_guard lock(errors_mutex);
      errors.push_back(std::move(*failure));
    }
    const std::uint64_t d = done.fetch_add(1) + 1;
    std::unique_lock lock(throttle, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const auto now = std::chrono::steady_clock::now();
    const auto since = now > last ? now - last : std::chrono::steady_clock::duration::zero();
    if (since >= std::chrono::milliseconds(200) || d == total) {
      last = now;
      progress(d, total);
    }
  });

  progress(total, total);
  if (errors.size() > 200) errors.resize(200);
  json::Writer w(256);
  w.begin_object();
  w.field("written", written.load());
  w.field("skipped", skipped);
  w.field("errors", errors);
  w.end_object();
  (void)emit_app_event_json(app, "export-done", w.view());
}

// ---- Commands ----

namespace {

struct ExportArgs {
  std::optional<std::string> lib;
  std::vector<std::int64_t> ids;
  records::ExportOptions options;
  std::string dest_dir;
  std::optional<records::ExportRename> rename;
};

std::expected<ExportArgs, json::Value> read_export_args(const PreparedCall& c) {
  ExportArgs a;
  ITEM_TRY(lib, opt_arg<json::read_string>(c, "lib"));
  ITEM_TRY(ids, arg<json::read_list<json::read_i64>>(c, "ids"));
  ITEM_TRY(options, records::deserialize_export_options_arg(c.args, c.command));
  ITEM_TRY(dest, arg<json::read_string>(c, "destDir"));
  ITEM_TRY(rename, records::deserialize_export_rename_arg(c.args, c.command));
  a.lib = std::move(*lib);
  a.ids = std::move(*ids);
  a.options = std::move(*options);
  a.dest_dir = std::move(*dest);
  a.rename = std::move(*rename);
  return a;
}

}  // namespace

void register_item_export_commands(CommandRegistry& registry, ShellApp& app) {
  registry.add("export_conflicts", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    ITEM_TRY(args, read_export_args(c));
    ITEM_TRY(session, guarded_session(**state, args->lib));
    return CommandWork([session = *session, args = std::move(*args)]() -> Answer {
      auto dest = check_export_destination(session->db(), fs::path(args.dest_dir));
      if (!dest) return reject(std::move(dest).error());
      auto engine = export_engine();
      if (!engine) return reject(not_available_yet("export engine"));
      ExportPlan plan = plan_items(session->db(), args.ids, args.options, args.rename);
      std::uint64_t count = 0;
      std::vector<std::string> names;
      for (const auto& item : plan.jobs) {
        auto taken = target_taken(*engine, *dest, item);
        if (!taken) continue;
        ++count;
        if (names.size() < 20) names.push_back(std::move(*taken));
      }
      return reply_with([&](json::Writer& w) {
        w.begin_object();
        w.field("count", count);
        w.field("names", names);
        w.end_object();
      });
    });
  });

  registry.add("export_items", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    ITEM_TRY(args, read_export_args(c));
    ITEM_TRY(mode, records::deserialize_conflict_mode_arg(c.args, c.command));
    ITEM_TRY(session, guarded_session(**state, args->lib));
    const bool skip = *mode == records::ConflictMode::skip;
    return CommandWork([&app, skip, session = *session, args = std::move(*args)]() mutable -> Answer {
      auto dest = check_export_destination(session->db(), fs::path(args.dest_dir));
      if (!dest) return reject(std::move(dest).error());
      auto engine = export_engine();
      if (!engine) return reject(not_available_yet("export engine"));
      ItemExportRun job{
          std::move(args.ids), std::move(args.options), std::move(*dest), std::move(args.rename), skip, session};
      try {
        std::thread([&app, engine = std::move(engine), job = std::move(job)] {
          pthread_setname_np(pthread_self(), "export");
          run_item_export_job(app, *engine, job);
        }).detach();
      } catch (const std::system_error& e) {
        return reject(e.what());
      }
      return reply_null();
    });
  });
}

}  // namespace marlun::app
