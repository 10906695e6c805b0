/*
 * Checks how the copy history of a card is written as JSON, read back and kept on disk, one file
 * per fingerprint in a cards folder. The first tests work on text and paths alone; the later ones
 * save and load in a temporary folder. A save goes through a .tmp file beside the record, and a
 * load moves a damaged record to .json.bad and starts a new one. The two sample makers share a
 * fingerprint, so a record saved from one is found when loading for the other. The last test has
 * two threads save while a third loads.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <thread>

#include "core/base/threads.hpp"
#include "ingest/engine/card_history.hpp"
#include "ingest/engine/engine_state.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/unprivileged.hpp"

namespace marlun::ingest {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// What a scan would report for the card. Label and camera differ from those of the stored sample,
// so a test can tell whether a loaded record came from disk or was made new from the scan.
CardScan card(std::string fingerprint = "p0123456789abcdef") {
  CardScan c;
  c.fingerprint = std::move(fingerprint);
  c.label = "EOS_DIGITAL";
  c.cameras = {"Canon EOS R5"};
  return c;
}

// A record made of awkward values: a label with a quote, a tab and a control byte, a path outside
// ASCII, a negative time and flags that differ per destination. The written form and the round
// trip both rest on it, so a change here needs the expected text changed too.
CardRecord one_file_one_run() {
  CardRecord r;
  r.fingerprint = "p0123456789abcdef";
  r.label = "CARD \"1\"\t\x01";
  r.cameras = {"Sony ILCE-7M4"};
  r.firstSeenMs = 1714550709000;
  FileRecord f;
  // The largest 64-bit unsigned value. A reader or writer that went through a double would lose
  // digits, since a double holds whole numbers exactly only up to 2^53.
  f.size = 18446744073709551615ull;
  f.mtimeMs = -5;
  f.hash = "00000000deadbeef";
  f.dests = {"/a/b.jpg", "/c/Thẻ.jpg"};
  f.verified = {true, false};
  f.atMs = 7;
  r.files["DCIM/100/a.jpg"] = f;
  RunLog run;
  run.startedMs = 1;
  run.finishedMs = 2;
  run.show = "Show";
  run.copied = 3;
  run.reports = {"/r.txt"};
  r.runs.push_back(run);
  return r;
}

TEST(CardHistory, WrittenForm) {
  const std::string expected = R"({
  "fingerprint": "p0123456789abcdef",
  "label": "CARD \"1\"\t\u0001",
  "cameras": [
    "Sony ILCE-7M4"
  ],
  "firstSeenMs": 1714550709000,
  "files": {
    "DCIM/100/a.jpg": {
      "size": 18446744073709551615,
      "mtimeMs": -5,
      "hash": "00000000deadbeef",
      "dests": [
        "/a/b.jpg",
        "/c/Thẻ.jpg"
      ],
      "verified": [
        true,
        false
      ],
      "atMs": 7
    }
  },
  "runs": [
    {
      "startedMs": 1,
      "finishedMs": 2,
      "show": "Show",
      "copied": 3,
      "skipped": 0,
      "errors": 0,
      "reports": [
        "/r.txt"
      ]
    }
  ]
})";
  EXPECT_EQ(serialize_card_record(one_file_one_run()), expected);
  // Empty lists and maps close on the line they open, and fields that were never set are still
  // written.
  CardRecord empty;
  empty.fingerprint = "x";
  EXPECT_EQ(serialize_card_record(empty),
            "{\n  \"fingerprint\": \"x\",\n  \"label\": \"\",\n  \"cameras\": [],\n  \"firstSeenMs\": 0,\n"
            "  \"files\": {},\n  \"runs\": []\n}");
}

TEST(CardHistory, RoundTripAndFileOrder) {
  CardRecord r = one_file_one_run();
  r.files["DCIM/100/a"] = {};
  r.files["DCIM/100/\xc3\xa9.jpg"] = {};
  r.files["DCIM/100/B.jpg"] = {};
  const std::string text = serialize_card_record(r);
  // Keys sort by their bytes taken as unsigned: B is 0x42, a is 0x61 and the accented letter
  // starts with 0xC3, so it comes last. A shorter key goes before a longer one that begins with
  // it. The closing quote in each search keeps "a" from matching "a.jpg".
  EXPECT_LT(text.find("\"DCIM/100/B.jpg\""), text.find("\"DCIM/100/a\""));
  EXPECT_LT(text.find("\"DCIM/100/a\""), text.find("\"DCIM/100/a.jpg\""));
  EXPECT_LT(text.find("\"DCIM/100/a.jpg\""), text.find("\"DCIM/100/\xc3\xa9.jpg\""));
  auto back = parse_card_record(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);
}

TEST(CardHistory, ReadingRules) {
  // Leaves out verified, and the base below leaves out cameras and runs: all three may be missing,
  // while the fields listed here are needed.
  const std::string file = R"("size":1,"mtimeMs":2,"hash":"h","dests":[],"atMs":3)";
  const std::string base = R"("fingerprint":"p","label":"l","firstSeenMs":5)";
  struct Case {
    std::string text;
    bool ok;
  };
  // Unknown keys are skipped at every level, and blanks around the text are fine. Records, files
  // and runs may also be arrays in field order, where runs can be left off the end but files
  // cannot. Refused are a byte order mark, text after the end, a repeated field, null for a
  // string, numbers with a fraction (even 1.0), a negative size and 9223372036854775808, which is
  // one above the largest signed 64-bit value.
  const Case cases[] = {
      {"{" + base + R"(,"files":{}})", true},
      {"{" + base + R"(,"files":{"a":{)" + file + R"(}},"extra":[1,{"x":null}]})", true},
      {" \r\n\t{" + base +
           R"(,"files":{}} )"
           "\n",
       true},
      {"{" + base + R"(,"files":{"a":{)" + file + R"(,"more":null}}})", true},
      {R"(["p","l",[],5,{}])", true},
      {R"(["p","l",[],5,{},[[1,2,"s",0,0,0,[]]]])", true},
      {R"(["p","l",[],5,{"a":[1,2,"h",[],[],3]}])", true},
      {"", false},
      {"   ", false},
      {"\xef\xbb\xbf{" + base + R"(,"files":{}})", false},
      {"{" + base + R"(,"files":{}} x)", false},
      {"{" + base + R"(,"files":{},"label":"again"})", false},
      {"{" + base + R"(})", false},
      {R"({"fingerprint":"p","label":null,"firstSeenMs":5,"files":{}})", false},
      {R"({"fingerprint":"p","label":"l","firstSeenMs":1.5e12,"files":{}})", false},
      {R"({"fingerprint":"p","label":"l","firstSeenMs":1.0,"files":{}})", false},
      {R"({"fingerprint":"p","label":"l","firstSeenMs":9223372036854775808,"files":{}})", false},
      {"{" + base + R"(,"files":{"a":{"size":-1,"mtimeMs":2,"hash":"h","dests":[],"atMs":3}}})", false},
      {"{" + base + R"(,"files":{"a":{"mtimeMs":2,"hash":"h","dests":[],"atMs":3}}})", false},
      {"{" + base + R"(,"files":{"a":{)" + file + R"(,"size":1}}})", false},
      {"{" + base +
           R"(,"files":{},"runs":[{"startedMs":1,"finishedMs":2,"show":"s","copied":0,"skipped":0,"errors":0}]})",
       false},
      {R"(["p","l",[],5])", false},
  };
  for (const Case& c : cases) {
    auto r = parse_card_record(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text << (r ? "" : " -> " + r.error());
  }
}

// File names are keys of a map, so a repeat replaces the earlier entry. A repeated field of the
// record or of a file, by contrast, makes the whole text invalid.
TEST(CardHistory, RepeatedFileKeyLaterWins) {
  auto r = parse_card_record(
      R"({"fingerprint":"p","label":"l","firstSeenMs":5,"files":{
        "a":{"size":1,"mtimeMs":2,"hash":"first","dests":[],"atMs":3},
        "a":{"size":1,"mtimeMs":2,"hash":"second","dests":[],"atMs":3}}})");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->files.size(), 1u);
  EXPECT_EQ(r->files.at("a").hash, "second");
  EXPECT_TRUE(r->cameras.empty());
  EXPECT_TRUE(r->runs.empty());
  EXPECT_TRUE(r->files.at("a").verified.empty());
}

TEST(CardHistory, RecordPath) {
  struct Case {
    std::string fingerprint;
    std::string name;
    std::string tmp;
    std::string bad;
  };
  // Only ASCII letters and digits of the fingerprint reach the file name, so "a/b:Ç-9" becomes ab9
  // and no fingerprint can lead out of the folder. For "../.." nothing is left and the name is
  // .json; a leading dot starts a name and not an extension, so the new extension is added behind
  // it.
  const Case cases[] = {
      {"p0123456789abcdef", "p0123456789abcdef.json", "p0123456789abcdef.tmp", "p0123456789abcdef.json.bad"},
      {"a/b:Ç-9", "ab9.json", "ab9.tmp", "ab9.json.bad"},
      {"../..", ".json", ".json.tmp", ".json.json.bad"},
  };
  for (const Case& c : cases) {
    const fs::path p = card_record_path("/ing", c.fingerprint);
    EXPECT_EQ(p, fs::path("/ing/cards") / c.name);
    EXPECT_EQ(replace_extension_of(p, "tmp").filename(), c.tmp);
    EXPECT_EQ(replace_extension_of(p, "json.bad").filename(), c.bad);
  }
  EXPECT_EQ(replace_extension_of("/d/settings.json", "tmp"), fs::path("/d/settings.tmp"));
}

TEST(CardHistory, MissingFileGivesANewRecordAndWritesNothing) {
  TempDir dir;
  // Taken before the load, as a lower bound for the time the new record gets.
  const std::int64_t before = now_ms();
  const CardRecord r = load_card_history(dir.path(), card());
  EXPECT_EQ(r.fingerprint, "p0123456789abcdef");
  EXPECT_EQ(r.label, "EOS_DIGITAL");
  EXPECT_EQ(r.cameras, std::vector<std::string>{"Canon EOS R5"});
  EXPECT_GE(r.firstSeenMs, before);
  EXPECT_TRUE(r.files.empty());
  EXPECT_TRUE(r.runs.empty());
  // Loading alone must not even create the folder; that is left to the first save.
  EXPECT_FALSE(fs::exists(dir / "cards"));
}

TEST(CardHistory, DamagedFilesAreSetAside) {
  TempDir dir;
  const fs::path path = card_record_path(dir.path(), "p0123456789abcdef");
  const fs::path bad = replace_extension_of(path, "json.bad");
  // Every round uses the same path, so each damaged file also has to replace the .json.bad left by
  // the round before.
  for (const std::string text : {"", " \n", "\xef\xbb\xbf{}", "{\"fingerprint\":\"p\"} tail", "{\"fingerprint\":"}) {
    write_file(path, text);
    const CardRecord r = load_card_history(dir.path(), card());
    EXPECT_TRUE(r.files.empty());
    EXPECT_FALSE(fs::exists(path)) << text;
    EXPECT_EQ(read_file(bad), text);  // the latest damaged file replaces the earlier one
  }
}

TEST(CardHistory, StoredRecordComesBackAsStored) {
  TempDir dir;
  CardRecord stored = one_file_one_run();
  stored.fingerprint = "p0123456789abcdef";
  // Differs from the scan's label, which shows that the stored record is returned unchanged and
  // not refreshed from the scan.
  stored.label = "OTHER";
  ASSERT_TRUE(save_card_history(dir.path(), stored));
  EXPECT_FALSE(fs::exists(replace_extension_of(card_record_path(dir.path(), stored.fingerprint), "tmp")));
  EXPECT_EQ(load_card_history(dir.path(), card()), stored);
  // A different stored fingerprint is kept, and saves then go to its own file.
  write_file(card_record_path(dir.path(), "p0123456789abcdef"),
             R"({"fingerprint":"pother","label":"l","firstSeenMs":5,"files":{}})");
  // The file is looked up by the card's fingerprint, but the record keeps the one written inside
  // it. The next save takes its name from the record and so goes to pother.json.
  const CardRecord other = load_card_history(dir.path(), card());
  EXPECT_EQ(other.fingerprint, "pother");
  ASSERT_TRUE(save_card_history(dir.path(), other));
  EXPECT_TRUE(fs::exists(dir / "cards/pother.json"));
}

TEST(CardHistory, UnreadableFileIsLeftInPlace) {
  // Root can read a file whatever its mode, so the failure this test needs only happens for
  // another user.
  MARLUN_RUN_UNPRIVILEGED();
  TempDir dir;
  const fs::path path = card_record_path(dir.path(), "p0123456789abcdef");
  write_file(path, "not json");
  ::chmod(path.c_str(), 0);
  const CardRecord r = load_card_history(dir.path(), card());
  EXPECT_TRUE(r.files.empty());
  EXPECT_TRUE(fs::exists(path));
  // A file that cannot be opened is not known to be damaged. The load goes on with an empty record
  // and does not move the file away, even though its text would not parse.
  EXPECT_FALSE(fs::exists(replace_extension_of(path, "json.bad")));
  ::chmod(path.c_str(), 0600);
}

TEST(CardHistory, SaveCreatesFoldersAndOverwritesALeftTemporaryFile) {
  TempDir dir;
  const fs::path ingest = dir / "no/such/ingest";
  const CardRecord r = one_file_one_run();
  const fs::path path = card_record_path(ingest, r.fingerprint);
  // A leftover from an earlier save must neither block the next one nor mix with its text: the
  // record has to equal the fresh form exactly, and the working file has to be gone.
  write_file(replace_extension_of(path, "tmp"), "left over from a failed save");
  ASSERT_TRUE(save_card_history(ingest, r));
  EXPECT_EQ(read_file(path), serialize_card_record(r));
  EXPECT_FALSE(fs::exists(replace_extension_of(path, "tmp")));
}

// The history names the card's files and where their copies went: its
// folders and files are the user's alone whatever the umask, and a link left
// under the working file's name is never written through.
TEST(CardHistory, SavedFilesArePrivateAndNoLinkIsWrittenThrough) {
  TempDir dir;
  // With a umask of 0 the system takes no permission bits away, so the modes checked below are the
  // ones the save asked for.
  const testing::ScopedUmask open_umask(0);
  const fs::path ingest = dir / "data/ingest";
  CardRecord r = one_file_one_run();
  const fs::path path = card_record_path(ingest, r.fingerprint);
  write_file(dir / "victim", "the user's own file");
  fs::create_directories(path.parent_path());
  fs::create_symlink(dir / "victim", replace_extension_of(path, "tmp"));
  ASSERT_TRUE(save_card_history(ingest, r));
  EXPECT_EQ(read_file(dir / "victim"), "the user's own file");
  EXPECT_EQ(read_file(path), serialize_card_record(r));
  // Only the record is left: the link itself is gone, and its target was checked above to be
  // unchanged.
  EXPECT_EQ(testing::names_in(path.parent_path()), std::vector<std::string>{path.filename().string()});
  EXPECT_EQ(testing::mode_of(path), 0600u);

  // Folders made by the save itself.
  const fs::path fresh = dir / "fresh/ingest";
  // The folders above were made by the test, so their modes say nothing about the save. Here the
  // save has to create both levels itself.
  ASSERT_TRUE(save_card_history(fresh, r));
  EXPECT_EQ(testing::mode_of(fresh), 0700u);
  EXPECT_EQ(testing::mode_of(card_record_path(fresh, r.fingerprint).parent_path()), 0700u);
  EXPECT_EQ(testing::mode_of(card_record_path(fresh, r.fingerprint)), 0600u);
}

// The record is replaced only after the working file has been written. A failure before that point
// is reported to the caller and leaves the old record whole, so a card's known copies are not
// forgotten.
TEST(CardHistory, SaveFailureLeavesThePreviousFile) {
  TempDir dir;
  const CardRecord r = one_file_one_run();
  ASSERT_TRUE(save_card_history(dir.path(), r));
  const fs::path path = card_record_path(dir.path(), r.fingerprint);
  // A folder in the temporary file's place makes the write fail.
  fs::create_directories(replace_extension_of(path, "tmp"));
  CardRecord changed = r;
  changed.label = "changed";
  EXPECT_FALSE(save_card_history(dir.path(), changed));
  EXPECT_EQ(read_file(path), serialize_card_record(r));
}

// The log holds 50 runs, and adding one more drops the oldest: after the starts 0 to 50 have been
// added, 0 is gone and 1 to 50 remain in order.
TEST(CardHistory, RunsKeepTheNewestFifty) {
  CardRecord r;
  for (int i = 0; i < 51; ++i) {
    RunLog run;
    run.startedMs = i;
    append_run_log(r, run);
  }
  ASSERT_EQ(r.runs.size(), 50u);
  EXPECT_EQ(r.runs.front().startedMs, 1);
  EXPECT_EQ(r.runs.back().startedMs, 50);
}

// Two writers each add a file and save 40 times while a reader keeps loading. Saves share one
// working file name, so they have to take turns, and a load must find either the old record or the
// new one, never part of one.
TEST(CardHistory, ConcurrentCheckpointsTakeTurnsAndLoadsSeeWholeFiles) {
  TempDir dir;
  IngestJob job;
  std::atomic<bool> cancel{false};
  CardRecord start = one_file_one_run();
  EngineShared shared(job, cancel, {}, start, dir.path());
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  auto writer = [&](int id) {
    for (int i = 0; i < 40; ++i) {
      {
        // Both writers change the same map, so each insertion is locked. The inner block ends the
        // lock before the checkpoint, so it is not held by this thread during the save.
        std::lock_guard lock(shared.file_map_mutex);
        FileRecord f;
        f.size = 1;
        shared.file_map.files["f" + std::to_string(id) + "_" + std::to_string(i)] = f;
      }
      if (!checkpoint_card_history(shared)) ++failures;
    }
  };
  Threads threads;
  WorkerGroup reading(threads);
  reading.start("test-reader", [&] {
    while (!stop) {
      const fs::path path = card_record_path(dir.path(), start.fingerprint);
      // Until the first checkpoint there is no file to check.
      if (!fs::exists(path)) continue;
      const CardRecord r = load_card_history(dir.path(), card());
      if (r.fingerprint != start.fingerprint) ++failures;  // a torn file would have been set aside
    }
  });
  WorkerGroup writing(threads);
  writing.start("test-writer", [&] { writer(0); });
  writing.start("test-writer", [&] { writer(1); });
  // The order matters: the writers finish first, then the flag ends the reader's loop, and only
  // then is the reader waited for. Waiting for it before setting the flag would never return.
  writing.wait();
  stop = true;
  reading.wait();
  EXPECT_EQ(failures, 0);
  // Loads move a file they cannot parse to this name, so its absence shows that no load met a
  // half-written record.
  EXPECT_FALSE(fs::exists(replace_extension_of(card_record_path(dir.path(), start.fingerprint), "json.bad")));
  // The one file of the starting record and 2 times 40 new ones make 81. A smaller number would
  // mean that an older state was saved over a newer one.
  EXPECT_EQ(load_card_history(dir.path(), card()).files.size(), 81u);
}

}  // namespace
}  // namespace marlun::ingest
