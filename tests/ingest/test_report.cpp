/*
 * Checks the report written after a card is copied: a text for people, a CSV with one row per
 * file, and the step that saves both into the show folders. The texts are built from a scan, a
 * job, an outcome and a record of past copies, which a shared fixture fills by hand, so no real
 * copy runs. Tests change a few fields and look for whole lines, because labels, spacing and
 * wording are part of what is promised. The saving tests use real temporary folders to cover
 * blocked paths, links and missing rights, and compare the saved files with the formatted texts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ingest/engine/report.hpp"
#include "ingest/template/name_template.hpp"
#include "tests/ingest/civil_time.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/unprivileged.hpp"

namespace marlun::ingest {
namespace {

namespace fs = std::filesystem;
using testing::lines_of;
using testing::read_file;
using testing::TempDir;

using testing::ms_of;

// Holds a small finished run that tests alter before formatting. Verify, the capture range and the
// optional facts stay at their defaults, and the record starts empty.
struct Fixture {
  CardScan scan;
  IngestJob job;
  IngestOutcome outcome;
  CardRecord record;

  Fixture() {
    scan.label = "CARD1";
    scan.fingerprint = "p00000000000000ab";
    CardFile a;
    a.rel = "DCIM/100/A.JPG";
    a.size = 1500000000;
    a.mtimeMs = 5;
    a.capturedMs = ms_of(2024, 5, 1, 8, 0, 0);
    // Copying the first file also gives the second its modification time, which the CSV test
    // relies on when it reuses one record for several files.
    CardFile b = a;
    b.rel = "DCIM/100/B.MP4";
    b.kind = CardFileKind::Video;
    b.size = 1000000000;
    b.capturedMs = ms_of(2024, 5, 1, 9, 30, 0);
    scan.files = {a, b};
    scan.photos = 1;
    scan.videos = 1;
    // The totals are not computed from the files here, so they must be kept in step by hand: 1.5
    // GB and 1 GB make 2500000000 bytes, printed as 2.50 GB in decimal units.
    scan.bytes = 2500000000;
    job.show = "Cưới Lan";
    job.dests = {"/mnt/a", "/mnt/b"};
    outcome.startedMs = ms_of(2024, 5, 1, 8, 5, 9);
    outcome.finishedMs = ms_of(2024, 5, 1, 8, 10, 0);
    // Picked to show rounding: 12345 ms prints as 12.3 seconds, and the 87.6 below as 88 MB/s.
    outcome.elapsedMs = 12345;
    outcome.mbps = 87.6;
    outcome.copied = 2;
    outcome.status.state = CardCopyState::OneCopy;
    outcome.status.total = 2;
    outcome.status.copied = 2;
  }
};

// Compares whole lines, so extra text before or after the expected words makes the check fail.
bool has_line(const std::string& text, const std::string& line) {
  for (const auto& l : lines_of(text))
    if (l == line) return true;
  return false;
}

// Serves two needs: proving that a labelled line is absent whatever its value, and matching lines
// whose tail is of no interest.
bool has_line_starting(const std::string& text, const std::string& prefix) {
  for (const auto& l : lines_of(text))
    if (l.starts_with(prefix)) return true;
  return false;
}

TEST(Report, PlainRun) {
  Fixture f;
  // Formatted before the capture range is set further down, so one fixture yields both the report
  // without that line and the full one.
  const std::string text = format_ingest_report(f.scan, f.job, f.outcome);
  // Padding counts characters and not bytes: "Thẻ:" is one letter shorter than "Show:" and gets
  // one more space, although its accented letter takes several bytes. Counting bytes would break
  // the column.
  const std::string expected =
      "BIÊN BẢN CHÉP THẺ — Marlun Studio\n"
      "================================\n"
      "Show:            Cưới Lan\n"
      "Thẻ:             CARD1 (vân tay p00000000000000ab)\n"
      "Ngày chụp:       2024-05-01 08:00:00 → 2024-05-01 09:30:00\n"
      "Đầu đọc:         ?\n"
      "Bắt đầu:         2024-05-01 08:05:09\n"
      "Kết thúc:        2024-05-01 08:10:00\n"
      "Thời gian:       12.3 giây, trung bình 88 MB/s\n"
      "Đích 1:          /mnt/a\n"
      "Đích 2:          /mnt/b\n"
      "Kiểm tra:        XXH3-64 tính khi đọc thẻ; không đọc lại file đích, nên thẻ không được tính là an toàn\n"
      "\n"
      "Tổng file trên thẻ: 2 (2.50 GB), 1 ảnh, 1 video\n"
      "Đã chép lượt này:   2\n"
      "Đã có từ trước:     0\n"
      "Lỗi:                0\n"
      "\n"
      "KẾT LUẬN: CHƯA AN TOÀN: mọi file mới có 1 bản (hoặc chưa kiểm xong). Cần 2 nơi.\n"
      "\n"
      "Danh sách từng file và hash: file .csv cùng tên.\n";
  f.scan.firstMs = ms_of(2024, 5, 1, 8, 0, 0);
  f.scan.lastMs = ms_of(2024, 5, 1, 9, 30, 0);
  EXPECT_EQ(format_ingest_report(f.scan, f.job, f.outcome), expected);
  EXPECT_FALSE(has_line_starting(text, "Khách:"));
  EXPECT_FALSE(has_line_starting(text, "Lệch giờ máy:"));
  EXPECT_FALSE(has_line_starting(text, "Ngày chụp:"));  // no capture range on that scan
}

TEST(Report, OptionalLines) {
  Fixture f;
  f.job.client = "Lan & Huy";
  f.scan.cameras = {"Sony ILCE-7M4", "Canon EOS R5"};
  f.scan.protocol = "UHS-II";
  // The protocol and the link speed share one line; with neither known, as in the plain run, that
  // line shows a question mark.
  f.scan.usbLinkMbps = 480;
  f.scan.skippedOther = 3;
  f.job.verify = true;
  f.job.backupLater = true;
  // A negative offset prints with its own minus sign, while the positive one tried later must get
  // an explicit plus.
  f.job.clockOffsetS = -90;
  f.job.segments = {{ms_of(2024, 5, 1, 8, 0, 0), "Gia tiên"}, {ms_of(2024, 5, 1, 11, 0, 0), "Lễ"}};
  f.outcome.backedUp = 7;
  f.outcome.cancelled = true;
  f.outcome.cardRemoved = true;
  const std::string text = format_ingest_report(f.scan, f.job, f.outcome);
  // The loop proves that the lines are present, not their order; the plain run pins the order by
  // comparing a full text.
  for (const std::string line : {
           "Khách:           Lan & Huy",
           "Máy ảnh:         Sony ILCE-7M4, Canon EOS R5",
           "Đầu đọc:         UHS-II, USB 480 Mb/s",
           "Kiểm tra:        XXH3-64 tính khi đọc thẻ; đọc lại file đích và so hash",
           "Cách chép:       ổ 1 trước (đọc thẻ xong lúc chưa), ổ 2 chép nền từ ổ 1, so hash với thẻ: 7 file",
           "Lệch giờ máy:    -90 giây (đã cộng vào giờ trong tên file, đoạn, XMP)",
           "Đoạn:            Gia tiên (từ 2024-05-01 08:00:00); Lễ (từ 2024-05-01 11:00:00)",
           "File hệ thống của máy ảnh không chép: 3",
           "Lượt chép đã bị huỷ giữa chừng.",
           "Thẻ bị rút ra giữa chừng.",
       })
    EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
  // With a time for the end of card reading, the copy line shows that time in place of the words
  // for not yet.
  f.outcome.cardDoneMs = ms_of(2024, 5, 1, 8, 7, 0);
  f.job.clockOffsetS = 3600;
  const std::string later = format_ingest_report(f.scan, f.job, f.outcome);
  EXPECT_TRUE(has_line_starting(later, "Cách chép:       ổ 1 trước (đọc thẻ xong lúc 2024-05-01 08:07:00), "));
  EXPECT_TRUE(has_line_starting(later, "Lệch giờ máy:    +3600 giây"));
  // Backing up later needs a second destination, so with one left the line must go even though the
  // option is still on.
  f.job.dests.pop_back();
  EXPECT_FALSE(has_line_starting(format_ingest_report(f.scan, f.job, f.outcome), "Cách chép:"));
}

TEST(Report, Verdicts) {
  struct Case {
    CardCopyState state;
    std::uint64_t total, copied, twoCopies, safe, unreadable;
    std::string verdict;
  };
  // OneCopy has several wordings, chosen by the counters. Fewer twoCopies than total means a
  // second place is lacking; twoCopies equal to total with a lower safe count means the copies
  // were not read back; when safe equals total, the unreadable entries alone hold the card back.
  // Partial names the files left: 500 - 480 = 20.
  const Case cases[] = {
      {CardCopyState::New, 0, 0, 0, 0, 0, "CHƯA AN TOÀN: chưa chép file nào."},
      {CardCopyState::Partial, 500, 480, 480, 480, 0, "CHƯA AN TOÀN: còn 20 file chưa chép."},
      {CardCopyState::OneCopy, 3, 3, 0, 0, 0, "CHƯA AN TOÀN: mọi file mới có 1 bản (hoặc chưa kiểm xong). Cần 2 nơi."},
      {CardCopyState::OneCopy, 3, 3, 2, 2, 0, "CHƯA AN TOÀN: mọi file mới có 1 bản (hoặc chưa kiểm xong). Cần 2 nơi."},
      // Two destinations, Verify off.
      {CardCopyState::OneCopy, 3, 3, 3, 0, 0, "CHƯA AN TOÀN: mọi file đã có ở 2 nơi nhưng chưa đọc lại để kiểm."},
      // Verify off and folders not read: both are said.
      {CardCopyState::OneCopy, 3, 3, 3, 1, 2,
       "CHƯA AN TOÀN: mọi file đã có ở 2 nơi nhưng chưa đọc lại để kiểm. Ngoài ra, 2 mục trên thẻ không đọc được, thẻ "
       "có thể còn file chưa chép."},
      {CardCopyState::OneCopy, 3, 3, 0, 0, 1,
       "CHƯA AN TOÀN: mọi file mới có 1 bản (hoặc chưa kiểm xong). Cần 2 nơi. Ngoài ra, 1 mục trên thẻ không đọc được, "
       "thẻ có thể còn file chưa chép."},
      // Every file read is safe: the folder not read is what is missing.
      {CardCopyState::OneCopy, 3, 3, 3, 3, 1,
       "CHƯA AN TOÀN: 1 mục trên thẻ không đọc được, thẻ có thể còn file chưa chép."},
      {CardCopyState::Safe, 3, 3, 3, 3, 0, "AN TOÀN ĐỂ ĐỊNH DẠNG LẠI THẺ: mọi file đã có ở 2 nơi và đã kiểm."},
  };
  for (const Case& c : cases) {
    // The scan keeps its two files while the totals go up to 500, which shows that the verdict
    // follows the status counters and not the file list.
    Fixture f;
    f.outcome.status.state = c.state;
    f.outcome.status.total = c.total;
    f.outcome.status.copied = c.copied;
    f.outcome.status.twoCopies = c.twoCopies;
    f.outcome.status.safe = c.safe;
    f.outcome.status.unreadable = c.unreadable;
    EXPECT_TRUE(has_line(format_ingest_report(f.scan, f.job, f.outcome), "KẾT LUẬN: " + c.verdict)) << c.verdict;
  }
}

// Copies never read back and folders the scan could not read each keep a
// card from being safe; the report says which.
TEST(Report, WhatKeepsTheCardFromBeingSafeIsSaid) {
  const std::string checked = "Kiểm tra:        XXH3-64 tính khi đọc thẻ; đọc lại file đích và so hash";
  const std::string unchecked =
      "Kiểm tra:        XXH3-64 tính khi đọc thẻ; không đọc lại file đích, nên thẻ không được tính là an toàn";
  const std::string unread_prefix = "Mục trên thẻ không đọc được: ";
  const UnreadableEntry denied{"DCIM/101", "Permission denied (os error 13)"};
  struct Case {
    // Verify and unreadable vary separately, since each has its own line and one must not hide the
    // other.
    bool verify;
    std::uint64_t unreadable;
    std::vector<UnreadableEntry> named;
    std::string check_line;
    std::optional<std::string> unread_line;
    std::vector<std::string> named_lines;
  };
  // The number is the full count and the named list may be shorter: 3 unreadable with 1 named
  // leaves 2 for the closing line.
  const Case cases[] = {
      {true, 0, {}, checked, std::nullopt, {}},
      {false, 0, {}, unchecked, std::nullopt, {}},
      {true, 2, {}, checked, unread_prefix + "2 (thẻ có thể còn file chưa chép, nên không được tính là an toàn)", {}},
      // The folders not read are named, and those past the named ones counted.
      {false,
       1,
       {denied},
       unchecked,
       unread_prefix + "1 (thẻ có thể còn file chưa chép, nên không được tính là an toàn)",
       {"  DCIM/101: Permission denied (os error 13)"}},
      {true,
       3,
       {denied},
       checked,
       unread_prefix + "3 (thẻ có thể còn file chưa chép, nên không được tính là an toàn)",
       {"  DCIM/101: Permission denied (os error 13)", "  … và 2 mục khác"}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.job.verify = c.verify;
    f.scan.unreadable = c.unreadable;
    f.scan.unreadableNamed = c.named;
    const std::string text = format_ingest_report(f.scan, f.job, f.outcome);
    // Adds the whole report to any failure message of this round, because a failed line check
    // alone would not show what was written.
    SCOPED_TRACE(text);
    EXPECT_TRUE(has_line(text, c.check_line));
    if (c.unread_line)
      EXPECT_TRUE(has_line(text, *c.unread_line));
    else
      EXPECT_FALSE(has_line_starting(text, unread_prefix));
    for (const std::string& named : c.named_lines) EXPECT_TRUE(has_line(text, named)) << named;
  }
}

TEST(Report, FailureTexts) {
  struct Case {
    std::string detail;
    std::optional<std::string> os_text;
    std::string text;
  };
  // A missing system text and an empty one read the same, and an empty detail brings no separator
  // with it, so no text ends in a stray colon.
  const Case cases[] = {
      {"/d/a.jpg", "No space left on device (os error 28)", "ghi: /d/a.jpg: No space left on device (os error 28)"},
      {"", "Input/output error (os error 5)", "ghi: Input/output error (os error 5)"},
      {"", std::nullopt, "ghi"},
      {"", "", "ghi"},
  };
  for (const Case& c : cases) {
    IngestFileError e;
    e.code = IngestErrorCode::Write;
    e.detail = c.detail;
    e.osText = c.os_text;
    // The short code is set in every case but appears in no expected text; the readable system
    // text is what gets shown.
    e.os = "full";
    EXPECT_EQ(describe_file_error(e), c.text);
  }
  IngestFileError e;
  e.code = IngestErrorCode::SizeChanged;
  e.detail = "10 → 9 byte";
  EXPECT_EQ(describe_file_error(e), "file đổi cỡ khi đang chép: 10 → 9 byte");
  Fixture f;
  e.rel = "DCIM/100/A.JPG";
  // One list feeds both the error count and the section that names the files, so the two checks
  // below must agree.
  f.outcome.errors = {e};
  const std::string text = format_ingest_report(f.scan, f.job, f.outcome);
  EXPECT_NE(text.find("Lỗi:                1\n"), std::string::npos);
  // The line breaks in the searched text pin the blank lines on both sides of the section.
  EXPECT_NE(text.find("\n\nFILE LỖI:\n  DCIM/100/A.JPG: file đổi cỡ khi đang chép: 10 → 9 byte\n\nDanh sách"),
            std::string::npos);
}

TEST(Report, CsvFields) {
  struct Case {
    std::string in, out;
  };
  // A field starting with =, +, -, @, a tab or a carriage return gets an apostrophe, which keeps
  // spreadsheets from running it as a formula. Quoting comes after that, so "-a,b" ends up with
  // the apostrophe inside the quotes. A tab alone needs no quotes, but a carriage return does.
  const Case cases[] = {
      {"DCIM/A.JPG", "DCIM/A.JPG"},
      {"=SUM(A1)", "'=SUM(A1)"},
      {"+1", "'+1"},
      {"@x", "'@x"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"a,b", "\"a,b\""},
      {"-a,b", "\"'-a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(csv_field(c.in), c.out) << c.in;
}

TEST(Report, CsvRows) {
  Fixture f;
  // The added files copy the first one's size and time, so the records made from its values below
  // match them.
  CardFile c = f.scan.files[0];
  c.rel = "DCIM/100/C,1.JPG";
  f.scan.files.push_back(c);
  CardFile d = f.scan.files[0];
  d.rel = "DCIM/100/D.JPG";
  f.scan.files.push_back(d);
  FileRecord ra;
  ra.size = 1500000000;
  ra.mtimeMs = 5;
  ra.hash = "00000000000000ff";
  ra.dests = {"/mnt/a/A.JPG", "/mnt/b/A,B.JPG"};
  // Flags pair with destinations by position: the first copy was checked and the second was not,
  // which gives dat/chua.
  ra.verified = {true, false};
  f.record.files["DCIM/100/A.JPG"] = ra;
  FileRecord rb = ra;
  rb.size = 1;  // changed since: not the recorded file
  f.record.files["DCIM/100/B.MP4"] = rb;
  FileRecord rc = ra;
  // With no flags at all the last column reads khi chep, and the lacking second destination leaves
  // its column empty, so the number of columns stays the same.
  rc.verified = {};
  rc.dests = {"/mnt/a/C.JPG"};
  f.record.files["DCIM/100/C,1.JPG"] = rc;
  FileRecord rd = ra;
  rd.verified = {true, true};
  f.record.files["DCIM/100/D.JPG"] = rd;
  // A recorded file whose size differs keeps its row with the card's own data, but hash and copies
  // stay blank. Otherwise the row would claim copies of other content.
  EXPECT_EQ(format_ingest_report_csv(f.scan, f.record),
            "file_tren_the,co_byte,gio_chup,xxh3_64,ban_chep_1,ban_chep_2,da_kiem\n"
            "DCIM/100/A.JPG,1500000000,2024-05-01 08:00:00,00000000000000ff,/mnt/a/A.JPG,\"/mnt/b/A,B.JPG\",dat/chua\n"
            "DCIM/100/B.MP4,1000000000,2024-05-01 09:30:00,,,,chua chep\n"
            "\"DCIM/100/C,1.JPG\",1500000000,2024-05-01 08:00:00,00000000000000ff,/mnt/a/C.JPG,,khi chep\n"
            "DCIM/100/D.JPG,1500000000,2024-05-01 08:00:00,00000000000000ff,/mnt/a/A.JPG,\"/mnt/b/A,B.JPG\",dat/dat\n");
}

TEST(Report, FilesInEveryShowFolderThatCanBeWritten) {
  TempDir dir;
  Fixture f;
  f.scan.label = "A/B:C\\D";
  // A plain file in the middle of the path makes creating that folder fail. The folders before and
  // after it must still get their reports.
  testing::write_file(dir / "blocked", "a file where a folder should be");
  f.outcome.showDirs = {dir / "one/show", dir / "blocked/show", dir / "two"};
  const auto written = write_ingest_report(f.scan, f.job, f.outcome, f.record);
  // The time in the name is the start of the run, 08:05:09 without its colons, and the separators
  // in the label become dashes. The report text keeps the label as it is.
  const std::string stem = "Biên bản chép thẻ A-B-C-D 2024-05-01 080509";
  // Paths come back folder by folder, text before CSV; the checks below rely on that order.
  EXPECT_EQ(written, (std::vector<fs::path>{dir / "one/show" / (stem + ".txt"), dir / "one/show" / (stem + ".csv"),
                                            dir / "two" / (stem + ".txt"), dir / "two" / (stem + ".csv")}));
  EXPECT_EQ(read_file(written[0]), format_ingest_report(f.scan, f.job, f.outcome));
  EXPECT_EQ(read_file(written[1]), format_ingest_report_csv(f.scan, f.record));
  EXPECT_NE(read_file(written[0]).find("Thẻ:             A/B:C\\D (vân tay"), std::string::npos);
}

// A shared show folder (a NAS, say) may hold a link named like the next
// report: the report takes the link's place, and what it pointed at is left
// as it was.
TEST(Report, LinkNamedLikeTheReportIsReplacedNotFollowed) {
  TempDir dir;
  Fixture f;
  const fs::path show = dir / "show";
  f.outcome.showDirs = {show};
  fs::create_directories(show);
  testing::write_file(dir / "victim.txt", "the user's own file");
  const std::string stem = "Biên bản chép thẻ CARD1 2024-05-01 080509";
  fs::create_symlink(dir / "victim.txt", show / (stem + ".txt"));
  // This link points at nothing yet. Writing through it would create new.csv outside the show
  // folder, so the test looks for that file afterwards.
  fs::create_symlink(dir / "new.csv", show / (stem + ".csv"));
  const auto written = write_ingest_report(f.scan, f.job, f.outcome, f.record);
  // Stops the test on a mismatch, because later lines index into the result.
  ASSERT_EQ(written, (std::vector<fs::path>{show / (stem + ".txt"), show / (stem + ".csv")}));
  EXPECT_EQ(read_file(dir / "victim.txt"), "the user's own file");
  EXPECT_FALSE(fs::exists(dir / "new.csv"));
  for (const fs::path& p : written) EXPECT_FALSE(fs::is_symlink(p)) << p;
  EXPECT_EQ(read_file(written[0]), format_ingest_report(f.scan, f.job, f.outcome));
  EXPECT_EQ(read_file(written[1]), format_ingest_report_csv(f.scan, f.record));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(show)) ++entries;
  EXPECT_EQ(entries, 2u);  // no working file left beside them
}

// Texts that come from the card (its label, the camera names of its EXIF,
// its file names) may hold control characters; no line of a report and no
// report file name does.
TEST(Report, CardTextsLoseTheirControlCharacters) {
  TempDir dir;
  Fixture f;
  // The literal is split before the last 1 because the escape would otherwise take that digit in
  // and become another character.
  f.scan.label =
      "CA\nRD\x01"
      "1";
  // A line feed, DEL and U+0085 (next line).
  f.scan.cameras = {"Canon\nEOS R5",
                    "X\x7f"
                    "100\xc2\x85V"};
  f.scan.files[0].rel = "DCIM/100/A\r\n.JPG";
  IngestFileError e;
  e.rel = f.scan.files[0].rel;
  e.code = IngestErrorCode::SizeChanged;
  e.detail = "10 → 9 byte";
  f.outcome.errors = {e};
  FileRecord r;
  r.size = f.scan.files[0].size;
  r.mtimeMs = f.scan.files[0].mtimeMs;
  r.hash = "00000000000000ff";
  r.dests = {"/mnt/a/A.JPG"};
  // The record is keyed by the raw name with its control characters. Lookup has to use the raw
  // name too, and cleaning belongs to the output; the filled hash column below proves that the
  // record was found.
  f.record.files[f.scan.files[0].rel] = r;
  f.outcome.showDirs = {dir.path()};

  const std::string text = format_ingest_report(f.scan, f.job, f.outcome);
  EXPECT_TRUE(has_line(text, "Thẻ:             CARD1 (vân tay p00000000000000ab)")) << text;
  EXPECT_TRUE(has_line(text, "Máy ảnh:         CanonEOS R5, X100V")) << text;
  EXPECT_TRUE(has_line(text, "  DCIM/100/A.JPG: file đổi cỡ khi đang chép: 10 → 9 byte")) << text;
  const std::string csv = format_ingest_report_csv(f.scan, f.record);
  EXPECT_TRUE(has_line_starting(csv, "DCIM/100/A.JPG,1500000000,2024-05-01 08:00:00,00000000000000ff,/mnt/a/A.JPG,"))
      << csv;
  // The cast matters where char is signed: bytes of accented letters would be negative and fail
  // the comparison.
  for (const std::string* t : {&text, &csv})
    for (const char c : *t) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
  // Both bytes of U+0085 are above 0x20 and pass the loop, so it needs a search of its own.
  EXPECT_EQ(text.find("\xc2\x85"), std::string::npos);

  const auto written = write_ingest_report(f.scan, f.job, f.outcome, f.record);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].filename(), "Biên bản chép thẻ CARD1 2024-05-01 080509.txt");
}

TEST(Report, UnwritableFileIsLeftOut) {
  // Root passes permission checks, so the read-only folder below would block nothing if the test
  // ran with root's rights.
  MARLUN_RUN_UNPRIVILEGED();
  TempDir dir;
  Fixture f;
  fs::create_directories(dir / "ro");
  ::chmod((dir / "ro").c_str(), 0555);
  f.outcome.showDirs = {dir / "ro", dir / "rw"};
  // The folder rw does not exist yet, and the call creates it. The failure in ro must not stop it
  // from going on to rw.
  const auto written = write_ingest_report(f.scan, f.job, f.outcome, f.record);
  ::chmod((dir / "ro").c_str(), 0755);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].parent_path(), dir / "rw");
}

}  // namespace
}  // namespace marlun::ingest
