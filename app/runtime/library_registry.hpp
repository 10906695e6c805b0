#pragma once
// Reading the library registry `libraries.json` at start, and the key that
// names a library on the wire.

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/records/library_rows.hpp"
#include "core/records/registry.hpp"

namespace marlun::app {

inline constexpr const char* kRegistryFileName = "libraries.json";
inline constexpr const char* kDefaultLibraryFileName = "library.sqlite";
inline constexpr const char* kDefaultLibraryName = "Marlun";
inline constexpr const char* kLibrariesFolderName = "libraries";

// The default library, or a file under the data folder's `libraries` folder
// with no ".." component.
bool is_registry_path_allowed(const std::filesystem::path& data_dir, const std::filesystem::path& path);

// Never fails: a missing or unreadable file is an empty registry. The result
// lists the default library, keeps only allowed paths, and its `current`
// always names a listed library.
records::Registry load_library_registry(const std::filesystem::path& data_dir);

// 16 lower-case hexadecimal digits of SipHash-1-3 (zero key) over the path's
// non-empty components and their length counter; stable across runs.
std::string library_key_for_path(const std::filesystem::path& path);

// Writes `libraries.json` (two-space indent, `current` then `libraries`)
// through "libraries.json.tmp", flushed and renamed over the old file. A path
// that is not valid UTF-8 fails before any file is touched. The error is the
// display text that callers pass on.
std::expected<void, std::string> save_library_registry(const std::filesystem::path& data_dir,
                                                       const records::Registry& reg);
// The file text that save_library_registry writes.
std::expected<std::string, std::string> registry_to_json_text(const records::Registry& reg);

std::vector<records::LibraryListEntry> list_library_entries(const records::Registry& reg);

// Trimmed, without control characters and `"*/:<>?\|`, at most 64
// characters, no leading dots; "Tên kho ảnh không hợp lệ" when nothing is left.
std::expected<std::string, std::string> sanitize_library_name(std::string_view raw);

// Sanitises the name, refuses a taken name (ASCII letters without case) or an
// existing "<name>.sqlite" in the `libraries` folder (which it creates), and
// appends the entry. Gives the name and the new file's path.
std::expected<std::pair<std::string, std::filesystem::path>, std::string> add_library_entry(
    const std::filesystem::path& data_dir, std::vector<records::Registry::Entry>& entries, std::string_view raw_name);

// The name as given: an entry of that name (ASCII letters without case), or a
// "<name>.sqlite" in `folder`.
bool is_library_name_taken(const records::Registry& reg, const std::filesystem::path& folder, std::string_view name);

// A `.sqlite` file found in the `libraries` folder joins the registry only
// when it opens as a library (schema version 1 or more); the file is only read.
std::expected<void, std::string> check_library_file(const std::filesystem::path& path);

}  // namespace marlun::app
