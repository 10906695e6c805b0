#include "core/database/migrate.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <iterator>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/database/library_db.hpp"
#include "core/database/name_keys.hpp"
#include "core/database/row_readers.hpp"
#include "core/database/search_rows.hpp"
#include "core/database/working_copy.hpp"
#include "core/paths/paths.hpp"
#include "core/text/text_fold.hpp"
#include "core/text/text_util.hpp"
#include "platform/os/file_commit.hpp"

namespace marlun {

namespace {

constexpr const char* kStep1 = R"SQL(
CREATE TABLE folders(
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  added_at_ms INTEGER NOT NULL
);
CREATE TABLE items(
  id INTEGER PRIMARY KEY,
  folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
  rel_path TEXT NOT NULL,
  name TEXT NOT NULL,
  ext TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime_ms INTEGER NOT NULL,
  dev INTEGER NOT NULL DEFAULT 0,
  inode INTEGER NOT NULL DEFAULT 0,
  file_id TEXT NOT NULL DEFAULT '',
  quick_hash TEXT,
  width INTEGER,
  height INTEGER,
  rating INTEGER NOT NULL DEFAULT 0,
  label TEXT,
  missing INTEGER NOT NULL DEFAULT 0,
  added_at_ms INTEGER NOT NULL,
  UNIQUE(folder_id, rel_path)
);
CREATE INDEX idx_items_name ON items(name COLLATE NOCASE);
CREATE INDEX idx_items_mtime ON items(mtime_ms);
CREATE INDEX idx_items_size ON items(size);
CREATE INDEX idx_items_rating ON items(rating);
CREATE INDEX idx_items_ext ON items(ext);
CREATE INDEX idx_items_folder ON items(folder_id, missing);
CREATE INDEX idx_items_fileid ON items(dev, inode, size);
CREATE TABLE events(
  id INTEGER PRIMARY KEY,
  item_id INTEGER NOT NULL,
  kind TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  at_ms INTEGER NOT NULL,
  actor TEXT NOT NULL
);
CREATE INDEX idx_events_item ON events(item_id);
CREATE VIRTUAL TABLE items_fts USING fts5(name_folded, tokenize='unicode61 remove_diacritics 2');
PRAGMA user_version=1;
)SQL";

constexpr const char* kStep2 = R"SQL(
ALTER TABLE items ADD COLUMN title TEXT;
ALTER TABLE items ADD COLUMN note TEXT NOT NULL DEFAULT '';
ALTER TABLE items ADD COLUMN url TEXT NOT NULL DEFAULT '';
ALTER TABLE items ADD COLUMN trashed_at_ms INTEGER;
ALTER TABLE items ADD COLUMN viewed_at_ms INTEGER;
ALTER TABLE items ADD COLUMN palette_json TEXT;
ALTER TABLE items ADD COLUMN import_id TEXT;
ALTER TABLE items ADD COLUMN import_mtime INTEGER;
ALTER TABLE items ADD COLUMN created_ms INTEGER;
ALTER TABLE folders ADD COLUMN kind TEXT NOT NULL DEFAULT 'dir';
ALTER TABLE folders ADD COLUMN volume_key TEXT;
ALTER TABLE folders ADD COLUMN volume_kind TEXT NOT NULL DEFAULT 'local';
ALTER TABLE folders ADD COLUMN volume_name TEXT;
CREATE UNIQUE INDEX idx_items_import ON items(import_id) WHERE import_id IS NOT NULL;
CREATE INDEX idx_items_added ON items(added_at_ms);
CREATE INDEX idx_items_title ON items(COALESCE(NULLIF(title,''), name) COLLATE NOCASE);
CREATE INDEX idx_items_trashed ON items(trashed_at_ms) WHERE trashed_at_ms IS NOT NULL;
CREATE INDEX idx_items_viewed ON items(viewed_at_ms) WHERE viewed_at_ms IS NOT NULL;
CREATE TABLE tags(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL COLLATE NOCASE UNIQUE
);
CREATE TABLE item_tags(
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
  PRIMARY KEY(item_id, tag_id)
) WITHOUT ROWID;
CREATE INDEX idx_item_tags_tag ON item_tags(tag_id, item_id);
CREATE TABLE vfolders(
  id INTEGER PRIMARY KEY,
  parent_id INTEGER REFERENCES vfolders(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  description TEXT NOT NULL DEFAULT '',
  import_id TEXT UNIQUE,
  created_ms INTEGER NOT NULL
);
CREATE INDEX idx_vfolders_parent ON vfolders(parent_id, sort_order);
CREATE TABLE vfolder_items(
  vfolder_id INTEGER NOT NULL REFERENCES vfolders(id) ON DELETE CASCADE,
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  PRIMARY KEY(vfolder_id, item_id)
) WITHOUT ROWID;
CREATE INDEX idx_vfi_item ON vfolder_items(item_id);
DROP TABLE items_fts;
CREATE VIRTUAL TABLE items_fts USING fts5(name_folded, title_folded, note_folded, tags_folded, url_folded, tokenize='unicode61 remove_diacritics 2');
)SQL";

constexpr const char* kStep3 = R"SQL(
ALTER TABLE items ADD COLUMN path_key TEXT;
ALTER TABLE items ADD COLUMN duration_ms INTEGER;
ALTER TABLE items ADD COLUMN camera TEXT;
ALTER TABLE items ADD COLUMN companion_of INTEGER REFERENCES items(id) ON DELETE SET NULL;
ALTER TABLE items ADD COLUMN read_failures INTEGER NOT NULL DEFAULT 0;
ALTER TABLE items ADD COLUMN media_checked INTEGER NOT NULL DEFAULT 0;
ALTER TABLE items ADD COLUMN xmp_mtime_ms INTEGER;
CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE INDEX idx_items_pathkey ON items(folder_id, path_key);
CREATE INDEX idx_items_camera ON items(camera) WHERE camera IS NOT NULL;
CREATE INDEX idx_items_companion ON items(companion_of) WHERE companion_of IS NOT NULL;
CREATE INDEX idx_items_qhash ON items(quick_hash) WHERE quick_hash IS NOT NULL;
ALTER TABLE tags ADD COLUMN starred INTEGER NOT NULL DEFAULT 0;
CREATE TABLE tag_groups(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  color TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE tag_group_members(
  group_id INTEGER NOT NULL REFERENCES tag_groups(id) ON DELETE CASCADE,
  tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
  PRIMARY KEY(group_id, tag_id)
) WITHOUT ROWID;
CREATE INDEX idx_tgm_tag ON tag_group_members(tag_id);
ALTER TABLE vfolders ADD COLUMN color TEXT;
ALTER TABLE vfolders ADD COLUMN icon TEXT;
ALTER TABLE vfolders ADD COLUMN quick_access INTEGER NOT NULL DEFAULT 0;
ALTER TABLE vfolders ADD COLUMN auto_tags TEXT NOT NULL DEFAULT '[]';
ALTER TABLE vfolders ADD COLUMN show_subfolder_content INTEGER NOT NULL DEFAULT 1;
CREATE TABLE smart_folders(
  id INTEGER PRIMARY KEY,
  parent_id INTEGER REFERENCES smart_folders(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  is_group INTEGER NOT NULL DEFAULT 0,
  rules_json TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_ms INTEGER NOT NULL
);
CREATE INDEX idx_smart_parent ON smart_folders(parent_id, sort_order);
CREATE TABLE comments(
  id INTEGER PRIMARY KEY,
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  text TEXT NOT NULL,
  x REAL,
  y REAL,
  w REAL,
  h REAL,
  created_ms INTEGER NOT NULL
);
CREATE INDEX idx_comments_item ON comments(item_id);
DROP TABLE items_fts;
CREATE VIRTUAL TABLE items_fts USING fts5(name_folded, title_folded, note_folded, tags_folded, url_folded, comments_folded, tokenize='unicode61 remove_diacritics 2');
)SQL";

constexpr const char* kStep4 = R"SQL(
CREATE TABLE quick_access(
  kind TEXT NOT NULL CHECK(kind IN ('vfolder','smart')),
  target_id INTEGER NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(kind, target_id)
);
INSERT INTO quick_access(kind, target_id, sort_order)
SELECT 'vfolder', id, ROW_NUMBER() OVER (ORDER BY parent_id IS NOT NULL, parent_id, sort_order, id) - 1
FROM vfolders WHERE quick_access<>0;
)SQL";

// The only triggers a library holds, as SQLite keeps their text: a file whose
// schema holds any other trigger or a view is refused at open.
constexpr std::string_view kOwnTriggers[] = {
    "CREATE TRIGGER trg_qa_vfolder_del AFTER DELETE ON vfolders BEGIN\n"
    "  DELETE FROM quick_access WHERE kind='vfolder' AND target_id=old.id;\n"
    "END",
    "CREATE TRIGGER trg_qa_smart_del AFTER DELETE ON smart_folders BEGIN\n"
    "  DELETE FROM quick_access WHERE kind='smart' AND target_id=old.id;\n"
    "END",
};

constexpr const char* kStep5Indexes = R"SQL(
CREATE INDEX IF NOT EXISTS idx_items_lens ON items(lens) WHERE lens IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_items_iso ON items(iso) WHERE iso IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_items_exif_todo ON items(id) WHERE exif_checked=0;
)SQL";

constexpr const char* kStep6 = R"SQL(
CREATE TABLE IF NOT EXISTS proof_albums(
  id INTEGER PRIMARY KEY,
  remote_id TEXT UNIQUE,
  server_url TEXT NOT NULL,
  title TEXT NOT NULL,
  slug TEXT,
  url TEXT,
  access_code TEXT,
  settings_json TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'draft' CHECK(status IN ('draft','uploading','published','closed','deleted')),
  last_seq INTEGER NOT NULL DEFAULT 0,
  last_sync_ms INTEGER,
  created_ms INTEGER NOT NULL,
  published_ms INTEGER,
  remote_deleted_ms INTEGER
);
CREATE TABLE IF NOT EXISTS proof_photos(
  id INTEGER PRIMARY KEY,
  album_id INTEGER NOT NULL REFERENCES proof_albums(id) ON DELETE CASCADE,
  item_id INTEGER REFERENCES items(id) ON DELETE SET NULL,
  remote_id TEXT,
  quick_hash TEXT NOT NULL,
  file_name TEXT NOT NULL,
  sort_order INTEGER NOT NULL,
  state TEXT NOT NULL DEFAULT 'queued' CHECK(state IN ('queued','encoding','uploading','ready','zoom_queued','done','failed')),
  error TEXT,
  attempts INTEGER NOT NULL DEFAULT 0,
  variants_json TEXT,
  base_rating INTEGER,
  applied_rating INTEGER,
  applied_picked INTEGER NOT NULL DEFAULT 0,
  applied_label TEXT,
  applied_tags_json TEXT NOT NULL DEFAULT '[]',
  note_comment_id INTEGER REFERENCES comments(id) ON DELETE SET NULL,
  applied_note TEXT NOT NULL DEFAULT '',
  updated_ms INTEGER NOT NULL,
  UNIQUE(album_id, item_id)
);
CREATE INDEX IF NOT EXISTS idx_proof_photos_item ON proof_photos(item_id);
CREATE INDEX IF NOT EXISTS idx_proof_photos_state ON proof_photos(album_id, state);
CREATE INDEX IF NOT EXISTS idx_proof_photos_qhash ON proof_photos(quick_hash);
CREATE TABLE IF NOT EXISTS proof_regions(
  remote_id TEXT PRIMARY KEY,
  album_id INTEGER NOT NULL REFERENCES proof_albums(id) ON DELETE CASCADE,
  item_id INTEGER REFERENCES items(id) ON DELETE CASCADE,
  comment_id INTEGER REFERENCES comments(id) ON DELETE SET NULL,
  comment_created INTEGER NOT NULL DEFAULT 0,
  x REAL NOT NULL,
  y REAL NOT NULL,
  w REAL NOT NULL,
  h REAL NOT NULL,
  shape TEXT NOT NULL DEFAULT 'ellipse',
  note TEXT NOT NULL DEFAULT '',
  author TEXT,
  first_seq INTEGER NOT NULL,
  last_seq INTEGER NOT NULL,
  removed INTEGER NOT NULL DEFAULT 0,
  updated_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_proof_regions_item ON proof_regions(item_id);
CREATE TABLE IF NOT EXISTS proof_rounds(
  album_id INTEGER NOT NULL REFERENCES proof_albums(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  client_name TEXT,
  general_note TEXT NOT NULL DEFAULT '',
  picked_count INTEGER NOT NULL,
  extra_count INTEGER NOT NULL,
  extra_amount INTEGER NOT NULL,
  submitted_ms INTEGER NOT NULL,
  fetched_ms INTEGER NOT NULL,
  applied_ms INTEGER,
  snapshot_json TEXT NOT NULL,
  report_json TEXT,
  PRIMARY KEY(album_id, seq)
) WITHOUT ROWID;
)SQL";

// Each proofing server counts its own album ids: two servers paired one after
// the other may hand out the same one. The table is made again with the id
// unique per server, its rows (and their ids, which the photos, rounds,
// regions and finals point at) copied over as they are.
constexpr const char* kStep8 = R"SQL(
CREATE TABLE proof_albums_per_server(
  id INTEGER PRIMARY KEY,
  remote_id TEXT,
  server_url TEXT NOT NULL,
  title TEXT NOT NULL,
  slug TEXT,
  url TEXT,
  access_code TEXT,
  settings_json TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'draft' CHECK(status IN ('draft','uploading','published','closed','deleted')),
  last_seq INTEGER NOT NULL DEFAULT 0,
  last_sync_ms INTEGER,
  created_ms INTEGER NOT NULL,
  published_ms INTEGER,
  remote_deleted_ms INTEGER,
  UNIQUE(server_url, remote_id)
);
INSERT INTO proof_albums_per_server(id,remote_id,server_url,title,slug,url,access_code,settings_json,status,
                                    last_seq,last_sync_ms,created_ms,published_ms,remote_deleted_ms)
  SELECT id,remote_id,server_url,title,slug,url,access_code,settings_json,status,
         last_seq,last_sync_ms,created_ms,published_ms,remote_deleted_ms FROM proof_albums;
DROP TABLE proof_albums;
ALTER TABLE proof_albums_per_server RENAME TO proof_albums;
PRAGMA user_version=8;
)SQL";

constexpr const char* kRepairClearAccessCodes =
    "UPDATE proof_albums SET access_code=NULL WHERE access_code IS NOT NULL;\n"
    "UPDATE proof_albums SET settings_json=json_remove(settings_json,'$.album.accessCode') "
    "WHERE json_valid(settings_json) AND json_extract(settings_json,'$.album.accessCode') IS NOT NULL;";

constexpr const char* kRepairTables = R"SQL(
CREATE INDEX IF NOT EXISTS idx_items_unchecked ON items(id) WHERE media_checked=0;
CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS item_phash(
  item_id INTEGER PRIMARY KEY REFERENCES items(id) ON DELETE CASCADE,
  hash INTEGER NOT NULL,
  mtime_ms INTEGER NOT NULL
);
)SQL";

// What the sidecar writer has put, or is putting, in place for an item (by
// the text's hash), so that the read-back never takes the library's own
// write for an edit made elsewhere; and the items whose sidecars still wait
// for a write, in the order they were asked for.
constexpr const char* kRepairSidecarJournal = R"SQL(
CREATE TABLE IF NOT EXISTS xmp_written(
  item_id INTEGER PRIMARY KEY REFERENCES items(id) ON DELETE CASCADE,
  on_disk INTEGER,
  writing INTEGER,
  events_through INTEGER
);
CREATE TABLE IF NOT EXISTS xmp_pending(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  item_id INTEGER NOT NULL UNIQUE REFERENCES items(id) ON DELETE CASCADE
);
)SQL";

// What each item's XMP said when the library last took it in (its last read,
// or its own last write), and what the library held of it then where that
// differs: the read-back takes in only what a sidecar changed since, and
// keeps the library's edits of everything else. Rows exist only for
// items whose XMP was read or written; the scan reads them one item at a
// time, and only for sidecars whose stamp changed.
constexpr const char* kRepairXmpTaken = R"SQL(
CREATE TABLE IF NOT EXISTS xmp_taken(
  item_id INTEGER PRIMARY KEY REFERENCES items(id) ON DELETE CASCADE,
  text_hash INTEGER,
  says TEXT NOT NULL,
  library_says TEXT
);
)SQL";

// The studio's stars that an album's own server has not yet answered for,
// under that server and the album's id there (each server's ids are its own).
constexpr const char* kRepairUnsentStars = R"SQL(
CREATE TABLE IF NOT EXISTS proof_stars_unsent(
  server_url TEXT NOT NULL,
  remote_id TEXT NOT NULL,
  item_id INTEGER NOT NULL,
  album_id INTEGER NOT NULL REFERENCES proof_albums(id) ON DELETE CASCADE,
  stars INTEGER NOT NULL,
  PRIMARY KEY(server_url, remote_id, item_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_proof_stars_unsent_album ON proof_stars_unsent(album_id);
)SQL";

// The Drive deliveries of finals that the proofing service has not recorded
// yet, one per album (a later upload's replaces it), with why the last try
// did not go.
constexpr const char* kRepairUnsentDeliveries = R"SQL(
CREATE TABLE IF NOT EXISTS proof_delivery_unsent(
  album_id INTEGER PRIMARY KEY REFERENCES proof_albums(id) ON DELETE CASCADE,
  url TEXT NOT NULL,
  scope TEXT NOT NULL,
  files INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  kept_ms INTEGER NOT NULL,
  error TEXT NOT NULL DEFAULT ''
);
)SQL";

// Locks are opened in memory, per session (LibraryDb); the flag stays in the
// table for files that older builds wrote, and is cleared here for them.
constexpr const char* kRepairLocks = R"SQL(
CREATE TABLE IF NOT EXISTS vfolder_locks(
  vfolder_id INTEGER PRIMARY KEY REFERENCES vfolders(id) ON DELETE CASCADE,
  hash TEXT NOT NULL,
  hint TEXT NOT NULL DEFAULT '',
  unlocked INTEGER NOT NULL DEFAULT 0
);
UPDATE vfolder_locks SET unlocked=0 WHERE unlocked<>0;
)SQL";

constexpr const char* kRepairTwins = R"SQL(
CREATE TABLE IF NOT EXISTS proof_photo_twins(
  photo_id INTEGER NOT NULL REFERENCES proof_photos(id) ON DELETE CASCADE,
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  base_rating INTEGER,
  applied_rating INTEGER,
  applied_picked INTEGER NOT NULL DEFAULT 0,
  applied_label TEXT,
  applied_tags_json TEXT NOT NULL DEFAULT '[]',
  note_comment_id INTEGER REFERENCES comments(id) ON DELETE SET NULL,
  applied_note TEXT NOT NULL DEFAULT '',
  PRIMARY KEY(photo_id, item_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_proof_photo_twins_item ON proof_photo_twins(item_id);
CREATE TABLE IF NOT EXISTS proof_twin_regions(
  remote_id TEXT NOT NULL,
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  album_id INTEGER NOT NULL REFERENCES proof_albums(id) ON DELETE CASCADE,
  comment_id INTEGER REFERENCES comments(id) ON DELETE SET NULL,
  x REAL NOT NULL,
  y REAL NOT NULL,
  w REAL NOT NULL,
  h REAL NOT NULL,
  shape TEXT NOT NULL DEFAULT 'ellipse',
  note TEXT NOT NULL DEFAULT '',
  author TEXT,
  first_seq INTEGER NOT NULL,
  last_seq INTEGER NOT NULL,
  removed INTEGER NOT NULL DEFAULT 0,
  updated_ms INTEGER NOT NULL,
  PRIMARY KEY(remote_id, item_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_proof_twin_regions_item ON proof_twin_regions(item_id);
)SQL";

constexpr const char* kRepairFinals = R"SQL(
CREATE TABLE IF NOT EXISTS proof_finals(
  id INTEGER PRIMARY KEY,
  album_id INTEGER NOT NULL REFERENCES proof_albums(id) ON DELETE CASCADE,
  rel_dir TEXT NOT NULL DEFAULT '',
  file_key TEXT NOT NULL,
  item_id INTEGER REFERENCES items(id) ON DELETE SET NULL,
  source_item_id INTEGER REFERENCES items(id) ON DELETE SET NULL,
  remote_id TEXT,
  version INTEGER NOT NULL DEFAULT 0,
  sent_hash TEXT,
  sent_ms INTEGER,
  client_state TEXT NOT NULL DEFAULT 'none',
  updated_ms INTEGER NOT NULL,
  UNIQUE(album_id, rel_dir, file_key)
);
CREATE INDEX IF NOT EXISTS idx_proof_finals_item ON proof_finals(item_id);
)SQL";

// The final review as each album's server last told it (a cache, read again
// from the server whenever it is the paired one).
constexpr const char* kRepairKnownFinals = R"SQL(
CREATE TABLE IF NOT EXISTS proof_final_known(
  album_id INTEGER PRIMARY KEY REFERENCES proof_albums(id) ON DELETE CASCADE,
  state_json TEXT NOT NULL,
  read_ms INTEGER NOT NULL
);
)SQL";

Result<std::int64_t> read_user_version(db::Connection& c) {
  return c.query_scalar<std::int64_t>("PRAGMA user_version");
}

Result<std::vector<IdText>> collect_id_text(db::Connection& c, std::string_view sql) {
  auto st = TRY(c.prepare(sql));
  return collect_id_text_rows(st);
}

Status step2(db::Connection& c) {
  TRY_VOID(c.execute_batch(kStep2));
  auto rows = TRY(collect_id_text(c, "SELECT id, name FROM items"));
  auto ins =
      TRY(c.prepare("INSERT INTO items_fts(rowid,name_folded,title_folded,note_folded,tags_folded,url_folded)\n"
                    "                 VALUES(?,?,'','','','')"));
  for (auto& [id, name] : rows) TRY(ins.execute(id, fold_search_text(name)));
  return c.execute_batch("PRAGMA user_version=2;");
}

Status step3(db::Connection& c) {
  TRY_VOID(c.execute_batch(kStep3));
  auto rows = TRY(collect_id_text(c, "SELECT id, rel_path FROM items"));
  auto upd = TRY(c.prepare("UPDATE items SET path_key=? WHERE id=?"));
  for (auto& [id, rel] : rows) TRY(upd.execute(make_path_key(rel), id));
  TRY_VOID(rebuild_search_index(c));
  return c.execute_batch("PRAGMA user_version=3;");
}

Status step4(db::Connection& c) {
  TRY_VOID(c.execute_batch(kStep4));
  for (std::string_view trigger : kOwnTriggers) TRY_VOID(c.execute_batch(trigger));
  return c.execute_batch("PRAGMA user_version=4;");
}

Status step5(db::Connection& c) {
  static const std::pair<const char*, const char*> cols[] = {
      {"lens", "TEXT"},
      {"focal_mm", "REAL"},
      {"aperture", "REAL"},
      {"shutter", "TEXT"},
      {"iso", "INTEGER"},
      {"taken_at", "TEXT"},
      {"exif_checked", "INTEGER NOT NULL DEFAULT 0"},
  };
  for (auto [col, type] : cols) {
    if (!TRY(item_column_exists(c, col)))
      TRY_VOID(c.execute_batch(fmt::format("ALTER TABLE items ADD COLUMN {} {};", col, type)));
  }
  TRY_VOID(c.execute_batch(kStep5Indexes));
  return c.execute_batch("PRAGMA user_version=5;");
}

Status step6(db::Connection& c) {
  if (!TRY(comments_have_source_column(c)))
    TRY_VOID(c.execute_batch("ALTER TABLE comments ADD COLUMN source TEXT NOT NULL DEFAULT 'local';"));
  TRY_VOID(c.execute_batch(kStep6));
  return c.execute_batch("PRAGMA user_version=6;");
}

Status step7(db::Connection& c) {
  TRY_VOID(repair_import_id_index(c));
  return c.execute_batch("PRAGMA user_version=7;");
}

// Steps that make a table again drop the old one, which with foreign keys on
// would delete every row pointing at it. SQLite takes the switch only outside
// a transaction.
template <class F>
Status with_foreign_keys_off(db::Connection& c, F&& f) {
  const bool on = TRY(c.query_scalar<std::int64_t>("PRAGMA foreign_keys")) != 0;
  if (on) TRY_VOID(c.execute_batch("PRAGMA foreign_keys=OFF;"));
  Status done = f();
  if (on) {
    auto back = c.execute_batch("PRAGMA foreign_keys=ON;");
    if (done && !back) return back;
  }
  return done;
}

Status run_step(db::Connection& c, int n) {
  switch (n) {
    case 1:
      return c.execute_batch(kStep1);
    case 2:
      return step2(c);
    case 3:
      return step3(c);
    case 4:
      return step4(c);
    case 5:
      return step5(c);
    case 6:
      return step6(c);
    case 7:
      return step7(c);
    case 8:
      return c.execute_batch(kStep8);
  }
  return {};
}

Status refuse_foreign_triggers_and_views(db::Connection& c) {
  auto st = TRY(c.prepare("SELECT type, name, sql FROM sqlite_master WHERE type IN ('trigger','view') ORDER BY rowid"));
  for (;;) {
    if (!TRY(st.step())) break;
    auto r = st.row();
    const std::string type = TRY(r.text(0));
    const auto name_bytes = TRY(r.blob(1));
    const std::string name = path_text_lossy(std::string(name_bytes.begin(), name_bytes.end()));
    const auto sql = TRY(r.opt_blob(2)).value_or(db::Blob{});
    const std::string_view text(reinterpret_cast<const char*>(sql.data()), sql.size());
    const bool own = type == "trigger" &&
                     std::find(std::begin(kOwnTriggers), std::end(kOwnTriggers), text) != std::end(kOwnTriggers);
    if (!own) {
      st.reset();
      return fail(CoreError::invalid_argument(fmt::format(
          "the library holds a {} \"{}\" that Marlun Studio does not make; it was not opened", type, name)));
    }
  }
  st.reset();
  return {};
}

constexpr ItemIndexDefinition kRebuildableItemIndexes[] = {
    {"idx_items_name", "CREATE INDEX idx_items_name ON items(name COLLATE NOCASE)"},
    {"idx_items_mtime", "CREATE INDEX idx_items_mtime ON items(mtime_ms)"},
    {"idx_items_size", "CREATE INDEX idx_items_size ON items(size)"},
    {"idx_items_rating", "CREATE INDEX idx_items_rating ON items(rating)"},
    {"idx_items_ext", "CREATE INDEX idx_items_ext ON items(ext)"},
    {"idx_items_folder", "CREATE INDEX idx_items_folder ON items(folder_id, missing)"},
    {"idx_items_fileid", "CREATE INDEX idx_items_fileid ON items(dev, inode, size)"},
    {"idx_items_added", "CREATE INDEX idx_items_added ON items(added_at_ms)"},
    {"idx_items_title", "CREATE INDEX idx_items_title ON items(COALESCE(NULLIF(title,''), name) COLLATE NOCASE)"},
    {"idx_items_camera", "CREATE INDEX idx_items_camera ON items(camera) WHERE camera IS NOT NULL"},
    {"idx_items_lens", "CREATE INDEX idx_items_lens ON items(lens) WHERE lens IS NOT NULL"},
    {"idx_items_iso", "CREATE INDEX idx_items_iso ON items(iso) WHERE iso IS NOT NULL"},
    {"idx_items_exif_todo", "CREATE INDEX idx_items_exif_todo ON items(id) WHERE exif_checked=0"},
    {"idx_items_unchecked", "CREATE INDEX idx_items_unchecked ON items(id) WHERE media_checked=0"},
    {"idx_items_name_key", "CREATE INDEX idx_items_name_key ON items(name_key)"},
    {"idx_item_tags_tag", "CREATE INDEX idx_item_tags_tag ON item_tags(tag_id, item_id)"},
};

// A bulk write cut short may have left some of them out.
Status rebuild_missing_item_indexes(db::Connection& c) {
  for (const ItemIndexDefinition& ix : kRebuildableItemIndexes) TRY_VOID(c.execute_batch(create_index_if_missing(ix)));
  return {};
}

Status run_open_repairs(db::Connection& c) {
  TRY_VOID(c.execute_batch(kRepairClearAccessCodes));
  static const std::pair<const char*, const char*> cols[] = {
      {"media_checked", "ALTER TABLE items ADD COLUMN media_checked INTEGER NOT NULL DEFAULT 0;"},
      {"xmp_mtime_ms", "ALTER TABLE items ADD COLUMN xmp_mtime_ms INTEGER;"},
      {"primary_rgb", "ALTER TABLE items ADD COLUMN primary_rgb TEXT;"},
      {"name_key", "ALTER TABLE items ADD COLUMN name_key TEXT;"},
      // The stamp of the sidecar last taken in (sidecar_stamp): a save that
      // keeps the file's time still changes it. Beside xmp_mtime_ms, which the
      // scan reads with it; an older library's items have none and are
      // judged by the time alone until their sidecar is next read or written.
      {"xmp_stamp", "ALTER TABLE items ADD COLUMN xmp_stamp INTEGER;"},
  };
  for (auto [col, sql] : cols) {
    if (!TRY(item_column_exists(c, col))) TRY_VOID(c.execute_batch(sql));
  }
  TRY_VOID(c.execute_batch(kRepairTables));
  TRY_VOID(c.execute_batch(kRepairLocks));
  TRY_VOID(c.execute_batch(kRepairTwins));
  TRY_VOID(c.execute_batch(kRepairFinals));
  TRY_VOID(c.execute_batch(kRepairKnownFinals));
  TRY_VOID(c.execute_batch(kRepairSidecarJournal));
  // The newest event of an item whose values its sidecar holds: edits after
  // it are the ones still to be written, whatever the file's time says.
  if (!TRY(c.query_scalar<bool>(
          "SELECT EXISTS(SELECT 1 FROM pragma_table_info('xmp_written') WHERE name='events_through')")))
    TRY_VOID(c.execute_batch("ALTER TABLE xmp_written ADD COLUMN events_through INTEGER;"));
  // What the text being put in place says: a kill after its rename leaves it
  // unconfirmed, and a save elsewhere on top of it is then read against it.
  if (!TRY(c.query_scalar<bool>(
          "SELECT EXISTS(SELECT 1 FROM pragma_table_info('xmp_written') WHERE name='writing_says')")))
    TRY_VOID(c.execute_batch("ALTER TABLE xmp_written ADD COLUMN writing_says TEXT;"));
  TRY_VOID(c.execute_batch(kRepairXmpTaken));
  TRY_VOID(c.execute_batch(kRepairUnsentStars));
  TRY_VOID(c.execute_batch(kRepairUnsentDeliveries));
  // A scan cut short before its search rows were written.
  while (!TRY(fill_deferred_search_rows(c, 5000))) {
  }
  // Before its index is made: a library that had no key gets one sort, not a
  // million moves inside the index.
  TRY(fill_missing_name_keys(c));
  return rebuild_missing_item_indexes(c);
}

// An open killed while it took its backup leaves the copy under its
// working name in a folder of its own: the next backup removes it, and the
// folder with it when nothing else is there.
void remove_killed_backups(const std::filesystem::path& parent, std::string_view name) {
  std::vector<std::filesystem::path> folders;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->path().filename().native().starts_with("backup-") && !it->is_symlink(kind) && it->is_directory(kind))
      folders.push_back(it->path());
  }
  for (const auto& folder : folders)
    if (remove_dead_working_copies(folder, name)) std::filesystem::remove(folder, ec);
}

std::string utc_date_text(std::int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace

Result<std::int64_t> inspect_library_schema(db::Connection& c) {
  const std::int64_t v = TRY(read_user_version(c));
  if (v > kSchemaVersion) return fail(CoreError::schema_too_new(v));
  if (v <= 0) {
    if (TRY(c.query_scalar<std::int64_t>("SELECT count(*) FROM sqlite_master")) != 0) return fail(not_a_library());
    return v;
  }
  if (!TRY(db::table_exists(c, "items")) || !TRY(db::table_exists(c, "folders"))) return fail(not_a_library());
  TRY_VOID(refuse_foreign_triggers_and_views(c));
  return v;
}

Status migrate_library_schema(db::Connection& writer, const std::filesystem::path& db_path, const WallClock& clock) {
  // One write transaction from the version read to the last repair: a process
  // opening the file at the same moment waits for it, then finds the file
  // migrated instead of running the same steps again.
  const auto migrate = [&] {
    return db::with_transaction(writer, [&]() -> Status {
      const std::int64_t v = TRY(inspect_library_schema(writer));
      if (v >= 1 && v < kSchemaVersion) {
        // VACUUM can't run inside a transaction; another connection sees the
        // last commit, which no one can change while this transaction lasts.
        auto source = TRY(open_readonly_source(db_path));
        TRY(backup_library_file(source, db_path, fmt::format("v{}", v), clock()));
      }
      for (int n = 1; n <= kSchemaVersion; ++n) {
        if (v < n) TRY_VOID(run_step(writer, n));
      }
      return run_open_repairs(writer);
    });
  };
  // Only steps that rebuild a table need foreign keys off (which cannot change
  // inside a transaction); the repairs of every open keep their cascades. A
  // version read here that another process raises meanwhile runs no step.
  if (TRY(read_user_version(writer)) < kSchemaVersion) return with_foreign_keys_off(writer, migrate);
  return migrate();
}

Status upgrade_schema_to(db::Connection& c, int target) {
  return with_foreign_keys_off(c, [&] {
    return db::with_transaction(c, [&]() -> Status {
      std::int64_t v = TRY(read_user_version(c));
      for (int n = 1; n <= target && n <= kSchemaVersion; ++n) {
        if (v < n) TRY_VOID(run_step(c, n));
      }
      return {};
    });
  });
}

Result<std::filesystem::path> backup_library_file(db::Connection& c, const std::filesystem::path& db_path,
                                                  std::string_view label, std::int64_t now_ms) {
  if (!db_path.has_filename()) return fail(CoreError::invalid_argument("database path has no file name"));
  const std::string base = fmt::format("backup-{}-{}", label, utc_date_text(now_ms));
  const std::filesystem::path parent = db_path.has_parent_path() ? db_path.parent_path() : std::filesystem::path(".");
  const std::string name = db_path.filename().string();
  remove_killed_backups(parent, name);
  std::filesystem::path folder;
  for (int n = 1; n <= 1000; ++n) {
    folder = parent / (n == 1 ? base : fmt::format("{}-{}", base, n));
    if (::mkdir(folder.c_str(), 0700) == 0) break;
    int e = errno;
    if (e == EEXIST && n < 1000) continue;
    return fail(CoreError::io_errno(e));
  }
  const std::filesystem::path file = folder / db_path.filename();
  const std::filesystem::path working = working_copy_path(folder, name, now_ms);
  auto copied = [&]() -> Status {
    // A copy of the library is as private as the library (VACUUM INTO fills an empty file).
    TRY(create_private_file(working));
    TRY(c.execute("VACUUM INTO ?", working.string()));
    TRY_VOID(flush_file(working));
    if (const int e = platform::rename_no_replace(working, file); e != 0) return fail(CoreError::io_errno(e));
    TRY_VOID(flush_folder(folder));
    return flush_folder(parent);
  }();
  if (!copied) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return fail(std::move(copied).error());
  }
  return file;
}

std::span<const ItemIndexDefinition> rebuildable_item_indexes() { return kRebuildableItemIndexes; }

std::string create_index_if_missing(const ItemIndexDefinition& ix) {
  constexpr std::string_view head = "CREATE INDEX ";
  return fmt::format("CREATE INDEX IF NOT EXISTS {}", ix.sql.substr(head.size()));
}

Result<std::optional<ColumnRename>> pick_unique_column(
    const std::vector<ColumnInfo>& columns, std::string_view table, std::string_view target,
    const std::function<bool(std::string_view, std::string_view)>& test) {
  std::optional<ColumnRename> found;
  for (auto& [name, type] : columns)
    if (name == target) return std::optional<ColumnRename>();
  for (auto& [name, type] : columns) {
    if (!test(name, type)) continue;
    if (found)
      return fail(CoreError::invalid_argument(fmt::format("{}: more than one column could be {}", table, target)));
    found = ColumnRename{name, std::string(target)};
  }
  return found;
}

Result<std::vector<ColumnRename>> read_table_columns(db::Connection& c, std::string_view table) {
  auto st = TRY(c.prepare("SELECT name, type FROM pragma_table_info(?)"));
  TRY_VOID(st.bind_args(table));
  auto cols = TRY(collect_rows(st, next_column_info_row));
  std::vector<ColumnRename> out;
  auto ends_with = [](std::string_view s, std::string_view suf) {
    return s.size() >= suf.size() && s.substr(s.size() - suf.size()) == suf;
  };
  auto char_count = [](std::string_view s) {
    std::size_t n = 0;
    for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
    return n;
  };
  if (table == "items" || table == "vfolders") {
    auto p = TRY(pick_unique_column(cols, table, "import_id", [&](std::string_view name, std::string_view type) {
      bool text_type = type.size() == 4 && (type[0] | 0x20) == 't' && (type[1] | 0x20) == 'e' &&
                       (type[2] | 0x20) == 'x' && (type[3] | 0x20) == 't';
      return char_count(name) > 2 && ends_with(name, "_id") && text_type && name != "file_id" && name != "folder_id" &&
             name != "parent_id";
    }));
    if (p) out.push_back(std::move(*p));
  }
  if (table == "items") {
    auto p = TRY(pick_unique_column(cols, table, "import_mtime", [&](std::string_view name, std::string_view) {
      return char_count(name) > 5 && ends_with(name, "_mtime");
    }));
    if (p) out.push_back(std::move(*p));
  }
  return out;
}

Result<std::optional<std::string>> find_legacy_import_id_column(db::Connection& c) {
  auto cols = TRY(read_table_columns(c, "items"));
  for (auto& [old_name, new_name] : cols) {
    if (new_name != "import_id") continue;
    std::string stem = old_name.substr(0, old_name.size() - 3);
    if (stem.empty() || stem == "dir" || stem == "import" || stem == "bookmarks") return std::optional<std::string>();
    return std::optional<std::string>(stem);
  }
  return std::optional<std::string>();
}

Status repair_import_id_index(db::Connection& c) {
  auto legacy = TRY(find_legacy_import_id_column(c));
  for (const char* table : {"items", "vfolders"}) {
    for (auto& [old_name, new_name] : TRY(read_table_columns(c, table)))
      TRY_VOID(c.execute_batch(
          fmt::format("ALTER TABLE {} RENAME COLUMN {} TO {};", table, quote_sql_identifier(old_name), new_name)));
  }
  auto st =
      TRY(c.prepare("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='items' AND sql IS NOT NULL\n"
                    "               AND name<>'idx_items_import' AND sql LIKE '%(import_id)%'"));
  auto names = TRY(collect_text_column(st));
  for (auto& n : names) TRY_VOID(c.execute_batch(fmt::format("DROP INDEX {};", quote_sql_identifier(n))));
  TRY_VOID(c.execute_batch(
      "CREATE UNIQUE INDEX IF NOT EXISTS idx_items_import ON items(import_id) WHERE import_id IS NOT NULL;"));
  if (legacy) TRY(c.execute("UPDATE folders SET kind=?1 WHERE kind=?2", "import", *legacy));
  return {};
}

bool is_import_kind_or(std::string_view kind, const std::optional<std::string>& other) {
  return kind == "import" || (other && kind == *other);
}

}  // namespace marlun
