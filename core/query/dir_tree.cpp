/*
 * Turns the stored relative paths of one folder's items into a nested tree of sub-directories with
 * item counts. build_dir_tree reads the folder and its paths in one database read,
 * add_dir_tree_path folds each path into a flat vector of counting nodes linked by index, and
 * build_dir_tree_node then walks that vector from node 0 to make the nested result. All paths must
 * be added before the walk, which only reads the nodes.
 */
#include "core/query/dir_tree.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/database/folder_locks.hpp"
#include "core/database/row_readers.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

struct FolderInfo {
  std::string name;
  std::string kind;
};

}  // namespace

DirTreeNode build_dir_tree_node(const std::vector<DirCountNode>& nodes, std::size_t index, const std::string& name,
                                const std::string& rel_path) {
  const DirCountNode& node = nodes[index];
  DirTreeNode out;
  out.rel_path = rel_path;
  out.name = name;
  out.item_count = static_cast<std::int64_t>(node.count);
  out.children.reserve(node.children.size());
  for (const auto& [child_name, child_index] : node.children) {
    // The root has an empty path, so its children get no leading slash: "a" first, then "a/b"
    // below it.
    const std::string child_path = rel_path.empty() ? child_name : rel_path + "/" + child_name;
    out.children.push_back(build_dir_tree_node(nodes, child_index, child_name, child_path));
  }
  if (out.children.size() >= 2) {
    std::vector<std::pair<std::string, DirTreeNode>> keyed;
    keyed.reserve(out.children.size());
    for (auto& c : out.children) keyed.emplace_back(lowercase_text(c.name), std::move(c));
    // The map hands the children over in byte order; stability is what keeps "Foto" ahead of
    // "foto" once both have the key "foto".
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t k = 0; k < keyed.size(); ++k) out.children[k] = std::move(keyed[k].second);
  }
  return out;
}

// Each directory on the way is counted, so a count covers everything below it: "a/b/x.jpg" adds
// one to the root, to "a" and to "a/b", while "x.jpg" adds one to the root alone.
void add_dir_tree_path(std::vector<DirCountNode>& nodes, std::string_view rel_path) {
  if (nodes.empty()) nodes.emplace_back();
  nodes[0].count += 1;
  std::size_t current = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel_path.find('/', start);
    if (slash == std::string_view::npos) break;  // the rest is the file's own name
    std::string dir(rel_path.substr(start, slash - start));
    auto it = nodes[current].children.find(dir);
    std::size_t next;
    if (it != nodes[current].children.end()) {
      next = it->second;
    } else {
      // The new index is the size before growth. Nodes are linked by index and looked up again
      // after emplace_back, because growing the vector can move them all and would leave a held
      // reference dangling.
      next = nodes.size();
      nodes.emplace_back();
      nodes[current].children.emplace(std::move(dir), next);
    }
    current = next;
    nodes[current].count += 1;
    start = slash + 1;
  }
}

Result<DirTreeNode> build_dir_tree(LibraryDb& db, std::int64_t folder_id) {
  FolderInfo folder;
  std::vector<std::string> paths;
  TRY_VOID(db.read([&](db::Connection& c) -> Status {
    auto st = TRY(c.prepare_cached("SELECT name, kind FROM folders WHERE id=?"));
    TRY_VOID(st.bind_args(folder_id));
    auto row = TRY(st.query_optional([](db::Row r) -> Result<FolderInfo> {
      return FolderInfo{TRY(r.text(0)), TRY(r.text(1))};
    }));
    if (!row) return fail(CoreError::not_found(fmt::format("folder {}", folder_id)));
    folder = std::move(*row);
    // Items hidden by a closed lock are not counted, as lists never show them.
    const bool locked = TRY(has_locked_folders(c));
    std::string sql =
        locked ? fmt::format(
                     "SELECT rel_path FROM items i WHERE folder_id=? AND missing=0 AND trashed_at_ms IS NULL\n"
                     "                       AND companion_of IS NULL AND {}",
                     LOCK_EXCLUSION_SQL)
               : std::string(
                     "SELECT rel_path FROM items WHERE folder_id=? AND missing=0 AND trashed_at_ms IS NULL\n"
                     "                       AND companion_of IS NULL");
    auto list = TRY(c.prepare_cached(sql));
    TRY_VOID(list.bind_args(folder_id));
    paths = TRY(collect_rows(list, next_text_row));
    return {};
  }));
  // This kind gets a root without children, whatever directories the paths contain; its count is
  // the number of paths read.
  if (folder.kind == "import") {
    DirTreeNode root;
    root.name = folder.name;
    root.item_count = static_cast<std::int64_t>(paths.size());
    return root;
  }
  std::vector<DirCountNode> nodes(1);
  for (const auto& p : paths) add_dir_tree_path(nodes, p);
  return build_dir_tree_node(nodes, 0, folder.name, "");
}

}  // namespace marlun
