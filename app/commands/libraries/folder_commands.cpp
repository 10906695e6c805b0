#include "app/commands/libraries/folder_commands.hpp"

#include <mutex>

#include <fmt/format.h>

#include "app/runtime/command_helpers.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/folder_starters.hpp"
#include "core/query/dir_tree.hpp"
#include "core/records/library_rows.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

namespace {

class NoVolumes final : public platform::VolumeProvider {
 public:
  std::optional<platform::VolumeFacts> volume_of(const fs::path&) const override { return std::nullopt; }
};

}  // namespace

const platform::VolumeProvider& volumes_of(Application& app) {
  static const NoVolumes none;
  const auto& volumes = app.services().volumes;
  return volumes ? *volumes : none;
}

std::expected<std::vector<FolderRow>, std::string> list_source_folders_and_roots(LibrarySession& session) {
  auto rows = list_source_folders(session.db());
  if (!rows) return std::unexpected(rows.error().display());
  refresh_network_roots(session, *rows);
  return std::move(*rows);
}

std::expected<FolderRow, std::string> add_folder_from_path(LibrarySession& session,
                                                           const platform::VolumeProvider& volumes,
                                                           std::string_view path) {
  auto canon = canonicalize_plain_path(fs::path(path));
  if (!canon) {
    const std::string why =
        canon.error().is(CoreError::Kind::Io) ? canon.error().io_error().display() : canon.error().display();
    return std::unexpected(fmt::format("{}: {}", path, why));
  }
  std::error_code ec;
  if (!fs::is_directory(*canon, ec) || ec)
    return std::unexpected(fmt::format("không phải thư mục: {}", canon->string()));
  auto row = add_source_folder(session.db(), volumes, *canon, "dir");
  if (!row) return std::unexpected(row.error().display());
  if (auto all = list_source_folders(session.db())) refresh_network_roots(session, *all);
  return std::move(*row);
}

Status remove_source_folder(LibraryDb& db, std::int64_t folder_id) {
  std::lock_guard work(db.folder_work_lock());
  TRY_VOID(db.write_transaction([&](db::Connection& c) -> Status {
    TRY(c.execute("DELETE FROM items_fts WHERE rowid IN (SELECT id FROM items WHERE folder_id=?)", folder_id));
    TRY(c.execute("DELETE FROM events WHERE item_id IN (SELECT id FROM items WHERE folder_id=?)", folder_id));
    const std::int64_t gone = TRY(c.execute("DELETE FROM folders WHERE id=?", folder_id));
    if (gone == 0) return fail(CoreError::not_found(fmt::format("folder {}", folder_id)));
    return {};
  }));
  auto online = db.online_snapshot();
  if (online.erase(folder_id) > 0) db.replace_online(std::move(online));
  return {};
}

namespace {

Answer folder_rows_reply(const std::vector<FolderRow>& rows) {
  return reply_with([&](json::Writer& w) {
    w.begin_array();
    for (const auto& f : rows) records::write_folder_row(w, f);
    w.end_array();
  });
}

}  // namespace

void register_folder_commands(CommandRegistry& registry, ShellApp& app) {
  registry.add("list_folders", [&app](const PreparedCall&) -> Prepared {
    return CommandWork([&app]() -> Answer {
      auto session = current_session(app);
      if (!session) return reject(session.error());
      auto rows = list_source_folders_and_roots(**session);
      if (!rows) return reject(rows.error());
      return folder_rows_reply(*rows);
    });
  });
  registry.add("add_folder", [&app](const PreparedCall& c) -> Prepared {
    auto path = arg<json::read_string>(c, "path");
    if (!path) return std::unexpected(path.error());
    return CommandWork([&app, path = std::move(*path)]() -> Answer {
      auto session = current_session(app);
      if (!session) return reject(session.error());
      auto row = add_folder_from_path(**session, volumes_of(app), path);
      if (!row) return reject(row.error());
      (void)emit_bare_event(app, "library-changed");
      start_folder_watcher(app, *session, *row);
      start_folder_scan(app, *session, row->id);
      return reply_with([&](json::Writer& w) { records::write_folder_row(w, *row); });
    });
  });
  registry.add("remove_folder", [&app](const PreparedCall& c) -> Prepared {
    auto id = arg<json::read_i64>(c, "folderId");
    if (!id) return std::unexpected(id.error());
    return CommandWork([&app, id = *id]() -> Answer {
      auto session = current_session(app);
      if (!session) return reject(session.error());
      auto watcher = (*session)->folder_watchers.with([&](auto& m) {
        std::unique_ptr<WatcherHandle> w;
        if (auto it = m.find(id); it != m.end()) {
          w = std::move(it->second);
          m.erase(it);
        }
        return w;
      });
      watcher.reset();
      if (auto r = remove_source_folder((*session)->db(), id); !r) return reject(r.error().display());
      (void)emit_bare_event(app, "library-changed");
      return reply_null();
    });
  });
  registry.add("rescan_folder", [&app](const PreparedCall& c) -> Prepared {
    auto id = arg<json::read_i64>(c, "folderId");
    if (!id) return std::unexpected(id.error());
    return CommandWork([&app, id = *id]() -> Answer {
      auto session = current_session(app);
      if (!session) return reject(session.error());
      start_folder_scan(app, *session, id);
      return reply_null();
    });
  });
  registry.add("dir_tree", [&app](const PreparedCall& c) -> Prepared {
    auto id = arg<json::read_i64>(c, "folderId");
    if (!id) return std::unexpected(id.error());
    return CommandWork([&app, id = *id]() -> Answer {
      auto session = current_session(app);
      if (!session) return reject(session.error());
      auto tree = build_dir_tree((*session)->db(), id);
      if (!tree) return reject(tree.error().display());
      return reply_with([&](json::Writer& w) { records::write_dir_tree_node(w, *tree); });
    });
  });
  registry.add("rescan_all", [&app](const PreparedCall&) -> Prepared {
    return CommandWork([&app]() -> Answer {
      auto session = current_session(app);
      if (!session) return reject(session.error());
      auto rows = list_source_folders((*session)->db());
      if (!rows) return reject(rows.error().display());
      for (const auto& f : *rows) start_folder_scan(app, *session, f.id);
      return reply_null();
    });
  });
}

}  // namespace marlun::app
