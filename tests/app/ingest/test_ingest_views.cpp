// What the ingest commands compute without the application: card lists and
// their changes, a scan's summary, the analysis, the name preview, burst
// folder names and the order of copied paths.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/ingest/card_commands.hpp"
#include "app/commands/ingest/ingest_commands.hpp"
#include "ingest/engine/file_ops.hpp"
#include "ingest/engine/run.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using ingest::CardFile;
using ingest::CardFileKind;
using ingest::CardScan;

// Times here are milliseconds held in 64 bits, which the day count below needs: 19844 * 86,400,000
// is about 1.7e12, far past a 32-bit int.
constexpr std::int64_t kHour = 3600 * 1000;
constexpr std::int64_t kDay = 24 * kHour;
// 2024-05-01 00:00:00 UTC.
constexpr std::int64_t kMay1 = 19844 * kDay;

// Capture time and modification time get the same value, so a test built on this cannot tell which
// of the two was read. The camera stays unset; shot_by adds one where a test needs it.
CardFile file(std::string rel, CardFileKind kind, std::int64_t at, std::uint8_t rating = 0, bool read_only = false) {
  CardFile f;
  f.rel = std::move(rel);
  f.kind = kind;
  f.capturedMs = at;
  f.mtimeMs = at;
  f.size = 10;
  f.rating = rating;
  f.readOnly = read_only;
  return f;
}

// Plain path equality would not do here: "/media/u/B/" ends in an empty component and so differs
// from "/media/u/B", yet it must count as the same card. The two spellings of C are one arrival as
// well, not two.
TEST(CardRoots, ChangesAreComparedByComponents) {
  const std::vector<fs::path> before = {"/media/u/A", "/media/u/B/"};
  const std::vector<fs::path> now = {"/media/u/B", "/media/u//C", "/media/u/C/."};
  const CardChanges c = diff_card_roots(before, now);
  EXPECT_EQ(c.arrived, std::vector<fs::path>{"/media/u//C"});
  EXPECT_EQ(c.removed, std::vector<fs::path>{"/media/u/A"});
  // A list compared with itself gives no change, even though this one names card C twice.
  EXPECT_EQ(diff_card_roots(now, now), CardChanges{});
  EXPECT_EQ(diff_card_roots({}, {"/m/X"}).arrived.size(), 1u);
  EXPECT_EQ(diff_card_roots({"/m/X"}, {}).removed.size(), 1u);
}

TEST(CardRoots, ReferenceNamesTheMountFolderWithBadBytesReplaced) {
  EXPECT_EQ(card_ref_of("/media/u/EOS_DIGITAL"), (CardRef{"/media/u/EOS_DIGITAL", "EOS_DIGITAL"}));
  // The filesystem root has no last component, so its label is empty.
  EXPECT_EQ(card_ref_of("/"), (CardRef{"/", ""}));
  // The byte 0xFF cannot occur in UTF-8. It becomes U+FFFD (EF BF BD) in both the root and the
  // label, so both stay valid text.
  EXPECT_EQ(card_ref_of(fs::path("/media/u/c\xff")), (CardRef{"/media/u/c\xEF\xBF\xBD", "c\xEF\xBF\xBD"}));
  EXPECT_EQ(json::to_json(CardRef{"/m/a", ""}), R"({"root":"/m/a","label":""})");
}

// The defaulted comparison covers the event name and the whole card, so one EXPECT_EQ checks both.
struct SentCardEvent {
  std::string event;
  CardRef card;
  friend bool operator==(const SentCardEvent&, const SentCardEvent&) = default;
};

// card_watch_step compares the new list with `previous`, sends through the callback and then
// stores the new list in `previous`. Each call below therefore starts from the state the one
// before it left.
TEST(CardRoots, PollSendsArrivalsThenRemovalsAndAsksAutoOpenPerArrival) {
  std::vector<SentCardEvent> sent;
  int asked = 0;
  bool open = true;
  // The name is copied into a string because a view need not outlive the call.
  const auto send = [&](std::string_view e, const CardRef& c) { sent.push_back({std::string(e), c}); };
  const auto auto_open = [&] {
    ++asked;
    return open;
  };
  std::vector<fs::path> previous = {"/m/A", "/m/B"};
  card_watch_step({"/m/B", "/m/C", "/m/D"}, previous, auto_open, send);
  // B is in both lists, so only C and D are arrivals, and the setting is asked once for each of
  // them.
  EXPECT_EQ(asked, 2);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].event, "ingest-card");
  EXPECT_EQ(sent[1].event, "ingest-card");
  // A removal carries the root with an empty label, not the folder name that card_ref_of would
  // give.
  EXPECT_EQ(sent[2], (SentCardEvent{"ingest-card-removed", CardRef{"/m/A", ""}}));
  EXPECT_EQ(previous, (std::vector<fs::path>{"/m/B", "/m/C", "/m/D"}));

  sent.clear();
  open = false;
  card_watch_step({"/m/E"}, previous, auto_open, send);
  ASSERT_EQ(sent.size(), 3u);  // no arrival announced, every removal still is
  for (const SentCardEvent& s : sent) EXPECT_EQ(s.event, "ingest-card-removed");

  sent.clear();
  // E was stored in `previous` although its arrival was not announced, so a second poll with the
  // same list sends nothing.
  card_watch_step({"/m/E"}, previous, auto_open, send);
  EXPECT_TRUE(sent.empty());
}

// List order decides, not capture time: in the first case the video comes first and is older (5
// against 9), but the photo is still the sample. The sample name is the last path component only.
TEST(CardInfoSummary, SampleIsTheFirstPhotoElseTheFirstFile) {
  struct Case {
    const char* name;
    std::vector<CardFile> files;
    std::string sample;
    std::int64_t sample_ms;
  };
  const std::vector<Case> cases = {
      {"photo after videos",
       {file("DCIM/100/C0001.MP4", CardFileKind::Video, 5), file("DCIM/100/DSC1.ARW", CardFileKind::Photo, 9)},
       "DSC1.ARW",
       9},
      {"videos and sidecars only",
       {file("PRIVATE/M4ROOT/CLIP/C1.MP4", CardFileKind::Video, 3), file("C1.XML", CardFileKind::Sidecar, 4)},
       "C1.MP4",
       3},
      {"a photo at the card's root", {file("DSC2.JPG", CardFileKind::Photo, 7)}, "DSC2.JPG", 7},
      {"no files", {}, "", 0},
  };
  for (const Case& c : cases) {
    CardScan scan;
    scan.root = "/media/u/CARD";
    scan.files = c.files;
    const CardInfo info = build_card_info(scan, {});
    EXPECT_EQ(info.sampleName, c.sample) << c.name;
    EXPECT_EQ(info.sampleMs, c.sample_ms) << c.name;
    // The file count takes in all kinds: two for the case of one video and one sidecar.
    EXPECT_EQ(info.files, c.files.size()) << c.name;
  }
}

// The whole JSON text is compared, so a renamed, moved or added key fails here, as does a null
// turned into a zero. The scan has no label, hence the folder name NO_NAME.
TEST(CardInfoSummary, KeysComeInOrderAndAMountedCardIsNamedByItsFolder) {
  CardScan scan;
  scan.root = "/media/u/NO_NAME";
  scan.fingerprint = "p0123456789abcdef";
  scan.cameras = {"ILCE-7M4"};
  ingest::CardCopyStatus status;
  status.total = 0;
  EXPECT_EQ(json::to_json(build_card_info(scan, status)),
            R"({"root":"/media/u/NO_NAME","label":"NO_NAME","fingerprint":"p0123456789abcdef","bus":"unknown",)"
            R"("protocol":"","usbLinkMbps":null,"capacity":null,"photos":0,"videos":0,"skippedOther":0,"files":0,)"
            R"("bytes":0,"firstMs":null,"lastMs":null,"cameras":["ILCE-7M4"],"workers":2,"status":{"state":"new",)"
            R"("total":0,"copied":0,"safe":0,"twoCopies":0,"missingBytes":0,"destOffline":0,"unreadable":0,)"
            R"("lastIngestMs":null,"lastShow":null},)"
            R"("sampleName":"","sampleMs":0})");
  // A label of the card's own wins over the folder name.
  scan.label = "Own";
  EXPECT_EQ(build_card_info(scan, status).label, "Own");
}

// Twelve photos one second apart from 10:00:00, the first three rated 4 and the last two
// read-only, then five read-only videos at 10:00:00. The audio file lies ten hours earlier, so
// counting it would add a segment of its own.
CardScan analysis_card() {
  CardScan scan;
  scan.root = "/media/u/C";
  scan.cameras = {"A7", "Z9"};
  for (int i = 0; i < 12; ++i)
    scan.files.push_back(file("p" + std::to_string(i) + ".ARW", CardFileKind::Photo, kMay1 + 10 * kHour + i * 1000,
                              i < 3 ? 4 : 0, i >= 10));
  for (int i = 0; i < 5; ++i)
    scan.files.push_back(file("v" + std::to_string(i) + ".MP4", CardFileKind::Video, kMay1 + 10 * kHour, 0, true));
  scan.files.push_back(file("a.WAV", CardFileKind::Audio, kMay1));
  return scan;
}

TEST(CardAnalysisView, CountsRatedAndLockedPhotosOnly) {
  AnalyzeArgs args{"/media/u/C", 0, 20, "x", std::nullopt};
  const CardAnalysis a = analyze_scan(analysis_card(), default_ingest_settings(), args);
  EXPECT_EQ(a.rated, 3u);
  // Photos 10 and 11. The five read-only videos do not count as locked.
  EXPECT_EQ(a.locked, 2u);
  EXPECT_FALSE(a.fromShow);
  ASSERT_EQ(a.segments.size(), 1u);
  EXPECT_EQ(a.segments[0].count, 17u);  // photos and videos, not the audio file
  EXPECT_EQ(a.savedOffset, std::nullopt);
}

TEST(CardAnalysisView, SavedSegmentsOfTheTrimmedShowUnlessResplit) {
  IngestSettings settings;
  // Stored with the later start first on purpose, so that a sort on the way out would show.
  settings.showSegments.values["Tiệc"] = {SegmentDef{kMay1 + 12 * kHour, "b"}, SegmentDef{kMay1 + 9 * kHour, "a"}};
  settings.showSegments.values["empty"] = {};
  settings.clockOffsets.values = {{"A7", 30}, {"Z9", 99}};
  AnalyzeArgs args{"/r", 0, 20, "  Tiệc ", std::nullopt};
  CardAnalysis a = analyze_scan(analysis_card(), settings, args);
  EXPECT_TRUE(a.fromShow);
  ASSERT_EQ(a.segments.size(), 2u);
  EXPECT_EQ(a.segments[0].name, "b");  // the stored order stands
  // The offset saved for A7, the scan's first camera; the 99 of Z9 is not used.
  EXPECT_EQ(a.savedOffset, 30);
  // The show name is trimmed but its case matters: "tiệc" does not find "Tiệc".
  args.show = "tiệc";
  EXPECT_FALSE(analyze_scan(analysis_card(), settings, args).fromShow);
  args.show = "Tiệc";
  args.resplit = true;
  EXPECT_FALSE(analyze_scan(analysis_card(), settings, args).fromShow);
  args.resplit = std::nullopt;
  // A show saved with an empty segment list counts as having none, so the card is split by time
  // gaps instead.
  args.show = "empty";
  EXPECT_FALSE(analyze_scan(analysis_card(), settings, args).fromShow);
}

// Six photos two hours apart give six segments under a 20-minute gap. The extra one at 00:20 joins
// the first, since only a pause longer than the gap splits.
TEST(CardAnalysisView, GapIsAtLeastOneMinuteAndSegmentsAreNamedInOrder) {
  CardScan scan;
  for (int i = 0; i < 6; ++i) scan.files.push_back(file(std::to_string(i), CardFileKind::Photo, kMay1 + i * 2 * kHour));
  scan.files.push_back(file("same", CardFileKind::Photo, kMay1 + 20 * 60000));
  CardAnalysis a = analyze_scan(scan, {}, AnalyzeArgs{"/r", 0, 20, "", std::nullopt});
  ASSERT_EQ(a.segments.size(), 6u);
  EXPECT_EQ(a.segments[0].count, 2u);  // exactly 20 minutes later stays
  EXPECT_EQ(a.segments[3].name, "Tiệc");
  EXPECT_EQ(a.segments[4].name, "Đoạn 5");
  EXPECT_EQ(a.segments[5].name, "Đoạn 6");
  CardScan two;
  // The pause is one millisecond over a minute, so the photos still split when the gap argument 0
  // is raised to one minute.
  two.files = {file("a", CardFileKind::Photo, 0), file("b", CardFileKind::Photo, 60001)};
  EXPECT_EQ(analyze_scan(two, {}, AnalyzeArgs{"/r", 0, 0, "", std::nullopt}).segments.size(), 2u);
  // The clock offset is in seconds and segment times are in milliseconds: 3600 moves a start of 0
  // to 3,600,000.
  const CardAnalysis shifted = analyze_scan(two, {}, AnalyzeArgs{"/r", 3600, 0, "", std::nullopt});
  EXPECT_EQ(shifted.segments[0].startMs, kHour);
}

PreviewNameArgs preview_args(std::string folder, std::string name) {
  PreviewNameArgs a;
  a.folderTemplate = std::move(folder);
  a.fileTemplate = std::move(name);
  a.show = "Cưới";
  a.client = "Lan";
  return a;
}

TEST(NamePreviewView, WithoutAScanTheSampleIsAnArwAtTimeZero) {
  // With no scan the camera is unknown, and the folder level it would fill is left out rather than
  // kept as an empty component.
  const NamePreview p = preview_name(std::nullopt, preview_args("{showdate}_{show}/{camera}", "{original}"));
  EXPECT_EQ(p.path, "1970-01-01_Cưới/DSC00001.ARW");
  EXPECT_TRUE(p.unknown.empty());
  // Token names ignore case. A width after the colon sets the zero padding, as in 01 for {seq:2};
  // without one the number has four digits.
  EXPECT_EQ(preview_name(std::nullopt, preview_args("{card}", "{seq:2}_{SEQ}")).path, "CARD/01_0001.ARW");
}

TEST(NamePreviewView, SampleExtensionsAndEmptyNames) {
  CardScan scan;
  scan.label = "L";
  scan.cameras = {"A7"};
  scan.files = {file("DCIM/C0001.MP4", CardFileKind::Video, kMay1), file("DCIM/README", CardFileKind::Photo, kMay1)};
  // README is the sample as the only photo, and having no extension it gets no trailing dot.
  EXPECT_EQ(preview_name(scan, preview_args("{camera}/{card}", "{original}")).path, "A7/L/README");
  scan.files = {file("DCIM/C0001.MP4", CardFileKind::Video, kMay1)};
  // When the file template yields nothing, the original name is used, and an empty folder template
  // adds no folder.
  EXPECT_EQ(preview_name(scan, preview_args("", "{nothing}")).path, "C0001.MP4");
  scan.files = {file("x.", CardFileKind::Photo, kMay1)};
  EXPECT_EQ(preview_name(scan, preview_args("", "n")).path, "n");
  scan.files.clear();
  EXPECT_EQ(preview_name(scan, preview_args("{card}", "{original}")).path, "L/DSC00001.ARW");
}

CardFile shot_by(CardFile f, std::string camera) {
  f.camera = std::move(camera);
  return f;
}

// The preview is the name the run gives the sample: its group's own body,
// and for a card mounted without a label of its own, the mount folder's name.
TEST(NamePreviewView, ShowsTheNameTheRunGivesTheSample) {
  // files[0] must be the sample each case expects, because the plan entry is looked up by its path
  // below.
  struct Case {
    const char* what;
    std::string label;
    std::vector<std::string> cameras;
    std::vector<CardFile> files;
    std::string path;
  };
  const Case cases[] = {
      {"the sample's body is not the card's first",
       "L",
       {"Canon EOS R5", "Sony ILCE-7M4"},
       {shot_by(file("DCIM/B.ARW", CardFileKind::Photo, kMay1), "Sony ILCE-7M4"),
        shot_by(file("DCIM/A.CR3", CardFileKind::Photo, kMay1 + 1000), "Canon EOS R5")},
       "Sony ILCE-7M4/L/B.ARW"},
      {"only a companion of the sample knows the body",
       "L",
       {"Canon EOS R5"},
       {file("DCIM/C.JPG", CardFileKind::Photo, kMay1),
        shot_by(file("DCIM/C.NEF", CardFileKind::Photo, kMay1), "Nikon Z 8")},
       "Nikon Z 8/L/C.JPG"},
      {"no body known for the sample",
       "L",
       {"Canon EOS R5"},
       {file("DCIM/D.JPG", CardFileKind::Photo, kMay1)},
       "Canon EOS R5/L/D.JPG"},
      {"a mounted card without a label", "", {}, {file("DCIM/E.JPG", CardFileKind::Photo, kMay1)}, "EOS_DIGITAL/E.JPG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CardScan scan;
    scan.root = "/media/u/EOS_DIGITAL";
    scan.label = c.label;
    scan.cameras = c.cameras;
    scan.files = c.files;
    scan.firstMs = kMay1;
    const PreviewNameArgs args = preview_args("{camera}/{card}", "{original}");
    EXPECT_EQ(preview_name(scan, args).path, c.path);

    // What the run plans for the same file.
    ingest::IngestJob job;
    ingest::fill_job_from_scan(job, scan);
    // The label goes through card_label_of so that the last case, whose scan label is empty, plans
    // under EOS_DIGITAL.
    job.label = card_label_of(scan);
    job.show = args.show;
    job.client = args.client;
    // Under a folder that does not exist no file can already hold the planned name.
    job.dests = {"/nonexistent/dest"};
    job.folderTemplate = args.folderTemplate;
    job.fileTemplate = args.fileTemplate;
    // Fresh for each case, so names reserved by one cannot alter the next.
    std::set<std::string> reserved;
    const auto plan = ingest::plan_ingest_targets(job, {}, reserved, ingest::system_file_ops());
    const auto sample = std::find_if(plan.begin(), plan.end(), [&](const auto& f) { return f.rel == c.files[0].rel; });
    ASSERT_NE(sample, plan.end());
    EXPECT_EQ(sample->dests[0].path.lexically_relative("/nonexistent/dest").string(), c.path);
  }
}

// Names are trimmed, lowered and cut at the colon before they are looked up, so { show } and
// {SHOW} are known and {baz:3} is reported as baz. {FOO} repeats foo, {} counts as an empty name,
// and the unclosed {bar is no token.
TEST(NamePreviewView, UnknownTokensFolderFirstEachOnceLowered) {
  const NamePreview p =
      preview_name(std::nullopt, preview_args("{Foo}/{ show }/{}/{bar", "{FOO}{baz:3}{ seq : 2 }{SHOW}"));
  EXPECT_EQ(p.unknown, (std::vector<std::string>{"foo", "", "baz"}));
}

// Sorted, the segments start at 9:00 and 11:00; of the two at 9:00 the one given first stays. The
// photo at 10:00 falls in number 01.
TEST(NamePreviewView, SegmentsAreSortedAndTheOffsetSaturates) {
  CardScan scan;
  scan.files = {file("a.JPG", CardFileKind::Photo, kMay1 + 10 * kHour)};
  scan.firstMs = kMay1 + 10 * kHour;
  PreviewNameArgs a = preview_args("{segno}_{segment}", "{date}_{time}");
  a.segments =
      std::vector<SegmentDef>{{kMay1 + 11 * kHour, " "}, {kMay1 + 9 * kHour, "first"}, {kMay1 + 9 * kHour, "dropped"}};
  EXPECT_EQ(preview_name(scan, a).path, "01_first/2024-05-01_100000.JPG");
  // One hour moves the photo to 11:00 exactly, and a start belongs to its own segment. The blank
  // name becomes the default for position two.
  a.clockOffsetS = 3600;
  EXPECT_EQ(preview_name(scan, a).path, "02_Rước dâu/2024-05-01_110000.JPG");
  // A photo before the first start still goes to the first segment.
  a.segments = std::vector<SegmentDef>{{kMay1 + 20 * kHour, "late"}};
  a.clockOffsetS = 0;
  EXPECT_EQ(preview_name(scan, a).path, "01_late/2024-05-01_100000.JPG");
  // About 9.2e17 seconds fits in 64 bits, but a thousand times that in milliseconds does not.
  a.clockOffsetS = std::numeric_limits<std::int64_t>::max() / 10;
  EXPECT_NO_THROW(preview_name(scan, a));  // saturates instead of overflowing
}

// {i} is padded to two digits and may grow beyond them, each occurrence is filled, and unknown
// placeholders stay as written.
TEST(BurstFolders, NamesFillTheirPlaceholders) {
  EXPECT_EQ(burst_parent_name("Chụp liên tiếp – {show}", "Tiệc"), "Chụp liên tiếp – Tiệc");
  const std::int64_t t = kMay1 + 9 * kHour + 5 * 60000 + 7000;
  EXPECT_EQ(burst_child_name("{i} · {time} · {n} ảnh", 1, t, 3), "01 · 09:05:07 · 3 ảnh");
  EXPECT_EQ(burst_child_name("{i}-{i}", 100, 0, 1), "100-100");
  EXPECT_EQ(burst_child_name("plain {x}", 7, 0, 1), "plain {x}");
  EXPECT_EQ(burst_time_text(0), "00:00:00");
  EXPECT_EQ(burst_time_text(-1000), "23:59:59");
  // Rounds down, not towards zero: one millisecond before midnight is still 23:59:59 of the
  // previous day.
  EXPECT_EQ(burst_time_text(-1), "23:59:59");
  EXPECT_EQ(burst_time_text(kMay1 + 14 * kHour + 30 * 60000), "14:30:00");
}

// Comparing whole strings would put "/d/a-b" before "/d/a/", as '-' sorts below '/'. By components
// "a" is a prefix of "a-b" and comes first. Capitals sort before small letters, so B leads.
TEST(CopiedPaths, OrderIsByComponentsWithPrefixesFirst) {
  std::vector<std::string> paths = {"/d/a-b/1.jpg", "/d/a/z.jpg", "/d/a/b/0.jpg", "/d/B.jpg"};
  std::sort(paths.begin(), paths.end(), path_order_less);
  EXPECT_EQ(paths, (std::vector<std::string>{"/d/B.jpg", "/d/a/b/0.jpg", "/d/a/z.jpg", "/d/a-b/1.jpg"}));
}

}  // namespace
}  // namespace marlun::app
