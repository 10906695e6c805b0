// A damaged settings file kept beside itself: the names it takes in turn, each
// copy outliving the write that replaces the file, and what it does without a
// file or with a folder in its place.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/atomic_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::platform {
namespace {

namespace fs = std::filesystem;
using marlun::testing::names_in;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;

TEST(KeptFiles, EachKeepInOneSecondTakesTheNextFreeName) {
  TempDir tmp;
  const fs::path file = tmp / "x.json";
  const struct {
    std::int64_t now_ms;
    const char* damaged;
    const char* name;
  } keeps[] = {
      {1700000000000, "one", "x.json.bad-1700000000"},
      {1700000000999, "two", "x.json.bad-1700000000-2"},
      {1700000000500, "three", "x.json.bad-1700000000-3"},
      {1700000001000, "four", "x.json.bad-1700000001"},
  };
  for (const auto& k : keeps) {
    write_file(file, k.damaged);
    auto kept = keep_damaged_file(file, k.now_ms);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, tmp / k.name);
    EXPECT_EQ(read_file(file), k.damaged) << "the file itself stays";
    // As every settings writer does next: the file replaced by renaming.
    ASSERT_TRUE(write_file_replacing(file, "{}"));
  }
  for (const auto& k : keeps) EXPECT_EQ(read_file(tmp / k.name), k.damaged) << k.name;
}

TEST(KeptFiles, WithoutAFileNothingIsKept) {
  TempDir tmp;
  auto kept = keep_damaged_file(tmp / "x.json", 1700000000000);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_TRUE(kept->empty());
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(KeptFiles, AFolderInTheFilesPlaceIsAnErrorAndLeavesNothing) {
  TempDir tmp;
  fs::create_directory(tmp / "x.json");
  auto kept = keep_damaged_file(tmp / "x.json", 1700000000000);
  ASSERT_FALSE(kept);
  EXPECT_TRUE(kept.error().ends_with(")")) << kept.error();
  EXPECT_NE(kept.error().find("(os error "), std::string::npos) << kept.error();
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"x.json"});
}

}  // namespace
}  // namespace marlun::platform
