#pragma once
// The read stage of the sidecar-to-library sync: which XMP each item of a
// folder has and what it says, from sidecars beside the files or from the
// packet inside a JPEG, TIFF or DNG file. Only files are read here; the
// database is never touched, so the work runs freely in parallel.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/xmp/sidecar_index.hpp"
#include "core/xmp/xmp_reader.hpp"

namespace marlun {

// The embedded search reads at most this much from a file's start, and for
// TIFF and DNG one more window of at most kXmpTailWindow near its end.
inline constexpr std::size_t kXmpHeadWindow = 2u << 20;
inline constexpr std::size_t kXmpTailWindow = 1u << 20;

struct XmpScanItem {
  std::optional<std::int64_t> xmp_mtime_ms;  // none: never synced
  // sidecar_stamp of the sidecar last taken in; none for an item synced by
  // an older build, whose sidecar is judged by its time alone.
  std::optional<std::int64_t> xmp_stamp;
  std::filesystem::path path;  // folder path joined with rel_path
  std::string name;
  std::string ext;
  std::optional<std::string> label;
  std::int64_t id = 0;
  std::int64_t mtime_ms = 0;
  std::int64_t rating = 0;
};

struct XmpScanOutcome {
  enum class Kind { Parsed, NoXmp, Skip, Error };
  Kind kind = Kind::Skip;
  XmpRecord record;          // Parsed only
  std::int64_t time_ms = 0;  // not for Skip
  // Parsed from a sidecar: the hash of its text, which tells the library's own
  // writes and what the last read took in.
  std::optional<std::int64_t> sidecar_hash;
  // Read from a sidecar (parsed or not): its sidecar_stamp, recorded with the time.
  std::optional<std::int64_t> stamp;

  static XmpScanOutcome parsed(XmpRecord r, std::int64_t t) { return {Kind::Parsed, std::move(r), t, {}, {}}; }
  static XmpScanOutcome no_xmp(std::int64_t t) { return {Kind::NoXmp, {}, t, {}, {}}; }
  static XmpScanOutcome skip() { return {Kind::Skip, {}, 0, {}, {}}; }
  static XmpScanOutcome error(std::int64_t t) { return {Kind::Error, {}, t, {}, {}}; }
};

// Directories compare and hash by their components, so "a/b" and "a//b/" meet.
struct PathMapHash {
  std::size_t operator()(const std::filesystem::path& p) const;
};
struct PathMapEqual {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
};
using SidecarDirectoryMap = std::unordered_map<std::filesystem::path, SidecarIndex, PathMapHash, PathMapEqual>;

// Each directory listed once, in parallel; never fails.
SidecarDirectoryMap index_sidecar_directories(std::span<const std::filesystem::path> directories);

// One outcome per item, in item order; items are examined in parallel.
std::vector<XmpScanOutcome> scan_items_xmp(std::span<const XmpScanItem> items, const SidecarDirectoryMap& directories);

XmpScanOutcome scan_item_xmp(const XmpScanItem& item, const SidecarDirectoryMap& directories);
// The same with the embedded search reading through `read_at` (pread's form).
using XmpReadAt = std::function<ssize_t(int fd, void* buf, std::size_t count, off_t offset)>;
XmpScanOutcome scan_item_xmp(const XmpScanItem& item, const SidecarDirectoryMap& directories, const XmpReadAt& read_at);

// Whether a stored extension may hold an embedded packet worth searching.
bool has_embedded_xmp_extension(std::string_view ext);

}  // namespace marlun
