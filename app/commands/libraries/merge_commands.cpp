#include "app/commands/libraries/merge_commands.hpp"
#include "core/json/codec.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "app/runtime/command_helpers.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/folder_starters.hpp"
#include "app/runtime/library_registry.hpp"
#include "core/database/folders.hpp"
#include "core/database/library_db.hpp"
#include "core/paths/paths.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_merge_running{false};
std::atomic<bool> g_other_library_running{false};
std::atomic<std::uint64_t> g_export_copy_counter{0};

Result<std::uint64_t> count_rows(db::Connection& c, std::string_view sql) {
  const std::int64_t n = TRY(c.query_scalar<std::int64_t>(sql));
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

}  // namespace

Result<db::Connection> open_merge_source(LibraryDb& open_db, const fs::path& other) {
  const fs::path canon = TRY(canonicalize_plain_path(other));
  if (auto mine = canonicalize_plain_path(open_db.path()); mine && paths_equal(mine->native(), canon.native()))
    return fail(CoreError::invalid_argument("same library"));
  auto conn = TRY(open_readonly_source(canon));
  const std::int64_t version = TRY(conn.query_scalar<std::int64_t>("PRAGMA user_version"));
  if (version <= 0) return fail(CoreError::invalid_argument("not a Marlun Studio library"));
  if (version <= 2)
    return fail(CoreError::invalid_argument(
        fmt::format("source library schema v{} is too old, open it once in this app to upgrade it first", version)));
  if (version > kSchemaVersion) return fail(CoreError::schema_too_new(version));
  return conn;
}

Result<MergePreview> preview_library_merge(LibraryDb& open_db, const fs::path& other) {
  auto conn = TRY(open_merge_source(open_db, other));
  MergePreview p;
  p.folders = TRY(count_rows(conn, "SELECT COUNT(*) FROM folders"));
  p.vfolders = TRY(count_rows(conn, "SELECT COUNT(*) FROM vfolders"));
  p.items = TRY(count_rows(conn, "SELECT COUNT(*) FROM items"));
  return p;
}

void emit_merge_progress(Application& app, std::uint64_t& last, std::uint64_t done, std::uint64_t total) {
  if (done != total) {
    const std::uint64_t step = total / 100 == 0 ? 1 : total / 100;
    if (done < last + step) return;
  }
  last = done;
  json::Writer w;
  w.begin_object();
  w.field("done", done);
  w.field("total", total);
  w.end_object();
  (void)emit_app_event_json(app, "merge-progress", w.take());
}

std::string merge_report_to_json(const std::optional<MergeReport>& report, const std::optional<std::string>& failed) {
  const MergeReport empty;
  const MergeReport& r = report ? *report : empty;
  json::Writer w;
  w.begin_object();
  w.field("errors", r.errors);
  if (failed) w.field("failed", *failed);
  w.field("itemsAdded", r.items_added);
  w.field("itemsMerged", r.items_merged);
  w.field("smartFolders", r.smart_folders);
  w.field("sourceFolders", static_cast<std::uint64_t>(r.source_folders.size()));
  w.field("tags", r.tags);
  w.field("vfolders", r.vfolders);
  w.end_object();
  return w.take();
}

void run_library_merge(Application& app, const SessionHandle& session, const fs::path& path) {
  std::uint64_t last = 0;
  const auto merge = app.services().merging.merge_library_into;
  Result<MergeReport> result =
      merge ? merge(session->db(), path,
                    [&](std::uint64_t done, std::uint64_t total) { emit_merge_progress(app, last, done, total); })
            : Result<MergeReport>(fail(CoreError::invalid_argument("merge is not available")));
  std::string payload;
  if (result) {
    for (std::int64_t id : result->source_folders) start_folder_scan(app, session, id);
    payload = merge_report_to_json(*result, std::nullopt);
  } else {
    payload = merge_report_to_json(std::nullopt, result.error().display());
  }
  g_merge_running.exchange(false);
  (void)emit_app_event_json(app, "merge-done", payload);
  (void)emit_bare_event(app, "library-changed");
}

std::expected<void, std::string> start_library_merge(Application& app, const SessionHandle& session,
                                                     const fs::path& path) {
  if (g_merge_running.exchange(true)) return std::unexpected(std::string("a merge is already running"));
  auto spawned = app.jobs().spawn("merge-library",
                                  [&app, session, path](std::stop_token) { run_library_merge(app, session, path); });
  if (!spawned) {
    g_merge_running.exchange(false);
    return std::unexpected("thread: " + spawned.error());
  }
  return {};
}

namespace {

constexpr std::string_view kScopeKinds[] = {"vFolder", "tagGroups", "items"};
constexpr json::Record<OtherLibraryScope, 1> kVFolderScope{"struct variant OtherLibraryScope::VFolder",
                                                           {json::field<&OtherLibraryScope::id, json::read_i64>("id")}};
constexpr json::Record<OtherLibraryScope, 1> kIdsScope{
    "struct variant OtherLibraryScope::Ids",
    {json::field<&OtherLibraryScope::ids, json::read_list<json::read_i64>>("ids")}};

}  // namespace

json::Decoded<OtherLibraryScope> read_other_library_scope(const json::Value& v, const json::Source& src) {
  constexpr std::string_view tag = "kind";
  auto kind = json::read_internal_tag(v, src, tag, kScopeKinds, "internally tagged enum OtherLibraryScope");
  if (!kind) return std::unexpected(std::move(kind.error()));
  OtherLibraryScope scope;
  scope.kind = static_cast<OtherLibraryScope::Kind>(*kind);
  const json::Source aside = src.set_aside();
  auto r = *kind == 0 ? json::decode_fields(scope, kVFolderScope, v, aside, tag, 1)
                      : json::decode_fields(scope, kIdsScope, v, aside, tag, 1);
  if (!r) return std::unexpected(std::move(r.error()));
  return scope;
}

Result<PrivateTempDir> PrivateTempDir::create(std::string_view prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string templ = (base / (std::string(prefix) + "XXXXXX")).native();
  if (::mkdtemp(templ.data()) == nullptr) return fail(CoreError::io_last());
  return PrivateTempDir(fs::path(templ));
}

PrivateTempDir::~PrivateTempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::expected<MergeReport, std::string> add_to_registered_library(Application& app, const fs::path& target,
                                                                  const OtherLibraryScope& scope) {
  AppState* state = app.app_state();
  if (state == nullptr) return std::unexpected(std::string(kLibraryNotOpen));
  SessionHandle session = state->session();
  std::optional<fs::path> entry_path;
  {
    std::lock_guard lock(state->registry_lock);
    for (const auto& e : load_library_registry(state->data_dir).libraries)
      if (paths_equal(e.path.native(), target.native())) {
        entry_path = e.path;
        break;
      }
  }
  if (!entry_path) return std::unexpected(std::string("library not found"));
  if (paths_equal(entry_path->native(), session->path().native())) return std::unexpected(std::string("same library"));
  const auto subset = app.services().merging.copy_library_subset;
  if (!subset) return std::unexpected(CoreError::invalid_argument("library copy is not available").display());
  // The copy holds the whole open library, lock hashes included: it lives in
  // a folder only this user can enter, and goes with it.
  auto dir = PrivateTempDir::create("marlun-quarn-export-");
  if (!dir) return std::unexpected(dir.error().display());
  const fs::path copy = dir->path() / fmt::format("marlun-quarn-export-{}-{}-{}.sqlite", ::getpid(), now_unix_ms(),
                                                  g_export_copy_counter.fetch_add(1));
  auto report = subset(session->db(), *entry_path, scope, copy);
  if (!report) return std::unexpected(report.error().display());
  return std::move(*report);
}

std::expected<MergeReport, std::string> add_to_other_library(Application& app, const fs::path& target,
                                                             const OtherLibraryScope& scope) {
  if (g_other_library_running.exchange(true)) return std::unexpected(std::string("already running"));
  struct Clear {
    ~Clear() { g_other_library_running.exchange(false); }
  } clear;
  return add_to_registered_library(app, target, scope);
}

void register_merge_commands(CommandRegistry& registry, ShellApp& app) {
  registry.add("merge_library_preview", [&app](const PreparedCall& c) -> Prepared {
    auto path = arg<json::read_string>(c, "path");
    if (!path) return std::unexpected(path.error());
    return CommandWork([&app, path = std::move(*path)]() -> Answer {
      auto session = current_session(app);
      if (!session) return reject(session.error());
      auto p = preview_library_merge((*session)->db(), path);
      if (!p) return reject(p.error().display());
      return reply_with([&](json::Writer& w) {
        w.begin_object();
        w.field("folders", p->folders);
        w.field("vfolders", p->vfolders);
        w.field("items", p->items);
        w.end_object();
      });
    });
  });
  registry.add("merge_library", [&app](const PreparedCall& c) -> Prepared {
    auto lib = opt_arg<json::read_string>(c, "lib");
    if (!lib) return std::unexpected(lib.error());
    auto path = arg<json::read_string>(c, "path");
    if (!path) return std::unexpected(path.error());
    return CommandWork([&app, path = std::move(*path)]() -> Answer {
      auto session = current_session(app);
      if (!session) return reject(session.error());
      if (auto r = start_library_merge(app, *session, path); !r) return reject(r.error());
      return reply_null();
    });
  });
  registry.add("add_to_other_library", [&app](const PreparedCall& c) -> Prepared {
    auto target = arg<json::read_string>(c, "target");
    if (!target) return std::unexpected(target.error());
    auto scope = arg<read_other_library_scope>(c, "scope");
    if (!scope) return std::unexpected(scope.error());
    return CommandWork([&app, target = std::move(*target), scope = std::move(*scope)]() -> Answer {
      auto report = add_to_other_library(app, target, scope);
      if (!report) return reject(report.error());
      return reply_with([&](json::Writer& w) {
        w.begin_object();
        w.field("itemsAdded", report->items_added);
        w.field("itemsMerged", report->items_merged);
        w.field("vfolders", report->vfolders);
        w.field("tags", report->tags);
        w.field("sourceFolders", static_cast<std::uint64_t>(report->source_folders.size()));
        w.field("errors", report->errors);
        w.end_object();
      });
    });
  });
}

}  // namespace marlun::app
