/*
 * Puts in-memory lists into their fixed orders and gathers the files of one picture into groups.
 * Except for the plain id sort, the sorts are stable, so elements that compare equal keep the
 * order they came in; vfolder_sort_result and sort_round_photo_refs build on that. Grouping
 * buckets rows by folder and lower-cased stem, ranks each bucket by extension, then walks it once
 * to split it into primaries and companions.
 */
#include "core/text/list_order.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "core/text/text_fold.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

// Computes one key per item up front, so a costly key such as a lower-cased name is not rebuilt at
// each comparison. The items are moved into the pairs and back, not copied.
template <class T, class Key>
void stable_sort_by_key(std::vector<T>& items, Key key) {
  std::vector<std::pair<std::string, T>> keyed;
  keyed.reserve(items.size());
  for (auto& item : items) {
    auto k = key(item);
    keyed.emplace_back(std::move(k), std::move(item));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) items[i] = std::move(keyed[i].second);
}

// Lower case and without a dot, as group_companion_files compares them. PNG and TIFF are admitted
// here but rank 4, so they can join a raw or a DNG, not a JPEG.
constexpr std::array<std::string_view, 35> kCompanionExts{
    "arw", "cr2", "cr3", "crw", "nef",  "nrw",  "raf",  "orf", "rw2", "pef", "srw", "srf",
    "sr2", "3fr", "fff", "iiq", "erf",  "mef",  "mos",  "mrw", "x3f", "kdc", "dcr", "rwl",
    "raw", "dng", "jpg", "jpe", "jpeg", "heic", "heif", "hif", "png", "tif", "tiff"};

// The root keeps its slash: "/a/b.jpg" gives "/a", "/b.jpg" gives "/", and a bare name gives an
// empty text.
std::string parent_text(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

// Cuts at the last dot: "a.b.jpg" gives "a.b". A name whose one dot comes first, such as ".jpg",
// stays whole.
std::string stem_of(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return std::string(name);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

// A raw takes anything but another raw, a DNG takes ranks 2 to 4, a JPEG takes HEIF alone, and
// higher ranks take nothing.
bool joins(std::uint8_t primary, std::uint8_t rank) {
  return (primary == 0 && rank != 0) || (primary == 1 && rank > 1) || (primary == 2 && rank == 3);
}

}  // namespace

bool cmp_lowercase_name(std::string_view a, std::string_view b) { return lowercase_text(a) < lowercase_text(b); }

void sort_vfolders_by_order(std::vector<VFolderOrderEntry>& folders) {
  std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
    return a.sort_order != b.sort_order ? a.sort_order < b.sort_order : a.id < b.id;
  });
}

void sort_vfolders_natural(std::vector<FoldedVFolderName>& names, bool asc) {
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return less_natural_order(a.folded, b.folded); });
  // Reversing also flips names that compare equal, so their earlier order comes out backwards too.
  if (!asc) std::reverse(names.begin(), names.end());
}

// The first pass settles ties of the second: "Day 1" and "Day 01" are equal in natural order, so
// sort_order and then id decide between them.
std::vector<std::int64_t> vfolder_sort_result(std::vector<VFolderOrderEntry> folders, bool asc) {
  sort_vfolders_by_order(folders);
  std::vector<FoldedVFolderName> names;
  names.reserve(folders.size());
  for (const auto& f : folders) names.push_back({fold_search_text(f.name), f.id});
  sort_vfolders_natural(names, asc);
  std::vector<std::int64_t> ids;
  ids.reserve(names.size());
  for (const auto& n : names) ids.push_back(n.id);
  return ids;
}

void sort_xmp_prefixes(std::vector<std::string>& prefixes) { std::stable_sort(prefixes.begin(), prefixes.end()); }

// An insertion at byte 5 (5, 5) comes before a replacement starting there (5, 9).
void sort_xmp_spans(std::vector<XmpEdit>& edits) {
  std::stable_sort(edits.begin(), edits.end(),
                   [](const auto& a, const auto& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
}

void sort_ids_unstable(std::vector<std::int64_t>& ids) { std::sort(ids.begin(), ids.end()); }

void sort_final_folders(std::vector<FinalFolderEntry>& folders) {
  std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
    return a.folder_id != b.folder_id ? a.folder_id < b.folder_id : a.rel_path < b.rel_path;
  });
}

void sort_string_list(std::vector<std::string>& texts) { std::stable_sort(texts.begin(), texts.end()); }

void sort_final_records_case_insensitive(std::vector<FinalFileRecord>& records) {
  sort_final_records_case_insensitive(records, [](const FinalFileRecord& r) {
    return FinalFileRecordView{r.file_name, r.rel_dir};
  });
}

// "JPG" would get 4, so callers lower-case the extension first.
std::uint8_t companion_rank_of_ext(std::string_view ext) {
  static constexpr std::array<std::string_view, 25> kRaw{"3fr", "arw", "cr2", "cr3", "crw", "dcr", "erf", "fff", "iiq",
                                                         "kdc", "mef", "mos", "mrw", "nef", "nrw", "orf", "pef", "raf",
                                                         "raw", "rw2", "rwl", "sr2", "srf", "srw", "x3f"};
  if (std::find(kRaw.begin(), kRaw.end(), ext) != kRaw.end()) return 0;
  if (ext == "dng") return 1;
  if (ext == "jpg" || ext == "jpe" || ext == "jpeg") return 2;
  if (ext == "heic" || ext == "heif" || ext == "hif") return 3;
  return 4;
}

void sort_companion_group_members(std::vector<CompanionRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    const auto ra = companion_rank_of_ext(a.ext), rb = companion_rank_of_ext(b.ext);
    return ra != rb ? ra < rb : a.path < b.path;
  });
}

void sort_companion_groups_by_path(std::vector<CompanionGroup>& groups) {
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.primary.path < b.primary.path; });
}

// Members are visited in rank order, so a possible primary comes before its companions. With
// x.arw, x.cr2 and x.jpg, the second raw cannot join the first and closes its group; the JPEG then
// joins x.cr2, the current primary.
std::vector<CompanionGroup> group_companion_files(std::vector<CompanionRow> rows) {
  std::map<std::pair<std::string, std::string>, std::vector<CompanionRow>> by_key;
  for (auto& row : rows) {
    row.ext = lowercase_text(row.ext);
    // Rows of other types are left out of the result altogether.
    if (std::find(kCompanionExts.begin(), kCompanionExts.end(), row.ext) == kCompanionExts.end()) continue;
    auto key = std::make_pair(parent_text(row.path), lowercase_text(stem_of(row.path)));
    by_key[std::move(key)].push_back(std::move(row));
  }
  std::vector<CompanionGroup> groups;
  for (auto& [key, members] : by_key) {
    sort_companion_group_members(members);
    // A bucket exists only once a row was pushed into it, so members[0] is there.
    CompanionGroup current{std::move(members[0]), {}};
    for (std::size_t k = 1; k < members.size(); ++k) {
      if (joins(companion_rank_of_ext(current.primary.ext), companion_rank_of_ext(members[k].ext))) {
        current.companions.push_back(std::move(members[k]));
      } else {
        groups.push_back(std::move(current));
        current = CompanionGroup{std::move(members[k]), {}};
      }
    }
    groups.push_back(std::move(current));
  }
  // One bucket can yield several groups, and the map orders by lower-cased stem, so the final
  // order by primary path has to be made here.
  sort_companion_groups_by_path(groups);
  return groups;
}

std::vector<std::pair<std::string, std::string>> sort_round_photo_refs(
    std::vector<std::pair<std::string, std::string>> refs) {
  // Stability makes "last" mean last in the input: (b, 1), (a, 2), (b, 3) becomes (a, 2), (b, 3).
  std::stable_sort(refs.begin(), refs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& r : refs) {
    if (!out.empty() && out.back().first == r.first)
      out.back() = std::move(r);
    else
      out.push_back(std::move(r));
  }
  return out;
}

void sort_proof_names_case_insensitive(std::vector<std::string>& names) {
  stable_sort_by_key(names, [](const std::string& n) { return lowercase_text(n); });
}

}  // namespace marlun
