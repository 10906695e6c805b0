#pragma once
// Files written under a hidden working name beside their final one (a
// sidecar, an exported picture, a copy into a library folder) and renamed or
// linked into place once whole. A process
// killed in between leaves its working file behind; the next writer or scan
// of that folder clears what dead processes left.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace marlun::platform {

// ".NAME.marlun-<pid>-<n>.tmp": the final name, this process's id and a
// process-wide counter, so no two writers ever share a working file.
std::string working_file_name(std::string_view final_name);

// The process id in such a name, or in the partial name of a copy under a
// free name (".NAME.<pid>-<n>.mqpart"); 0 for any other name.
long working_file_owner(std::string_view name);

// Whether the name is a working name of a process that is gone.
bool is_dead_working_file_name(std::string_view name);

// Removes `path` when it is a plain file with such a name (not a link or a
// folder); whether it did.
bool remove_dead_working_file(const std::filesystem::path& path);

// Removes the plain files of `folder` with a working name whose process is
// gone; those of running processes (this one among them) stay. Gives how
// many were removed; a folder that cannot be listed removes nothing.
std::size_t remove_dead_working_files(const std::filesystem::path& folder);

}  // namespace marlun::platform
