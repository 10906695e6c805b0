// What the ingest commands compute from a scan, a run or their arguments
// alone, without the application: kept apart so they can be tested so.

#include <algorithm>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "app/commands/ingest/card_commands.hpp"
#include "app/commands/ingest/ingest_commands.hpp"
#include "core/paths/paths.hpp"
#include "core/text/text_util.hpp"
#include "ingest/segments/segments.hpp"
#include "ingest/template/name_template.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

// The label is the root's last component: "/media/EOS" gives "EOS". The bare "/" and a path ending
// in a slash have none, so their label stays empty.
CardRef card_ref_of(const fs::path& root) {
  return CardRef{path_text_lossy(root), root.has_filename() ? path_text_lossy(root.filename()) : std::string()};
}

// Two roots are the same card when their make_path_key values match, whatever their spelling; the
// lists returned keep the paths as they were given. A root listed twice is reported once: before
// {A, B} and now {B, C, C} give arrived {C} and removed {A}.
CardChanges diff_card_roots(const std::vector<fs::path>& before, const std::vector<fs::path>& now) {
  auto keys_of = [](const std::vector<fs::path>& roots) {
    std::unordered_set<std::string> keys;
    for (const fs::path& r : roots) keys.insert(make_path_key(r.native()));
    return keys;
  };
  const auto before_keys = keys_of(before);
  const auto now_keys = keys_of(now);
  CardChanges out;
  std::unordered_set<std::string> seen;
  for (const fs::path& r : now) {
    const std::string key = make_path_key(r.native());
    if (!before_keys.contains(key) && seen.insert(key).second) out.arrived.push_back(r);
  }
  seen.clear();
  for (const fs::path& r : before) {
    const std::string key = make_path_key(r.native());
    if (!now_keys.contains(key) && seen.insert(key).second) out.removed.push_back(r);
  }
  return out;
}

// One poll of the mounted cards. `previous` is the state carried from step to step. The setting
// behind `auto_open` is asked anew for each arrival, and a card that arrives while it is off is
// still remembered, so turning it on later does not announce that card. Removals are sent whatever
// the setting.
void card_watch_step(std::vector<fs::path> now, std::vector<fs::path>& previous, const std::function<bool()>& auto_open,
                     const CardEventSend& send) {
  const CardChanges changes = diff_card_roots(previous, now);
  for (const fs::path& root : changes.arrived)
    if (auto_open()) send("ingest-card", card_ref_of(root));
  for (const fs::path& root : changes.removed) send("ingest-card-removed", CardRef{path_text_lossy(root), ""});
  // Stored last: if a send throws, the old list stays and the next step finds the same changes
  // again.
  previous = std::move(now);
}

// The file that stands for the whole card in previews: the first photo, else the first file of
// another kind, else null for an empty scan. The pointer leads into `scan.files`, so it holds only
// as long as the scan lives and that list is unchanged.
const ingest::CardFile* sample_file_of(const ingest::CardScan& scan) {
  for (const ingest::CardFile& f : scan.files)
    if (f.kind == ingest::CardFileKind::Photo) return &f;
  return scan.files.empty() ? nullptr : &scan.files.front();
}

// "DCIM/100/IMG_1.JPG" gives "IMG_1.JPG"; a name without a slash comes back whole.
std::string file_name_of_rel(const std::string& rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// The label found by the scan wins; without one the card is named after the last component of its
// root's path key, which can itself be empty.
std::string card_label_of(const ingest::CardScan& scan) {
  if (!scan.label.empty()) return scan.label;
  return card_ref_of(fs::path(make_path_key(scan.root))).label;
}

CardInfo build_card_info(const ingest::CardScan& scan, const ingest::CardCopyStatus& status) {
  CardInfo info;
  info.root = path_text_lossy(fs::path(scan.root));
  info.label = card_label_of(scan);
  info.fingerprint = scan.fingerprint;
  info.bus = scan.bus;
  info.protocol = scan.protocol;
  info.usbLinkMbps = scan.usbLinkMbps;
  info.capacity = scan.capacity;
  info.photos = scan.photos;
  info.videos = scan.videos;
  info.skippedOther = scan.skippedOther;
  // Taken from the list itself, not summed from the photo and video counts above.
  info.files = scan.files.size();
  info.bytes = scan.bytes;
  info.firstMs = scan.firstMs;
  info.lastMs = scan.lastMs;
  info.cameras = scan.cameras;
  info.workers = scan.workers;
  info.status = status;
  if (const ingest::CardFile* sample = sample_file_of(scan)) {
    info.sampleName = file_name_of_rel(sample->rel);
    info.sampleMs = sample->capturedMs;
  }
  return info;
}

// Segments saved under the trimmed show name are reused unless the caller asks to split again; an
// empty saved list counts as none. Otherwise they are suggested from the scan's times and the gap
// given. Either way the files are then assigned with the same clock offset.
CardAnalysis analyze_scan(const ingest::CardScan& scan, const IngestSettings& settings, const AnalyzeArgs& args) {
  CardAnalysis out;
  std::vector<SegmentDef> defs;
  const std::string show(trim_unicode_white_space(args.show));
  auto saved = settings.showSegments.values.find(show);
  if (saved != settings.showSegments.values.end() && !saved->second.empty() && !args.resplit.value_or(false)) {
    defs = saved->second;
    out.fromShow = true;
  } else {
    defs = ingest::suggest_segments(scan, args.clockOffsetS, args.gapMin);
  }
  // Photos alone are counted, and one that is both rated and read-only adds to both numbers.
  for (const ingest::CardFile& f : scan.files) {
    if (f.kind != ingest::CardFileKind::Photo) continue;
    if (f.rating != 0) ++out.rated;
    if (f.readOnly) ++out.locked;
  }
  // Looked up for the first camera only, and merely reported: the segments below are assigned with
  // the offset from the arguments.
  if (!scan.cameras.empty()) {
    auto offset = settings.clockOffsets.values.find(scan.cameras.front());
    if (offset != settings.clockOffsets.values.end()) out.savedOffset = offset->second;
  }
  out.segments = ingest::assign_segments(scan, args.clockOffsetS, defs);
  return out;
}

namespace {

// Signed overflow is undefined in C++, so the builtin detects it and the sum stops at the nearest
// limit. A sum overflows only when both operands have the same sign, so the sign of `b` tells
// which limit.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// 5 gives 5000; anything above 9223372036854775 seconds stops at the largest value.
std::int64_t saturating_ms(std::int64_t seconds) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &out))
    return seconds > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// Stands in when there is no scan or the scan holds no files; it is split into stem and extension
// below like a real name.
constexpr std::string_view kPreviewSampleName = "DSC00001.ARW";

}  // namespace

NamePreview preview_name(const std::optional<ingest::CardScan>& scan, const PreviewNameArgs& args) {
  const std::int64_t offset_ms = saturating_ms(args.clockOffsetS.value_or(0));
  const std::vector<SegmentDef> defs = ingest::normalize_segments(args.segments.value_or(std::vector<SegmentDef>{}));

  std::string name(kPreviewSampleName);
  std::int64_t capture_ms = 0;
  ingest::NameContext ctx;
  ctx.card = "CARD";
  if (scan) {
    ctx.card = card_label_of(*scan);
    if (!scan->cameras.empty()) ctx.camera = scan->cameras.front();
    if (const ingest::CardFile* sample = sample_file_of(*scan)) {
      name = file_name_of_rel(sample->rel);
      capture_ms = sample->capturedMs;
      // The run names a group of companion files after the body that shot
      // it, when the scan knows it: the first camera of the group's files.
      const auto group = ingest::card_group_key(sample->rel);
      for (const ingest::CardFile& f : scan->files)
        if (!f.camera.empty() && ingest::card_group_key(f.rel) == group) {
          ctx.camera = f.camera;
          break;
        }
    }
  }
  std::string extension;
  bool has_extension = false;
  // Split at the last dot: "DSC00001.ARW" becomes "DSC00001" and "ARW". The extension is copied
  // out before the name is cut, as cutting drops it.
  if (const auto dot = name.rfind('.'); dot != std::string::npos) {
    extension = name.substr(dot + 1);
    has_extension = true;
    name.resize(dot);
  }
  ctx.show = args.show;
  ctx.client = args.client;
  ctx.original = name;
  // The capture time and the show date get the same offset, so a corrected camera clock moves both
  // alike.
  ctx.captureMs = saturating_add(capture_ms, offset_ms);
  ctx.showDateMs = saturating_add(scan && scan->firstMs ? *scan->firstMs : 0, offset_ms);
  ctx.seq = 1;
  // The index counts from 0 and the number shown from 1. A time outside every segment leaves both
  // fields at their defaults.
  if (auto index = ingest::segment_index_of(defs, ctx.captureMs)) {
    ctx.segment = defs[*index].name;
    ctx.segmentNo = *index + 1;
  }

  const std::string folder = ingest::render_folder_path(args.folderTemplate, ctx);
  std::string file = ingest::render_file_name(args.fileTemplate, ctx);
  if (has_extension && !extension.empty()) file += "." + extension;

  NamePreview out;
  // An empty folder path adds no slash, so the preview stays relative.
  out.path = folder.empty() ? file : folder + "/" + file;
  out.path = path_text_lossy(fs::path(out.path));
  // The folder template's unknown names come first; those of the file template follow unless
  // already listed.
  out.unknown = ingest::parse_name_template(args.folderTemplate);
  for (std::string& n : ingest::parse_name_template(args.fileTemplate))
    if (std::find(out.unknown.begin(), out.unknown.end(), n) == out.unknown.end()) out.unknown.push_back(std::move(n));
  return out;
}

namespace {

// The search resumes behind the inserted text, so a replacement that contains `what` is not
// expanded again and the loop ends. `what` must not be empty, as an empty text matches everywhere.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

// The time of day without any time zone shift: 3725000 ms gives "01:02:05". Times before the epoch
// wrap into the previous day: -1 ms floors to second -1, which becomes 86399 and "23:59:59".
std::string burst_time_text(std::int64_t time_ms) {
  std::int64_t seconds = time_ms / 1000;
  if (time_ms % 1000 < 0) --seconds;  // floor, not truncation
  std::int64_t of_day = seconds % 86400;
  if (of_day < 0) of_day += 86400;
  return fmt::format("{:02}:{:02}:{:02}", of_day / 3600, of_day % 3600 / 60, of_day % 60);
}

std::string burst_parent_name(std::string_view tmpl, std::string_view show) {
  std::string out(tmpl);
  replace_all(out, "{show}", show);
  return out;
}

// "{i} {time} ({n})" with number 3, 3725000 ms and 12 shots gives "03 01:02:05 (12)". The inserted
// texts hold no braces, so no later step rewrites an earlier one.
std::string burst_child_name(std::string_view tmpl, std::size_t number, std::int64_t first_ms, std::size_t shots) {
  std::string out(tmpl);
  replace_all(out, "{i}", fmt::format("{:02}", number));
  replace_all(out, "{time}", burst_time_text(first_ms));
  replace_all(out, "{n}", std::to_string(shots));
  return out;
}

// Absolute paths sort before relative ones, then component by component. A folder's content thus
// stays together: "a/b" comes before "a-b/c", although '-' sorts before '/' as a plain character.
bool path_order_less(const std::string& a, const std::string& b) {
  const auto ca = path_components(a);
  const auto cb = path_components(b);
  const bool abs_a = a.starts_with('/');
  const bool abs_b = b.starts_with('/');
  if (abs_a != abs_b) return abs_a;
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

}  // namespace marlun::app
