/*
 * Adds source folders to the library, lists them with their item counts and follows whether each
 * can be reached. The stored columns come from the folders table, while the online state is held
 * by LibraryDb and joined to each row in map_folder_row. A volume key stored with a folder lets
 * folder_reachability tell its own disk from another one mounted at the same path. The key is
 * written when the folder is added or, if it was still missing, by refresh_folder_volumes when the
 * library opens. Disks are asked outside the database callbacks, so a slow one does not hold up
 * the connection.
 */
#include "core/database/folders.hpp"

#include <variant>

#include <fmt/format.h>

#include "core/database/folder_locks.hpp"
#include "core/paths/paths.hpp"
#include "core/text/text_util.hpp"
#include "platform/os/open_files.hpp"
#include "platform/os/volumes.hpp"

namespace marlun {

namespace fs = std::filesystem;

// Expects the folders table under the alias f. Without counting, a literal 0 takes the count's
// place, so the column positions stay the same and one reader serves both forms. The count leaves
// out missing, trashed and companion items, and with `locked` also those behind closed locks.
std::string folder_row_columns(bool locked, bool counted) {
  if (!counted) return "f.id, f.path, f.name, 0, f.kind, f.volume_kind, f.volume_name";
  return fmt::format(
      "f.id, f.path, f.name,\n"
      "(SELECT COUNT(*) FROM items i WHERE i.folder_id=f.id AND i.missing=0 AND i.trashed_at_ms IS NULL AND "
      "i.companion_of IS NULL{}),\n"
      "f.kind, f.volume_kind, f.volume_name",
      locked ? fmt::format(" AND {}", LOCK_EXCLUSION_SQL) : std::string());
}

namespace {

// The id breaks ties between folders added in the same millisecond, which keeps the order stable.
std::string list_folders_sql(bool locked, bool counted = true) {
  return fmt::format("SELECT {} FROM folders f ORDER BY f.added_at_ms, f.id", folder_row_columns(locked, counted));
}

// The stored columns only; the online state is filled in by the caller.
Result<FolderRow> map_folder_columns(const db::Row& row) {
  // The positions follow folder_row_columns. Only volume_name may be NULL; a NULL in another
  // column is an error.
  FolderRow f;
  f.id = TRY(row.i64(0));
  f.path = TRY(row.text(1));
  f.name = TRY(row.text(2));
  f.item_count = TRY(row.i64(3));
  f.kind = TRY(row.text(4));
  f.volume_kind = TRY(row.text(5));
  f.volume_name = TRY(row.opt_text(6));
  return f;
}

}  // namespace

// ---- Rows ----

Result<FolderRow> map_folder_row(LibraryDb& db, const db::Row& row) {
  auto f = TRY(map_folder_columns(row));
  f.online = is_folder_online(db, f.id);
  return f;
}

std::optional<FolderRow> next_folder_row(LibraryDb& db, db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [&](db::Row r) { return map_folder_row(db, r); });
}

// Expects "id, path, volume_kind, kind". The two kinds stand the other way round than in
// folder_row_columns, and both are text, so a swap would not raise an error.
std::optional<FolderKindRecord> next_folder_kind_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](db::Row r) -> Result<FolderKindRecord> {
    FolderKindRecord f;
    f.id = TRY(r.i64(0));
    f.path = TRY(r.text(1));
    f.volume_kind = TRY(r.text(2));
    f.kind = TRY(r.text(3));
    return f;
  });
}

std::optional<FolderVolumeRecord> next_folder_volume_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](db::Row r) -> Result<FolderVolumeRecord> {
    FolderVolumeRecord f;
    f.id = TRY(r.i64(0));
    f.path = TRY(r.text(1));
    // NULL until the folder's volume has been identified; refresh_folder_volumes picks out folders
    // by this.
    f.volume_key = TRY(r.opt_text(2));
    f.volume_kind = TRY(r.text(3));
    return f;
  });
}

std::optional<FolderRootRecord> next_folder_root_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](db::Row r) -> Result<FolderRootRecord> {
    FolderRootRecord f;
    f.id = TRY(r.i64(0));
    f.path = TRY(r.text(1));
    f.volume_key = TRY(r.opt_text(2));
    return f;
  });
}

// ---- Reads ----

Result<std::vector<FolderRow>> list_source_folders(LibraryDb& db) {
  return db.read([&](db::Connection& c) -> Result<std::vector<FolderRow>> {
    // The lock question and the list run in the same read, and the answer picks the SQL: the
    // exclusion sub-query is paid for only when some lock is closed.
    auto st = TRY(c.prepare_cached(list_folders_sql(TRY(has_locked_folders(c)))));
    return collect_rows(st, [&](db::Statement& s, RowError& e) { return next_folder_row(db, s, e); });
  });
}

Result<std::vector<FolderRow>> list_source_folders_uncounted(LibraryDb& db) {
  return db.read([&](db::Connection& c) -> Result<std::vector<FolderRow>> {
    // Locks affect only the count, so without counts there is no need to ask for them.
    auto st = TRY(c.prepare_cached(list_folders_sql(false, false)));
    return collect_rows(st, [&](db::Statement& s, RowError& e) { return next_folder_row(db, s, e); });
  });
}

Result<std::optional<FolderRow>> get_folder_row(LibraryDb& db, std::int64_t folder_id) {
  return db.read([&](db::Connection& c) -> Result<std::optional<FolderRow>> {
    const bool locked = TRY(has_locked_folders(c));
    auto st = TRY(c.prepare_cached(fmt::format("SELECT {} FROM folders f WHERE f.id=?", folder_row_columns(locked))));
    TRY_VOID(st.bind_args(folder_id));
    return st.query_optional([&](db::Row r) { return map_folder_row(db, r); });
  });
}

Status require_folder(LibraryDb& db, std::int64_t folder_id) {
  return db.read([&](db::Connection& c) -> Status {
    if (!TRY(c.query_scalar<bool>("SELECT EXISTS(SELECT 1 FROM folders WHERE id=?)", folder_id)))
      return fail(CoreError::not_found(fmt::format("folder {}", folder_id)));
    return {};
  });
}

// ---- Adding ----

Result<FolderRow> add_source_folder(LibraryDb& db, const platform::VolumeProvider& volumes, const fs::path& path,
                                    std::string_view kind, std::optional<std::string> name) {
  // Resolves symbolic links and dot segments, so the comparisons below work on real paths. A path
  // that does not exist already fails here.
  const fs::path canon = TRY(canonicalize_plain_path(path));
  const std::string path_text = path_text_lossy(canon);
  // Stored with its bad bytes replaced, such a folder could not be found
  // again, and two of them would become one row.
  if (utf8_error_offset(canon.native()))
    return fail(CoreError::invalid_argument("folder path is not valid UTF-8: " + path_text));
  std::error_code ec;
  if (!fs::is_directory(canon, ec) || ec) return fail(CoreError::invalid_argument("not a directory: " + path_text));
  // A root such as "/" has no file name, so its whole path becomes the name.
  if (!name) name = canon.has_filename() ? path_text_lossy(canon.filename()) : path_text;

  // Asked before the writer lock: disks can be slow to answer.
  const auto identity = identify_volume(volumes, canon);

  // The overlap check runs under the writer lock together with the insert, so
  // two concurrent adds of nested folders cannot both pass it.
  using Outcome = std::variant<FolderRow, std::int64_t>;  // folder already there, or the id
  const Outcome outcome = TRY(db.write([&](db::Connection& w) -> Result<Outcome> {
    auto list = TRY(w.prepare_cached(list_folders_sql(false)));
    auto folders = TRY(collect_rows(list, [](db::Statement& s, RowError& e) {
      return next_mapped_row(s, e, [](db::Row r) { return map_folder_columns(r); });
    }));
    for (auto& f : folders) {
      // Equality is tested before nesting, so adding a folder again returns its row instead of an
      // error. With /a/photos stored, /a/photos gives that row, while /a/photos/2020 and /a are
      // both refused.
      if (paths_equal(f.path, path_text)) return Outcome(std::move(f));
      if (path_lies_inside(path_text, f.path) || path_lies_inside(f.path, path_text))
        return fail(CoreError::invalid_argument("overlaps a folder already in the library: " + f.path));
    }
    auto ins = TRY(w.prepare_cached(
        "INSERT OR IGNORE INTO folders(path,name,added_at_ms,kind,volume_key,volume_kind,volume_name)\n"
        "VALUES(?,?,?,?,?,?,?)"));
    // Without an identity the key stays NULL and the kind is "local", which is the state
    // refresh_folder_volumes later tries to complete.
    if (identity)
      TRY(ins.execute(path_text, *name, db.now_ms(), kind, identity->key, identity->kind, identity->name));
    else
      TRY(ins.execute(path_text, *name, db.now_ms(), kind, nullptr, "local", nullptr));
    // Looked up by path because an insert that OR IGNORE skipped would leave the last insert id
    // pointing at some other row.
    auto sel = TRY(w.prepare_cached("SELECT id FROM folders WHERE path=?"));
    TRY_VOID(sel.bind_args(path_text));
    return Outcome(TRY(sel.query_row([](db::Row r) { return r.i64(0); })));
  }));

  if (const auto* existing = std::get_if<FolderRow>(&outcome)) {
    FolderRow f = *existing;
    // The rows in the callback were read without online state, so it is filled in here.
    f.online = is_folder_online(db, f.id);
    return f;
  }
  const std::int64_t id = std::get<std::int64_t>(outcome);
  // Set before the row is read back, so that the returned row already shows it; the directory was
  // checked above.
  set_folder_online(db, id, true);
  auto row = TRY(get_folder_row(db, id));
  if (!row) return fail(CoreError::not_found(fmt::format("folder {}", id)));
  return std::move(*row);
}

// ---- Volumes and online state ----

std::optional<VolumeIdentity> unc_volume_key(std::string_view text) {
  // Turns \\NAS\Photos\2020 into the key //nas/photos with the name Photos. The key is lowercased
  // so that spellings in different case match, while the name keeps its case. Anything below the
  // share is dropped. A server alone, //nas, gives the key //nas/ and an empty name; text of
  // slashes only gives nothing.
  std::string s(text);
  for (char& ch : s)
    if (ch == '\\') ch = '/';
  std::string_view v = s;
  while (v.starts_with('/')) v.remove_prefix(1);
  const auto slash = v.find('/');
  const std::string_view server = v.substr(0, slash);
  std::string_view share;
  if (slash != std::string_view::npos) {
    share = v.substr(slash + 1);
    share = share.substr(0, share.find('/'));
  }
  if (server.empty()) return std::nullopt;
  return VolumeIdentity{"//" + lowercase_text(server) + "/" + lowercase_text(share), "network", std::string(share)};
}

std::optional<VolumeIdentity> identify_volume(const platform::VolumeProvider& volumes, const fs::path& path) {
  auto facts = volumes.volume_of(path);
  if (!facts) return std::nullopt;
  if (facts->kind == platform::VolumeKind::Network) {
    // An SMB source like //nas/photos takes the UNC key, the same as its path would give. An NFS
    // source like host:/export does not start with slashes and becomes net:host:/export.
    if (facts->source.starts_with("//"))
      if (auto unc = unc_volume_key(facts->source)) return unc;
    // The device numbers of network mounts change at every mount: key by source.
    return VolumeIdentity{"net:" + facts->source, "network", facts->source};
  }
  VolumeIdentity v;
  // The most lasting mark wins: a file system UUID stays the same when the disk gets another
  // device number. Without one, device 8:1 becomes dev:8:1.
  if (facts->uuid)
    v.key = "uuid:" + *facts->uuid;
  else if (facts->dev_major == 0)  // anonymous numbers (overlay, zfs, tmpfs) change at every boot
    v.key = fmt::format("fs:{}:{}", facts->fs_type, facts->source);
  else
    v.key = fmt::format("dev:{}:{}", facts->dev_major, facts->dev_minor);
  v.kind = platform::volume_kind_text(facts->kind);
  // An empty label counts as none, so the name falls back to the mount point.
  v.name = facts->label && !facts->label->empty() ? *facts->label : facts->mount_point;
  return v;
}

// Has three answers: true, false, and an error meaning that it cannot be told now because of a
// passing shortage. Callers must not take the error for an offline folder.
std::expected<bool, std::error_code> folder_reachability(const platform::VolumeProvider& volumes, const fs::path& path,
                                                         const std::optional<std::string>& volume_key) {
  // The number is looked at only for the generic and system categories, since in others the same
  // value can mean something else.
  const auto passing = [](const std::error_code& ec) {
    return ec.category() == std::generic_category() || ec.category() == std::system_category()
               ? platform::is_passing_want(ec.value())
               : false;
  };
  std::error_code ec;
  const bool directory = fs::is_directory(path, ec);
  if (ec && passing(ec)) return std::unexpected(ec);
  if (!directory || ec) return false;
  {
    // Opened only to prove that the folder can be listed; being a directory does not show that.
    // The block closes the listing, and so frees its descriptor, before the volume is asked.
    fs::directory_iterator listing(path, ec);
    if (ec) {
      if (passing(ec)) return std::unexpected(ec);
      return false;
    }
  }
  // Without a stored key there is nothing to compare, so a listable directory is enough.
  if (!volume_key) return true;
  const auto identity = identify_volume(volumes, path);
  // The mount table needs a descriptor too.
  if (!identity && platform::short_of_descriptors())
    return std::unexpected(std::make_error_code(std::errc::too_many_files_open));
  // Another disk mounted at the same path has a different key and counts as unreachable, as does a
  // volume that cannot be identified.
  return identity && identity->key == *volume_key;
}

bool is_folder_reachable(const platform::VolumeProvider& volumes, const fs::path& path,
                         const std::optional<std::string>& volume_key) {
  // Here "cannot tell" becomes false. Code that records the state uses folder_reachability
  // instead, to keep the two apart.
  return folder_reachability(volumes, path, volume_key).value_or(false);
}

void set_folder_online(LibraryDb& db, std::int64_t folder_id, bool online) { db.set_folder_online(folder_id, online); }

// A folder whose state has not been recorded counts as online.
bool is_folder_online(LibraryDb& db, std::int64_t folder_id) { return db.folder_online(folder_id).value_or(true); }

Result<std::vector<FolderRow>> check_folders_online(LibraryDb& db, const platform::VolumeProvider& volumes) {
  const auto roots = TRY(db.read([](db::Connection& c) -> Result<std::vector<FolderRootRecord>> {
    auto st = TRY(c.prepare_cached("SELECT id, path, volume_key FROM folders ORDER BY id"));
    return collect_rows(st, next_folder_root_row);
  }));
  std::vector<FolderRow> changed;
  const auto pass = volumes.for_one_pass();
  for (const auto& r : roots) {
    const auto told = folder_reachability(*pass, r.path, r.volume_key);
    // The recorded state stays as it was, so a shortage of descriptors does not report folders as
    // gone.
    if (!told) continue;
    const bool reachable = *told;
    // Read before the new state overwrites it. For a folder not yet checked this is true, so its
    // first check reports it only when it is unreachable.
    const bool previous = is_folder_online(db, r.id);
    set_folder_online(db, r.id, reachable);
    if (reachable == previous) continue;
    // Read after the update, so the row carries the new state. A folder removed since the list was
    // read gives no row and is left out.
    if (auto row = TRY(get_folder_row(db, r.id))) changed.push_back(std::move(*row));
  }
  return changed;
}

Status refresh_folder_volumes(LibraryDb& db, const platform::VolumeProvider& volumes) {
  const auto folders = TRY(db.read([](db::Connection& c) -> Result<std::vector<FolderVolumeRecord>> {
    auto st = TRY(c.prepare_cached("SELECT id, path, volume_key, volume_kind FROM folders"));
    return collect_rows(st, next_folder_volume_row);
  }));
  const auto pass = volumes.for_one_pass();
  for (const auto& f : folders) {
    // Network folders are not asked here, so opening the library does not wait for them; their
    // state is left for check_folders_online.
    if (f.volume_kind == "network") continue;
    if (f.volume_key) {
      // When the answer is "cannot tell", the state is not touched.
      if (const auto told = folder_reachability(*pass, f.path, f.volume_key)) set_folder_online(db, f.id, *told);
      continue;
    }
    if (const auto identity = identify_volume(*pass, f.path)) {
      // Each folder gets a write of its own, so the writer is free again while the next disk is
      // asked.
      TRY(db.write([&](db::Connection& w) -> Result<std::int64_t> {
        auto st = TRY(w.prepare_cached("UPDATE folders SET volume_key=?, volume_kind=?, volume_name=? WHERE id=?"));
        return st.execute(identity->key, identity->kind, identity->name, f.id);
      }));
      set_folder_online(db, f.id, true);
    } else if (const auto told = folder_reachability(*pass, f.path, std::nullopt)) {
      set_folder_online(db, f.id, *told);
    }
  }
  return {};
}

Result<std::shared_ptr<LibraryDb>> open_library_with_volumes(const fs::path& path,
                                                             const platform::VolumeProvider& volumes) {
  auto db = TRY(open_library(path));
  // An error here fails the opening as a whole; an unreachable folder is no error and only changes
  // its online state.
  TRY_VOID(refresh_folder_volumes(*db, volumes));
  return db;
}

// ---- Paths ----

Result<fs::path> canonicalize_plain_path(const fs::path& path) {
  std::error_code ec;
  auto canon = fs::canonical(path, ec);
  if (ec) return fail(CoreError::io(IoError::from_error_code(ec)));
  return canon;
}

}  // namespace marlun
