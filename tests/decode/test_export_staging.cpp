// The conversion staging folder, in a temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <regex>
#include <thread>

#include "core/base/threads.hpp"
#include "decode/io/export_staging.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::decode {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

using marlun::testing::names_in;

// The pattern's three groups are process id, time and counter. The counter may be a plain 0, while
// the first two must start with a digit from 1 to 9.
TEST(ConvertStaging, TwoCallsMakeTwoPrivateEmptyFoldersNamedByProcessTimeAndCounter) {
  TempDir tmp;
  auto a = create_convert_staging_dir(tmp.path());
  auto b = create_convert_staging_dir(tmp.path());
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  const std::regex name(R"(\.marlun-convert-([1-9][0-9]*)-([1-9][0-9]*)-(0|[1-9][0-9]*))");
  std::smatch ma, mb;
  const std::string na = a->filename().string(), nb = b->filename().string();
  ASSERT_TRUE(std::regex_match(na, ma, name)) << na;
  ASSERT_TRUE(std::regex_match(nb, mb, name)) << nb;
  EXPECT_EQ(ma[1], std::to_string(::getpid()));
  // Only the difference is fixed: the counter's absolute value depends on how many folders this
  // process has already asked for.
  EXPECT_EQ(std::stoull(mb[3]), std::stoull(ma[3]) + 1);
  EXPECT_EQ(a->parent_path(), tmp.path());
  struct stat st {};
  // lstat does not follow links, so a symbolic link to a directory would fail the check below.
  ASSERT_EQ(::lstat(a->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(*a));
}

TEST(ConvertStaging, ThreadsNeverShareAName) {
  TempDir tmp;
  std::atomic<std::uint64_t> counter{0};
  // Sized before the threads start, so the vector never reallocates. Each worker writes only its
  // own element, and the elements are read after wait(), so no lock is needed.
  std::vector<std::optional<fs::path>> made(8);
  {
    Threads threads;
    WorkerGroup makers(threads);
    for (std::size_t i = 0; i < made.size(); ++i)
      makers.start("test-staging", [&, i] {
        // One nanosecond value for all: only the counter tells them apart.
        auto r = create_convert_staging_dir(tmp.path(), 42, 7, counter);
        if (r) made[i] = *r;
      });
    makers.wait();
  }
  // Eight directory entries show that no two workers ended up in the same folder. The values are
  // checked as well, since a failed call leaves its element empty.
  EXPECT_EQ(names_in(tmp.path()).size(), made.size());
  for (const auto& m : made) EXPECT_TRUE(m.has_value());
}

// Counter values 0, 1 and 2 are taken by a folder, a link to a folder and a plain file, so the
// call has to move on to 3.
TEST(ConvertStaging, NamesThatExistAreSkippedEvenAsLinks) {
  TempDir tmp;
  fs::create_directory(tmp / "elsewhere");
  fs::create_directory(tmp / ".marlun-convert-42-7-0");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / ".marlun-convert-42-7-1");
  testing::write_file(tmp / ".marlun-convert-42-7-2", "a file");
  std::atomic<std::uint64_t> counter{0};
  auto made = create_convert_staging_dir(tmp.path(), 42, 7, counter);
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(*made, tmp / ".marlun-convert-42-7-3");
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
  EXPECT_TRUE(fs::is_symlink(tmp / ".marlun-convert-42-7-1"));
}

TEST(ConvertStaging, GivesUpAfterAHundredNamesThatExist) {
  TempDir tmp;
  // The occupied names start at the counter's first value, so every attempt meets one. With 100
  // attempts these are 5 to 104, and the counter is left at 105 for the last call.
  for (int i = 5; i < 5 + kConvertStagingAttempts; ++i)
    fs::create_directory(tmp / fmt::format(".marlun-convert-42-7-{}", i));
  std::atomic<std::uint64_t> counter{5};
  auto made = create_convert_staging_dir(tmp.path(), 42, 7, counter);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().display(), "unsupported: convert: no free staging folder");
  EXPECT_EQ(names_in(tmp.path()).size(), std::size_t(kConvertStagingAttempts));
  // The next name is free again.
  EXPECT_TRUE(create_convert_staging_dir(tmp.path(), 42, 7, counter));
}

TEST(ConvertStaging, ADestinationThatCannotHoldItFailsAtOnceWithTheSystemError) {
  TempDir tmp;
  testing::write_file(tmp / "file", "x");
  struct Case {
    fs::path destination;
    int error;
  } cases[] = {{tmp / "missing", ENOENT}, {tmp / "missing" / "deeper", ENOENT}, {tmp / "file", ENOTDIR}};
  // Only a name that exists is worth another try. The counter at 1 shows that any other error ends
  // the call after its first attempt.
  for (const auto& k : cases) {
    std::atomic<std::uint64_t> counter{0};
    auto made = create_convert_staging_dir(k.destination, 42, 7, counter);
    ASSERT_FALSE(made) << k.destination;
    ASSERT_TRUE(made.error().is(ThumbError::Kind::Io));
    EXPECT_EQ(made.error().io_error().code, k.error);
    EXPECT_EQ(counter.load(), 1u) << "retried";  // one attempt only
  }
  // Missing parent folders are not created along the way.
  EXPECT_FALSE(fs::exists(tmp / "missing"));
}

// 0 stands for "not a staging name". All three numbers must be there and nothing may follow them,
// so a missing counter, a trailing x or a missing leading dot gives 0.
TEST(ConvertStaging, TheOwnerIsReadFromTheName) {
  EXPECT_EQ(convert_staging_owner(".marlun-convert-4321-1766000000000000000-7"), 4321);
  EXPECT_EQ(convert_staging_owner(".marlun-convert-42-0-0"), 42);
  for (const char* other :
       {".marlun-convert-42-0", ".marlun-convert-42-0-", ".marlun-convert--1-2", ".marlun-convert-x-1-2",
        ".marlun-convert-1-2-3x", "marlun-convert-1-2-3", ".a.jpg.marlun-42-0.tmp", ""})
    EXPECT_EQ(convert_staging_owner(other), 0) << other;
}

// What a conversion killed mid-file leaves, removed once its process is gone.
TEST(ConvertStaging, FoldersOfDeadProcessesAreRemovedWithTheirFiles) {
  TempDir tmp;
  // The id of a process that has already ended, put into the name so the folder looks abandoned.
  const pid_t child = testing::ended_process_id();
  std::atomic<std::uint64_t> counter{0};
  auto dead = create_convert_staging_dir(tmp.path(), static_cast<std::uint64_t>(child), 7, counter);
  auto live = create_convert_staging_dir(tmp.path());
  ASSERT_TRUE(dead && live);
  testing::write_file(*dead / "a.jpg", "staged");
  testing::write_file(*dead / ".a.jpg.marlun-1-0.tmp", "half");
  // The count is of folders, not of the files inside. The second folder carries this test's own
  // process id, which is still running, so it stays.
  EXPECT_EQ(remove_dead_convert_staging_dirs(tmp.path()), 1u);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{live->filename().string()});
  EXPECT_EQ(remove_dead_convert_staging_dirs(tmp / "missing"), 0u);
}

}  // namespace
}  // namespace marlun::decode
