/*
 * Pins the exact order that the list-sorting helpers, the XMP edit routine and the companion-file
 * grouping must produce. Cases feed small literal inputs, mostly chosen so that case, accents,
 * ties or input position would expose a changed comparison. The cases share no state and can run
 * in any order. Grouping results pass through a local helper that flattens them to lists of paths,
 * so whole groupings compare with one equality check.
 */
#include <gtest/gtest.h>

#include "core/text/list_order.hpp"
#include "core/xmp/xmp_writer.hpp"

using namespace marlun;

namespace {

using Ids = std::vector<std::int64_t>;

TEST(ListOrder, VirtualFolderSortKeepsFirstPassForEqualNames) {
  const std::vector<VFolderOrderEntry> folders = {{1, "Ảnh 10", 0}, {2, "anh 9", 1}, {3, "ANH 09", 2}};
  // Descending is the exact reverse of ascending, so ids 2 and 3 swap as well instead of keeping
  // their input order.
  EXPECT_EQ(vfolder_sort_result(folders, true), (Ids{2, 3, 1}));
  EXPECT_EQ(vfolder_sort_result(folders, false), (Ids{1, 3, 2}));
  // Names differing just in case, with equal third fields, come out by ascending id: 4 before 7.
  EXPECT_EQ(vfolder_sort_result({{7, "Same", 0}, {4, "same", 0}}, true), (Ids{4, 7}));
  EXPECT_TRUE(vfolder_sort_result({}, true).empty());
  EXPECT_EQ(vfolder_sort_result({{5, "x", 3}}, false), (Ids{5}));
}

TEST(ListOrder, LowerCasedAndByteOrders) {
  // False in both directions means the two names are equivalent, so lowercasing must reach beyond
  // ASCII.
  EXPECT_FALSE(cmp_lowercase_name("Ảnh", "ảnh"));
  EXPECT_FALSE(cmp_lowercase_name("ảnh", "Ảnh"));
  EXPECT_TRUE(cmp_lowercase_name("anh", "ảnh"));
  EXPECT_TRUE(cmp_lowercase_name("a", "Z"));
  std::vector<std::string> bytes = {"a", "Z", "ns2", "ns10"};
  sort_string_list(bytes);
  EXPECT_EQ(bytes, (std::vector<std::string>{"Z", "a", "ns10", "ns2"}));
  std::vector<std::string> prefixes = {"ns2", "ns10"};
  sort_xmp_prefixes(prefixes);
  EXPECT_EQ(prefixes.front(), "ns10");
  std::vector<std::string> names = {"b", "A", "a", "B"};
  sort_proof_names_case_insensitive(names);
  // Equal names keep their input order: A came before a, and b before B.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b", "B"}));
}

TEST(ListOrder, XmpEdits) {
  const std::string text = "0123456789ABCDEFGH";
  // Offsets are half-open: 10 to 14 replaces ABCD, while 10 to 10 inserts. The insertion lands
  // first although it is listed second.
  auto r = apply_xmp_edits(text, {{10, 14, "[R]"}, {10, 10, "<i>"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "0123456789<i>[R]EFGH");
  auto touching = apply_xmp_edits(text, {{10, 12, "x"}, {5, 10, "y"}});
  ASSERT_TRUE(touching);
  // Sharing boundary 10 is not an overlap; the edits are applied by position, not list order.
  EXPECT_EQ(*touching, "01234yxCDEFGH");
  auto two = apply_xmp_edits(text, {{3, 3, "first"}, {3, 3, "second"}});
  EXPECT_EQ(*two, "012firstsecond3456789ABCDEFGH");
  auto overlap = apply_xmp_edits(text, {{10, 14, "a"}, {5, 12, "b"}});
  ASSERT_FALSE(overlap);
  EXPECT_EQ(overlap.error().display(), "invalid argument: xmp: overlapping edits");
  // The text has 18 bytes, so an end of 30 is rejected rather than clamped.
  EXPECT_FALSE(apply_xmp_edits(text, {{17, 30, "x"}}));
  EXPECT_FALSE(apply_xmp_edits(text, {{5, 4, "x"}}));
}

TEST(ListOrder, SmallOrderings) {
  Ids ids = {5, -2, 0, 9};
  sort_ids_unstable(ids);
  EXPECT_EQ(ids, (Ids{-2, 0, 5, 9}));
  std::vector<FinalFolderEntry> f = {{2, "a", "/x"}, {1, "b", "/y"}, {1, "Z", "/z"}};
  sort_final_folders(f);
  // Z before b within folder 1 shows that paths compare by case, since a caseless order would put
  // b first.
  EXPECT_EQ(f[0].rel_path, "Z");
  EXPECT_EQ(f[1].rel_path, "b");
  EXPECT_EQ(f[2].folder_id, 2);
  std::vector<FinalFileRecord> recs = {{"b.jpg", "Sub"}, {"A.jpg", "sub"}, {"c.jpg", ""}};
  sort_final_records_case_insensitive(recs);
  EXPECT_EQ(recs[0].file_name, "c.jpg");
  EXPECT_EQ(recs[1].file_name, "A.jpg");
  auto refs = sort_round_photo_refs({{"p2", "two"}, {"p1", "one"}, {"p2", "two again"}});
  // For the repeated key p2, the later value wins.
  EXPECT_EQ(refs, (std::vector<std::pair<std::string, std::string>>{{"p1", "one"}, {"p2", "two again"}}));
}

std::vector<std::vector<std::string>> grouped(std::vector<std::string> paths) {
  std::vector<CompanionRow> rows;
  std::int64_t id = 0;
  // Ids count up from 1 in input order. The extension is whatever follows the last dot, with its
  // case kept.
  for (auto& p : paths) rows.push_back({p, p.substr(p.rfind('.') + 1), ++id, 0, 0});
  std::vector<std::vector<std::string>> out;
  for (const auto& g : group_companion_files(std::move(rows))) {
    std::vector<std::string> names = {g.primary.path};
    for (const auto& c : g.companions) names.push_back(c.path);
    out.push_back(std::move(names));
  }
  return out;
}

TEST(ListOrder, CompanionGrouping) {
  using G = std::vector<std::vector<std::string>>;
  // Each raw file heads its own group, and the JPEG joins just one of them.
  EXPECT_EQ(grouped({"/d/a.jpg", "/d/a.nef", "/d/a.cr2"}), (G{{"/d/a.cr2"}, {"/d/a.nef", "/d/a.jpg"}}));
  EXPECT_EQ(grouped({"/d/b.heic", "/d/b.JPG", "/d/b.NEF"}), (G{{"/d/b.NEF", "/d/b.JPG", "/d/b.heic"}}));
  EXPECT_EQ(grouped({"/d/a.heic", "/d/a.jpg"}), (G{{"/d/a.jpg", "/d/a.heic"}}));
  EXPECT_EQ(grouped({"/d/a.png", "/d/a.heic"}), (G{{"/d/a.heic"}, {"/d/a.png"}}));
  EXPECT_EQ(grouped({"/d/a.txt"}), G{});
  // Stems match regardless of case but directories keep files apart, and groups come out by path,
  // not input order.
  EXPECT_EQ(grouped({"/e/a.jpg", "/d/a.dng", "/d/A.tif"}), (G{{"/d/a.dng", "/d/A.tif"}, {"/e/a.jpg"}}));
  EXPECT_EQ(companion_rank_of_ext("JPG"), 4);
  EXPECT_EQ(companion_rank_of_ext("tif"), 4);
  EXPECT_EQ(companion_rank_of_ext(""), 4);
  EXPECT_EQ(companion_rank_of_ext("rw2"), 0);
  EXPECT_EQ(companion_rank_of_ext("dng"), 1);
  EXPECT_EQ(companion_rank_of_ext("hif"), 3);
}

}  // namespace
