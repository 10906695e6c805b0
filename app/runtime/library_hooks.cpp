/*
 * Holds one process-wide set of scan hooks and one of merge hooks under a shared mutex; the
 * getters return copies, so hooks run outside the lock and a later set leaves those copies
 * unchanged.
 */
#include "app/runtime/library_hooks.hpp"

#include <mutex>

namespace marlun::app {

namespace {

std::mutex g_hooks_mutex;
FolderScanHooks g_scan_hooks;
LibraryMergeHooks g_merge_hooks;

}  // namespace

void set_folder_scan_hooks(FolderScanHooks hooks) {
  std::lock_guard lock(g_hooks_mutex);
  g_scan_hooks = std::move(hooks);
}

FolderScanHooks folder_scan_hooks() {
  std::lock_guard lock(g_hooks_mutex);
  return g_scan_hooks;
}

void set_library_merge_hooks(LibraryMergeHooks hooks) {
  std::lock_guard lock(g_hooks_mutex);
  g_merge_hooks = std::move(hooks);
}

LibraryMergeHooks library_merge_hooks() {
  std::lock_guard lock(g_hooks_mutex);
  return g_merge_hooks;
}

}  // namespace marlun::app
