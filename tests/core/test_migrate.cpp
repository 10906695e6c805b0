/*
 * Builds library files in states an open may meet (none yet, an older or newer version, foreign
 * objects, dropped indexes or columns) and checks what open_library makes of them. Most tests take
 * the same path: make_fixture or a raw writer connection prepares a file in a temporary folder,
 * open_library runs on it, and a fresh connection reads the result. Preparing connections sit in
 * inner scopes or helpers so that they close before the open or before file bytes are compared. A
 * fixed clock makes backup folder names predictable. The tests on simultaneous opens start child
 * processes that run the roles defined here and report through their exit codes.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/database/library_db.hpp"
#include "core/database/migrate.hpp"
#include "core/paths/paths.hpp"
#include "core/text/text_fold.hpp"
#include "tests/support/library_files.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/self_child.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;
using marlun::testing::TempDir;
namespace fs = std::filesystem;

namespace {

using marlun::testing::fixed_clock;
using marlun::testing::kFixedClock;
using marlun::testing::writer_connection;

// A library file at an older version, as the upgrade steps of that time left it.
void make_fixture(const fs::path& p, int version, const char* extra_sql = "") {
  // A failed ASSERT here leaves only this helper, not the calling test, which then goes on with
  // whatever file exists. The connection closes on return, so the caller can open the file at
  // once.
  auto c = writer_connection(p);
  auto up = upgrade_schema_to(c, version);
  ASSERT_TRUE(up) << up.error().display();
  auto ex = c.execute_batch(extra_sql);
  ASSERT_TRUE(ex) << ex.error().display();
}

// Leaves out SQLite's own objects, such as the sqlite_autoindex entries, and the tables FTS keeps
// behind items_fts. The second pattern needs at least one character after "items_fts", so
// items_fts itself stays in the result.
std::set<std::string> names_of(db::Connection& c, const char* type) {
  auto st = *c.prepare(
      "SELECT name FROM sqlite_master WHERE type=? AND name NOT LIKE 'sqlite_%' AND name NOT LIKE 'items_fts_%'");
  EXPECT_TRUE(st.bind_args(type));
  auto v = *st.collect([](db::Row r) { return r.text(0); });
  return {v.begin(), v.end()};
}

std::vector<std::string> columns_of(db::Connection& c, const char* table) {
  auto st = *c.prepare("SELECT name FROM pragma_table_info(?)");
  EXPECT_TRUE(st.bind_args(table));
  return *st.collect([](db::Row r) { return r.text(0); });
}

std::int64_t scalar(db::Connection& c, const std::string& sql) { return *c.query_scalar<std::int64_t>(sql); }

// Binary mode keeps the bytes exact for before-and-after comparisons. A file that cannot be opened
// gives an empty string, so a caller that needs the file to exist must check that separately.
std::string file_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Directory iteration has no set order, so the paths are sorted to let tests index into them.
// "backup-v6-2026-03-09" sorts before "backup-v6-2026-03-09-2", as the shorter name is a prefix of
// the longer.
std::vector<fs::path> backups_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.is_directory() && e.path().filename().string().starts_with("backup-")) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(Schema, NewLibraryHasTheCompleteVersion8Schema) {
  TempDir d;
  // The opened library is a temporary that is released at the end of this statement, before the
  // raw connection below is made.
  ASSERT_TRUE(open_library(d / "lib.db"));
  auto c = writer_connection(d / "lib.db");
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), kSchemaVersion);
  const std::set<std::string> tables = {"folders",
                                        "items",
                                        "events",
                                        "items_fts",
                                        "tags",
                                        "item_tags",
                                        "vfolders",
                                        "vfolder_items",
                                        "settings",
                                        "tag_groups",
                                        "tag_group_members",
                                        "smart_folders",
                                        "comments",
                                        "quick_access",
                                        "proof_albums",
                                        "proof_photos",
                                        "proof_regions",
                                        "proof_rounds",
                                        "item_phash",
                                        "vfolder_locks",
                                        "proof_photo_twins",
                                        "proof_twin_regions",
                                        "proof_finals",
                                        "proof_final_known",
                                        "proof_stars_unsent",
                                        "proof_delivery_unsent",
                                        "xmp_written",
                                        "xmp_pending",
                                        "xmp_taken"};
  // Whole sets are compared, so a table too many fails as well as one missing. A schema change
  // that adds a table must add it to this list too.
  EXPECT_EQ(names_of(c, "table"), tables);
  const std::set<std::string> indexes = {"idx_items_name",
                                         "idx_items_mtime",
                                         "idx_items_size",
                                         "idx_items_rating",
                                         "idx_items_ext",
                                         "idx_items_folder",
                                         "idx_items_fileid",
                                         "idx_events_item",
                                         "idx_items_import",
                                         "idx_items_added",
                                         "idx_items_title",
                                         "idx_items_trashed",
                                         "idx_items_viewed",
                                         "idx_item_tags_tag",
                                         "idx_vfolders_parent",
                                         "idx_vfi_item",
                                         "idx_items_pathkey",
                                         "idx_items_camera",
                                         "idx_items_companion",
                                         "idx_items_qhash",
                                         "idx_tgm_tag",
                                         "idx_smart_parent",
                                         "idx_comments_item",
                                         "idx_items_lens",
                                         "idx_items_iso",
                                         "idx_items_exif_todo",
                                         "idx_proof_photos_item",
                                         "idx_proof_photos_state",
                                         "idx_proof_photos_qhash",
                                         "idx_proof_regions_item",
                                         "idx_items_unchecked",
                                         "idx_proof_photo_twins_item",
                                         "idx_proof_twin_regions_item",
                                         "idx_proof_finals_item",
                                         "idx_proof_stars_unsent_album",
                                         "idx_items_name_key"};
  // A name written twice in the list above would vanish silently in the set; the count catches
  // that.
  EXPECT_EQ(indexes.size(), 36u);
  // Indexes that SQLite makes for UNIQUE and PRIMARY KEY constraints are not listed, since
  // names_of filters them out.
  EXPECT_EQ(names_of(c, "index"), indexes);
  EXPECT_EQ(names_of(c, "trigger"), (std::set<std::string>{"trg_qa_vfolder_del", "trg_qa_smart_del"}));
  EXPECT_EQ(columns_of(c, "items_fts"), (std::vector<std::string>{"name_folded", "title_folded", "note_folded",
                                                                  "tags_folded", "url_folded", "comments_folded"}));
  // The order counts here, not just the names. Columns gained through ALTER TABLE ADD COLUMN land
  // at the end, so an upgraded file can match a new one only if new columns are appended in the
  // same order.
  const std::vector<std::string> item_columns = {
      "id",           "folder_id",    "rel_path",      "name",          "ext",          "size",        "mtime_ms",
      "dev",          "inode",        "file_id",       "quick_hash",    "width",        "height",      "rating",
      "label",        "missing",      "added_at_ms",   "title",         "note",         "url",         "trashed_at_ms",
      "viewed_at_ms", "palette_json", "import_id",     "import_mtime",  "created_ms",   "path_key",    "duration_ms",
      "camera",       "companion_of", "read_failures", "media_checked", "xmp_mtime_ms", "lens",        "focal_mm",
      "aperture",     "shutter",      "iso",           "taken_at",      "exif_checked", "primary_rgb", "name_key",
      "xmp_stamp"};
  EXPECT_EQ(columns_of(c, "items"), item_columns);
  EXPECT_EQ(columns_of(c, "folders"), (std::vector<std::string>{"id", "path", "name", "added_at_ms", "kind",
                                                                "volume_key", "volume_kind", "volume_name"}));
  EXPECT_EQ(columns_of(c, "comments").back(), "source");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM items_fts"), 0);
  // A file made from nothing holds no user data, so the open must not leave a backup folder.
  EXPECT_TRUE(backups_in(d.path()).empty());
}

TEST(Schema, ConstraintsAndDeletions) {
  TempDir d;
  auto lib = *open_library(d / "lib.db");
  auto r = lib->write([](db::Connection& c) -> Status {
    // The rows form the links that the deletions below must follow: item 2 is a companion of item
    // 1, folder 11 is a child of folder 10, each folder holds one item and one lock, and quick
    // access points at folder 10.
    TRY_VOID(c.execute_batch(R"SQL(
      INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p','p',0);
      INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES
        (1,1,'a.nef','a.nef','nef',1,0,0),(2,1,'a.jpg','a.jpg','jpg',1,0,0);
      UPDATE items SET companion_of=1 WHERE id=2;
      INSERT INTO events(item_id,kind,payload_json,at_ms,actor) VALUES(1,'rating','{}',0,'local');
      INSERT INTO vfolders(id,parent_id,name,created_ms) VALUES(10,NULL,'top',0),(11,10,'child',0);
      INSERT INTO vfolder_items VALUES(10,1),(11,2);
      INSERT INTO vfolder_locks(vfolder_id,hash) VALUES(10,'h'),(11,'h2');
      INSERT INTO quick_access(kind,target_id) VALUES('vfolder',10);
      INSERT INTO tags(name) VALUES('Straße');
    )SQL"));
    return {};
  });
  ASSERT_TRUE(r) << r.error().display();
  // Runs the batch through the library's own write path and passes if any statement in it fails.
  // It does not look at which one, so each batch should have a single reason to fail.
  auto expect_fails = [&](const char* sql) {
    auto x = lib->write([&](db::Connection& c) { return c.execute_batch(sql); });
    EXPECT_FALSE(x) << sql;
  };
  // 'STRAßE' and the stored 'Straße' differ only in the case of ASCII letters; the ß is the same
  // in both, so the names collide.
  expect_fails("INSERT INTO tags(name) VALUES('STRAßE')");  // ASCII case only
  // Repeats the folder and relative path of item 2 under a different name, so it is the path
  // within a folder that must be unique.
  expect_fails(
      "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES(1,'a.jpg','a','jpg',1,0,0)");
  // The same statement with kind 'vfolder' was accepted above; 'tag' is not a kind that quick
  // access allows.
  expect_fails("INSERT INTO quick_access(kind,target_id) VALUES('tag',1)");
  auto ok = lib->write([](db::Connection& c) -> Status {
    TRY_VOID(c.execute_batch("INSERT INTO tags(name) VALUES('STRASSE')"));  // other letters differ: allowed
    TRY_VOID(c.execute_batch("UPDATE items SET import_id='x' WHERE id=1"));
    // Deleting the top folder must also remove its child 11, the memberships and locks of both,
    // and, through a trigger, the quick access entry that points at it. The four zero counts below
    // check this.
    TRY_VOID(c.execute_batch("DELETE FROM vfolders WHERE id=10"));
    // Item 1 has a companion, an event and an import id at this point, so its deletion shows three
    // outcomes: the companion link is cleared, the event stays, and the import id 'x' is free
    // again.
    TRY_VOID(c.execute_batch("DELETE FROM items WHERE id=1"));
    return {};
  });
  ASSERT_TRUE(ok) << ok.error().display();
  // Item 2 can take 'x' because its former holder is deleted. The new row then repeats that import
  // id in the same folder and must be refused.
  expect_fails(
      "UPDATE items SET import_id='x' WHERE id=2; INSERT INTO "
      "items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,import_id) VALUES(1,'b','b','',1,0,0,'x')");
  auto c = writer_connection(d / "lib.db");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM vfolders"), 0);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM vfolder_items"), 0);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM vfolder_locks"), 0);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM quick_access"), 0);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM items WHERE id=2 AND companion_of IS NULL"), 1);  // now a main item
  // Events are a history that outlives the item, so deleting the item must not cascade to them.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM events WHERE item_id=1"), 1);
}

TEST(Migrate, Version3FileIsBackedUpThenUpgraded) {
  TempDir d;
  auto path = d / "lib.db";
  // Folders 6, 7 and 8 carry the old quick_access flag, while folder 5 does not and must get no
  // row in the new quick_access table. The sort_order values are chosen so that the result shows
  // both the nesting and the order within a parent.
  make_fixture(path, 3, R"SQL(
    INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p','p',0);
    INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,title) VALUES(7,1,'x/Ảnh.JPG','Ảnh.JPG','jpg',1,0,0,'Đẹp');
    INSERT INTO vfolders(id,parent_id,name,sort_order,created_ms,quick_access) VALUES
      (5,NULL,'parent',0,0,0),(6,5,'b',2,0,1),(8,NULL,'top',9,0,1),(7,5,'a',1,0,1);
  )SQL");
  // The fixed clock gives the date in the backup folder's name, which is compared literally below.
  auto lib = open_library(path, kFixedClock);
  ASSERT_TRUE(lib) << lib.error().display();
  auto backups = backups_in(d.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].filename(), "backup-v3-2026-03-09");
  // The word struct is needed, since the function stat hides the type of the same name.
  struct stat folder_st {
  }, file_st{};
  ASSERT_EQ(::stat(backups[0].c_str(), &folder_st), 0);
  ASSERT_EQ(::stat((backups[0] / "lib.db").c_str(), &file_st), 0);
  // The mask drops the file type bits of st_mode and leaves the permission bits.
  EXPECT_EQ(folder_st.st_mode & 0777, 0700u);  // a copy of the library is as private as the library
  EXPECT_EQ(file_st.st_mode & 0777, 0600u);
  // The copy must be taken before the first upgrade step: it still carries version 3 and the item,
  // so a user could go back to it.
  auto old = writer_connection(backups[0] / "lib.db");
  EXPECT_EQ(scalar(old, "PRAGMA user_version"), 3);
  EXPECT_EQ(scalar(old, "SELECT count(*) FROM items"), 1);

  auto c = writer_connection(path);
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), kSchemaVersion);
  auto st = *c.prepare("SELECT target_id, sort_order FROM quick_access ORDER BY sort_order");
  auto qa = *st.collect([](db::Row r) -> Result<std::pair<std::int64_t, std::int64_t>> {
    return std::pair{TRY(r.i64(0)), TRY(r.i64(1))};
  });
  // Folder 8 comes first as a top-level folder although its sort_order of 9 is the highest; then
  // come the children of folder 5, with 7 (order 1) before 6 (order 2). The positions are numbered
  // anew from 0 across all parents.
  EXPECT_EQ(qa, (std::vector<std::pair<std::int64_t, std::int64_t>>{{8, 0}, {7, 1}, {6, 2}}));
}

TEST(Migrate, Version2FileGetsItsSearchRowsRebuilt) {
  TempDir d;
  auto path = d / "lib.db";
  // Item 7 fills each searchable field except comments and has two tags. Item 8 has a NULL title,
  // an empty note and no tags, so its search row must be built without any of them.
  make_fixture(path, 2, R"SQL(
    INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p','p',0);
    INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,title,note,url)
      VALUES(7,1,'x/Ảnh.JPG','Ảnh.JPG','jpg',1,0,0,'Đẹp','Ghi chú','https://EXAMPLE.test/a'),
            (8,1,'b.png','b.png','png',1,0,0,NULL,'','');
    INSERT INTO tags(id,name) VALUES(1,'Cưới'),(2,'Hà Nội');
    INSERT INTO item_tags VALUES(7,1),(7,2);
  )SQL");
  ASSERT_TRUE(open_library(path));
  auto c = writer_connection(path);
  auto st = *c.prepare(
      "SELECT rowid, name_folded, title_folded, note_folded, tags_folded, url_folded, comments_folded "
      "FROM items_fts ORDER BY rowid");
  auto rows = *st.collect([](db::Row r) -> Result<std::vector<std::string>> {
    // The rowid goes in as the first string, so that one comparison covers the link to the item
    // and the folded texts. A search row must have its item's id as rowid, or a hit would lead to
    // another item.
    std::vector<std::string> v{std::to_string(TRY(r.i64(0)))};
    for (int i = 1; i < 7; ++i) v.push_back(TRY(r.text(i)));
    return v;
  });
  ASSERT_EQ(rows.size(), 2u);
  // Both tags end up in one field, joined by a space, and the host name of the address is in lower
  // case. Fields with no source, such as comments here, are empty strings.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"7", fold_search_text("Ảnh.JPG"), fold_search_text("Đẹp"),
                                               fold_search_text("Ghi chú"), fold_search_text("Cưới Hà Nội"),
                                               "https://example.test/a", ""}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"8", "b.png", "", "", "", "", ""}));
  // The upgrade must fill path_key by the same rule as make_path_key, or lookups by key would miss
  // items from old files.
  EXPECT_EQ(*c.query_scalar<std::string>("SELECT path_key FROM items WHERE id=7"), make_path_key("x/Ảnh.JPG"));
}

TEST(Migrate, OldVersionsReachTheSameSchemaAsANewFile) {
  TempDir d;
  ASSERT_TRUE(open_library(d / "new.db"));
  auto fresh = writer_connection(d / "new.db");
  // The stored SQL text is compared as well as the names, so even a different spelling or column
  // order in an upgrade step shows up. Indexes that SQLite makes by itself have NULL as their sql,
  // which is why that column is read as optional.
  const auto want = *(*fresh.prepare("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name"))
                         .collect([](db::Row r) -> Result<std::string> {
                           return TRY(r.text(0)) + "|" + TRY(r.text(1)) + "|" + TRY(r.text(2)) + "|" +
                                  TRY(r.opt_text(3)).value_or("");
                         });
  // Version 0 is what SQLite reports for a file where no version was set, so it takes the full run
  // of steps; the others enter the chain part of the way through.
  for (int v : {0, 1, 3, 6}) {
    auto p = d / ("v" + std::to_string(v) + ".db");
    make_fixture(p, v);
    ASSERT_TRUE(open_library(p)) << v;
    auto c = writer_connection(p);
    auto got = *(*c.prepare("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name"))
                    .collect([](db::Row r) -> Result<std::string> {
                      return TRY(r.text(0)) + "|" + TRY(r.text(1)) + "|" + TRY(r.text(2)) + "|" +
                             TRY(r.opt_text(3)).value_or("");
                    });
    EXPECT_EQ(got, want) << "from version " << v;
  }
}

TEST(Migrate, NewerVersionIsRefusedAndLeftUntouched) {
  TempDir d;
  auto path = d / "lib.db";
  {
    auto c = writer_connection(path);
    // Version 9 is one above the supported one. The scope closes the connection, so the bytes read
    // next are the complete file with no log beside it.
    ASSERT_TRUE(c.execute_batch("CREATE TABLE future(x); PRAGMA user_version=9;"));
  }
  const auto before = file_bytes(path);
  auto lib = open_library(path);
  ASSERT_FALSE(lib);
  EXPECT_EQ(lib.error().kind(), CoreError::Kind::SchemaTooNew);
  EXPECT_EQ(lib.error().display(), "database schema version 9 is newer than this app supports");
  // The refusal must come before anything is written, even in the file header, because the newer
  // program will still want to use this file.
  EXPECT_EQ(file_bytes(path), before);
  EXPECT_FALSE(fs::exists(path.string() + "-wal"));
  EXPECT_TRUE(backups_in(d.path()).empty());
}

TEST(Migrate, NewerVersionWithAPendingLogIsRefusedAndLeftUntouched) {
  TempDir d;
  ASSERT_TRUE(open_library(d / "lib.db"));
  const auto path = d / "copy.db";
  {
    // The newer version's last commit is still in the -wal, as after a crash.
    auto c = writer_connection(d / "lib.db");
    // With automatic checkpoints off, the new tag and version 9 stay in the log. The main file
    // alone does not say 9, so an open that looked only there would take the library for a
    // supported one.
    ASSERT_TRUE(
        c.execute_batch("PRAGMA wal_autocheckpoint=0; INSERT INTO tags(name) VALUES('newer'); PRAGMA user_version=9;"));
    // Both files are copied while the connection is still open: closing the last connection would
    // move the log into the main file and delete it.
    fs::copy_file(d / "lib.db", path);
    fs::copy_file(d / "lib.db-wal", path.string() + "-wal");
  }
  const auto before = file_bytes(path);
  const auto log_before = file_bytes(path.string() + "-wal");
  // file_bytes gives an empty string for a missing file too, so this makes sure that the copy
  // really has a log before the test relies on it.
  ASSERT_GT(log_before.size(), 0u);

  auto lib = open_library(path);
  ASSERT_FALSE(lib);
  EXPECT_EQ(lib.error().kind(), CoreError::Kind::SchemaTooNew);
  EXPECT_EQ(file_bytes(path), before);
  ASSERT_TRUE(fs::exists(path.string() + "-wal"));
  // Simply opening and closing the copy for writing could fold the log into the main file. Equal
  // bytes in both files show that the version was read without that.
  EXPECT_EQ(file_bytes(path.string() + "-wal"), log_before);
}

TEST(Migrate, TriggerOrViewTheSchemaDoesNotMakeIsRefusedUntouched) {
  struct Case {
    const char* sql;
    const char* error;
  };
  // The first trigger fires on an update of vfolder_locks, which is what an open does to lock
  // folders again. The check for foreign objects must therefore run before that update, or the
  // locks would already be deleted when the open is refused.
  const Case cases[] = {
      {"CREATE TRIGGER wipe_locks AFTER UPDATE ON vfolder_locks BEGIN DELETE FROM vfolder_locks; END",
       "the library holds a trigger \"wipe_locks\" that Marlun Studio does not make; it was not opened"},
      {"CREATE TRIGGER rating_wipe AFTER UPDATE OF rating ON items BEGIN DELETE FROM items WHERE id<>new.id; END",
       "the library holds a trigger \"rating_wipe\" that Marlun Studio does not make; it was not opened"},
      {"CREATE VIEW recent AS SELECT * FROM items",
       "the library holds a view \"recent\" that Marlun Studio does not make; it was not opened"},
      // The schema's own name with another body.
      {"DROP TRIGGER trg_qa_vfolder_del; CREATE TRIGGER trg_qa_vfolder_del AFTER DELETE ON vfolders BEGIN "
       "DELETE FROM items; END",
       "the library holds a trigger \"trg_qa_vfolder_del\" that Marlun Studio does not make; it was not opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    TempDir d;
    const auto path = d / "lib.db";
    {
      auto lib = open_library(path);
      ASSERT_TRUE(lib) << lib.error().display();
      // Gives the triggers something to destroy: a lock that is still marked unlocked, so locking
      // it again would change a row, and two items, so that a rating change on one could delete
      // the other.
      ASSERT_TRUE((*lib)->write([](db::Connection& w) {
        return w.execute_batch(R"SQL(
          INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p','p',0);
          INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES
            (1,1,'a.jpg','a.jpg','jpg',1,0,0),(2,1,'b.jpg','b.jpg','jpg',1,0,0);
          INSERT INTO vfolders(id,name,created_ms) VALUES(1,'locked',0);
          INSERT INTO vfolder_locks(vfolder_id,hash,unlocked) VALUES(1,'h',1);
        )SQL");
      }));
    }
    {
      // The object is added over a raw connection after the library is closed, as another program
      // working on the file would do.
      auto w = writer_connection(path);
      ASSERT_TRUE(w.execute_batch(c.sql));
    }
    // A log left here could hold the new object outside the main file, and the byte comparison
    // below would then not cover the whole database.
    ASSERT_FALSE(fs::exists(path.string() + "-wal"));
    const auto before = file_bytes(path);
    auto lib = open_library(path);
    ASSERT_FALSE(lib);
    EXPECT_EQ(lib.error().kind(), CoreError::Kind::InvalidArgument);
    // text() is the message alone, while display() puts the kind in front, as in "invalid
    // argument: ..." further down.
    EXPECT_EQ(lib.error().text(), c.error);
    EXPECT_EQ(file_bytes(path), before);
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));
    EXPECT_FALSE(fs::exists(path.string() + "-shm"));
  }
}

namespace {

// Opens the library args[0], as one of several processes at once.
MARLUN_CHILD_ROLE(open_one_library) {
  // The exit code is all that the parent test compares, so the reason for a failure goes to
  // stderr.
  auto lib = open_library(args.at(0), kFixedClock);
  if (lib) return 0;
  std::fprintf(stderr, "open: %s\n", lib.error().display().c_str());
  return 1;
}

// The same args[2] times args[1] ms later: the programs of a user who
// starts one a moment after another.
MARLUN_CHILD_ROLE(open_one_library_later) {
  // With args[1] = 15 and args[2] = 3 the wait is 45 ms. The test passes only the path and the
  // step, so args[2] is added by run_role_in_processes.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args.at(1)) * std::stoi(args.at(2))));
  // Only args[0] is read there, so the extra arguments do no harm.
  return open_one_library(args);
}

}  // namespace

TEST(Migrate, ProcessesOpeningOneFileAtOnceAllSucceed) {
  constexpr int kProcesses = 6;
  // The three starts take different ways through the open: the file has to be created, an existing
  // one has to get its whole schema, or an old library has to be backed up and upgraded.
  for (int version : {-1, 0, 3}) {  // -1: no file yet
    SCOPED_TRACE(version);
    TempDir d;
    const auto path = d / "lib.db";
    // At version 0 there is no folders table yet, so only the version 3 file gets a row.
    if (version >= 0)
      make_fixture(path, version, version > 0 ? "INSERT INTO folders(path,name,added_at_ms) VALUES('/p','p',0);" : "");
    auto codes = marlun::testing::run_role_in_processes("open_one_library", kProcesses, {path.string()});
    // One exit code per process: those that lose the race must wait and then find the work done,
    // not fail because the file is locked or a table exists already.
    EXPECT_EQ(codes, std::vector<int>(kProcesses, 0));
    auto c = writer_connection(path);
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), kSchemaVersion);
    // The row from the old file must still be there once after six opens.
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM folders"), version > 0 ? 1 : 0);
    EXPECT_EQ(backups_in(d.path()).size(), version > 0 ? 1u : 0u);  // the one process that upgraded
  }
}

// One process makes the library while the next ones, started moments apart,
// look at the file before they write to it: each such look reads one state
// of the file, never the version from before the library was made and the
// tables from after.
TEST(Migrate, ProcessesOpeningANewFileMomentsApartAllSucceed) {
  constexpr int kProcesses = 10;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    TempDir d;
    const auto path = d / "lib.db";
    // Odd rounds start from a file at version 0, even rounds from no file at all.
    if (round % 2) make_fixture(path, 0, "");
    // The step between starts grows from 15 ms in round 0 to 40 ms in round 5, so that the later
    // processes look at the file at different moments of its creation.
    auto codes = marlun::testing::run_role_in_processes("open_one_library_later", kProcesses,
                                                        {path.string(), std::to_string(15 + 5 * round)});
    EXPECT_EQ(codes, std::vector<int>(kProcesses, 0));
    auto c = writer_connection(path);
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), kSchemaVersion);
  }
}

TEST(Migrate, NegativeVersionRunsAllStepsWithoutBackup) {
  TempDir d;
  auto path = d / "lib.db";
  {
    auto c = writer_connection(path);
    // SQLite stores user_version as a signed number, so a file can carry a negative one. It counts
    // as older than the first step, and like version 0 it gives no reason for a backup.
    ASSERT_TRUE(c.execute_batch("PRAGMA user_version=-3;"));
  }
  ASSERT_TRUE(open_library(path));
  auto c = writer_connection(path);
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), kSchemaVersion);
  EXPECT_TRUE(backups_in(d.path()).empty());
}

TEST(Migrate, EveryOpenLocksFoldersAgainAndDropsAccessCodes) {
  TempDir d;
  auto path = d / "lib.db";
  {
    // The library lives only in this scope: the reset under test belongs to opening, so the file
    // must be closed and opened again.
    auto lib = *open_library(path);
    auto r = lib->write([](db::Connection& c) {
      // The first album holds its access code twice, in the column and inside the settings JSON.
      // The second has settings that are not JSON at all.
      return c.execute_batch(R"SQL(
        INSERT INTO vfolders(id,name,created_ms) VALUES(1,'a',0),(2,'b',0);
        INSERT INTO vfolder_locks(vfolder_id,hash,unlocked) VALUES(1,'h',1),(2,'h',1);
        INSERT INTO proof_albums(server_url,title,settings_json,created_ms,access_code)
          VALUES('https://p','t','{"album":{"accessCode":"1234","title":"t"}}',0,'1234'),
                ('https://p','u','not json',0,NULL);
      )SQL");
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  ASSERT_TRUE(open_library(path));
  auto c = writer_connection(path);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM vfolder_locks WHERE unlocked<>0"), 0);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM proof_albums WHERE access_code IS NOT NULL"), 0);
  // Only the accessCode entry goes; the rest of the settings object must survive, here the title.
  EXPECT_EQ(*c.query_scalar<std::string>("SELECT settings_json FROM proof_albums WHERE title='t'"),
            "{\"album\":{\"title\":\"t\"}}");
  // SQLite's JSON functions raise an error on malformed text, so the cleanup must pass over such a
  // row. Otherwise one bad value would keep the library from opening.
  EXPECT_EQ(*c.query_scalar<std::string>("SELECT settings_json FROM proof_albums WHERE title='u'"), "not json");
}

// Each proofing server counts its own album ids. A version-7 file held them
// unique across servers; the upgrade keeps every album with its id, so the
// photos, rounds and regions that point at it keep their links.
TEST(Migrate, Version7ProofAlbumsKeepTheirRowsAndLinksAndTakeRemoteIdsPerServer) {
  TempDir d;
  const auto path = d / "lib.db";
  // Albums 1 and 2 are published with remote ids, and album 3 is a draft whose remote id is NULL.
  // Album 1 has a photo, two rounds and a region, album 2 has one photo, so a lost or swapped
  // album id would show.
  make_fixture(path, 7, R"SQL(
    INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p','p',0);
    INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES(10,1,'a.jpg','a.jpg','jpg',1,0,0);
    INSERT INTO proof_albums(id,remote_id,server_url,title,slug,url,settings_json,status,last_seq,created_ms)
      VALUES(1,'al1','https://a.example','Cưới','s1','https://a.example/g/s1','{}','published',2,5),
            (2,'al2','https://a.example','Lễ','s2','https://a.example/g/s2','{}','published',0,6),
            (3,NULL,'https://a.example','Nháp',NULL,NULL,'{}','draft',0,7);
    INSERT INTO proof_photos(id,album_id,item_id,remote_id,quick_hash,file_name,sort_order,state,updated_ms)
      VALUES(1,1,10,'ph1','h','a.jpg',0,'done',0),(2,2,10,'ph2','h','a.jpg',0,'done',0);
    INSERT INTO proof_rounds(album_id,seq,picked_count,extra_count,extra_amount,submitted_ms,fetched_ms,snapshot_json)
      VALUES(1,1,3,0,0,1,1,'{}'),(1,2,4,0,0,2,2,'{}');
    INSERT INTO proof_regions(remote_id,album_id,item_id,x,y,w,h,first_seq,last_seq,updated_ms)
      VALUES('rg1',1,10,0,0,1,1,1,2,0);
  )SQL");
  // The columns are named one by one, so that a column added by the upgrade does not change the
  // dump.
  const std::string albums =
      "SELECT id,remote_id,server_url,title,slug,url,status,last_seq,created_ms FROM proof_albums ORDER BY id";
  // The constant first column tells the three tables apart in one sorted list. Regions get 0 in
  // place of an id, as only their album matters here.
  const std::string links =
      "SELECT 'photo',id,album_id FROM proof_photos UNION ALL SELECT 'round',seq,album_id FROM proof_rounds "
      "UNION ALL SELECT 'region',0,album_id FROM proof_regions ORDER BY 1,2,3";
  // Opens a connection of its own at each call, so the same dump can run before the upgrade and
  // after it.
  auto dump = [&](const std::string& sql) {
    auto c = writer_connection(path);
    return *(*c.prepare(sql)).collect([](db::Row r) -> Result<std::string> {
      std::string line;
      for (int i = 0; i < r.column_count(); ++i) {
        const db::SqlValue v = TRY(r.value(i));
        // NULL is written out as a word, so that it cannot pass for an empty text. The bar after
        // each value keeps neighbours apart: 1 and 12 give "1|12|", not "112".
        if (const auto* t = std::get_if<std::string>(&v.v))
          line += *t;
        else if (const auto* n = std::get_if<std::int64_t>(&v.v))
          line += std::to_string(*n);
        else
          line += "NULL";
        line += '|';
      }
      return line;
    });
  };
  const auto albums_before = dump(albums);
  const auto links_before = dump(links);
  // Two photos, two rounds and one region. The count guards against comparing two empty lists
  // later.
  ASSERT_EQ(links_before.size(), 5u);

  auto lib = open_library(path, kFixedClock);
  ASSERT_TRUE(lib) << lib.error().display();
  EXPECT_EQ(dump(albums), albums_before);
  EXPECT_EQ(dump(links), links_before);
  {
    auto c = writer_connection(path);
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), kSchemaVersion);
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
  }
  auto backups = backups_in(d.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].filename(), "backup-v7-2026-03-09");

  // Another server's album may carry the same id; a second one of the same server may not.
  auto insert = [&](std::string_view server) {
    return (*lib)->write([&](db::Connection& c) {
      return c.execute(
          "INSERT INTO proof_albums(remote_id,server_url,title,settings_json,created_ms) VALUES('al1',?,'t','{}',9)",
          server);
    });
  };
  EXPECT_TRUE(insert("https://b.example"));
  // Album 1 already holds 'al1' on this server, so the pair of server and remote id would occur
  // twice.
  auto twice = insert("https://a.example");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind(), CoreError::Kind::Sqlite);
  // The rows still hang off their album: deleting it takes them along.
  ASSERT_TRUE((*lib)->write([](db::Connection& c) { return c.execute("DELETE FROM proof_albums WHERE id=1"); }));
  // Only the photo of album 2 remains, shown as tag, id and album. The photo, both rounds and the
  // region of album 1 went with it.
  EXPECT_EQ(dump(links), (std::vector<std::string>{"photo|2|2|"}));
}

// A bulk write cut short may leave item indexes out; the next open builds
// them again as the schema makes them, and builds nothing twice.
TEST(Migrate, EveryOpenBuildsTheItemIndexesABulkWriteLeftOut) {
  TempDir d;
  auto path = d / "lib.db";
  // Name and SQL text of each index that was made by a statement; those SQLite makes by itself
  // have no text and are left out.
  auto schema = [&] {
    auto c = writer_connection(path);
    auto st = *c.prepare(
        "SELECT name || ': ' || sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name");
    return *st.collect([](db::Row r) { return r.text(0); });
  };
  ASSERT_TRUE(open_library(path));
  const auto made = schema();
  // Ties the list used for rebuilding to the schema: each entry must match the stored text to the
  // letter, or a rebuilt index would make the file differ from a new one.
  for (const auto& ix : rebuildable_item_indexes())
    EXPECT_NE(std::find(made.begin(), made.end(), fmt::format("{}: {}", ix.name, ix.sql)), made.end()) << ix.name;
  {
    // A row is added first, so that the rebuilt indexes have content to pick up and are not just
    // declared.
    auto c = writer_connection(path);
    ASSERT_TRUE(c.execute_batch(
        "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p','p',1);"
        "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES(1,'a','a','jpg',5,1,1);"));
    // idx_items_rating stays in place, so the open meets missing and present indexes together and
    // must not fail on the one that exists.
    for (const auto& ix : rebuildable_item_indexes())
      if (ix.name != "idx_items_rating") {
        ASSERT_TRUE(c.execute_batch(fmt::format("DROP INDEX {}", ix.name)));
      }
  }
  ASSERT_TRUE(open_library(path));
  EXPECT_EQ(schema(), made);
  auto c = writer_connection(path);
  // INDEXED BY makes the query fail if the index is missing or cannot be used, so the count of 1
  // comes from the rebuilt index itself.
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM items INDEXED BY idx_items_size WHERE size=5"), 1);
}

// A library written before items carried their name keys, at an older
// version or at this one, gets every item keyed and the keys' index at its
// next open; an item keyed already keeps its key.
// A library the previous build wrote: no record of what its sidecars said,
// no sidecar stamps, no text of an unconfirmed write. It opens with all three
// and keeps its rows; its synced items count as synced.
TEST(Migrate, ALibraryFromBeforeTheSidecarGroundOpensWithItAndKeepsItsRows) {
  TempDir d;
  const fs::path path = d / "lib.db";
  ASSERT_TRUE(open_library(path));
  {
    auto c = writer_connection(path);
    // The version number is left as it is, so the open cannot rely on version steps alone and has
    // to look for the missing table and columns.
    ASSERT_TRUE(c.execute_batch(
        "DROP TABLE xmp_taken; ALTER TABLE items DROP COLUMN xmp_stamp; ALTER TABLE xmp_written DROP COLUMN "
        "writing_says; INSERT INTO folders(path,name,added_at_ms) VALUES('/p','p',0); "
        "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,xmp_mtime_ms) "
        "VALUES(1,'a.nef','a.nef','nef',1,1,1,5000); "
        "INSERT INTO xmp_written(item_id,on_disk,writing,events_through) VALUES(1,11,22,3);"));
  }
  ASSERT_TRUE(open_library(path));
  auto c = writer_connection(path);
  EXPECT_TRUE(names_of(c, "table").contains("xmp_taken"));
  EXPECT_EQ(columns_of(c, "items").back(), "xmp_stamp");
  // writing_says comes last, since a column added to an existing table goes to the end.
  EXPECT_EQ(columns_of(c, "xmp_written"),
            (std::vector<std::string>{"item_id", "on_disk", "writing", "events_through", "writing_says"}));
  EXPECT_EQ(scalar(c, "SELECT xmp_mtime_ms FROM items WHERE id=1"), 5000);
  // The added column starts as NULL for the old item: no stamp is known for it, and none is made
  // up.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM items WHERE xmp_stamp IS NULL"), 1);
  // 11 + 22 + 3 = 36. A sum with a NULL in it is NULL in SQL, so losing any of the three values
  // would show.
  EXPECT_EQ(scalar(c, "SELECT on_disk + writing + events_through FROM xmp_written WHERE item_id=1"), 36);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM xmp_taken"), 0);
  // A second open finds everything in place and changes nothing.
  ASSERT_TRUE(open_library(path));
  auto again = writer_connection(path);
  EXPECT_EQ(columns_of(again, "items").back(), "xmp_stamp");
}

TEST(Migrate, ItemsOfALibraryWithoutNameKeysAreKeyedAtOpen) {
  // No item ids are given, so in an empty table these three get 1, 2 and 3, which the checks below
  // use.
  const std::string items =
      "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p','p',1);"
      "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES"
      "(1,'a/IMG_0001-Edit.JPG','IMG_0001-Edit.JPG','jpg',5,1,1),(1,'Cô Dâu copy.jpg','Cô Dâu copy.jpg','jpg',5,1,1),"
      "(1,'.hidden','.hidden','',5,1,1);";
  struct Case {
    const char* what;
    int version;
    std::string before_open;  // on a file of this version, before the open
  };
  // The second case leaves before_open empty, because its items go in by a separate path below,
  // after the key column is taken away.
  const Case cases[] = {
      {"version 6", 6, items},
      {"this version, an earlier build's file", static_cast<int>(kSchemaVersion), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    const fs::path p = d / "lib.db";
    if (c.version == kSchemaVersion) {
      ASSERT_TRUE(open_library(p));
      auto w = writer_connection(p);
      // The index has to go first, as SQLite refuses to drop a column that an index still uses.
      // The items are inserted last, so they have never had a key.
      ASSERT_TRUE(w.execute_batch("DROP INDEX idx_items_name_key; ALTER TABLE items DROP COLUMN name_key;" + items));
    } else {
      make_fixture(p, c.version, c.before_open.c_str());
    }
    // Many keyed in batches, one keyed already.
    {
      auto w = writer_connection(p);
      // Twelve statements of 1000 rows each, which is enough to make the keying at open work
      // through a large table. For k = 7 the row has the path 'b/00007.jpg' and the name
      // 'P_7-2.jpg'.
      for (int i = 0; i < 12000; i += 1000) {
        std::string sql = "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES";
        for (int k = i; k < i + 1000; ++k)
          sql += fmt::format("{0}(1,'b/{1:05}.jpg','P_{1}-2.jpg','jpg',1,1,1)", k > i ? "," : "", k);
        ASSERT_TRUE(w.execute_batch(sql));
      }
    }
    ASSERT_TRUE(open_library(p));
    auto w = writer_connection(p);
    EXPECT_EQ(scalar(w, "SELECT count(*) FROM items WHERE name_key IS NULL"), 0);
    // The fallback text makes a query without a result show up as a failed comparison.
    const auto text = [&](const char* sql) { return w.query_scalar<std::string>(sql).value_or("(none)"); };
    // The ending and the marks of an edit or a copy are dropped and the rest is folded:
    // "IMG_0001-Edit.JPG" gives "img_0001" and "Cô Dâu copy.jpg" gives "co dau". The dot that
    // starts ".hidden" does not count as the start of an ending. The inner query fixes the order
    // for group_concat.
    EXPECT_EQ(text("SELECT group_concat(name_key, '|') FROM (SELECT name_key FROM items WHERE id<=3 ORDER BY id)"),
              "img_0001|co dau|.hidden");
    // The row added last, so the keying did reach the end of the table. The "-2" is dropped as a
    // copy number.
    EXPECT_EQ(text("SELECT name_key FROM items WHERE name='P_11999-2.jpg'"), "p_11999");
    // Only 'P_7-2.jpg' gives this key; names such as 'P_70-2.jpg' have longer ones. INDEXED BY
    // also proves that the index was made again.
    EXPECT_EQ(scalar(w, "SELECT count(*) FROM items INDEXED BY idx_items_name_key WHERE name_key='p_7'"), 1);
    // 'kept' is not what the name would give, so a second open that computed the key anew would
    // overwrite it.
    ASSERT_TRUE(w.execute_batch("UPDATE items SET name_key='kept' WHERE id=1"));
    ASSERT_TRUE(open_library(p));
    EXPECT_EQ(text("SELECT name_key FROM items WHERE id=1"), "kept");
  }
}

TEST(Migrate, LegacyImportColumnsAreRenamedAndIndexed) {
  TempDir d;
  auto path = d / "lib.db";
  // Turns a version 6 file into one whose import columns carry another prefix, with an index under
  // another name and a folder of that kind. The regular index is dropped first, since RENAME
  // COLUMN would otherwise carry it along under its usual name.
  make_fixture(path, 6, R"SQL(
    DROP INDEX idx_items_import;
    ALTER TABLE items RENAME COLUMN import_id TO xyz_id;
    ALTER TABLE items RENAME COLUMN import_mtime TO xyz_mtime;
    CREATE INDEX idx_old_xyz ON items(xyz_id);
    INSERT INTO folders(path,name,added_at_ms,kind) VALUES('/a','a',0,'xyz'),('/b','b',0,'dir');
  )SQL");
  auto lib = open_library(path, kFixedClock);
  ASSERT_TRUE(lib) << lib.error().display();
  auto c = writer_connection(path);
  auto cols = columns_of(c, "items");
  EXPECT_NE(std::find(cols.begin(), cols.end(), "import_id"), cols.end());
  EXPECT_NE(std::find(cols.begin(), cols.end(), "import_mtime"), cols.end());
  // Renaming the column also rewrites the text of idx_old_xyz, which would then match here as
  // well. A count of 1 means that the old index did not survive beside the regular one.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM sqlite_master WHERE type='index' AND sql LIKE '%(import_id)%'"), 1);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM sqlite_master WHERE name='idx_items_import'"), 1);
  // The folder kind that matches the old column prefix becomes 'import', while 'dir' is left
  // alone.
  EXPECT_EQ(*c.query_scalar<std::string>("SELECT group_concat(kind) FROM (SELECT kind FROM folders ORDER BY id)"),
            "import,dir");
}

TEST(Migrate, AmbiguousImportColumnFailsAndResumesWithANewBackup) {
  TempDir d;
  auto path = d / "lib.db";
  // Leaves two text columns ending in _id that could each be the import id. The types are spelled
  // TEXT and text to show that case does not matter when candidates are picked.
  make_fixture(path, 6, R"SQL(
    DROP INDEX idx_items_import;
    ALTER TABLE items DROP COLUMN import_id;
    ALTER TABLE items ADD COLUMN web_id TEXT;
    ALTER TABLE items ADD COLUMN shop_id text;
  )SQL");
  // The second attempt must meet the same file and fail in the same way, which it would not if the
  // first had kept part of its work.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto lib = open_library(path, kFixedClock);
    ASSERT_FALSE(lib);
    EXPECT_EQ(lib.error().kind(), CoreError::Kind::InvalidArgument);
    EXPECT_EQ(lib.error().display(), "invalid argument: items: more than one column could be import_id");
  }
  auto c = writer_connection(path);
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), 6);
  auto backups = backups_in(d.path());
  // Each attempt makes its backup before the step that fails. On the same date the second gets the
  // suffix "-2", so the first copy is not overwritten.
  ASSERT_EQ(backups.size(), 2u);
  EXPECT_EQ(backups[0].filename(), "backup-v6-2026-03-09");
  EXPECT_EQ(backups[1].filename(), "backup-v6-2026-03-09-2");
}

TEST(Migrate, BackupOfPathWithoutFileNameFails) {
  auto c = db::Connection::open(":memory:", kWriterOpenFlags);
  // A path that ends in a slash has an empty filename() in std::filesystem, so there is no name to
  // give the copy.
  auto r = backup_library_file(*c, "some/dir/", "v1", fixed_clock());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid argument: database path has no file name");
}

TEST(Migrate, LegacyKindRules) {
  // "import" counts with or without a legacy name. A legacy name counts only on an exact match, so
  // "Web" does not pass for "web", and "dir" is no import kind.
  EXPECT_TRUE(is_import_kind_or("import", std::nullopt));
  EXPECT_TRUE(is_import_kind_or("web", std::string("web")));
  EXPECT_FALSE(is_import_kind_or("Web", std::string("web")));
  EXPECT_FALSE(is_import_kind_or("dir", std::nullopt));
}

TEST(Migrate, ImportColumnCandidates) {
  struct Case {
    const char* columns;
    std::vector<ColumnRename> want;
    // The old kind name taken from the id column, as "web" from web_id; nullopt if there is none
    // to use.
    std::optional<std::string> legacy;
  };
  // The first case has columns that must be left alone: the schema's own ids and an n_id that is
  // not text. dir_id and _id are still renamed but give no legacy kind, since "dir" is a kind of
  // its own and the other prefix is empty.
  const Case cases[] = {
      {"file_id TEXT, folder_id TEXT, parent_id TEXT, n_id INTEGER", {}, std::nullopt},
      {"web_id Text, web_mtime INTEGER", {{"web_id", "import_id"}, {"web_mtime", "import_mtime"}}, "web"},
      {"dir_id TEXT", {{"dir_id", "import_id"}}, std::nullopt},
      {"import_id TEXT, web_id TEXT", {}, std::nullopt},  // already there: nothing to rename
      {"_id TEXT", {{"_id", "import_id"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto conn = *db::Connection::open(":memory:", kWriterOpenFlags);
    ASSERT_TRUE(conn.execute_batch(std::string("CREATE TABLE items(id INTEGER PRIMARY KEY, ") + c.columns + ")"));
    auto got = read_table_columns(conn, "items");
    ASSERT_TRUE(got) << got.error().display();
    // Despite its name, read_table_columns gives the renames to carry out, not the columns of the
    // table.
    EXPECT_EQ(*got, c.want) << c.columns;
    EXPECT_EQ(*find_legacy_import_id_column(conn), c.legacy) << c.columns;
  }
}
