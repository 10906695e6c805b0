// What exiftool, an independent writer of XMP, puts into sidecars and into
// JPEG, TIFF and DNG files reaches the library through the sync; the photos
// themselves are never changed by it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/xmp/xmp_scan.hpp"
#include "core/xmp/xmp_sync.hpp"
#include "platform/os/volumes.hpp"
#include "tests/support/exiftool.hpp"
#include "tests/support/jpeg_encoder.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/raw_writers.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tiff_writer.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::have_exiftool;
using testing::run_exiftool;

constexpr std::size_t MiB = 1u << 20;

// Splits milliseconds into whole seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns.
// Access and modification time get the same value. The time must not be negative, since the
// remainder would then be a negative nanosecond count.
void set_mtime_ms(const fs::path& p, std::int64_t ms) {
  const struct timespec t { static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000 };
  const struct timespec times[2] = {t, t};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// Cuts the time down to whole milliseconds, so a value set by set_mtime_ms comes back unchanged. A
// file that cannot be examined gives -1.
std::int64_t mtime_ms_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave only the helper and the test would go on.
#define SKIP_WITHOUT_EXIFTOOL() \
  if (!have_exiftool()) GTEST_SKIP() << "exiftool is not installed"

using marlun::testing::write_bytes;

// A grey TIFF of w × h pixels in one strip.
Bytes grey_tiff(std::uint32_t w, std::uint32_t h) {
  testing::TiffWriter t;
  const std::size_t strip = t.add_blob(Bytes(static_cast<std::size_t>(w) * h, 0x80));
  // The entries stand in ascending tag order, as TIFF requires. Rows per strip (278) equals the
  // height, so the single strip covers the whole picture.
  t.add_ifd({{t.longs(256, {w}), t.longs(257, {h}), t.shorts(258, {8}), t.shorts(259, {1}), t.shorts(262, {1}),
              t.blob_offset(273, strip), t.shorts(277, {1}), t.longs(278, {h}), t.blob_length(279, strip)}});
  return t.build();
}

// exiftool's argument for one value of a list or a property.
std::vector<std::string> exiftool_sets(const std::optional<std::string>& rating,
                                       const std::optional<std::string>& label,
                                       const std::vector<std::string>& subjects,
                                       const std::vector<std::string>& hierarchical) {
  // With -overwrite_original exiftool leaves no backup copy beside the file, which matters to the
  // test that counts the directory's entries. The caller still has to append the target path.
  std::vector<std::string> args{"-q", "-overwrite_original", "-m"};
  if (rating) args.push_back("-XMP-xmp:Rating=" + *rating);
  if (label) args.push_back("-XMP-xmp:Label=" + *label);
  // Each keyword gets an argument of its own, and exiftool collects the repeated ones into one
  // list. No separator is involved, so a keyword may hold commas or bars.
  for (const auto& s : subjects) args.push_back("-XMP-dc:Subject=" + s);
  for (const auto& s : hierarchical) args.push_back("-XMP-lr:HierarchicalSubject=" + s);
  return args;
}

// Items are inserted straight into the table without a scan, so a test chooses the rating and the
// time each row has before the sync.
struct Library {
  testing::TestLibrary lib;
  testing::TempDir photos;
  std::shared_ptr<const platform::VolumeProvider> volumes = platform::linux_volume_provider();
  std::int64_t folder = lib.folder(photos.path().string());

  // The name needs an extension, because substr(1) throws on an empty one, and must hold no
  // apostrophe, as it is pasted into the SQL. The extension is stored in lower case: IMG_0001.CR2
  // gives cr2.
  std::int64_t item(const std::string& name, std::int64_t rating = 0, std::int64_t mtime_ms = 1000) {
    std::string ext = fs::path(name).extension().string().substr(1);
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    lib.sql(
        fmt::format("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,rating) "
                    "VALUES({0},'{1}','{1}','{2}',1,{3},1,{4})",
                    folder, name, ext, mtime_ms, rating));
    // The row just inserted has the highest id, as the tests only ever add items.
    return lib.scalar<std::int64_t>("SELECT max(id) FROM items");
  }
  // A failed sync is recorded as a test failure and gives zeroed counts, so the checks after it
  // still run.
  XmpSyncStats sync() {
    auto r = sync_folder_from_xmp(*lib.db, *volumes, folder);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : XmpSyncStats{};
  }
  std::int64_t rating(std::int64_t id) {
    return lib.scalar<std::int64_t>(fmt::format("SELECT rating FROM items WHERE id={}", id));
  }
  std::string label(std::int64_t id) {
    return lib.text(fmt::format("SELECT coalesce(label,'<none>') FROM items WHERE id={}", id));
  }
  // The inner query sorts by bytes to give the list a fixed order: capitals come before small
  // letters, and names starting with Đ after every ASCII one, as in "Hội An,Phở bò,Đà Lạt".
  std::string tags(std::int64_t id) {
    return lib.text(
        fmt::format("SELECT coalesce(group_concat(name, ','),'') FROM (SELECT t.name FROM item_tags it JOIN tags t ON "
                    "t.id=it.tag_id WHERE it.item_id={} ORDER BY t.name COLLATE BINARY)",
                    id));
  }
};

// An absent rating or label means that exiftool is not told to write that property, which differs
// from writing an empty one.
struct ValueCase {
  std::string what;
  std::optional<std::string> rating;
  std::optional<std::string> label;
  std::vector<std::string> subjects;
  std::vector<std::string> hierarchical;
  std::int64_t want_rating;
  std::string want_label;
  std::string want_tags;
};

// Ratings are brought into 0 to 5: 7 becomes 5 and -1 becomes 0. A hierarchical entry counts by
// its last part, so "Places|Europe|Paris" gives Paris and "a|b|", whose last part is empty, gives
// nothing. Equal names are merged without regard to case: the subject Paris and the leaf paris
// leave one tag, spelled as the subject.
const ValueCase kValues[] = {
    {"plain", "4", "Blue", {"beach", "sunset"}, {}, 4, "blue", "beach,sunset"},
    {"Vietnamese", "5", "Red", {"Đà Lạt", "Phở bò", "Hội An"}, {}, 5, "red", "Hội An,Phở bò,Đà Lạt"},
    {"markup characters", "3", "Green", {"R&D", "<b>", "a > b", "x & y"}, {}, 3, "green", "<b>,R&D,a > b,x & y"},
    {"blanks", "2", "Yellow", {"  lake  ", "   "}, {}, 2, "yellow", "lake"},
    {"label synonym cyan", "1", "Cyan", {}, {}, 1, "aqua", ""},
    {"label synonym violet", "1", "violet", {}, {}, 1, "purple", ""},
    {"label synonym magenta", "1", "MAGENTA", {}, {}, 1, "pink", ""},
    {"label without code", "2", "Approved", {}, {}, 2, "<none>", ""},
    {"rating -1 on a first sync", "-1", std::nullopt, {}, {}, 0, "<none>", ""},
    {"rating 0 on a first sync", "0", std::nullopt, {}, {}, 0, "<none>", ""},
    {"rating 6", "6", std::nullopt, {}, {}, 5, "<none>", ""},
    {"rating 7", "7", std::nullopt, {}, {}, 5, "<none>", ""},
    {"hierarchical leaves",
     std::nullopt,
     std::nullopt,
     {},
     {"Places|Europe|Paris", "a|b|", "a|b|c"},
     0,
     "<none>",
     "Paris,c"},
    {"subjects with bars kept whole", std::nullopt, std::nullopt, {"a|b|c"}, {}, 0, "<none>", "a|b|c"},
    {"subjects and leaves once",
     std::nullopt,
     std::nullopt,
     {"Paris"},
     {"Places|paris", "Year|2024"},
     0,
     "<none>",
     "2024,Paris"},
    {"no lists", "3", std::nullopt, {}, {}, 3, "<none>", ""},
};

TEST(XmpSyncExiftool, SidecarsWrittenByExiftoolAreReadIntoTheLibrary) {
  SKIP_WITHOUT_EXIFTOOL();
  Library l;
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < std::size(kValues); ++i) {
    const auto& c = kValues[i];
    const std::string photo = fmt::format("IMG_{:04}.CR2", i);
    testing::write_file(l.photos / photo, "raw");
    ids.push_back(l.item(photo));
    auto args = exiftool_sets(c.rating, c.label, c.subjects, c.hierarchical);
    // Even with no value at all the sidecar has to exist.
    if (!c.rating && !c.label && c.subjects.empty() && c.hierarchical.empty()) args.push_back("-XMP-xmp:Rating=0");
    args.push_back((l.photos / fmt::format("IMG_{:04}.xmp", i)).string());
    ASSERT_TRUE(run_exiftool(args)) << c.what;
    // Several cases expect no rating, label or tags, which an item without any sidecar would also
    // show. This check keeps them from passing for that reason.
    ASSERT_TRUE(fs::exists(l.photos / fmt::format("IMG_{:04}.xmp", i))) << c.what;
  }
  const auto st = l.sync();
  EXPECT_EQ(st.errors, 0u);
  for (std::size_t i = 0; i < std::size(kValues); ++i) {
    const auto& c = kValues[i];
    EXPECT_EQ(l.rating(ids[i]), c.want_rating) << c.what;
    EXPECT_EQ(l.label(ids[i]), c.want_label) << c.what;
    EXPECT_EQ(l.tags(ids[i]), c.want_tags) << c.what;
  }
}

TEST(XmpSyncExiftool, LaterSidecarEditsByExiftoolAreMirrored) {
  SKIP_WITHOUT_EXIFTOOL();
  Library l;
  testing::write_file(l.photos / "a.NEF", "raw");
  const auto id = l.item("a.NEF", 2);
  const std::string xmp = (l.photos / "a.xmp").string();
  auto first = exiftool_sets("4", "Red", {"one", "two"}, {});
  first.push_back(xmp);
  ASSERT_TRUE(run_exiftool(first));
  // The sidecar's time is set by hand, here and one second later after the second edit. The edit
  // then counts as newer even when both exiftool runs fall close together.
  set_mtime_ms(xmp, 1'600'000'000'000);
  l.sync();
  ASSERT_EQ(l.tags(id), "one,two");
  // Another program removes a keyword and the label, and lowers the rating to "rejected".
  ASSERT_TRUE(run_exiftool(
      {"-q", "-overwrite_original", "-XMP-dc:Subject-=one", "-XMP-xmp:Label=", "-XMP-xmp:Rating=-1", xmp}));
  set_mtime_ms(xmp, 1'600'000'001'000);
  const auto st = l.sync();
  EXPECT_EQ(st.read, 1u);
  // The sidecar now says -1, and the library keeps that as 0 in place of the earlier 4.
  EXPECT_EQ(l.rating(id), 0);
  // A label taken out of the packet says nothing; only an empty one clears it.
  EXPECT_EQ(l.label(id), "red");
  // The keyword removed from the sidecar is removed from the item too, so the sync does more than
  // add tags.
  EXPECT_EQ(l.tags(id), "two");
}

// Where exiftool put the packet, and what the bounded windows then see.
XmpScanOutcome::Kind expected_by_windows(const std::string& bytes, std::string_view ext) {
  // The prediction is made from the file's bytes alone, without the scanner under test. A packet
  // with no start or no end marker counts as none, and npos is passed on so that the second search
  // is not begun without a start.
  const std::size_t start = bytes.find("<x:xmpmeta");
  const std::size_t end_marker = start == std::string::npos ? start : bytes.find("</x:xmpmeta>", start);
  if (end_marker == std::string::npos) return XmpScanOutcome::Kind::NoXmp;
  const std::size_t end = end_marker + std::string_view("</x:xmpmeta>").size();
  // The packet has to end inside the head window. One that begins there but runs past it is not
  // readable from the head.
  if (end <= kXmpHeadWindow) return XmpScanOutcome::Kind::Parsed;
  const bool tiff_like = ext == "tif" || ext == "tiff" || ext == "dng";
  if (!tiff_like || bytes.size() <= kXmpHeadWindow) return XmpScanOutcome::Kind::NoXmp;
  // The tail window never reaches back into the head window: in a file only slightly longer than
  // the head, it starts where the head ends. A packet lying across that border begins before it
  // and so belongs to neither window.
  const std::size_t from = std::max(bytes.size() - kXmpTailWindow, kXmpHeadWindow);
  return start >= from ? XmpScanOutcome::Kind::Parsed : XmpScanOutcome::Kind::NoXmp;
}

// Comment segments (at most 65533 bytes each) right after SOI push everything
// after them, the XMP included, further into the file.
std::string with_leading_comments(const std::string& jpeg, std::size_t total) {
  // The first two bytes are the SOI marker, which has to stay at the very start of the file.
  std::string out = jpeg.substr(0, 2);
  // Whole segments are added until the total is reached, so the result may be longer than asked.
  // For 2 MiB + 100,000, which is 2,197,152 bytes, 34 segments of 65,000 are put in.
  for (std::size_t put = 0; put < total; put += 65000) {
    out += "\xFF\xFE";
    // A JPEG segment's length counts its own two bytes but not the marker: 65000 + 2 = 65002,
    // written high byte first as FD EA.
    const std::size_t len = 65002;
    out += static_cast<char>(len >> 8);
    out += static_cast<char>(len & 0xFF);
    out += std::string(65000, 'c');
  }
  return out + jpeg.substr(2);
}

TEST(XmpSyncExiftool, PacketsEmbeddedByExiftoolAreReadByTheWindowsAndPhotosStayUntouched) {
  SKIP_WITHOUT_EXIFTOOL();
  Library l;
  const Bytes jpeg = testing::encode_jpeg({.width = 32, .height = 24, .quality = 80});
  write_bytes(l.photos / "small.jpg", jpeg);
  write_bytes(l.photos / "small.tif", grey_tiff(16, 16));
  write_bytes(l.photos / "big.tiff", grey_tiff(2048, 1536));  // 3 MiB of pixels
  testing::DngSpec dng;
  dng.samples.assign(static_cast<std::size_t>(dng.width) * dng.height, 1000);
  write_bytes(l.photos / "raw.dng", testing::make_dng(dng).build());
  const std::vector<std::string> names = {"small.jpg", "small.tif", "big.tiff", "raw.dng"};
  for (const auto& n : names) {
    auto args = exiftool_sets("4", "Purple", {"Đà Nẵng", "R&D"}, {"Places|Asia|Huế"});
    args.push_back((l.photos / n).string());
    ASSERT_TRUE(run_exiftool(args)) << n;
  }
  // The same JPEG with its packet pushed beyond the first window.
  testing::write_file(l.photos / "late.jpg",
                      with_leading_comments(testing::read_file(l.photos / "small.jpg"), 2 * MiB + 100'000));
  // names stays the list of files exiftool wrote to. late.jpg is only in the longer list, and the
  // difference is used by the counts at the end.
  std::vector<std::string> all = names;
  all.push_back("late.jpg");

  std::map<std::string, std::string> before;
  std::map<std::string, std::int64_t> mtimes;
  std::map<std::string, std::int64_t> ids;
  for (const auto& n : all) {
    // The time is set after all writing is done, and the item's row below gets the same value. The
    // snapshot taken next is what the files are compared with after the sync.
    set_mtime_ms(l.photos / n, 1'500'000'000'000);
    before[n] = testing::read_file(l.photos / n);
    mtimes[n] = mtime_ms_of(l.photos / n);
    ids[n] = l.item(n, 0, 1'500'000'000'000);
    // exiftool itself still reads every one of them.
    auto seen = run_exiftool({"-s3", "-XMP-xmp:Rating", (l.photos / n).string()});
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, "4\n") << n;
  }

  const auto st = l.sync();
  EXPECT_EQ(st.errors, 0u);
  std::uint64_t parsed = 0;
  for (const auto& n : all) {
    const std::string ext = fs::path(n).extension().string().substr(1);
    // The expectation follows from where exiftool really put the packet, so the test does not
    // depend on its choice of place in each format.
    const auto want = expected_by_windows(before[n], ext);
    if (want == XmpScanOutcome::Kind::Parsed) {
      ++parsed;
      EXPECT_EQ(l.rating(ids[n]), 4) << n;
      EXPECT_EQ(l.label(ids[n]), "purple") << n;
      EXPECT_EQ(l.tags(ids[n]), "Huế,R&D,Đà Nẵng") << n;
    } else {
      // A packet outside the windows is not an error: the error count above stays 0 and the item
      // keeps its empty values.
      EXPECT_EQ(l.rating(ids[n]), 0) << n;
      EXPECT_EQ(l.tags(ids[n]), "") << n;
    }
    // Read-only access: the same bytes and the same time.
    EXPECT_EQ(testing::read_file(l.photos / n), before[n]) << n;
    EXPECT_EQ(mtime_ms_of(l.photos / n), mtimes[n]) << n;
    // Found or not, the item is stamped with its own time and never searched again.
    EXPECT_EQ(l.lib.scalar<std::int64_t>(fmt::format("SELECT xmp_mtime_ms FROM items WHERE id={}", ids[n])),
              1'500'000'000'000)
        << n;
  }
  // Makes certain that the case of an unseen packet is really exercised. If the comments had not
  // pushed it far enough, the branch above would go untested.
  EXPECT_EQ(expected_by_windows(before["late.jpg"], "jpg"), XmpScanOutcome::Kind::NoXmp);
  EXPECT_EQ(st.read, parsed);
  // All four files written by exiftool must be readable. Without this check, a prediction of no
  // packet everywhere would let the loop pass with nothing read.
  EXPECT_EQ(parsed, names.size());
  // No file was added beside the photos either.
  EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(l.photos.path()), {})), all.size());
}

}  // namespace
}  // namespace marlun
