/*
 * Checks the folder tree that is built from item paths, with a count on each node. Most cases feed
 * paths straight to add_dir_tree_path and build_dir_tree_node, and shape_of turns the result into
 * one line of text to compare. The last test goes through build_dir_tree and a real database,
 * where the state of an item decides whether it counts at all.
 */
#include <gtest/gtest.h>

#include "core/query/dir_tree.hpp"
#include "tests/support/library_fixture.hpp"

using namespace marlun;

namespace {

// "name(count)[children]" in result order, relative paths checked separately.
std::string shape_of(const DirTreeNode& n) {
  std::string s = n.name + "(" + std::to_string(n.item_count) + ")";
  if (!n.children.empty()) {
    s += "[";
    // Each child is written by the same function, with a comma before all but the first, so x with
    // y and z below it reads x(3)[y(1),z(2)].
    for (std::size_t k = 0; k < n.children.size(); ++k) s += (k ? "," : "") + shape_of(n.children[k]);
    s += "]";
  }
  return s;
}

DirTreeNode tree_of(const std::vector<std::string>& paths, const std::string& root = "Photos") {
  // The list starts with one empty node, the root at index 0. Paths are added below it, and the
  // build starts from that same index.
  std::vector<DirCountNode> nodes(1);
  for (const auto& p : paths) add_dir_tree_path(nodes, p);
  return build_dir_tree_node(nodes, 0, root, "");
}

TEST(DirTree, FromPathsToSortedNodes) {
  struct Case {
    std::vector<std::string> paths;
    std::string want;
  };
  // A count covers the whole subtree: x(3) is one item in y plus two in z. Names differing only in
  // case stay separate folders; they sort together, upper case first, and accented Ảnh comes after
  // Zeta.
  const Case cases[] = {
      {{}, "Photos(0)"},
      {{"a.jpg", "b.jpg"}, "Photos(2)"},
      {{"a.jpg", "2024/x.jpg", "2024/b/y.jpg"}, "Photos(3)[2024(2)[b(1)]]"},
      {{"a.jpg", "Trip/b.jpg", "trip2/c.jpg", "Trip/Day 1/d.jpg"}, "Photos(4)[Trip(2)[Day 1(1)],trip2(1)]"},
      {{"beta/1", "Alpha/1", "alpha/1", "Beta/1"}, "Photos(4)[Alpha(1),alpha(1),Beta(1),beta(1)]"},
      {{"b/1", "A/1", "C/1"}, "Photos(3)[A(1),b(1),C(1)]"},
      {{"raw/1", "Raw/1"}, "Photos(2)[Raw(1),raw(1)]"},
      {{"x/y/1", "x/z/1", "x/z/2"}, "Photos(3)[x(3)[y(1),z(2)]]"},
      {{"a\\b\\c.jpg"}, "Photos(1)"},  // a backslash is part of a name
      {{"Ảnh/1", "anh/1", "Zeta/1"}, "Photos(3)[anh(1),Zeta(1),Ảnh(1)]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(shape_of(tree_of(c.paths)), c.want);
  }
  auto many = std::vector<std::string>{};
  // Added in falling order, so the result cannot be sorted by accident. Names compare as text,
  // which puts D10 right after D1 and ahead of D2.
  for (int k = 30; k > 0; --k) many.push_back("D" + std::to_string(k) + "/f");
  auto t = tree_of(many);
  ASSERT_EQ(t.children.size(), 30u);
  EXPECT_EQ(t.children.front().name, "D1");
  EXPECT_EQ(t.children[1].name, "D10");
}

TEST(DirTree, RelativePathsJoinWithSlash) {
  auto t = tree_of({"a/b/c/d/e/f.jpg"});
  const DirTreeNode* n = &t;
  EXPECT_EQ(n->rel_path, "");
  const char* want[] = {"a", "a/b", "a/b/c", "a/b/c/d", "a/b/c/d/e"};
  for (const char* w : want) {
    // Must hold before children[0] is taken below.
    ASSERT_EQ(n->children.size(), 1u);
    n = &n->children[0];
    EXPECT_EQ(n->rel_path, w);
    EXPECT_EQ(n->item_count, 1);
  }
  // The last part of a path is the file, which adds to the counts but gets no node.
  EXPECT_TRUE(n->children.empty());
}

TEST(DirTree, CountsListedItemsOfTheFolder) {
  marlun::testing::TestLibrary lib;
  lib.sql(R"SQL(
INSERT INTO folders(id,path,name,added_at_ms,kind) VALUES(1,'/p','Photos',0,'dir'),(2,'/i','Imports',0,'import');
INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,missing,trashed_at_ms,companion_of) VALUES
 (1,1,'a.jpg','a.jpg','jpg',1,0,0,0,NULL,NULL),
 (2,1,'2024/x.jpg','x.jpg','jpg',1,0,0,0,NULL,NULL),
 (3,1,'2024/b/y.jpg','y.jpg','jpg',1,0,0,0,NULL,NULL),
 (4,1,'gone/m.jpg','m.jpg','jpg',1,0,0,1,NULL,NULL),
 (5,1,'bin/t.jpg','t.jpg','jpg',1,0,0,0,7,NULL),
 (6,1,'2024/b/y.cr3','y.cr3','cr3',1,0,0,0,NULL,3),
 (7,2,'2023/q.jpg','q.jpg','jpg',1,0,0,0,NULL,NULL),
 (8,2,'2023/r.jpg','r.jpg','jpg',1,0,0,0,NULL,NULL);
)SQL");
  auto t = build_dir_tree(*lib.db, 1);
  ASSERT_TRUE(t) << t.error().display();
  // Items 1, 2 and 3 count. Item 4 is missing, 5 is trashed and 6 is a companion of 3, and the
  // folders gone and bin, which hold nothing else, do not appear.
  EXPECT_EQ(shape_of(*t), "Photos(3)[2024(2)[b(1)]]");
  auto imports = build_dir_tree(*lib.db, 2);
  ASSERT_TRUE(imports);
  // Both items lie under 2023/, yet a folder of kind 'import' gives a single node without
  // subfolders.
  EXPECT_EQ(shape_of(*imports), "Imports(2)");
  auto missing = build_dir_tree(*lib.db, 9);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "not found: folder 9");

  // Items hidden by a closed lock count nowhere, as lists never show them.
  lib.sql(
      "INSERT INTO vfolders(id,name,created_ms) VALUES(1,'v',0);"
      "INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(1,3);"
      "INSERT INTO vfolder_locks(vfolder_id,hash,unlocked) VALUES(1,'$argon2id$x',0)");
  // The lock hides item 3, the one listed item in 2024/b, so b disappears and both 2024 and the
  // root drop by one.
  EXPECT_EQ(shape_of(*build_dir_tree(*lib.db, 1)), "Photos(2)[2024(1)]");
  marlun::testing::open_all_folder_locks(*lib.db);
  EXPECT_EQ(shape_of(*build_dir_tree(*lib.db, 1)), "Photos(3)[2024(2)[b(1)]]");
}

}  // namespace
