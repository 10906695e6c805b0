// The finished photos of proof albums: name keys, the "Hoàn thiện" folders
// found on disk, the scan against the versions sent, and the version store.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/proof/finals.hpp"
#include "core/proof/finals_delivery.hpp"
#include "core/proof/finals_summary.hpp"
#include "tests/core/finals_fixture.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;
using testing::FinalsLibrary;
using testing::kWrittenMs;

// Returns the first file of that name in scan order, or null. The pointer leads into scan.files,
// so it is valid only as long as that scan is neither destroyed nor assigned to.
const FinalFile* by_name(const FinalScan& scan, std::string_view name) {
  for (const FinalFile& f : scan.files)
    if (f.name == name) return &f;
  return nullptr;
}

TEST(FinalKeys, FileKeysDropEditAndCopyMarkers) {
  // The key drops the folder and the last extension, folds case and diacritics, then takes off a
  // copy marker and an edit marker, in that order from the end. A number goes only together with
  // "edit": "-edit-2" is dropped, while "-12" and " copy 2" stay. A name that is nothing but a
  // marker is kept, so that a key is not left empty, and the finished marker counts only when
  // written without a space.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"IMG_0001.CR3", "img_0001"},
      {"IMG_0001-edit.jpg", "img_0001"},
      {"IMG_0001_Edit.tif", "img_0001"},
      {"IMG_0001 Copy.jpg", "img_0001"},
      {"IMG_0001-edit copy.jpg", "img_0001"},
      {"IMG_0001-edit-2.jpg", "img_0001"},
      {"IMG_0001-12.jpg", "img_0001-12"},
      {"IMG_0001-0.jpg", "img_0001-0"},
      {"IMG_0001 copy 2.jpg", "img_0001 copy 2"},
      {"Cô dâu_HoànThiện.jpg", "co dau"},
      {"-edit.jpg", "-edit"},
      {"_hoanthien.jpg", "_hoanthien"},
      {"Ảnh.cưới.JPG", "anh.cuoi"},
      {"IMG_0001-edit", "img_0001"},
      {".hidden", ".hidden"},
      {"a.b.jpg", "a.b"},
      {"  IMG_7 -edit .jpg", "img_7"},
      {"x-hoàn thiện.jpg", "x-hoan thien"},
      {"x-HoànThiện.jpg", "x"},
      {"Shoot/IMG_3-edit.jpg", "img_3"},
      {"a\\b.jpg", "a\\b"},  // a backslash is part of a Linux name
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(final_file_key(name), key) << name;
}

TEST(FinalKeys, StemKeysKeepMarkersAndWordsFoldNames) {
  // Unlike the file key, the stem key leaves "-edit" in place, so an edit and its original have
  // different stem keys.
  EXPECT_EQ(final_stem_key("IMG_0001-edit.jpg"), "img_0001-edit");
  EXPECT_EQ(final_stem_key("Ảnh Cưới.JPG"), "anh cuoi");
  EXPECT_EQ(final_stem_key(".."), "..");

  // Runs of spaces, hyphens, underscores and no-break spaces become one space, and those at the
  // ends vanish. No space is ever put in, so "hoanthien" stays one word and differs from "hoan
  // thien".
  const std::pair<std::string_view, std::string_view> words[] = {
      {"Hoàn thiện", "hoan thien"},      {"HOAN-THIEN", "hoan thien"}, {"hoàn__thiện", "hoan thien"},
      {"HOÀN-THIỆN", "hoan thien"},      {"hoanthien", "hoanthien"},   {" -_ ", ""},
      {"Hoàn\u00a0thiện", "hoan thien"},
  };
  for (const auto& [text, want] : words) EXPECT_EQ(folded_words(text), want) << text;

  EXPECT_TRUE(same_folded_path("hoan thien", "Hoàn thiện"));
  EXPECT_FALSE(same_folded_path("Hoàn thiện-old", "Hoàn thiện"));
  // Texts that fold to nothing match nothing, not even each other. Comparing the folded forms
  // alone would make "--" and "_" equal, both being empty.
  EXPECT_FALSE(same_folded_path("", ""));
  EXPECT_FALSE(same_folded_path("--", "_"));
}

TEST(FinalKeys, ParentDirsAndLikeEscapes) {
  // An empty path has no parent, which is different from a file directly in the source folder,
  // whose parent is the empty path.
  EXPECT_EQ(parent_rel_dir(""), std::nullopt);
  EXPECT_EQ(parent_rel_dir("a.jpg"), "");
  EXPECT_EQ(parent_rel_dir("/a.jpg"), "");
  EXPECT_EQ(parent_rel_dir("A/B/c.jpg"), "A/B");
  EXPECT_EQ(escape_like("plain"), "plain");
  // The backslash is the escape sign, so it has to be escaped itself: 50%_a\b becomes 50\%\_a\\b.
  EXPECT_EQ(escape_like("50%_a\\b"), "50\\%\\_a\\\\b");
}

// Source folder photos/, the album's photos in Shoot/Day1 and Shoot/Day2,
// the finished-photos folder Shoot/Hoàn thiện.
struct LookupTest : ::testing::Test {
  FinalsLibrary lib;
  std::int64_t album = 0;
  // The folders are made on disk as well as the library rows, since the lookup depends on which
  // folders exist. "Hoàn thiện-old" and "Other" are there as near misses that must not be picked.
  void SetUp() override {
    lib.file(1, "Shoot/Day1/IMG_0001.CR3");
    lib.file(2, "Shoot/Day2/IMG_0002.CR3");
    fs::create_directories(lib.root / "Shoot/Hoàn thiện/Retouch");
    fs::create_directories(lib.root / "Shoot/Hoàn thiện-old");
    fs::create_directories(lib.root / "Shoot/Other");
    album = lib.published();
    lib.photo(album, 1, 0);
    lib.photo(album, 2, 1);
  }
  // Gives nullopt both when no album matches and when the lookup fails. The failure is recorded by
  // the EXPECT, so a test that expects nullopt cannot pass on an error.
  std::optional<std::int64_t> find(const std::string& folder) {
    auto r = find_final_album(*lib.db, folder, kFinishedFolderName);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::nullopt;
  }
};

TEST_F(LookupTest, OneFolderAboveBothDays) {
  auto files = lib.db->read([&](db::Connection& c) { return list_album_photo_paths(c, album); });
  ASSERT_TRUE(files);
  // Both photos climb from their own day folder and reach the same finished folder, which must be
  // listed once and not once per photo.
  const auto dirs = list_final_dirs(*files, kFinishedFolderName);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].rel_path, "Shoot/Hoàn thiện");
  EXPECT_EQ(dirs[0].path, lib.abs("Shoot/Hoàn thiện"));
}

TEST_F(LookupTest, FoldersMatchAroundTheFinishedFolder) {
  // A folder matches when it is the finished folder, lies inside it or directly holds it; the
  // source folder two levels up does not. Extra slashes, "." parts and a trailing slash make no
  // difference, but the spelling does: upper case fails here although folded_words treats the two
  // as the same.
  const std::pair<std::string, bool> cases[] = {
      {"Shoot/Hoàn thiện", true},
      {"Shoot/Hoàn thiện/Retouch", true},
      {"Shoot", true},
      {"Shoot/Hoàn thiện/", true},
      {"Shoot//./Hoàn thiện", true},
      {"Shoot/Other", false},
      {"Shoot/Hoàn thiện-old", false},
      {"", false},
      {"Shoot/HOÀN THIỆN", false},
  };
  for (const auto& [rel, matches] : cases) {
    // The empty case means the source folder itself, so no slash is added to it.
    const std::string folder = rel.empty() ? lib.root.string() : lib.root.string() + "/" + rel;
    EXPECT_EQ(find(folder), matches ? std::optional<std::int64_t>(album) : std::nullopt) << rel;
  }
}

TEST_F(LookupTest, LinkedFolderIsNoFinishedFolder) {
  // The real folder has to go first, as the link takes its name. After that neither the folder
  // that holds the link nor the link's target may lead to the album.
  fs::remove_all(lib.root / "Shoot/Hoàn thiện");
  fs::create_directories(lib.dir / "elsewhere");
  fs::create_directory_symlink(lib.dir / "elsewhere", lib.root / "Shoot/Hoàn thiện");
  EXPECT_EQ(find(lib.abs("Shoot")), std::nullopt);
  EXPECT_EQ(find((lib.dir / "elsewhere").string()), std::nullopt);
}

TEST_F(LookupTest, NearestFolderPerPhotoAndTheSmallerName) {
  fs::create_directories(lib.root / "Shoot/Day1/hoan thien");
  fs::create_directories(lib.root / "Shoot/Day1/Hoàn thiện");
  // The photo in Day1 stops at the folder beside it, while the one in Day2 has none there and goes
  // on up to Shoot, so two folders come back. Of the two spellings in Day1 only one is taken.
  auto files = lib.db->read([&](db::Connection& c) { return list_album_photo_paths(c, album); });
  ASSERT_TRUE(files);
  const auto dirs = list_final_dirs(*files, kFinishedFolderName);
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0].rel_path, "Shoot/Day1/Hoàn thiện");  // "H" sorts before "h"
  EXPECT_EQ(dirs[1].rel_path, "Shoot/Hoàn thiện");
}

TEST_F(LookupTest, SearchStaysInsideTheSourceFolder) {
  // A finished folder beside the source folder is never reached, even from a
  // stored path that tries to climb out.
  fs::create_directories(lib.dir / "Hoàn thiện");
  // Photo 1 gets a path that climbs out, and photo 2 lies directly in the source folder, so its
  // search starts at the upper limit. The source folder has no finished folder of its own at that
  // level, hence the empty list.
  lib.sql("UPDATE items SET rel_path='../../x/IMG_0001.CR3' WHERE id=1");
  lib.sql("UPDATE items SET rel_path='IMG_0002.CR3' WHERE id=2");
  auto files = lib.db->read([&](db::Connection& c) { return list_album_photo_paths(c, album); });
  ASSERT_TRUE(files);
  EXPECT_EQ(list_final_dirs(*files, kFinishedFolderName), std::vector<FinalDir>{});
  EXPECT_EQ(find((lib.dir / "Hoàn thiện").string()), std::nullopt);
}

TEST_F(LookupTest, NewestPublishedAlbumWins) {
  const std::int64_t older = album;
  // The argument is the creation time. The newer album holds only the Day2 photo, which is enough
  // to reach Shoot's finished folder; the draft is newer still at 99 but does not count, as it is
  // not published.
  const std::int64_t newer = lib.published(50);
  lib.photo(newer, 2, 0);
  const std::int64_t draft = lib.album("{}", "Draft", 99);
  lib.photo(draft, 1, 0);
  EXPECT_EQ(find(lib.abs("Shoot")), newer);
  // With equal creation times the larger id decides.
  lib.sql(fmt::format("UPDATE proof_albums SET created_ms=50 WHERE id={}", older));
  EXPECT_EQ(find(lib.abs("Shoot")), std::max(older, newer));
  // An album without a remote id is not a published one, so now none is left to find.
  lib.sql("UPDATE proof_albums SET remote_id=NULL");
  EXPECT_EQ(find(lib.abs("Shoot")), std::nullopt);
}

// An album of two photos whose finished files lie in Shoot/Hoàn thiện.
struct ScanTest : ::testing::Test {
  FinalsLibrary lib;
  std::int64_t album = 0;
  std::int64_t p1 = 0;
  void SetUp() override {
    lib.file(1, "Shoot/IMG_0001.CR3");
    lib.file(2, "Shoot/IMG_0002.CR3");
    album = lib.published();
    // Photo 2 is added right after this one and so gets the id p1 + 1, which the test of two
    // candidates relies on.
    p1 = lib.photo(album, 1, 0);
    lib.photo(album, 2, 1);
  }
};

TEST_F(ScanTest, SettlingEdgeOnTheCallersClock) {
  lib.file(10, "Shoot/Hoàn thiện/IMG_0001-edit.jpg");
  // A file must have been left alone for 3,000 ms: at an age of 2,999 it is still settling, at
  // 3,000 it is new. A write time ahead of the clock gives a negative age (here -5) and counts as
  // settling too.
  const std::pair<std::int64_t, FinalStatus> cases[] = {
      {kWrittenMs + 2999, FinalStatus::Settling},
      {kWrittenMs + 3000, FinalStatus::New},
      {kWrittenMs - 5, FinalStatus::Settling},  // written in the future
  };
  for (const auto& [now, status] : cases) {
    const FinalScan scan = lib.scan(album, now);
    ASSERT_EQ(scan.files.size(), 1u);
    EXPECT_EQ(scan.files[0].status, status) << now;
    EXPECT_EQ(scan.settling_count, status == FinalStatus::Settling ? 1u : 0u);
  }
}

TEST_F(ScanTest, FilesPairedAndStatusedAgainstTheStore) {
  lib.file(10, "Shoot/Hoàn thiện/IMG_0001-edit.jpg");
  // The last argument stores a hash in the library row. The scan hands back that hash, whereas the
  // edit above has none stored and gets one computed.
  lib.file(11, "Shoot/Hoàn thiện/IMG_0001 copy.jpg", "", "stored-hash");
  lib.file(12, "Shoot/Hoàn thiện/Ngày 2/IMG_0002.jpg");
  lib.file(13, "Shoot/Hoàn thiện/stray.jpg");
  lib.file(14, "Shoot/Hoàn thiện/grown.jpg");
  lib.file(15, "Shoot/Hoàn thiện/gone.jpg", "", "kept-hash");
  // The file grows after its row was written, and the next line sets its time back, so the size is
  // the one thing that differs from the row. That alone must make it settling.
  std::ofstream(lib.root / "Shoot/Hoàn thiện/grown.jpg", std::ios::app) << "more";
  lib.set_time("Shoot/Hoàn thiện/grown.jpg", kWrittenMs);
  fs::remove(lib.root / "Shoot/Hoàn thiện/gone.jpg");

  FinalScan scan = lib.scan(album);
  ASSERT_EQ(scan.roots, std::vector<std::string>{lib.abs("Shoot/Hoàn thiện")});
  ASSERT_EQ(scan.files.size(), 6u);
  // Files directly in the finished folder come before those in sub-folders. The order of names
  // ignores case: "gone.jpg" comes before "IMG_0001 copy.jpg", though "I" is the smaller byte.
  EXPECT_EQ(scan.files[0].name, "gone.jpg");  // sorted by sub-folder, then name
  EXPECT_EQ(scan.files.back().rel_dir, "Ngày 2");

  const FinalFile* edit = by_name(scan, "IMG_0001-edit.jpg");
  ASSERT_TRUE(edit && edit->hash);
  EXPECT_EQ(edit->photo_id, p1);
  EXPECT_EQ(edit->photo_item_id, 1);
  EXPECT_EQ(edit->status, FinalStatus::New);
  EXPECT_EQ(by_name(scan, "IMG_0001 copy.jpg")->hash, "stored-hash");
  EXPECT_EQ(by_name(scan, "IMG_0002.jpg")->rel_dir, "Ngày 2");
  EXPECT_EQ(by_name(scan, "stray.jpg")->photo_id, std::nullopt);
  EXPECT_EQ(by_name(scan, "stray.jpg")->status, FinalStatus::New);
  EXPECT_EQ(by_name(scan, "grown.jpg")->status, FinalStatus::Settling);
  EXPECT_EQ(by_name(scan, "gone.jpg")->status, FinalStatus::Unreadable);
  // A file that is gone from disk is still listed from its row and keeps its stored hash.
  EXPECT_EQ(by_name(scan, "gone.jpg")->hash, "kept-hash");
  // The four are the edit, the copy, IMG_0002 and the stray; a file without a photo counts as new
  // as well. The unreadable file is in neither count.
  EXPECT_EQ(scan.new_count, 4u);
  EXPECT_EQ(scan.settling_count, 1u);
  // The computed hash is stored for the next scan.
  EXPECT_EQ(lib.text("SELECT quick_hash FROM items WHERE id=10"), *edit->hash);

  // Sent: the edit as it is, the copy with other content; a row without a hash stays New.
  FinalFile copy = *by_name(scan, "IMG_0001 copy.jpg");
  // Recording another hash than the one in the library makes the next scan see a difference:
  // "stored-hash" against "older-hash" gives Changed.
  copy.hash = "older-hash";
  auto sent = record_final_sent(*lib.db, album, {*edit, copy});
  ASSERT_TRUE(sent) << sent.error().display();
  lib.sql(
      fmt::format("INSERT INTO proof_finals(album_id,rel_dir,file_key,version,updated_ms) "
                  "VALUES({},'Ngày 2','img_0002',4,1)",
                  album));
  // The assignment replaces the files that edit points to, so from here on each file is looked up
  // again by name.
  scan = lib.scan(album);
  EXPECT_EQ(by_name(scan, "IMG_0001-edit.jpg")->status, FinalStatus::Unchanged);
  EXPECT_EQ(by_name(scan, "IMG_0001-edit.jpg")->sent_version, 1);
  EXPECT_EQ(by_name(scan, "IMG_0001 copy.jpg")->status, FinalStatus::Changed);
  EXPECT_EQ(by_name(scan, "IMG_0002.jpg")->status, FinalStatus::New);
  // The stored version is reported even where no stored hash allows a comparison, so a file can be
  // New and have a sent version of 4.
  EXPECT_EQ(by_name(scan, "IMG_0002.jpg")->sent_version, 4);
  EXPECT_EQ(scan.changed_count, 1u);
}

TEST_F(ScanTest, LikeWildcardsInFolderNamesMatchOnlyThemselves) {
  // "50%_x" must not select the files of "50ab_x" or "50%_xtra".
  lib.sql("UPDATE items SET rel_path='50%_x/IMG_0001.CR3' WHERE id=1");
  // The original is moved on disk along with its row, because the finished folder is searched for
  // beside the photo's path.
  fs::create_directories(lib.root / "50%_x");
  fs::rename(lib.root / "Shoot/IMG_0001.CR3", lib.root / "50%_x/IMG_0001.CR3");
  lib.file(20, "50%_x/Hoàn thiện/IMG_0001.jpg");
  lib.file(21, "50%_x/Hoàn thiện_old/IMG_0001.jpg");
  // As a raw LIKE pattern, "50%_x" would also take "50ab_x": "%" matches "ab" and "_" matches the
  // underscore. The file in "Hoàn thiện_old" tests the other end, where the folder's name must
  // stop at a slash.
  lib.file(22, "50ab_x/Hoàn thiện/IMG_0001.jpg");
  const FinalScan scan = lib.scan(album);
  ASSERT_EQ(scan.files.size(), 1u);
  EXPECT_EQ(scan.files[0].item_id, 20);
}

TEST_F(ScanTest, FoldersThatDifferOnlyInCaseKeepTheirOwnFiles) {
  lib.sql("UPDATE items SET rel_path='SHOOT/IMG_0002.CR3' WHERE id=2");
  fs::create_directories(lib.root / "SHOOT");
  fs::rename(lib.root / "Shoot/IMG_0002.CR3", lib.root / "SHOOT/IMG_0002.CR3");
  // The two files of the same name differ in length on purpose. A row compared with the other
  // folder's file would show a wrong size and come out as settling, which the checks on status and
  // settling_count would catch. SQLite's LIKE ignores ASCII case, so a prefix match alone does not
  // keep the folders apart.
  lib.file(50, "Shoot/Hoàn thiện/IMG_0001-edit.jpg", "short");
  lib.file(51, "SHOOT/Hoàn thiện/IMG_0001-edit.jpg", "a longer content");
  lib.file(52, "SHOOT/Hoàn thiện/IMG_0002.jpg");
  const FinalScan scan = lib.scan(album);
  ASSERT_EQ(scan.roots, (std::vector<std::string>{lib.abs("SHOOT/Hoàn thiện"), lib.abs("Shoot/Hoàn thiện")}));
  ASSERT_EQ(scan.files.size(), 3u);
  for (const FinalFile& f : scan.files) {
    EXPECT_EQ(f.status, FinalStatus::New) << f.path;
    EXPECT_EQ(f.path, lib.abs(lib.text(fmt::format("SELECT rel_path FROM items WHERE id={}", f.item_id))));
  }
  EXPECT_EQ(scan.settling_count, 0u);

  // One of them alone on disk: the other's files are never taken for its own.
  lib.sql("UPDATE items SET rel_path='Shoot/IMG_0002.CR3' WHERE id=2");
  // Both photos now lie in Shoot, so nothing of the album leads to SHOOT any more. Its files are
  // still on disk and in the library and must not slip in.
  const FinalScan one = lib.scan(album);
  ASSERT_EQ(one.roots, std::vector<std::string>{lib.abs("Shoot/Hoàn thiện")});
  ASSERT_EQ(one.files.size(), 1u);
  EXPECT_EQ(one.files[0].item_id, 50);
  EXPECT_EQ(one.files[0].status, FinalStatus::New);
}

TEST_F(ScanTest, SameNameAboveTwoFoldersListsBothCandidates) {
  lib.sql("UPDATE items SET rel_path='Shoot/A/IMG_0001.jpg', name='IMG_0001.jpg' WHERE id=1");
  lib.sql("UPDATE items SET rel_path='Shoot/B/IMG_0001.jpg', name='IMG_0001.jpg' WHERE id=2");
  fs::create_directories(lib.root / "Shoot/A");
  fs::create_directories(lib.root / "Shoot/B");
  lib.file(30, "Shoot/Hoàn thiện/IMG_0001.jpg");
  const FinalScan scan = lib.scan(album);
  ASSERT_EQ(scan.files.size(), 1u);
  // Both photos have the key img_0001 and lie below the folder that holds the finished one, so
  // nothing favours either. The scan leaves the photo open and names both instead of picking one.
  EXPECT_EQ(scan.files[0].photo_id, std::nullopt);
  EXPECT_EQ(scan.files[0].candidates, (std::vector<std::int64_t>{p1, p1 + 1}));
}

TEST_F(ScanTest, OneKeyTwiceInOneFolderSendsTheNewer) {
  lib.file(40, "Shoot/Hoàn thiện/IMG_0001.jpg");
  lib.file(41, "Shoot/Hoàn thiện/IMG_0001.tif");
  lib.file(42, "Shoot/Hoàn thiện/Khác/IMG_0001.jpg");
  // The .tif becomes the newer by one millisecond. The library row must be moved by the same
  // amount in the next line, or disk and row would disagree and the file would count as settling.
  lib.set_time("Shoot/Hoàn thiện/IMG_0001.tif", kWrittenMs + 1);
  lib.sql("UPDATE items SET mtime_ms=mtime_ms+1 WHERE id=41");
  const FinalScan scan = lib.scan(album, kWrittenMs + 10'000);
  // Keys clash only within one folder: 40 and 41 share img_0001 and the newer 41 is sent, while 42
  // has the same key in a sub-folder and goes out as well.
  const FinalSendPlan plan = plan_final_send(scan.files);
  ASSERT_EQ(plan.send.size(), 2u);
  EXPECT_EQ(plan.send[0].item_id, 41);
  EXPECT_EQ(plan.send[1].item_id, 42);
  ASSERT_EQ(plan.failed.size(), 1u);
  EXPECT_EQ(plan.failed[0].file.item_id, 40);
  // The reason names the file that was sent in its place.
  EXPECT_EQ(plan.failed[0].reason, "trùng tên với IMG_0001.tif trong cùng thư mục");

  auto sent = record_final_sent(*lib.db, album, plan.send);
  ASSERT_TRUE(sent) << sent.error().display();
  // Two files with one key in different folders are two entries, each at its first version;
  // sharing an entry would have given a version 2.
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT MAX(version) FROM proof_finals"), 1);
}

TEST(FinalStore, VersionsCountDistinctContents) {
  FinalsLibrary lib;
  const std::int64_t album = lib.published();
  lib.file(1, "a.jpg");
  // These files exist in memory only apart from item 1, since recording works from the fields and
  // does not read the finished file.
  auto file = [](std::optional<std::string> hash, std::string rel_dir = "") {
    FinalFile f;
    f.name = "A.jpg";
    f.item_id = 1;
    f.rel_dir = std::move(rel_dir);
    f.hash = std::move(hash);
    return f;
  };
  // One call to record_final_sent and the pairs of item id and version it must return. The steps
  // run in order on one store, so each builds on those before it.
  struct Step {
    std::vector<FinalFile> files;
    std::vector<SentFinal> want;
  };
  // Content h1 gives version 1, and sending it again gives nothing. h2 gives version 2, and a file
  // without a hash is passed over. The same name in "Sub" starts at 1 again, and an empty list
  // does nothing.
  const Step steps[] = {
      {{file("h1")}, {{1, 1}}},        {{file("h1")}, {}}, {{file("h2")}, {{1, 2}}}, {{file(std::nullopt)}, {}},
      {{file("h3", "Sub")}, {{1, 1}}}, {{}, {}},
  };
  for (const Step& s : steps) {
    auto sent = record_final_sent(*lib.db, album, s.files);
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_EQ(*sent, s.want);
  }
  // One row for each folder and key: the step from h1 to h2 updated its row and added none.
  EXPECT_EQ(lib.count("proof_finals"), 2);
}

TEST(FinalStore, ClientStatesAreCheckedBeforeAnyWrite) {
  FinalsLibrary lib;
  const std::int64_t album = lib.published();
  lib.file(1, "a.jpg");
  lib.file(2, "b.jpg");
  FinalFile a;
  a.name = "a.jpg";
  a.item_id = 1;
  a.hash = "h";
  FinalFile b = a;
  b.name = "b.jpg";
  b.item_id = 2;
  ASSERT_TRUE(record_final_sent(*lib.db, album, {a, b}));

  // The valid entry comes first on purpose. If states were written as they are checked, item 1
  // would already be "ok" when "OK" is refused; the count below shows both rows still at "none".
  // The states are case-sensitive.
  auto bad = set_final_client_state(*lib.db, album, {{1, "ok"}, {2, "OK"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "invalid argument: final state \"OK\"");
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM proof_finals WHERE client_state='none'"), 2);

  // The result counts rows that really changed, and the cases run in order. Repeating "changes"
  // for item 1 gives 0, and so does item 9, which has no row. Item 2 goes from "ok" back to "none"
  // and gives 1.
  const std::pair<std::vector<std::pair<std::int64_t, std::string>>, std::uint64_t> cases[] = {
      {{{1, "changes"}, {2, "ok"}}, 2}, {{{1, "changes"}}, 0}, {{{9, "ok"}}, 0}, {{}, 0}, {{{2, "none"}}, 1}};
  for (const auto& [states, want] : cases) {
    auto n = set_final_client_state(*lib.db, album, states);
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(*n, want);
  }
  EXPECT_EQ(lib.text("SELECT client_state FROM proof_finals WHERE item_id=1"), "changes");
}

TEST(FinalStore, CountsPerSubFolder) {
  std::vector<FinalFile> files(4);
  files[0].rel_dir = "b";
  files[1].rel_dir = "";
  files[2].rel_dir = "b";
  files[3].status = FinalStatus::Settling;
  // The settling file is counted under "" together with files[1], so the function does not look at
  // the status. Callers that want only some files must filter first.
  EXPECT_EQ(count_final_files_by_dir(files), (std::map<std::string, std::uint64_t>{{"", 2}, {"b", 2}}));
}

TEST_F(ScanTest, SummaryWithoutFolderSuggestsOneAboveThePhotos) {
  lib.sql("UPDATE items SET rel_path='Shoot/Day1/IMG_0001.CR3' WHERE id=1");
  lib.sql("UPDATE items SET rel_path='Shoot/Day2/IMG_0002.CR3' WHERE id=2");
  // The setting is the text "true" and not the boolean, and hasCode must stay false for it. The
  // doubled braces are fmt's way of writing single ones.
  lib.sql(fmt::format("UPDATE proof_albums SET settings_json='{{\"hasAccessCode\":\"true\"}}' WHERE id={}", album));
  auto summary = summarize_final_folder(*lib.db, album, kWrittenMs + 10'000);
  ASSERT_TRUE(summary) << summary.error().display();
  EXPECT_EQ(summary->roots, std::vector<std::string>{});
  // The photos lie in Day1 and Day2, so the suggestion goes into Shoot, the folder above both.
  EXPECT_EQ(summary->suggested, lib.abs("Shoot/Hoàn thiện"));
  EXPECT_FALSE(summary->hasCode);
  EXPECT_EQ(summary->total, 0u);
  EXPECT_EQ(summary->byDir, std::vector<FinalDirCount>{});

  // With no file left there is no folder to start from, so the suggestion is empty while the call
  // still succeeds. An unknown album, by contrast, is an error.
  lib.sql("DELETE FROM items WHERE id IN (1,2)");  // photos without a library file
  summary = summarize_final_folder(*lib.db, album, kWrittenMs + 10'000);
  ASSERT_TRUE(summary) << summary.error().display();
  EXPECT_EQ(summary->suggested, std::nullopt);

  auto missing = summarize_final_folder(*lib.db, album + 100, kWrittenMs);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), fmt::format("not found: proof album {}", album + 100));
}

TEST_F(ScanTest, SummaryListsFiftyOfSixtyChangedFiles) {
  lib.sql(fmt::format("UPDATE proof_albums SET settings_json='{{\"hasAccessCode\":true}}' WHERE id={}", album));
  // None of these 60 names belongs to a photo of the album, so they make up the unmatched count.
  // The zero-padded numbers keep the order of names equal to the order of i.
  for (int i = 0; i < 60; ++i) lib.file(100 + i, fmt::format("Shoot/Hoàn thiện/Ngày 1/F{:02}.jpg", i));
  lib.file(200, "Shoot/Hoàn thiện/IMG_0001.jpg");
  lib.file(201, "Shoot/Hoàn thiện/fresh.jpg");
  // At the time of the summary this file is 1,000 ms old and so still settling. Disk and row are
  // moved together, which leaves its age as the one reason.
  lib.set_time("Shoot/Hoàn thiện/fresh.jpg", kWrittenMs + 9'000);
  lib.sql("UPDATE items SET mtime_ms=mtime_ms+9000 WHERE id=201");
  FinalScan scan = lib.scan(album);
  // Replacing the hashes before recording makes the real content differ from what the store says
  // was sent, so the summary finds the files changed.
  for (FinalFile& f : scan.files) f.hash = "sent before";
  ASSERT_TRUE(record_final_sent(*lib.db, album, scan.files));

  auto summary = summarize_final_folder(*lib.db, album, kWrittenMs + 10'000);
  ASSERT_TRUE(summary) << summary.error().display();
  EXPECT_TRUE(summary->hasCode);
  EXPECT_EQ(summary->suggested, std::nullopt);
  EXPECT_EQ(summary->changedCount, 61u);
  EXPECT_EQ(summary->settlingCount, 1u);
  EXPECT_EQ(summary->total, 61u);
  EXPECT_EQ(summary->unmatched, 60u);
  EXPECT_EQ(summary->byDir, (std::vector<FinalDirCount>{{"", 1}, {"Ngày 1", 60}}));
  // The list stops at 50 while changedCount still tells 61. The matched file of the finished
  // folder itself takes the first place, and F00 to F48 fill the other 49.
  ASSERT_EQ(summary->changed.size(), 50u);
  EXPECT_EQ(summary->changed[0].fileName, "IMG_0001.jpg");
  EXPECT_EQ(summary->changed[1].fileName, "F00.jpg");
  EXPECT_EQ(summary->changed[1].relDir, "Ngày 1");
  EXPECT_EQ(summary->changed[1].mtimeMs, kWrittenMs);
  EXPECT_EQ(summary->changed[49].fileName, "F48.jpg");
}

// Two albums made from one folder share its "Hoàn thiện": each keeps the files
// named after its own photos and the extras, and leaves out only those named
// after a photo (or a twin) of the other album. A file named after an item of
// no album (a bonus edit of the same shoot) is an extra, and so is one named
// after a photo that is trashed, missing, or of a deleted album.
TEST(FinalScanTwoAlbums, EachLeavesOutOnlyTheFilesNamedAfterTheOtherAlbumsPhotos) {
  FinalsLibrary lib;
  lib.file(1, "Shoot/IMG_0001.CR3");
  lib.file(2, "Shoot/IMG_0002.CR3");
  lib.file(3, "Shoot/IMG_0003.CR3");
  lib.file(4, "Shoot/IMG_0004.CR3");      // in no album
  lib.file(5, "Other shoot/Cô dâu.jpg");  // in no album, elsewhere in the library
  lib.file(6, "Shoot/IMG_0006.CR3");      // the second album's, trashed
  lib.file(7, "Shoot/IMG_0007.CR3");      // the second album's, missing
  lib.file(8, "Shoot/IMG_0008.CR3");      // a deleted album's
  lib.file(9, "Shoot/IMG_0003.DNG");      // the twin of the second album's photo
  lib.file(16, "Shoot/IMG_0009.CR3");     // the second album's, by its twin only
  lib.file(17, "Shoot/RAW/Chú rể.dng");   // twin of that photo
  const std::int64_t first = lib.published(1);
  const std::int64_t second = lib.published(2);
  const std::int64_t gone = lib.published(3);
  lib.sql(fmt::format("UPDATE proof_albums SET title='Đám cưới Lan' WHERE id={}", first));
  lib.sql(fmt::format("UPDATE proof_albums SET title='Kỷ yếu' WHERE id={}", second));
  lib.sql(fmt::format("UPDATE proof_albums SET status='deleted' WHERE id={}", gone));
  lib.photo(first, 1, 0);
  lib.photo(first, 2, 1);
  const std::int64_t photo3 = lib.photo(second, 3, 0);
  // The twin is a second file of the same photo with the same key, img_0003. Its presence must not
  // change which original is named: the check further down expects item 3, not 9.
  lib.twin(photo3, 9);
  lib.photo(second, 6, 1);
  lib.photo(second, 7, 2);
  // Item 16 is named IMG_0009 and no finished file bears that name. File 21 can be tied to this
  // photo by its twin, item 17, alone.
  lib.twin(lib.photo(second, 16, 3), 17);
  lib.photo(gone, 8, 0);
  lib.sql("UPDATE items SET trashed_at_ms=5 WHERE id=6");
  lib.sql("UPDATE items SET missing=1 WHERE id=7");
  lib.file(10, "Shoot/Hoàn thiện/IMG_0001-edit.jpg");
  lib.file(11, "Shoot/Hoàn thiện/IMG_0002.jpg");
  lib.file(12, "Shoot/Hoàn thiện/IMG_0003 copy.jpg");
  lib.file(13, "Shoot/Hoàn thiện/IMG_0004.jpg");
  lib.file(14, "Shoot/Hoàn thiện/Bìa album.jpg");  // named after nothing
  lib.file(15, "Shoot/Hoàn thiện/Cô Dâu_HoànThiện.jpg");
  lib.file(18, "Shoot/Hoàn thiện/IMG_0006.jpg");
  lib.file(19, "Shoot/Hoàn thiện/IMG_0007.jpg");
  lib.file(20, "Shoot/Hoàn thiện/IMG_0008.jpg");
  lib.file(21, "Shoot/Hoàn thiện/chú rể-edit.jpg");

  // The numbers are item ids of the finished files, 10 to 15 and 18 to 21, and each case shares
  // all ten out among its three lists.
  struct Case {
    std::int64_t album;
    std::vector<std::int64_t> own;      // matched to this album's photos
    std::vector<std::int64_t> foreign;  // left out
    std::vector<std::int64_t> extras;   // sent, matched to no photo
  };
  // Files 18 and 19 show that the rule depends on the side: they match the second album's own
  // trashed and missing photos, yet for the first album they are extras. File 20 is an extra for
  // both, as the album of its photo is deleted.
  const Case cases[] = {
      {first, {10, 11}, {12, 21}, {13, 14, 15, 18, 19, 20}},
      // Its own trashed and missing photos' files are listed but not sent: they stay its own.
      {second, {12, 18, 19, 21}, {10, 11}, {13, 14, 15, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.album);
    const FinalScan scan = lib.scan(c.album);
    ASSERT_EQ(scan.files.size(), 10u);
    std::vector<std::int64_t> own, foreign, extras;
    for (const FinalFile& f : scan.files) {
      if (f.photo_id) own.push_back(f.item_id);
      if (f.status == FinalStatus::Foreign) {
        foreign.push_back(f.item_id);
        EXPECT_EQ(f.photo_id, std::nullopt);
        // A foreign file carries no hash, so it has nothing to be compared or sent with.
        EXPECT_EQ(f.hash, std::nullopt);
      } else if (!f.photo_id) {
        extras.push_back(f.item_id);
        EXPECT_EQ(f.status, FinalStatus::New) << f.name;
        EXPECT_EQ(f.original_item_id, std::nullopt) << f.name;
      }
    }
    // A scan is ordered by folder and name, so the ids are sorted before they are compared with
    // the lists.
    std::ranges::sort(own);
    std::ranges::sort(foreign);
    std::ranges::sort(extras);
    EXPECT_EQ(own, c.own);
    EXPECT_EQ(foreign, c.foreign);
    EXPECT_EQ(extras, c.extras);
    // Eight for either album: 2 own and 6 extras for the first, 4 and 4 for the second.
    EXPECT_EQ(scan.new_count, c.own.size() + c.extras.size());

    const FinalSendPlan plan = plan_final_send(scan.files);
    std::vector<std::int64_t> sent;
    for (const FinalFile& f : plan.send) sent.push_back(f.item_id);
    std::ranges::sort(sent);
    // Own files and extras go out together, and foreign ones are neither sent nor reported as
    // failed.
    std::vector<std::int64_t> expected = c.own;
    expected.insert(expected.end(), c.extras.begin(), c.extras.end());
    std::ranges::sort(expected);
    EXPECT_EQ(sent, expected);
    EXPECT_TRUE(plan.failed.empty());

    // The list for the drive is made by another route than the send plan and must come to the same
    // files, so its size is checked and each foreign path is looked for in it.
    auto drive = list_final_files_for_drive(*lib.db, c.album, false, kWrittenMs + 10'000);
    ASSERT_TRUE(drive) << drive.error().display();
    EXPECT_EQ(drive->size(), expected.size());
    for (const DriveUploadFile& d : *drive)
      for (std::int64_t id : c.foreign)
        EXPECT_NE(d.path, lib.abs(lib.text(fmt::format("SELECT rel_path FROM items WHERE id={}", id))));
  }

  EXPECT_EQ(by_name(lib.scan(first), "IMG_0003 copy.jpg")->original_item_id, 3);
  // The original named is the file whose name matched, here the twin 17 and not the photo's main
  // file 16. The scan is a temporary that lives until the end of the statement, which is long
  // enough for the pointer by_name returns.
  EXPECT_EQ(by_name(lib.scan(first), "chú rể-edit.jpg")->original_item_id, 17);
  EXPECT_EQ(by_name(lib.scan(second), "IMG_0001-edit.jpg")->original_item_id, 1);

  // The dialog says which files stay out and whose photos they are named after.
  auto summary = summarize_final_folder(*lib.db, first, kWrittenMs + 10'000);
  ASSERT_TRUE(summary) << summary.error().display();
  // Foreign files are left out of the total and of byDir, which gives 8 of the 10 files; they
  // appear only in foreignCount and the list below.
  EXPECT_EQ(summary->total, 8u);
  EXPECT_EQ(summary->newCount, 8u);
  EXPECT_EQ(summary->unmatched, 6u);
  EXPECT_EQ(summary->foreignCount, 2u);
  EXPECT_EQ(summary->byDir, (std::vector<FinalDirCount>{{"", 8}}));
  // Each entry holds the finished file, its sub-folder, the original's file name and the title of
  // the album that original belongs to.
  EXPECT_EQ(summary->foreign, (std::vector<FinalForeignFile>{
                                  {"chú rể-edit.jpg", "", "Chú rể.dng", "Kỷ yếu"},
                                  {"IMG_0003 copy.jpg", "", "IMG_0003.CR3", "Kỷ yếu"},
                              }));
}

// Another album's photo whose file lies inside a "Hoàn thiện" folder is itself a
// finished file, and names no original; a file of an album photo that is also
// in another album stays the first album's.
TEST(FinalScanTwoAlbums, FinishedFilesAndSharedPhotosAreNoOtherAlbumsOriginals) {
  FinalsLibrary lib;
  lib.file(1, "Shoot/IMG_0001.CR3");
  lib.file(2, "Shoot/IMG_0002.CR3");
  // If this photo counted as an original, IMG_0003-edit.jpg would be foreign to the first album.
  // Its place in a finished folder rules it out, even though that folder lies elsewhere.
  lib.file(3, "Elsewhere/Hoàn thiện/IMG_0003.jpg");
  const std::int64_t first = lib.published(1);
  const std::int64_t second = lib.published(2);
  lib.photo(first, 1, 0);
  // Item 1 is now a photo of both albums. An album's own photos must be matched before those of
  // others, or IMG_0001.jpg would be left out of the first album's scan.
  lib.photo(second, 1, 0);
  lib.photo(second, 2, 1);
  lib.photo(second, 3, 2);
  lib.file(10, "Shoot/Hoàn thiện/IMG_0001.jpg");
  lib.file(11, "Shoot/Hoàn thiện/IMG_0002.jpg");
  lib.file(12, "Shoot/Hoàn thiện/IMG_0003-edit.jpg");
  const FinalScan scan = lib.scan(first);
  ASSERT_EQ(scan.files.size(), 3u);
  EXPECT_EQ(by_name(scan, "IMG_0001.jpg")->status, FinalStatus::New);
  EXPECT_TRUE(by_name(scan, "IMG_0001.jpg")->photo_id);
  EXPECT_EQ(by_name(scan, "IMG_0002.jpg")->status, FinalStatus::Foreign);
  EXPECT_EQ(by_name(scan, "IMG_0003-edit.jpg")->status, FinalStatus::New);
  EXPECT_EQ(by_name(scan, "IMG_0003-edit.jpg")->photo_id, std::nullopt);
}

// Three albums of one folder, each file of "Hoàn thiện" named after one
// album's photo in a form the name rule takes as that photo's (another case,
// extension, marker or diacritics): the album of that photo keeps it, and
// each of the two others leaves it out as named after that photo's original.
TEST(FinalScanThreeAlbums, EachKeepsItsOwnPhotosInAnyFormOfTheirNameAndLeavesOutTheOthers) {
  struct Case {
    // The position ties things together: entry n is named after item n + 1, the single photo of
    // album n, and becomes item 10 + n.
    std::string_view finished[3];  // named after the photo of the first, second and third album
  };
  const Case cases[] = {
      {{"img_0001.JPG", "IMG_0002.tif", "cô dâu.jpeg"}},
      {{"IMG_0001-Edit.PNG", "iMg_0002 COPY.jpg", "CÔ DÂU_HOÀNTHIỆN.tiff"}},
      {{"IMG_0001-edit-2.jpg", "IMG_0002.CR3", "Co Dau.jpg"}},
      {{"  IMG_0001 .heic", "IMG_0002_edit", "cô dâu-HoànThiện.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} | {} | {}", c.finished[0], c.finished[1], c.finished[2]));
    // Each case needs a fresh library, because the same item ids and originals are created again.
    FinalsLibrary lib;
    lib.file(1, "Shoot/IMG_0001.CR3");
    lib.file(2, "Shoot/IMG_0002.CR3");
    lib.file(3, "Shoot/Cô dâu.CR3");
    std::int64_t albums[3];
    const char* titles[3] = {"Đám cưới Lan", "Kỷ yếu", "Ảnh cưới"};
    for (int a = 0; a < 3; ++a) {
      albums[a] = lib.published(a + 1);
      lib.sql(fmt::format("UPDATE proof_albums SET title='{}' WHERE id={}", titles[a], albums[a]));
      lib.photo(albums[a], a + 1, 0);
      lib.file(10 + a, fmt::format("Shoot/Hoàn thiện/{}", c.finished[a]));
    }
    // An extra for each of the three albums, so every send plan below has two files: the album's
    // own and this one.
    lib.file(20, "Shoot/Hoàn thiện/Bìa album.jpg");  // named after no original

    for (int a = 0; a < 3; ++a) {
      SCOPED_TRACE(titles[a]);
      const FinalScan scan = lib.scan(albums[a]);
      ASSERT_EQ(scan.files.size(), 4u);
      // Compares the scanning album a with each file's owner b. With a = 0 and b = 2, for example,
      // the file must be foreign and point to item 3, the original of the third album.
      for (int b = 0; b < 3; ++b) {
        const FinalFile* f = by_name(scan, c.finished[b]);
        ASSERT_TRUE(f) << c.finished[b];
        if (a == b) {
          EXPECT_EQ(f->status, FinalStatus::New) << f->name;
          EXPECT_EQ(f->photo_item_id, a + 1) << f->name;
        } else {
          EXPECT_EQ(f->status, FinalStatus::Foreign) << f->name;
          EXPECT_EQ(f->photo_id, std::nullopt) << f->name;
          EXPECT_EQ(f->original_item_id, b + 1) << f->name;
        }
      }
      EXPECT_EQ(by_name(scan, "Bìa album.jpg")->status, FinalStatus::New);

      std::set<std::int64_t> sent;
      // The plan is a temporary, and the loop goes over its member directly, which keeps the whole
      // plan alive until the loop ends.
      for (const FinalFile& f : plan_final_send(scan.files).send) sent.insert(f.item_id);
      EXPECT_EQ(sent, (std::set<std::int64_t>{10 + a, 20}));
      auto summary = summarize_final_folder(*lib.db, albums[a], kWrittenMs + 10'000);
      ASSERT_TRUE(summary) << summary.error().display();
      EXPECT_EQ(summary->foreignCount, 2u);
      std::set<std::string> whose;
      // A missing title becomes "-", which is none of the three titles, so it makes the comparison
      // fail instead of being skipped.
      for (const FinalForeignFile& f : summary->foreign) whose.insert(f.album.value_or("-"));
      std::set<std::string> others(std::begin(titles), std::end(titles));
      others.erase(titles[a]);
      EXPECT_EQ(whose, others);
    }
  }
}

}  // namespace
}  // namespace marlun
