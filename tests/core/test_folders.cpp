/*
 * Tests how source folders enter a library, which volume they are tied to, and how they go online
 * and offline. Mount facts in a FakeVolumeProvider are turned into a volume key, and
 * add_source_folder stores that key with the folder's canonical path. Later checks compare the
 * stored key with the volume that answers now and also look at the directory itself; the outcome
 * is kept per folder in the open library handle. The tests therefore add folders first, then
 * change mounts or directories, and then ask again. Other tests cover racing adds, listing order,
 * the JSON form and strict row reading.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "core/base/threads.hpp"
#include "core/database/folders.hpp"
#include "core/json/value.hpp"
#include "core/records/library_rows.hpp"
#include "platform/os/volumes.hpp"
#include "tests/support/descriptor_filler.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/unprivileged.hpp"

using namespace marlun;
namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::write_file;
using platform::FakeVolumeProvider;
using platform::VolumeFacts;
using platform::VolumeKind;

namespace {

// The device numbers reach the key if there is no uuid and no better source: minor 5 without a
// uuid gives "dev:8:5".
VolumeFacts local_volume(std::string mount_point, std::optional<std::string> uuid, unsigned minor = 1) {
  VolumeFacts v;
  v.kind = VolumeKind::Local;
  v.mount_point = std::move(mount_point);
  v.source = "/dev/sda1";
  v.dev_major = 8;
  v.dev_minor = minor;
  v.uuid = std::move(uuid);
  return v;
}

VolumeFacts stick_volume(std::string mount_point, std::string uuid, std::optional<std::string> label) {
  VolumeFacts v = local_volume(std::move(mount_point), std::move(uuid), 17);
  v.kind = VolumeKind::Removable;
  v.label = std::move(label);
  return v;
}

// No uuid and no device numbers are set, so the source text is what the identity has to come from.
VolumeFacts network_volume(std::string mount_point, std::string source) {
  VolumeFacts v;
  v.kind = VolumeKind::Network;
  v.mount_point = std::move(mount_point);
  v.source = std::move(source);
  return v;
}

// Members are destroyed in reverse order, so db lets go of the library before the directory it
// lives in goes away.
struct FolderLib {
  TempDir tmp;
  FakeVolumeProvider volumes;
  std::shared_ptr<LibraryDb> db;

  // The library is opened without a volume provider; each test passes lib.volumes to the calls
  // that need one and can change the mounts in between.
  explicit FolderLib(LibraryOptions options = {}) {
    auto opened = open_library(tmp / "lib/library.db", std::move(options));
    EXPECT_TRUE(opened) << opened.error().display();
    db = *opened;
  }
  // Creates the directory and returns its canonical form, because that is the form
  // add_source_folder stores. Comparisons would fail otherwise wherever the temporary root is
  // reached through a symbolic link.
  fs::path dir(const std::string& rel) const {
    fs::create_directories(tmp / rel);
    return fs::canonical(tmp / rel);
  }
  std::int64_t count(const std::string& sql) {
    return *db->read([&](db::Connection& c) { return c.query_scalar<std::int64_t>(sql); });
  }
  // The key is not part of FolderRow, so it is read straight from the table. An empty result means
  // that the column is NULL.
  std::optional<std::string> volume_key(std::int64_t id) {
    return *db->read([&](db::Connection& c) {
      return c.query_scalar<std::optional<std::string>>("SELECT volume_key FROM folders WHERE id=?", id);
    });
  }
};

// On failure the test is marked failed and goes on with an empty row, so later expectations may
// fail as a consequence.
FolderRow add_ok(FolderLib& lib, const fs::path& p, std::string_view kind = "dir",
                 std::optional<std::string> name = {}) {
  auto r = add_source_folder(*lib.db, lib.volumes, p, kind, std::move(name));
  EXPECT_TRUE(r) << p << ": " << r.error().display();
  return r ? *r : FolderRow{};
}

}  // namespace

// The key is made of server and share in lower case with forward slashes, so both spellings of one
// share give the same key, and deeper parts such as "2024" do not count. The display name keeps
// the share's own case. A server without a share still gives a key, with an empty share part, but
// separators alone give none.
TEST(FolderVolumes, UncKey) {
  struct Case {
    const char* in;
    std::optional<VolumeIdentity> out;
  } cases[] = {
      {"\\\\NAS\\Photos\\2024", VolumeIdentity{"//nas/photos", "network", "Photos"}},
      {"//NAS/Photos", VolumeIdentity{"//nas/photos", "network", "Photos"}},
      {"\\\\NAS", VolumeIdentity{"//nas/", "network", ""}},
      {"//SÉRVER/ΟΔΟΣ", VolumeIdentity{"//sérver/οδος", "network", "ΟΔΟΣ"}},  // full lower case, final sigma
      {"\\\\\\\\", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(unc_volume_key(c.in), c.out) << c.in;
}

// The deepest mount point above a path decides, so "/data/pics" belongs to "/data" and not to "/".
// A uuid is preferred for the key. A local volume without one uses its device numbers, except with
// major number 0, as for "/tank", where the file system type and source are used, since such
// numbers are handed out anew at mount time. A label serves as the name of a removable volume, and
// its mount point stands in if there is none.
TEST(FolderVolumes, IdentityFromMountFacts) {
  FakeVolumeProvider fake;
  fake.mount(local_volume("/", "0b7e-root"));
  fake.mount(local_volume("/data", std::nullopt, 5));
  fake.mount(stick_volume("/media/u/CARD", "1234-ABCD", std::nullopt));
  fake.mount(stick_volume("/media/u/LBL", "9999-0000", "Holiday"));
  VolumeFacts pool = local_volume("/tank", std::nullopt, 57);
  pool.dev_major = 0;
  pool.fs_type = "zfs";
  pool.source = "tank/photos";
  fake.mount(pool);
  fake.mount(network_volume("/mnt/nas", "//NAS/Photos"));
  // This source does not have the "//server/share" form, so it is kept as it is behind "net:",
  // capitals included.
  fake.mount(network_volume("/mnt/nfs", "nas:/export/Photos"));

  struct Case {
    const char* path;
    VolumeIdentity id;
  } cases[] = {
      {"/home/u/pics", {"uuid:0b7e-root", "local", "/"}},
      {"/data/pics", {"dev:8:5", "local", "/data"}},
      {"/tank/2024", {"fs:zfs:tank/photos", "local", "/tank"}},
      {"/media/u/CARD/DCIM", {"uuid:1234-ABCD", "removable", "/media/u/CARD"}},
      {"/media/u/LBL", {"uuid:9999-0000", "removable", "Holiday"}},
      {"/mnt/nas/2024", {"//nas/photos", "network", "Photos"}},
      {"/mnt/nfs/2024", {"net:nas:/export/Photos", "network", "nas:/export/Photos"}},
  };
  for (const auto& c : cases) EXPECT_EQ(identify_volume(fake, c.path), c.id) << c.path;
  // With the root gone no mount covers this path, and the answer is no identity rather than a
  // made-up one.
  fake.unmount("/");
  EXPECT_FALSE(identify_volume(fake, "/home/u/pics"));
}

TEST(FolderVolumes, EachCallAsksTheProviderItIsGiven) {
  FakeVolumeProvider a, b;
  a.mount(local_volume("/", "disk-a"));
  b.mount(local_volume("/", "disk-b"));
  EXPECT_EQ(identify_volume(a, "/p")->key, "uuid:disk-a");
  EXPECT_EQ(identify_volume(b, "/p")->key, "uuid:disk-b");
  EXPECT_EQ(identify_volume(a, "/p")->key, "uuid:disk-a");  // asking b left a as it was
  EXPECT_FALSE(identify_volume(FakeVolumeProvider(), "/p"));
}

TEST(SourceFolders, AddStoresCanonicalPathAndVolume) {
  FolderLib lib;
  const fs::path photos = lib.dir("disk/Photos");
  lib.volumes.mount(stick_volume(lib.tmp.path().string() + "/disk", "1234-ABCD", "Stick"));
  // The link lies outside the mounted "disk" directory while its target lies inside. Finding the
  // stick's key below proves that the volume is looked up for the resolved path and not for the
  // path as typed.
  fs::create_directory_symlink(photos, lib.tmp / "link");

  auto f = add_ok(lib, lib.tmp.path().string() + "/./link/");
  EXPECT_EQ(f.path, photos.string());
  EXPECT_EQ(f.name, "Photos");
  EXPECT_EQ(f.item_count, 0);
  EXPECT_EQ(f.kind, "dir");
  EXPECT_TRUE(f.online);
  EXPECT_EQ(f.volume_kind, "removable");
  EXPECT_EQ(f.volume_name, "Stick");
  EXPECT_EQ(lib.volume_key(f.id), "uuid:1234-ABCD");

  // Same folder under another spelling: the stored row, nothing written.
  auto again = add_ok(lib, photos.string() + "//", "bookmarks", "Other");
  EXPECT_EQ(again, f);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM folders"), 1);
}

// A folder without a known volume can still be added. It counts as local and has neither key nor
// volume name. The given name differs by one letter from the directory's, so a mix-up of the two
// would show.
TEST(SourceFolders, AddWithoutVolumeAndNamedBookmarks) {
  FolderLib lib;  // the fake knows no mount
  auto f = add_ok(lib, lib.dir("Bookmarks"), "bookmarks", "Bookmark");
  EXPECT_EQ(f.name, "Bookmark");
  EXPECT_EQ(f.kind, "bookmarks");
  EXPECT_EQ(f.volume_kind, "local");
  EXPECT_FALSE(f.volume_name);
  EXPECT_FALSE(lib.volume_key(f.id));
}

// The root has no last path component to take a name from. It also contains every other path, so
// it can be added here because the library has no folder yet.
TEST(SourceFolders, RootIsNamedByItsPath) {
  FolderLib lib;
  auto f = add_ok(lib, "/");
  EXPECT_EQ(f.path, "/");
  EXPECT_EQ(f.name, "/");
}

TEST(SourceFolders, OverlapAndBadPaths) {
  FolderLib lib;
  const auto photos = add_ok(lib, lib.dir("Photos"));

  // One path lies below the stored folder and the other above it. Both are refused, and the
  // message names the stored folder in either case.
  for (const fs::path& p : {lib.dir("Photos/2024"), lib.tmp.path()}) {
    auto r = add_source_folder(*lib.db, lib.volumes, p, "dir");
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidArgument);
    EXPECT_EQ(r.error().text(), "overlaps a folder already in the library: " + photos.path);
  }
  add_ok(lib, lib.dir("PhotosNew"));  // a longer name is not a sub-folder

  // The path is resolved before its type is tested, so the error names the target file and not the
  // link.
  write_file(lib.tmp / "file.jpg", "x");
  fs::create_symlink(lib.tmp / "file.jpg", lib.tmp / "file-link");
  auto file = add_source_folder(*lib.db, lib.volumes, lib.tmp / "file-link", "dir");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), CoreError::Kind::InvalidArgument);
  EXPECT_EQ(file.error().text(), "not a directory: " + fs::canonical(lib.tmp / "file.jpg").string());

  // A path that does not exist keeps the system's error code and is not reported as an invalid
  // argument, unlike the cases above.
  auto missing = add_source_folder(*lib.db, lib.volumes, lib.tmp / "nope", "dir");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(missing.error().io_error().code, ENOENT);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM folders"), 2);
}

// The overlap check and the insert have to act as one step. If both adds could look before either
// wrote, each would find no overlap and both would succeed. The latch releases the two threads
// together, and 50 rounds give a rare interleaving more chances to appear.
TEST(SourceFolders, ConcurrentNestedAddsCannotBothSucceed) {
  FolderLib lib;
  Threads threads;
  for (int round = 0; round < 50; ++round) {
    const std::string base = fmt::format("r{}", round);
    const fs::path outer = lib.dir(base + "/A");
    const fs::path inner = lib.dir(base + "/A/B");
    std::latch start(2);
    // Both results start as failures because the threads assign them later. They are read after
    // wait() returns, so no lock is needed around them.
    Result<FolderRow> r1 = fail(CoreError::not_found("")), r2 = fail(CoreError::not_found(""));
    WorkerGroup adders(threads);
    adders.start("test-add", [&] {
      start.arrive_and_wait();
      r1 = add_source_folder(*lib.db, lib.volumes, outer, "dir");
    });
    adders.start("test-add", [&] {
      start.arrive_and_wait();
      r2 = add_source_folder(*lib.db, lib.volumes, inner, "dir");
    });
    adders.wait();
    ASSERT_NE(r1.has_value(), r2.has_value()) << "round " << round;
    const auto& loser = r1 ? r2 : r1;
    EXPECT_EQ(loser.error().kind(), CoreError::Kind::InvalidArgument);
    // Every round works in its own directory tree and leaves one row behind, so round 0 ends with
    // 1 and round 49 with 50.
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM folders"), round + 1);
  }
}

TEST(SourceFolders, ConcurrentAddsOfOnePathGiveOneRow) {
  FolderLib lib;
  const fs::path p = lib.dir("Same");
  std::latch start(4);
  // All four slots exist before the threads start, and each thread writes its own one, so the
  // vector is not resized under them. The loop index is captured by copy, because it goes on
  // changing while the threads run.
  std::vector<Result<FolderRow>> results(4, fail(CoreError::not_found("")));
  Threads threads;
  WorkerGroup adders(threads);
  for (int i = 0; i < 4; ++i)
    adders.start("test-add", [&, i] {
      start.arrive_and_wait();
      results[i] = add_source_folder(*lib.db, lib.volumes, p, "dir");
    });
  adders.wait();
  // A thread that comes second gets the existing row and not an overlap error, since the same path
  // is treated as the same folder.
  for (auto& r : results) {
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->id, results[0]->id);
  }
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM folders"), 1);
}

TEST(SourceFolders, ListingOrderCountsAndLookups) {
  // The library's clock reads this variable by reference, so it is declared before the library and
  // outlives it.
  std::atomic<std::int64_t> now{1000};
  FolderLib lib({.clock = [&now] { return now.load(); }});
  EXPECT_TRUE(list_source_folders(*lib.db)->empty());
  EXPECT_FALSE(*get_folder_row(*lib.db, 42));
  // An id with no recorded state counts as online, even if no such folder exists.
  EXPECT_TRUE(is_folder_online(*lib.db, 42));

  // The later time is given to the folder added first, so the expected listing cannot come from
  // insertion order or ids; it has to follow the time of adding.
  now = 2000;
  auto late = add_ok(lib, lib.dir("late"));
  now = 1000;
  auto early = add_ok(lib, lib.dir("early"));
  auto early_too = add_ok(lib, lib.dir("early2"));

  // Of the five items, the missing one, the trashed one and the companion are left out of the
  // count, so items 1 and 5 give the 2 expected below.
  ASSERT_TRUE(lib.db->write([&](db::Connection& c) {
    return c.execute_batch(fmt::format(
        "INSERT INTO "
        "items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,missing,trashed_at_ms,companion_of) "
        "VALUES (1,{0},'a.jpg','a.jpg','jpg',1,1,1,0,NULL,NULL),"
        "       (2,{0},'b.jpg','b.jpg','jpg',1,1,1,1,NULL,NULL),"  // missing
        "       (3,{0},'c.jpg','c.jpg','jpg',1,1,1,0,5,NULL),"     // in the trash
        "       (4,{0},'a.xmp','a.xmp','xmp',1,1,1,0,NULL,1),"     // companion
        "       (5,{0},'d.jpg','d.jpg','jpg',1,1,1,0,NULL,NULL);",
        late.id));
  }));
  set_folder_online(*lib.db, early_too.id, false);

  auto list = *list_source_folders(*lib.db);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, early.id);
  EXPECT_EQ(list[1].id, early_too.id);
  EXPECT_FALSE(list[1].online);
  EXPECT_EQ(list[2].id, late.id);
  EXPECT_EQ(list[2].item_count, 2);
  // The single lookup must agree with the listing in every member, item count included. The first
  // star opens the Result and the second the optional row.
  EXPECT_EQ(**get_folder_row(*lib.db, late.id), list[2]);
}

// The exact text fixes the key names and their order, and an absent volume name is written as null
// instead of being left out.
TEST(SourceFolders, JsonForm) {
  FolderRow f{7, "/p", "p", 3, "dir", false, "removable", std::nullopt};
  std::string j = records::record_to_json(f, records::write_folder_row);
  EXPECT_EQ(j, R"({"id":7,"path":"/p","name":"p","itemCount":3,"kind":"dir","online":false,)"
               R"("volumeKind":"removable","volumeName":null})");
  f.volume_name = "Card";
  auto parsed = json::parse_value(records::record_to_json(f, records::write_folder_row));
  ASSERT_TRUE(parsed);
  ASSERT_NE(parsed->find("volumeName"), nullptr);
  EXPECT_EQ(*parsed->find("volumeName"), json::Value("Card"));
}

TEST(FolderOnline, CheckFollowsTheVolumeThatComesAndGoes) {
  FolderLib lib;
  const std::string mount = lib.tmp.path().string() + "/stick";
  lib.volumes.mount(stick_volume(mount, "AAAA", std::nullopt));
  auto card = add_ok(lib, lib.dir("stick/DCIM"));
  auto plain = add_ok(lib, lib.dir("plain"));  // no volume known: no key

  // The check reports changes and not states: nothing has happened since the adds, so the list is
  // empty.
  EXPECT_TRUE(check_folders_online(*lib.db, lib.volumes)->empty());

  // Another stick answers under the same mount point.
  lib.volumes.mount(stick_volume(mount, "BBBB", std::nullopt));
  auto changed = *check_folders_online(*lib.db, lib.volumes);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].id, card.id);
  EXPECT_FALSE(changed[0].online);
  EXPECT_TRUE(check_folders_online(*lib.db, lib.volumes)->empty());

  lib.volumes.mount(stick_volume(mount, "AAAA", std::nullopt));
  // This folder has no stored key, so its directory alone decides, and removing it is enough to
  // take it offline.
  fs::remove(lib.tmp / "plain");
  changed = *check_folders_online(*lib.db, lib.volumes);
  ASSERT_EQ(changed.size(), 2u);  // in id order
  EXPECT_EQ(changed[0].id, card.id);
  EXPECT_TRUE(changed[0].online);
  EXPECT_EQ(changed[1].id, plain.id);
  EXPECT_FALSE(changed[1].online);
}

TEST(FolderOnline, UnlistableDirectoryIsUnreachable) {
  // Root may list a directory whatever its permission bits are, so the first expectation needs a
  // process without those rights.
  MARLUN_RUN_UNPRIVILEGED();
  TempDir tmp;
  fs::create_directories(tmp / "locked");
  fs::permissions(tmp / "locked", fs::perms::none);
  const FakeVolumeProvider none;
  EXPECT_FALSE(is_folder_reachable(none, tmp / "locked", std::nullopt));
  fs::permissions(tmp / "locked", fs::perms::owner_all);
  EXPECT_TRUE(is_folder_reachable(none, tmp / "locked", std::nullopt));
}

// The volume watch's look at every folder while another program holds
// every descriptor: a folder that cannot be listed cannot be told, so it
// keeps its state, online or not, and is not reported; one that is plainly
// gone (which needs no descriptor to see) goes offline as ever. Once
// descriptors come back the real state is stored again.
TEST(FolderOnline, FoldersThatCannotBeToldForWantOfDescriptorsKeepTheirState) {
  FolderLib lib;
  const std::string mount = lib.tmp.path().string() + "/stick";
  lib.volumes.mount(stick_volume(mount, "AAAA", std::nullopt));
  auto card = add_ok(lib, lib.dir("stick/DCIM"));
  auto plain = add_ok(lib, lib.dir("plain"));
  auto back = add_ok(lib, lib.dir("back"));
  auto removed = add_ok(lib, lib.dir("removed"));
  // Takes this folder offline before the shortage begins, so the test holds an offline folder that
  // has to stay offline as well as online ones that have to stay online.
  fs::remove(lib.tmp / "back");
  ASSERT_EQ(check_folders_online(*lib.db, lib.volumes)->size(), 1u);
  {
    marlun::testing::DescriptorFiller filler;
    ASSERT_TRUE(filler.full());
    // Creating and removing a directory needs no descriptor, so the disk can still be changed
    // while none is left. Folder "back" is really there again, but that cannot be confirmed yet.
    fs::create_directories(lib.tmp / "back");
    fs::remove(lib.tmp / "removed");
    // The answer has three outcomes: reachable, not reachable, or an error when it cannot be told.
    // The error keeps the lack of descriptors from being taken for a missing folder.
    const auto told = folder_reachability(lib.volumes, lib.tmp / "back", std::nullopt);
    const auto changed = check_folders_online(*lib.db, lib.volumes);
    const Status refreshed = refresh_folder_volumes(*lib.db, lib.volumes);
    // The descriptors are given back before anything is asserted, so a failing check does not
    // leave the test with none. That is why the results are collected first.
    filler.give_back_all();
    ASSERT_FALSE(told.has_value());
    EXPECT_EQ(told.error(), std::errc::too_many_files_open);
    ASSERT_TRUE(changed) << changed.error().display();
    ASSERT_EQ(changed->size(), 1u);
    EXPECT_EQ((*changed)[0].id, removed.id);
    EXPECT_TRUE(refreshed) << refreshed.error().display();
  }
  EXPECT_TRUE(is_folder_online(*lib.db, card.id));
  EXPECT_TRUE(is_folder_online(*lib.db, plain.id));
  EXPECT_FALSE(is_folder_online(*lib.db, back.id));
  EXPECT_FALSE(is_folder_online(*lib.db, removed.id));
  const auto changed = *check_folders_online(*lib.db, lib.volumes);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].id, back.id);
  EXPECT_TRUE(changed[0].online);
}

// Walks through the cases of a refresh in one library: a folder without a key gets one, a stored
// key stays, network folders are skipped, and a reopened library works out its states anew.
TEST(FolderOnline, RefreshFillsMissingKeysAndKeepsStoredOnes) {
  std::int64_t late_key_id, stored_id, net_id, gone_id;
  std::string tmp_root;
  {
    FolderLib lib;
    tmp_root = lib.tmp.path().string();
    late_key_id = add_ok(lib, lib.dir("later")).id;  // added while no volume was known
    lib.volumes.mount(local_volume(tmp_root + "/disk", "OLD"));
    stored_id = add_ok(lib, lib.dir("disk/pics")).id;
    lib.volumes.mount(network_volume(tmp_root + "/nas", "//NAS/share"));
    net_id = add_ok(lib, lib.dir("nas/pics")).id;
    gone_id = add_ok(lib, lib.dir("gone")).id;
    fs::remove(lib.tmp / "gone");

    // Now the disk answers with another identity, and the library's own root too.
    lib.volumes.mount(local_volume(tmp_root + "/disk", "NEW"));
    lib.volumes.mount(local_volume(tmp_root, "ROOT"));
    // The share is mounted and its directory exists, so a refresh that did look at network folders
    // would turn this one online again. Setting it offline by hand makes the skipping visible.
    set_folder_online(*lib.db, net_id, false);
    ASSERT_TRUE(refresh_folder_volumes(*lib.db, lib.volumes));

    EXPECT_EQ(lib.volume_key(late_key_id), "uuid:ROOT");
    EXPECT_TRUE(is_folder_online(*lib.db, late_key_id));
    EXPECT_EQ(lib.volume_key(stored_id), "uuid:OLD");  // never replaced
    // The stored key is "uuid:OLD" and the disk now answers as "uuid:NEW", so the folder counts as
    // offline although its directory is there.
    EXPECT_FALSE(is_folder_online(*lib.db, stored_id));
    EXPECT_FALSE(is_folder_online(*lib.db, net_id));  // network folders are left alone
    auto row = **get_folder_row(*lib.db, late_key_id);
    EXPECT_EQ(row.volume_kind, "local");
    EXPECT_EQ(row.volume_name, tmp_root);

    // Reopening refreshes a fresh online map.
    const fs::path db_path = lib.db->path();
    FakeVolumeProvider again;
    again.mount(local_volume(tmp_root + "/disk", "OLD"));
    lib.db.reset();
    auto reopened = open_library_with_volumes(db_path, again);
    ASSERT_TRUE(reopened) << reopened.error().display();
    auto& db = **reopened;
    EXPECT_TRUE(is_folder_online(db, stored_id));     // the old disk is back
    EXPECT_FALSE(is_folder_online(db, late_key_id));  // its ROOT volume no longer answers
    // Asks the handle directly, because is_folder_online would return true for a folder without a
    // state and hide whether one was recorded.
    EXPECT_FALSE(db.folder_online(net_id).has_value());
    EXPECT_FALSE(is_folder_online(db, gone_id));
  }
}

TEST(FolderRows, ReadersAreStrict) {
  auto c = *db::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // The columns have no declared types, so SQLite stores values unconverted. In a text column the
  // 42 inserted below would become the text "42", and the type error could not occur.
  ASSERT_TRUE(
      c.execute_batch("CREATE TABLE folders(id, path, volume_key, volume_kind, kind);"
                      "INSERT INTO folders VALUES(1,'/a',NULL,'local','dir'),(2,'/b','uuid:x','network','dir');"));
  // The readers take columns by position, so the order in each SELECT has to match the reader used
  // with it.
  auto st = *c.prepare("SELECT id, path, volume_key, volume_kind FROM folders ORDER BY id");
  auto rows = collect_rows(st, next_folder_volume_row);
  ASSERT_TRUE(rows) << rows.error().display();
  EXPECT_EQ(*rows, (std::vector<FolderVolumeRecord>{{1, "/a", std::nullopt, "local"}, {2, "/b", "uuid:x", "network"}}));

  auto kinds_st = *c.prepare("SELECT id, path, volume_kind, kind FROM folders ORDER BY id");
  auto kinds = collect_rows(kinds_st, next_folder_kind_row);
  ASSERT_TRUE(kinds);
  EXPECT_EQ((*kinds)[1], (FolderKindRecord{2, "/b", "network", "dir"}));

  // A bad later row fails the whole walk; a number is not read as a path.
  ASSERT_TRUE(c.execute_batch("INSERT INTO folders VALUES(3, 42, NULL, 'local', 'dir');"));
  // Two good rows come before the bad one, but the caller gets the error and not a partial list.
  // The index in the message counts from zero, so path, the second column, is 1.
  auto roots_st = *c.prepare("SELECT id, path, volume_key FROM folders ORDER BY id");
  auto roots = collect_rows(roots_st, next_folder_root_row);
  ASSERT_FALSE(roots);
  EXPECT_EQ(roots.error().display(), "sqlite: Invalid column type Integer at index: 1, name: path");
  ASSERT_TRUE(c.execute_batch("UPDATE folders SET path=NULL WHERE id=3;"));
  auto null_path = collect_rows(roots_st, next_folder_root_row);  // the statement runs again after a failure
  ASSERT_FALSE(null_path);
  EXPECT_EQ(null_path.error().display(), "sqlite: Invalid column type Null at index: 1, name: path");
}
