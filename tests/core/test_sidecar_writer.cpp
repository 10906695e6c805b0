// The library's rating, label and tags written into XMP sidecars: which file
// each item's values go to, what is left alone, what is recorded, and that
// the photos themselves are never touched.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/editing/tags.hpp"
#include "core/xmp/sidecar_index.hpp"
#include "core/xmp/sidecar_writer.hpp"
#include "core/xmp/xmp_reader.hpp"
#include "core/xmp/xmp_settings.hpp"
#include "core/xmp/xmp_writer.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/warning_log.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_tool;
using testing::TestLibrary;
using testing::WarningLog;
using testing::write_file;

// The values of one test item. The path needs an extension, because add() cuts the dot off with
// substr(1), which throws on an empty string.
struct Photo {
  std::string rel{};
  std::int64_t rating = 0;
  std::optional<std::string> label{};
  std::vector<std::string> tags{};
};

// Each test gets its own library with one photo folder on disk and in the database. Tests add
// items, call the writer through write(), then compare the files, the parsed sidecars and the
// recorded times.
class SidecarWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    photos_ = lib_.dir / "photos";
    fs::create_directories(photos_);
    folder_ = lib_.folder(photos_.string());
  }

  // The item row and a small file for it; its id.
  std::int64_t add(const Photo& p, std::int64_t folder = 0, const fs::path& root = {}) {
    // Folder and root belong together: a test that names another folder row must also give its
    // directory, or the file would land in the default one.
    const fs::path base = root.empty() ? photos_ : root;
    write_file(base / p.rel, "photo bytes of " + p.rel);
    const std::string name = fs::path(p.rel).filename().string();
    auto id = lib_.db->write([&](db::Connection& c) -> Result<std::int64_t> {
      // Size and modification time in the row are fixed at 1 and do not describe the file just
      // written. An unset label is stored as NULL.
      TRY(c.execute(
          "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,rating,label) "
          "VALUES(?,?,?,?,1,1,1,?,?)",
          folder ? folder : folder_, p.rel, name, fs::path(p.rel).extension().string().substr(1), p.rating, p.label));
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(id) << id.error().display();
    if (!p.tags.empty()) {
      // Tags are not a column of the item row, so they go in through the library's own tag edit
      // once the id is known.
      const std::int64_t ids[] = {*id};
      EXPECT_TRUE(add_tags_to_items(*lib_.db, ids, p.tags));
    }
    return *id;
  }

  Result<XmpWriteCounts> write(std::vector<std::int64_t> ids, const SidecarFileSeams& seams = {}) {
    return write_item_xmp_sidecars(*lib_.db, ids, seams);
  }

  // Empty means that no sidecar time has been recorded for the item. A failed query also gives
  // empty, but fails the test first.
  std::optional<std::int64_t> synced(std::int64_t id) {
    auto r = lib_.db->read([&](db::Connection& c) {
      return c.query_scalar<std::optional<std::int64_t>>("SELECT xmp_mtime_ms FROM items WHERE id=?", id);
    });
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }

  // Paths are relative to the photo folder and sorted by bytes, so capitals come before small
  // letters: "IMG_4.XMP" stands before "IMG_4.nef". Photos, sidecars and leftovers are all listed,
  // so an exact comparison also catches a file too many.
  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(photos_))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), photos_).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Reads the sidecar back through the library's own reader, so the tests compare values and not
  // the layout of the XML.
  XmpRecord record_of(const fs::path& sidecar) {
    auto text = read_sidecar_text(sidecar);
    EXPECT_TRUE(text) << sidecar;
    auto rec = read_xmp_record(text ? *text : "");
    EXPECT_TRUE(rec) << sidecar;
    return rec ? *rec : XmpRecord{};
  }

  // -1 stands for a file whose time cannot be read; real times are never below 0.
  std::int64_t mtime_ms(const fs::path& p) { return file_mtime_ms(p).value_or(-1); }

  TestLibrary lib_;
  fs::path photos_;
  std::int64_t folder_ = 0;
};

// A sidecar written by another program, with something of its own to keep.
std::string foreign_sidecar(std::string_view description_extra, std::string_view children = "") {
  // The first argument lands among the attributes of rdf:Description, the second inside the
  // element. The Exposure2012 attribute is there in every variant, as the foreign value that a
  // rewrite has to carry over.
  return fmt::format(
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
      "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
      "    crs:Exposure2012=\"+0.35\" {}>\n"
      "{}"
      "  </rdf:Description>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n"
      "<?xpacket end=\"w\"?>\n",
      description_extra, children);
}

TEST_F(SidecarWriter, ARawAndItsJpegShareOneNewSidecarWithTheLastOnesValues) {
  // In the second round both items hold the same values, with the tags given in another order,
  // which must not count as a difference.
  for (bool equal : {false, true}) {
    SCOPED_TRACE(equal ? "equal values" : "different values");
    // Both rounds use the same names, so the files and the rows of the first round have to go.
    fs::remove_all(photos_);
    fs::create_directories(photos_);
    lib_.sql("DELETE FROM items");
    const auto raw = add({"IMG_1.CR2", equal ? 4 : 2, equal ? std::optional<std::string>("red") : std::nullopt,
                          equal ? std::vector<std::string>{"b", "a"} : std::vector<std::string>{}});
    const auto jpg = add({"IMG_1.JPG", 4, "red", {"a", "b"}});
    auto counts = write({raw, jpg});
    ASSERT_TRUE(counts) << counts.error().display();
    // The counts are sidecars written, sidecars not written, and errors by folder. Two items
    // sharing one file count once.
    EXPECT_EQ(*counts, (XmpWriteCounts{1, 0, {}}));
    EXPECT_EQ(files(), (std::vector<std::string>{"IMG_1.CR2", "IMG_1.JPG", "IMG_1.xmp"}));
    const XmpRecord rec = record_of(photos_ / "IMG_1.xmp");
    EXPECT_EQ(rec.rating, 4);
    ASSERT_TRUE(rec.label);
    EXPECT_EQ(label_from_xmp(*rec.label), std::optional<std::string_view>("red"));
    EXPECT_EQ(collect_sidecar_tags(rec), (std::optional<std::vector<std::string>>{{"a", "b"}}));
    const std::int64_t t = mtime_ms(photos_ / "IMG_1.xmp");
    EXPECT_EQ(synced(jpg), t);
    // With different values the sidecar holds the JPEG's and not the raw's. Recording its time for
    // the raw as well would claim that the raw is in step with a file that says something else.
    EXPECT_EQ(synced(raw), equal ? std::optional<std::int64_t>(t) : std::nullopt);
  }
}

TEST_F(SidecarWriter, AFullNameSidecarOfALoneRawIsRewrittenInPlace) {
  // No other item shares the stem, so the existing full-name sidecar is the raw's own and no
  // IMG_2.xmp may appear beside it.
  const auto raw = add({"IMG_2.CR2", 3});
  write_file(photos_ / "IMG_2.CR2.xmp", foreign_sidecar(""));
  auto counts = write({raw});
  ASSERT_TRUE(counts) << counts.error().display();
  EXPECT_EQ(*counts, (XmpWriteCounts{1, 0, {}}));
  EXPECT_EQ(files(), (std::vector<std::string>{"IMG_2.CR2", "IMG_2.CR2.xmp"}));
  EXPECT_EQ(record_of(photos_ / "IMG_2.CR2.xmp").rating, 3);
  EXPECT_NE(read_file(photos_ / "IMG_2.CR2.xmp").find("crs:Exposure2012=\"+0.35\""), std::string::npos)
      << "what the library does not own is kept";
}

TEST_F(SidecarWriter, WithASharedStemTheFullNameSidecarIsReadAndTheStemFormWritten) {
  const auto raw = add({"IMG_3.CR2", 5});
  // The JPEG is not passed to write(). Its being in the library is enough to make the stem shared.
  add({"IMG_3.JPG", 1});
  const std::string original = foreign_sidecar("xmp:CreatorTool=\"Other\"");
  write_file(photos_ / "IMG_3.CR2.xmp", original);
  auto counts = write({raw});
  ASSERT_TRUE(counts) << counts.error().display();
  EXPECT_EQ(*counts, (XmpWriteCounts{1, 0, {}}));
  EXPECT_EQ(read_file(photos_ / "IMG_3.CR2.xmp"), original);
  const std::string written = read_file(photos_ / "IMG_3.xmp");
  // The new stem sidecar starts from the full-name one, so the other program's settings come along
  // while the old file keeps its bytes.
  EXPECT_NE(written.find("crs:Exposure2012=\"+0.35\""), std::string::npos) << written;
  EXPECT_EQ(record_of(photos_ / "IMG_3.xmp").rating, 5);
}

TEST_F(SidecarWriter, ASidecarInAnyLetterCaseIsWrittenUnderItsOwnName) {
  // The sidecar is found although its extension is in capitals, and the write goes to that
  // spelling. A second file IMG_4.xmp would leave two sidecars for one photo.
  const auto nef = add({"IMG_4.nef", 2});
  write_file(photos_ / "IMG_4.XMP", foreign_sidecar(""));
  auto counts = write({nef});
  ASSERT_TRUE(counts) << counts.error().display();
  EXPECT_EQ(*counts, (XmpWriteCounts{1, 0, {}}));
  EXPECT_EQ(files(), (std::vector<std::string>{"IMG_4.XMP", "IMG_4.nef"}));
  EXPECT_EQ(record_of(photos_ / "IMG_4.XMP").rating, 2);
}

TEST_F(SidecarWriter, ASidecarThatAlreadyAgreesIsLeftAlone) {
  // Agreement is judged by meaning and not by text: a rating of 7 counts as 5, the label Cyan as
  // aqua, and Trip and family match the tags family and trip whatever their case and order.
  const std::string agreeing =
      foreign_sidecar("xmp:Rating=\"7\" xmp:Label=\"Cyan\"",
                      "   <dc:subject><rdf:Bag><rdf:li>Trip</rdf:li><rdf:li>family</rdf:li></rdf:Bag></dc:subject>\n");
  // One item alone: nothing written, nothing counted, nothing recorded.
  const auto one = add({"solo.jpg", 5, "aqua", {"family", "trip"}});
  write_file(photos_ / "solo.xmp", agreeing);
  // A time far in the past makes any rewrite visible, even one with the same bytes.
  const struct timespec old[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (photos_ / "solo.xmp").c_str(), old, 0), 0);
  auto counts = write({one});
  ASSERT_TRUE(counts) << counts.error().display();
  EXPECT_EQ(*counts, (XmpWriteCounts{0, 0, {}}));
  EXPECT_EQ(read_file(photos_ / "solo.xmp"), agreeing);
  EXPECT_EQ(mtime_ms(photos_ / "solo.xmp"), 1'600'000'000'000);
  EXPECT_EQ(synced(one), std::nullopt);

  // Two items with equal values sharing it: still not written, both recorded.
  const auto raw = add({"pair.CR2", 5, "aqua", {"trip", "family"}});
  // "Family" and "trip " with a space at the end are the same tags as the raw's, so the two items
  // still count as equal.
  const auto jpg = add({"pair.JPG", 5, "aqua", {"Family", "trip "}});
  write_file(photos_ / "pair.xmp", agreeing);
  ASSERT_EQ(::utimensat(AT_FDCWD, (photos_ / "pair.xmp").c_str(), old, 0), 0);
  counts = write({raw, jpg});
  ASSERT_TRUE(counts) << counts.error().display();
  EXPECT_EQ(*counts, (XmpWriteCounts{0, 0, {}}));
  EXPECT_EQ(read_file(photos_ / "pair.xmp"), agreeing);
  EXPECT_EQ(synced(raw), 1'600'000'000'000);
  EXPECT_EQ(synced(jpg), 1'600'000'000'000);
}

TEST_F(SidecarWriter, AnOversizedSidecarIsCountedWarnedAboutAndKept) {
  const auto id = add({"big.jpg", 4});
  // The 20 MiB of spaces sit between attributes, where XML allows them, so the size and not the
  // syntax is what keeps this file from being used.
  const std::string big = foreign_sidecar(std::string(20 * 1024 * 1024, ' '));
  write_file(photos_ / "big.xmp", big);
  WarningLog log;
  auto counts = write({id});
  ASSERT_TRUE(counts) << counts.error().display();
  // Counted as not written, yet with no entry in the folder errors: the folder itself can be
  // written, and the warning names the file.
  EXPECT_EQ(*counts, (XmpWriteCounts{0, 1, {}}));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("xmp " + (photos_ / "big.xmp").string() + ": ")) << log.lines()[0];
  EXPECT_TRUE(log.lines()[0].ends_with("; not overwritten")) << log.lines()[0];
  EXPECT_EQ(read_file(photos_ / "big.xmp").size(), big.size());
  EXPECT_EQ(synced(id), std::nullopt);
}

TEST_F(SidecarWriter, ItemsThatMayNotBeWrittenAreSkippedWithoutCounting) {
  // Five reasons to skip an item: its file is marked missing, its folder is offline, its folder is
  // of the import kind, its path leads out of the folder, or the id has no row at all.
  const auto missing = add({"gone.jpg", 3});
  lib_.sql(fmt::format("UPDATE items SET missing=1 WHERE id={}", missing));
  const fs::path offline_root = lib_.dir / "offline";
  const auto offline_folder = lib_.folder(offline_root.string());
  const auto offline = add({"o.jpg", 3}, offline_folder, offline_root);
  lib_.db->set_folder_online(offline_folder, false);
  const fs::path import_root = lib_.dir / "import";
  const auto import_folder = lib_.folder(import_root.string());
  lib_.sql(fmt::format("UPDATE folders SET kind='import' WHERE id={}", import_folder));
  const auto imported = add({"i.jpg", 3}, import_folder, import_root);
  const auto unsafe = add({"u.jpg", 3});
  // The path is changed after add() has made the file, so u.jpg itself still lies in the photo
  // folder and shows up in the listing below.
  lib_.sql(fmt::format("UPDATE items SET rel_path='../outside/u.jpg' WHERE id={}", unsafe));
  WarningLog log;
  auto counts = write({missing, offline, imported, unsafe, 999'999});
  ASSERT_TRUE(counts) << counts.error().display();
  // Skipped items are neither written nor failed, and they give no warning.
  EXPECT_EQ(*counts, (XmpWriteCounts{0, 0, {}}));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(files(), (std::vector<std::string>{"gone.jpg", "u.jpg"}));
  EXPECT_FALSE(fs::exists(offline_root / "o.xmp"));
  EXPECT_FALSE(fs::exists(import_root / "i.xmp"));
  EXPECT_FALSE(fs::exists(lib_.dir / "outside"));
}

TEST_F(SidecarWriter, ALeftoverTemporaryFileFailsTheGroupAndStays) {
  const auto id = add({"left.jpg", 2});
  write_file(photos_ / "left.xmp", foreign_sidecar(""));
  // Asking for a name uses up one counter value, so the writer's next temporary name has the
  // number after it. Nothing between here and write() may ask for another, or the planted file
  // would miss.
  const std::string seen = sidecar_temp_name(photos_ / "left.xmp");
  const auto dash = seen.rfind('-');
  const fs::path leftover =
      photos_ / (seen.substr(0, dash + 1) + std::to_string(std::stoull(seen.substr(dash + 1)) + 1) + ".tmp");
  write_file(leftover, "leftover");
  WarningLog log;
  auto counts = write({id});
  ASSERT_TRUE(counts) << counts.error().display();
  // Error 17 is EEXIST. Unlike the oversized sidecar, a failed write also names the folder, with
  // its id, its path and the reason.
  EXPECT_EQ(*counts, (XmpWriteCounts{0, 1, {{folder_, photos_.string(), "File exists (os error 17)"}}}));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("xmp write " + (photos_ / "left.xmp").string() + ": io: ")) << log.lines()[0];
  EXPECT_EQ(read_file(leftover), "leftover");
  EXPECT_EQ(read_file(photos_ / "left.xmp"), foreign_sidecar(""));
}

TEST_F(SidecarWriter, ASidecarEditedWhileBeingWrittenIsNotOverwrittenNorRecorded) {
  struct Case {
    const char* stem;
    bool sidecar_before;  // edited, or made by the other program where none was
  };
  // The second round starts with no sidecar, so there the other program creates the file instead
  // of editing it.
  for (const Case& c : {Case{"race", true}, Case{"fresh", false}}) {
    SCOPED_TRACE(c.stem);
    const auto id = add({std::string(c.stem) + ".jpg", 4, "blue", {"x"}});
    const fs::path sidecar = photos_ / (std::string(c.stem) + ".xmp");
    if (c.sidecar_before) write_file(sidecar, foreign_sidecar(""));
    const std::string theirs = foreign_sidecar("xmp:Rating=\"1\"");
    SidecarFileSeams seams;
    // By now the writer has read the old state and prepared its own text, so this save falls into
    // the gap just before the rename.
    seams.before_rename = [&](const fs::path& target) {
      write_file(target, theirs);
      // The kernel stamps a file from a clock a few milliseconds coarser than
      // the library's: a save this close after the tag edit could read as
      // older than it. The other program's save comes a second later.
      const auto later = fs::last_write_time(target) + std::chrono::seconds(1);
      fs::last_write_time(target, later);
    };
    WarningLog log;
    auto counts = write({id}, seams);
    ASSERT_TRUE(counts) << counts.error().display();
    EXPECT_EQ(*counts, (XmpWriteCounts{0, 1, {}}));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"xmp " + sidecar.string() + ": changed while writing; not overwritten"}));
    EXPECT_EQ(read_file(sidecar), theirs);
    // No time may be recorded: it would mark the item as in step with a sidecar that holds the
    // other program's values.
    EXPECT_EQ(synced(id), std::nullopt);
    for (const std::string& f : files()) EXPECT_FALSE(f.ends_with(".tmp")) << f;

    // Left alone, the next write goes through, reading the other program's
    // rating back first rather than writing over it.
    counts = write({id});
    ASSERT_TRUE(counts) << counts.error().display();
    // The fourth count is of items whose values were first read in from the sidecar.
    EXPECT_EQ(*counts, (XmpWriteCounts{1, 0, {}, 1}));
    EXPECT_EQ(lib_.scalar<std::int64_t>(fmt::format("SELECT rating FROM items WHERE id={}", id)), 1);
    // The result mixes both sides: the rating 1 comes from the other program, while the label blue
    // stays because their sidecar has none.
    EXPECT_EQ(record_of(sidecar).rating, 1);
    ASSERT_TRUE(record_of(sidecar).label);
    EXPECT_EQ(label_from_xmp(*record_of(sidecar).label), std::optional<std::string_view>("blue"));
    EXPECT_EQ(synced(id), mtime_ms(sidecar));
  }
}

TEST_F(SidecarWriter, ADatabaseErrorWhileStoringTimesFailsTheCallButKeepsTheFiles) {
  const auto id = add({"db.jpg", 4});
  // The trigger fires on updates of the time column alone, so the rest of the call runs as usual.
  // RAISE(ABORT) makes that one statement fail with the given text.
  lib_.sql(
      "CREATE TEMP TRIGGER refuse_time BEFORE UPDATE OF xmp_mtime_ms ON main.items "
      "BEGIN SELECT RAISE(ABORT, 'no times today'); END;");
  auto counts = write({id});
  ASSERT_FALSE(counts);
  EXPECT_NE(counts.error().display().find("no times today"), std::string::npos) << counts.error().display();
  // The sidecar is written before its time is stored, so a database error comes too late to undo
  // the file, which stays complete and correct.
  EXPECT_EQ(record_of(photos_ / "db.xmp").rating, 4);
}

TEST_F(SidecarWriter, TimesAreStoredForMoreItemsThanOneTransactionHolds) {
  std::vector<std::int64_t> ids;
  // An uneven number leaves a last batch that is not full: in batches of 500, for example, 1203
  // items would make two full ones and one of 203. The ratings run through 0 to 5.
  for (int i = 0; i < 1203; ++i) ids.push_back(add({fmt::format("many/p{:04}.jpg", i), i % 6}));
  auto counts = write(ids);
  ASSERT_TRUE(counts) << counts.error().display();
  EXPECT_EQ(*counts, (XmpWriteCounts{1203, 0, {}}));
  EXPECT_EQ(lib_.scalar<std::int64_t>("SELECT count(*) FROM items WHERE xmp_mtime_ms IS NOT NULL"), 1203);
  // The last item is checked on its own because a mistake at the end of the batches would hit it
  // first.
  EXPECT_EQ(synced(ids[1202]), mtime_ms(photos_ / "many/p1202.xmp"));
}

TEST_F(SidecarWriter, PhotosAreNeverWrittenNorTouched) {
  std::vector<std::int64_t> ids;
  // Seven photos but six sidecars: a.jpg and a.CR2 share a.xmp, and b.nef keeps its full-name
  // sidecar.
  for (const char* rel : {"a.jpg", "a.CR2", "b.nef", "c.dng", "sub/d.tif", "e.heic", "f.mov"})
    ids.push_back(add({rel, 3, "green", {"keep"}}));
  write_file(photos_ / "b.nef.xmp", foreign_sidecar(""));
  std::map<std::string, std::string> bytes;
  // The quarter second matters: a photo that was touched and set back to whole seconds would still
  // be noticed.
  const struct timespec old[2] = {{0, UTIME_OMIT}, {1'500'000'000, 250'000'000}};
  for (const std::string& f : files()) {
    bytes[f] = read_file(photos_ / f);
    ASSERT_EQ(::utimensat(AT_FDCWD, (photos_ / f).c_str(), old, 0), 0);
  }
  auto counts = write(ids);
  ASSERT_TRUE(counts) << counts.error().display();
  EXPECT_EQ(*counts, (XmpWriteCounts{6, 0, {}}));
  for (const auto& [f, b] : bytes) {
    // b.nef.xmp is in the map too, but as a sidecar it is meant to change.
    if (f.ends_with(".xmp")) continue;
    EXPECT_EQ(read_file(photos_ / f), b) << f;
    struct stat st {};
    ASSERT_EQ(::stat((photos_ / f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000) << f;
    EXPECT_EQ(st.st_mtim.tv_nsec, 250'000'000) << f;
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"a.CR2", "a.jpg", "a.xmp", "b.nef", "b.nef.xmp", "c.dng", "c.xmp",
                                               "e.heic", "e.xmp", "f.mov", "f.xmp", "sub/d.tif", "sub/d.xmp"}));
}

TEST_F(SidecarWriter, WrittenSidecarsAreWellFormedAndReadAlikeByExiftool) {
  // The tags hold letters outside ASCII and the characters & and <, which break the XML unless
  // they are escaped.
  const auto fresh = add({"new.jpg", 4, "purple", {"Hà Nội", "a & b", "<tag>"}});
  const auto edited = add({"old.jpg", 1, "yellow", {"one"}});
  write_file(photos_ / "old.xmp", foreign_sidecar("xmp:Rating=\"5\""));
  // The kernel stamps a file from a coarser clock than the library's: a save
  // this close after the tag edit could read as older than it. The other
  // program's save comes a second later.
  fs::last_write_time(photos_ / "old.xmp", fs::last_write_time(photos_ / "old.xmp") + std::chrono::seconds(1));
  auto counts = write({fresh, edited});
  ASSERT_TRUE(counts) << counts.error().display();
  // The other program's 5 stars come in before the sidecar is written.
  ASSERT_EQ(*counts, (XmpWriteCounts{2, 0, {}, 1}));
  EXPECT_EQ(record_of(photos_ / "old.xmp").rating, 5);
  const bool have_xmllint = marlun::testing::have_tool("xmllint");
  const bool have_exiftool = marlun::testing::have_tool("exiftool");
  // The checks above need no outside tool and have already run. From here each tool is used only
  // if it is installed.
  if (!have_xmllint && !have_exiftool) GTEST_SKIP() << "neither xmllint nor exiftool is installed";
  for (const char* name : {"new.xmp", "old.xmp"}) {
    const fs::path p = photos_ / name;
    if (have_xmllint) {
      EXPECT_TRUE(run_tool("xmllint --noout '" + p.string() + "' 2>&1")) << name;
    }
    if (have_exiftool) {
      // With -s3 exiftool prints bare values, one tag to a line and in the order asked for, and
      // -sep joins the list of subjects with a bar.
      auto out = run_tool("exiftool -s3 -XMP-xmp:Rating -XMP-xmp:Label -XMP-dc:Subject -sep '|' '" + p.string() + "'");
      ASSERT_TRUE(out) << name;
      const XmpRecord ours = record_of(p);
      // Builds the same text from our own reading: for three tags that is the rating, the label
      // and "a|b|c", each on its own line.
      std::string mine = fmt::format("{}\n{}\n", ours.rating.value_or(-1), ours.label.value_or(""));
      auto tags = collect_sidecar_tags(ours).value_or(std::vector<std::string>{});
      for (std::size_t i = 0; i < tags.size(); ++i) mine += (i ? "|" : "") + tags[i];
      mine += "\n";
      EXPECT_EQ(*out, mine) << name;
    }
  }
}

TEST_F(SidecarWriter, TheGateWritesOnlyWithTheSwitchOnAndFailsWhenItCannotBeRead) {
  const auto id = add({"gate.jpg", 4});
  // C++ has no arrays of length zero, so the empty list is a span of length 0 over an array with
  // one unused element.
  const std::int64_t none[] = {0};
  const std::int64_t one[] = {id};
  // 99 is a count that cannot come up here, so a failed call is not mistaken for zero sidecars
  // written.
  EXPECT_EQ(write_xmp_if_enabled(*lib_.db, std::span<const std::int64_t>(none, 0)).value_or(99), 0u);
  EXPECT_EQ(write_xmp_if_enabled(*lib_.db, one).value_or(99), 0u) << "writing is off by default";
  EXPECT_FALSE(fs::exists(photos_ / "gate.xmp"));
  ASSERT_TRUE(store_xmp_settings(*lib_.db, XmpSettings{true, true}));
  EXPECT_EQ(write_xmp_if_enabled(*lib_.db, one).value_or(99), 1u);
  EXPECT_TRUE(fs::exists(photos_ / "gate.xmp"));
  // Without its table the switch cannot be read. Even an empty list must then fail, so the
  // settings have to be read before the call looks at whether there is anything to write.
  lib_.sql("ALTER TABLE settings RENAME TO settings_away");
  EXPECT_FALSE(write_xmp_if_enabled(*lib_.db, std::span<const std::int64_t>(none, 0)));
  lib_.sql("ALTER TABLE settings_away RENAME TO settings");
}

}  // namespace
}  // namespace marlun
