#include "core/xmp/xmp_scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/base/diag.hpp"
#include "core/base/fd.hpp"
#include "core/paths/paths.hpp"
#include "core/text/text_util.hpp"
#include "core/xmp/sidecar_file.hpp"
#include "core/xmp/sidecar_journal.hpp"

namespace marlun {

namespace fs = std::filesystem;

namespace {

std::int64_t unix_ms(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A piece of a window small enough to stay in a core's cache while it is
// copied in and searched: a window is most of a camera JPEG.
constexpr std::size_t kReadPiece = 128u << 10;

// What find_xmp_packet finds in the bytes [offset, offset + want) of the file
// (fewer when it ends first), read a piece at a time and then the packet
// alone: the packet, none, or that a read failed.
struct WindowFind {
  std::optional<std::string> packet;
  bool read_failed = false;
};
WindowFind packet_in_window(int fd, off_t offset, std::size_t want, const XmpReadAt& read_at) {
  constexpr std::size_t kCarry = XmpPacketSearch::kLookahead;
  const WindowFind failed{std::nullopt, true};
  const auto buffer = std::make_unique_for_overwrite<char[]>(kReadPiece + kCarry);
  char* const buf = buffer.get();
  XmpPacketSearch search;
  std::size_t kept = 0, done = 0;  // bytes carried at the buffer's front; bytes of the window read
  for (bool last = false; !last;) {
    const std::size_t ask = std::min(kReadPiece, want - done);
    std::size_t got = 0;
    while (got < ask) {
      const ssize_t n = read_at(fd, buf + kept + got, ask - got, offset + static_cast<off_t>(done + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return failed;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    last = got < ask || done + got == want;
    const std::size_t held = kept + got;
    kept = search.look(std::string_view(buf, held), done - kept, last);
    std::memmove(buf, buf + held - kept, kept);
    done += got;
  }
  const auto range = search.result();
  if (!range) return {};
  std::string packet(range->end - range->start, '\0');
  std::size_t got = 0;
  while (got < packet.size()) {
    const ssize_t n =
        read_at(fd, packet.data() + got, packet.size() - got, offset + static_cast<off_t>(range->start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed;
    got += static_cast<std::size_t>(n);
  }
  return {std::move(packet), false};
}

bool is_tiff_like(std::string_view ext) { return ext == "tif" || ext == "tiff" || ext == "dng"; }

XmpScanOutcome scan_embedded(const XmpScanItem& item, const XmpReadAt& read_at) {
  const XmpScanOutcome nothing = XmpScanOutcome::no_xmp(item.mtime_ms);
  Fd fd(::open(item.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return nothing;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return nothing;
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));

  WindowFind found = packet_in_window(fd.get(), 0, kXmpHeadWindow, read_at);
  // A file whose start cannot be read holds no XMP this scan can trust.
  if (found.read_failed) return nothing;
  if (!found.packet && is_tiff_like(item.ext) && size > kXmpHeadWindow) {
    // Writers of TIFF-based files often append a rewritten packet at the end.
    const std::uint64_t from = std::max<std::uint64_t>(size - kXmpTailWindow, kXmpHeadWindow);
    found = packet_in_window(fd.get(), static_cast<off_t>(from), kXmpTailWindow, read_at);
  }
  if (!found.packet) return nothing;
  const std::optional<std::string>& packet = found.packet;

  std::string_view text = *packet;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto record = [&]() -> Result<XmpRecord> {
    if (utf8_error_offset(text)) return fail(CoreError::invalid_argument("xmp: not UTF-8"));
    return read_xmp_record(text);
  }();
  if (!record) {
    diag::warn(fmt::format("embedded xmp {}: {}", item.path.string(), record.error().display()));
    return XmpScanOutcome::error(item.mtime_ms);
  }
  return XmpScanOutcome::parsed(std::move(*record), item.mtime_ms);
}

template <class F>
void for_each_parallel(std::size_t count, F&& f) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) f(i);
  });
}

}  // namespace

std::size_t PathMapHash::operator()(const fs::path& p) const {
  std::size_t h = p.native().starts_with('/') ? 1 : 0;
  for (std::string_view part : path_components(p.native()))
    h = h * 1099511628211u ^ std::hash<std::string_view>{}(part);
  return h;
}

bool PathMapEqual::operator()(const fs::path& a, const fs::path& b) const {
  return paths_equal(a.native(), b.native());
}

bool has_embedded_xmp_extension(std::string_view ext) {
  return ext == "jpg" || ext == "jpeg" || ext == "jfif" || ext == "jpe" || is_tiff_like(ext);
}

SidecarDirectoryMap index_sidecar_directories(std::span<const fs::path> directories) {
  std::vector<SidecarIndex> indexes(directories.size());
  for_each_parallel(directories.size(), [&](std::size_t i) { indexes[i] = index_folder_sidecars(directories[i]); });
  SidecarDirectoryMap map;
  map.reserve(directories.size());
  for (std::size_t i = 0; i < directories.size(); ++i) map.emplace(directories[i], std::move(indexes[i]));
  return map;
}

XmpScanOutcome scan_item_xmp(const XmpScanItem& item, const SidecarDirectoryMap& directories) {
  return scan_item_xmp(item, directories, ::pread);
}

XmpScanOutcome scan_item_xmp(const XmpScanItem& item, const SidecarDirectoryMap& directories,
                             const XmpReadAt& read_at) {
  const fs::path* sidecar = nullptr;
  if (item.path.has_parent_path()) {
    if (auto dir = directories.find(item.path.parent_path()); dir != directories.end()) {
      sidecar = find_sidecar_for_stem(dir->second, item.name);
      if (sidecar == nullptr) sidecar = find_sidecar_for_file_name(dir->second, item.name);
    }
  }

  if (sidecar != nullptr) {
    struct stat st {};
    if (::stat(sidecar->c_str(), &st) != 0) return XmpScanOutcome::skip();
    const std::int64_t t = unix_ms(st.st_mtim);
    const std::int64_t stamp = sidecar_stamp(stamp_of_stat(st));
    // The time is only a hint: a save that kept it still changes the stamp.
    // An item synced by an older build has no stamp, and keeps the time's word.
    if (item.xmp_mtime_ms && *item.xmp_mtime_ms == t && (!item.xmp_stamp || *item.xmp_stamp == stamp))
      return XmpScanOutcome::skip();
    std::optional<std::int64_t> hash;
    auto record = [&]() -> Result<XmpRecord> {
      const std::string text = TRY(read_sidecar_text(*sidecar));
      hash = sidecar_text_hash(text);
      return read_xmp_record(text);
    }();
    if (!record) {
      diag::warn(fmt::format("xmp {}: {}", sidecar->string(), record.error().display()));
      XmpScanOutcome out = XmpScanOutcome::error(t);
      out.stamp = stamp;
      return out;
    }
    XmpScanOutcome out = XmpScanOutcome::parsed(std::move(*record), t);
    out.sidecar_hash = hash;
    out.stamp = stamp;
    return out;
  }

  // Embedded XMP is read once in an item's life; a sidecar that went away is
  // not replaced by the packet.
  if (item.xmp_mtime_ms) return XmpScanOutcome::skip();
  if (!has_embedded_xmp_extension(item.ext)) return XmpScanOutcome::skip();
  return scan_embedded(item, read_at);
}

std::vector<XmpScanOutcome> scan_items_xmp(std::span<const XmpScanItem> items, const SidecarDirectoryMap& directories) {
  std::vector<XmpScanOutcome> out(items.size());
  for_each_parallel(items.size(), [&](std::size_t i) { out[i] = scan_item_xmp(items[i], directories); });
  return out;
}

}  // namespace marlun
