/*
 * Walks a folder tree and lists its photos, videos, audio files and sidecars, told apart by name,
 * with size and times taken from their attributes. walk_card_folder owns the listing and Walk
 * fills it by reference: Walk::folder reads one folder, adds its files, then calls itself for the
 * sub-folders it gathered. Trouble in one place is counted and logged and the walk goes on, so a
 * caller must look at the unreadable count before taking the listing as complete.
 */
#include "ingest/card/card_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "core/base/diag.hpp"
#include "core/base/error.hpp"
#include "core/text/text_util.hpp"
#include "decode/media/media_kind.hpp"

namespace marlun::ingest {

namespace fs = std::filesystem;

namespace {

// Lines that tell an operator why a card is not judged complete.
void unread_line(const std::string& text) { diag::warn("[ingest]", text); }

// The part below a millisecond is cut off: 12 s and 345678901 ns give 12000 + 345 = 12345. A time
// before 1970 becomes 0.
std::int64_t listed_mtime_ms(const struct stat& st) {
  const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return ms < 0 ? 0 : ms;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "A.B.XMP" gives "XMP" and "A." an empty text, while ".xmp" and "A" give none. The result points
// into `name` and must not outlive it.
std::optional<std::string_view> name_extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

struct Walk {
  CardListing& out;
  const fs::path& root;

  void unreadable_entry(const fs::path& p, const std::string& why) {
    ++out.unreadable;
    unread_line(path_text_lossy(p) + ": " + why);
    if (out.unreadableNamed.size() < kMaxUnreadableNamed) {
      const fs::path rel = p.lexically_relative(root);
      out.unreadableNamed.push_back({rel.empty() ? std::string(".") : path_text_lossy(rel), why});
    }
  }
  void unreadable_entry(const fs::path& p, int err) { unreadable_entry(p, IoError::from_errno(err).display()); }

  // The root may be a link to the card; below it, a folder swapped for a
  // link since it was listed is not followed either.
  void folder(const fs::path& dir, const std::string& rel_prefix, int depth) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (depth > 0 ? O_NOFOLLOW : 0);
    const int fd = ::open(dir.c_str(), flags);
    // On success the stream owns fd and closedir closes it. When fdopendir fails, fd is still ours
    // to close, after errno has been read.
    DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!d) {
      unreadable_entry(dir, errno);
      if (fd >= 0) ::close(fd);
      return;
    }
    // Sub-folders wait here until this folder is closed, so the walk holds one folder open at a
    // time however deep it goes.
    std::vector<std::pair<std::string, fs::path>> subfolders;
    while (true) {
      // readdir returns null both at the end and on an error. Only errno tells them apart, and
      // calls in the loop body may have left it set.
      errno = 0;
      dirent* e = ::readdir(d);
      if (!e) {
        if (errno != 0) unreadable_entry(dir, errno);
        break;
      }
      const std::string_view raw = e->d_name;
      if (raw == "." || raw == "..") continue;
      const std::string name = path_text_lossy(fs::path(std::string(raw)));
      if (name.starts_with('.') || name == "$RECYCLE.BIN" || name == "System Volume Information") continue;
      // Built from the raw bytes, since the lossy name may not match the one on the disk.
      const fs::path full = dir / std::string(raw);
      struct stat st {};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        unreadable_entry(full, errno);
        continue;
      }
      const std::string rel = rel_prefix + name;
      if (S_ISDIR(st.st_mode)) {
        subfolders.emplace_back(rel + "/", full);
        continue;
      }
      // Links lead off the card; a named pipe or a device holds no photo,
      // and reading one could wait for ever.
      if (!S_ISREG(st.st_mode)) continue;
      const CardFileKind kind = card_file_kind(name);
      if (kind == CardFileKind::Other) {
        ++out.skippedOther;
        continue;
      }
      CardFile f;
      f.rel = rel;
      f.size = static_cast<std::uint64_t>(st.st_size);
      f.mtimeMs = listed_mtime_ms(st);
      f.capturedMs = f.mtimeMs;
      // Read-only means no write bit for owner, group or others: 0444 & 0222 is 0, 0644 & 0222 is
      // 0200.
      f.readOnly = (st.st_mode & 0222) == 0;
      f.kind = kind;
      out.files.push_back(std::move(f));
    }
    ::closedir(d);
    for (const auto& [rel, full] : subfolders) {
      // The root has depth 0, so folders at depth 32 are still read and the ones inside them are
      // counted unreadable.
      if (depth + 1 > kMaxCardFolderDepth) {
        unreadable_entry(full, "folders nested deeper than " + std::to_string(kMaxCardFolderDepth) + " are not read");
        continue;
      }
      folder(full, rel, depth + 1);
    }
  }
};

}  // namespace

CardFileKind card_file_kind(std::string_view name) {
  switch (decode::media_kind_of_path(name)) {
    case decode::MediaKind::Raw:
    case decode::MediaKind::Jpeg:
    case decode::MediaKind::Heif:
    case decode::MediaKind::Png:
    case decode::MediaKind::Tiff:
      return CardFileKind::Photo;
    case decode::MediaKind::Video:
      return CardFileKind::Video;
    case decode::MediaKind::Audio:
      return CardFileKind::Audio;
    default:
      break;
  }
  // Reached when the decoder does not class the name as a photo, video or audio file. The
  // extension is lower-cased first, so "CLIP.XML" is a sidecar too.
  const auto ext = name_extension(name);
  if (!ext) return CardFileKind::Other;
  const std::string e = lower_ascii(*ext);
  if (e == "xmp" || e == "thm" || e == "xml" || e == "lrf" || e == "srt") return CardFileKind::Sidecar;
  return CardFileKind::Other;
}

CardListing walk_card_folder(const fs::path& root) {
  CardListing out;
  Walk{out, root}.folder(root, "", 0);
  return out;
}

}  // namespace marlun::ingest
