/*
 * Searches lists in order and builds sets of normalised names, keeping no state between calls. The
 * two finders own the vector passed to them and move the match out of it, so the result never
 * points into the list. The set builders only read their input and store copies, so a set may
 * outlive the texts it came from.
 */
#include "core/proof/lookups.hpp"

#include "core/hashes/quick_hash.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

std::optional<records::SmartFolderRow> find_smart_folder_record(std::vector<records::SmartFolderRow> rows,
                                                                std::int64_t id) {
  for (auto& row : rows)
    if (row.id == id) return std::move(row);
  return std::nullopt;
}

std::optional<DuplicateCandidate> find_candidate_by_quick_hash(std::vector<DuplicateCandidate> candidates,
                                                               std::string_view wanted, const QuickHasher& hasher) {
  for (auto& candidate : candidates) {
    const std::filesystem::path path(candidate.path);
    auto hash = hasher ? hasher(path) : compute_quick_hash(path);
    if (hash && *hash == wanted) return std::move(candidate);
  }
  return std::nullopt;
}

std::unordered_set<std::string> collect_file_name_set(std::span<const std::string> rel_paths) {
  std::unordered_set<std::string> names;
  for (const std::string& rel_path : rel_paths) {
    std::string_view p = rel_path;
    // Trailing separators and "." components name nothing themselves.
    for (;;) {
      // One suffix goes per turn: "a/b/./" becomes "a/b/.", "a/b/", then "a/b", which names "b".
      if (p.ends_with('/')) {
        p.remove_suffix(1);
      } else if (p == "." || p.ends_with("/.")) {
        p.remove_suffix(1);
      } else {
        break;
      }
    }
    const auto slash = p.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == "..") continue;
    names.emplace(name);
  }
  return names;
}

std::unordered_set<std::string> folded_text_set(std::span<const std::string> texts) {
  std::unordered_set<std::string> out;
  // Nothing is filtered here, so a text of white space alone puts an empty string in the set.
  for (const std::string& t : texts) out.insert(lowercase_text(trim_unicode_white_space(t)));
  return out;
}

std::unordered_set<std::string> folded_text_set_nonempty(std::span<const std::string> texts) {
  std::unordered_set<std::string> out;
  for (const std::string& t : texts) {
    const std::string_view trimmed = trim_unicode_white_space(t);
    if (!trimmed.empty()) out.insert(lowercase_text(trimmed));
  }
  return out;
}

}  // namespace marlun
