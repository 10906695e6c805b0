/*
 * Checks the hidden names given to files still being written, and the clean-up that relies on
 * them. A name carries the final name and the id of the writing process; working_file_owner reads
 * that id back, or answers 0 for a name of another form. remove_dead_working_files, run on a real
 * temporary folder, must delete leftovers of an ended process and spare everything else.
 */
#include "platform/os/temp_files.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::platform {
namespace {

namespace fs = std::filesystem;
using marlun::testing::names_in;
using marlun::testing::TempDir;
using marlun::testing::write_file;

TEST(WorkingFiles, NamesCarryTheFinalNameAndThisProcess) {
  const std::string a = working_file_name("IMG_1.xmp");
  const std::string b = working_file_name("IMG_1.xmp");
  // Two writes of the same final file from one process must not land in one working file.
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with(".IMG_1.xmp.marlun-" + std::to_string(::getpid()) + "-")) << a;
  EXPECT_TRUE(a.ends_with(".tmp")) << a;
  EXPECT_EQ(working_file_owner(a), ::getpid());
}

TEST(WorkingFiles, OnlyTheWorkingFormNamesAnOwner) {
  // Owner 0 means the name is not a working file's. With two marks the last one counts:
  // ".x.marlun-1.marlun-33-2.tmp" belongs to 33, as "x.marlun-1" is the final name.
  const struct {
    const char* name;
    long owner;
  } cases[] = {
      {".IMG_1.xmp.marlun-4120-0.tmp", 4120},
      {".a b (2).jpg.marlun-7-15.tmp", 7},
      {".x.marlun-1.marlun-33-2.tmp", 33},  // a final name that holds the mark itself
      {"IMG_1.xmp.marlun-4120-0.tmp", 0},   // not hidden
      {".marlun-4120-0.tmp", 0},            // no final name
      {".IMG_1.xmp.marlun-41x0-0.tmp", 0},
      {".IMG_1.xmp.marlun-4120-.tmp", 0},
      {".IMG_1.xmp.marlun-4120-0.tmpx", 0},
      {".IMG_1.xmp.marlun--0.tmp", 0},
      {".IMG_1.xmp.marlun-4120-0", 0},
      {".backup-merge-1-2.partial", 0},
      // A copy's partial file under a free name.
      {".IMG_7.CR3.4180-3.mqpart", 4180},
      {".a.b.jpg.12-0.mqpart", 12},
      {"IMG_7.CR3.4180-3.mqpart", 0},  // not hidden
      {".4180-3.mqpart", 0},           // no final name
      {".IMG_7.CR3.41x0-3.mqpart", 0},
      {".IMG_7.CR3.4180-.mqpart", 0},
      {".IMG_7.CR3.4180-3.mqpartx", 0},
      {".IMG_7.CR3-3.mqpart", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(working_file_owner(c.name), c.owner) << c.name;
}

TEST(WorkingFiles, OnlyFilesOfDeadProcessesAreRemoved) {
  TempDir tmp;
  const long dead = testing::ended_process_id();
  const std::string gone = ".a.jpg.marlun-" + std::to_string(dead) + "-0.tmp";
  const std::string mine = working_file_name("b.jpg");
  write_file(tmp / gone, "cut short");
  write_file(tmp / mine, "being written");
  write_file(tmp / "a.jpg", "whole");
  write_file(tmp / ("a.jpg.marlun-" + std::to_string(dead) + "-1.tmp"), "not hidden: someone else's");
  // A folder or a link under the name is not ours to remove.
  fs::create_directory(tmp / (".c.jpg.marlun-" + std::to_string(dead) + "-2.tmp"));
  fs::create_symlink(tmp / "a.jpg", tmp / (".d.jpg.marlun-" + std::to_string(dead) + "-3.tmp"));

  const std::string copy_gone = ".e.jpg." + std::to_string(dead) + "-4.mqpart";
  const std::string copy_mine = ".f.jpg." + std::to_string(::getpid()) + "-5.mqpart";
  write_file(tmp / copy_gone, "half a copy");
  write_file(tmp / copy_mine, "a copy under way");

  // Just gone and copy_gone go, one of each name form.
  EXPECT_EQ(remove_dead_working_files(tmp.path()), 2u);
  const auto left = names_in(tmp.path());
  EXPECT_EQ(std::count(left.begin(), left.end(), gone), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), copy_gone), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), copy_mine), 1);
  // Eight entries were made and two removed; the six left include the unhidden file, the folder
  // and the link.
  EXPECT_EQ(left.size(), 6u);
  EXPECT_EQ(marlun::testing::read_file(tmp / "a.jpg"), "whole");
  // A folder that does not exist counts as nothing removed.
  EXPECT_EQ(remove_dead_working_files(tmp / "no such folder"), 0u);
}

}  // namespace
}  // namespace marlun::platform
