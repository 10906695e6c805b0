/*
 * Runs one conversion from the first checks to the file's final name. convert_one_file checks
 * source and destination, makes the new file in a staging folder through either the WebP transcode
 * or the JPEG export, and hands it to place_converted_file, which looks for a free name. The order
 * matters: the staged file is complete before a final name is tried, and the staging folder has to
 * live until placing is over. System calls that a test may replace go through ConvertSeams, and
 * low-level failures travel as errno until io_from_errno wraps them.
 */
#include "decode/transcode/file_conversion.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/text/text_util.hpp"
#include "decode/export/export_file.hpp"
#include "decode/export/export_names.hpp"
#include "decode/thumbs/convert_sources.hpp"
#include "platform/os/file_commit.hpp"

namespace marlun::decode {

namespace fs = std::filesystem;

namespace {

ThumbError io_from_errno(int e) { return ThumbError::io(IoError::from_errno(e)); }

// Owns one descriptor and closes it at the end of the scope. Copying is deleted because two owners
// would close the same number twice, and the second close could hit a descriptor opened in
// between.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Leaves -1 behind, so the destructor does nothing and the caller must close the descriptor
  // itself.
  int release() { return std::exchange(fd_, -1); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Every byte, retrying short and interrupted writes; errno on failure.
bool write_all(const ConvertSeams& seams, int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const long n = seams.write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      // A write of 0 bytes sets no errno and would make the loop spin for ever, so it is turned
      // into EIO, which the callers can report.
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies through an 8 KiB buffer; errno on failure.
bool copy_file_into(const ConvertSeams& seams, const fs::path& from, int to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  std::uint8_t buffer[8192];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!write_all(seams, to, buffer, static_cast<std::size_t>(n))) return false;
  }
}

records::ExportOptions jpeg_export_options(const ConvertOptions& options) {
  records::ExportOptions out;
  out.format = records::ExportFormat::jpeg;
  // Quality 0 becomes 1 and 120 becomes 100.
  out.quality = std::clamp<std::uint8_t>(options.quality, 1, 100);
  out.keep_metadata = true;
  out.strip_gps = false;
  // An edge of 0 means the same as none: the size is left at its default.
  if (options.max_edge && *options.max_edge != 0) {
    out.size = records::Size{records::SizeMode::maxLongEdge, *options.max_edge};
  }
  return out;
}

}  // namespace

std::string converted_file_stem(const fs::path& source) {
  const std::string name = source.filename().native();
  std::string stem;
  // A name whose only dot is the first has no extension to cut: ".jpg" stays whole here and ends
  // as "jpg" once the leading dot is dropped. "photo.tar.gz" takes the other branch and loses only
  // ".gz".
  if (name == ".." || (name.starts_with('.') && name.find('.', 1) == std::string::npos)) {
    stem = name;
  } else {
    const std::size_t dot = name.rfind('.');
    stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  }
  const std::string lossy = path_text_lossy(fs::path(stem));
  std::string text;
  text.reserve(lossy.size());
  for (std::size_t i = 0; i < lossy.size(); ++i) {
    const auto c = static_cast<unsigned char>(lossy[i]);
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < lossy.size() && static_cast<unsigned char>(lossy[i + 1]) <= 0x9F) {
      // One underscore stands for the two-byte character, so its second byte is skipped.
      text.push_back('_');
      ++i;
    } else if (c <= 0x1F || c == 0x7F || c == '/' || c == ':' || c == '\\') {
      text.push_back('_');
    } else {
      text.push_back(static_cast<char>(c));
    }
  }
  // A leading dot would hide the new file. The second trim takes the space that stood behind the
  // dots: ". holiday" becomes "holiday".
  std::string_view rest = trim_unicode_white_space(text);
  while (rest.starts_with('.')) rest.remove_prefix(1);
  rest = trim_unicode_white_space(rest);
  // A source named "..." gets here: its stem is "..", and nothing is left without the dots.
  if (rest.empty()) return "converted";
  return std::string(rest);
}

std::string staged_output_name(const fs::path& source, ConvertKind kind) {
  return fmt::format("{}.{}", converted_file_stem(source), records::convert_kind_output_extension(kind));
}

ThumbResult<fs::path> place_converted_file(const fs::path& staged, const fs::path& destination, std::string_view stem,
                                           std::string_view extension, const fs::path& source,
                                           const ConvertSeams& seams) {
  std::error_code ec;
  const fs::path canonical_source = fs::canonical(source, ec);
  // When the source cannot be resolved the comparison is skipped; link and rename still refuse a
  // name that is taken.
  const bool same_file_test = !ec;
  bool try_links = true;
  // Where links are refused: one copy of the staged file, hidden beside the
  // final names, flushed, then renamed without replacing onto a free name.
  std::optional<fs::path> working;
  auto drop_working = [&] {
    if (working) ::unlink(working->c_str());
  };
  for (int n = 1; n <= 9999; ++n) {
    const std::string name =
        n == 1 ? fmt::format("{}.{}", stem, extension) : fmt::format("{} ({}).{}", stem, n, extension);
    const fs::path target = destination / name;
    if (same_file_test) {
      std::error_code tec;
      const fs::path canonical_target = fs::canonical(target, tec);
      // A free name cannot be resolved, so tec is set and the name is tried. A name that leads to
      // the source, also through a symbolic link, is passed over.
      if (!tec && canonical_target == canonical_source) continue;
    }
    if (try_links) {
      // link checks and creates in one step, so no other process can take the name in between.
      // Both names then share one file, and removing the staging folder drops only the staged one.
      if (seams.link(staged.c_str(), target.c_str()) == 0) {
        (void)platform::fsync_folder(destination);
        return target;
      }
      // A taken name says nothing against links, so the next number tries one again. Any other
      // error falls through to the copy with the same number.
      if (errno == EEXIST) continue;
    }
    // Made at most once: when the rename finds its name taken, later numbers reuse the same copy.
    if (!working) {
      working = working_file_path(destination, name);
      Fd out(::open(working->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
      if (out.get() < 0) {
        const int e = errno;
        working.reset();
        return thumb_fail(io_from_errno(e));
      }
      if (!copy_file_into(seams, staged, out.get()) || ::fsync(out.get()) != 0) {
        // errno is saved first, since the close and the unlink below may overwrite it.
        const int e = errno;
        out.close();
        drop_working();
        return thumb_fail(io_from_errno(e));
      }
      // Closed by hand because a close can still report a failed write, which the destructor would
      // swallow. EINTR is let pass, as fsync has already succeeded.
      if (::close(out.release()) != 0 && errno != EINTR) {
        const int e = errno;
        drop_working();
        return thumb_fail(io_from_errno(e));
      }
    }
    // The error comes back as the return value, not in errno.
    const int e = platform::rename_no_replace(*working, target);
    if (e == 0) {
      (void)platform::fsync_folder(destination);
      return target;
    }
    if (e == EEXIST) {
      // With the copy ready, the remaining numbers go straight to the rename. If links are refused
      // at "a.jpg" and that name is taken, "a (2).jpg" is tried by rename alone.
      try_links = false;
      continue;
    }
    drop_working();
    return thumb_fail(io_from_errno(e));
  }
  drop_working();
  return thumb_fail(ThumbError::unsupported("convert: no free file name"));
}

ThumbResult<fs::path> convert_one_file(const fs::path& source, const ConvertOptions& options,
                                       const fs::path& destination, const std::atomic<bool>& cancel,
                                       const ConvertFraction& progress, const ConvertSeams& seams) {
  // The cast needs ConvertKind and ConvertPreset to give matching kinds the same value.
  if (!preset_accepts_path(static_cast<ConvertPreset>(options.kind), source)) {
    return thumb_fail(ThumbError::unsupported(fmt::format("convert: {} is not a {} input", path_text_lossy(source),
                                                          records::convert_kind_debug_name(options.kind))));
  }
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return thumb_fail(io_from_errno(errno));
  if (S_ISDIR(st.st_mode)) return thumb_fail(ThumbError::unsupported("convert: source is not a file"));
  if (::stat(destination.c_str(), &st) != 0) return thumb_fail(io_from_errno(errno));
  if (!S_ISDIR(st.st_mode)) return thumb_fail(ThumbError::unsupported("convert: destination is not a folder"));
  if (cancel.load()) return thumb_fail(ThumbError::cancelled());

  // Lives to the end of the function, so each return below also removes the staged file. Lying
  // inside the destination, it normally shares its file system, which a hard link needs.
  const StagingFolder staging = TRY(make_staging_folder(destination));
  fs::path staged;
  if (options.kind == ConvertKind::pngToWebp) {
    const std::vector<std::uint8_t> bytes = TRY(transcode_png_to_webp(source, options.max_edge));
    staged = staging.path() / staged_output_name(source, options.kind);
    Fd out(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (out.get() < 0) return thumb_fail(io_from_errno(errno));
    // Flushed before it is linked into place, as every export is.
    if (!write_all(seams, out.get(), bytes.data(), bytes.size()) || ::fsync(out.get()) != 0)
      return thumb_fail(io_from_errno(errno));
  } else if (options.kind == ConvertKind::movToMp4) {
    return thumb_fail(ThumbError::unsupported("convert: video conversion is not available"));
  } else {
    staged = TRY(seams.export_file(source, staging.path(), jpeg_export_options(options)));
  }
  // Neither route is given the flag, so a cancel during the conversion takes effect only here.
  // After this point it is not looked at again.
  if (cancel.load()) return thumb_fail(ThumbError::cancelled());
  if (options.kind == ConvertKind::compressJpg) {
    // A "compressed" copy at least as large as its source helps nobody.
    struct stat was {
    }, made{};
    // Equal sizes are refused too: 500000 against 500000 fails, 499999 passes. If either size
    // cannot be read, the test is skipped and the file is placed.
    if (::stat(source.c_str(), &was) == 0 && ::stat(staged.c_str(), &made) == 0 && made.st_size >= was.st_size)
      return thumb_fail(ThumbError::unsupported(fmt::format(
          "convert: not smaller than the original ({} → {} byte); nothing was written", was.st_size, made.st_size)));
  }
  // Placing can still fail after this, so the result, not the fraction, tells whether the file
  // exists.
  if (progress) progress(1.0f);
  return place_converted_file(staged, destination, converted_file_stem(source),
                              records::convert_kind_output_extension(options.kind), source, seams);
}

const ConvertSeams& system_convert_seams() {
  // Built once on first use and kept until the program ends, so the reference may serve as a
  // default argument.
  static const ConvertSeams seams{
      [](const char* from, const char* to) { return ::link(from, to); },
      [](int fd, const void* data, std::size_t size) { return static_cast<long>(::write(fd, data, size)); },
      [](const fs::path& source, const fs::path& folder, const records::ExportOptions& options) {
        // The export step takes its options before the folder, the reverse of the seam's order.
        return export_one_file(source, options, folder);
      },
  };
  return seams;
}

}  // namespace marlun::decode
