// Partial names, numbered names, commits and the sidecar text.

#include <fstream>

#include "ingest/engine/sidecar.hpp"
#include "tests/ingest/engine/engine_fixture.hpp"

namespace marlun::ingest::testing {
namespace {

// Tests the naming and commit helpers and the sidecar writer directly, without a full run.
// SharedFor builds the smallest engine state those helpers accept, around a FileOps that is either
// the real one or a FaultOps with injected failures. Names that the helpers hand out are
// remembered in that shared state, so a test that needs a fresh start builds a new SharedFor. The
// sidecar tests need no such state: they compare the built text whole and then check what a failed
// write leaves in the folder.
struct SharedFor {
  IngestJob job;
  IngestEnv env;
  std::atomic<bool> cancel{false};
  // Declared after job and cancel because it is initialised from them; members are built in the
  // order of declaration.
  EngineShared shared{job, cancel, [](const IngestEvent&) {}, CardRecord{}, std::filesystem::path()};
  explicit SharedFor(FileOps& ops) {
    env.ops = &ops;
    // Points into this same object, so a SharedFor has to stay where it was built, and the FileOps
    // passed in must outlive it.
    shared.env = &env;
    shared.ops = &ops;
    // A fixed tag lets a test work out the partial's name and put the file there before it calls
    // the commit.
    shared.partial_tag = "p012345678";
  }
};

// The partial lies in the target's own folder, so the final move stays within one file system. An
// empty tag still keeps its separator, hence the two dots in the second case.
TEST(PartialFileName, SitsBesideTheTargetHidden) {
  struct Case {
    const char* tag;
    const char* target;
    const char* partial;
  };
  for (const Case& c : {Case{"p012345678", "/d/Show/IMG_0001.CR3", "/d/Show/.IMG_0001.CR3.p012345678.marlun-part"},
                        Case{"", "/d/Show/IMG_0001.CR3", "/d/Show/.IMG_0001.CR3..marlun-part"},
                        Case{"t", "/d/README", "/d/.README.t.marlun-part"}})
    EXPECT_EQ(partial_file_name(c.tag, c.target), std::filesystem::path(c.partial)) << c.target;
}

// The number goes before the last extension: "a.tar.gz" becomes "a.tar_2.gz". A leading dot does
// not start an extension, so ".hidden" gets its number at the end, and the bare dot of "name." is
// dropped.
TEST(NextConflictName, NumbersTheStem) {
  marlun::testing::TempDir tmp;
  struct Case {
    const char* name;
    const char* first;
    const char* second;
  };
  for (const Case& c : {Case{"IMG_0001.CR3", "IMG_0001_2.CR3", "IMG_0001_3.CR3"},
                        Case{"README", "README_2", "README_3"}, Case{".hidden", ".hidden_2", ".hidden_3"},
                        Case{"a.tar.gz", "a.tar_2.gz", "a.tar_3.gz"}, Case{"name.", "name_2", "name_3"}}) {
    SharedFor s(system_file_ops());
    EXPECT_EQ(next_conflict_name(s.shared, tmp / c.name), tmp / c.first) << c.name;
    // No file was created in between, so getting _3 here shows that the first call reserved _2.
    // Without that, two workers could be given the same name.
    EXPECT_EQ(next_conflict_name(s.shared, tmp / c.name), tmp / c.second) << c.name;
  }
}

TEST(NextConflictName, SkipsReservedAndExistingNames) {
  marlun::testing::TempDir tmp;
  SharedFor s(system_file_ops());
  // Reserved in lower case and asked for in upper case: the key ignores case, so _2 is taken. _3
  // exists on disk, which leaves _4.
  s.shared.reserved_names.insert(reserved_key(tmp / "img_0001_2.cr3"));
  marlun::testing::write_file(tmp / "IMG_0001_3.CR3", "x");
  EXPECT_EQ(next_conflict_name(s.shared, tmp / "IMG_0001.CR3"), tmp / "IMG_0001_4.CR3");
}

TEST(CommitPartialFile, TakesTheNextNameWhenTheTargetAppeared) {
  marlun::testing::TempDir tmp;
  SharedFor s(system_file_ops());
  PlannedDest d{tmp / "IMG_0001.CR3", 0, 0, DestState::Write};
  // The partial is named after the planned target, so it must be written before the commit changes
  // d.path.
  marlun::testing::write_file(partial_file_name(s.shared.partial_tag, d.path), "copy");
  marlun::testing::write_file(tmp / "IMG_0001.CR3", "other");
  EXPECT_FALSE(commit_partial_file(s.shared, d).has_value());
  // The commit writes the name it really used back into the plan, where later steps can read it.
  EXPECT_EQ(d.path, tmp / "IMG_0001_2.CR3");
  EXPECT_EQ(read_all(d.path), "copy");
  EXPECT_EQ(read_all(tmp / "IMG_0001.CR3"), "other");
}

TEST(CommitPartialFile, GivesUpAfterFiveTakenNamesAndRemovesThePartial) {
  marlun::testing::TempDir tmp;
  FaultOps ops;
  // Every name appears just before the move.
  ops.before = [](Op op, const std::filesystem::path& p) {
    // For a rename the hook gets the target path, so whichever name the commit tries is occupied
    // just before the move.
    if (op == Op::rename) marlun::testing::write_file(p, "racer");
  };
  SharedFor s(ops);
  PlannedDest d{tmp / "A.JPG", 0, 0, DestState::Write};
  // Worked out before the commit, which changes d.path and with it the name this call would give.
  const auto partial = partial_file_name(s.shared.partial_tag, d.path);
  marlun::testing::write_file(partial, "copy");
  auto error = commit_partial_file(s.shared, d);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, IngestErrorCode::NoFreeName);
  // Each attempt numbers the name the one before it tried.
  EXPECT_EQ(error->detail, (tmp / "A_2_2_2_2_2.JPG").string());
  EXPECT_FALSE(std::filesystem::exists(partial));
}

TEST(FileErrorFromIo, NamesTheKindsThePageWords) {
  struct Case {
    int err;
    std::optional<std::string> os;
  };
  for (const Case& c : {Case{ENOENT, "notFound"}, Case{EACCES, "denied"}, Case{EROFS, "readOnly"}, Case{ENOSPC, "full"},
                        Case{EDQUOT, "full"}, Case{EIO, std::nullopt}}) {
    const auto e = os_error(IngestErrorCode::Write, std::filesystem::path("/d/x"), c.err);
    // EIO has no word of its own, but the system's text is still set, so the page has something to
    // show.
    EXPECT_EQ(e.os, c.os) << c.err;
    EXPECT_EQ(e.detail, "/d/x");
    EXPECT_TRUE(e.osText.has_value());
  }
}

// Stops inside the opening rdf:Description tag. Each expected middle must therefore add its
// attributes, if it has any, and then close the tag with ">".
const std::string kHead =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Marlun\">\n"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "<rdf:Description rdf:about=\"\"\n"
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
    "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
    "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
    "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
    "xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\"";
const std::string kTail = "  </rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>\n";

TEST(BuildIngestXmp, Packets) {
  struct Case {
    const char* name;
    XmpFields fields;
    bool dates;
    std::int64_t ms;
    std::uint8_t rating;
    std::string middle;
  };
  const std::int64_t may1_11 = 1714561200000;  // 2024-05-01T11:00:00Z
  // The four fields are, in order, creator, rights, description and headline. Rating 7 is capped
  // at 5 and rating 0 writes no attribute. Times are cut down to the whole second, also before
  // 1970: -1 ms gives 23:59:59 on the last day of 1969, where rounding towards zero would give
  // midnight.
  const std::vector<Case> cases = {
      {"empty", {}, false, may1_11, 0, ">\n"},
      {"rating_capped", {}, false, 0, 7, "\n    xmp:Rating=\"5\">\n"},
      {"dates",
       {},
       true,
       may1_11 + 999,
       0,
       "\n    photoshop:DateCreated=\"2024-05-01T11:00:00+00:00\"\n    "
       "exif:DateTimeOriginal=\"2024-05-01T11:00:00+00:00\">\n"},
      {"before_epoch",
       {},
       true,
       -1,
       0,
       "\n    photoshop:DateCreated=\"1969-12-31T23:59:59+00:00\"\n    "
       "exif:DateTimeOriginal=\"1969-12-31T23:59:59+00:00\">\n"},
      {"rights_trimmed",
       {"", "  © Studio  ", "", ""},
       false,
       0,
       0,
       "\n    xmpRights:Marked=\"True\">\n   <dc:rights>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">© "
       "Studio</rdf:li>\n"
       "    </rdf:Alt>\n   </dc:rights>\n"},
      {"headline_escaped",
       {"", "", "", "A&B <\"x\">"},
       false,
       0,
       0,
       "\n    photoshop:Headline=\"A&amp;B &lt;&quot;x&quot;&gt;\">\n"},
      {"client_controls_dropped",
       {"", "", "Ann\n\tO'Neil", ""},
       false,
       0,
       0,
       ">\n   <dc:description>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">AnnO'Neil</rdf:li>\n    </rdf:Alt>\n"
       "   </dc:description>\n"},
      {"noncharacters_dropped",
       {"", "", "", "Show\uFFFE\uFFFF 1"},
       false,
       0,
       0,
       "\n    photoshop:Headline=\"Show 1\">\n"},
      {"studio",
       {"Studio", "", "", ""},
       false,
       0,
       0,
       ">\n   <dc:creator>\n    <rdf:Seq>\n     <rdf:li>Studio</rdf:li>\n    </rdf:Seq>\n   </dc:creator>\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_ingest_xmp(c.fields, c.dates, c.ms, c.rating), kHead + c.middle + kTail) << c.name;
}

TEST(WriteIngestSidecar, NeverReplacesAndNeverLeavesAHalfFile) {
  marlun::testing::TempDir tmp;
  const XmpFields fields{"Studio", "", "", ""};
  {
    // An existing sidecar stays as it is.
    marlun::testing::write_file(tmp / "a.xmp", "mine");
    auto r = write_ingest_sidecar(system_file_ops(), tmp / "a.xmp", fields, false, 0, 0);
    ASSERT_TRUE(r.has_value());
    // Not an error: the caller can tell a sidecar it wrote from one that was there before.
    EXPECT_EQ(*r, SidecarWrite::PresentAlready);
    EXPECT_EQ(read_all(tmp / "a.xmp"), "mine");
  }
  {
    // A full disk mid-write: no sidecar under the name, so a later run writes it.
    FaultOps ops;
    ops.faults.push_back({Op::write, "b.xmp", ENOSPC});
    auto r = write_ingest_sidecar(ops, tmp / "b.xmp", fields, false, 0, 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ENOSPC);
    EXPECT_FALSE(std::filesystem::exists(tmp / "b.xmp"));
    // The one entry is a.xmp from the block above, so the failed write left no temporary file
    // under another name either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), std::filesystem::directory_iterator()), 1);
    // The retry succeeds because the failure left nothing under the name; a half-written b.xmp
    // would have been taken for an existing sidecar and kept.
    auto again = write_ingest_sidecar(system_file_ops(), tmp / "b.xmp", fields, false, 0, 0);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, SidecarWrite::Written);
    EXPECT_EQ(read_all(tmp / "b.xmp"), build_ingest_xmp(fields, false, 0, 0));
  }
  {
    // A flush failure too.
    FaultOps ops;
    // The bytes were written but may not be on the disk, so this counts as a failure and the name
    // must stay free.
    ops.faults.push_back({Op::fsync, "c.xmp", EIO});
    EXPECT_FALSE(write_ingest_sidecar(ops, tmp / "c.xmp", fields, false, 0, 0).has_value());
    EXPECT_FALSE(std::filesystem::exists(tmp / "c.xmp"));
  }
}

}  // namespace
}  // namespace marlun::ingest::testing
