#pragma once
// The sub-directories of a source folder with the number of items below each,
// built from the items' relative paths ("/" separated), not from the disk.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/records/library_rows.hpp"

namespace marlun {

using records::DirTreeNode;

struct DirCountNode {
  std::uint64_t count = 0;
  std::map<std::string, std::size_t> children;  // name -> index in the node list, by name bytes
};

// Children ordered by lower-cased name; equal lower-cased names keep byte order.
DirTreeNode build_dir_tree_node(const std::vector<DirCountNode>& nodes, std::size_t index, const std::string& name,
                                const std::string& rel_path);
// Adds one relative path to the counting nodes (node 0 is the root).
void add_dir_tree_path(std::vector<DirCountNode>& nodes, std::string_view rel_path);
Result<DirTreeNode> build_dir_tree(LibraryDb& db, std::int64_t folder_id);

}  // namespace marlun
