/*
 * Finds the develop settings of an image and reads them into key-value maps. load_develop_settings
 * tries the metadata inside the image, then sidecar files, then a "CaptureOne" folder beside it,
 * and the first source with at least one setting wins. Both parsers work on the flat tag list of
 * scan_tags, which tolerates malformed text instead of reporting it. While searching, a file that
 * cannot be read counts as having no settings; the one error load_develop_settings returns is for
 * a path that names no file.
 */
#include "core/sidecars/develop_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "core/base/fd.hpp"
#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"

namespace marlun {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCrsPrefix = "crs:";
// How much of an image is searched for metadata: 8 MiB here and 64 MiB below. What lies beyond is
// not seen.
constexpr std::size_t kSmallImageCap = 8u << 20;
constexpr std::size_t kLargeImageCap = 64u << 20;

bool ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Byte length of the Unicode white-space character at `i`, 0 when there is none.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // ASCII is settled without decoding; 0x09 to 0x0D takes in tab, line feed, vertical tab, form
  // feed and carriage return.
  if (b < 0x80) return (b >= 0x09 && b <= 0x0D) || b == 0x20 ? 1 : 0;
  std::int32_t j = 0;
  const auto rest = static_cast<std::int32_t>(std::min<std::size_t>(s.size() - i, 4));
  UChar32 c = 0;
  U8_NEXT(s.data() + i, j, rest, c);
  // A continuation byte is ill-formed on its own and gives 0, so scan_tags may step through a name
  // byte by byte. A no-break space, C2 A0, gives 2.
  return c >= 0 && u_isUWhiteSpace(c) ? static_cast<std::size_t>(j) : 0;
}

// The scalar value a reference name stands for ("lt", "#x41", "#65"), if any.
std::optional<std::uint32_t> reference_value(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  if (!name.starts_with('#')) return std::nullopt;
  std::string_view digits = name.substr(1);
  int base = 10;
  if (digits.starts_with('x')) {
    digits.remove_prefix(1);
    base = 16;
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;  // at most 8 digits fit in the name, so no overflow
  for (char ch : digits) {
    int d = -1;
    if (ch >= '0' && ch <= '9')
      d = ch - '0';
    else if (base == 16 && ch >= 'a' && ch <= 'f')
      d = ch - 'a' + 10;
    else if (base == 16 && ch >= 'A' && ch <= 'F')
      d = ch - 'A' + 10;
    if (d < 0) return std::nullopt;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  // Surrogates and values above the Unicode range have no UTF-8 form, and the caller appends the
  // result as UTF-8.
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Up to `cap` bytes of an open file. The buffer grows with what is read, starting
// at the file's size, so small files cost no more than their size.
Result<std::string> read_up_to(int fd, std::size_t cap) {
  struct stat st {};
  std::size_t expect = 64 * 1024;
  // The extra byte leaves room to notice the end: a 100-byte file gets 101 bytes, the first read
  // can fill 100 and the next returns 0 without the buffer growing. Without a usable size, as for
  // a pipe, 64 KiB is the start.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) expect = static_cast<std::size_t>(st.st_size) + 1;
  std::string out;
  out.resize(std::min(expect, cap));
  std::size_t got = 0;
  while (got < cap) {
    // Keeps the read length above zero, so that a result of 0 can only mean the end of the file.
    if (got == out.size()) out.resize(std::min(cap, out.size() * 2));
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io_last());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the part of the buffer that was not filled.
  out.resize(got);
  return out;
}

// The first bytes of a file, up to `cap`; none when it cannot be opened or read.
std::optional<std::string> read_head(const fs::path& path, std::size_t cap) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  auto bytes = read_up_to(fd.get(), cap);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Finds the metadata by searching the bytes for its outer element, without parsing the image
// format. The extension decides whether the file is opened at all and how much of it is read.
std::optional<std::map<std::string, std::string>> embedded_settings(const fs::path& image) {
  const fs::path name = image.filename();
  const std::string ext = name.extension().string();
  // The extension includes its dot, so "a." gives just "." and is refused like a name without one.
  if (ext.size() < 2 || utf8_error_offset(ext)) return std::nullopt;
  std::string lower = ext.substr(1);
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  std::size_t cap = 0;
  if (lower == "jpg" || lower == "jpeg" || lower == "png" || lower == "webp")
    cap = kSmallImageCap;
  else if (lower == "tif" || lower == "tiff" || lower == "dng" || lower == "psd")
    cap = kLargeImageCap;
  else
    return std::nullopt;
  auto bytes = read_head(image, cap);
  if (!bytes) return std::nullopt;
  const std::string_view all(*bytes);
  constexpr std::string_view kOpen = "<x:xmpmeta";
  constexpr std::string_view kClose = "</x:xmpmeta>";
  std::size_t pos = 0;
  while (pos + kOpen.size() <= all.size()) {
    const std::size_t begin = all.find(kOpen, pos);
    if (begin == std::string_view::npos) break;
    const std::size_t close = all.find(kClose, begin);
    // Without a closing tag, perhaps because the cap cut it off, everything read so far is parsed
    // and complete tags still count.
    const std::size_t end = close == std::string_view::npos ? all.size() : close + kClose.size();
    auto settings = parse_crs_settings(utf8_lossy(all.substr(begin, end - begin)));
    // A packet without camera-raw settings does not end the search, since a later one may hold
    // them.
    if (!settings.empty()) return settings;
    pos = end;
  }
  return std::nullopt;
}

// Follows symbolic links, and treats an error such as a missing file as no.
bool is_regular_file_followed(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && !ec;
}

std::optional<DevelopSettings> sidecar_settings(const fs::path& image) {
  const fs::path name = image.filename();
  // For "a.jpg" these are "a.xmp", "a.XMP" and "a.jpg.xmp", in order of preference. A file without
  // settings does not stop the search.
  const fs::path candidates[] = {
      fs::path(image).replace_extension("xmp"),
      fs::path(image).replace_extension("XMP"),
      image.parent_path() / (name.native() + ".xmp"),
  };
  for (const fs::path& candidate : candidates) {
    if (!is_regular_file_followed(candidate)) continue;
    auto text = read_text_lossy(candidate);
    if (!text) continue;
    auto settings = parse_crs_settings(*text);
    if (!settings.empty()) return DevelopSettings{candidate, std::move(settings), DevelopSource::Lightroom};
  }
  return std::nullopt;
}

// The last occurrence of `name` among the attributes, if any.
std::optional<std::string> last_attribute(const std::vector<std::pair<std::string, std::string>>& attrs,
                                          std::string_view name) {
  std::optional<std::string> out;
  for (const auto& [k, v] : attrs)
    if (k == name) out = v;
  return out;
}

}  // namespace

// Collects the K and V attributes of E elements inside a DL or SL: <DL><E K="Exposure"
// V="0.5"/></DL> gives "Exposure" with "0.5". An E outside both is ignored.
std::map<std::string, std::string> parse_capture_one_settings(std::string_view text) {
  std::map<std::string, std::string> out;
  int depth = 0;
  for (const TagToken& t : scan_tags(text)) {
    if (t.name == "DL" || t.name == "SL") {
      if (t.closing)
        depth = std::max(0, depth - 1);
      else if (!t.self_closing)
        ++depth;
      continue;
    }
    if (t.name != "E" || t.closing || depth == 0) continue;
    const auto attrs = parse_tag_attributes(t.attributes);
    auto key = last_attribute(attrs, "K");
    if (!key) continue;
    // The first element with a key wins, and a missing V is stored as an empty string.
    out.try_emplace(std::move(*key), last_attribute(attrs, "V").value_or(std::string()));
  }
  return out;
}

namespace {

std::optional<DevelopSettings> capture_one_settings(const fs::path& image) {
  const std::string file_name = image.filename().native();
  std::error_code ec;
  fs::directory_iterator it(image.parent_path() / "CaptureOne", ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> chosen;
  fs::file_time_type chosen_time{};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // There may be several folders whose names start with "Settings", each with its own file for
    // this image, so all are compared.
    if (!utf8_lossy(it->path().filename().native()).starts_with("Settings")) continue;
    fs::path candidate = it->path() / (file_name + ".cos");
    std::error_code tec;
    // Doubles as the existence test: it fails for a missing file, and the folder is passed over.
    const auto time = fs::last_write_time(candidate, tec);
    if (tec) continue;
    // The newest file wins; at equal times the one found first stays. If the winner turns out
    // unreadable or empty, the older ones are not tried.
    if (!chosen || time > chosen_time) {
      chosen = std::move(candidate);
      chosen_time = time;
    }
  }
  if (!chosen) return std::nullopt;
  auto text = read_text_lossy(*chosen);
  if (!text) return std::nullopt;
  auto settings = parse_capture_one_settings(*text);
  if (settings.empty()) return std::nullopt;
  return DevelopSettings{*chosen, std::move(settings), DevelopSource::CaptureOne};
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  // Valid UTF-8 is copied unchanged; other input goes through the path conversion.
  if (!utf8_error_offset(bytes)) return std::string(bytes);
  return path_text_lossy(fs::path(std::string(bytes)));
}

Result<std::optional<DevelopSettings>> load_develop_settings(const fs::path& image) {
  const fs::path name = image.filename();
  // The name is empty for an empty path and for one that ends in a separator.
  if (name.empty() || name == "..")
    return fail(CoreError::invalid_argument("not a file path: " + path_text_lossy(image)));
  // The missing path in the result says that the settings came from the image itself and not from
  // a separate file.
  if (auto settings = embedded_settings(image))
    return DevelopSettings{std::nullopt, std::move(*settings), DevelopSource::Lightroom};
  // The sources below derive their file names from this one, so a name that is not UTF-8 ends the
  // search with no settings, not with an error.
  if (utf8_error_offset(name.native())) return std::optional<DevelopSettings>();
  if (auto settings = sidecar_settings(image)) return settings;
  return capture_one_settings(image);
}

// Reads settings from two places: "crs:" attributes on other elements, and "crs:" elements with
// content. Keys lose the prefix, and the first occurrence of a key wins.
std::map<std::string, std::string> parse_crs_settings(std::string_view xmp) {
  std::map<std::string, std::string> out;
  const std::vector<TagToken> tokens = scan_tags(xmp);
  // Where each camera-raw closing tag stands, so matching an element is one look-up.
  std::unordered_map<std::string_view, std::vector<std::size_t>> closings;
  // Positions are added in ascending order, which the binary search below depends on.
  for (std::size_t k = 0; k < tokens.size(); ++k)
    if (tokens[k].closing && tokens[k].name.starts_with(kCrsPrefix)) closings[tokens[k].name].push_back(k);

  for (std::size_t k = 0; k < tokens.size();) {
    const TagToken& t = tokens[k];
    if (t.closing) {
      ++k;
      continue;
    }
    if (!t.name.starts_with(kCrsPrefix)) {
      for (auto& [attr, value] : parse_tag_attributes(t.attributes))
        if (attr.starts_with(kCrsPrefix)) out.try_emplace(attr.substr(kCrsPrefix.size()), std::move(value));
      ++k;
      continue;
    }
    // A bare "crs:" has no key, and a self-closing element has no content to store.
    if (t.name.size() == kCrsPrefix.size() || t.self_closing) {
      ++k;
      continue;
    }
    std::optional<std::size_t> match;
    if (auto found = closings.find(t.name); found != closings.end()) {
      // The first closing tag of that name behind this token ends the element.
      auto after = std::upper_bound(found->second.begin(), found->second.end(), k);
      if (after != found->second.end()) match = *after;
    }
    // An element without a closing tag is stepped over, so the tags after it are still read.
    if (!match) {
      ++k;
      continue;
    }
    const std::string_view raw = xmp.substr(t.end, tokens[*match].start - t.end);
    const std::string_view trimmed = trim_unicode_white_space(raw);
    // Content with tags stays as markup with its references untouched, since decoding "&lt;" would
    // create false tags. Plain text is decoded.
    std::string value = trimmed.find('<') != std::string_view::npos ? std::string(trimmed) : unescape_xml(trimmed);
    out.try_emplace(std::string(t.name.substr(kCrsPrefix.size())), std::move(value));
    // Jumps past the whole element, so "crs:" names inside a list stay part of its value and do
    // not become settings of their own.
    k = *match + 1;
  }
  return out;
}

// Lists the tags in document order and ignores the text between them. An unfinished tag or comment
// ends the scan, and the tokens found before it are kept.
std::vector<TagToken> scan_tags(std::string_view text) {
  std::vector<TagToken> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) break;
    const std::string_view rest = text.substr(lt);
    // Must come before the "<!" case, which stops at the first ">", while a comment may contain
    // one.
    if (rest.starts_with("<!--")) {
      const std::size_t end = text.find("-->", lt + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    if (rest.starts_with("<!") || rest.starts_with("<?")) {
      const std::size_t end = text.find('>', lt + 2);
      if (end == std::string_view::npos) break;
      pos = end + 1;
      continue;
    }
    if (lt + 1 == text.size()) break;
    std::size_t gt = std::string_view::npos;
    char quote = 0;
    // Quotes are tracked so that a ">" inside a value does not end the tag, as in <a b="x>y">.
    for (std::size_t i = lt + 1; i < text.size(); ++i) {
      const char ch = text[i];
      if (quote) {
        if (ch == quote) quote = 0;
      } else if (ch == '"' || ch == '\'') {
        quote = ch;
      } else if (ch == '>') {
        gt = i;
        break;
      }
    }
    if (gt == std::string_view::npos) break;
    TagToken token;
    // `start` is at "<" and `end` one past ">", so the content lies between one token's end and
    // the next one's start: in "<a>hi</a>" that is 3 to 5.
    token.start = lt;
    token.end = gt + 1;
    std::string_view inner = text.substr(lt + 1, gt - lt - 1);
    if (inner.starts_with('/')) {
      token.closing = true;
      inner.remove_prefix(1);
    }
    if (inner.ends_with('/')) {
      token.self_closing = true;
      inner.remove_suffix(1);
    }
    // The slashes are already removed, so "</a>" and "<a/>" both get the name "a". The attribute
    // text keeps its leading white space, which the attribute parser skips.
    std::size_t cut = 0;
    while (cut < inner.size() && white_space_at(inner, cut) == 0) ++cut;
    token.name = inner.substr(0, cut);
    token.attributes = inner.substr(cut);
    out.push_back(token);
    pos = gt + 1;
  }
  return out;
}

// Reads what it can and skips the rest: in a=1 b="2" the unquoted value is dropped and b is still
// found. Repeated names are all returned, in order, and the caller decides which counts.
std::vector<std::pair<std::string, std::string>> parse_tag_attributes(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::size_t n = text.size();
  std::size_t i = 0;
  const auto skip_space = [&] {
    while (i < n && ascii_space(text[i])) ++i;
  };
  while (true) {
    while (i < n && (ascii_space(text[i]) || text[i] == '/')) ++i;
    if (i >= n) break;
    const std::size_t name_start = i;
    while (i < n && !ascii_space(text[i]) && text[i] != '=') ++i;
    const std::string_view name = text.substr(name_start, i - name_start);
    skip_space();
    if (i >= n || text[i] != '=') continue;
    ++i;
    skip_space();
    if (i >= n || (text[i] != '"' && text[i] != '\'')) continue;
    const char quote = text[i++];
    const std::size_t close = text.find(quote, i);
    // With the closing quote missing, the value runs to the end of the text.
    const std::size_t value_end = close == std::string_view::npos ? n : close;
    const std::string_view value = text.substr(i, value_end - i);
    i = close == std::string_view::npos ? n : close + 1;
    if (!name.empty()) out.emplace_back(std::string(name), unescape_xml(value));
  }
  return out;
}

std::string unescape_xml(std::string_view text) {
  std::size_t amp = text.find('&');
  if (amp == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // `copied` marks how far the input has been dealt with; what lies between it and the next "&" is
  // appended unchanged.
  std::size_t copied = 0;
  while (amp != std::string_view::npos) {
    out.append(text.substr(copied, amp - copied));
    copied = amp;
    // A reference name is at most 9 bytes, so the ";" lies within the next 10.
    const std::size_t semi_in = text.substr(amp + 1, 10).find(';');
    if (semi_in != std::string_view::npos) {
      const std::size_t semi = amp + 1 + semi_in;
      if (auto value = reference_value(text.substr(amp + 1, semi - amp - 1))) {
        utf8::append(out, static_cast<UChar32>(*value));
        // Continuing behind the reference means that its result is not decoded again: "&amp;lt;"
        // becomes "&lt;" and not "<".
        copied = semi + 1;
        amp = text.find('&', copied);
        continue;
      }
    }
    // An unknown or unfinished reference stays as written, so "a &foo; b" comes out unchanged.
    out += '&';
    copied = amp + 1;
    amp = text.find('&', copied);
  }
  out.append(text.substr(copied));
  return out;
}

Result<std::string> read_file_capped(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(CoreError::io_last());
  // Reading one byte past the cap tells a file of exactly the allowed size from a larger one,
  // which is refused rather than cut short.
  auto out = TRY(read_up_to(fd.get(), kDevelopFileCap + 1));
  if (out.size() > kDevelopFileCap)
    return fail(CoreError::io(IoError::other(fmt::format("file larger than {} bytes", kDevelopFileCap))));
  return out;
}

Result<std::string> read_text_lossy(const fs::path& path) {
  auto bytes = TRY(read_file_capped(path));
  return utf8_lossy(bytes);
}

}  // namespace marlun
