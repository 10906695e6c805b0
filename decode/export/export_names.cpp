#include "decode/export/export_names.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/base/fd.hpp"
#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"

namespace marlun::decode {

namespace {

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
  return std::string(s.substr(cps[first].begin, cps[last - 1].end - cps[first].begin));
}

std::string source_stem(const std::filesystem::path& source) { return path_text_lossy(source.filename().stem()); }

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

std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    if (n == 0) return std::unexpected(IoError::from_errno(ENOSPC));
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

struct BufferData {
  std::span<const std::uint8_t> bytes;
  std::expected<void, IoError> operator()(int fd) const { return write_all(fd, bytes); }
};

struct StreamData {
  int source_fd;
  std::expected<void, IoError> operator()(int fd) const {
    std::vector<std::uint8_t> buf(256 * 1024);
    for (;;) {
      const ssize_t n = ::read(source_fd, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(IoError::last());
      }
      if (n == 0) return {};
      if (auto w = write_all(fd, std::span(buf).first(static_cast<std::size_t>(n))); !w) return w;
    }
  }
};

template <class Writer>
ThumbResult<std::filesystem::path> write_free(const std::filesystem::path& destination, std::string_view stem,
                                              std::string_view extension, const std::filesystem::path& source,
                                              const Writer& write) {
  std::error_code ec;
  const std::filesystem::path canonical_source = std::filesystem::canonical(source, ec);
  const bool check_source = !ec;
  for (std::uint32_t n = 1; n <= kMaxFreeNameNumber; ++n) {
    std::filesystem::path candidate = destination / free_name_candidate(stem, extension, n);
    if (check_source) {
      std::error_code cec;
      const auto canonical = std::filesystem::canonical(candidate, cec);
      if (!cec && canonical == canonical_source) continue;
    }
    Fd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) {
      if (errno == EEXIST) continue;
      return thumb_fail(ThumbError::io(IoError::last()));
    }
    auto written = write(fd.get());
    if (written) {
      if (auto closed = fd.close(); !closed) written = std::unexpected(closed.error().io_error());
    }
    if (!written) {
      ::unlink(candidate.c_str());
      return thumb_fail(ThumbError::io(std::move(written.error())));
    }
    return candidate;
  }
  return thumb_fail(ThumbError::unsupported("export: no free file name"));
}

}  // namespace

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
      out += fmt::format("{:0{}}", counter, std::min<std::size_t>(k, 12));
      i += 1 + k;
    } else {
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
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '/' || c == ':' || c == '\\') {
      replaced += '_';
    } else {
      utf8::append(replaced, c);
    }
  }
  std::string s = trim_whitespace(replaced);
  s.erase(0, s.find_first_not_of('.') == std::string::npos ? s.size() : s.find_first_not_of('.'));
  s = trim_whitespace(s);
  if (s.size() > kMaxExportStemBytes) {
    std::size_t cut = kMaxExportStemBytes;
    // Back up to the first byte of the character that would be split.
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
  }
  return s;
}

ExportNameParts export_name_parts(const std::filesystem::path& source, const records::ExportOptions& options) {
  ExportNameParts parts;
  if (options.file_name) parts.stem = sanitize_export_stem(*options.file_name);
  if (parts.stem.empty()) parts.stem = sanitize_export_stem(source_stem(source));
  if (parts.stem.empty()) parts.stem = "export";
  parts.extension = options.format == ExportFormat::original ? source_extension(source)
                                                             : std::string(format_extension(options.format));
  if (!parts.extension.empty()) {
    const std::string dotted = "." + parts.extension;
    if (ascii_iends_with(parts.stem, dotted) && parts.stem.size() > dotted.size()) {
      parts.stem.resize(parts.stem.size() - dotted.size());
    } else {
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
                                                      OpenSourceFile data) {
  return write_free(destination, stem, extension, source, StreamData{data.fd});
}

}  // namespace marlun::decode
