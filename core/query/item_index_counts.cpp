// Counting the rows: facets, the sidebar's counts and the lists' counts.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/query/item_index.hpp"
#include "core/query/item_index_internal.hpp"
#include "core/records/item_query.hpp"

namespace marlun {

namespace {

// Positions of ids (tags, folders) for counting in arrays: slot(id) is the
// position + 1, 0 for an id not listed.
class IdSlots {
 public:
  // Uses an array indexed by id when each id lies in 0 to kMaxDense, and a hash map otherwise. Ids
  // {3, 7} give an array of 8 entries with 1 at index 3 and 2 at index 7, the rest 0. An empty
  // list gives one zero entry, so every lookup returns 0. The ids should be distinct: for a
  // repeated id the array keeps the last position, the map the first.
  explicit IdSlots(const std::vector<std::int64_t>& ids) {
    std::int64_t max_id = 0;
    bool small = true;
    for (auto id : ids) {
      // One id out of range sends the whole list to the map: a negative id cannot index the array,
      // and a huge one would size it.
      if (id < 0 || id > kMaxDense) small = false;
      max_id = std::max(max_id, id);
    }
    if (small) {
      dense_.assign(static_cast<std::size_t>(max_id) + 1, 0);
      for (std::size_t k = 0; k < ids.size(); ++k)
        dense_[static_cast<std::size_t>(ids[k])] = static_cast<std::uint32_t>(k + 1);
    } else {
      use_map_ = true;
      for (std::size_t k = 0; k < ids.size(); ++k) map_.emplace(ids[k], static_cast<std::uint32_t>(k + 1));
    }
  }
  std::uint32_t slot(std::int64_t id) const {
    // The bounds check is what turns an id beyond the largest listed one into 0, rather than a
    // read past the array.
    if (!use_map_)
      return id >= 0 && static_cast<std::size_t>(id) < dense_.size() ? dense_[static_cast<std::size_t>(id)] : 0;
    auto it = map_.find(id);
    return it == map_.end() ? 0 : it->second;
  }

 private:
  // 4194304, so the array stays at about 16 MB of 4-byte entries at most.
  static constexpr std::int64_t kMaxDense = 1 << 22;
  bool use_map_ = false;
  std::vector<std::uint32_t> dense_;
  std::unordered_map<std::int64_t, std::uint32_t> map_;
};

std::vector<std::int64_t> tag_ids(const ItemIndexTables& t) {
  std::vector<std::int64_t> out;
  out.reserve(t.tags.size());
  for (const auto& tag : t.tags) out.push_back(tag.id);
  return out;
}

// Items of `set` per virtual folder, each counted in its own folders and in the folders above
// them that show their sub-folders' items, once however many of those it is in: (folder id,
// items) for every folder with any.
std::vector<std::pair<std::int64_t, std::int64_t>> vfolder_item_counts(const ItemColumns& c,
                                                                       const ItemIndexTables& tables,
                                                                       const ItemSet& set) {
  const TableMaps maps(tables);
  std::vector<std::int64_t> ids;
  for (const auto& v : tables.vfolders) ids.push_back(v.id);
  const IdSlots slots(ids);
  // Each folder with the folders above it that show their sub-folders' items, as slots.
  std::vector<std::vector<std::uint32_t>> counted_in(ids.size() + 1);
  for (std::size_t k = 0; k < tables.vfolders.size(); ++k) {
    const ItemIndexTables::VFolder* at = &tables.vfolders[k];
    std::vector<std::uint32_t>& chain = counted_in[k + 1];
    chain.push_back(static_cast<std::uint32_t>(k + 1));
    // The climb ends at the first parent that is not in the table or does not show its
    // sub-folders' items, even if folders further up do. For C in B in A, where B shows them and A
    // does not, C's items count in C and B.
    while (at->parent_id) {
      auto parent = maps.vfolder.find(*at->parent_id);
      if (parent == maps.vfolder.end() || !parent->second->show_subfolder_content) break;
      const std::uint32_t slot = slots.slot(parent->second->id);
      // Parent ids that form a loop would keep the climb going forever; meeting a slot already in
      // the chain ends it.
      if (std::find(chain.begin(), chain.end(), slot) != chain.end()) break;
      chain.push_back(slot);
      at = parent->second;
    }
  }
  std::vector<std::int64_t> n(ids.size() + 1, 0);
  // The row that last added to each slot, starting at a value no row has. An item in two
  // sub-folders of one parent reaches the parent twice, but the second time last[a] == r and it is
  // skipped.
  std::vector<std::size_t> last(ids.size() + 1, std::numeric_limits<std::size_t>::max());
  set.for_each([&](std::size_t r) {
    for (auto m : c.vfolders_of(r)) {
      const std::uint32_t slot = slots.slot(m);
      // A membership in a folder that the table does not list.
      if (slot == 0) continue;
      for (auto a : counted_in[slot]) {
        if (last[a] == r) continue;
        last[a] = r;
        ++n[a];
      }
    }
  });
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (std::size_t k = 0; k < ids.size(); ++k)
    if (n[k + 1] > 0) out.emplace_back(ids[k], n[k + 1]);
  return out;
}

void sort_counts(FacetCounts& out) {
  // Highest count first, ties by name. Names compare as text, so among equal counts the rating or
  // folder id "10" comes before "2".
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
}

// The column holds codes that index vocab.names, so each code must be below its size. Code 0
// stands for a row without a value and is reported just when with_null is set.
void code_counts(FacetCounts& out, const ItemSet& set, const std::vector<std::uint16_t>& column,
                 const Vocabulary& vocab, bool with_null) {
  std::vector<std::int64_t> n(vocab.names.size(), 0);
  set.for_each([&](std::size_t r) { ++n[column[r]]; });
  for (std::size_t k = with_null ? 0 : 1; k < n.size(); ++k)
    if (n[k] > 0) out.emplace_back(vocab.names[k], n[k]);
}

}  // namespace

Result<FacetCounts> ItemIndexView::facet(const ItemQuery& query, FacetKind facet) const {
  // The facet's own condition is left out of the match, so a filter on rating 5 still gets counts
  // for the other ratings, while the scope and the other conditions apply.
  const ItemSet set = TRY(match(query, facet));
  const ItemColumns& c = cols_;
  FacetCounts out;
  switch (facet) {
    case FacetKind::rating: {
      std::array<std::int64_t, 256> n{};
      // The cast maps a signed rating to an index from 0 to 255, so -1 is counted at 255; the loop
      // below applies the same cast to read it back.
      set.for_each([&](std::size_t r) { ++n[static_cast<std::uint8_t>(c.rating[r])]; });
      for (int v = -128; v < 128; ++v)
        if (n[static_cast<std::uint8_t>(v)] > 0) out.emplace_back(std::to_string(v), n[static_cast<std::uint8_t>(v)]);
      break;
    }
    case FacetKind::label:
      code_counts(out, set, c.label, c.labels, false);
      break;
    case FacetKind::ext:
      code_counts(out, set, c.ext, c.exts, false);
      break;
    case FacetKind::camera:
      code_counts(out, set, c.camera, c.cameras, false);
      break;
    case FacetKind::lens:
      code_counts(out, set, c.lens, c.lenses, false);
      break;
    case FacetKind::shape: {
      std::array<std::int64_t, 5> n{};
      // Shape is a set of bits, so an item with two of them counts under both and the counts can
      // add up to more than the items.
      set.for_each([&](std::size_t r) {
        for (int k = 0; k < 5; ++k)
          if (c.shape[r] & (1U << k)) ++n[static_cast<std::size_t>(k)];
      });
      for (std::size_t k = 0; k < n.size(); ++k)
        if (n[k] > 0) out.emplace_back(std::string(records::kShapeNames[k]), n[k]);
      break;
    }
    case FacetKind::clientMark: {
      std::int64_t regions = 0, notes = 0;
      set.for_each([&](std::size_t r) {
        if (c.flags[r] & kRowRegion) ++regions;
        if (c.flags[r] & kRowNote) ++notes;
      });
      if (regions > 0) out.emplace_back("regions", regions);
      if (notes > 0) out.emplace_back("notes", notes);
      break;
    }
    case FacetKind::tag: {
      const IdSlots slots(tag_ids(tables_));
      std::vector<std::int64_t> n(tables_.tags.size() + 1, 0);
      set.for_each([&](std::size_t r) {
        // Tags missing from the table all land in n[0], which the loop below does not read.
        for (auto t : c.tags_of(r)) ++n[slots.slot(t)];
      });
      for (std::size_t k = 0; k < tables_.tags.size(); ++k)
        if (n[k + 1] > 0) out.emplace_back(tables_.tags[k].name, n[k + 1]);
      break;
    }
    case FacetKind::vFolder:
      for (const auto& [id, n] : vfolder_item_counts(c, tables_, set)) out.emplace_back(std::to_string(id), n);
      break;
  }
  sort_counts(out);
  return out;
}

SidebarCounts ItemIndexView::sidebar() const {
  const ItemColumns& c = cols_;
  SidebarCounts s;
  std::int64_t in_folders = 0, tagged = 0;
  visible().for_each([&](std::size_t r) {
    // Trashed items add to the trash count alone; the return moves on to the next row, so the
    // counts below leave them out.
    if (c.flags[r] & kRowTrashed) {
      ++s.trash;
      return;
    }
    ++s.all;
    if (c.flags[r] & kRowViewed) ++s.recently_used;
    if (c.vfolder_count[r]) ++in_folders;
    if (c.tag_count[r]) ++tagged;
  });
  // Found by subtraction: 10 items of which 4 are in some folder leave 6 uncategorized.
  s.uncategorized = s.all - in_folders;
  s.untagged = s.all - tagged;
  const IdSlots slots(tag_ids(tables_));
  std::vector<char> used(tables_.tags.size() + 1, 0);
  // Goes over all rows, not just the visible ones, so a tag used solely on trashed items still
  // counts as used. used[0] collects tags missing from the table, and the sum starts after it.
  for (std::size_t r = 0; r < c.rows(); ++r)
    for (auto t : c.tags_of(r)) used[slots.slot(t)] = 1;
  for (std::size_t k = 1; k < used.size(); ++k) s.tags += used[k];
  return s;
}

std::vector<std::pair<std::int64_t, std::int64_t>> ItemIndexView::tag_counts() const {
  const ItemSet& kept = visible_rows().kept;
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const auto& tag : tables_.tags) {
    auto it = cols_.tag_rows.find(static_cast<std::int32_t>(tag.id));
    if (it == cols_.tag_rows.end()) continue;
    std::int64_t n = 0;
    for (std::uint32_t r : it->second) n += kept.test(r) ? 1 : 0;
    // Tags without a kept item are left out, whereas folder_counts lists a folder with 0.
    if (n > 0) out.emplace_back(tag.id, n);
  }
  return out;
}

std::unordered_map<std::int64_t, std::int64_t> ItemIndexView::folder_counts() const {
  const ItemSet& kept = visible_rows().kept;
  std::unordered_map<std::int64_t, std::int64_t> out;
  for (const auto& [folder, rows] : cols_.folder_rows) {
    std::int64_t n = 0;
    for (std::uint32_t r : rows) n += kept.test(r) ? 1 : 0;
    out.emplace(folder, n);
  }
  return out;
}

std::unordered_map<std::int64_t, std::int64_t> ItemIndexView::vfolder_counts() const {
  std::unordered_map<std::int64_t, std::int64_t> out;
  for (const auto& [id, n] : vfolder_item_counts(cols_, tables_, visible_rows().kept)) out.emplace(id, n);
  return out;
}

std::unordered_map<std::int64_t, ItemIndexView::TagUse> ItemIndexView::tag_uses() const {
  const ItemSet& kept = visible_rows().kept;
  std::unordered_set<std::int64_t> locked;
  if (!tables_.closed_locks.empty()) locked = TableMaps(tables_).locked(tables_.closed_locks);
  std::unordered_map<std::int64_t, TagUse> out;
  for (const auto& [tag, rows] : cols_.tag_rows) {
    if (rows.empty()) continue;
    TagUse use;
    // Without closed locks every tag with rows is shown. Otherwise one row outside the locked
    // folders is enough, and that row may be trashed, so a tag can have 0 items and still not be
    // hidden_only.
    bool shown = locked.empty();
    // The loop cannot stop once shown is true, because items still needs the remaining rows.
    for (std::uint32_t r : rows) {
      use.items += kept.test(r) ? 1 : 0;
      if (!shown && !any_member_of(cols_.vfolders_of(r), locked)) shown = true;
    }
    use.hidden_only = !shown;
    out.emplace(tag, use);
  }
  return out;
}

}  // namespace marlun
