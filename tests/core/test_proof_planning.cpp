// Photo and twin planning: which files of a directory make one picture.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/proof/planning.hpp"
#include "tests/core/proof_fixture.hpp"

using namespace marlun;
using marlun::testing::ProofItem;
using marlun::testing::ProofLibrary;

namespace {

// "primary<twin,twin>" by file name, photo after photo.
std::string plan_text(ProofLibrary& lib, const std::vector<std::int64_t>& ids) {
  auto plan = plan_proof_photos(*lib.db, ids);
  // A fatal ASSERT_TRUE needs a void function, so the failure is only recorded here and the
  // "<error>" text returned below makes the caller's comparison fail as well.
  EXPECT_TRUE(plan) << plan.error().display();
  if (!plan) return "<error>";
  auto name = [&](const PlannedFile& f) {
    EXPECT_TRUE(f.path.starts_with(lib.root.string() + "/")) << f.path;
    // The extra 1 drops the slash after the root: with a root of "/t/lib", "/t/lib/x/a.jpg"
    // becomes "x/a.jpg".
    return f.path.substr(lib.root.string().size() + 1);
  };
  std::string out;
  for (const PlannedPhoto& p : *plan) {
    if (!out.empty()) out += " ";
    out += name(p.primary);
    if (!p.companions.empty()) {
      out += "<";
      for (std::size_t k = 0; k < p.companions.size(); ++k) out += (k ? "," : "") + name(p.companions[k]);
      out += ">";
    }
  }
  return out;
}

// One row of the table: the library's items, the ids handed to the planner in that order, and the
// plan in plan_text form.
struct PlanCase {
  const char* what;
  std::vector<ProofItem> items;
  std::vector<std::int64_t> chosen;
  const char* want;
};

// Pictures come out in the order in which the chosen ids first reach them. With {3, 6, 5}, id 3
// opens the picture it shares with 5, id 6 opens b.jpg, and id 5 adds nothing more. An unchosen
// file can still join or lead: choosing only the TIFF, id 5, brings in the raw as primary and the
// other three as companions.
TEST(ProofPlanning, Table) {
  const PlanCase cases[] = {
      {"a visible raw beside the chosen JPEG is the primary", {{1, "a.jpg"}, {2, "a.CR2"}}, {1}, "a.CR2<a.jpg>"},
      {"a JPEG takes a HEIF", {{1, "a.jpg"}, {2, "a.heic"}}, {1, 2}, "a.jpg<a.heic>"},
      {"a JPEG does not take a PNG", {{1, "a.jpg"}, {2, "a.png"}}, {1, 2}, "a.jpg a.png"},
      {"stems ignore case", {{1, "IMG_1.JPG"}, {2, "img_1.cr2"}}, {1}, "img_1.cr2<IMG_1.JPG>"},
      {"two directories, two photos", {{1, "x/a.jpg"}, {2, "y/a.cr2"}}, {1, 2}, "x/a.jpg y/a.cr2"},
      {"the JPEG joins the last raw", {{1, "a.jpg"}, {2, "a.cr2"}, {3, "a.nef"}}, {1}, "a.nef<a.jpg>"},
      {"both raws chosen", {{1, "a.jpg"}, {2, "a.cr2"}, {3, "a.nef"}}, {2, 1}, "a.cr2 a.nef<a.jpg>"},
      {"raw takes dng, jpeg, heif and tiff",
       {{1, "a.arw"}, {2, "a.dng"}, {3, "a.jpeg"}, {4, "a.hif"}, {5, "a.tif"}},
       {5},
       "a.arw<a.dng,a.jpeg,a.hif,a.tif>"},
      {"ids 5 and 3 where 3 is the twin of 5", {{3, "a.jpg"}, {5, "a.cr2"}}, {5, 3}, "a.cr2<a.jpg>"},
      {"the twin first", {{3, "a.jpg"}, {5, "a.cr2"}, {6, "b.jpg"}}, {3, 6, 5}, "a.cr2<a.jpg> b.jpg"},
      {"repeated and unknown ids", {{1, "a.jpg"}, {2, "b.jpg"}}, {2, 1, 2, 77, 1}, "b.jpg a.jpg"},
      {"a video is a photo of its own", {{1, "a.mov"}, {2, "a.cr2"}}, {1, 2}, "a.mov a.cr2"},
      {"a trashed raw is no primary", {{1, "a.jpg"}, {.id = 2, .rel_path = "a.cr2", .trashed = true}}, {1}, "a.jpg"},
      {"a missing raw is no primary", {{1, "a.jpg"}, {.id = 2, .rel_path = "a.cr2", .missing = true}}, {1}, "a.jpg"},
      {"a companion is never a twin", {{1, "a.jpg"}, {.id = 2, .rel_path = "a.cr2", .companion_of = 1}}, {1}, "a.jpg"},
      {"a chosen companion goes alone",
       {{1, "a.jpg"}, {.id = 2, .rel_path = "a.cr2", .companion_of = 1}},
       {2, 1},
       "a.cr2 a.jpg"},
      {"a chosen trashed item goes alone",
       {{.id = 1, .rel_path = "a.jpg", .trashed = true}, {2, "a.cr2"}},
       {1},
       "a.jpg"},
      {"a backslash belongs to the name", {{1, "x\\a.jpg"}, {2, "a.cr2"}}, {1}, "x\\a.jpg"},
      {"stems by the last dot", {{1, "a.b.jpg"}, {2, "a.b.cr2"}, {3, "a.cr2"}}, {1}, "a.b.cr2<a.b.jpg>"},
      {"a leading dot is no extension", {{1, ".jpg"}, {2, ".jpg.cr2"}}, {1}, ".jpg.cr2<.jpg>"},
      {"Unicode case folding", {{1, "\u1ea2NH.jpg"}, {2, "\u1ea3nh.cr2"}}, {1, 2}, "\u1ea3nh.cr2<\u1ea2NH.jpg>"},
      {"no ids", {{1, "a.jpg"}}, {}, ""},
  };
  for (const auto& c : cases) {
    // Rows reuse the same ids and file names, so each one needs a library of its own.
    ProofLibrary lib;
    for (const auto& item : c.items) lib.add(item);
    EXPECT_EQ(plan_text(lib, c.chosen), c.want) << c.what;
  }
}

TEST(ProofPlanning, UnicodeStemsOfOneCaseAreOnePicture) {
  // The NOCASE range folds ASCII only: names that differ in non-ASCII case are
  // not found by it, while equal ones are, and the stem test folds fully.
  ProofLibrary lib;
  // Both names use the same lower-case letter and differ only in the extension, so choosing id 1
  // alone is enough to find the raw. The mixed-case pair in the table has both ids chosen.
  lib.add(1, "\u1ea3nh.jpg");
  lib.add(2, "\u1ea3nh.CR2");
  EXPECT_EQ(plan_text(lib, {1}), "\u1ea3nh.CR2<\u1ea3nh.jpg>");
}

TEST(ProofPlanning, LockedFilesNeitherLeadNorFollow) {
  ProofLibrary lib;
  lib.add(1, "a.jpg");
  lib.add(2, "a.cr2");
  lib.add(3, "b.cr2");
  lib.add(4, "b.jpg");
  // Locks the raw of each pair. Item 2 is not chosen and must not become the primary of a.jpg;
  // item 3 is chosen and must still stay apart from b.jpg.
  lib.lock_items({2, 3});
  EXPECT_EQ(plan_text(lib, {1, 4, 3}), "a.jpg b.jpg b.cr2");
  marlun::testing::open_all_folder_locks(*lib.db);
  // The same ids now give two pictures instead of three files: id 3 is already the primary of the
  // picture that id 4 opened.
  EXPECT_EQ(plan_text(lib, {1, 4, 3}), "a.cr2<a.jpg> b.cr2<b.jpg>");
}

TEST(ProofPlanning, PlannedFilesCarryTheirFacts) {
  ProofLibrary lib;
  lib.add(1, "d/A.JPG");
  lib.add(2, "d/A.Cr2");
  auto plan = plan_proof_photos(*lib.db, std::vector<std::int64_t>{1});
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->size(), 1u);
  const PlannedPhoto& p = (*plan)[0];
  // The chosen JPEG is id 1, yet the raw, id 2, leads. Paths keep their case while extensions are
  // lowered, so "d/A.Cr2" carries "cr2".
  EXPECT_EQ(p.primary, (PlannedFile{(lib.root / "d/A.Cr2").string(), "cr2", 2, 10, 1002}));
  EXPECT_EQ(p.companions, (std::vector<PlannedFile>{{(lib.root / "d/A.JPG").string(), "jpg", 1, 10, 1001}}));
}

TEST(ProofPlanning, OneSameStemQueryPerPicture) {
  ProofLibrary lib;
  lib.add(1, "a.jpg");
  lib.add(2, "a.cr2");
  lib.add(3, "A.heic");
  // The ids travel as the text of a JSON array, not as a vector.
  auto candidates = lib.db->read([](db::Connection& c) { return load_twin_candidates(c, "[1,2,3]"); });
  ASSERT_TRUE(candidates);
  EXPECT_EQ(candidates->chosen.size(), 3u);
  ASSERT_EQ(candidates->directories.size(), 1u);
  // All three files lie in the root, so they share one directory entry, and A.heic is found there
  // despite its capital letter.
  EXPECT_EQ(candidates->directories.begin()->second.size(), 3u);
}

TEST(ProofPlanning, TextRules) {
  EXPECT_EQ(proof_directory_of("a.jpg"), "");
  EXPECT_EQ(proof_directory_of("x/y/a.jpg"), "x/y");
  // Only a forward slash separates directories; a backslash is an ordinary character of the file
  // name.
  EXPECT_EQ(proof_directory_of("x\\a.jpg"), "");
  EXPECT_EQ(proof_file_stem("a.b.jpg"), "a.b");
  // A dot in first place starts no extension, so ".jpg" is its own stem. It is also the stem of
  // ".jpg.cr2", which is why the table pairs those two.
  EXPECT_EQ(proof_file_stem(".jpg"), ".jpg");
  EXPECT_EQ(proof_file_stem("noext"), "noext");
  // A trailing dot is cut off although nothing follows it.
  EXPECT_EQ(proof_file_stem("a."), "a");
}

}  // namespace
