// A rating set through marlun-invoke with sidecar writing switched on ends up
// in the photo's sidecar by the time the tool has ended, and the photo itself
// is left exactly as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/database/library_db.hpp"
#include "core/xmp/xmp_reader.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::run_tool;
using marlun::testing::TempDir;
using marlun::testing::write_file;

#ifdef MARLUN_INVOKE

TEST(XmpInvoke, ARatingSetWithWritingOnReachesTheSidecar) {
  TempDir tmp;
  fs::create_directories(tmp / "home");
  const fs::path data = tmp / "data";
  const fs::path photos = tmp / "photos";
  // A real photo's bytes do not matter here: only that they stay as they are.
  const std::string photo_bytes = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(5000, 'p');
  write_file(photos / "IMG_7.JPG", photo_bytes);
  const struct timespec old[2] = {{0, UTIME_OMIT}, {1'400'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (photos / "IMG_7.JPG").c_str(), old, 0), 0);
  {
    auto db = open_library(data / "library.sqlite");
    ASSERT_TRUE(db) << db.error().display();
    auto made = (*db)->write([&](db::Connection& c) -> Result<void> {
      TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'photos',0)", photos.string()));
      TRY(
          c.execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) "
                    "VALUES(?,'IMG_7.JPG','IMG_7.JPG','jpg',5004,1400000000000,0,'img_7.jpg')",
                    c.last_insert_rowid()));
      return {};
    });
    ASSERT_TRUE(made) << made.error().display();
  }
  write_file(tmp / "in",
             "{\"cmd\":\"set_xmp_settings\",\"args\":{\"settings\":{\"read\":true,\"write\":true}}}\n"
             "{\"cmd\":\"set_rating\",\"args\":{\"id\":1,\"rating\":4}}\n"
             "{\"cmd\":\"get_xmp_settings\"}\n");
  ASSERT_EQ(marlun::testing::run_invoke(MARLUN_INVOKE, tmp / "home", data, tmp / "in", tmp / "out"), 0)
      << read_file(tmp / "out.stderr");
  EXPECT_EQ(read_file(tmp / "out"), "{\"ok\":null}\n{\"ok\":null}\n{\"ok\":{\"read\":true,\"write\":true}}\n");

  // The tool waits for its background jobs before it ends, the writer among them.
  const fs::path sidecar = photos / "IMG_7.xmp";
  auto text = read_sidecar_text(sidecar);
  ASSERT_TRUE(text) << text.error().display() << "\n" << read_file(tmp / "out.stderr");
  auto rec = read_xmp_record(*text);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->rating, 4);
  EXPECT_EQ(read_file(photos / "IMG_7.JPG"), photo_bytes);
  struct stat st {};
  ASSERT_EQ(::stat((photos / "IMG_7.JPG").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'400'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);

  if (!marlun::testing::have_tool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  auto out = run_tool("exiftool -s3 -XMP-xmp:Rating '" + sidecar.string() + "'");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "4\n");
}

// What a killed run left asked for is written when the library opens again;
// a sidecar that cannot be written is reported and stays asked for.
TEST(XmpInvoke, SidecarsStillAskedForAreWrittenWhenTheLibraryOpens) {
  TempDir tmp;
  fs::create_directories(tmp / "home");
  const fs::path data = tmp / "data";
  const fs::path photos = tmp / "photos";
  for (const char* name : {"A.NEF", "B.NEF", "C.NEF"}) write_file(photos / name, "raw");
  // Where B's sidecar would go, something that is not a file.
  fs::create_directories(photos / "B.xmp");
  {
    auto db = open_library(data / "library.sqlite");
    ASSERT_TRUE(db) << db.error().display();
    auto made = (*db)->write([&](db::Connection& c) -> Result<void> {
      TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'photos',0)", photos.string()));
      const std::int64_t folder = c.last_insert_rowid();
      for (const char* name : {"A.NEF", "B.NEF", "C.NEF"})
        TRY(
            c.execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,rating) "
                      "VALUES(?,?,?,'nef',3,1,0,3)",
                      folder, std::string(name), std::string(name)));
      TRY(c.execute("INSERT INTO settings(key,value) VALUES('xmp_read','1'),('xmp_write','1')"));
      TRY(c.execute("INSERT INTO xmp_pending(item_id) VALUES(1),(2)"));
      return {};
    });
    ASSERT_TRUE(made) << made.error().display();
  }
  write_file(tmp / "in", "");
  ASSERT_EQ(marlun::testing::run_invoke(MARLUN_INVOKE, tmp / "home", data, tmp / "in", tmp / "out"), 0)
      << read_file(tmp / "out.stderr");

  auto text = read_sidecar_text(photos / "A.xmp");
  ASSERT_TRUE(text) << read_file(tmp / "out.stderr");
  EXPECT_EQ(read_xmp_record(*text)->rating, 3);
  EXPECT_FALSE(fs::exists(photos / "C.xmp")) << "C was never asked for";
  const std::string errors = read_file(tmp / "out.stderr");
  EXPECT_NE(errors.find("[warn] xmp " + (photos / "B.xmp").string() + ": io: "), std::string::npos) << errors;
  EXPECT_NE(errors.find("[xmp] write: 1 of the sidecars of 2 items not written"), std::string::npos) << errors;
  EXPECT_NE(errors.find("[xmp] write: trying again in 10 s"), std::string::npos) << errors;
  auto db = open_library(data / "library.sqlite");
  ASSERT_TRUE(db);
  EXPECT_EQ(*(*db)->read([](db::Connection& c) {
    return c.query_scalar<std::string>("SELECT group_concat(item_id) FROM xmp_pending");
  }),
            "2");
}

#else
TEST(XmpInvoke, NeedsTheTool) { GTEST_SKIP() << "built without marlun-invoke"; }
#endif

}  // namespace
}  // namespace marlun::app
