/*
 * Checks a request for one card and turns it into a job on a thread of its own. ingest_start
 * copies the card's cached scan, enters the run in running_jobs, records the dialog's choices,
 * offers the first destination to the library and then spawns the thread. From the entry on, the
 * card counts as busy, so each refusal after that point first calls leave. The job owns its
 * options and scan and shares only the cancel flag with the entry.
 */
#include "app/commands/ingest/ingest_start.hpp"

#include <algorithm>
#include <exception>
#include <stop_token>
#include <system_error>

#include <fmt/format.h>

#include "app/commands/ingest/card_commands.hpp"
#include "app/commands/ingest/ingest_job.hpp"
#include "app/commands/ingest/ingest_settings.hpp"
#include "app/commands/ingest/ingest_state.hpp"
#include "app/commands/scanning/folder_starters.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "core/base/diag.hpp"
#include "core/paths/paths.hpp"
#include "core/scan/register_file.hpp"
#include "core/text/text_util.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

ingest::IngestJob run_options_of(const StartRequest& req) {
  ingest::IngestJob o;
  o.show = std::string(trim_unicode_white_space(req.show));
  o.client = std::string(trim_unicode_white_space(req.client));
  o.dests = req.dests;
  o.folderTemplate = req.folderTemplate;
  o.fileTemplate = req.fileTemplate;
  o.segments = ingest::normalize_segments(req.segments);
  o.xmp = req.xmp;
  // Limits the offset in both directions: 700000 becomes 604800 and -700000 becomes -604800.
  o.clockOffsetS = std::clamp(req.clockOffsetS, -kMaxClockOffsetS, kMaxClockOffsetS);
  o.verify = req.verify;
  // A later backup needs exactly two destinations; with one or three the wish is dropped without
  // an error.
  o.backupLater = req.backupLater && req.dests.size() == 2;
  o.priority = req.priority;
  // Values above 5 are lowered to it, so 9 becomes 5.
  o.lockStars = std::min<std::uint8_t>(req.lockStars, 5);
  o.eject = req.eject;
  o.bursts = req.bursts;
  return o;
}

void add_destination_as_source(Application& app, const fs::path& dest, const SessionHandle& session) {
  std::error_code ec;
  // The error_code overload reports a path that cannot be examined as false instead of throwing,
  // so such a destination is simply passed over.
  if (!session || !fs::is_directory(dest, ec)) return;
  auto found = find_library_folder_for_dir(session->db(), volumes_of(app), dest);
  if (!found) {
    diag::warn("[ingest]", fmt::format("add source {}: {}", path_text_lossy(dest), found.error().display()));
    return;
  }
  // Only a true second value goes on to the announcement and the scan; otherwise the library is
  // left as it was.
  if (!found->second) return;
  emit_library_changed(app, session);
  watch_and_scan_folder(app, session, found->first);
}

// One card may be named several ways (a trailing "/", a link to its mount, "."
// steps); two runs of one card would copy it twice at once into one folder.
static std::string card_identity(const std::string& root) {
  std::error_code ec;
  // Resolves links for the part of the path that exists. If that fails, the text as given is
  // normalized instead, so spellings can still be compared.
  fs::path p = fs::weakly_canonical(fs::path(root), ec);
  if (ec) p = fs::path(root);
  p = p.lexically_normal();
  // Normalizing keeps a trailing slash: "/media/card/." becomes "/media/card/", which the loop
  // cuts to "/media/card". The size test leaves "/" whole.
  std::string text = p.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

CommandResult<Null> ingest_start(CallContext& ctx, const IngestStartArgs& args) {
  const StartRequest& req = args.req;
  Application& app = ctx.app();
  IngestState* state = TRY(ingest_state_of(app));
  // The scan is copied while the cache is locked, because a pointer from find could dangle once
  // another thread stores or drops a scan.
  std::optional<ingest::CardScan> scan =
      state->card_cache.with([&](CardCache& cache) -> std::optional<ingest::CardScan> {
        if (const CachedScan* s = cache.find(req.root)) return s->scan;
        return std::nullopt;
      });
  if (!scan) return refuse(std::string(kCardNotRead));
  const std::string show(trim_unicode_white_space(req.show));
  if (show.empty()) return refuse(std::string(kShowNeeded));

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const std::string identity = card_identity(req.root);
  // The search and the entry happen under one lock; apart, two starts of the same card could both
  // find it free.
  const bool entered = state->running_jobs.with([&](auto& running) {
    if (running.contains(req.root)) return false;
    // The map's keys are compared as exact text, so another spelling of the same card is found
    // only by comparing identities.
    for (const auto& [root, run] : running)
      if (card_identity(root) == identity) return false;
    RunningIngest entry;
    entry.root = req.root;
    entry.label = card_label_of(*scan);
    entry.show = req.show;
    for (const fs::path& d : req.dests) entry.dests.push_back(d.native());
    entry.cancel = cancel;
    running.emplace(req.root, std::move(entry));
    return true;
  });
  if (!entered) return refuse("busy");
  // Erases by the same root text the entry was made with; a normalized spelling could miss the
  // key.
  const auto leave = [&] { state->running_jobs.with([&](auto& running) { running.erase(req.root); }); };

  record_recent_ingest_entry(state->settings_mutex, state->ingest_dir, req.show, req.client);
  std::optional<std::string> camera;
  if (!scan->cameras.empty()) camera = scan->cameras.front();
  record_clock_offset_and_segments(state->settings_mutex, state->ingest_dir, camera, req.clockOffsetS, show,
                                   ingest::normalize_segments(req.segments));

  IngestJob job;
  job.options = run_options_of(req);
  job.root = req.root;
  job.label = card_label_of(*scan);
  job.show = show;
  job.cancel = cancel;
  job.eject = req.eject;
  job.bursts = req.bursts;
  // Moved last, because the label and the camera above are still read from the scan.
  job.scan = std::move(*scan);

  if (!req.dests.empty()) {
    SessionHandle session;
    if (AppState* app_state = app.app_state()) session = app_state->session();
    // An exception leaving from here would keep the entry in running_jobs, and the next start of
    // this card would be refused as busy.
    try {
      add_destination_as_source(app, req.dests.front(), session);
    } catch (const std::exception& e) {
      leave();
      return refuse(fmt::format("task: {}", e.what()));
    } catch (...) {
      leave();
      return refuse("task: panic");
    }
  }

  // Tests put tools of their own among the managed states.
  const IngestJobTools* given = app.states().try_get<IngestJobTools>();
  // The tools are copied or built here and then moved into the thread, which therefore does not
  // depend on the managed state.
  IngestJobTools tools = given ? *given : app_ingest_job_tools(app, card_places_of(app));
  auto spawned =
      app.jobs().spawn("ingest", [&app, job = std::move(job), tools = std::move(tools)](std::stop_token stop) mutable {
        // The application ending stops the copy the way a cancel does.
        std::stop_callback on_stop(stop, [cancel = job.cancel] { cancel->store(true); });
        // The stop callback has its own copy of the flag, so moving the job away does not disturb
        // it, and it stays registered until the run returns.
        run_ingest_job(app, std::move(job), tools);
      });
  if (!spawned) {
    leave();
    return refuse(std::move(spawned.error()));
  }
  // Success means the thread was started, not that the copy is done, so the entry stays in
  // running_jobs.
  return Null{};
}

}  // namespace marlun::app
