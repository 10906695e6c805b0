/*
 * Checks how a movie is linked to the still picture of the same name, through the companion_of
 * column of its item row. Each test puts item rows into a fresh library, runs the linking for one
 * folder and reads the links back; no picture files are involved. The linking can be run again
 * after rows change, and must then set, move or clear links to fit. Further tests watch what it
 * writes: nothing when the links already hold, and otherwise batches that are committed one by
 * one.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/scan/companions.hpp"
#include "tests/support/library_fixture.hpp"

using namespace marlun;
using marlun::testing::TestLibrary;

namespace {

// One folder row of a library and the steps the tests take on it. It refers to the library without
// owning it, so the library must outlive it.
struct Folder {
  TestLibrary& lib;
  std::int64_t id;

  // rel_path's extension, lower-cased, is the stored ext, as a scan stores it.
  std::int64_t item(const std::string& rel_path, bool missing = false) {
    // Without a dot, rfind gives npos, npos + 1 wraps to 0, and the whole path becomes the
    // extension.
    std::string ext = rel_path.substr(rel_path.rfind('.') + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto r = lib.db->write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY(
          c.execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,missing) "
                    "VALUES(?,?,?,?,1,1,1,?)",
                    id, rel_path, rel_path, ext, missing ? 1 : 0));
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(r) << r.error().display();
    // A failed insert fails the test but does not stop it; the caller goes on with id 0.
    return r ? *r : 0;
  }

  std::optional<std::int64_t> companion_of(std::int64_t item) {
    return lib.scalar<std::optional<std::int64_t>>(fmt::format("SELECT companion_of FROM items WHERE id={}", item));
  }

  // A failed ASSERT leaves only this method, so the calling test still runs on to its own checks.
  void link() {
    auto r = link_folder_companions(*lib.db, id);
    ASSERT_TRUE(r) << r.error().display();
  }
};

// Any write to an item's link fails from now on: the linking must not write.
void forbid_link_writes(TestLibrary& lib, std::string_view when = "1") {
  // The trigger fires when an UPDATE names companion_of for a row, even if the value stays the
  // same, so rewriting a link that already holds is caught too. `when` narrows it to certain rows;
  // the default "1" takes them all.
  lib.sql(
      fmt::format("CREATE TEMP TRIGGER no_link BEFORE UPDATE OF companion_of ON items WHEN {} "
                  "BEGIN SELECT RAISE(ABORT, 'link written'); END",
                  when));
}

}  // namespace

TEST(Companions, PairsByStemInOneDirectory) {
  struct File {
    std::string rel_path;
    bool missing = false;
  };
  struct Case {
    const char* what;
    std::vector<File> files;  // inserted in this order, so ids ascend
    std::string movie;
    // A HEIC or HEIF goes before a JPG or JPEG, whichever was added first; within a rank the lower
    // id wins. Stems are compared without regard to case: img_0001.jpg pairs with IMG_0001.MOV.
    std::optional<std::string> still;  // the movie's companion, none for no link
  } cases[] = {
      {"heic and mov", {{"IMG_0001.HEIC"}, {"IMG_0001.MOV"}}, "IMG_0001.MOV", "IMG_0001.HEIC"},
      {"heif counts as heic", {{"a.heif"}, {"a.mov"}}, "a.mov", "a.heif"},
      {"heic wins over an older jpg",
       {{"IMG_0001.JPG"}, {"IMG_0001.HEIC"}, {"IMG_0001.MOV"}},
       "IMG_0001.MOV",
       "IMG_0001.HEIC"},
      {"same rank: lower id", {{"img_0001.jpg"}, {"IMG_0001.JPEG"}, {"IMG_0001.MOV"}}, "IMG_0001.MOV", "img_0001.jpg"},
      {"movie before its still", {{"x/clip.mov"}, {"x/clip.jpg"}}, "x/clip.mov", "x/clip.jpg"},
      {"subdirectory does not pair", {{"IMG_0001.HEIC"}, {"sub/IMG_0001.MOV"}}, "sub/IMG_0001.MOV", std::nullopt},
      {"other stem", {{"IMG_0002.HEIC"}, {"IMG_0001.MOV"}}, "IMG_0001.MOV", std::nullopt},
      {"a png is no still", {{"IMG_0001.png"}, {"IMG_0001.MOV"}}, "IMG_0001.MOV", std::nullopt},
      {"missing still", {{"IMG_0001.HEIC", true}, {"IMG_0001.MOV"}}, "IMG_0001.MOV", std::nullopt},
      {"missing heic: the jpg",
       {{"IMG_0001.HEIC", true}, {"IMG_0001.JPG"}, {"IMG_0001.MOV"}},
       "IMG_0001.MOV",
       "IMG_0001.JPG"},
      {"missing movie", {{"IMG_0001.HEIC"}, {"IMG_0001.MOV", true}}, "IMG_0001.MOV", std::nullopt},
      {"multi-byte stem", {{"Ảnh bé.jpg"}, {"Ảnh bé.mov"}}, "Ảnh bé.mov", "Ảnh bé.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestLibrary lib;
    Folder folder{lib, lib.folder("/photos")};
    std::map<std::string, std::int64_t> ids;
    for (const auto& f : c.files) ids[f.rel_path] = folder.item(f.rel_path, f.missing);
    folder.link();
    EXPECT_EQ(folder.companion_of(ids[c.movie]), c.still ? std::optional(ids[*c.still]) : std::nullopt);
    // The link runs one way, from movie to still, so the other files must have none, the chosen
    // still included.
    for (const auto& f : c.files) {
      if (f.rel_path == c.movie) continue;
      EXPECT_EQ(folder.companion_of(ids[f.rel_path]), std::nullopt) << f.rel_path;
    }
  }
}

TEST(Companions, OnlyTheFolderAtHand) {
  TestLibrary lib;
  Folder a{lib, lib.folder("/a")};
  Folder b{lib, lib.folder("/b")};
  a.item("IMG_1.HEIC");
  const auto movie = b.item("IMG_1.MOV");
  b.link();
  EXPECT_EQ(b.companion_of(movie), std::nullopt);
}

TEST(Companions, LinksFollowTheFiles) {
  TestLibrary lib;
  Folder folder{lib, lib.folder("/photos")};
  const auto jpg = folder.item("IMG_1.JPG");
  const auto movie = folder.item("IMG_1.MOV");
  folder.link();
  EXPECT_EQ(folder.companion_of(movie), jpg);
  // The one item without a link is the JPG itself.
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE companion_of IS NULL"), 1);

  // A HEIC added later takes the movie over.
  const auto heic = folder.item("IMG_1.HEIC");
  folder.link();
  EXPECT_EQ(folder.companion_of(movie), heic);

  // Its still gone, the movie is an item of its own again.
  lib.sql(fmt::format("UPDATE items SET missing=1 WHERE id IN ({},{})", jpg, heic));
  // Both stills had to go: with only the HEIC missing, the movie would fall back to the JPG.
  folder.link();
  EXPECT_EQ(folder.companion_of(movie), std::nullopt);

  // The still is back, then the movie goes missing.
  lib.sql(fmt::format("UPDATE items SET missing=0 WHERE id={}", heic));
  folder.link();
  EXPECT_EQ(folder.companion_of(movie), heic);
  lib.sql(fmt::format("UPDATE items SET missing=1 WHERE id={}", movie));
  folder.link();
  // A missing movie loses its link even though its still is present.
  EXPECT_EQ(folder.companion_of(movie), std::nullopt);
  EXPECT_EQ(folder.companion_of(heic), std::nullopt);
}

TEST(Companions, WritesOnlyLinksThatChange) {
  TestLibrary lib;
  Folder stills{lib, lib.folder("/stills")};
  stills.item("a.jpg");
  stills.item("b.heic");
  Folder paired{lib, lib.folder("/paired")};
  const auto heic = paired.item("c.heic");
  const auto movie = paired.item("c.mov");
  paired.link();
  ASSERT_EQ(paired.companion_of(movie), heic);

  // Set only after the first linking, which has to write the link that the second one finds in
  // place.
  forbid_link_writes(lib);
  stills.link();  // no movie, no link: nothing to write
  paired.link();  // the link holds already
  EXPECT_EQ(paired.companion_of(movie), heic);
}

TEST(Companions, ManyLinksAcrossBatches) {
  TestLibrary lib;
  Folder folder{lib, lib.folder("/photos")};
  lib.sql("BEGIN");
  for (int i = 0; i < 4100; ++i) {
    folder.item(fmt::format("IMG_{}.HEIC", i));
    folder.item(fmt::format("IMG_{}.MOV", i));
  }
  lib.sql("COMMIT");
  folder.link();
  // Each still is inserted just before its movie, so its id is one lower, and m.id-1 proves that
  // every movie got its own still. The join drops movies without a link, so 4100 means that none
  // was left out, over batches of 2000, 2000 and 100.
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM items m JOIN items s ON s.id=m.companion_of "
                                     "WHERE m.ext='mov' AND s.ext='heic' AND s.id=m.id-1"),
            4100);
}

TEST(Companions, FailedBatchRollsBackAndStops) {
  TestLibrary lib;
  Folder folder{lib, lib.folder("/photos")};
  lib.sql("BEGIN");
  std::vector<std::int64_t> movies;
  for (int i = 0; i < 4100; ++i) {
    folder.item(fmt::format("IMG_{}.HEIC", i));
    movies.push_back(folder.item(fmt::format("IMG_{}.MOV", i)));
  }
  lib.sql("COMMIT");
  // The 2500th change lies in the second batch of 2000.
  forbid_link_writes(lib, fmt::format("NEW.id={}", movies[2499]));
  // Called directly, because folder.link() would fail the test on the error expected here.
  auto r = link_folder_companions(*lib.db, folder.id);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(CoreError::Kind::Sqlite)) << r.error().display();
  // The first batch stays committed. The second had already set the links of movies[2000] to
  // movies[2498] when it failed, and these are rolled back with it.
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE companion_of IS NOT NULL"), 2000);
  EXPECT_TRUE(folder.companion_of(movies[1999]));
  EXPECT_FALSE(folder.companion_of(movies[2000]));
  // The third batch would have linked this movie without touching the trigger's row; that it has
  // no link shows the run stopped at the failure.
  EXPECT_FALSE(folder.companion_of(movies[4099]));
}
