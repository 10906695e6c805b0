/*
 * Works out the name of an exported file and puts its bytes under that name without replacing an
 * existing entry. Naming starts from a requested name or the source's stem, cleans it, and splits
 * off the extension so that numbered candidates can be built from the two parts. Writing goes
 * through one template, write_free, which is given a callable that fills an open descriptor,
 * either from memory or from an open source file. The order there matters: write, flush, close,
 * rename, then flush the folder.
 */
#include "decode/export/export_names.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/base/fd.hpp"
#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"
#include "platform/os/file_commit.hpp"
#include "platform/os/temp_files.hpp"

namespace marlun::decode {

namespace {

// Folds case for ASCII letters alone; other bytes, including those of UTF-8 sequences, must match
// exactly. ".JPG" matches ".jpg".
bool ascii_iends_with(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  });
}

// Code points with their byte spans, so trimming and cutting stay on boundaries.
struct CodePoint {
  UChar32 c;
  std::size_t begin, end;
};

std::vector<CodePoint> code_points(std::string_view s) {
  std::vector<CodePoint> out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t begin = i;
    // decode_at moves i past the character, so begin and i bound its bytes. A negative result
    // becomes U+FFFD, which later code can treat like any other character.
    const UChar32 c = utf8::decode_at(s, i);
    out.push_back({c < 0 ? 0xFFFD : c, begin, i});
  }
  return out;
}

std::string trim_whitespace(std::string_view s) {
  const auto cps = code_points(s);
  std::size_t first = 0, last = cps.size();
  while (first < last && u_isUWhiteSpace(cps[first].c)) ++first;
  while (last > first && u_isUWhiteSpace(cps[last - 1].c)) --last;
  if (first == last) return {};
  // Slices the original bytes between the first and last kept characters, so the inner text is
  // copied unchanged.
  return std::string(s.substr(cps[first].begin, cps[last - 1].end - cps[first].begin));
}

std::string source_stem(const std::filesystem::path& source) { return path_text_lossy(source.filename().stem()); }

// Takes the last extension alone: "a.tar.gz" gives "gz". A name such as ".hidden" is all stem to
// std::filesystem and gives an empty string, as does a name without a dot.
std::string source_extension(const std::filesystem::path& source) {
  std::string ext = path_text_lossy(source.filename().extension());
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ext;
}

std::string_view format_extension(ExportFormat format) {
  switch (format) {
    case ExportFormat::jpeg:
      return "jpg";
    case ExportFormat::png:
      return "png";
    case ExportFormat::webp:
      return "webp";
    case ExportFormat::tiff:
      return "tif";
    case ExportFormat::original:
      break;
  }
  return {};
}

// A write may accept fewer bytes than asked, so the loop goes on with the rest until nothing is
// left; empty data succeeds at once.
std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    // Zero bytes accepted for a non-empty request is reported as a full disk; otherwise the loop
    // could spin forever.
    if (n == 0) return std::unexpected(IoError::from_errno(ENOSPC));
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

struct BufferData {
  std::span<const std::uint8_t> bytes;
  std::expected<void, IoError> operator()(int fd) const { return write_all(fd, bytes); }
};

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The exact copy: the open source from its current position to its end. Its
// size and modification time before and after must agree, and the bytes
// copied must be what the size promised; a source that shrank, grew or was
// rewritten meanwhile fails, as ingest fails a file whose size changed.
struct StreamData {
  // Held by reference, so the OpenSourceFile must outlive the copy.
  const OpenSourceFile& source;
  std::expected<void, IoError> operator()(int fd) const {
    struct stat before {};
    if (::fstat(source.fd, &before) != 0) return std::unexpected(IoError::last());
    const off_t at = ::lseek(source.fd, 0, SEEK_CUR);
    // Bytes before the starting position are not copied but count towards the size check. A
    // 1000-byte file opened at position 200 must yield 800 copied bytes. A failed lseek counts as
    // position 0.
    const std::uint64_t from = at > 0 ? static_cast<std::uint64_t>(at) : 0;
    std::vector<std::uint8_t> buf(256 * 1024);
    std::uint64_t copied = 0;
    for (;;) {
      const ssize_t n = ::read(source.fd, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(IoError::last());
      }
      if (n == 0) break;
      if (auto w = write_all(fd, std::span(buf).first(static_cast<std::size_t>(n))); !w) return w;
      copied += static_cast<std::uint64_t>(n);
      if (source.after_piece) source.after_piece(copied);
    }
    struct stat after {};
    if (::fstat(source.fd, &after) != 0) return std::unexpected(IoError::last());
    const auto size_before = static_cast<std::uint64_t>(before.st_size);
    const auto size_after = static_cast<std::uint64_t>(after.st_size);
    // Two cases fail here: the size differs between the two fstat calls, or it is the same but the
    // copy reached a different total. The message gives the new size in the first case and the
    // total reached in the second.
    if (size_after != size_before || from + copied != size_before)
      return std::unexpected(
          IoError::other(fmt::format("export: source changed size while being copied ({} → {} byte)", size_before,
                                     size_after != size_before ? size_after : from + copied)));
    // Catches a rewrite that kept the size, which the check above cannot see.
    if (!same_time(before.st_mtim, after.st_mtim))
      return std::unexpected(IoError::other("export: source changed while being copied"));
    return {};
  }
};

// The data goes to a hidden working file first, which is flushed to the disk
// and then renamed, never over an existing entry, onto the first free
// candidate: a kill or a full disk never leaves a cut file under a name that
// the export gives. The working file is removed on every failure.
template <class Writer>
ThumbResult<std::filesystem::path> write_free(const std::filesystem::path& destination, std::string_view stem,
                                              std::string_view extension, const std::filesystem::path& source,
                                              const Writer& write) {
  std::error_code ec;
  // Resolved once for the comparison in the loop; if it fails, the loop skips that comparison and
  // relies on the rename refusing existing entries.
  const std::filesystem::path canonical_source = std::filesystem::canonical(source, ec);
  const bool check_source = !ec;
  // The working file sits in the destination folder itself, so the later rename stays within one
  // folder and need not copy data.
  const std::filesystem::path working = working_file_path(destination, free_name_candidate(stem, extension, 1));
  // O_EXCL makes creation fail if the name exists, so no other file is truncated or shared. The
  // umask narrows the 0666 mode.
  Fd fd(::open(working.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return thumb_fail(ThumbError::io(IoError::last()));
  auto give_up = [&](IoError e) -> ThumbResult<std::filesystem::path> {
    ::unlink(working.c_str());
    return thumb_fail(ThumbError::io(std::move(e)));
  };
  auto written = write(fd.get());
  // Flushed before the rename, so that the final name does not appear ahead of the data after a
  // crash.
  if (written && ::fsync(fd.get()) != 0) written = std::unexpected(IoError::last());
  // Closed even when writing failed. A close error counts as a failed write, but an earlier error
  // is kept as the one reported.
  auto closed = fd.close();
  if (written && !closed) written = std::unexpected(closed.error().io_error());
  if (!written) return give_up(std::move(written.error()));
  for (std::uint32_t n = 1; n <= kMaxFreeNameNumber; ++n) {
    std::filesystem::path candidate = destination / free_name_candidate(stem, extension, n);
    if (check_source) {
      std::error_code cec;
      // canonical fails for a name that does not exist, which simply leads on to the rename. It
      // also resolves links, so a candidate that links to the source is skipped too.
      const auto canonical = std::filesystem::canonical(candidate, cec);
      if (!cec && canonical == canonical_source) continue;
    }
    // The rename itself tests whether the name is free. A separate check beforehand would leave a
    // gap in which another writer could take the name; here EEXIST just moves on to the next
    // number.
    const int e = platform::rename_no_replace(working, candidate);
    if (e == EEXIST) continue;
    if (e != 0) return give_up(IoError::from_errno(e));
    // The file is whole under its name; the folder's entry is made durable
    // as far as the folder lets itself be flushed.
    (void)platform::fsync_folder(destination);
    return candidate;
  }
  ::unlink(working.c_str());
  return thumb_fail(ThumbError::unsupported("export: no free file name"));
}

}  // namespace

// "$O_%NNN" with stem "IMG" and counter 7 gives "IMG_007". The inserted stem is not scanned again,
// so a "%N" inside it stays as text.
std::string render_rename_pattern(std::string_view pattern, std::string_view original_stem, std::uint32_t counter) {
  std::string out;
  out.reserve(pattern.size() + original_stem.size());
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i] == '$' && i + 1 < pattern.size() && pattern[i + 1] == 'O') {
      out += original_stem;
      i += 2;
    } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'N') {
      std::size_t k = 0;
      while (i + 1 + k < pattern.size() && pattern[i + 1 + k] == 'N') ++k;
      // The width is a minimum: counter 1234 under "%NN" prints "1234". It is capped at 12, yet
      // the whole run of N is consumed below, so 15 of them leave no stray letters.
      out += fmt::format("{:0{}}", counter, std::min<std::size_t>(k, 12));
      i += 1 + k;
    } else {
      // A lone "$" or "%" lands here and is kept, as in "50% crop".
      out += pattern[i++];
    }
  }
  return out;
}

std::string sanitize_export_stem(std::string_view text) {
  std::string replaced;
  replaced.reserve(text.size());
  for (const CodePoint& cp : code_points(text)) {
    const UChar32 c = cp.c;
    // Runs before trimming, so a tab at either end becomes "_" and stays, while a plain space is
    // trimmed away. "a/b:c" becomes "a_b_c".
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '/' || c == ':' || c == '\\') {
      replaced += '_';
    } else {
      utf8::append(replaced, c);
    }
  }
  std::string s = trim_whitespace(replaced);
  // A text made up of dots alone is emptied, and export_name_parts then falls back to its next
  // choice.
  s.erase(0, s.find_first_not_of('.') == std::string::npos ? s.size() : s.find_first_not_of('.'));
  // Dropping the dots can bring whitespace to the front: ".. name" is " name" at this point.
  s = trim_whitespace(s);
  if (s.size() > kMaxExportStemBytes) {
    // s[cut] is the first byte to be dropped. If a three-byte character fills bytes 199 to 201,
    // s[200] is a continuation byte, so cut moves back to 199 and the whole character goes.
    std::size_t cut = kMaxExportStemBytes;
    // Back up to the first byte of the character that would be split.
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
  }
  return s;
}

ExportNameParts export_name_parts(const std::filesystem::path& source, const records::ExportOptions& options) {
  ExportNameParts parts;
  // Each fallback is tried when the stem is still empty after cleaning, so the result has a stem
  // even if both the requested name and the source's name clean away to nothing.
  if (options.file_name) parts.stem = sanitize_export_stem(*options.file_name);
  if (parts.stem.empty()) parts.stem = sanitize_export_stem(source_stem(source));
  if (parts.stem.empty()) parts.stem = "export";
  parts.extension = options.format == ExportFormat::original ? source_extension(source)
                                                             : std::string(format_extension(options.format));
  if (!parts.extension.empty()) {
    const std::string dotted = "." + parts.extension;
    // Avoids a doubled extension: "Photo.JPG" exported as JPEG gives stem "Photo" and later
    // "Photo.jpg". The length test keeps the stem from becoming empty.
    if (ascii_iends_with(parts.stem, dotted) && parts.stem.size() > dotted.size()) {
      parts.stem.resize(parts.stem.size() - dotted.size());
    } else {
      // The longer spelling of the same format is dropped as well, so "scan.tiff" becomes
      // "scan.tif" and not "scan.tiff.tif".
      std::string_view longer;
      if (parts.extension == "tif") longer = ".tiff";
      if (parts.extension == "jpg") longer = ".jpeg";
      if (!longer.empty() && ascii_iends_with(parts.stem, longer) && parts.stem.size() > longer.size())
        parts.stem.resize(parts.stem.size() - longer.size());
    }
  }
  return parts;
}

std::string free_name_candidate(std::string_view stem, std::string_view extension, std::uint32_t n) {
  std::string name(stem);
  if (n >= 2) name += fmt::format(" ({})", n);
  if (!extension.empty()) {
    name += '.';
    name += extension;
  }
  return name;
}

// Gives the first choice without looking at any folder; the file actually written may carry a
// number instead.
std::string export_file_name(const std::filesystem::path& source, const records::ExportOptions& options) {
  const ExportNameParts parts = export_name_parts(source, options);
  return free_name_candidate(parts.stem, parts.extension, 1);
}

ThumbResult<std::filesystem::path> write_to_free_name(const std::filesystem::path& destination, std::string_view stem,
                                                      std::string_view extension, const std::filesystem::path& source,
                                                      std::span<const std::uint8_t> data) {
  return write_free(destination, stem, extension, source, BufferData{data});
}

ThumbResult<std::filesystem::path> write_to_free_name(const std::filesystem::path& destination, std::string_view stem,
                                                      std::string_view extension, const std::filesystem::path& source,
                                                      const OpenSourceFile& data) {
  // StreamData holds a reference to data, which is enough because write_free finishes the copy
  // before it returns.
  return write_free(destination, stem, extension, source, StreamData{data});
}

std::filesystem::path working_file_path(const std::filesystem::path& destination, std::string name) {
  constexpr std::size_t kMaxKeptBytes = 160;
  // A stem may have 200 bytes before its extension is added, so candidates can exceed this limit.
  // The cut backs up to a character boundary as in sanitize_export_stem.
  if (name.size() > kMaxKeptBytes) {
    std::size_t cut = kMaxKeptBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  if (name.empty()) name = "export";
  return destination / platform::working_file_name(name);
}

std::size_t clear_dead_export_files(const std::filesystem::path& destination) {
  return platform::remove_dead_working_files(destination);
}

}  // namespace marlun::decode
