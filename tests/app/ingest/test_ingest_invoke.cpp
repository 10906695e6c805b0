// The card commands through marlun-invoke on a fake card: a plain folder that
// the tool's --cards option mounts as a removable volume.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/watched_fifo.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;

#ifdef MARLUN_INVOKE

// Runs the tool once with `input` as its standard input: one JSON command on each line, answered
// by one line in `output`. Returns the exit status. Standard error lands beside the output with
// ".stderr" added to the name, and the tests print it when the status is not 0. The home folder is
// the test's own, so the user's settings play no part.
int run_invoke(const fs::path& home, const fs::path& data, const fs::path& cards, const fs::path& input,
               const fs::path& output) {
  return marlun::testing::run_with_files(
      {MARLUN_INVOKE, "--data", data.string(), "--no-scan", "--cards", cards.string()},
      marlun::testing::home_environment(home), input, output);
}

// All eight commands go to one process, since the analysis depends on the scan that process
// remembers.
TEST(IngestInvoke, FakeCardIsListedScannedAnalysedAndPreviewed) {
  TempDir tmp;
  fs::create_directories(tmp / "home");
  const fs::path cards = tmp / "cards";
  const fs::path card = cards / "CARD1";
  write_file(card / "DCIM/100TEST/DSC00001.JPG", "not really a jpeg");
  write_file(card / "DCIM/100TEST/C0001.MP4", "video");
  fs::create_directories(cards / "EMPTY");  // no DCIM: not a card
  const std::string root = card.string();
  // The order is part of the test: the first analysis comes before any scan and must fail, and the
  // same request after the scan must succeed. The preview also follows the scan and takes its
  // sample file name from the card.
  write_file(tmp / "in", std::string(R"({"cmd":"ingest_list_cards","args":{}})") + "\n" +
                             R"({"cmd":"ingest_analyze","args":{"root":")" + root +
                             R"(","clockOffsetS":0,"gapMin":20,"show":"x"}})" + "\n" +
                             R"({"cmd":"ingest_scan_card","args":{"root":")" + root + R"("}})" + "\n" +
                             R"({"cmd":"ingest_analyze","args":{"root":")" + root +
                             R"(/","clockOffsetS":0,"gapMin":20,"show":"x"}})" + "\n" +
                             R"({"cmd":"ingest_preview_name","args":{"root":")" + root +
                             R"(","folderTemplate":"{show}/{nope}","fileTemplate":"{original}_{seq:3}",)"
                             R"("show":"Cưới","client":""}})" +
                             "\n" + R"({"cmd":"ingest_scan_card","args":{"root":")" + (cards / "missing").string() +
                             R"("}})" + "\n" + R"({"cmd":"ingest_set_settings","args":{"settings":{"gapMin":30}}})" +
                             "\n" + R"({"cmd":"ingest_get_settings","args":{}})" + "\n");
  ASSERT_EQ(run_invoke(tmp / "home", tmp / "data", cards, tmp / "in", tmp / "out"), 0) << read_file(tmp / "out.stderr");
  const std::string out = read_file(tmp / "out");
  std::vector<std::string> lines;
  // Takes only lines that end in a newline, so an unfinished last line would be missing from the
  // count checked next.
  for (std::size_t at = 0, next; (next = out.find('\n', at)) != std::string::npos; at = next + 1)
    lines.push_back(out.substr(at, next - at));
  // One answer for each command, so lines[i] answers the command at the same place in the input.
  ASSERT_EQ(lines.size(), 8u) << out;
  EXPECT_EQ(lines[0], R"({"ok":[{"root":")" + root + R"(","label":"CARD1"}]})");
  EXPECT_EQ(lines[1], R"({"err":"Thẻ chưa được đọc"})");
  EXPECT_NE(lines[2].find(R"("label":"CARD1")"), std::string::npos) << lines[2];
  // The files hold plain text, yet they count as one photo and one video: the counts do not depend
  // on content that can be decoded.
  EXPECT_NE(lines[2].find(R"("photos":1,"videos":1,"skippedOther":0,"files":2)"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find(R"("sampleName":"DSC00001.JPG")"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find(R"("status":{"state":"new","total":2)"), std::string::npos) << lines[2];
  // The same card written with a trailing "/" is the same cached scan.
  EXPECT_NE(lines[3].find(R"({"ok":{"rated":0,"locked":0,"segments":[{)"), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find(R"("name":"Gia tiên","count":2}],"fromShow":false,"savedOffset":null})"), std::string::npos)
      << lines[3];
  // {show} gives "Cưới", {original} gives "DSC00001" and {seq:3} gives "001", with the file's
  // extension added. The unknown {nope} is reported and leaves no empty folder in the path.
  EXPECT_EQ(lines[4], R"({"ok":{"path":"Cưới/DSC00001_001.JPG","unknown":["nope"]}})");
  // The raw string needs its own delimiter x, because the text contains a closing parenthesis
  // followed by a quote, which would end a plain one.
  EXPECT_EQ(lines[5], R"({"err":")" + (cards / "missing").string() + R"x(: No such file or directory (os error 2)"})x");
  EXPECT_EQ(lines[6], R"({"ok":null})");
  EXPECT_NE(lines[7].find(R"("gapMin":30)"), std::string::npos) << lines[7];
  // Only gapMin was sent, so lockStars shows its default.
  EXPECT_NE(lines[7].find(R"("lockStars":5)"), std::string::npos) << lines[7];
  EXPECT_TRUE(fs::exists(tmp / "data/ingest/settings.json"));
}

// A NUL byte in a path argument would cut the path the system sees: the
// card walk then opened the root again for every sub-folder until the stack
// ran out, and the auto-import folder was stored as its parent.
TEST(IngestInvoke, PathsWithANulByteAreRefusedNotCut) {
  TempDir tmp;
  fs::create_directories(tmp / "home");
  const fs::path cards = tmp / "cards";
  const fs::path card = cards / "CARD1";
  write_file(card / "DCIM/100TEST/DSC00001.JPG", "not really a jpeg");
  // The folder exists, so a refusal cannot come from a missing folder.
  fs::create_directories(tmp / "photos/etc");
  const std::string cut_root = card.string() + "/\\u0000x";
  const std::string cut_folder = (tmp / "photos").string() + "/\\u0000/etc";
  write_file(tmp / "in", R"({"cmd":"set_auto_import","args":{"settings":{"enabled":true,"folder":")" + cut_folder +
                             R"(","notify":false}}})" + "\n" + R"({"cmd":"get_auto_import","args":{}})" + "\n" +
                             R"({"cmd":"ingest_scan_card","args":{"root":")" + cut_root + R"("}})" + "\n");
  ASSERT_EQ(run_invoke(tmp / "home", tmp / "data", cards, tmp / "in", tmp / "out"), 0) << read_file(tmp / "out.stderr");
  const std::string out = read_file(tmp / "out");
  std::vector<std::string> lines;
  for (std::size_t at = 0, next; (next = out.find('\n', at)) != std::string::npos; at = next + 1)
    lines.push_back(out.substr(at, next - at));
  ASSERT_EQ(lines.size(), 3u) << out;
  // The message shows the NUL as \0, and its backslash is doubled again because the answer is
  // JSON.
  EXPECT_EQ(lines[0], R"({"err":"invalid args `settings` for command `set_auto_import`: invalid value: string \")" +
                          (tmp / "photos").string() + R"(/\\0/etc\", expected a path without NUL bytes"})");
  // The refused call asked for enabled true and notify false. Getting the opposite of both, with
  // no folder, shows that nothing of it was stored.
  EXPECT_EQ(lines[1], R"({"ok":{"enabled":false,"folder":null,"notify":true}})");
  EXPECT_EQ(lines[2], R"({"err":"invalid args `root` for command `ingest_scan_card`: invalid value: string \")" +
                          card.string() + R"(/\\0x\", expected a path without NUL bytes"})");
}

// A named pipe on a card holds no photo; opening it would wait for a writer
// that never comes, and the scan with it.
TEST(IngestInvoke, NamedPipeOnACardIsPassedOver) {
  TempDir tmp;
  fs::create_directories(tmp / "home");
  const fs::path cards = tmp / "cards";
  const fs::path card = cards / "CARD1";
  write_file(card / "DCIM/100TEST/IMG_0001.JPG", "not really a jpeg");
  // The pipe carries a photo's extension, so its name alone does not tell it from the real file
  // beside it.
  marlun::testing::WatchedFifo pipe(card / "DCIM/100TEST/IMG_0002.JPG");
  ASSERT_TRUE(pipe.made());
  write_file(tmp / "in", R"({"cmd":"ingest_scan_card","args":{"root":")" + card.string() + R"("}})" + "\n");
  ASSERT_EQ(run_invoke(tmp / "home", tmp / "data", cards, tmp / "in", tmp / "out"), 0) << read_file(tmp / "out.stderr");
  EXPECT_EQ(pipe.stop(), 0);
  const std::string out = read_file(tmp / "out");
  // The pipe is left out of every count: it is not a photo and not even a skipped file, so only
  // IMG_0001.JPG remains.
  EXPECT_NE(out.find(R"("photos":1,"videos":0,"skippedOther":0,"files":1)"), std::string::npos) << out;
}

#endif

}  // namespace
}  // namespace marlun::app
