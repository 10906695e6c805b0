#include "core/scan/rescan.hpp"

#include <fmt/format.h>

namespace marlun {

WalkResult walk_scan_folder(const std::filesystem::path&, const ScanWalkOptions&, const ScanProgress&,
                            const WalkFaultHook&) {
  return {};
}

Result<ScanStats> rescan_library_folder(LibraryDb&, const platform::VolumeProvider&, std::int64_t, const ScanProgress&,
                                        const XmpFolderSync&, const WalkFaultHook&) {
  return std::unexpected(CoreError::invalid_argument("folder scans are not built yet"));
}

std::string file_id_text(std::uint64_t dev, std::uint64_t inode) {
  return inode == 0 ? std::string() : fmt::format("{}:{}", dev, inode);
}

}  // namespace marlun
