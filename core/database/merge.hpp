#pragma once
// Pieces of the library merge and of the tag imports: ordering folder trees so
// that parents come first, and filtering incoming tag names.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/proof_readers.hpp"
#include "core/database/sqlite.hpp"

namespace marlun {

// One node of a folder tree; no parent for a root.
struct ParentLink {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent;
  friend bool operator==(const ParentLink&, const ParentLink&) = default;
};

// Positions into the input list of order_parents_first.
struct ParentOrder {
  std::vector<std::size_t> placed;    // insertion order: every parent before its children
  std::vector<std::size_t> unplaced;  // missing parent, cycle, or below one; input order
  friend bool operator==(const ParentOrder&, const ParentOrder&) = default;
};

ParentOrder order_parents_first(std::span<const ParentLink> links);

std::vector<ParentLink> collect_vfolder_parent_links(std::span<const MergeVFolderRow> rows);
std::vector<ParentLink> collect_smart_folder_parent_links(std::span<const MergeSmartFolderRow> rows);

// The first cell of each row when it is an integer, else 0.
std::vector<std::int64_t> collect_first_int_cells(std::span<const ValueRow> rows);

// Full Unicode lower-case mapping; the form in which tag names are compared.
std::string lowercase_tag_name(std::string_view name);

// The next name from pos on whose lower-cased form is not in lowered, unchanged;
// pos moves past it. Nothing when the list is exhausted.
std::optional<std::string_view> next_new_tag_name(std::span<const std::string> names, std::size_t& pos,
                                                  const std::unordered_set<std::string>& lowered);

}  // namespace marlun
