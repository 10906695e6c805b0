#pragma once
// Copying a plugin package into a private staging folder. The package is
// outside input: every file counts against one budget, nothing is followed
// through a link, a file is created only where none was (so two entries of
// one name cannot overwrite each other), and only regular files and folders
// are taken.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/fd.hpp"
#include "plugin/plugin_error.hpp"

namespace marlun::plugin {

inline constexpr std::uint64_t kMaxPackageFiles = 2000;
inline constexpr std::uint64_t kMaxPackageBytes = 50ull * 1024 * 1024;
inline constexpr int kMaxPackageDepth = 32;
inline constexpr std::uint64_t kMaxZipEntries = 4000;

struct PackageBudget {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;  // bytes actually written, saturating
};

// A staging folder and the shared lock its maker holds on it for as long as
// it may still be committed. The kernel lets go of the lock when the process
// ends, however it ends, so a sweep by any process can tell the folder of a
// killed install from that of one still running.
struct StagingFolder {
  std::filesystem::path path;
  std::shared_ptr<const Fd> hold;
};

// Makes <staging_root>/<32 hex digits>, 0700, held from before it bears that
// name (a sweep between the two could otherwise take it).
std::expected<StagingFolder, PluginCallError> make_staging_folder(const std::filesystem::path& staging_root);

// Whether the folder `name` of the open staging root is a staging folder
// that no running process holds; false when that cannot be told.
bool is_abandoned_staging_folder(int staging_root, const std::string& name);

// Copies the folder `source` into the existing empty folder `dest`; ".DS_Store"
// and ".git" are left out at every level.
std::expected<void, PluginCallError> copy_plugin_folder_tree(const std::filesystem::path& source,
                                                             const std::filesystem::path& dest, PackageBudget& budget);

// Unpacks the ZIP file `archive` into the existing empty folder `dest`:
// entries under "__MACOSX" skipped, links, encrypted entries and names that
// would lead outside refused, each file created where none was.
std::expected<void, PluginCallError> unpack_plugin_zip(const std::filesystem::path& archive,
                                                       const std::filesystem::path& dest, PackageBudget& budget);

// The folder of the staged package that holds the manifest: the staging
// folder itself, or its one top folder beside at most "__MACOSX" and
// ".DS_Store".
std::expected<std::filesystem::path, PluginCallError> find_staged_plugin_folder(const std::filesystem::path& staging);

// The SHA-256 of every regular file below `folder` by its relative path; a
// link or special file in the tree is refused, never followed.
using PackageDigest = std::map<std::string, std::string>;
std::expected<PackageDigest, PluginCallError> digest_plugin_tree(const std::filesystem::path& folder);

}  // namespace marlun::plugin
