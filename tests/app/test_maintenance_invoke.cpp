// The similar-photo scan and the smart-folder icons through marlun-invoke:
// real files, the real renderer and the tool's own thumbnail cache.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/database/library_db.hpp"
#include "tests/support/jpeg_encoder.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::lines_of;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;

#ifdef MARLUN_INVOKE

// A 96 × 64 photo of stripes, horizontal or vertical.
std::string photo(bool vertical) {
  // One byte per pixel, row after row: the pixel at x, y sits at y * 96 + x, which the fill below
  // has to keep to.
  std::vector<std::uint8_t> grey(96 * 64);
  // Stripes are 16 pixels thick: 20 / 16 = 1 is odd, so row 20 of a horizontal photo is bright
  // (230), while row 40 gives 2 and is dark (20). The two directions share their grey levels and
  // differ only in layout.
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 96; ++x) grey[y * 96 + x] = ((vertical ? x : y) / 16) % 2 ? 230 : 20;
  marlun::testing::JpegEncodeSpec spec;
  spec.width = 96;
  spec.height = 64;
  // A single component means that one grey plane is all the encoder is handed.
  spec.components = 1;
  const auto jpeg = marlun::testing::encode_jpeg(spec, &grey);
  return std::string(jpeg.begin(), jpeg.end());
}

// Seeds the library directly, then runs the tool once with six commands, so that the second scan
// meets the hashes the first one left. The output is split into answers and events, since the two
// are interleaved and only the answers have a fixed count.
TEST(MaintenanceInvoke, SimilarGroupsAndSmartFolderIcons) {
  TempDir tmp;
  fs::create_directories(tmp / "home");
  const fs::path data = tmp / "data";
  const fs::path photos = tmp / "photos";
  write_file(photos / "a.jpg", photo(false));
  write_file(photos / "b.jpg", photo(false));
  write_file(photos / "c.jpg", photo(true));
  {
    // The block ends this handle's life before the tool opens the same database from its own
    // process.
    auto db = open_library(data / "library.sqlite");
    ASSERT_TRUE(db) << db.error().display();
    auto made = (*db)->write([&](db::Connection& c) -> Result<void> {
      // The folder row holds the real path of the photos, and each item's rel_path is taken from
      // there, so the tool can find the files.
      TRY(c.execute("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,?,'photos',0)", photos.string()));
      for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        TRY(
            c.execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,width,height,added_at_ms) "
                      "VALUES(1,?,?,'jpg',?,1,96,64,0)",
                      name, name, static_cast<std::int64_t>(fs::file_size(photos / name))));
      // Only smart folder 4 exists. The command that names 5 therefore has to fail without ending
      // the run.
      TRY(c.execute("INSERT INTO smart_folders(id,name,is_group,sort_order,created_ms) VALUES(4,'Best',0,0,0)"));
      return {};
    });
    ASSERT_TRUE(made) << made.error().display();
  }
  // One JSON command per line. The icon list is asked for before and after the two changes, and
  // the last two commands scan the same three photos: once with no restriction, once with all
  // their ids and the strictest similarity.
  write_file(tmp / "in",
             "{\"cmd\":\"smart_folder_icons\"}\n"
             "{\"cmd\":\"set_smart_folder_icon\",\"args\":{\"id\":4,\"icon\":\"Heart\"}}\n"
             "{\"cmd\":\"set_smart_folder_icon\",\"args\":{\"id\":5,\"icon\":\"Star\"}}\n"
             "{\"cmd\":\"smart_folder_icons\"}\n"
             "{\"cmd\":\"similar_groups\",\"args\":{\"restrict\":null,\"similarity\":0.9}}\n"
             "{\"cmd\":\"similar_groups\",\"args\":{\"restrict\":[1,2,3],\"similarity\":1}}\n");
  ASSERT_EQ(marlun::testing::run_invoke(MARLUN_INVOKE, tmp / "home", data, tmp / "in", tmp / "out", {"--events"}), 0)
      << read_file(tmp / "out.stderr");

  std::vector<std::string> answers;
  std::vector<std::string> events;
  for (const std::string& line : lines_of(read_file(tmp / "out"))) {
    // Other kinds of event are dropped, so they can't shift the positions checked below. Whatever
    // isn't an event counts as an answer.
    if (line.starts_with("{\"event\":\"similar-progress\"") || line.starts_with("{\"event\":\"library-changed\""))
      events.push_back(line);
    else if (!line.starts_with("{\"event\""))
      answers.push_back(line);
  }
  // a.jpg and b.jpg have the same bytes and form the group. c.jpg has its stripes turned, and an
  // item without a match gets no group of its own.
  const std::string group = R"([{"hash":"similar-1","itemIds":[1,2]}])";
  EXPECT_EQ(answers, (std::vector<std::string>{
                         R"({"ok":{}})",
                         R"({"ok":null})",
                         R"({"err":"invalid argument: smart folder 5 not found"})",
                         R"({"ok":{"4":"Heart"}})",
                         R"({"ok":)" + group + "}",
                         R"({"ok":)" + group + "}",
                     }))
      << read_file(tmp / "out");
  // The first scan hashes all three, from {0,3} to {3,3}; the second finds
  // every hash in place.
  ASSERT_GE(events.size(), 5u) << read_file(tmp / "out");
  // Just one library-changed comes before the scan: the icon set on folder 4 sends it, the refused
  // one on folder 5 sends none.
  EXPECT_EQ(events[0], R"({"event":"library-changed","payload":null})");
  EXPECT_EQ(events[1], R"({"event":"similar-progress","payload":{"done":0,"total":3}})");
  // Counted from the end, because the number of progress steps between {0,3} and {3,3} isn't
  // fixed. The least possible is five events: the change, two for the first scan and two for the
  // second.
  EXPECT_EQ(events[events.size() - 3], R"({"event":"similar-progress","payload":{"done":3,"total":3}})");
  EXPECT_EQ(events[events.size() - 2], R"({"event":"similar-progress","payload":{"done":0,"total":0}})");
  EXPECT_EQ(events[events.size() - 1], R"({"event":"similar-progress","payload":{"done":0,"total":0}})");
  const std::string log = read_file(tmp / "out.stderr");
  // The text stops before the elapsed time, which differs from run to run.
  EXPECT_NE(log.find("similar: hashed 3 item(s) (0 failed) in "), std::string::npos) << log;
  EXPECT_NE(log.find("similar: hashed 0 item(s) (0 failed) in "), std::string::npos) << log;
}

// Emptying the caches deletes only what is in them: a sub-folder of the
// cache replaced by a link to a folder of photos is left as it is.
TEST(MaintenanceInvoke, EmptyCacheLeavesWhatALinkInTheCacheLeadsTo) {
  TempDir tmp;
  fs::create_directories(tmp / "home");
  const fs::path data = tmp / "data";
  write_file(tmp / "in", R"({"cmd":"empty_cache","args":{}})"
                         "\n");
  // The first run is there to let the tool lay out its own cache folders. The same input file
  // serves the second run.
  ASSERT_EQ(marlun::testing::run_invoke(MARLUN_INVOKE, tmp / "home", data, tmp / "in", tmp / "out0", {"--events"}), 0)
      << read_file(tmp / "out0.stderr");
  ASSERT_TRUE(fs::is_directory(data / "thumbs/00"));

  const fs::path photos = tmp / "photos";
  for (const char* name : {"holiday.jpg", "IMG_0001.jpg", "IMG_0002.jpg"}) write_file(photos / name, photo(false));
  // The real folder has to go first, as a symlink can't be created over an existing path.
  fs::remove_all(data / "thumbs/00");
  fs::create_directory_symlink(photos, data / "thumbs/00");
  // Two ordinary cache files of 10 and 20 bytes, one in each cache, give the exact totals expected
  // below.
  write_file(data / "thumbs/3c/3c00000000000000-00000000.jpg", std::string(10, 'x'));
  write_file(data / "large/3c/3c00000000000000-00000000.jpg", std::string(20, 'x'));

  ASSERT_EQ(marlun::testing::run_invoke(MARLUN_INVOKE, tmp / "home", data, tmp / "in", tmp / "out", {"--events"}), 0)
      << read_file(tmp / "out.stderr");
  // 10 + 20 = 30 bytes in 2 files. Following the link would have added the three photos to both
  // numbers, and the link itself isn't counted either.
  EXPECT_EQ(read_file(tmp / "out"), R"({"ok":{"freedBytes":30,"files":2}})"
                                    "\n");
  for (const char* name : {"holiday.jpg", "IMG_0001.jpg", "IMG_0002.jpg"}) EXPECT_TRUE(fs::exists(photos / name));
  EXPECT_TRUE(fs::is_symlink(data / "thumbs/00"));
  EXPECT_FALSE(fs::exists(data / "thumbs/3c/3c00000000000000-00000000.jpg"));
}

// A library file whose items are an endless view is refused at once by the
// merge's preview, so a few of them never hold the workers that every other
// command waits for.
TEST(MaintenanceInvoke, AnEndlessLibraryFileIsRefusedAndHoldsNoWorker) {
  TempDir tmp;
  fs::create_directories(tmp / "home");
  const fs::path data = tmp / "data";
  const fs::path crafted = tmp / "crafted.sqlite";
  ASSERT_TRUE(open_library(data / "library.sqlite"));
  {
    // Starts from a complete library, closed again before the next block alters its schema, so
    // that the items table is the only thing out of place.
    auto lib = open_library(crafted);
    ASSERT_TRUE(lib) << lib.error().display();
  }
  {
    auto c = db::Connection::open(crafted.string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(c);
    // The recursive query has no end condition: it yields 1, 2, 3 and so on, so a full read or
    // count of items would never return. Foreign keys are off so that dropping the table isn't
    // held up by tables that refer to it.
    ASSERT_TRUE(
        c->execute_batch("PRAGMA foreign_keys=OFF; DROP TABLE items;"
                         "CREATE VIEW items AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) "
                         "SELECT x AS id, 1 AS folder_id, 'a.jpg' AS rel_path FROM c;"));
  }
  std::string input;
  for (int i = 0; i < 8; ++i)
    input += R"({"cmd":"merge_library_preview","args":{"path":")" + crafted.string() + "\"}}\n";
  // Queued behind the eight previews, this harmless command gets its answer only if they give
  // their workers back.
  input += "{\"cmd\":\"list_tags\"}\n";
  write_file(tmp / "in", input);
  // Started without --events, so the output holds answers alone, and spawned separately so that
  // the wait can have a time limit.
  const pid_t pid =
      marlun::testing::spawn_with_files({MARLUN_INVOKE, "--data", data.string(), "--no-scan"},
                                        marlun::testing::home_environment(tmp / "home"), tmp / "in", tmp / "out");
  ASSERT_GT(pid, 0);
  // A preview that hangs ends here after two minutes, with the answers received so far in the
  // message.
  auto ended = marlun::testing::wait_for_pid(pid, std::chrono::minutes(2), "marlun-invoke on the crafted library");
  ASSERT_TRUE(ended) << ended.error() << "; no answer: " << read_file(tmp / "out");
  const auto lines = lines_of(read_file(tmp / "out"));
  // Eight refusals and one tag list. Fewer lines would make the indexing below run past the end.
  ASSERT_EQ(lines.size(), 9u) << read_file(tmp / "out.stderr");
  for (int i = 0; i < 8; ++i)
    EXPECT_NE(lines[static_cast<std::size_t>(i)].find("where Marlun Studio keeps a table"), std::string::npos)
        << lines[static_cast<std::size_t>(i)];
  EXPECT_TRUE(lines[8].starts_with(R"({"ok":)")) << lines[8];
}

#else
// Keeps the suite visible as skipped in a build that has no tool to run.
TEST(MaintenanceInvoke, NeedsTheTool) { GTEST_SKIP() << "built without marlun-invoke"; }
#endif

}  // namespace
}  // namespace marlun::app
