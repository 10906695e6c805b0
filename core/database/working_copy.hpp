#pragma once
// Copies of a library written under a working name beside the name they are
// for, flushed, and only then put under that name: a backup's name never
// holds a copy cut short. What a killed writer left under a working name is
// removed by the next writer of such copies there.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/base/error.hpp"

namespace marlun {

// ".<name>-<ms>-<pid>.partial" in `folder`, with this process's id.
std::filesystem::path working_copy_path(const std::filesystem::path& folder, std::string_view name, std::int64_t ms);

// Removes the plain files of `folder` named as working copies of `name`, and
// the journals SQLite writes beside them, whose process is gone; a running
// writer keeps its own. True when one was removed.
bool remove_dead_working_copies(const std::filesystem::path& folder, std::string_view name);

// Flushes a file's data, or a folder's entries, to the disk.
Status flush_file(const std::filesystem::path& file);
Status flush_folder(const std::filesystem::path& folder);

}  // namespace marlun
