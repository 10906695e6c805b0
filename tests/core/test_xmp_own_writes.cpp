// The library's own sidecar writes against the read-back, and the sidecars
// that still wait for a write: a sidecar the library wrote never undoes a
// newer edit, even when the process died before it recorded the sidecar's
// time; a sidecar that could not be written waits in the library until it is.
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/editing/ratings.hpp"
#include "core/editing/tags.hpp"
#include "core/xmp/sidecar_journal.hpp"
#include "core/xmp/sidecar_writer.hpp"
#include "core/xmp/xmp_reader.hpp"
#include "core/xmp/xmp_sync.hpp"
#include "platform/os/temp_files.hpp"
#include "platform/os/volumes.hpp"
#include "tests/core/xmp_fixtures.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/sidecar_kill.hpp"
#include "tests/support/warning_log.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TestLibrary;
using testing::WarningLog;
using testing::write_file;

class OwnSidecars : public ::testing::Test {
 protected:
  void SetUp() override {
    photos_ = lib_.dir / "photos";
    fs::create_directories(photos_);
    folder_ = lib_.folder(photos_.string());
    lib_.db->set_folder_online(folder_, true);
    settings(true, true);
  }

  void settings(bool read, bool write) {
    lib_.sql(fmt::format("INSERT OR REPLACE INTO settings(key,value) VALUES('xmp_read','{}'),('xmp_write','{}')",
                         read ? 1 : 0, write ? 1 : 0));
  }

  std::int64_t add(const std::string& rel, std::int64_t rating) {
    write_file(photos_ / rel, "raw bytes");
    lib_.sql(fmt::format(
        "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,rating) "
        "VALUES({},'{}','{}','{}',1,1,1,{})",
        folder_, rel, fs::path(rel).filename().string(), fs::path(rel).extension().string().substr(1), rating));
    return lib_.scalar<std::int64_t>("SELECT max(id) FROM items");
  }

  Result<XmpWriteCounts> write(std::vector<std::int64_t> ids, const SidecarFileSeams& seams = {}) {
    return write_item_xmp_sidecars(*lib_.db, ids, seams);
  }
  XmpSyncStats sync() {
    auto r = sync_folder_from_xmp(*lib_.db, *volumes_, folder_);
    EXPECT_TRUE(r) << r.error().display();
    if (!r) return {};
    r->elapsed_ms = 0;
    return *r;
  }

  std::int64_t rating(std::int64_t id) {
    return lib_.scalar<std::int64_t>(fmt::format("SELECT rating FROM items WHERE id={}", id));
  }
  std::int64_t xmp_events() { return lib_.scalar<std::int64_t>("SELECT count(*) FROM events WHERE actor='xmp'"); }
  std::vector<std::int64_t> pending() {
    auto r = list_xmp_pending(*lib_.db);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::vector<std::int64_t>{};
  }
  std::optional<std::int64_t> sidecar_rating(const std::string& stem) {
    auto text = read_sidecar_text(photos_ / (stem + ".xmp"));
    if (!text) return std::nullopt;
    auto rec = read_xmp_record(*text);
    return rec ? rec->rating : std::nullopt;
  }

  TestLibrary lib_;
  fs::path photos_;
  std::int64_t folder_ = 0;
  std::shared_ptr<const platform::VolumeProvider> volumes_ = platform::linux_volume_provider();
};

// What a kill leaves of a write that renamed its sidecar into place: the
// sidecar's time not recorded, and the library's memory of the text still
// "being written" or already "in place".
enum class KilledAt { BeforeTheTime, BeforeTheRecord };

TEST_F(OwnSidecars, ASidecarTheLibraryWroteNeverUndoesAnEditMadeWhileItWasWritten) {
  for (KilledAt killed : {KilledAt::BeforeTheTime, KilledAt::BeforeTheRecord}) {
    SCOPED_TRACE(killed == KilledAt::BeforeTheTime ? "before the time" : "before the record");
    const std::string stem = killed == KilledAt::BeforeTheTime ? "time" : "record";
    const auto id = add(stem + ".nef", 2);
    // The user sets 5 stars after the writer read the 2, before its rename.
    SidecarFileSeams seams;
    seams.before_rename = [&](const fs::path&) { ASSERT_TRUE(set_item_rating(*lib_.db, id, 5)); };
    auto counts = write({id}, seams);
    ASSERT_TRUE(counts) << counts.error().display();
    ASSERT_EQ(sidecar_rating(stem), 2);
    lib_.sql(fmt::format("UPDATE items SET xmp_mtime_ms=NULL WHERE id={}", id));
    // The file system's clock is coarse: a rename right after the edit may
    // carry an earlier time. A real writer renames long after the edits it missed.
    testing::set_mtime_ms(photos_ / (stem + ".xmp"), lib_.db->now_ms() + 1000);
    if (killed == KilledAt::BeforeTheRecord)
      lib_.sql(fmt::format("UPDATE xmp_written SET writing=on_disk, on_disk=NULL WHERE item_id={}", id));

    const XmpSyncStats stats = sync();
    EXPECT_EQ(rating(id), 5) << "the read-back took the library's own sidecar for an outside edit";
    EXPECT_EQ(xmp_events(), 0);
    // The sidecar is behind the library, and is written again.
    EXPECT_EQ(stats.read, 0u);
    EXPECT_EQ(stats.written, 1u);
    EXPECT_EQ(sidecar_rating(stem), 5);
    // Nothing further to read.
    EXPECT_EQ(sync().read, 0u);
    EXPECT_EQ(rating(id), 5);
  }
}

TEST_F(OwnSidecars, AnOlderOwnSidecarLeftInPlaceByACutShortWriteIsStillKnown) {
  const auto id = add("chain.nef", 1);
  // The first write renamed its sidecar, and its time was never recorded.
  ASSERT_TRUE(write({id}));
  lib_.sql(fmt::format("UPDATE items SET xmp_mtime_ms=NULL WHERE id={}", id));
  // The next one died before its rename.
  ASSERT_TRUE(set_item_rating(*lib_.db, id, 3));
  SidecarFileSeams dies;
  dies.before_rename = [](const fs::path&) { throw std::runtime_error("killed"); };
  EXPECT_THROW((void)write({id}, dies), std::runtime_error);
  ASSERT_EQ(sidecar_rating("chain"), 1);
  ASSERT_TRUE(set_item_rating(*lib_.db, id, 4));
  testing::set_mtime_ms(photos_ / "chain.xmp", lib_.db->now_ms() + 1000);

  sync();
  EXPECT_EQ(rating(id), 4);
  EXPECT_EQ(xmp_events(), 0);
  EXPECT_EQ(sidecar_rating("chain"), 4);
}

TEST_F(OwnSidecars, ASidecarChangedByAnotherProgramIsStillReadBack) {
  const auto id = add("theirs.nef", 2);
  ASSERT_TRUE(write({id}));
  const fs::path sidecar = photos_ / "theirs.xmp";
  write_file(sidecar, testing::xmp_sidecar({.rating = "4"}));
  testing::set_mtime_ms(sidecar, lib_.db->now_ms() + 10'000);
  EXPECT_EQ(sync().read, 1u);
  EXPECT_EQ(rating(id), 4);
  EXPECT_EQ(xmp_events(), 1);
}

TEST_F(OwnSidecars, ASidecarThatCouldNotBeWrittenWaitsUntilItIs) {
  const struct {
    int error;
    const char* text;
  } disks[] = {
      {ENOSPC, "No space left on device (os error 28)"},
      {EROFS, "Read-only file system (os error 30)"},
      {EACCES, "Permission denied (os error 13)"},
  };
  for (const auto& disk : disks) {
    SCOPED_TRACE(disk.text);
    const std::string stem = "e" + std::to_string(disk.error);
    const auto id = add(stem + ".nef", 3);
    const std::int64_t ids[] = {id};
    ASSERT_TRUE(mark_xmp_pending(*lib_.db, ids));
    SidecarFileSeams broken;
    broken.write_text = [&](int, std::string_view) -> Status { return fail(CoreError::io_errno(disk.error)); };
    WarningLog log;
    auto counts = write({id}, broken);
    ASSERT_TRUE(counts) << counts.error().display();
    EXPECT_EQ(*counts, (XmpWriteCounts{0, 1, {{folder_, photos_.string(), disk.text}}}));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find(disk.text), std::string::npos) << log.lines()[0];
    EXPECT_EQ(pending(), std::vector<std::int64_t>{id});
    EXPECT_FALSE(fs::exists(photos_ / (stem + ".xmp")));
    for (const auto& e : fs::directory_iterator(photos_)) EXPECT_FALSE(e.path().string().ends_with(".tmp"));

    // A failure that was not asked for waits as well.
    const auto other = add(stem + "-other.nef", 1);
    ASSERT_TRUE(write({other}, broken));
    EXPECT_EQ(pending(), (std::vector<std::int64_t>{id, other}));

    // The disk is back.
    counts = write(pending());
    ASSERT_TRUE(counts) << counts.error().display();
    EXPECT_EQ(*counts, (XmpWriteCounts{2, 0, {}}));
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(sidecar_rating(stem), 3);
  }
}

TEST_F(OwnSidecars, AnAskMadeWhileTheWriterRunsOutlivesThatWrite) {
  const auto id = add("again.nef", 1);
  const std::int64_t ids[] = {id};
  ASSERT_TRUE(mark_xmp_pending(*lib_.db, ids));
  SidecarFileSeams seams;
  seams.before_rename = [&](const fs::path&) {
    ASSERT_TRUE(set_item_rating(*lib_.db, id, 5));
    ASSERT_TRUE(mark_xmp_pending(*lib_.db, ids));
  };
  ASSERT_TRUE(write({id}, seams));
  EXPECT_EQ(pending(), std::vector<std::int64_t>{id}) << "the 5 is not in the sidecar yet";
  ASSERT_TRUE(write(pending()));
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(sidecar_rating("again"), 5);
}

TEST_F(OwnSidecars, WhatCanNeverBeWrittenStopsWaitingAndAnOfflineFolderKeepsItsOwn) {
  const auto missing = add("gone.nef", 3);
  lib_.sql(fmt::format("UPDATE items SET missing=1 WHERE id={}", missing));
  const auto unsafe = add("u.nef", 3);
  lib_.sql(fmt::format("UPDATE items SET rel_path='../u.nef' WHERE id={}", unsafe));
  const fs::path away = lib_.dir / "away";
  const std::int64_t away_folder = lib_.folder(away.string());
  write_file(away / "o.nef", "raw");
  lib_.sql(fmt::format(
      "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,rating) VALUES({},'o.nef','o.nef',"
      "'nef',1,1,1,2)",
      away_folder));
  const auto offline = lib_.scalar<std::int64_t>("SELECT max(id) FROM items");
  lib_.db->set_folder_online(away_folder, false);
  const std::int64_t ids[] = {missing, unsafe, offline};
  ASSERT_TRUE(mark_xmp_pending(*lib_.db, ids));
  auto counts = write({missing, unsafe, offline});
  ASSERT_TRUE(counts) << counts.error().display();
  EXPECT_EQ(*counts, (XmpWriteCounts{0, 0, {}}));
  EXPECT_EQ(pending(), std::vector<std::int64_t>{offline});

  lib_.db->set_folder_online(away_folder, true);
  ASSERT_TRUE(write(pending()));
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(fs::exists(away / "o.xmp"));
}

TEST_F(OwnSidecars, WorkingFilesOfKilledWritersGoAtTheFoldersNextWriteOrScan) {
  const auto id = add("w.nef", 4);
  const std::string dead = fmt::format(".w.xmp.marlun-{}-7.tmp", testing::ended_process_id());
  const std::string mine = platform::working_file_name("w.xmp");
  write_file(photos_ / dead, "cut short");
  write_file(photos_ / mine, "being written");
  ASSERT_TRUE(write({id}));
  EXPECT_FALSE(fs::exists(photos_ / dead));
  EXPECT_TRUE(fs::exists(photos_ / mine));

  write_file(photos_ / dead, "cut short");
  sync();
  EXPECT_FALSE(fs::exists(photos_ / dead));
  EXPECT_TRUE(fs::exists(photos_ / mine));
}

// Another program saves an item's sidecar as it finds it, with 4 stars: what
// else the sidecar says is what the library last wrote there.
void save_elsewhere_with_four_stars(const fs::path& sidecar, std::int64_t at_ms) {
  const testing::Look look = testing::sidecar_look(sidecar);
  write_file(sidecar, testing::xmp_sidecar(
                          {.rating = "4", .subjects = std::vector<std::string>(look.tags.begin(), look.tags.end())}));
  testing::set_mtime_ms(sidecar, at_ms);
}

// Renaming, merging or deleting a tag asks for the sidecars of its items in
// the same transaction, and the read-back keeps such an edit until it is
// written: a sidecar that another program saved before the library wrote
// the new name in gives its own change, never the old name back.
TEST_F(OwnSidecars, ATagEditNotYetWrittenIsNeverUndoneByASidecarSavedElsewhere) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    std::function<Status()> edit;
    std::set<std::string> tags;
  };
  const Case cases[] = {
      {"rename",
       [&] { return testing::status_of(rename_tag_by_name(*lib_.db, "khách-cũ1", "khách-mới", SidecarAsk::Yes)); },
       {"khách-mới"}},
      {"merge",
       [&] { return testing::status_of(merge_tags_into_target(*lib_.db, Names{"khách-cũ2"}, "gộp", SidecarAsk::Yes)); },
       {"gộp"}},
      {"renames",
       [&] {
         const std::vector<TagRenamePair> pairs = {{"khách-cũ3", "đổi"}, {"đổi", "đổi-nữa"}};
         return testing::status_of(rename_tags_by_pairs(*lib_.db, pairs, SidecarAsk::Yes));
       },
       {"đổi-nữa"}},
      {"delete", [&] { return testing::status_of(delete_tag_by_name(*lib_.db, "khách-cũ4", SidecarAsk::Yes)); }, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stem = fmt::format("guest{}", ++n);
    const auto id = add(stem + ".nef", 1);
    const std::int64_t ids[] = {id};
    ASSERT_TRUE(add_tags_to_items(*lib_.db, ids, Names{fmt::format("khách-cũ{}", n), "giữ"}));
    ASSERT_TRUE(write({id}));
    const fs::path sidecar = photos_ / (stem + ".xmp");
    ASSERT_TRUE(c.edit());
    std::set<std::string> want = c.tags;
    want.insert("giữ");
    EXPECT_EQ(pending(), std::vector<std::int64_t>{id}) << "the edit asks for the sidecar with its change";

    save_elsewhere_with_four_stars(sidecar, lib_.db->now_ms() + 10'000);
    const XmpSyncStats stats = sync();
    auto looks = testing::library_looks(*lib_.db);
    ASSERT_TRUE(looks) << looks.error().display();
    EXPECT_EQ(looks->at(id), (testing::Look{4, std::nullopt, want})) << "the stars come in, the tags stay";
    EXPECT_EQ(testing::sidecar_look(sidecar), looks->at(id)) << "the sidecar is written with both";
    EXPECT_EQ(stats.written, 1u);
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(lib_.scalar<std::int64_t>(
                  fmt::format("SELECT count(*) FROM events WHERE actor='xmp' AND item_id={} AND kind<>'rating'", id)),
              0);
  }

  // Written out later than another program's saves: each of them keeps the edit.
  const auto id = add("late.nef", 1);
  const std::int64_t ids[] = {id};
  ASSERT_TRUE(add_tags_to_items(*lib_.db, ids, Names{"muộn-cũ"}));
  ASSERT_TRUE(write({id}));
  ASSERT_TRUE(rename_tag_by_name(*lib_.db, "muộn-cũ", "muộn-mới", SidecarAsk::Yes));
  settings(true, false);  // the write-back does not come to it for now
  const fs::path sidecar = photos_ / "late.xmp";
  for (int save = 1; save <= 2; ++save) {
    SCOPED_TRACE(save);
    save_elsewhere_with_four_stars(sidecar, lib_.db->now_ms() + 10'000 * save);
    sync();
    auto looks = testing::library_looks(*lib_.db);
    ASSERT_TRUE(looks);
    EXPECT_EQ(looks->at(id), (testing::Look{4, std::nullopt, {"muộn-mới"}}));
    EXPECT_EQ(pending(), std::vector<std::int64_t>{id});
  }
  settings(true, true);
  ASSERT_TRUE(write(pending()));
  EXPECT_EQ(testing::sidecar_look(sidecar), (testing::Look{4, std::nullopt, {"muộn-mới"}}));
  EXPECT_TRUE(pending().empty());
  // Written out, the item follows its sidecar again.
  write_file(sidecar, testing::xmp_sidecar({.rating = "2", .subjects = Names{"khác"}}));
  testing::set_mtime_ms(sidecar, lib_.db->now_ms() + 60'000);
  sync();
  auto looks = testing::library_looks(*lib_.db);
  ASSERT_TRUE(looks);
  EXPECT_EQ(looks->at(id), (testing::Look{2, std::nullopt, {"khác"}}));
}

// Which edits still wait to be written is told by the newest edit the
// written sidecar holds, not by times: a file's time is coarser than the
// clock edits are stamped by, so an edit made a moment before its sidecar
// was written may carry a later time than the sidecar's. Such an edit is in
// the sidecar and never keeps out another program's later change; an edit
// by an agent after the write is one still to write, as a local one is.
TEST_F(OwnSidecars, OnlyEditsAfterTheSidecarsLastWriteAreKeptFromAnotherProgramsSave) {
  struct Case {
    const char* name;
    bool agent_edit_after;  // an agent rates the photo 3 after the write
    bool writer_reads;      // the write-back meets the save first, else the sync
    std::int64_t rating;    // the library's after it
  };
  const Case cases[] = {
      {"read back by the sync", false, false, 4},
      {"read back by the write-back", false, true, 4},
      {"an agent's later stars kept by the sync", true, false, 3},
      {"an agent's later stars kept by the write-back", true, true, 3},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stem = fmt::format("coarse{}", ++n);
    const auto id = add(stem + ".nef", 0);
    const std::int64_t ids[] = {id};
    ASSERT_TRUE(add_tags_to_items(*lib_.db, ids, std::vector<std::string>{fmt::format("old{}", n)}));
    ASSERT_TRUE(set_item_rating(*lib_.db, id, 2));
    ASSERT_TRUE(write({id}));
    // The rating's time trails the sidecar's, as a coarse file clock gives it.
    lib_.sql(
        fmt::format("UPDATE events SET at_ms = (SELECT xmp_mtime_ms FROM items WHERE id={0}) + 3 "
                    "WHERE item_id={0} AND kind='rating'",
                    id));
    ASSERT_TRUE(rename_tag_by_name(*lib_.db, fmt::format("old{}", n), fmt::format("new{}", n), SidecarAsk::Yes));
    if (c.agent_edit_after) {
      lib_.sql(fmt::format("UPDATE items SET rating=3 WHERE id={}", id));
      lib_.sql(
          fmt::format("INSERT INTO events(item_id,kind,payload_json,at_ms,actor) "
                      "VALUES({},'rating','{{\"from\":2,\"to\":3}}',{},'ai:mcp')",
                      id, lib_.db->now_ms()));
    }
    const fs::path sidecar = photos_ / (stem + ".xmp");
    save_elsewhere_with_four_stars(sidecar, lib_.db->now_ms() + 10'000);
    if (c.writer_reads)
      ASSERT_TRUE(write(pending()));
    else
      sync();
    const testing::Look want{c.rating, std::nullopt, {fmt::format("new{}", n)}};
    auto looks = testing::library_looks(*lib_.db);
    ASSERT_TRUE(looks) << looks.error().display();
    EXPECT_EQ(looks->at(id), want);
    EXPECT_EQ(testing::sidecar_look(sidecar), want);
    EXPECT_TRUE(pending().empty());
  }
}

}  // namespace
}  // namespace marlun
