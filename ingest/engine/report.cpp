/*
 * Turns a finished run into a text report and a CSV table and writes both into every show folder.
 * The scan supplies the card's facts, the job the request, the outcome the counts and errors, and
 * the card record the hashes and copies per file. Both texts are built once in memory, then
 * written folder by folder, so all folders get the same bytes. Text from the card is stripped of
 * control characters before it reaches a line, because one line or row must stay one entry.
 */
#include "ingest/engine/report.hpp"

#include <fmt/format.h>

#include "core/text/text_util.hpp"
#include "ingest/template/name_template.hpp"
#include "platform/os/atomic_file.hpp"

namespace marlun::ingest {

namespace fs = std::filesystem;

namespace {

std::string date_time(std::int64_t ms) { return format_date_time(calendar_from_ms(ms)); }

// The switch has no default, so compilers can warn when a new code lacks a text. The views point
// at string literals and stay valid for the whole program.
std::string_view describe_code(IngestErrorCode code) {
  switch (code) {
    case IngestErrorCode::ReadCard:
      return "đọc thẻ";
    case IngestErrorCode::ReadFirstCopy:
      return "sao lưu: đọc bản ở đích 1";
    case IngestErrorCode::ReadDest:
      return "đọc file có sẵn ở đích";
    case IngestErrorCode::Write:
      return "ghi";
    case IngestErrorCode::WriteThread:
      return "lỗi luồng ghi";
    case IngestErrorCode::SizeChanged:
      return "file đổi cỡ khi đang chép";
    case IngestErrorCode::NameConflict:
      return "trùng tên ở đích, khác nội dung";
    case IngestErrorCode::CardChanged:
      return "nội dung trên thẻ khác lần chép trước";
    case IngestErrorCode::BackupMismatch:
      return "sao lưu: bản ở đích 1 khác thẻ";
    case IngestErrorCode::VerifyMismatch:
      return "kiểm lại đích: hash không khớp";
    case IngestErrorCode::VerifyRead:
      return "kiểm lại đích: không đọc được";
    case IngestErrorCode::Xmp:
      return "ghi XMP";
    case IngestErrorCode::NoFreeName:
      return "không tìm được tên trống";
    case IngestErrorCode::SaveRecord:
      return "không lưu được bản ghi thẻ";
    case IngestErrorCode::DestCount:
      return "cần 1 hoặc 2 thư mục đích";
    case IngestErrorCode::DestMissing:
      return "không thấy thư mục đích";
    case IngestErrorCode::DestOnCard:
      return "thư mục đích nằm trên thẻ";
    case IngestErrorCode::DestSame:
      return "hai thư mục đích phải khác nhau";
    case IngestErrorCode::NoSpace:
      return "ổ đích không đủ chỗ (cần / còn)";
  }
  // Reached only by a value outside the enum.
  return "";
}

// Picks the closing sentence from the state worked out before; the counts only refine the wording
// and never lift a card to safe.
std::string verdict(const CardCopyStatus& s) {
  switch (s.state) {
    case CardCopyState::New:
      return "CHƯA AN TOÀN: chưa chép file nào.";
    case CardCopyState::Partial:
      // The counts are unsigned, so a copied count above the total would wrap to a huge number; it
      // prints 0 instead. With 120 files and 100 copied it names 20.
      return fmt::format("CHƯA AN TOÀN: còn {} file chưa chép.", s.total >= s.copied ? s.total - s.copied : 0);
    case CardCopyState::OneCopy: {
      // The verdict names what keeps the card from safe: the folders not read
      // when every file read is safe, copies not read back when every file
      // has two; folders not read are named beside the copies too.
      if (s.unreadable > 0 && s.safe == s.total)
        return fmt::format("CHƯA AN TOÀN: {} mục trên thẻ không đọc được, thẻ có thể còn file chưa chép.",
                           s.unreadable);
      // Begins with a space because it is appended to a finished sentence, and stays empty when
      // the whole card could be read.
      const std::string unread =
          s.unreadable > 0
              ? fmt::format(" Ngoài ra, {} mục trên thẻ không đọc được, thẻ có thể còn file chưa chép.", s.unreadable)
              : std::string();
      if (s.twoCopies == s.total) return "CHƯA AN TOÀN: mọi file đã có ở 2 nơi nhưng chưa đọc lại để kiểm." + unread;
      return "CHƯA AN TOÀN: mọi file mới có 1 bản (hoặc chưa kiểm xong). Cần 2 nơi." + unread;
    }
    case CardCopyState::Safe:
      return "AN TOÀN ĐỂ ĐỊNH DẠNG LẠI THẺ: mọi file đã có ở 2 nơi và đã kiểm.";
  }
  return "";
}

// Through a working file of its own name, renamed over the final one: a
// link planted under the report's name in a shared show folder is replaced,
// never written through.
bool write_whole(const fs::path& path, std::string_view bytes) {
  // Read by anyone the show folder is shared with, like the copies beside it.
  return platform::write_file_replacing(path, bytes, 0644).has_value();
}

}  // namespace

// Joins up to three parts with ": ", leaving out empty ones. Code Write with detail "a.jpg" and
// system text "disk full" gives "ghi: a.jpg: disk full".
std::string describe_file_error(const IngestFileError& error) {
  std::string out(describe_code(error.code));
  if (!error.detail.empty()) out += ": " + error.detail;
  if (error.osText && !error.osText->empty()) out += ": " + *error.osText;
  return out;
}

// Spreadsheets may run a cell that starts with one of these characters as a formula, so an
// apostrophe goes in front first. Quoting comes second and so encloses it: =1+2 becomes '=1+2, and
// -5,0 becomes "'-5,0".
std::string csv_field(std::string_view text) {
  std::string out;
  if (!text.empty() &&
      (text[0] == '+' || text[0] == '-' || text[0] == '=' || text[0] == '@' || text[0] == '\t' || text[0] == '\r'))
    out.push_back('\'');
  out.append(text);
  // Only a comma, a quote or a line break makes quotes necessary; other text is returned as it is.
  if (out.find_first_of(",\"\r\n") == std::string::npos) return out;
  std::string quoted = "\"";
  for (char c : out) {
    // A quote inside a quoted field is doubled, so a"b comes out as "a""b".
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

// Lines whose value is missing or zero are mostly left out, while the counts of copied, skipped
// and failed files are printed even at zero.
std::string format_ingest_report(const CardScan& scan, const IngestJob& job, const IngestOutcome& outcome) {
  std::string r;
  // Lines hold texts from the card: none may break a line.
  auto line = [&](std::string_view text) {
    // The text is cleaned before the newline is added, so a newline inside an argument would be
    // lost too. Every row needs its own call.
    r.append(without_control_chars(text));
    r.push_back('\n');
  };
  line("BIÊN BẢN CHÉP THẺ — Marlun Studio");
  line(std::string(32, '='));
  line("Show:            " + job.show);
  if (!job.client.empty()) line("Khách:           " + job.client);
  line("Thẻ:             " + scan.label + " (vân tay " + scan.fingerprint + ")");
  if (!scan.cameras.empty()) line("Máy ảnh:         " + join_string_list(scan.cameras, ", "));
  if (scan.firstMs && scan.lastMs)
    line("Ngày chụp:       " + date_time(*scan.firstMs) + " → " + date_time(*scan.lastMs));
  // An unknown protocol shows as "?", so the reader line is there in every report.
  std::string reader = "Đầu đọc:         " + (scan.protocol.empty() ? std::string("?") : scan.protocol);
  if (scan.usbLinkMbps) reader += fmt::format(", USB {} Mb/s", *scan.usbLinkMbps);
  line(reader);
  line("Bắt đầu:         " + date_time(outcome.startedMs));
  line("Kết thúc:        " + date_time(outcome.finishedMs));
  // Milliseconds are divided as floating point to keep the tenth: 12500 prints as 12.5.
  line(fmt::format("Thời gian:       {:.1f} giây, trung bình {:.0f} MB/s",
                   static_cast<double>(outcome.elapsedMs) / 1000.0, outcome.mbps));
  for (std::size_t i = 0; i < job.dests.size(); ++i)
    line(fmt::format("Đích {}:          {}", i + 1, path_text_lossy(job.dests[i])));
  // A copy never read back does not count towards a safe card: the line says
  // so where the photographer reads whether the card may be formatted.
  line(std::string("Kiểm tra:        XXH3-64 tính khi đọc thẻ") +
       (job.verify ? "; đọc lại file đích và so hash"
                   : "; không đọc lại file đích, nên thẻ không được tính là an toàn"));
  // Needs two destinations, since the line describes the second being filled from the first. If
  // the card pass never ended, the time is replaced by "chưa".
  if (job.backupLater && job.dests.size() == 2)
    line("Cách chép:       ổ 1 trước (đọc thẻ xong lúc " +
         (outcome.cardDoneMs ? date_time(*outcome.cardDoneMs) : "chưa") +
         fmt::format("), ổ 2 chép nền từ ổ 1, so hash với thẻ: {} file", outcome.backedUp));
  // The + in the format shows the direction of the shift: 90 prints as +90, -90 as -90.
  if (job.clockOffsetS != 0)
    line(fmt::format("Lệch giờ máy:    {:+} giây (đã cộng vào giờ trong tên file, đoạn, XMP)", job.clockOffsetS));
  if (!job.segments.empty()) {
    std::string items;
    for (std::size_t i = 0; i < job.segments.size(); ++i) {
      if (i > 0) items += "; ";
      // startMs is printed without adding the clock offset, because the planner compares it with
      // times that are already corrected.
      items += job.segments[i].name + " (từ " + date_time(job.segments[i].startMs) + ")";
    }
    line("Đoạn:            " + items);
  }
  line("");
  // Uses decimal gigabytes, as card makers do: 64,000,000,000 bytes print as 64.00 GB.
  line(fmt::format("Tổng file trên thẻ: {} ({:.2f} GB), {} ảnh, {} video", scan.files.size(),
                   static_cast<double>(scan.bytes) / 1e9, scan.photos, scan.videos));
  line(fmt::format("Đã chép lượt này:   {}", outcome.copied));
  line(fmt::format("Đã có từ trước:     {}", outcome.skipped));
  line(fmt::format("Lỗi:                {}", outcome.errors.size()));
  if (scan.skippedOther != 0) line(fmt::format("File hệ thống của máy ảnh không chép: {}", scan.skippedOther));
  if (scan.unreadable != 0) {
    line(fmt::format("Mục trên thẻ không đọc được: {} (thẻ có thể còn file chưa chép, nên không được tính là an toàn)",
                     scan.unreadable));
    for (const UnreadableEntry& u : scan.unreadableNamed) line("  " + u.rel + ": " + u.why);
    // The named list can be shorter than the count. With 12 unreadable entries and 10 named, the
    // last line reports 2 more; the comparison also keeps the unsigned subtraction from wrapping.
    if (scan.unreadable > scan.unreadableNamed.size())
      line(fmt::format("  … và {} mục khác", scan.unreadable - scan.unreadableNamed.size()));
  }
  line("");
  // Printed even for a cancelled run, with the reason for the early end following on its own line.
  line("KẾT LUẬN: " + verdict(outcome.status));
  if (outcome.cancelled) line("Lượt chép đã bị huỷ giữa chừng.");
  if (outcome.cardRemoved) line("Thẻ bị rút ra giữa chừng.");
  if (!outcome.errors.empty()) {
    line("");
    line("FILE LỖI:");
    for (const IngestFileError& e : outcome.errors) line("  " + e.rel + ": " + describe_file_error(e));
  }
  line("");
  line("Danh sách từng file và hash: file .csv cùng tên.");
  return r;
}

// Goes by the files of the scan, not of the record, so earlier files no longer on the card get no
// row. The header's seven names must stay in step with the seven values of the row format below.
std::string format_ingest_report_csv(const CardScan& scan, const CardRecord& record) {
  std::string out = "file_tren_the,co_byte,gio_chup,xxh3_64,ban_chep_1,ban_chep_2,da_kiem\n";
  for (const CardFile& f : scan.files) {
    // These values stand for a file without a usable record: empty hash and copy columns, marked
    // as not copied.
    std::string hash, first, second, marks = "chua chep";
    auto it = record.files.find(f.rel);
    // A record for the same path but another size or time belongs to an earlier file of that name,
    // so its hash and copies must not be shown for this one.
    if (it != record.files.end() && it->second.size == f.size && it->second.mtimeMs == f.mtimeMs) {
      const FileRecord& r = it->second;
      hash = r.hash;
      if (!r.dests.empty()) first = csv_field(r.dests[0]);
      if (r.dests.size() > 1) second = csv_field(r.dests[1]);
      // No flags at all means the copies were never read back, which gets its own mark. Otherwise
      // there is one mark per copy in order: true and false give "dat/chua".
      if (r.verified.empty()) {
        marks = "khi chep";
      } else {
        marks.clear();
        for (std::size_t i = 0; i < r.verified.size(); ++i) {
          if (i > 0) marks += "/";
          marks += r.verified[i] ? "dat" : "chua";
        }
      }
    }
    out += fmt::format("{},{},{},{},{},{},{}\n", csv_field(without_control_chars(f.rel)), f.size,
                       date_time(f.capturedMs), hash, first, second, marks);
  }
  return out;
}

// Returns only the files that were really written. A folder that cannot be created or a failed
// write is passed over, so the other folders still get their reports.
std::vector<fs::path> write_ingest_report(const CardScan& scan, const IngestJob& job, const IngestOutcome& outcome,
                                          const CardRecord& record) {
  // The name carries the run's start time to the second, so a later run of the same card on the
  // same day gets its own report, while writing this outcome again replaces the old one.
  const CalendarTime t = calendar_from_ms(outcome.startedMs);
  // The label becomes part of a file name, where a slash would be taken as a folder: "A/B:1" turns
  // into "A-B-1".
  std::string label = without_control_chars(scan.label);
  for (char& c : label)
    if (c == '/' || c == ':' || c == '\\') c = '-';
  const std::string stem =
      "Biên bản chép thẻ " + label + " " + format_date(t) + fmt::format(" {:02}{:02}{:02}", t.hour, t.minute, t.second);
  const std::string text = format_ingest_report(scan, job, outcome);
  const std::string csv = format_ingest_report_csv(scan, record);
  std::vector<fs::path> written;
  for (const fs::path& dir : outcome.showDirs) {
    // The error_code form reports a failure through ec instead of throwing, which lets the loop go
    // on to the next folder.
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) continue;
    // The pairs hold pointers because a braced list copies its elements, and the texts can be
    // long.
    for (const auto& [ext, bytes] : {std::pair<std::string_view, const std::string*>{"txt", &text}, {"csv", &csv}}) {
      const fs::path path = dir / (stem + "." + std::string(ext));
      if (write_whole(path, *bytes)) written.push_back(path);
    }
  }
  return written;
}

}  // namespace marlun::ingest
