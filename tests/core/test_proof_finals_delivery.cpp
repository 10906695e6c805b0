// The files a Drive delivery of an album's finals uploads: which finished
// files go and where, which originals come with them, and the album's id on
// the service.

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/proof/finals_delivery.hpp"
#include "tests/core/finals_fixture.hpp"

namespace marlun {
namespace {

using testing::FinalsLibrary;
using testing::kWrittenMs;

// One line per file: "folder|name|size", the folder "-" at the top.
std::vector<std::string> lines_of(const std::vector<DriveUploadFile>& files) {
  // The order of the list is kept, so comparing these lines checks the upload order along with
  // folders, names and sizes.
  std::vector<std::string> out;
  for (const DriveUploadFile& f : files)
    out.push_back(fmt::format("{}|{}|{}", f.folder.empty() ? "-" : f.folder, f.name, f.size));
  return out;
}

// Two photos shot as CR3 with JPEG twins (items 1, 2 and their twins 3, 4, 5):
// photo A has twins 4 and 3 (listed out of order on purpose), photo B twin 5.
struct DeliveryLibrary : FinalsLibrary {
  std::int64_t album_id = 0;
  std::int64_t photo_a = 0;
  std::int64_t photo_b = 0;
  // Each original has its own size (100, 200, 30, 40 and 50 bytes), so the size in an expected
  // line tells which item it came from.
  DeliveryLibrary() {
    file(1, "Shoot/IMG_0001.CR3", std::string(100, 'a'));
    file(2, "Shoot/IMG_0002.CR3", std::string(200, 'b'));
    file(3, "Shoot/IMG_0001.JPG", std::string(30, 'c'));
    file(4, "Shoot/IMG_0001.xmp.jpg", std::string(40, 'd'));
    file(5, "Shoot/IMG_0002.JPG", std::string(50, 'e'));
    album_id = published();
    photo_a = photo(album_id, 1, 0);
    photo_b = photo(album_id, 2, 1);
    // Twin 4 is linked before twin 3, yet the cases expect IMG_0001.JPG (item 3) ahead of
    // IMG_0001.xmp.jpg (item 4), so a listing in link order would fail them.
    twin(photo_a, 4);
    twin(photo_a, 3);
    twin(photo_b, 5);
  }
  // The default clock stands 10 seconds after kWrittenMs. A file restamped to kWrittenMs + 9'000
  // is then 1 second old and counts as still settling, while files that keep their first time are
  // old enough to go.
  std::vector<std::string> list(bool with_originals, std::int64_t now_ms = kWrittenMs + 10'000) {
    auto files = list_final_files_for_drive(*db, album_id, with_originals, now_ms);
    // EXPECT is used because GoogleTest's ASSERT macros return without a value and don't fit a
    // function that returns one. The "(failed)" line keeps an error from passing for an empty
    // list.
    EXPECT_TRUE(files) << files.error().display();
    return files ? lines_of(*files) : std::vector<std::string>{"(failed)"};
  }
};

// Every case gets a fresh library, changes it through arrange and lists it twice. In the expected
// lists the originals follow the finals, in the folder "Ảnh gốc", and a photo brings them when at
// least one of its finals is listed.
TEST(FinalDriveList, WhatGoesAndWhere) {
  struct Case {
    const char* what;
    std::function<void(DeliveryLibrary&)> arrange;
    std::vector<std::string> finals_only;
    std::vector<std::string> with_originals;
  };
  const std::vector<Case> cases = {
      {"no finished-photos folder", [](DeliveryLibrary&) {}, {}, {}},
      {"one finished file brings its photo, then the twins by id",
       [](DeliveryLibrary& l) { l.file(10, "Shoot/Hoàn thiện/IMG_0001-edit.jpg", std::string(7, 'f')); },
       {"-|IMG_0001-edit.jpg|7"},
       {"-|IMG_0001-edit.jpg|7", "Ảnh gốc|IMG_0001.CR3|100", "Ảnh gốc|IMG_0001.JPG|30", "Ảnh gốc|IMG_0001.xmp.jpg|40"}},
      {"sub-folders are kept; two files of one photo bring its originals once",
       [](DeliveryLibrary& l) {
         l.file(10, "Shoot/Hoàn thiện/IMG_0002.jpg", std::string(8, 'f'));
         // The path below the finished-photos folder becomes the upload folder, here Retouch/Web.
         // The name with " copy" still leads to photo B, as item 10 does, so the originals of 200
         // and 50 bytes must appear once.
         l.file(11, "Shoot/Hoàn thiện/Retouch/Web/IMG_0002 copy.jpg", std::string(9, 'f'));
       },
       {"-|IMG_0002.jpg|8", "Retouch/Web|IMG_0002 copy.jpg|9"},
       {"-|IMG_0002.jpg|8", "Retouch/Web|IMG_0002 copy.jpg|9", "Ảnh gốc|IMG_0002.CR3|200", "Ảnh gốc|IMG_0002.JPG|50"}},
      {"a file of no photo goes alone",
       [](DeliveryLibrary& l) { l.file(10, "Shoot/Hoàn thiện/stray.jpg", std::string(6, 'f')); },
       {"-|stray.jpg|6"},
       {"-|stray.jpg|6"}},
      {"a settling file stays out, and so do its photo's originals",
       [](DeliveryLibrary& l) {
         l.file(10, "Shoot/Hoàn thiện/IMG_0001.jpg");
         l.set_time("Shoot/Hoàn thiện/IMG_0001.jpg", kWrittenMs + 9'000);
       },
       {},
       {}},
      {"a settling file beside a settled one of the same photo",
       [](DeliveryLibrary& l) {
         l.file(10, "Shoot/Hoàn thiện/IMG_0001.jpg", std::string(5, 'f'));
         l.file(11, "Shoot/Hoàn thiện/IMG_0001-edit.jpg");
         l.set_time("Shoot/Hoàn thiện/IMG_0001-edit.jpg", kWrittenMs + 9'000);
       },
       {"-|IMG_0001.jpg|5"},
       {"-|IMG_0001.jpg|5", "Ảnh gốc|IMG_0001.CR3|100", "Ảnh gốc|IMG_0001.JPG|30", "Ảnh gốc|IMG_0001.xmp.jpg|40"}},
      {"an unreadable file stays out",
       [](DeliveryLibrary& l) {
         l.file(10, "Shoot/Hoàn thiện/IMG_0001.jpg");
         // The item row stays while the file on disk goes. The listing has to leave such a file
         // out without failing.
         std::filesystem::remove(l.root / "Shoot/Hoàn thiện/IMG_0001.jpg");
       },
       {},
       {}},
      {"a missing twin is left out; a negative size lists 0",
       [](DeliveryLibrary& l) {
         l.file(10, "Shoot/Hoàn thiện/IMG_0001.jpg", std::string(5, 'f'));
         // The flag is set in the row while the file stays on disk, so for originals the flag
         // decides. The -4 on the next line shows that an original's size comes from its row, with
         // 0 as the lowest value passed on.
         l.sql("UPDATE items SET missing=1 WHERE id=3");
         l.sql("UPDATE items SET size=-4 WHERE id=4");
       },
       {"-|IMG_0001.jpg|5"},
       {"-|IMG_0001.jpg|5", "Ảnh gốc|IMG_0001.CR3|100", "Ảnh gốc|IMG_0001.xmp.jpg|0"}},
      {"a photo whose own item is missing still brings its twins",
       [](DeliveryLibrary& l) {
         l.file(10, "Shoot/Hoàn thiện/IMG_0002.jpg", std::string(5, 'f'));
         l.sql("UPDATE items SET missing=1 WHERE id=2");
       },
       {"-|IMG_0002.jpg|5"},
       {"-|IMG_0002.jpg|5", "Ảnh gốc|IMG_0002.JPG|50"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeliveryLibrary lib;
    c.arrange(lib);
    EXPECT_EQ(lib.list(false), c.finals_only);
    EXPECT_EQ(lib.list(true), c.with_originals);
  }
}

TEST(FinalDriveList, FilesAlreadySentGoAgainWithTheirPaths) {
  DeliveryLibrary lib;
  lib.file(10, "Shoot/Hoàn thiện/IMG_0001.jpg", std::string(5, 'f'));
  lib.file(11, "Shoot/Hoàn thiện/IMG_0002.jpg", std::string(6, 'f'));
  auto scan = scan_album_finals(*lib.db, lib.album_id, kFinishedFolderName, kWrittenMs + 10'000);
  ASSERT_TRUE(scan) << scan.error().display();
  // The second scan proves that this record took effect, by the status Unchanged. Without that
  // check the test would pass even if nothing had been recorded as sent.
  ASSERT_TRUE(record_final_sent(*lib.db, lib.album_id, {scan->files[0]}));
  scan = scan_album_finals(*lib.db, lib.album_id, kFinishedFolderName, kWrittenMs + 10'000);
  ASSERT_TRUE(scan) << scan.error().display();
  EXPECT_EQ(scan->files[0].status, FinalStatus::Unchanged);

  auto files = list_final_files_for_drive(*lib.db, lib.album_id, false, kWrittenMs + 10'000);
  ASSERT_TRUE(files) << files.error().display();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].path, lib.abs("Shoot/Hoàn thiện/IMG_0001.jpg"));
  EXPECT_EQ((*files)[1].path, lib.abs("Shoot/Hoàn thiện/IMG_0002.jpg"));
}

TEST(FinalDriveList, ALibraryErrorFailsTheWholeList) {
  DeliveryLibrary lib;
  lib.file(10, "Shoot/Hoàn thiện/IMG_0001.jpg");
  // The photo listing fails only when originals are wanted: no part of the list is used then.
  lib.sql("ALTER TABLE proof_photos DROP COLUMN variants_json");
  EXPECT_EQ(lib.list(false).size(), 1u);
  auto files = list_final_files_for_drive(*lib.db, lib.album_id, true, kWrittenMs + 10'000);
  ASSERT_FALSE(files);
  EXPECT_NE(files.error().display().find("variants_json"), std::string::npos) << files.error().display();
}

TEST(FinalDriveList, TheAlbumsIdOnTheService) {
  DeliveryLibrary lib;
  auto remote = require_remote_album(*lib.db, lib.album_id);
  ASSERT_TRUE(remote) << remote.error();
  EXPECT_EQ(remote->remote_id, fmt::format("r{}", lib.album_id));
  EXPECT_EQ(remote->album.id, lib.album_id);
  const std::int64_t draft = lib.album("{}", "Draft");
  // An album without an id on the service gives the fixed text "proof-not-created", while an
  // unknown album gives the text of proof_album_not_found, so a caller can tell the two apart.
  EXPECT_EQ(require_remote_album(*lib.db, draft).error(), "proof-not-created");
  lib.sql(fmt::format("UPDATE proof_albums SET remote_id='' WHERE id={}", draft));
  EXPECT_EQ(require_remote_album(*lib.db, draft).error(), "proof-not-created");
  EXPECT_EQ(require_remote_album(*lib.db, 999).error(), proof_album_not_found(999).display());
}

}  // namespace
}  // namespace marlun
