#pragma once
// Putting a finished file under its final name without ever replacing one
// that is already there, and making that durable.

#include <filesystem>

namespace marlun::platform {

// Moves `from` to `to` unless `to` exists. 0 on success, else the errno
// (EEXIST when the name is taken). File systems without the no-replace rename
// (older kernels, some FUSE and network mounts) get a hard link and an unlink;
// where neither exists, a plain rename after a check, which leaves only a
// tiny window for a racing creator.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries (a rename or a new file in it) to the disk.
// 0 or the errno.
int fsync_folder(const std::filesystem::path& folder);

// Asks the kernel to forget the file's cached pages, so that the next read
// comes from the device. The file must be flushed first; failures are
// harmless and not reported.
void drop_file_cache(int fd);

}  // namespace marlun::platform
