// The drive upload history file: its exact bytes, the limit of 50, what the
// reader refuses (the whole file then reads as empty), and a damaged file
// kept beside before the next append writes over it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/commands/drive/drive_history.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using marlun::app::append_drive_history;
using marlun::app::drive_history_text;
using marlun::app::HistoryEntry;
using marlun::app::load_drive_history;
using marlun::app::parse_drive_history;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;

// Each entry carries its own index in the name, link, date and count, so a name read back tells
// which position it had: numbered(50) runs from "job 0" at the front to "job 49" at the end.
std::vector<HistoryEntry> numbered(std::size_t n) {
  std::vector<HistoryEntry> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(HistoryEntry{"job " + std::to_string(i), "https://drive/f" + std::to_string(i),
                               static_cast<std::int64_t>(i), i});
  return out;
}

// The second append must land in front of the first, so "Second" opens the expected text. The
// negative date and the zero count come out as given, the slash stays unescaped, and the text ends
// at the bracket with no newline.
TEST(DriveHistory, TheFileIsWrittenInItsIndentedFormExactly) {
  TempDir dir;
  ASSERT_TRUE(append_drive_history(dir.path(), HistoryEntry{"Cưới \"A\"\n/B", "https://x/y", 1700000000123, 0}, 5000));
  ASSERT_TRUE(append_drive_history(dir.path(), HistoryEntry{"Second", "https://x/z", -5, 12}, 5000));
  EXPECT_EQ(read_file(dir / "drive-history.json"),
            "[\n"
            "  {\n"
            "    \"name\": \"Second\",\n"
            "    \"link\": \"https://x/z\",\n"
            "    \"dateMs\": -5,\n"
            "    \"count\": 12\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"Cưới \\\"A\\\"\\n/B\",\n"
            "    \"link\": \"https://x/y\",\n"
            "    \"dateMs\": 1700000000123,\n"
            "    \"count\": 0\n"
            "  }\n"
            "]");
  // The exact text above proves only the writing; reading it back shows that the escaped quotes
  // and the line break turn into the same characters again.
  const auto back = load_drive_history(dir.path());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].name, "Cưới \"A\"\n/B");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "drive-history.json").c_str(), &st), 0);
  // The mask drops the file type bits that stat reports with the mode, leaving the permissions:
  // the owner may read and write, nobody else may do either.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DriveHistory, AppendsKeepFiftyWhileAHandWrittenLongerFileIsReadWhole) {
  TempDir dir;
  write_file(dir / "drive-history.json", drive_history_text(numbered(50)));
  // The file already holds 50 entries, so the new one at the front pushes "job 49" out and "job
  // 48" becomes the last.
  ASSERT_TRUE(append_drive_history(dir.path(), HistoryEntry{"new", "l", 1, 1}, 0));
  auto after = load_drive_history(dir.path());
  ASSERT_EQ(after.size(), 50u);
  EXPECT_EQ(after.front().name, "new");
  EXPECT_EQ(after.back().name, "job 48");

  write_file(dir / "drive-history.json", drive_history_text(numbered(60)));
  EXPECT_EQ(load_drive_history(dir.path()).size(), 60u);
  // The limit belongs to the append and not to the reader: of 60 old entries and the new one, 61
  // in all, the first 50 stay, so "job 49" to "job 59" go in one step.
  ASSERT_TRUE(append_drive_history(dir.path(), HistoryEntry{"new", "l", 1, 1}, 0));
  after = load_drive_history(dir.path());
  ASSERT_EQ(after.size(), 50u);
  EXPECT_EQ(after[1].name, "job 0");
  EXPECT_EQ(after.back().name, "job 48");
}

TEST(DriveHistory, TheReaderTakesOtherLayoutsAndRefusesTheWholeFileForOneFault) {
  struct Case {
    std::string text;
    std::optional<std::size_t> entries;  // none: refused
  };
  // The array form takes its values in the order name, link, dateMs, count. Among the refused,
  // 9223372036854775808 is one past the signed 64-bit range and 18446744073709551616 one past the
  // unsigned; 1.0 and 1e3 are whole numbers in a notation that count does not take; \xC3 alone is
  // an unfinished UTF-8 sequence.
  const Case cases[] = {
      {"[]\n", 0},
      {" \t[ {\"count\":1,\"dateMs\":2,\"link\":\"l\",\"name\":\"n\",\"extra\":{\"x\":[1]}} ]\r\n", 1},
      {R"([["n","l",2,1]])", 1},
      {"[] x", std::nullopt},
      {"", std::nullopt},
      {"\xEF\xBB\xBF[]", std::nullopt},
      {"{}", std::nullopt},
      {"[1]", std::nullopt},
      {R"([{"name":"n","link":"l","dateMs":2}])", std::nullopt},
      {R"([{"name":"n","link":"l","dateMs":2,"count":-1}])", std::nullopt},
      {R"([{"name":"n","link":"l","dateMs":1.5,"count":1}])", std::nullopt},
      {R"([{"name":"n","link":"l","dateMs":2,"count":1.0}])", std::nullopt},
      {R"([{"name":"n","link":"l","dateMs":2,"count":1e3}])", std::nullopt},
      {R"([{"name":"n","link":"l","dateMs":9223372036854775808,"count":1}])", std::nullopt},
      {R"([{"name":"n","link":"l","dateMs":2,"count":18446744073709551616}])", std::nullopt},
      {R"([{"name":"n","name":"m","link":"l","dateMs":2,"count":1}])", std::nullopt},
      {R"([{"name":null,"link":"l","dateMs":2,"count":1}])", std::nullopt},
      {R"([{"name":5,"link":"l","dateMs":2,"count":1}])", std::nullopt},
      {R"([["n","l",2]])", std::nullopt},
      {R"([["n","l",2,1,0]])", std::nullopt},
      {"[{\"name\":\"\xC3\",\"link\":\"l\",\"dateMs\":2,\"count\":1}]", std::nullopt},
      {R"([{"name":"\x","link":"l","dateMs":2,"count":1}])", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = parse_drive_history(c.text);
    // An accepted empty list and a refusal are different results, so this compares whether there
    // is a value before any size. It also ends the test on a mismatch, so c.entries holds a value
    // whenever read does.
    ASSERT_EQ(read.has_value(), c.entries.has_value()) << c.text;
    if (read) {
      EXPECT_EQ(read->size(), *c.entries) << c.text;
    }
  }
}

TEST(DriveHistory, ADamagedFileIsKeptBesideBeforeTheNextAppend) {
  TempDir dir;
  // Valid JSON, but the entry lacks its count, which is enough to have the whole file refused.
  const std::string damaged = R"([{"name":"n","link":"l","dateMs":2}])";
  write_file(dir / "drive-history.json", damaged);
  EXPECT_TRUE(load_drive_history(dir.path()).empty());
  EXPECT_EQ(read_file(dir / "drive-history.json"), damaged);  // reading leaves it alone
  // The last argument is the current time in milliseconds and names the copy in whole seconds:
  // 1700000000999 gives 1700000000, the fraction being cut off and not rounded.
  ASSERT_TRUE(append_drive_history(dir.path(), HistoryEntry{"new", "l", 1, 1}, 1700000000999));
  EXPECT_EQ(read_file(dir / "drive-history.json.bad-1700000000"), damaged);
  ASSERT_EQ(load_drive_history(dir.path()).size(), 1u);
  // A second damage in the same second gets a name of its own.
  write_file(dir / "drive-history.json", "oops");
  // The same time is passed again on purpose: the name it gives is taken, so the copy gets "-2"
  // and the first one is not overwritten.
  ASSERT_TRUE(append_drive_history(dir.path(), HistoryEntry{"new", "l", 1, 1}, 1700000000999));
  EXPECT_EQ(read_file(dir / "drive-history.json.bad-1700000000-2"), "oops");
  // No temporary file of a fixed name is left, and none is needed.
  write_file(dir / "drive-history.json.tmp", "someone else's");
  ASSERT_TRUE(append_drive_history(dir.path(), HistoryEntry{"third", "l", 1, 1}, 0));
  EXPECT_EQ(load_drive_history(dir.path()).front().name, "third");
  EXPECT_EQ(read_file(dir / "drive-history.json.tmp"), "someone else's");
}

}  // namespace
