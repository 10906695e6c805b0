#pragma once
// Merges another library file into a target library after a backup of the
// target: tags, source folders, items in pages, companion links, virtual
// folders, smart folders and tag groups, each step and page committed on its
// own. The source file is only read.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/base/error.hpp"
#include "core/base/threads.hpp"
#include "core/database/library_db.hpp"
#include "core/merge/merge_types.hpp"

namespace marlun {

using MergeProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// "backup-merge-<ms>.sqlite" beside the target, or "backup-merge-<ms>-<n>.sqlite"
// (n up to 999) when that name is taken. The copy is written under a hidden
// name, flushed to disk and then linked in, so a backup name never holds a
// partial copy and never replaces a file. Working copies that a killed
// merge left in that folder are removed first.
Result<std::filesystem::path> back_up_merge_target(LibraryDb& target);

// The next page of items is read on one of `workers` while a page is
// written, and the target's log is copied into its file on another.
MergeOutcome merge_library_reporting(Workers& workers, LibraryDb& target, const std::filesystem::path& source,
                                     const MergeProgress& progress);
// The same, with only the error when the merge fails.
Result<MergeReport> merge_library_into(Workers& workers, LibraryDb& target, const std::filesystem::path& source,
                                       const MergeProgress& progress);

}  // namespace marlun
