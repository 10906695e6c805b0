#include "app/commands/scanning/scanning_commands.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/commands/scanning/auto_import.hpp"
#include "app/commands/scanning/folder_starters.hpp"
#include "app/commands/scanning/scanning_events.hpp"
#include "app/commands/shell/open_reveal.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/services.hpp"
#include "core/base/diag.hpp"
#include "core/database/folders.hpp"

namespace marlun::app {

namespace {

namespace fs = std::filesystem;

AutoImportSettingsRecord to_record(const AutoImportSettings& s) { return {s.enabled, s.folder, s.notify}; }

struct SetAutoImportArgs {
  AutoImportSettingsRecord settings;
};
constexpr auto json_record(const SetAutoImportArgs*) {
  return json::record<SetAutoImportArgs>("struct SetAutoImportArgs",
                                         json::field<&SetAutoImportArgs::settings>("settings"));
}

// The system's own text of a failed look-up, "<text> (os error N)".
std::string system_text(const CoreError& e) { return e.is(CoreError::Kind::Io) ? e.io_error().display() : e.display(); }

// The folder to store: none, or the canonical path of an existing folder.
CommandResult<std::optional<std::string>> checked_folder(const std::optional<std::string>& asked) {
  if (!asked || asked->empty()) return std::optional<std::string>();
  // A relative path would be resolved against wherever the program was started.
  if (!fs::path(*asked).is_absolute()) return refuse(*asked + ": " + std::string("path is not absolute"));
  auto canonical = canonicalize_plain_path(*asked);
  if (!canonical) return refuse(*asked + ": " + system_text(canonical.error()));
  std::error_code ec;
  if (!fs::is_directory(*canonical, ec) || ec) return refuse(std::string(kNotAFolderText) + canonical->string());
  return std::optional<std::string>(canonical->string());
}

struct RescanFolderArgs {
  std::int64_t folder_id = 0;
};
constexpr auto json_record(const RescanFolderArgs*) {
  return json::record<RescanFolderArgs>("struct RescanFolderArgs",
                                        json::field<&RescanFolderArgs::folder_id>("folderId"));
}

CommandResult<Null> rescan_folder(CallContext& ctx, const RescanFolderArgs& args) {
  SessionHandle session = TRY(ctx.session());
  // A folder that is gone (removed in another window) is said now, as a sync
  // of it is, rather than answered "ok" and left to a scan's error.
  TRY_VOID(require_folder(session->db(), args.folder_id));
  start_folder_scan(ctx.app(), session, args.folder_id);
  return Null{};
}

CommandResult<Null> rescan_all(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(ctx.session());
  const std::vector<FolderRow> rows = TRY(list_source_folders(session->db()));
  for (const auto& f : rows) start_folder_scan(ctx.app(), session, f.id);
  return Null{};
}

CommandResult<AutoImportSettingsRecord> get_auto_import(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(ctx.session());
  return to_record(TRY(load_auto_import_settings(session->db())));
}

CommandResult<AutoImportSettingsRecord> set_auto_import(CallContext& ctx, const SetAutoImportArgs& args) {
  SessionHandle session = TRY(ctx.session());
  Application& app = ctx.app();
  const AutoImportSettings next{args.settings.enabled, TRY(checked_folder(args.settings.folder)), args.settings.notify};
  const AutoImportSettings previous = TRY(load_auto_import_settings(session->db()));
  TRY_VOID(save_auto_import_settings(session->db(), next));
  if (auto started = start_auto_import_watcher(app, session); !started) {
    // The previous settings and their watcher come back.
    (void)save_auto_import_settings(session->db(), previous);
    if (auto again = start_auto_import_watcher(app, session); !again) diag::warn("[auto-import]", again.error());
    return refuse(std::move(started.error()));
  }
  const AutoImportSettingsRecord reply = to_record(next);
  (void)emit<ScanningEvents, "auto-import-changed">(app, reply);
  return reply;
}

CommandResult<Null> open_auto_import_folder(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(ctx.session());
  const AutoImportSettings settings = TRY(load_auto_import_settings(session->db()));
  if (!settings.folder) return refuse(std::string(kNoAutoImportFolderText));
  const std::string& folder = *settings.folder;
  std::error_code ec;
  if (!fs::is_directory(folder, ec) || ec) return refuse(std::string(kFolderUnreachableText) + folder);
  const auto& opener = ctx.services().opener;
  if (!opener) return refuse(std::string("opener not available"));
  if (auto opened = reveal_in_explorer(*opener, RevealMode::Open, folder); !opened) {
    // The desktop opener names its own step; the page shows the file manager's.
    std::string text = std::move(opened.error());
    if (text.starts_with("open: ")) text.erase(0, 6);
    if (!text.starts_with("file-manager: ")) text = "file-manager: " + text;
    return refuse(std::move(text));
  }
  return Null{};
}

using Body = BodyPlace;
using Lib = LibCheck;

constexpr CommandUnit kScanningUnits[] = {
    COMMAND(get_auto_import, Body::BlockingPool, Lib::Ignored),
    COMMAND(open_auto_import_folder, Body::BlockingPool, Lib::Ignored),
    COMMAND(set_auto_import, Body::BlockingPool, Lib::Checked),
};

constexpr CommandUnit kRescanUnits[] = {
    COMMAND(rescan_all, Body::BlockingPool, Lib::Checked),
    COMMAND(rescan_folder, Body::BlockingPool, Lib::Checked),
};

}  // namespace

const CommandGroup kScanningCommands{CommandOwner::Scanning, kScanningUnits};
// The table counts source folders' commands as the libraries' own; their
// bodies are scans, so they live beside them.
const CommandGroup kRescanCommands{CommandOwner::Libraries, kRescanUnits};

}  // namespace marlun::app
