/*
 * Answers the window's Drive requests by calling the cloud layer and turning its errors into
 * refusal texts. Sign-in and upload do their checks first, claim a cancel slot in the shared Drive
 * state, spawn a job and return at once; the outcome comes later as an event. A filled slot is
 * what marks work as running, so it has to be emptied when the job ends or cannot start. The
 * cancel commands only raise the flag in that slot, which the job polls. The cloud client is
 * cached in the same state, and a job holds its own shared pointer to it.
 */
#include "app/commands/drive/drive_commands.hpp"

#include <fmt/format.h>

#include <set>
#include <stop_token>

#include "app/commands/drive/drive_job.hpp"
#include "app/commands/items/item_services.hpp"
#include "app/commands/shell/open_reveal.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/services.hpp"
#include "app/runtime/side_states.hpp"
#include "app/runtime/state.hpp"
#include "cloud/drive/folders.hpp"
#include "cloud/oauth/session.hpp"
#include "cloud/oauth/sign_in.hpp"
#include "cloud/oauth/tokens.hpp"
#include "core/base/diag.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/items.hpp"
#include "core/text/text_util.hpp"
#include "decode/thumbs/image_cache.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOAuthFileName = "google-oauth.json";

// The pointer is borrowed from the application's states. Jobs capture it raw, so the state has to
// outlive them.
CommandResult<Drive*> drive_state(CallContext& ctx) {
  Drive* drive = ctx.app().states().try_get<Drive>();
  if (drive == nullptr) return refuse(state_not_managed("drive", ctx.command()));
  return drive;
}

// Where google-oauth.json and the history lie.
CommandResult<fs::path> roaming_folder(CallContext& ctx) {
  AppState* state = TRY(ctx.state());
  return state->data_dir;
}

// The caches' root, which holds the JPEG copies of uploads.
CommandResult<fs::path> local_folder(CallContext& ctx) {
  AppState* state = TRY(ctx.state());
  return state->thumbs ? state->thumbs->root().parent_path() : state->data_dir;
}

// Keeps the CloudError instead of a text, because drive_status must tell a missing configuration
// from a broken one.
cloud::CloudResult<std::shared_ptr<cloud::DriveClient>> client_of(CallContext& ctx, Drive& drive, const fs::path& dir) {
  const auto& setup = ctx.services().cloud;
  if (!setup) return cloud::fail(cloud::CloudError::config_missing(dir / kOAuthFileName));
  return cloud::get_drive_client(drive.client, *setup, dir);
}

// For commands that have no use for the error's kind: whatever goes wrong becomes the refusal
// text.
CommandResult<std::shared_ptr<cloud::DriveClient>> drive_client(CallContext& ctx, Drive& drive, const fs::path& dir) {
  auto client = client_of(ctx, drive, dir);
  if (!client) return refuse(client.error().display());
  return std::move(*client);
}

// Takes the slot's mutex itself, so a caller must have left its own locked block first. The flag
// lives on for a job that still holds its copy of the pointer.
void empty(CancelSlot& slot) {
  std::lock_guard lock(slot.mutex);
  slot.flag.reset();
}

// A momentary answer: the slot may change as soon as the lock is released.
bool present(CancelSlot& slot) {
  std::lock_guard lock(slot.mutex);
  return slot.flag != nullptr;
}

// A clock set before 1970 would give a negative time; it becomes 0.
std::int64_t now_ms(CallContext& ctx) { return std::max<std::int64_t>(ctx.services().wall_clock(), 0); }

}  // namespace

// Returns once the browser is open and the job is spawned. Waiting for the user happens in the
// job, and its result reaches the window as "drive-auth-done".
CommandResult<Null> drive_sign_in(CallContext& ctx, const NoArgs&) {
  Drive* drive = TRY(drive_state(ctx));
  const fs::path dir = TRY(roaming_folder(ctx));
  std::shared_ptr<cloud::DriveClient> client = TRY(drive_client(ctx, *drive, dir));
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    // The test and the claim share one lock, so of two simultaneous calls only one gets the slot.
    std::lock_guard lock(drive->sign_in_cancel.mutex);
    if (drive->sign_in_cancel.flag) return refuse("drive-auth-busy");
    drive->sign_in_cancel.flag = flag;
  }
  // From here on each failing return empties the slot first; otherwise later sign-ins would be
  // refused as busy although none runs.
  auto pending = cloud::begin_drive_sign_in(*client);
  if (!pending) {
    empty(drive->sign_in_cancel);
    return refuse(pending.error().display());
  }
  // A missing opener takes the same path as a browser that would not open, so the slot is released
  // for both.
  std::shared_ptr<platform::Opener> opener = ctx.services().opener;
  auto opened = opener ? open_url_in_browser(*opener, pending->browser_url)
                       : std::expected<void, std::string>(std::unexpected(not_available_yet("opener")));
  if (!opened) {
    empty(drive->sign_in_cancel);
    return refuse(opened.error());
  }
  Application& app = ctx.app();
  // The job shares ownership of the client and the flag, so both survive this call and a cancel.
  // The lambda is mutable because the pending sign-in is moved out of it.
  auto started = app.jobs().spawn(
      "drive-auth", [&app, drive, client, flag, pending = std::move(*pending)](std::stop_token stop) mutable {
        // Leaving the application must not wait out the browser.
        std::stop_callback raise(stop, [flag] { flag->store(true); });
        auto email = cloud::finish_drive_sign_in(*client, std::move(pending), *flag, cloud::system_retry_clock(stop));
        // Emptied before the event goes out, so a window that reacts with a new sign-in or a
        // status request no longer finds this one running.
        empty(drive->sign_in_cancel);
        DriveAuthDone done;
        if (email) {
          done.ok = true;
        } else if (email.error().is(cloud::CloudError::Kind::Cancelled)) {
          // A cancel is reported by its own field and leaves the error text unset, so the window
          // need not show it as a failure.
          done.cancelled = true;
        } else {
          done.error = email.error().display();
        }
        (void)emit<DriveEvents, "drive-auth-done">(app, done);
      });
  if (!started) {
    empty(drive->sign_in_cancel);
    return refuse(started.error());
  }
  return Null{};
}

// Leaves the slot filled: the job empties it when it notices the flag and ends. A new sign-in
// right after a cancel can therefore still be refused as busy. With no sign-in running this
// succeeds and does nothing.
CommandResult<Null> drive_cancel_sign_in(CallContext& ctx, const NoArgs&) {
  Drive* drive = TRY(drive_state(ctx));
  std::lock_guard lock(drive->sign_in_cancel.mutex);
  if (drive->sign_in_cancel.flag) drive->sign_in_cancel.flag->store(true);
  return Null{};
}

// Refused while an upload holds its slot, since that job is using the account. The answer passes
// on the flag that the cloud layer returns.
CommandResult<bool> drive_sign_out(CallContext& ctx, const NoArgs&) {
  Drive* drive = TRY(drive_state(ctx));
  if (present(drive->upload_cancel)) return refuse("drive-busy");
  const fs::path dir = TRY(roaming_folder(ctx));
  std::shared_ptr<cloud::DriveClient> client = TRY(drive_client(ctx, *drive, dir));
  auto revoked = cloud::sign_out_of_drive(*client);
  if (!revoked) return refuse(revoked.error().display());
  {
    // Reached only after the sign-out succeeded; a failed one returns above and keeps the cached
    // client.
    std::lock_guard lock(drive->client.mutex);
    drive->client.client.reset();
  }
  return *revoked;
}

// Fills the record step by step and returns what is known so far. Cloud problems go into its
// fields, not into a refusal, so the window can still show the configuration folder when nothing
// is set up.
CommandResult<DriveStatus> drive_status(CallContext& ctx, const NoArgs&) {
  Drive* drive = TRY(drive_state(ctx));
  const fs::path dir = TRY(roaming_folder(ctx));
  DriveStatus s;
  const auto& setup = ctx.services().cloud;
  s.embedded = setup && setup->builtin_oauth.has_value();
  s.config_dir = path_text_lossy(dir);
  s.config_file = std::string(kOAuthFileName);
  {
    // Holding both mutexes makes the two answers belong to one moment. Code that needs both must
    // take them in this order, or two threads could block each other.
    std::lock_guard sign_in(drive->sign_in_cancel.mutex);
    std::lock_guard upload(drive->upload_cancel.mutex);
    s.signing_in = drive->sign_in_cancel.flag != nullptr;
    s.uploading = drive->upload_cancel.flag != nullptr;
  }
  s.root_folder_name = std::string(cloud::kFallbackFolderName);
  auto client = client_of(ctx, *drive, dir);
  if (!client) {
    // A missing configuration is the normal state before setup: `configured` stays false and no
    // error text is set. Other kinds, such as a file that cannot be used, are shown.
    if (!client.error().is(cloud::CloudError::Kind::ConfigMissing)) s.config_error = client.error().display();
    return s;
  }
  s.configured = true;
  // An error, no saved name or an empty one leaves the fallback set above.
  if (auto name = cloud::saved_drive_folder_name(**client); name && *name) s.root_folder_name = **name;
  auto email = cloud::signed_in_drive_email(**client);
  if (email)
    s.email = *email;
  else
    s.account_error = email.error().display();
  // Kept with the stored session: a restart still asks for the new sign-in.
  if (s.email) s.sign_in_needed = cloud::drive_sign_in_ended(**client).value_or(false);
  return s;
}

// Creates the folder first, so there is something to open before any configuration was stored. A
// folder that already exists is no error.
CommandResult<Null> drive_reveal_config_dir(CallContext& ctx, const NoArgs&) {
  const fs::path dir = TRY(roaming_folder(ctx));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return refuse(IoError::from_error_code(ec).display());
  std::shared_ptr<platform::Opener> opener = ctx.services().opener;
  if (!opener) return refuse(not_available_yet("opener"));
  TRY_VOID(reveal_in_explorer(*opener, RevealMode::Open, dir));
  return Null{};
}

// Sums up what an upload would send, from either the proof finals or the given ids. The finals
// come as a ready list with sizes, so that branch counts nothing as missing.
CommandResult<DriveSummary> drive_summary(CallContext& ctx, const DriveSummaryArgs& args) {
  SessionHandle session = TRY(ctx.session());
  DriveSummary out;
  if (args.finals) {
    std::shared_ptr<DriveFinals> finals = ctx.services().drive_finals;
    if (!finals) return refuse(not_available_yet("proof finals"));
    auto files = TRY(
        finals->list_final_files_for_drive(*session, args.finals->album_id, args.finals->with_originals, now_ms(ctx)));
    out.count = files.size();
    for (const DriveFile& f : files) out.bytes += f.size;
    return out;
  }
  LibraryDb& db = session->db();
  // A photo a closed lock hides counts as missing: it will not be sent.
  auto visible = filter_unlocked_item_ids(db, args.ids);
  // If the lock filter fails, this set stays empty and each id is counted as missing, so the
  // dialog promises nothing that the upload would leave out. An id given twice is counted twice.
  std::set<std::int64_t> unlocked;
  if (visible) unlocked.insert(visible->begin(), visible->end());
  for (std::int64_t id : args.ids) {
    auto row = visible ? get_item_row(db, id) : Result<std::optional<ItemRow>>(std::nullopt);
    if (!row || !*row || (*row)->missing || !unlocked.contains(id)) {
      ++out.missing;
      continue;
    }
    ++out.count;
    // Clamped before the cast: a stored size of -1 would otherwise become 18446744073709551615
    // bytes.
    out.bytes += static_cast<std::uint64_t>(std::max<std::int64_t>((*row)->size, 0));
  }
  return out;
}

// Asks Drive for the folder's name, with a flag that nobody can raise, so it cannot be cancelled.
// Without a sign-in it answers with the locally known or default name; other errors are refused.
CommandResult<std::string> drive_folder_name(CallContext& ctx, const NoArgs&) {
  Drive* drive = TRY(drive_state(ctx));
  const fs::path dir = TRY(roaming_folder(ctx));
  std::shared_ptr<cloud::DriveClient> client = TRY(drive_client(ctx, *drive, dir));
  const std::atomic<bool> never{false};
  auto name = cloud::select_drive_folder_by_name(*client, never, cloud::system_retry_clock());
  if (name) return *name;
  if (name.error().is(cloud::CloudError::Kind::NotSignedIn)) return cloud::drive_folder_name_or_default(*client);
  return refuse(name.error().display());
}

// Validates, builds the client and checks the account before claiming the slot, so these refusals
// have nothing to undo. The transfer itself runs in the job.
CommandResult<Null> drive_upload(CallContext& ctx, const DriveUploadArgs& args) {
  Drive* drive = TRY(drive_state(ctx));
  SessionHandle session = TRY(ctx.session());
  std::optional<std::vector<DriveFile>> final_files;
  if (args.finals) {
    std::shared_ptr<DriveFinals> finals = ctx.services().drive_finals;
    if (!finals) return refuse(not_available_yet("proof finals"));
    final_files = TRY(
        finals->list_final_files_for_drive(*session, args.finals->album_id, args.finals->with_originals, now_ms(ctx)));
  }
  const std::size_t count = final_files ? final_files->size() : args.ids.size();
  const std::string name = TRY(validate_drive_upload_request(args.folder_name, count, args.share));
  // Built here only for its errors, so that a bad sub-folder is refused at once; the job builds
  // the plan it uses. Uploads by id carry no sub-folders and need no such check.
  if (final_files) TRY(build_drive_upload_plan(name, *final_files, args.share));

  const fs::path dir = TRY(roaming_folder(ctx));
  std::shared_ptr<cloud::DriveClient> client = TRY(drive_client(ctx, *drive, dir));
  auto email = cloud::signed_in_drive_email(*client);
  if (!email) return refuse(email.error().display());
  if (!*email) return refuse("drive-not-signed-in");
  const fs::path local = TRY(local_folder(ctx));

  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(drive->upload_cancel.mutex);
    if (drive->upload_cancel.flag) return refuse("drive-busy");
    drive->upload_cancel.flag = flag;
  }
  // Carries the trimmed name and the clamped mode, so the job can rely on both.
  DriveUploadRequest request{name,       args.ids, args.share, std::move(final_files), clamp_drive_mode(args.mode),
                             args.finals};
  Application& app = ctx.app();
  Services& services = ctx.services();
  auto started = app.jobs().spawn("drive-upload", [&app, &services, drive, session, client, flag, local,
                                                   request = std::move(request)](std::stop_token stop) {
    std::stop_callback raise(stop, [flag] { flag->store(true); });
    DriveJobContext context{app,
                            session,
                            client,
                            local,
                            flag,
                            services.export_engine,
                            app.threads(),
                            services.clock,
                            cloud::system_retry_clock(stop),
                            [&app](const DriveProgress& p) { (void)emit<DriveEvents, "drive-progress">(app, p); }};
    DriveDone done;
    // An exception still becomes a result with an error, so the steps below run, the window gets
    // its "drive-done" and the slot is emptied.
    try {
      done = drive_upload_job(request, context);
    } catch (...) {
      done = {};
      done.name = request.name;
      done.total = request.final_files ? request.final_files->size() : request.ids.size();
      done.error = "lỗi nội bộ khi tải lên";
    }
    // Read after the job, so the history shows when the upload ended.
    const std::int64_t now = std::max<std::int64_t>(services.wall_clock(), 0);
    // A link is enough for an entry, even if the upload was cancelled or some photos failed. A
    // history that cannot be written is only logged, because the upload itself stands.
    if (done.link) {
      std::lock_guard lock(drive->history_lock);
      auto appended = append_drive_history(app.app_state() ? app.app_state()->data_dir : fs::path(),
                                           HistoryEntry{done.name, *done.link, now, done.uploaded}, now);
      if (!appended) diag::warn("[drive]", fmt::format("history: {}", appended.error()));
    }
    // The client has the link only once the proofing service recorded it; the
    // record is kept and sent again otherwise, and the window says so.
    if (request.finals && services.drive_finals && done.uploaded > 0 && done.link && !done.cancelled)
      done.delivery_unsent = !services.drive_finals->record_drive_delivery(
          app, session, request.finals->album_id, *done.link, request.finals->with_originals, done.uploaded,
          finals_delivery_bytes(request));
    (void)emit<DriveEvents, "drive-done">(app, done);
    // Held until the history and the delivery record are done, so a second upload or a sign-out is
    // refused until then.
    empty(drive->upload_cancel);
  });
  if (!started) {
    empty(drive->upload_cancel);
    return refuse("thread: " + started.error());
  }
  return Null{};
}

// Only raises the flag; the job still reports "drive-done" and empties the slot itself.
CommandResult<Null> drive_cancel_upload(CallContext& ctx, const NoArgs&) {
  Drive* drive = TRY(drive_state(ctx));
  std::lock_guard lock(drive->upload_cancel.mutex);
  if (drive->upload_cancel.flag) drive->upload_cancel.flag->store(true);
  return Null{};
}

// A missing or rejected file is answered with an empty list, not a refusal.
CommandResult<std::vector<HistoryEntry>> drive_history(CallContext& ctx, const NoArgs&) {
  const fs::path dir = TRY(roaming_folder(ctx));
  return load_drive_history(dir);
}

namespace {

using Body = BodyPlace;
using Lib = LibCheck;

// Lib::Checked marks the two commands that take a library session. The two cancels can run in the
// task because they only lock briefly and set a flag.
constexpr CommandUnit kDriveUnits[] = {
    COMMAND(drive_cancel_sign_in, Body::InTask, Lib::Ignored),
    COMMAND(drive_cancel_upload, Body::InTask, Lib::Ignored),
    COMMAND(drive_folder_name, Body::BlockingPool, Lib::Ignored),
    COMMAND(drive_history, Body::BlockingPool, Lib::Ignored),
    COMMAND(drive_reveal_config_dir, Body::InTask, Lib::Ignored),
    COMMAND(drive_sign_in, Body::BlockingPool, Lib::Ignored),
    COMMAND(drive_sign_out, Body::BlockingPool, Lib::Ignored),
    COMMAND(drive_status, Body::BlockingPool, Lib::Ignored),
    COMMAND(drive_summary, Body::BlockingPool, Lib::Checked),
    COMMAND(drive_upload, Body::BlockingPool, Lib::Checked),
};

}  // namespace

const CommandGroup kDriveCommands{CommandOwner::Drive, kDriveUnits};

}  // namespace marlun::app
