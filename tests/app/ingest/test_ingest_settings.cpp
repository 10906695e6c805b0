// The ingest settings file: its exact written form, what a load accepts, and
// the start's two updates with their limits and their care for a file that
// cannot be read or used.
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/ingest/ingest_settings.hpp"
#include "core/base/threads.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;

// Compared byte for byte, so the order of the fields, the indent of two spaces, the empty lists on
// one line and the missing newline at the end are all part of the format.
constexpr std::string_view kDefaultFile = R"({
  "dests": [],
  "folderTemplate": "{showdate}_{show}/{camera}",
  "fileTemplate": "{original}",
  "studio": "",
  "copyright": "",
  "writeXmp": true,
  "verify": true,
  "eject": true,
  "autoOpen": true,
  "recent": [],
  "backupLater": true,
  "priority": true,
  "lockStars": 5,
  "splitSegments": false,
  "gapMin": 20,
  "clockOffsets": {},
  "showSegments": {},
  "bursts": true
})";

TEST(IngestSettingsFile, DefaultRecordIsWrittenInTheFilesExactForm) {
  EXPECT_EQ(settings_file_text(default_ingest_settings()), kDefaultFile);
}

TEST(IngestSettingsFile, NestedRecordsAndEscapesAreIndentedAndOrdered) {
  IngestSettings s;
  s.dests = {"/a \"q\"", "/b"};
  s.recent = {RecentShow{"Tiệc", "Lan", 7}};
  // Given as b, a and expected in the text as a, b: cameras are written in key order, whatever
  // order they were added in.
  s.clockOffsets.values = {{"b", -3}, {"a", 5}};
  s.showSegments.values = {{"x", {SegmentDef{1, "Lễ"}}}};
  const std::string text = settings_file_text(s);
  EXPECT_NE(text.find("  \"dests\": [\n    \"/a \\\"q\\\"\",\n    \"/b\"\n  ],"), std::string::npos) << text;
  EXPECT_NE(text.find("  \"recent\": [\n    {\n      \"show\": \"Tiệc\",\n      \"client\": \"Lan\",\n      "
                      "\"atMs\": 7\n    }\n  ],"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  \"clockOffsets\": {\n    \"a\": 5,\n    \"b\": -3\n  },"), std::string::npos) << text;
  EXPECT_NE(text.find("\"showSegments\": {\n    \"x\": [\n      {\n        \"startMs\": 1,\n        \"name\": \"Lễ\"\n"
                      "      }\n    ]\n  },"),
            std::string::npos)
      << text;
  ASSERT_TRUE(parse_settings_text(text));
  // What was written must load back to an equal record, escapes and nested lists included.
  EXPECT_EQ(*parse_settings_text(text), s);
}

struct LoadCase {
  // Printed when the case fails, since the loop below gives no other hint which text it was.
  const char* name;
  std::string text;
  bool loads;
};

TEST(IngestSettingsFile, LoadAcceptsOnlyWellTypedRecords) {
  // The near misses mark the limits: 256 and -1 fall just outside an unsigned byte, 4294967296 is
  // 2^32, one more than 32 unsigned bits hold, and 20.0 is refused although its value is whole. A
  // field of the record may appear only once, while a repeated camera inside `clockOffsets` loads.
  // Records may also be arrays in field order; the settings have 18 fields, so 18 values load and
  // 19 do not.
  const std::vector<LoadCase> cases = {
      {"gapMin alone", R"({"gapMin": 30})", true},
      {"trailing white space", "{\"gapMin\": 30}  \r\n\t", true},
      {"trailing text", R"({"gapMin": 30} x)", false},
      {"empty file", "", false},
      {"not json", "settings", false},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"lockStars 256", R"({"lockStars": 256})", false},
      {"lockStars -1", R"({"lockStars": -1})", false},
      {"gapMin fraction", R"({"gapMin": 20.0})", false},
      {"gapMin too large", R"({"gapMin": 4294967296})", false},
      {"studio null", R"({"studio": null})", false},
      {"flag as number", R"({"verify": 1})", false},
      {"verify twice", R"({"verify": true, "verify": false})", false},
      {"unknown key", R"({"colour": [1, 2]})", true},
      {"camera twice", R"({"clockOffsets": {"A": 1, "A": 2}})", true},
      {"recent entry empty object", R"({"recent": [{}]})", true},
      {"recent entry array", R"({"recent": [["s", "c", 3]]})", true},
      {"recent entry array too long", R"({"recent": [["s", "c", 3, 4]]})", false},
      {"segment without startMs", R"({"showSegments": {"x": [{"name": "a"}]}})", false},
      {"segment as pair", R"({"showSegments": {"x": [[5, "a"]]}})", true},
      {"segment array of three", R"({"showSegments": {"x": [[5, "a", 1]]}})", false},
      {"array of eighteen",
       R"([[], "f", "n", "", "", true, true, true, false, [], true, true, 5, false, 20, {}, {}, true])", true},
      {"array of nineteen",
       R"([[], "f", "n", "", "", true, true, true, false, [], true, true, 5, false, 20, {}, {}, true, 1])", false},
      {"top-level string", R"("x")", false},
  };
  for (const LoadCase& c : cases) EXPECT_EQ(parse_settings_text(c.text).has_value(), c.loads) << c.name;
}

TEST(IngestSettingsFile, LoadedValuesKeepTheirMeaning) {
  // Fields left out take their defaults, which is why `want` sets only what the text names. Camera
  // "b" is given as 2 and then 3, and the later value counts.
  auto s = parse_settings_text(R"({"bursts": false, "gapMin": 30, "recent": [{}],
      "clockOffsets": {"b": 2, "a": 1, "b": 3}})");
  ASSERT_TRUE(s);
  IngestSettings want;
  want.bursts = false;
  want.gapMin = 30;
  want.recent = {RecentShow{}};
  want.clockOffsets.values = {{"a", 1}, {"b", 3}};
  EXPECT_EQ(*s, want);
  // Two values fill the first two fields, `dests` and `folderTemplate`. An array that stops early
  // leaves the remaining fields at their defaults.
  auto arr = parse_settings_text(R"([["/x"], "f"])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->dests, std::vector<std::string>{"/x"});
  EXPECT_EQ(arr->folderTemplate, "f");
  EXPECT_EQ(arr->fileTemplate, default_ingest_settings().fileTemplate);
}

TEST(IngestSettingsFile, MissingFolderLoadsNothingAndTheFirstSaveMakesIt) {
  TempDir tmp;
  const fs::path dir = tmp / "data" / "ingest";
  // Missing is a state of its own, apart from a file that cannot be read, and a load then gives
  // nothing instead of default settings.
  EXPECT_EQ(read_ingest_settings_file(dir).state, SettingsFileState::Missing);
  EXPECT_FALSE(load_ingest_settings(dir));
  // Neither "data" nor "ingest" exists yet, so the save has to make both levels.
  ASSERT_TRUE(save_ingest_settings(dir, default_ingest_settings()));
  EXPECT_EQ(read_file(dir / "settings.json"), kDefaultFile);
  // The working file is gone once the save has succeeded.
  EXPECT_FALSE(fs::exists(dir / "settings.tmp"));
  EXPECT_EQ(load_ingest_settings(dir), default_ingest_settings());
}

// The settings hold the studio's, the copyright holder's and clients' names:
// the folder and the file are the user's alone whatever the umask, and a
// link left under the working file's name is never written through.
TEST(IngestSettingsFile, FolderAndFileArePrivateAndNoLinkIsWrittenThrough) {
  TempDir tmp;
  // With a umask of 0 the system takes no permission bits away, so the modes 0700 and 0600 below
  // can only come from the save itself.
  const marlun::testing::ScopedUmask open_umask(0);
  const fs::path dir = tmp / "data" / "ingest";
  ASSERT_TRUE(save_ingest_settings(dir, default_ingest_settings()));
  EXPECT_EQ(marlun::testing::mode_of(dir), 0700u);
  EXPECT_EQ(marlun::testing::mode_of(dir / "settings.json"), 0600u);

  write_file(tmp / "victim", "the user's own file");
  // A save that opened this name and followed the link would overwrite the victim file. The link
  // must be gone afterwards too: `settings.json` is the only name left in the folder.
  fs::create_symlink(tmp / "victim", dir / "settings.tmp");
  IngestSettings changed = default_ingest_settings();
  changed.studio = "Studio Lan";
  ASSERT_TRUE(save_ingest_settings(dir, changed));
  EXPECT_EQ(read_file(tmp / "victim"), "the user's own file");
  EXPECT_EQ(load_ingest_settings(dir), changed);
  // Checked again because the second save replaces the file, and the new one needs the same
  // private mode.
  EXPECT_EQ(marlun::testing::mode_of(dir / "settings.json"), 0600u);
  EXPECT_EQ(marlun::testing::names_in(dir), std::vector<std::string>{"settings.json"});
}

TEST(IngestSettingsUpdate, RecentShowsAreTrimmedUniqueNewestFirstAndAtMostTwenty) {
  IngestSettings s;
  s.recent = {RecentShow{"tiệc", "x", 1}, RecentShow{"Tiệc", "old", 2}};
  // The name is trimmed first, ideographic and no-break spaces included, and then matched. "Tiệc"
  // replaces its old entry with client "old" and time 2 and moves to the front, so the list stays
  // at two.
  apply_recent_entry(s, "  Tiệc\u3000", "\u00a0Lan ", 99);
  ASSERT_EQ(s.recent.size(), 2u);
  EXPECT_EQ(s.recent[0], (RecentShow{"Tiệc", "Lan", 99}));
  EXPECT_EQ(s.recent[1].show, "tiệc");  // another letter case is another show

  IngestSettings many;
  // Adds "show 0" to "show 19", which fills the list. The next entry makes 21, so the oldest,
  // "show 0", falls off and "show 1" becomes the last.
  for (int i = 0; i < 20; ++i) apply_recent_entry(many, "show " + std::to_string(i), "", i);
  apply_recent_entry(many, "new", "", 100);
  ASSERT_EQ(many.recent.size(), 20u);
  EXPECT_EQ(many.recent.front().show, "new");
  EXPECT_EQ(many.recent.back().show, "show 1");
}

TEST(IngestSettingsUpdate, ClockOffsetsAreSetAndClearedPerCamera) {
  IngestSettings s;
  apply_clock_offset_and_segments(s, "A7", 30, "x", {});
  EXPECT_EQ(s.clockOffsets.values.at("A7"), 30);
  // An offset of 0 means no offset: it stores nothing for a new camera, and further down it
  // removes the entry of "A7".
  apply_clock_offset_and_segments(s, "Z9", 0, "x", {});
  EXPECT_EQ(s.clockOffsets.values.size(), 1u);
  // Without a camera, or with an empty name, the offset 5 has nowhere to go and is ignored.
  apply_clock_offset_and_segments(s, std::nullopt, 5, "x", {});
  apply_clock_offset_and_segments(s, "", 5, "x", {});
  EXPECT_EQ(s.clockOffsets.values.size(), 1u);
  apply_clock_offset_and_segments(s, "A7", 0, "x", {});
  EXPECT_TRUE(s.clockOffsets.values.empty());
  EXPECT_TRUE(s.showSegments.values.empty());  // an empty list stores nothing
}

TEST(IngestSettingsUpdate, ThirtyShowsKeepTheLatestFirstSegments) {
  IngestSettings s;
  // 29 shows whose first segments start at 1000 to 1028, plus "empty", fill the limit of 30.
  // Adding "new" at 5000 makes 31, and the show with the lowest first start is dropped.
  for (int i = 0; i < 29; ++i) s.showSegments.values["show " + std::to_string(i)] = {SegmentDef{1000 + i, "a"}};
  s.showSegments.values["empty"] = {};
  apply_clock_offset_and_segments(s, std::nullopt, 0, "new", {SegmentDef{5000, "a"}});
  EXPECT_EQ(s.showSegments.values.size(), 30u);
  EXPECT_FALSE(s.showSegments.values.contains("empty"));  // counts as starting at 0
  // The show just added gets no preference: its start of 1 is below 1000, the lowest one kept, so
  // it is dropped itself.
  apply_clock_offset_and_segments(s, std::nullopt, 0, "earliest", {SegmentDef{1, "a"}});
  EXPECT_EQ(s.showSegments.values.size(), 30u);
  EXPECT_FALSE(s.showSegments.values.contains("earliest"));
  // An empty list does not erase: the segments stored for "new" stay as they were.
  apply_clock_offset_and_segments(s, std::nullopt, 0, "new", {});
  EXPECT_EQ(s.showSegments.values.at("new"), (std::vector<SegmentDef>{{5000, "a"}}));
}

TEST(IngestSettingsUpdate, UnusableFileIsKeptAsBadAndReplaced) {
  TempDir tmp;
  const fs::path dir = tmp / "ingest";
  // This file can be read but not parsed, unlike the unreadable one in the next test. Its content
  // has to survive under another name before a new file takes its place.
  write_file(dir / "settings.json", "{not json");
  std::mutex settings_lock;
  record_recent_ingest_entry(settings_lock, dir, "Show", "Client");
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("settings.json.bad")) kept.push_back(e.path().filename().string());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].starts_with("settings.json.bad-")) << kept[0];
  EXPECT_EQ(read_file(dir / kept[0]), "{not json");
  auto s = load_ingest_settings(dir);
  ASSERT_TRUE(s);
  // Nothing could be taken over from the bad file, so the new one holds just the entry recorded
  // here.
  ASSERT_EQ(s->recent.size(), 1u);
  EXPECT_EQ(s->recent[0].show, "Show");
}

TEST(IngestSettingsUpdate, FileThatCannotBeReadIsLeftAlone) {
  TempDir tmp;
  const fs::path dir = tmp / "ingest";
  // A folder in the file's place: it opens but does not read.
  fs::create_directories(dir / "settings.json" / "inner");
  // Unreadable says nothing about the content, which may be good settings. The update is therefore
  // given up: the entry is neither moved aside as bad nor replaced.
  EXPECT_EQ(read_ingest_settings_file(dir).state, SettingsFileState::Unreadable);
  std::mutex settings_lock;
  record_clock_offset_and_segments(settings_lock, dir, "A7", 5, "x", {SegmentDef{1, "a"}});
  EXPECT_TRUE(fs::is_directory(dir / "settings.json" / "inner"));
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_FALSE(e.path().filename().string().starts_with("settings.json.bad")) << e.path();
}

TEST(IngestSettingsUpdate, ConcurrentUpdatesLoseNoChange) {
  TempDir tmp;
  const fs::path dir = tmp / "ingest";
  // One mutex is shared by all callers. An update loads the file, changes it and saves the whole
  // record, so two that overlapped could start from the same old content and the later save would
  // drop the other's show.
  std::mutex settings_lock;
  Threads threads;
  WorkerGroup callers(threads);
  for (int i = 0; i < 8; ++i)
    callers.start("test-caller",
                  [&, i] { record_recent_ingest_entry(settings_lock, dir, "show " + std::to_string(i), ""); });
  callers.wait();
  auto s = load_ingest_settings(dir);
  ASSERT_TRUE(s);
  // Eight different shows stay below the limit of twenty, so a smaller number can only mean a lost
  // update.
  EXPECT_EQ(s->recent.size(), 8u);
}

}  // namespace
}  // namespace marlun::app
