#pragma once
// Small look-ups of the proof store: a smart-folder record by id, a duplicate
// candidate by quick hash, and sets of file names and folded texts. The two
// text readers that go with them live where their callers are: the rules
// text reader is records::smart_node_from_json_text
// (core/records/smart_node.hpp) and the palette reader
// deserialize_palette_color (core/colour/palette.hpp).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/error.hpp"
#include "core/records/library_rows.hpp"

namespace marlun {

// The first row with the id, or none; the list is taken over.
std::optional<records::SmartFolderRow> find_smart_folder_record(std::vector<records::SmartFolderRow> rows,
                                                                std::int64_t id);

// An item that may hold the same content as an incoming file.
struct DuplicateCandidate {
  std::int64_t id = 0;
  std::string path;  // folder path, "/", relative path
  friend bool operator==(const DuplicateCandidate&, const DuplicateCandidate&) = default;
};
using QuickHasher = std::function<Result<std::string>(const std::filesystem::path&)>;

// The first candidate whose file has the wanted quick hash. Candidates are
// hashed one at a time, in order, and none after the first match; an
// unreadable one is passed over without a message. The hasher defaults to
// compute_quick_hash.
std::optional<DuplicateCandidate> find_candidate_by_quick_hash(std::vector<DuplicateCandidate> candidates,
                                                               std::string_view wanted, const QuickHasher& hasher = {});

// The file names (last components) of relative paths, as written. Paths split
// at "/" only: on Linux a backslash is a character of the name. An empty
// path, "." and ".." add nothing; a trailing "/" names the component before it.
std::unordered_set<std::string> collect_file_name_set(std::span<const std::string> rel_paths);

// Texts trimmed of Unicode white space and lower-cased (ICU's full mapping);
// the second form leaves out what is empty after trimming.
std::unordered_set<std::string> folded_text_set(std::span<const std::string> texts);
std::unordered_set<std::string> folded_text_set_nonempty(std::span<const std::string> texts);

}  // namespace marlun
