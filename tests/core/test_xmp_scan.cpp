/*
 * Checks how a photo's XMP is found: first in a sidecar beside it, then, for some file types, in a
 * packet embedded in the photo itself. Each test writes real files into a temporary directory,
 * describes a photo as an item, indexes the sidecar directories into a map and hands both to the
 * scan. The directory must be indexed after its sidecars are written, because the scan looks
 * sidecars up in that map. The outcome's kind tells what happened, and its time is the sidecar's
 * when one was read and the item's stored time when the photo itself was searched.
 */
#include "core/xmp/xmp_scan.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/core/xmp_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/warning_log.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WarningLog;
using testing::XmpFields;
using Kind = XmpScanOutcome::Kind;

// Sizes below multiply before they divide: MiB * 5 / 2 is 2.5 MiB, while 5 / 2 * MiB would be 2
// MiB.
constexpr std::size_t MiB = 1u << 20;

// Here synced is the sidecar time recorded by an earlier scan, and nullopt means the photo was
// never synced. The extension comes from the caller, not from the path, so a test can pass one in
// the wrong letter case. mtime_ms is an invented number unrelated to the real file, so an outcome
// carrying it shows that the time came from the item and not from the disk.
XmpScanItem item_at(const fs::path& path, std::string ext, std::optional<std::int64_t> synced = std::nullopt,
                    std::int64_t mtime_ms = 4242) {
  XmpScanItem it;
  it.path = path;
  it.name = path.filename().string();
  it.ext = std::move(ext);
  it.xmp_mtime_ms = synced;
  it.mtime_ms = mtime_ms;
  return it;
}

// Indexes only the photo's own directory, afresh on each call, so sidecars written just before the
// call are seen. Tests that need another map or their own read function call scan_item_xmp
// directly.
XmpScanOutcome scan_one(const XmpScanItem& item) {
  const fs::path dir = item.path.parent_path();
  const auto map = index_sidecar_directories(std::vector<fs::path>{dir});
  return scan_item_xmp(item, map);
}

// Both name forms exist with different ratings, so the rating tells which file was read: 2 from
// IMG_1.xmp, 5 from IMG_1.CR2.xmp. The time must be that of the winning sidecar as well.
TEST(XmpScan, StemFormWinsOverWholeNameForm) {
  TempDir d;
  testing::write_file(d / "IMG_1.CR2", "raw");
  testing::write_file(d / "IMG_1.xmp", testing::xmp_sidecar({.rating = "2"}));
  testing::write_file(d / "IMG_1.CR2.xmp", testing::xmp_sidecar({.rating = "5"}));
  testing::set_mtime_ms(d / "IMG_1.xmp", 1'700'000'000'123);
  const auto out = scan_one(item_at(d / "IMG_1.CR2", "cr2"));
  ASSERT_EQ(out.kind, Kind::Parsed);
  EXPECT_EQ(out.record.rating, 2);
  EXPECT_EQ(out.time_ms, 1'700'000'000'123);
}

TEST(XmpScan, WholeNameFormAndLetterCaseAreFound) {
  TempDir d;
  testing::write_file(d / "IMG_2.CR2", "raw");
  testing::write_file(d / "IMG_2.CR2.xmp", testing::xmp_sidecar({.rating = "4"}));
  testing::write_file(d / "IMG_3.CR2", "raw");
  // Stem and extension both differ in case from IMG_3.CR2, so on a case-sensitive file system an
  // exact name lookup would miss this sidecar.
  testing::write_file(d / "img_3.XMP", testing::xmp_sidecar({.rating = "1"}));
  EXPECT_EQ(scan_one(item_at(d / "IMG_2.CR2", "cr2")).record.rating, 4);
  EXPECT_EQ(scan_one(item_at(d / "IMG_3.CR2", "cr2")).record.rating, 1);
}

TEST(XmpScan, SidecarIsReadOnlyWhenItsTimeDiffersFromTheRecordedOne) {
  TempDir d;
  testing::write_file(d / "a.jpg", "jpeg");
  testing::write_file(d / "a.xmp", testing::xmp_sidecar({.rating = "3"}));
  testing::set_mtime_ms(d / "a.xmp", 50'000);
  struct Case {
    std::optional<std::int64_t> synced;
    Kind want;
  } cases[] = {{std::nullopt, Kind::Parsed}, {50'000, Kind::Skip}, {60'000, Kind::Parsed}, {40'000, Kind::Parsed}};
  for (const auto& c : cases) {
    const auto out = scan_one(item_at(d / "a.jpg", "jpg", c.synced));
    EXPECT_EQ(out.kind, c.want) << (c.synced ? *c.synced : -1);
    if (c.want == Kind::Parsed) {
      EXPECT_EQ(out.time_ms, 50'000);
    }
  }
}

// Every file holds the same packet within its first 4096 bytes, so a Skip comes from the extension
// or the recorded time and not from a missing packet. In l.jpg the recorded time, 4242, differs
// from the item's 777 and still gives Skip: without a sidecar, having been synced at all is
// enough.
TEST(XmpScan, WithoutSidecarOnlyNeverSyncedJpegTiffDngAreSearched) {
  TempDir d;
  const std::string packet = testing::xmp_meta({.rating = "5"});
  struct Case {
    std::string name;
    std::string ext;
    std::optional<std::int64_t> synced;
    Kind want;
  } cases[] = {
      {"a.jpg", "jpg", std::nullopt, Kind::Parsed},   {"b.jpeg", "jpeg", std::nullopt, Kind::Parsed},
      {"c.jfif", "jfif", std::nullopt, Kind::Parsed}, {"d.jpe", "jpe", std::nullopt, Kind::Parsed},
      {"e.tif", "tif", std::nullopt, Kind::Parsed},   {"f.tiff", "tiff", std::nullopt, Kind::Parsed},
      {"g.dng", "dng", std::nullopt, Kind::Parsed},   {"h.png", "png", std::nullopt, Kind::Skip},
      {"i.heic", "heic", std::nullopt, Kind::Skip},   {"j.cr2", "cr2", std::nullopt, Kind::Skip},
      {"k.nef", "nef", std::nullopt, Kind::Skip},     {"l.jpg", "jpg", 4242, Kind::Skip},
      {"m.JPG", "JPG", std::nullopt, Kind::Skip},  // the stored extension is lower case; anything else is not searched
  };
  for (const auto& c : cases) testing::write_file_with_packet(d / c.name, 4096, 100, packet);
  for (const auto& c : cases) {
    const auto out = scan_one(item_at(d / c.name, c.ext, c.synced, 777));
    EXPECT_EQ(out.kind, c.want) << c.name;
    if (c.want == Kind::Parsed) {
      EXPECT_EQ(out.record.rating, 5) << c.name;
      EXPECT_EQ(out.time_ms, 777) << c.name;
    }
  }
}

// The packet in the photo is readable and would give rating 5. It is left alone because the item
// has a recorded sidecar time, so a deleted sidecar does not bring back embedded values.
TEST(XmpScan, SyncedItemWhoseSidecarWentAwayIsSkipped) {
  TempDir d;
  testing::write_file_with_packet(d / "a.jpg", 4096, 10, testing::xmp_meta({.rating = "5"}));
  EXPECT_EQ(scan_one(item_at(d / "a.jpg", "jpg", 123)).kind, Kind::Skip);
}

// Where a packet lies decides whether the bounded windows see it.
TEST(XmpScan, EmbeddedPacketIsSearchedOnlyInsideTheReadWindows) {
  TempDir d;
  const std::string packet = testing::xmp_meta({.rating = "3", .label = "Blue"});
  struct Case {
    std::string name;
    std::string ext;
    std::size_t size;
    std::size_t at;  // npos: no packet
    // The head window is the first 2 MiB and the tail window the last 1 MiB, and a packet must lie
    // wholly inside one of them. A packet ending exactly at 2 MiB is found, one starting 10 bytes
    // before that edge is not. In a 10 MiB TIFF the tail starts at 9 MiB, so 9 MiB is found and 9
    // MiB - 10 is missed. In a 2.5 MiB file the last 1 MiB would start at 1.5 MiB, inside the
    // head, so the tail starts at 2 MiB instead.
    Kind want;
  } cases[] = {
      {"head.jpg", "jpg", 3 * MiB, 1000, Kind::Parsed},
      {"edge.jpg", "jpg", 3 * MiB, 2 * MiB - packet.size(), Kind::Parsed},
      {"across.jpg", "jpg", 3 * MiB, 2 * MiB - 10, Kind::NoXmp},
      {"late.jpg", "jpg", 3 * MiB, 2 * MiB + 100, Kind::NoXmp},  // no tail search for JPEG
      {"tail.tif", "tif", 10 * MiB, 10 * MiB - 5000, Kind::Parsed},
      {"middle.tif", "tif", 10 * MiB, 5 * MiB, Kind::NoXmp},
      {"before-tail.tiff", "tiff", 10 * MiB, 9 * MiB - 10, Kind::NoXmp},
      {"tail-start.tiff", "tiff", 10 * MiB, 9 * MiB, Kind::Parsed},
      {"small.dng", "dng", MiB * 5 / 2, 2 * MiB + 300, Kind::Parsed},  // tail from 2 MiB to the end
      {"just-after-head.dng", "dng", MiB * 5 / 2, 2 * MiB, Kind::Parsed},
      {"none.dng", "dng", 4 * MiB, std::string::npos, Kind::NoXmp},
      {"empty.jpg", "jpg", 0, std::string::npos, Kind::NoXmp},
  };
  for (const auto& c : cases) testing::write_file_with_packet(d / c.name, c.size, c.at, packet);
  for (const auto& c : cases) {
    const auto out = scan_one(item_at(d / c.name, c.ext, std::nullopt, 31337));
    EXPECT_EQ(out.kind, c.want) << c.name;
    // The stored time comes back for NoXmp too, not only for a parsed packet.
    EXPECT_EQ(out.time_ms, 31337) << c.name;
    if (c.want == Kind::Parsed) {
      EXPECT_EQ(out.record.rating, 3) << c.name;
      EXPECT_EQ(out.record.label, "Blue") << c.name;
    }
  }
}

// Generated files: one packet (whole or cut short) at a random place in
// random filler; the outcome must follow from where the packet lies.
TEST(XmpScan, RandomPlacementsFollowTheWindowRule) {
  TempDir d;
  // The fixed seed makes each run generate the same files, so a failing round can be repeated.
  std::mt19937 rng(20261218);
  const std::string packet = testing::xmp_meta({.rating = "2", .subjects = {{"x"}}});
  const char* exts[] = {"jpg", "tif", "dng", "jpeg", "tiff"};
  for (int round = 0; round < 30; ++round) {
    const std::string ext = exts[rng() % std::size(exts)];
    const std::size_t size = rng() % (MiB * 7 / 2);
    const bool whole = rng() % 4 != 0;
    // A cut packet lacks at least its last byte, since the length is at most packet.size() - 1,
    // and it may be empty. Its closing tag is therefore never complete, and NoXmp is expected
    // wherever it lies.
    const std::string put = whole ? packet : packet.substr(0, rng() % packet.size());
    std::string bytes(size, '\0');
    // Filler of lower-case letters contains no '<', so it cannot form a marker by chance.
    for (auto& b : bytes) b = static_cast<char>('a' + rng() % 26);
    std::size_t at = std::string::npos;
    // The strict comparison keeps size - put.size() above zero, which the modulo in the next step
    // needs. Files too small for the packet, and about one in eight of the others, stay without
    // one.
    if (size > put.size() && rng() % 8 != 0) {
      at = rng() % (size - put.size());
      bytes.replace(at, put.size(), put);
    }
    const fs::path file = d / fmt::format("r{}.{}", round, ext);
    testing::write_file(file, bytes);

    Kind want = Kind::NoXmp;
    if (at != std::string::npos && whole) {
      const std::size_t end = at + put.size();
      const bool tiff_like = ext == "tif" || ext == "tiff" || ext == "dng";
      if (end <= kXmpHeadWindow)
        want = Kind::Parsed;
      else if (tiff_like && size > kXmpHeadWindow && at >= std::max(size - kXmpTailWindow, kXmpHeadWindow))
        want = Kind::Parsed;
    }
    const auto out = scan_one(item_at(file, ext, std::nullopt, round));
    EXPECT_EQ(out.kind, want) << "round " << round << " size " << size << " at " << at << " whole " << whole;
    EXPECT_EQ(out.time_ms, round);
    if (want == Kind::Parsed) {
      EXPECT_EQ(out.record.rating, 2);
    }
    // Files reach nearly 3.5 MiB, so each is removed before the next round.
    fs::remove(file);
  }
}

// The window is read a piece at a time: a packet, or one of its markers,
// across where one piece ends is found as in the window whole.
TEST(XmpScan, PacketsAcrossTheReadPiecesAreFound) {
  TempDir d;
  const std::string packet = testing::xmp_meta({.rating = "4"});
  int n = 0;
  // The real piece size is not assumed; several likely powers of two are tried as the edge.
  for (std::size_t edge : {std::size_t{4096}, std::size_t{1} << 16, std::size_t{1} << 17, std::size_t{1} << 18, MiB})
    for (std::size_t back = 0; back <= 13; ++back)
      for (std::size_t from : {edge - back, edge - packet.size() + back}) {
        const fs::path file = d / fmt::format("p{}.jpg", n++);
        testing::write_file_with_packet(file, edge + 4096, from, packet);
        const auto out = scan_one(item_at(file, "jpg"));
        ASSERT_EQ(out.kind, Kind::Parsed) << "edge " << edge << " at " << from;
        EXPECT_EQ(out.record.rating, 4);
        fs::remove(file);
      }
  // A plain start early and a prefixed one a piece later: the prefixed one wins.
  std::string bytes(3 * MiB, 'z');
  // The text is 24 bytes of packet and four dots, 28 in all, so the file keeps its size. It
  // carries no rating, so the 4 expected below can only come from the later packet.
  bytes.replace(100, 28, "<xmpmeta>early</xmpmeta>....");
  bytes.replace(MiB + 5, packet.size(), packet);
  testing::write_file(d / "two.jpg", bytes);
  const auto out = scan_one(item_at(d / "two.jpg", "jpg"));
  ASSERT_EQ(out.kind, Kind::Parsed);
  EXPECT_EQ(out.record.rating, 4);
}

TEST(XmpScan, EmbeddedPacketWithByteOrderMarkIsRead) {
  TempDir d;
  // The three bytes are the UTF-8 byte order mark, placed directly before the packet's first tag.
  testing::write_file_with_packet(d / "bom.jpg", 4096, 64, "\xEF\xBB\xBF" + testing::xmp_meta({.rating = "2"}));
  const auto out = scan_one(item_at(d / "bom.jpg", "jpg"));
  ASSERT_EQ(out.kind, Kind::Parsed);
  EXPECT_EQ(out.record.rating, 2);
}

TEST(XmpScan, EmbeddedPacketInUtf16IsAnErrorWithWarning) {
  TempDir d;
  // The markers in ASCII, the content between them with a lone byte that is no UTF-8.
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes; as a plain C string the packet would end at the first of
  // them. The ASCII markers let the search find the packet, so the failure arises when its content
  // is checked: 0xff never occurs in UTF-8.
  const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\xff\xfe<\0r\0d\0f\0</x:xmpmeta>"s;
  testing::write_file_with_packet(d / "u16.jpg", 4096, 32, packet);
  WarningLog log;
  const auto out = scan_one(item_at(d / "u16.jpg", "jpg", std::nullopt, 99));
  EXPECT_EQ(out.kind, Kind::Error);
  EXPECT_EQ(out.time_ms, 99);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], fmt::format("embedded xmp {}: invalid argument: xmp: not UTF-8", (d / "u16.jpg").string()));
}

// The file is never created. A photo that cannot be opened gives the same quiet answer as one
// without a packet, with no warning logged.
TEST(XmpScan, UnopenableFileIsNoXmpWithItsStoredTime) {
  TempDir d;
  WarningLog log;
  const auto out = scan_one(item_at(d / "gone.jpg", "jpg", std::nullopt, 5555));
  EXPECT_EQ(out.kind, Kind::NoXmp);
  EXPECT_EQ(out.time_ms, 5555);
  EXPECT_TRUE(log.lines().empty());
}

// A read that fails inside a window ends the search there: a file whose
// start cannot be read is "no XMP" without its tail being read, and one whose
// tail read fails is too. The packets lie at the tail, where a search that
// went on would find them.
TEST(XmpScan, AFailedReadAnswersNoXmpAndReadsNoFurther) {
  TempDir d;
  const std::string packet = testing::xmp_meta({.rating = "4"});
  testing::write_file_with_packet(d / "tail.tif", 10 * MiB, 10 * MiB - 5000, packet);
  testing::write_file_with_packet(d / "tail.dng", MiB * 5 / 2, 2 * MiB + 300, packet);
  struct Case {
    const char* name;
    const char* ext;
    off_t fails_from;  // reads from here on fail
    Kind want;
    bool tail_read;  // whether any read began at or past the head window
  } cases[] = {
      {"tail.tif", "tif", 0, Kind::NoXmp, false},
      {"tail.tif", "tif", static_cast<off_t>(MiB), Kind::NoXmp, false},
      {"tail.dng", "dng", static_cast<off_t>(2 * MiB - 1), Kind::NoXmp, false},
      {"tail.tif", "tif", static_cast<off_t>(9 * MiB + MiB / 2), Kind::NoXmp, true},
      {"tail.tif", "tif", static_cast<off_t>(10 * MiB), Kind::Parsed, true},  // nothing fails
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} failing from {}", c.name, c.fails_from));
    bool tail_read = false;
    const XmpReadAt failing = [&](int fd, void* buf, std::size_t n, off_t offset) -> ssize_t {
      // Set before the failure check, so a tail read that was tried and failed counts as well.
      if (offset >= static_cast<off_t>(kXmpHeadWindow)) tail_read = true;
      // A request reaching past fails_from fails as a whole, even if it starts below. The last
      // case sets the limit at the file's size, so it passes only while the scan asks for no bytes
      // beyond the end.
      if (offset + static_cast<off_t>(n) > c.fails_from) {
        errno = EIO;
        return -1;
      }
      return ::pread(fd, buf, n, offset);
    };
    const XmpScanItem item = item_at(d / c.name, c.ext, std::nullopt, 777);
    const auto map = index_sidecar_directories(std::vector<fs::path>{d.path()});
    WarningLog log;
    const auto out = scan_item_xmp(item, map, failing);
    EXPECT_EQ(out.kind, c.want);
    EXPECT_EQ(out.time_ms, 777);
    EXPECT_EQ(tail_read, c.tail_read);
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(XmpScan, BadSidecarsAreErrorsCarryingTheSidecarTime) {
  TempDir d;
  struct Case {
    std::string name;
    std::string text;
    // Both texts with non-ASCII bytes break UTF-8 in their own way: 0xe9 announces a three-byte
    // character but '<' follows, and 0xff is never valid. The UTF-16 text holds zero bytes, so its
    // length of 6 is given explicitly. The oversized one is blank and is refused for its size
    // alone.
    std::string reason;
  } cases[] = {
      {"big", std::string(20 * MiB, ' '), "invalid argument: xmp: sidecar too big"},
      {"latin", "<x:xmpmeta>caf\xe9</x:xmpmeta>", "invalid argument: xmp: not UTF-8"},
      {"utf16", std::string("\xff\xfe<\0x\0", 6), "invalid argument: xmp: not UTF-8"},
      {"broken", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF", "invalid argument: xmp: unterminated tag"},
  };
  for (const auto& c : cases) {
    testing::write_file(d / (c.name + ".jpg"), "x");
    testing::write_file(d / (c.name + ".xmp"), c.text);
    testing::set_mtime_ms(d / (c.name + ".xmp"), 1234);
  }
  for (const auto& c : cases) {
    WarningLog log;
    const auto out = scan_one(item_at(d / (c.name + ".jpg"), "jpg"));
    // These are never-synced JPEGs, which would be searched for a packet if they had no sidecar.
    // An Error instead of NoXmp shows that a bad sidecar ends the scan without falling back to the
    // photo.
    EXPECT_EQ(out.kind, Kind::Error) << c.name;
    EXPECT_EQ(out.time_ms, 1234) << c.name;
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    // The warning names the sidecar, whereas one for an embedded packet names the photo and begins
    // with "embedded xmp".
    EXPECT_EQ(lines[0], fmt::format("xmp {}: {}", (d / (c.name + ".xmp")).string(), c.reason)) << c.name;
  }
}

TEST(XmpScan, SidecarTimeBefore1970CountsAsZero) {
  TempDir d;
  testing::write_file(d / "old.jpg", "x");
  testing::write_file(d / "old.xmp", testing::xmp_sidecar({.rating = "1"}));
  // Five seconds before the epoch is a negative time; the outcome reports 0 and the sidecar is
  // still parsed.
  testing::set_mtime_ms(d / "old.xmp", -5000);
  const auto out = scan_one(item_at(d / "old.jpg", "jpg"));
  EXPECT_EQ(out.kind, Kind::Parsed);
  EXPECT_EQ(out.time_ms, 0);
}

TEST(XmpScan, OutcomesComeBackInItemOrderAcrossManyDirectories) {
  TempDir d;
  std::vector<XmpScanItem> items;
  std::vector<fs::path> dirs;
  for (int f = 0; f < 12; ++f) {
    const fs::path dir = d / fmt::format("dir{}", f);
    fs::create_directories(dir);
    dirs.push_back(dir);
    for (int i = 0; i < 40; ++i) {
      const fs::path photo = dir / fmt::format("P{}.cr2", i);
      testing::write_file(photo, "raw");
      // Every third photo gets no sidecar and, being a raw file, is skipped. For the others i % 6
      // is 1, 2, 4 or 5, so neighbouring results differ and a shifted order would show.
      if (i % 3 != 0)
        testing::write_file(dir / fmt::format("P{}.xmp", i), testing::xmp_sidecar({.rating = std::to_string(i % 6)}));
      items.push_back(item_at(photo, "cr2"));
      // The id encodes directory and photo: photo 7 in dir3 is 307, and 307 % 100 gives 7 back.
      // This works because there are fewer than 100 photos in a directory.
      items.back().id = f * 100 + i;
    }
  }
  const auto map = index_sidecar_directories(dirs);
  EXPECT_EQ(map.size(), dirs.size());
  const auto outcomes = scan_items_xmp(items, map);
  ASSERT_EQ(outcomes.size(), items.size());
  for (std::size_t k = 0; k < items.size(); ++k) {
    const int i = static_cast<int>(items[k].id % 100);
    if (i % 3 == 0) {
      EXPECT_EQ(outcomes[k].kind, Kind::Skip) << k;
    } else {
      ASSERT_EQ(outcomes[k].kind, Kind::Parsed) << k;
      EXPECT_EQ(outcomes[k].record.rating, i % 6) << k;
    }
  }
}

// std::filesystem treats a trailing separator as an extra empty component, so the two spellings of
// this directory are unequal as plain paths. The lookup has to treat them as the same.
TEST(XmpScan, DirectoryKeysMatchByComponents) {
  TempDir d;
  testing::write_file(d / "x.jpg", "x");
  testing::write_file(d / "x.xmp", testing::xmp_sidecar({.rating = "4"}));
  // Listed with a trailing separator, looked up without one.
  const auto map = index_sidecar_directories(std::vector<fs::path>{fs::path(d.path().string() + "/")});
  const auto out = scan_item_xmp(item_at(d / "x.jpg", "jpg"), map);
  ASSERT_EQ(out.kind, Kind::Parsed);
  EXPECT_EQ(out.record.rating, 4);
}

// Only the parent directory is indexed, and indexing does not descend into sub. The sidecar beside
// the photo stays unknown, and a PNG is not searched for a packet, so the result is Skip.
TEST(XmpScan, ItemOutsideEveryIndexedDirectoryHasNoSidecar) {
  TempDir d;
  testing::write_file(d / "sub/x.png", "x");
  testing::write_file(d / "sub/x.xmp", testing::xmp_sidecar({.rating = "4"}));
  const auto map = index_sidecar_directories(std::vector<fs::path>{d.path()});
  EXPECT_EQ(scan_item_xmp(item_at(d / "sub/x.png", "png"), map).kind, Kind::Skip);
}

}  // namespace
}  // namespace marlun
