// Several marlun-invoke processes on one data folder, as when the program and
// a tool (or two windows of the program) run at once.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/library_registry.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/library_db.hpp"
#include "decode/thumbs/image_cache.hpp"
#include "tests/support/image_writers.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::lines_of;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::wait_exit_code;
using marlun::testing::write_file;

#ifdef MARLUN_INVOKE

// Runs marlun-invoke with `args`, its input from `input` and its output into
// `output` (standard error beside it); starts it and gives its pid, or -1.
pid_t spawn_invoke(const std::vector<std::string>& args, const fs::path& home, const fs::path& input,
                   const fs::path& output) {
  // The build supplies the tool's path as a string literal; it becomes the first argument and the
  // caller's arguments follow.
  std::vector<std::string> argv = {MARLUN_INVOKE};
  argv.insert(argv.end(), args.begin(), args.end());
  return marlun::testing::spawn_with_files(argv, marlun::testing::home_environment(home), input, output);
}

// The registry is one list shared by all processes on the data folder. If a process read it, added
// its entry and wrote it back without regard to the others, entries would vanish, so each name
// that a process acknowledged is looked up in the registry at the end.
TEST(InvokeProcesses, EveryLibraryThatOneOfSeveralProcessesCreatedStaysListed) {
  constexpr int kProcesses = 4;
  constexpr int kLibrariesEach = 5;
  TempDir tmp;
  const fs::path data = tmp / "data";
  fs::create_directories(tmp / "home");
  // The default library is made first: several processes creating one
  // library file at the same moment are another matter than the registry.
  ASSERT_TRUE(open_library(data / "library.sqlite"));
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcesses; ++p) {
    std::string requests;
    // The names run from p0-0 to p3-4, twenty in all and all different, so a set can count them
    // without merging two.
    for (int i = 0; i < kLibrariesEach; ++i)
      requests +=
          R"({"cmd":"create_library","args":{"name":"p)" + std::to_string(p) + "-" + std::to_string(i) + "\"}}\n";
    write_file(tmp / ("in-" + std::to_string(p)), requests);
    // Every process is started before the first wait below; waiting inside this loop would run
    // them one after another and they would not compete for the registry.
    pids.push_back(spawn_invoke({"--data", data.string()}, tmp / "home", tmp / ("in-" + std::to_string(p)),
                                tmp / ("out-" + std::to_string(p))));
    ASSERT_GT(pids.back(), 0);
  }
  // Standard error lies in a file named after the output with .stderr added, and is shown when a
  // process ends badly.
  for (int p = 0; p < kProcesses; ++p)
    EXPECT_EQ(wait_exit_code(pids[p]), 0) << read_file(tmp / ("out-" + std::to_string(p) + ".stderr"));

  std::set<std::string> acknowledged;
  for (int p = 0; p < kProcesses; ++p)
    for (const std::string& line : lines_of(read_file(tmp / ("out-" + std::to_string(p))))) {
      EXPECT_TRUE(line.starts_with(R"({"ok":)")) << line;
      const auto at = line.find(R"("name":")");
      // The searched text, "name":" with its quotes and colon, is 8 characters long, so the name
      // starts at at + 8 and runs to the next quote. The names sent here hold no quotes or escapes
      // that could cut this short.
      if (at != std::string::npos) acknowledged.insert(line.substr(at + 8, line.find('"', at + 8) - at - 8));
    }
  // Four times five gives 20 names; a smaller set would mean that a reply was missing or a name
  // was repeated.
  EXPECT_EQ(acknowledged.size(), static_cast<std::size_t>(kProcesses * kLibrariesEach));
  std::set<std::string> listed;
  for (const auto& e : load_library_registry(data).libraries) listed.insert(e.name);
  for (const std::string& name : acknowledged) EXPECT_TRUE(listed.contains(name)) << name << " was lost";
  EXPECT_EQ(listed.size(), acknowledged.size() + 1);  // and the default
}

TEST(InvokeProcesses, ALibraryThatCannotOpenEndsTheToolWithAnError) {
  TempDir tmp;
  fs::create_directories(tmp / "home");
  write_file(tmp / "notes.sqlite", "plain text where a library was expected, long enough for sqlite to read");
  // The request itself is in order, so the empty output below shows that the tool ended before it
  // answered anything.
  write_file(tmp / "in", R"({"cmd":"list_libraries"})"
                         "\n");
  const pid_t pid = spawn_invoke({"--data", (tmp / "data").string(), "--library", (tmp / "notes.sqlite").string()},
                                 tmp / "home", tmp / "in", tmp / "out");
  ASSERT_GT(pid, 0);
  // The failure reaches the caller in two ways: exit code 1 and a line on standard error. Standard
  // output stays empty, so a script that reads replies finds none.
  EXPECT_EQ(wait_exit_code(pid), 1);
  EXPECT_EQ(read_file(tmp / "out"), "");
  EXPECT_NE(read_file(tmp / "out.stderr").find("set-up could not open the library"), std::string::npos)
      << read_file(tmp / "out.stderr");
}

TEST(InvokeProcesses, TheThumbnailCommandsWorkOnTheCachesOfTheDataFolder) {
  TempDir tmp;
  fs::create_directories(tmp / "home");
  const fs::path data = tmp / "data";
  const fs::path photo = tmp / "photos" / "a.jpg";
  // The 100 bytes agree with the size stored in the item's row below. They are no picture, and the
  // test does not need one.
  write_file(photo, std::string(100, 'x'));
  {
    // The inner block ends this process's use of the library before the tool opens the file.
    auto db = open_library(data / "library.sqlite");
    ASSERT_TRUE(db) << db.error().display();
    // TRY leaves the lambda with the error when a statement fails, which the check on `made` then
    // reports.
    auto made = (*db)->write([&](db::Connection& c) -> Result<void> {
      TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,?,0)", (tmp / "photos").string(),
                    std::string("photos")));
      // The rowid passed here is that of the folder inserted just before. In a new library the
      // item itself gets id 1, the id that the request names.
      TRY(
          c.execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) "
                    "VALUES(?,'a.jpg','a.jpg','jpg',100,1000,0,'a.jpg')",
                    c.last_insert_rowid()));
      return {};
    });
    ASSERT_TRUE(made) << made.error().display();
  }
  // Entries of the item as the image schemes leave them, in both caches.
  auto thumbs = decode::prepare_cache_dirs(data / "thumbs");
  auto large = decode::open_image_cache(data / "large");
  ASSERT_TRUE(thumbs && large);
  // The entry's path is worked out from the photo's path, size, time, edge length and kind. Size
  // 100 and time 1000 repeat the values of the item's row; with others the test would place files
  // that the command does not look for.
  const fs::path small = decode::cache_entry_path(**thumbs, photo, 100, 1000, 256, decode::CacheKind::Thumbnail);
  const fs::path preview = decode::cache_entry_path(**large, photo, 100, 1000, 2560, decode::CacheKind::Preview);
  // Both entries begin with the bytes of a JPEG header, followed by plain text.
  write_file(small, "\xFF\xD8\xFF\xE0 thumbnail");
  write_file(preview, "\xFF\xD8\xFF\xE0 preview");

  write_file(tmp / "in", R"({"cmd":"refresh_thumbnail","args":{"ids":[1]}})"
                         "\n");
  const pid_t pid = spawn_invoke({"--data", data.string()}, tmp / "home", tmp / "in", tmp / "out");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_exit_code(pid), 0) << read_file(tmp / "out.stderr");
  EXPECT_EQ(read_file(tmp / "out"), "{\"ok\":null}\n");
  // The process has ended by now, so its deletions are finished. Both caches are checked, because
  // one refresh has to clear the small and the large entry alike.
  EXPECT_FALSE(fs::exists(small));
  EXPECT_FALSE(fs::exists(preview));
}

TEST(InvokeProcesses, AnAddedFolderIsScannedIntoItems) {
  TempDir tmp;
  fs::create_directories(tmp / "home");
  const fs::path data = tmp / "data";
  const fs::path photos = tmp / "photos";
  // The contents are no pictures, so the items below come from the file names. The list covers a
  // subfolder and a text file that must not become an item.
  for (const char* name : {"a.jpg", "b.png", "trip/c.mov", "notes.txt"}) write_file(photos / name, "not really");

  // The tool waits for its background jobs before it ends, the scan among them.
  write_file(tmp / "in-add", R"({"cmd":"add_folder","args":{"path":")" + photos.string() + "\"}}\n");
  pid_t pid = spawn_invoke({"--data", data.string()}, tmp / "home", tmp / "in-add", tmp / "out-add");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(wait_exit_code(pid), 0) << read_file(tmp / "out-add.stderr");
  ASSERT_TRUE(read_file(tmp / "out-add").starts_with(R"({"ok":{"id":)")) << read_file(tmp / "out-add");

  // A second process does the listing, so what it finds was stored in the library and not just
  // held in memory by the first. Sorting by name fixes the order of the answer.
  write_file(tmp / "in-list", R"({"cmd":"list_items","args":{"sort":"name","asc":true,"offset":0,"limit":50}})"
                              "\n");
  pid = spawn_invoke({"--data", data.string()}, tmp / "home", tmp / "in-list", tmp / "out-list");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(wait_exit_code(pid), 0) << read_file(tmp / "out-list.stderr");
  const std::string listed = read_file(tmp / "out-list");
  std::vector<std::string> names;
  // Each search starts one character behind the last match, which moves on to the next item. For
  // trip/c.mov the name is the last part alone, c.mov.
  for (std::size_t at = listed.find(R"("name":")"); at != std::string::npos; at = listed.find(R"("name":")", at + 1))
    names.push_back(listed.substr(at + 8, listed.find('"', at + 8) - at - 8));
  EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "b.png", "c.mov"})) << listed;
}

TEST(InvokeProcesses, AnExportWritesItsFilesAndReportsByEvents) {
  TempDir tmp;
  fs::create_directories(tmp / "home");
  fs::create_directories(tmp / "out");
  const fs::path data = tmp / "data";
  const fs::path photos = tmp / "photos";
  // A real JPEG is needed here, since the export with a new size and a watermark has to decode it.
  const auto jpeg = marlun::testing::flat_jpeg(64, 48, {200, 100, 50, 255});
  write_file(photos / "sea.jpg", std::string(jpeg.begin(), jpeg.end()));
  write_file(photos / "clip.mov", "not a picture");
  // This file occupies the name that the export would take first, which gives the conflict query
  // something to report.
  write_file(tmp / "out" / "sea.jpg", "already here");
  {
    auto db = open_library(data / "library.sqlite");
    ASSERT_TRUE(db) << db.error().display();
    auto made = (*db)->write([&](db::Connection& c) -> Result<void> {
      TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'photos',0)", photos.string()));
      // The folder's id is kept in a variable because each item inserted in the loop changes
      // last_insert_rowid.
      const std::int64_t folder = c.last_insert_rowid();
      // The order of insertion gives sea.jpg id 1 and clip.mov id 2. The extension is stored
      // without its dot: ".jpg" becomes "jpg".
      for (const char* name : {"sea.jpg", "clip.mov"})
        TRY(
            c.execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) "
                      "VALUES(?,?,?,?,1,1000,0,?)",
                      folder, std::string(name), std::string(name), fs::path(name).extension().string().substr(1),
                      std::string(name)));
      return {};
    });
    ASSERT_TRUE(made) << made.error().display();
  }
  // No item has id 77, so it stands for one that is gone. The text ends in a comma because the
  // options of each request are joined on behind it.
  const std::string args = R"("ids":[1,2,77],"destDir":")" + (tmp / "out").string() + R"(",)";
  write_file(tmp / "in",
             R"({"cmd":"export_conflicts","args":{)" + args +
                 R"("options":{"format":"jpeg","quality":90,"keepMetadata":false,"stripGps":false,"watermark":null}}})"
                 "\n"
                 R"({"cmd":"export_items","args":{)" +
                 args +
                 R"("options":{"format":"jpeg","maxEdge":32,"quality":90,"keepMetadata":false,"stripGps":false,)"
                 R"("watermark":{"text":"M","pos":"center","opacity":1,"scale":0.5,"margin":0,"color":[0,0,0]}}}})"
                 "\n");
  const pid_t pid = spawn_invoke({"--data", data.string(), "--events"}, tmp / "home", tmp / "in", tmp / "out.txt");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(wait_exit_code(pid), 0) << read_file(tmp / "out.txt.stderr");
  std::vector<std::string> replies, progress, done;
  // With --events, replies and events share one output. They are sorted by content, because an
  // event line may stand before or after a reply.
  for (const auto& line : lines_of(read_file(tmp / "out.txt"))) {
    if (line.find(R"("export-progress")") != std::string::npos)
      progress.push_back(line);
    else if (line.find(R"("export-done")") != std::string::npos)
      done.push_back(line);
    else if (line.starts_with(R"({"ok")") || line.starts_with(R"({"err")"))
      replies.push_back(line);
  }
  // The conflict query names the one file already in the way. The export's own reply is just null;
  // its outcome comes with the events.
  EXPECT_EQ(replies, (std::vector<std::string>{R"({"ok":{"count":1,"names":["sea.jpg"]}})", R"({"ok":null})"}));
  ASSERT_FALSE(progress.empty());
  // Refused and missing items count as done too: one written, one refused and one not found make 3
  // of 3.
  EXPECT_NE(progress.back().find(R"({"done":3,"total":3})"), std::string::npos) << progress.back();
  ASSERT_EQ(done.size(), 1u);
  // The movie is refused before any work, in the program's own words.
  EXPECT_NE(done[0].find(R"({"written":1,"skipped":0,"errors":["clip.mov: Video can only be exported as Original",)"
                         R"("item 77: file missing"]})"),
            std::string::npos)
      << done[0];
  // Beside the file that was there, under the first free name; the picture itself resized.
  EXPECT_EQ(read_file(tmp / "out" / "sea.jpg"), "already here");
  const std::string written = read_file(tmp / "out" / "sea (2).jpg");
  // The size is checked first because the lines below read the start of the file, which must be
  // the JPEG marker.
  ASSERT_GT(written.size(), 4u);
  EXPECT_EQ(written.substr(0, 3), "\xFF\xD8\xFF");
}

// A caller that sends a long command and then waits, its input still open,
// sees the command's events as they come: scripts wait on them.
TEST(InvokeProcesses, EventsArePrintedWhileTheToolWaitsForItsNextLine) {
  TempDir tmp;
  fs::create_directories(tmp / "home");
  fs::create_directories(tmp / "out");
  const fs::path data = tmp / "data";
  const fs::path photos = tmp / "photos";
  const auto jpeg = marlun::testing::flat_jpeg(64, 48, {20, 100, 50, 255});
  write_file(photos / "a.jpg", std::string(jpeg.begin(), jpeg.end()));
  {
    auto db = open_library(data / "library.sqlite");
    ASSERT_TRUE(db) << db.error().display();
    auto made = (*db)->write([&](db::Connection& c) -> Result<void> {
      TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'photos',0)", photos.string()));
      TRY(
          c.execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) "
                    "VALUES(?,'a.jpg','a.jpg','jpg',1,1000,0,'a.jpg')",
                    c.last_insert_rowid()));
      return {};
    });
    ASSERT_TRUE(made) << made.error().display();
  }
  const fs::path fifo = tmp / "in";
  // A named pipe takes the place of the input file, since a regular file would reach its end at
  // once and the tool would not have to wait for more.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open before the tool starts, so that its own opening does not wait
  // (the spawn waits for the child's exec).
  const int in = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  // On Linux, opening a pipe for reading and writing does not wait for a partner, and this
  // descriptor keeps a writer in place, so the tool sees no end of input until the close below.
  // O_CLOEXEC matters as well: a copy inherited by the tool would keep its own input open for
  // good.
  ASSERT_GE(in, 0);
  const pid_t pid =
      spawn_invoke({"--data", data.string(), "--events", "--no-scan"}, tmp / "home", fifo, tmp / "out.txt");
  ASSERT_GT(pid, 0);
  const std::string line = R"({"cmd":"export_items","args":{"ids":[1],"destDir":")" + (tmp / "out").string() +
                           R"(","options":{"format":"original","quality":90,"keepMetadata":true,"stripGps":false,)"
                           R"("watermark":null}}})"
                           "\n";
  // The comparison with the full length catches a short write, which would leave the tool waiting
  // for the rest of a line.
  ASSERT_EQ(::write(in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  bool seen = false;
  // The output is read afresh every 20 ms for at most 3000 rounds, about a minute of sleeping. The
  // loop ends as soon as the event is there, so the long limit costs time just when the test
  // fails.
  for (int waited = 0; waited < 60000 && !seen; waited += 20) {
    seen = read_file(tmp / "out.txt").find(R"("export-done")") != std::string::npos;
    if (!seen) ::usleep(20000);
  }
  ::close(in);
  // The close has to come first: it gives the tool its end of input, without which it would have
  // no reason to exit. `seen` is checked after the wait, so the process is collected even when the
  // event did not come.
  EXPECT_EQ(wait_exit_code(pid), 0) << read_file(tmp / "out.txt.stderr");
  EXPECT_TRUE(seen) << "no \"export-done\" while the input stayed open: " << read_file(tmp / "out.txt");
}

// A folder unlocked in one process stays closed for every other process on
// the library, and a process killed while it holds a lock open leaves nothing
// open in the file.
TEST(InvokeProcesses, AFolderUnlockNeverLeavesItsProcess) {
  TempDir tmp;
  fs::create_directories(tmp / "home");
  const fs::path data = tmp / "data";
  const fs::path library = tmp / "shared.sqlite";
  // This handle stays open for the whole test, which makes the test itself the second process on
  // the library.
  auto mine = open_library(library);
  ASSERT_TRUE(mine) << mine.error().display();
  auto made = (*mine)->write([&](db::Connection& c) -> Result<void> {
    TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES('/nowhere','nowhere',0)"));
    TRY(
        c.execute("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) "
                  "VALUES(1,1,'a.jpg','a.jpg','jpg',1,1,0),(2,1,'b.jpg','b.jpg','jpg',1,1,0)"));
    TRY(c.execute("INSERT INTO vfolders(id,name,created_ms) VALUES(1,'Private',0)"));
    // Item 2 is in the private folder and item 1 is not, so a count of 2 means that the folder is
    // open and a count of 1 that it is closed.
    TRY(c.execute("INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(1,2)"));
    return {};
  });
  ASSERT_TRUE(made) << made.error().display();

  const fs::path fifo = tmp / "in";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int in = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(in, 0);
  // The library lies outside the data folder and is named explicitly, so that both processes work
  // on the same file.
  const pid_t pid = spawn_invoke({"--data", data.string(), "--library", library.string(), "--no-scan"}, tmp / "home",
                                 fifo, tmp / "out.txt");
  ASSERT_GT(pid, 0);
  // The folder is given a password, opened with it, and counted, all in the tool's process; the
  // count shows that the unlock took effect there.
  const std::string lines = R"({"cmd":"vfolder_lock_set","args":{"id":1,"password":"garnet","hint":""}})"
                            "\n"
                            R"({"cmd":"vfolder_unlock","args":{"id":1,"password":"garnet"}})"
                            "\n"
                            R"({"cmd":"count_items","args":{}})"
                            "\n";
  ASSERT_EQ(::write(in, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  const std::string answered = R"({"ok":null})"
                               "\n"
                               R"({"ok":null})"
                               "\n"
                               R"({"ok":2})"
                               "\n";
  bool seen = false;
  for (int waited = 0; waited < 60000 && !seen; waited += 20) {
    // The whole output is compared, so a reply written halfway simply means another round. Events
    // are not asked for and would not match.
    seen = read_file(tmp / "out.txt") == answered;
    if (!seen) ::usleep(20000);
  }
  ASSERT_TRUE(seen) << read_file(tmp / "out.txt") << read_file(tmp / "out.txt.stderr");

  // The other process holds the folder open; here it is closed, and the file says closed.
  EXPECT_TRUE(*is_item_in_locked_folder(**mine, 2));
  // The column is read through this process's own connection. A 1 here would mean that the unlock
  // had been written to the file, where every process could see it.
  EXPECT_EQ(*(*mine)->read(
                [](db::Connection& c) { return c.query_scalar<std::int64_t>("SELECT unlocked FROM vfolder_locks"); }),
            0);
  ::kill(pid, SIGKILL);
  // A process ended by a signal is reported as 128 plus the signal's number, 137 for SIGKILL. Such
  // a process gets no chance to tidy up, so the checks below hold only if there was nothing in the
  // file to undo.
  EXPECT_EQ(wait_exit_code(pid), 128 + SIGKILL);
  ::close(in);
  EXPECT_TRUE(*is_item_in_locked_folder(**mine, 2));
  EXPECT_EQ(*(*mine)->read(
                [](db::Connection& c) { return c.query_scalar<std::int64_t>("SELECT unlocked FROM vfolder_locks"); }),
            0);
}

#else
// A build without the tool reports a skipped test, so the gap shows in the results.
TEST(InvokeProcesses, NeedsTheTool) { GTEST_SKIP() << "built without marlun-invoke"; }
#endif

}  // namespace
}  // namespace marlun::app
