/*
 * Follows a memory card from scan to eject: files are listed with capture times and cameras,
 * compared with a record of copies to judge whether the card can be wiped, and the card is
 * unmounted. Tests that need a card build a Card in a temporary folder, write files with chosen
 * bytes and times, and scan it; the status tests then pass that scan and a CardRecord to
 * card_copy_status. Fake volumes and a fake program runner, shared through CardPlaces, let a test
 * change mounts and read back the commands started. One test asks the real system for its places
 * instead.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "ingest/card/card_scan.hpp"
#include "ingest/engine/engine_state.hpp"
#include "ingest/engine/file_ops.hpp"
#include "ingest/engine/report.hpp"
#include "ingest/template/name_template.hpp"
#include "tests/ingest/civil_time.hpp"
#include "tests/support/deep_folder.hpp"
#include "tests/support/diag_lines.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/unprivileged.hpp"
#include "tests/support/watched_fifo.hpp"

namespace marlun::ingest {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

using testing::DeepFolder;
using testing::ms_of;

// Low byte first, to match the "II" byte order the TIFF part declares: 0x8769 is written as 69 87.
// The JPEG segment length further down is high byte first, so it is not written with this helper.
void put16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
// Shifts by 0, 8, 16 and 24 bits, so the value 8 becomes 08 00 00 00.
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A JPEG marker stream whose EXIF names the camera and the capture time
// ("2024:05:01 10:20:30"); empty texts are left out.
std::string exif_jpeg(const std::string& make, const std::string& model, const std::string& date) {
  struct Entry {
    unsigned tag;
    std::string text;
  };
  std::vector<Entry> ifd0;
  // The added NUL is part of the stored text and of its count. Make goes in before model because
  // directory entries are kept in rising tag order.
  if (!make.empty()) ifd0.push_back({0x010F, make + '\0'});
  if (!model.empty()) ifd0.push_back({0x0110, model + '\0'});
  // A directory is a 2-byte count, 12 bytes for each entry and a 4-byte link to the next one. The
  // extra entry is the pointer to the EXIF directory. With make and model this is 2 + 36 + 4 = 42
  // bytes, so the EXIF directory starts at 50, after the 8-byte header.
  const std::size_t ifd0_size = 2 + 12 * (ifd0.size() + 1) + 4;
  const std::size_t exif_at = 8 + ifd0_size;
  const std::size_t exif_size = 2 + 12 * (date.empty() ? 0 : 1) + 4;
  // Long texts follow both directories. With make, model and date this is 50 + 18 = 68, counted
  // from the start of the TIFF header and not of the JPEG.
  std::size_t data_at = exif_at + exif_size;
  std::string tiff = "II*";
  tiff.push_back('\0');
  // Offset of the first directory, straight after the 8-byte header.
  put32(tiff, 8);
  std::string data;
  put16(tiff, static_cast<unsigned>(ifd0.size() + 1));
  // Writes one 12-byte entry of type 2, which is text. Long texts are collected in data, and their
  // offsets hold only if data is appended once, right after both directories. For "Canon", "Canon
  // EOS R5" and a date, the texts land at 68, 74 and 87.
  auto entry = [&](std::string& out, unsigned tag, const std::string& text) {
    put16(out, tag);
    put16(out, 2);
    put32(out, static_cast<std::uint32_t>(text.size()));
    // A value of up to four bytes is stored in the entry itself instead of an offset. Two blanks
    // and their NUL take this path, padded to four bytes; "X-T5" with its NUL is five bytes and
    // does not.
    if (text.size() <= 4) {
      std::string v = text;
      v.resize(4, '\0');
      out += v;
    } else {
      put32(out, static_cast<std::uint32_t>(data_at + data.size()));
      data += text;
    }
  };
  for (const Entry& e : ifd0) entry(tiff, e.tag, e.text);
  // The pointer entry has type 4, a 32-bit number, and a count of 1. It is written even without a
  // date, and then leads to a directory with no entries.
  put16(tiff, 0x8769);
  put16(tiff, 4);
  put32(tiff, 1);
  put32(tiff, static_cast<std::uint32_t>(exif_at));
  // A zero link ends the chain of directories.
  put32(tiff, 0);
  put16(tiff, date.empty() ? 0 : 1);
  if (!date.empty()) entry(tiff, 0x9003, date + '\0');
  put32(tiff, 0);
  tiff += data;
  // The explicit length keeps the two NULs, which would otherwise end the literal after "Exif".
  std::string app1 = std::string("Exif\0\0", 6) + tiff;
  std::string out = "\xFF\xD8\xFF\xE1";
  // The segment length is high byte first and counts its own two bytes but not the marker before
  // it, hence the + 2. Both bytes must hold it, so the segment has to stay within 65535.
  out.push_back(static_cast<char>((app1.size() + 2) >> 8));
  out.push_back(static_cast<char>((app1.size() + 2) & 0xff));
  out += app1;
  // Frame header and scan, so the file reads as a JPEG of 16x8.
  out += std::string("\xFF\xC0\x00\x11\x08\x00\x08\x00\x10\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 19);
  out += std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x00\x03\x00\x00\x3F\x00", 14);
  // Filler for the scan data. It holds no 0xFF, so nothing in it can be taken for a marker before
  // the closing one.
  out += std::string(16, '\x55');
  out += "\xFF\xD9";
  return out;
}

// Splits milliseconds into seconds and nanoseconds: 1700000000123 gives 1700000000 s and 123000000
// ns. Expects a time of zero or later. The access time is set to the same value. A failed
// assertion leaves this helper but not the test that called it.
void set_mtime(const fs::path& p, std::int64_t ms) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ms / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// A temporary folder that stands in for a mounted card. The order of the fields matters: media is
// built from dir and root from media, so dir has to come first. Tests reach the fakes through
// volumes and runner, which are the same objects that places holds.
struct Card {
  Threads threads;
  TempDir dir;
  fs::path media = dir / "media";
  fs::path root = media / "CANON";
  std::shared_ptr<platform::FakeVolumeProvider> volumes = std::make_shared<platform::FakeVolumeProvider>();
  std::shared_ptr<platform::FakeProgramRunner> runner = std::make_shared<platform::FakeProgramRunner>();
  CardPlaces places;
  decode::DecodeEnv env;

  Card() {
    fs::create_directories(root / "DCIM");
    // media is the one folder in which mounts count as cards here; dir itself lies outside it, so
    // copies and plain folders can be put there.
    places.roots = {media};
    places.volumes = volumes;
    places.runner = runner;
    // The source given here is the device that the eject tests expect in the commands.
    mount(root, "/dev/sdz1");
  }
  // Only tells the fake provider about a mount; it creates no folder, so a test has to make the
  // folder itself.
  void mount(const fs::path& p, std::string source, platform::VolumeKind kind = platform::VolumeKind::Removable) {
    platform::VolumeFacts v;
    v.mount_point = p.string();
    v.kind = kind;
    v.source = std::move(source);
    volumes->mount(v);
  }
  // The time is set after the write, since writing would move it to now. The fixed default keeps
  // files without EXIF at a known capture time.
  void file(const std::string& rel, const std::string& bytes, std::int64_t mtime_ms = 1700000000000) {
    write_file(root / rel, bytes);
    set_mtime(root / rel, mtime_ms);
  }
  // Returns a value, so it cannot use a fatal assertion: a failed scan is reported and the test
  // goes on with an empty CardScan.
  CardScan scan() {
    auto s = scan_card(threads, root.string(), places, env);
    EXPECT_TRUE(s) << (s ? "" : s.error().display());
    return s ? *s : CardScan{};
  }
};

// Letter case does not matter, but a real extension is needed: "xmp" has no dot, and ".xmp" is all
// stem, so both are Other.
TEST(CardKind, ByName) {
  struct Case {
    std::string name;
    CardFileKind kind;
  };
  const Case cases[] = {
      {"IMG_0001.CR3", CardFileKind::Photo}, {"a.jpg", CardFileKind::Photo},   {"a.HEIC", CardFileKind::Photo},
      {"a.png", CardFileKind::Photo},        {"a.tif", CardFileKind::Photo},   {"a.ARW", CardFileKind::Photo},
      {"C0001.MP4", CardFileKind::Video},    {"a.mov", CardFileKind::Video},   {"a.wav", CardFileKind::Audio},
      {"a.XMP", CardFileKind::Sidecar},      {"a.thm", CardFileKind::Sidecar}, {"C0001M01.XML", CardFileKind::Sidecar},
      {"a.LRF", CardFileKind::Sidecar},      {"a.srt", CardFileKind::Sidecar}, {"Thumbs.db", CardFileKind::Other},
      {"readme.txt", CardFileKind::Other},   {"a.gif", CardFileKind::Other},   {"xmp", CardFileKind::Other},
      {".xmp", CardFileKind::Other},         {"..", CardFileKind::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(card_file_kind(c.name), c.kind) << c.name;
}

// Files with the same key belong together, as a photo and its sidecar do. Only the stem is
// lowered, beyond ASCII too, and only the last extension is dropped: "ẢNH.x.jpg" gives "ảnh.x".
// The folder keeps its case, and a leading dot does not start an extension.
TEST(CardGroupKey, FolderAndLowerStem) {
  EXPECT_EQ(card_group_key("DCIM/100/IMG_0001.CR3"), (std::pair<std::string, std::string>{"DCIM/100", "img_0001"}));
  EXPECT_EQ(card_group_key("A.JPG"), (std::pair<std::string, std::string>{"", "a"}));
  EXPECT_EQ(card_group_key("D/.hidden"), (std::pair<std::string, std::string>{"D", ".hidden"}));
  EXPECT_EQ(card_group_key("D/ẢNH.x.jpg"), (std::pair<std::string, std::string>{"D", "ảnh.x"}));
  EXPECT_EQ(card_group_key("Dir/noext"), (std::pair<std::string, std::string>{"Dir", "noext"}));
}

// An offset is taken off to reach UTC: 10:20:30+07:00 becomes 03:20:30. Without one the time is
// kept as written. Fractions are dropped and unreadable seconds count as 0. Day 31 and second 60
// roll over, so February 31, 2024 is March 2, while month 13, day 0, hour 24 and minute 60 are
// refused. So are the years 1969 and 2201, and dates written with colons.
TEST(CaptureText, Forms) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {"2024-05-01T10:20:30+07:00", ms_of(2024, 5, 1, 3, 20, 30)},
      {"2024-05-01T10:20:30-01:30", ms_of(2024, 5, 1, 11, 50, 30)},
      {"2024-05-01 10:20:30.123Z", ms_of(2024, 5, 1, 10, 20, 30)},
      {"2024-05-01 10:20:30.5+01:00", ms_of(2024, 5, 1, 9, 20, 30)},
      {"2024-05-01 10:20", ms_of(2024, 5, 1, 10, 20, 0)},
      {"  2024-05-01T10:20:30\n", ms_of(2024, 5, 1, 10, 20, 30)},
      {"2024-05-01T10:20:xx", ms_of(2024, 5, 1, 10, 20, 0)},
      {"2024-02-31T00:00:00", ms_of(2024, 3, 2, 0, 0, 0)},
      {"2024-05-01T23:59:60", ms_of(2024, 5, 2, 0, 0, 0)},
      {"2024:05:01 10:20:30", std::nullopt},
      {"1969-12-31 23:59:59", std::nullopt},
      {"2201-01-01 00:00:00", std::nullopt},
      {"2024-13-01 00:00:00", std::nullopt},
      {"2024-05-00 00:00:00", std::nullopt},
      {"2024-05-01 24:00:00", std::nullopt},
      {"2024-05-01 10:60:00", std::nullopt},
      {"2024-05-01 10:20:30 UTC", std::nullopt},
      {"2024-05-01 10:20:30+xx:00", std::nullopt},
      {"2024-05-01 10:2", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_capture_text(c.text), c.ms) << c.text;
}

// Files are sorted by capture time, then by path in byte order, where "B" comes before "a" and
// "A.xmp" before "a.jpeg". A photo uses its EXIF time, and a photo without EXIF or a video its
// modification time.
TEST(CardScan, CaptureTimesGroupsAndOrder) {
  Card card;
  card.file("DCIM/100/IMG_0001.JPG", exif_jpeg("Canon", "Canon EOS R5", "2024:05:01 10:20:30"));
  card.file("DCIM/100/IMG_0001.XMP", "<x/>");
  card.file("DCIM/100/MVI_0002.MP4", "video", ms_of(2024, 5, 1, 9, 0, 0));
  card.file("DCIM/101/A.JPG", exif_jpeg("SONY", "ILCE-7M4", "2024:05:01 12:00:05"));
  // Same group as A.JPG and A.xmp, since stems are compared in lower case. This photo is the
  // earlier of the two, so the sidecar takes its time, 12:00:01, and not 12:00:05.
  card.file("DCIM/101/a.jpeg", exif_jpeg("SONY", "ILCE-7M4", "2024:05:01 12:00:01"));
  card.file("DCIM/101/A.xmp", "<x/>");
  card.file("DCIM/102/B.JPG", "not a jpeg", ms_of(2024, 5, 1, 8, 0, 0));
  card.file("DCIM/102/a.JPG", "not a jpeg", ms_of(2024, 5, 1, 8, 0, 0));
  card.file("DCIM/Thumbs.db", "x");
  card.file("readme.txt", "x");
  // From here on nothing may show up in the scan at all: the dot file, the system folders and the
  // links are neither listed nor counted as skipped.
  card.file("DCIM/._IMG_0001.JPG", "x");
  card.file(".Trashes/x.jpg", "x");
  card.file("$RECYCLE.BIN/x.jpg", "x");
  card.file("System Volume Information/x.jpg", "x");
  fs::create_symlink(card.root / "DCIM/100/IMG_0001.JPG", card.root / "DCIM/link.jpg");
  fs::create_directory_symlink(card.root / "DCIM/100", card.root / "DCIM/linkdir");

  const CardScan s = card.scan();
  std::vector<std::string> rels;
  for (const CardFile& f : s.files) rels.push_back(f.rel);
  EXPECT_EQ(rels, (std::vector<std::string>{"DCIM/102/B.JPG", "DCIM/102/a.JPG", "DCIM/100/MVI_0002.MP4",
                                            "DCIM/100/IMG_0001.JPG", "DCIM/100/IMG_0001.XMP", "DCIM/101/A.xmp",
                                            "DCIM/101/a.jpeg", "DCIM/101/A.JPG"}));
  auto find = [&](const std::string& rel) -> const CardFile& {
    for (const CardFile& f : s.files)
      if (f.rel == rel) return f;
    // Static because a reference is returned: after a failed lookup the caller still reads a live,
    // empty CardFile.
    static CardFile none;
    ADD_FAILURE() << rel;
    return none;
  };
  EXPECT_EQ(find("DCIM/100/IMG_0001.JPG").capturedMs, ms_of(2024, 5, 1, 10, 20, 30));
  EXPECT_EQ(find("DCIM/100/IMG_0001.XMP").capturedMs, ms_of(2024, 5, 1, 10, 20, 30));
  EXPECT_EQ(find("DCIM/100/IMG_0001.XMP").kind, CardFileKind::Sidecar);
  EXPECT_EQ(find("DCIM/100/MVI_0002.MP4").capturedMs, ms_of(2024, 5, 1, 9, 0, 0));
  EXPECT_EQ(find("DCIM/101/A.xmp").capturedMs, ms_of(2024, 5, 1, 12, 0, 1));
  EXPECT_EQ(find("DCIM/102/B.JPG").capturedMs, find("DCIM/102/B.JPG").mtimeMs);
  EXPECT_EQ(s.photos, 5u);
  EXPECT_EQ(s.videos, 1u);
  // Thumbs.db and readme.txt.
  EXPECT_EQ(s.skippedOther, 2u);
  std::uint64_t bytes = 0;
  // The total covers the listed files, sidecars included, and leaves out the skipped ones.
  for (const CardFile& f : s.files) bytes += f.size;
  EXPECT_EQ(s.bytes, bytes);
  EXPECT_EQ(s.firstMs, ms_of(2024, 5, 1, 8, 0, 0));
  EXPECT_EQ(s.lastMs, ms_of(2024, 5, 1, 12, 0, 5));
  // Samples at photo positions 0, 2 and 4 of the sorted list: B.JPG has no EXIF.
  EXPECT_EQ(s.cameras, (std::vector<std::string>{"Canon EOS R5", "Sony ILCE-7M4"}));
  // Each photo names its own body; a sidecar takes its photo's, the rest none.
  EXPECT_EQ(find("DCIM/100/IMG_0001.JPG").camera, "Canon EOS R5");
  EXPECT_EQ(find("DCIM/100/IMG_0001.XMP").camera, "Canon EOS R5");
  EXPECT_EQ(find("DCIM/101/a.jpeg").camera, "Sony ILCE-7M4");
  EXPECT_EQ(find("DCIM/101/A.xmp").camera, "Sony ILCE-7M4");
  EXPECT_EQ(find("DCIM/102/B.JPG").camera, "");
  EXPECT_EQ(find("DCIM/100/MVI_0002.MP4").camera, "");
  EXPECT_EQ(s.workers, 2u);
  EXPECT_EQ(s.unreadable, 0u);
  EXPECT_EQ(s.root, card.root.string());
  EXPECT_EQ(s.label, "");  // a card mount point in a card folder
  EXPECT_EQ(s.bus, CardBus::Unknown);
}

// The make goes in front in a tidied form, "SONY" as "Sony", unless the model already opens with
// the brand: "NIKON Z 6_2" stays as it is although the full make is "NIKON CORPORATION". A blank
// model names no camera, even when the make is known.
TEST(CardScan, CameraNames) {
  struct Case {
    std::string make, model;
    std::vector<std::string> cameras;
  };
  const Case cases[] = {
      {"NIKON CORPORATION", "NIKON Z 6_2", {"NIKON Z 6_2"}},
      {"FUJIFILM", "X-T5", {"Fujifilm X-T5"}},
      {"", "X100V", {"X100V"}},
      {"SONY", "ILCE-7M4", {"Sony ILCE-7M4"}},
      {"Canon", "Canon EOS R5", {"Canon EOS R5"}},
      {"Canon", "  ", {}},
  };
  for (const Case& c : cases) {
    // A new card for each case, so the list can only hold the camera of this one photo.
    Card card;
    card.file("DCIM/a.jpg", exif_jpeg(c.make, c.model, "2024:05:01 10:20:30"));
    EXPECT_EQ(card.scan().cameras, c.cameras) << c.make << "|" << c.model;
  }
}

TEST(CardScan, EmptyCardAndLabels) {
  Card card;
  const CardScan s = card.scan();
  EXPECT_TRUE(s.files.empty());
  EXPECT_EQ(s.photos + s.videos + s.bytes + s.skippedOther, 0u);
  // With no files there is no first or last time, rather than a time of 0.
  EXPECT_FALSE(s.firstMs);
  EXPECT_FALSE(s.lastMs);
  EXPECT_TRUE(s.cameras.empty());
  EXPECT_EQ(s.workers, 2u);
  // The fingerprint here is made from the resolved path, and the temporary folder may be reached
  // through a link. realpath allocates the buffer when given null, so it is freed once copied.
  char* real = ::realpath(card.root.c_str(), nullptr);
  const std::string text = std::string(real) + "\n";
  std::free(real);
  // The newline belongs to the hashed text; without it the value would differ.
  EXPECT_EQ(s.fingerprint, "p" + hash_text(XXH3_64bits(text.data(), text.size())));

  fs::create_directories(card.dir / "elsewhere/MYCARD/DCIM");
  // The trailing slash stays in root but must not leave the label empty.
  auto other = scan_card(card.threads, (card.dir / "elsewhere/MYCARD/").string(), card.places, card.env);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->label, "MYCARD");
  EXPECT_EQ(other->root, (card.dir / "elsewhere/MYCARD/").string());
  EXPECT_NE(other->fingerprint, s.fingerprint);
  // Without walking the whole disk.
  EXPECT_EQ(card_label("/", card.places), "");
  EXPECT_EQ(card_label(card.dir / "elsewhere/MYCARD/", card.places), "MYCARD");
}

// A root that exists but is no folder is a wrong argument; one that does not exist keeps the
// system's own error, number 2.
TEST(CardScan, RootErrors) {
  Card card;
  write_file(card.dir / "file", "x");
  auto file = scan_card(card.threads, (card.dir / "file").string(), card.places, card.env);
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().is(CoreError::Kind::InvalidArgument));
  EXPECT_EQ(file.error().text(), "not a folder");
  auto missing = scan_card(card.threads, (card.dir / "missing").string(), card.places, card.env);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(CoreError::Kind::Io));
  EXPECT_NE(missing.error().display().find("os error 2"), std::string::npos) << missing.error().display();
}

// Copies of every listed file, present and verified at two places.
CardRecord two_verified_copies(Card& card, const CardScan& s) {
  CardRecord record;
  for (const CardFile& f : s.files) {
    FileRecord r;
    // Size and time are taken from the scan, because a record that no longer matches the file on
    // the card does not count as a copy of it.
    r.size = f.size;
    r.mtimeMs = f.mtimeMs;
    for (const char* d : {"d1", "d2"}) {
      // The bytes differ from the card's on purpose of size alone: the status check goes by the
      // length of a copy and the recorded flags, not by its contents.
      write_file(card.dir / d / f.rel, std::string(f.size, 'x'));
      r.dests.push_back((card.dir / d / f.rel).string());
    }
    // One flag for each destination, in the same order as dests.
    r.verified = {true, true};
    record.files[f.rel] = r;
  }
  return record;
}

TEST(CardScan, UnreadableFolderIsReportedCountedAndNeverSafe) {
  // Root can list a folder of mode 0, so the test only means something without those rights.
  MARLUN_RUN_UNPRIVILEGED();
  Card card;
  card.file("DCIM/100/A.JPG", "a");
  card.file("DCIM/101/B.JPG", "b");
  ::chmod((card.root / "DCIM/101").c_str(), 0);
  marlun::testing::DiagLines lines;
  const CardScan s = card.scan();
  const std::string err = lines.stderr_text();
  ::chmod((card.root / "DCIM/101").c_str(), 0755);
  EXPECT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.unreadable, 1u);
  EXPECT_NE(err.find("[ingest] " + (card.root / "DCIM/101").string() + ": Permission denied"), std::string::npos)
      << err;
  // Named by its place on the card, for the report.
  EXPECT_EQ(s.unreadableNamed, (std::vector<UnreadableEntry>{{"DCIM/101", "Permission denied (os error 13)"}}));
  // The one file that was listed is safe in itself, yet the unread folder holds the whole card
  // back at OneCopy.
  const CardCopyStatus status = card_copy_status(s, two_verified_copies(card, s), card.places);
  EXPECT_EQ(status.safe, 1u);
  EXPECT_EQ(status.unreadable, 1u);
  EXPECT_EQ(status.state, CardCopyState::OneCopy);
  IngestOutcome outcome;
  outcome.status = status;
  // The expected line says in Vietnamese that the card is not yet safe: one entry could not be
  // read, so files may remain uncopied.
  EXPECT_NE(format_ingest_report(s, IngestJob{}, outcome)
                .find("KẾT LUẬN: CHƯA AN TOÀN: 1 mục trên thẻ không đọc được, thẻ có thể còn file chưa chép.\n"),
            std::string::npos);
}

TEST(CardScan, FolderThatCannotBeListedIsReportedCountedAndNeverSafe) {
  Card card;
  card.file("DCIM/100/A.JPG", "a");
  // Nested until its path is too long for the system to open. Unlike a folder without permission,
  // this fails for root too.
  DeepFolder deep(card.root / "DCIM/999");
  marlun::testing::DiagLines lines;
  const CardScan s = card.scan();
  const std::string err = lines.stderr_text();
  EXPECT_EQ(s.files.size(), 1u);
  EXPECT_GE(s.unreadable, 1u);
  EXPECT_NE(err.find("[ingest] " + (card.root / "DCIM/999").string() + "/ddd"), std::string::npos) << err;
  EXPECT_NE(err.find("File name too long"), std::string::npos) << err;
  const CardCopyStatus status = card_copy_status(s, two_verified_copies(card, s), card.places);
  EXPECT_EQ(status.safe, 1u);
  EXPECT_EQ(status.copied, 1u);
  EXPECT_EQ(status.state, CardCopyState::OneCopy);

  // The same card fully readable is safe.
  CardScan whole = s;
  // Only the count changes, so it alone kept the same files and copies from being Safe.
  whole.unreadable = 0;
  EXPECT_EQ(card_copy_status(whole, two_verified_copies(card, whole), card.places).state, CardCopyState::Safe);
}

// A root whose path the system cuts short (or a folder that holds itself)
// would be walked without end: the walk stops at a fixed depth, and what lies
// deeper counts as unread, so the card is never judged safe.
TEST(CardScan, FoldersBelowTheDepthBoundAreNotWalked) {
  constexpr int kBound = 32;
  Card card;
  fs::path deepest = card.root / "DCIM";
  // DCIM is at depth 1 and the first "d" at depth 2. LAST.JPG lies at depth 32, the last one
  // walked, and the loop goes on to 36, where DEEP.JPG is put.
  for (int depth = 2; depth <= kBound + 4; ++depth) {
    deepest /= "d";
    if (depth == kBound) card.file((deepest / "LAST.JPG").lexically_relative(card.root).string(), "a");
  }
  card.file((deepest / "DEEP.JPG").lexically_relative(card.root).string(), "b");
  marlun::testing::DiagLines lines;
  const CardScan s = card.scan();
  const std::string err = lines.stderr_text();
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_TRUE(s.files[0].rel.ends_with("/d/LAST.JPG")) << s.files[0].rel;
  // The folder at which the walk stops counts once; the levels below it are never seen and add
  // nothing.
  EXPECT_EQ(s.unreadable, 1u);
  EXPECT_NE(err.find("folders nested deeper than 32 are not read"), std::string::npos) << err;
  EXPECT_NE(card_copy_status(s, two_verified_copies(card, s), card.places).state, CardCopyState::Safe);
}

// Only plain files are read from a card: a named pipe would hold the read
// until a writer comes, a device could be anything, and a link leads off the
// card. Neither the walk lists them nor do the copy engine's reads open them.
TEST(CardScan, OnlyPlainFilesAreListedAndOpened) {
  Card card;
  card.file("DCIM/100TEST/IMG_0001.JPG", "a");
  marlun::testing::WatchedFifo pipe(card.root / "DCIM/100TEST/IMG_0002.JPG");
  ASSERT_TRUE(pipe.made());
  fs::create_symlink(card.root / "DCIM/100TEST/IMG_0001.JPG", card.root / "DCIM/100TEST/IMG_0003.JPG");
  // A folder named like a photo, to show that the name alone does not make it one.
  fs::create_directories(card.root / "DCIM/100TEST/IMG_0004.JPG");
  const CardScan s = card.scan();
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files[0].rel, "DCIM/100TEST/IMG_0001.JPG");
  // The pipe, the link and the folder are left out without being counted, unlike a plain file of
  // an unwanted type.
  EXPECT_EQ(s.skippedOther, 0u);
  EXPECT_EQ(pipe.stop(), 0);

  struct Case {
    const char* name;
    bool opens;
  };
  const Case cases[] = {
      {"IMG_0001.JPG", true}, {"IMG_0002.JPG", false}, {"IMG_0003.JPG", false}, {"IMG_0004.JPG", false}};
  // The first pipe's watch has been stopped, so the open check gets a pipe of its own.
  marlun::testing::WatchedFifo again(card.dir / "pipe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path path = card.root / "DCIM/100TEST" / c.name;
    if (std::string_view(c.name) == "IMG_0002.JPG") path = card.dir / "pipe";
    // For the pipe this has to come back without a descriptor instead of waiting for a writer. The
    // link is refused even though it leads to a plain file.
    auto fd = system_file_ops().open_read(path);
    EXPECT_EQ(fd.has_value(), c.opens);
    if (fd) system_file_ops().close(*fd);
  }
}

TEST(CardList, CardMountPointsWithACameraFolder) {
  Card card;
  // PRIVATE/M4ROOT counts too; a plain DCIM file, a non-removable mount, a
  // mount outside the card folders and a deeper mount do not.
  fs::create_directories(card.media / "SONY/PRIVATE/M4ROOT");
  write_file(card.media / "FILEDCIM/DCIM", "x");
  fs::create_directories(card.media / "FIXED/DCIM");
  fs::create_directories(card.dir / "other/CARD/DCIM");
  fs::create_directories(card.media / "deep/CARD/DCIM");
  // Both conditions are needed: NOTHING is mounted but has no camera folder, UNMOUNTED has the
  // folder but no mount.
  fs::create_directories(card.media / "NOTHING");
  fs::create_directories(card.media / "UNMOUNTED/DCIM");
  card.mount(card.media / "SONY", "/dev/sdy1");
  card.mount(card.media / "FILEDCIM", "/dev/sdx1");
  card.mount(card.media / "FIXED", "/dev/sda1", platform::VolumeKind::Local);
  card.mount(card.dir / "other/CARD", "/dev/sdw1");
  card.mount(card.media / "deep/CARD", "/dev/sdv1");
  card.mount(card.media / "NOTHING", "/dev/sdu1");
  // Leads to the card already listed, which must not appear a second time under another name.
  fs::create_directory_symlink(card.root, card.media / "LINK");
  card.mount(card.media / "LINK", "/dev/sdt1");
  EXPECT_EQ(list_volume_roots(card.places), (std::vector<fs::path>{card.root, card.media / "SONY"}));
  CardPlaces none = card.places;
  // Without a volume provider the list is empty rather than an error.
  none.volumes = nullptr;
  EXPECT_TRUE(list_volume_roots(none).empty());
  EXPECT_TRUE(has_camera_folder(card.root));
  EXPECT_FALSE(has_camera_folder(card.media / "FILEDCIM"));
}

// Inside a card folder the root has to be both mounted and present. Elsewhere, as with "plain", it
// is enough that the folder exists.
TEST(CardGone, UnlistableOrUnmountedRoot) {
  Card card;
  EXPECT_FALSE(card_root_gone(card.root, card.places));
  card.volumes->unmount(card.root.string());
  EXPECT_TRUE(card_root_gone(card.root, card.places));  // the empty mount folder is still there
  card.mount(card.root, "/dev/sdz1");
  // The mount is still reported, but its folder is no longer there.
  fs::rename(card.root, card.media / "moved");
  EXPECT_TRUE(card_root_gone(card.root, card.places));
  fs::create_directories(card.dir / "plain");
  EXPECT_FALSE(card_root_gone(card.dir / "plain", card.places));
  EXPECT_TRUE(card_root_gone(card.dir / "absent", card.places));
}

// One row describes the copies of a single file and what the status should say of it. The flags in
// verified go with dests by position and may be fewer.
struct StatusCase {
  std::string name;
  std::vector<std::string> dests;  // "ok": a copy of the right size; "short": wrong size; "gone"; "offline"
  std::vector<bool> verified;
  bool same_mtime = true;
  // Expected counts, each 1 or 0 as the card holds one file.
  bool copied, two, safe, offline;
};

// A copy counts when it is present with the right size and the card file still has the recorded
// time. One such copy makes the file copied, two make twoCopies, and safe also needs both flags; a
// missing flag counts as not verified.
TEST(CardStatus, PerFileRules) {
  const StatusCase cases[] = {
      {"no copies", {}, {}, true, false, false, false, false},
      {"two verified", {"ok", "ok"}, {true, true}, true, true, true, true, false},
      {"one unverified", {"ok", "ok"}, {true, false}, true, true, true, false, false},
      {"never verified", {"ok", "ok"}, {}, true, true, true, false, false},
      {"flags shorter than copies", {"ok", "ok"}, {true}, true, true, true, false, false},
      {"wrong size", {"short", "ok"}, {true, true}, true, true, false, false, false},
      {"mtime changed", {"ok", "ok"}, {true, true}, false, false, false, false, false},
      {"one gone", {"gone", "ok"}, {true, true}, true, true, false, false, false},
      {"offline card copy", {"offline"}, {}, true, false, false, false, true},
      {"offline and one present", {"offline", "ok"}, {true, true}, true, true, false, false, true},
  };
  for (const StatusCase& c : cases) {
    Card card;
    card.file("DCIM/A.JPG", "abcd");
    const CardScan s = card.scan();
    // A destination below it is reported as offline rather than gone, since it lies in a card
    // folder where nothing is mounted.
    fs::create_directories(card.media / "BACKUP");  // a card volume no longer mounted
    CardRecord record;
    FileRecord r;
    r.size = 4;
    // One millisecond off is enough to make both good copies count for nothing.
    r.mtimeMs = c.same_mtime ? s.files[0].mtimeMs : s.files[0].mtimeMs + 1;
    int i = 0;
    for (const std::string& kind : c.dests) {
      const fs::path d = card.dir / ("dest" + std::to_string(i++)) / "A.JPG";
      if (kind == "ok") write_file(d, "abcd");
      if (kind == "short") write_file(d, "abc");
      // For "gone" nothing was written, so the recorded path leads nowhere.
      r.dests.push_back(kind == "offline" ? (card.media / "BACKUP/A.JPG").string() : d.string());
    }
    r.verified = c.verified;
    record.files["DCIM/A.JPG"] = r;
    const CardCopyStatus st = card_copy_status(s, record, card.places);
    EXPECT_EQ(st.total, 1u) << c.name;
    EXPECT_EQ(st.copied, c.copied ? 1u : 0u) << c.name;
    EXPECT_EQ(st.twoCopies, c.two ? 1u : 0u) << c.name;
    EXPECT_EQ(st.safe, c.safe ? 1u : 0u) << c.name;
    EXPECT_EQ(st.destOffline, c.offline ? 1u : 0u) << c.name;
    EXPECT_EQ(st.missingBytes, c.copied ? 0u : 4u) << c.name;
    EXPECT_EQ(st.state, c.safe     ? CardCopyState::Safe
                        : c.copied ? CardCopyState::OneCopy
                                   : CardCopyState::New)
        << c.name;
  }
}

// With A.JPG of 2 bytes and B.JPG of 3, the missing bytes go from 5 to 3 once A.JPG has a copy,
// and the state from New to Partial.
TEST(CardStatus, StatesAndLastRun) {
  Card card;
  card.file("DCIM/A.JPG", "aa");
  card.file("DCIM/B.JPG", "bbb");
  const CardScan s = card.scan();
  CardRecord record;
  CardCopyStatus st = card_copy_status(s, record, card.places);
  EXPECT_EQ(st.state, CardCopyState::New);
  EXPECT_EQ(st.missingBytes, 5u);
  EXPECT_FALSE(st.lastIngestMs);
  EXPECT_FALSE(st.lastShow);
  FileRecord r;
  r.size = 2;
  r.mtimeMs = s.files[0].rel == "DCIM/A.JPG" ? s.files[0].mtimeMs : s.files[1].mtimeMs;
  write_file(card.dir / "d/A.JPG", "aa");
  r.dests = {(card.dir / "d/A.JPG").string()};
  record.files["DCIM/A.JPG"] = r;
  // Two runs with only the later one filled in, so the values must come from the end of the list.
  record.runs = {RunLog{}, RunLog{}};
  record.runs.back().finishedMs = 42;
  record.runs.back().show = "Tiệc";
  st = card_copy_status(s, record, card.places);
  EXPECT_EQ(st.state, CardCopyState::Partial);
  EXPECT_EQ(st.copied, 1u);
  EXPECT_EQ(st.missingBytes, 3u);
  EXPECT_EQ(st.lastIngestMs, 42);
  EXPECT_EQ(st.lastShow, "Tiệc");
  // An empty scan stays New even with a filled record; having no file left to copy is not taken as
  // Safe.
  EXPECT_EQ(card_copy_status(CardScan{}, record, card.places).state, CardCopyState::New);
}

TEST(CardStatus, CopiesNeverReadBackNeverGiveTheSafeVerdict) {
  Card card;
  card.file("DCIM/A.JPG", "aa");
  card.file("DCIM/B.JPG", "bbb");
  const CardScan s = card.scan();
  CardRecord record = two_verified_copies(card, s);
  IngestJob job;
  IngestOutcome outcome;
  // The copies stay in place and only the flags go, which lowers the verdict from Safe to OneCopy
  // while twoCopies remains 2.
  for (auto& [rel, r] : record.files) r.verified.clear();  // a run without read-back
  outcome.status = card_copy_status(s, record, card.places);
  EXPECT_EQ(outcome.status.state, CardCopyState::OneCopy);
  std::string text = format_ingest_report(s, job, outcome);
  EXPECT_EQ(text.find("AN TOÀN ĐỂ ĐỊNH DẠNG"), std::string::npos);
  EXPECT_EQ(outcome.status.twoCopies, 2u);
  // The line says that each file is at two places but has not been read back for checking. The
  // text searched for above is the phrase that calls the card safe to format.
  EXPECT_NE(text.find("KẾT LUẬN: CHƯA AN TOÀN: mọi file đã có ở 2 nơi nhưng chưa đọc lại để kiểm.\n"),
            std::string::npos);
  for (auto& [rel, r] : record.files) r.verified = {true, true};
  outcome.status = card_copy_status(s, record, card.places);
  EXPECT_EQ(outcome.status.state, CardCopyState::Safe);
  EXPECT_NE(format_ingest_report(s, job, outcome).find("KẾT LUẬN: AN TOÀN ĐỂ ĐỊNH DẠNG LẠI THẺ"), std::string::npos);
}

// Runs against the machine it is on. Mounted cards may or may not be there, so the loop checks
// only that each listed root lies in a card folder.
TEST(CardPlacesOfTheSystem, CardFoldersAndListing) {
  const CardPlaces places = CardPlaces::system();
  ASSERT_FALSE(places.roots.empty());
  EXPECT_EQ(places.roots.back(), fs::path("/mnt"));
  ASSERT_TRUE(places.volumes);
  ASSERT_TRUE(places.runner);
  for (const fs::path& p : list_volume_roots(places)) EXPECT_TRUE(in_card_folder(places, p)) << p;
  EXPECT_EQ(eject_card("/tmp", places).error(), "not a mounted card");
}

// The order matters: the device is switched off only after its file system is unmounted. Both
// commands name the device from the mount's source, not the folder.
TEST(CardEject, UnmountsThenPowersOffTheDevice) {
  Card card;
  ASSERT_TRUE(eject_card(card.root.string(), card.places));
  EXPECT_EQ(card.runner->started,
            (std::vector<std::vector<std::string>>{{"udisksctl", "unmount", "-b", "/dev/sdz1"},
                                                   {"udisksctl", "power-off", "-b", "/dev/sdz1"}}));
}

// The program's error text is passed on with the blanks around it trimmed. A failed unmount ends
// the eject after one run, so power is not cut on a busy card.
TEST(CardEject, Failures) {
  struct Case {
    std::string name;
    std::vector<std::expected<platform::CapturedRun, std::string>> answers;
    std::string error;
    std::size_t runs;
  };
  const Case cases[] = {
      {"cannot start",
       {std::unexpected(std::string("No such file or directory (os error 2)"))},
       "No such file or directory (os error 2)",
       1},
      {"unmount fails",
       {platform::CapturedRun{1, "", "\n Error unmounting /dev/sdz1: target is busy \n"}},
       "Error unmounting /dev/sdz1: target is busy",
       1},
      {"power-off fails",
       {platform::CapturedRun{}, platform::CapturedRun{1, "", "Error powering off\n"}},
       "Error powering off",
       2},
  };
  for (const Case& c : cases) {
    Card card;
    card.runner->answers = c.answers;
    auto r = eject_card(card.root.string(), card.places);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(card.runner->started.size(), c.runs) << c.name;
  }
  Card card;
  EXPECT_EQ(eject_card((card.dir / "elsewhere").string(), card.places).error(), "not a mounted card");
  EXPECT_EQ(eject_card("/", card.places).error(), "not a mounted card");
  card.volumes->unmount(card.root.string());
  EXPECT_EQ(eject_card(card.root.string(), card.places).error(), "not a mounted card");
  // All three refusals, including the one for a card just unmounted, come before a program is
  // started.
  EXPECT_TRUE(card.runner->started.empty());
}

}  // namespace
}  // namespace marlun::ingest
