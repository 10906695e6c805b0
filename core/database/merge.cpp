/*
 * Orders folder trees for insertion and sifts incoming tag names, all in memory. The link
 * collectors keep row order, so the positions order_parents_first returns also index the rows the
 * links came from.
 */
#include "core/database/merge.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace marlun {

ParentOrder order_parents_first(std::span<const ParentLink> links) {
  ParentOrder out;
  std::unordered_set<std::int64_t> placed_ids;
  std::vector<std::size_t> pending(links.size());
  for (std::size_t i = 0; i < pending.size(); ++i) pending[i] = i;
  std::vector<std::size_t> waiting;
  for (;;) {
    waiting.clear();
    for (std::size_t p : pending) {
      const auto& link = links[p];
      // A parent placed earlier in the same pass counts. For links {2, parent 1}, {1, no parent},
      // the first pass places position 1 and the second position 0.
      if (!link.parent || placed_ids.contains(*link.parent)) {
        placed_ids.insert(link.id);
        out.placed.push_back(p);
      } else {
        waiting.push_back(p);
      }
    }
    // A pass that places nothing would repeat forever: what still waits has a missing parent or
    // sits in or below a cycle.
    if (waiting.empty() || waiting.size() == pending.size()) break;
    std::swap(pending, waiting);
  }
  // Each pass keeps the waiting positions in input order.
  out.unplaced = std::move(waiting);
  return out;
}

std::vector<ParentLink> collect_vfolder_parent_links(std::span<const MergeVFolderRow> rows) {
  std::vector<ParentLink> links;
  links.reserve(rows.size());
  for (const auto& r : rows) links.push_back(ParentLink{r.id, r.parent_id});
  return links;
}

std::vector<ParentLink> collect_smart_folder_parent_links(std::span<const MergeSmartFolderRow> rows) {
  std::vector<ParentLink> links;
  links.reserve(rows.size());
  for (const auto& r : rows) links.push_back(ParentLink{r.id, r.parent_id});
  return links;
}

std::vector<std::int64_t> collect_first_int_cells(std::span<const ValueRow> rows) {
  std::vector<std::int64_t> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    const std::int64_t* v = row.empty() ? nullptr : std::get_if<std::int64_t>(&row.front().v);
    // The 0 keeps one entry per row, so positions still match; a stored 0 looks the same.
    out.push_back(v ? *v : 0);
  }
  return out;
}

std::string lowercase_tag_name(std::string_view name) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
  // The root locale keeps keys the same on every machine; Turkish rules would map "I" to a dotless
  // i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::optional<std::string_view> next_new_tag_name(std::span<const std::string> names, std::size_t& pos,
                                                  const std::unordered_set<std::string>& lowered) {
  while (pos < names.size()) {
    const std::string& name = names[pos++];
    // The view points into names, which must outlive it. A repeated name comes back again unless
    // the caller adds its lower-cased form to lowered between calls.
    if (!lowered.contains(lowercase_tag_name(name))) return std::string_view(name);
  }
  return std::nullopt;
}

}  // namespace marlun
