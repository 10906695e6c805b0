#pragma once
// Reading the library registry `libraries.json` at start, and the key that
// names a library on the wire.

#include <filesystem>
#include <string>

#include "core/records/registry.hpp"

namespace marlun::app {

inline constexpr const char* kRegistryFileName = "libraries.json";
inline constexpr const char* kDefaultLibraryFileName = "library.sqlite";
inline constexpr const char* kDefaultLibraryName = "Marlun";
inline constexpr const char* kLibrariesFolderName = "libraries";

// Component-wise: repeated "/" and "." components do not count; case does.
bool registry_paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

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

}  // namespace marlun::app
