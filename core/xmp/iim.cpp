/*
 * Collects the keywords embedded in a JPEG or TIFF file and tidies them into tag words. The first
 * eight bytes choose the route: JPEG segments are walked in a buffer, the first TIFF directory is
 * walked by seeking. Both routes pass the payloads they recognise to the shared readers for XMP
 * packets and Photoshop resources, and the words come back raw in file order. Cleaning is a
 * separate step that the caller runs afterwards. A source keeps one read position, so the order of
 * seeks and reads matters, and damaged input shortens the result instead of raising an error.
 */
#include "core/xmp/iim.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/base/fd.hpp"
#include "core/editing/catalog_services.hpp"
#include "core/editing/tags.hpp"
#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"
#include "core/xmp/xmp_reader.hpp"

namespace marlun {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint16_t kIptcResourceId = 0x0404;
constexpr std::string_view kResourceSignature = "8BIM";
// The lengths are spelled out because both identifiers end in a NUL that belongs to them. Built
// from the plain literal, the view would stop before the NUL and the payload handed on would start
// one byte early.
constexpr std::string_view kPhotoshopId{"Photoshop 3.0\0", 14};
constexpr std::string_view kJpegXmpId{"http://ns.adobe.com/xap/1.0/\0", 29};

constexpr std::uint16_t kTiffXmpTag = 700;
constexpr std::uint16_t kTiffIptcTag = 33723;
constexpr std::uint16_t kTiffPhotoshopTag = 34377;

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  // Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more shifted by
  // 24 would not fit.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool starts_with(Bytes bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

void append_all(std::vector<std::string>& out, std::vector<std::string>&& more) {
  for (auto& s : more) out.push_back(std::move(s));
}

// Gives valid UTF-8 for whatever bytes come in: each bad sequence becomes one U+FFFD, and good
// ones are copied unchanged.
std::string utf8_lossy(Bytes bytes) {
  const std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (utf8::is_ascii(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const UChar32 c = utf8::decode_at(s, i);
    if (c < 0)
      utf8::append(out, 0xFFFD);
    else
      out.append(s.substr(start, i - start));
  }
  return out;
}

// ---- Reading from a source ----

// Fills `out` unless the source ends or fails first.
bool read_exact(KeywordSource& src, std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    // One read may give fewer bytes than asked for, so the loop goes on from where the last one
    // stopped.
    auto n = src.read_some(out.subspan(got));
    if (!n || *n == 0) return false;
    got += *n;
  }
  return true;
}

// Up to `limit` bytes from the current position; none on a read error.
std::optional<std::vector<std::uint8_t>> read_up_to(KeywordSource& src, std::size_t limit) {
  std::vector<std::uint8_t> buf;
  std::size_t got = 0;
  while (got < limit) {
    // The buffer starts at 64 KiB and doubles once full, up to the limit, so a small file never
    // costs the whole 4 MiB. A short first read of 10 bytes leaves it at 64 KiB, and 64 KiB read
    // make it 128 KiB.
    buf.resize(std::min(limit, std::max<std::size_t>(got * 2, 64 * 1024)));
    auto n = src.read_some(std::span(buf).subspan(got));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    got += *n;
  }
  // Drops the zeroed tail that no read has filled.
  buf.resize(got);
  return buf;
}

// ---- JPEG ----

std::vector<std::string> jpeg_keywords(Bytes b) {
  std::vector<std::string> out;
  // Starts behind the two-byte start marker that the caller has checked.
  std::size_t pos = 2;
  while (b.size() - pos >= 4 && b[pos] == 0xFF) {
    const std::uint8_t marker = b[pos + 1];
    // These markers stand alone without a length field; reading one would take the next marker for
    // a size.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      pos += 2;
      continue;
    }
    // At the end marker or the start of the scan the walk is over, since compressed image data
    // follows the scan header and has no segment structure to step through.
    if (marker == 0xD9 || marker == 0xDA) break;
    const std::size_t length = be16(&b[pos + 2]);
    // The length counts its own two bytes, so less than 2 is impossible. With pos 2 and length 16
    // the payload is the 14 bytes from 6 to 19, and the next marker is at 20.
    if (length < 2) break;
    const std::size_t end = pos + 2 + length;
    // A segment that runs past the buffer, perhaps cut by the read limit, ends the walk; words
    // found before it are kept.
    if (end > b.size()) break;
    const Bytes payload = b.subspan(pos + 4, length - 2);
    if (marker == 0xE1 && starts_with(payload, kJpegXmpId))
      append_all(out, read_xmp_subject_keywords(payload.subspan(kJpegXmpId.size())));
    else if (marker == 0xED && starts_with(payload, kPhotoshopId))
      append_all(out, read_photoshop_iptc_keywords(payload.subspan(kPhotoshopId.size())));
    pos = end;
  }
  return out;
}

// ---- TIFF ----

struct TiffOrder {
  bool little;
  std::uint16_t u16(const std::uint8_t* p) const {
    return little ? static_cast<std::uint16_t>(p[0] | (p[1] << 8)) : be16(p);
  }
  std::uint32_t u32(const std::uint8_t* p) const {
    return little ? (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0]
                  : be32(p);
  }
};

std::uint64_t tiff_type_size(std::uint16_t type) {
  static constexpr std::array<std::uint8_t, 11> kSizes = {1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4};
  // Unknown types count as 8 bytes, the largest size in the table.
  return type >= 1 && type <= kSizes.size() ? kSizes[type - 1] : 8;
}

std::vector<std::string> tiff_keywords(KeywordSource& src, const std::array<std::uint8_t, 8>& head) {
  // The caller has already matched the whole byte order mark, so one byte is enough to tell the
  // two orders apart.
  const TiffOrder order{head[0] == 0x49};
  if (!src.seek(order.u32(&head[4]))) return {};
  std::array<std::uint8_t, 2> count_bytes{};
  if (!read_exact(src, count_bytes)) return {};
  const std::size_t count = std::min<std::size_t>(order.u16(count_bytes.data()), kMaxTiffEntries);
  // An entry has 12 bytes: tag (2), type (2), number of values (4), then the data itself or its
  // offset (4).
  std::vector<std::uint8_t> entries(count * 12);
  if (!read_exact(src, entries)) return {};

  std::vector<std::string> out;
  std::vector<std::uint8_t> data;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint8_t* e = &entries[k * 12];
    const std::uint16_t tag = order.u16(e);
    if (tag != kTiffXmpTag && tag != kTiffIptcTag && tag != kTiffPhotoshopTag) continue;
    const std::uint64_t values = order.u32(e + 4);
    // A 32-bit count times at most 8 cannot overflow 64 bits, so the limit test below sees the
    // true size before anything is allocated.
    const std::uint64_t size = values * tiff_type_size(order.u16(e + 2));
    if (values == 0 || size > kKeywordReadLimit) continue;
    // Data of up to 4 bytes sits in the entry itself. Two 2-byte values are stored inline, while
    // three make 6 bytes and are reached through the offset.
    if (size <= 4) {
      data.assign(e + 8, e + 8 + size);
    } else {
      // A directory that points where the file cannot go is not trusted at all.
      if (!src.seek(order.u32(e + 8))) return {};
      data.resize(size);
      // Data cut off by the end of the file costs only this entry; the next one seeks to an
      // absolute offset, so the position left behind does no harm.
      if (!read_exact(src, data)) continue;
    }
    const Bytes bytes(data);
    if (tag == kTiffXmpTag)
      append_all(out, read_xmp_subject_keywords(bytes));
    else if (tag == kTiffPhotoshopTag || starts_with(bytes, kResourceSignature))
      append_all(out, read_photoshop_iptc_keywords(bytes));
    else
      append_all(out, parse_iptc_keywords(bytes));
  }
  return out;
}

// Reads through a descriptor that it borrows and does not close, so the descriptor must outlive
// it.
class FileKeywordSource final : public KeywordSource {
 public:
  explicit FileKeywordSource(int fd) : fd_(fd) {}
  std::optional<std::size_t> read_some(std::span<std::uint8_t> out) override {
    for (;;) {
      const ssize_t n = ::read(fd_, out.data(), out.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      // Only an interrupted read is repeated. EAGAIN, which an empty pipe can give on a
      // non-blocking descriptor, counts as an error and ends the reading.
      if (errno != EINTR) return std::nullopt;
    }
  }
  bool seek(std::uint64_t offset) override {
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
  }

 private:
  int fd_;
};

}  // namespace

std::optional<std::size_t> MemoryKeywordSource::read_some(std::span<std::uint8_t> out) {
  // A seek may have put the position past the end; without this test the subtraction below would
  // wrap around.
  if (pos_ >= bytes_.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - pos_);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
  pos_ += n;
  return n;
}

bool MemoryKeywordSource::seek(std::uint64_t offset) {
  pos_ = offset;
  return true;
}

std::vector<std::string> read_photoshop_iptc_keywords(std::span<const std::uint8_t> b) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // The smallest block takes 12 bytes: signature 4, id 2, empty name with padding 2, size 4.
  while (b.size() - pos >= 12) {
    if (!starts_with(b.subspan(pos), kResourceSignature)) break;
    const std::uint16_t id = be16(&b[pos + 4]);
    const std::size_t name_len = b[pos + 6];
    // The name's length byte and the name together are padded to an even count. An empty name puts
    // the size field at pos + 8, a 3-letter name at pos + 10.
    std::size_t at = pos + 7 + name_len + ((1 + name_len) % 2);
    if (at > b.size() || b.size() - at < 4) break;
    const std::size_t size = be32(&b[at]);
    at += 4;
    if (size > b.size() - at) break;
    if (id == kIptcResourceId) append_all(out, parse_iptc_keywords(b.subspan(at, size)));
    pos = at + size + (size % 2);
    // An odd-sized last block may lack its padding byte, which leaves pos one past the end; the
    // loop's unsigned subtraction would then wrap to a huge number.
    if (pos > b.size()) break;
  }
  return out;
}

std::vector<std::string> read_xmp_subject_keywords(std::span<const std::uint8_t> bytes) {
  // The opening tags are matched without their '>' so that attributes may follow the name.
  static constexpr std::string_view kOpen = "<dc:subject", kClose = "</dc:subject>";
  static constexpr std::string_view kItem = "<rdf:li", kItemClose = "</rdf:li>";
  const std::string text = utf8_lossy(bytes);
  const std::string_view all(text);
  const std::size_t open = all.find(kOpen);
  if (open == std::string_view::npos) return {};
  const std::size_t close = all.find(kClose, open + kOpen.size());
  if (close == std::string_view::npos) return {};
  const std::string_view list = all.substr(open + kOpen.size(), close - open - kOpen.size());

  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t item = list.find(kItem, pos);
    if (item == std::string_view::npos) break;
    const std::size_t gt = list.find('>', item + kItem.size());
    if (gt == std::string_view::npos) break;
    // A self-closed item has no text and no closing tag of its own; looking for one would swallow
    // the next item.
    if (list[gt - 1] == '/') {
      pos = gt + 1;
      continue;
    }
    const std::size_t end = list.find(kItemClose, gt + 1);
    if (end == std::string_view::npos) break;
    out.push_back(decode_xml_entities(list.substr(gt + 1, end - gt - 1)));
    // The search resumes at the closing tag, which cannot match as an opening one because of its
    // slash.
    pos = end;
  }
  return out;
}

std::vector<std::string> read_embedded_keywords(KeywordSource& src) {
  std::array<std::uint8_t, 8> head{};
  auto got = src.read_some(head);
  if (!got || *got < head.size()) return {};
  // Back to the start, because the JPEG walk expects the whole file from its first byte.
  if (!src.seek(0)) return {};
  if (head[0] == 0xFF && head[1] == 0xD8) {
    auto bytes = read_up_to(src, kKeywordReadLimit);
    if (!bytes) return {};
    return jpeg_keywords(*bytes);
  }
  const bool little = head[0] == 0x49 && head[1] == 0x49 && head[2] == 0x2A && head[3] == 0x00;
  const bool big = head[0] == 0x4D && head[1] == 0x4D && head[2] == 0x00 && head[3] == 0x2A;
  if (little || big) return tiff_keywords(src, head);
  return {};
}

std::vector<std::string> read_file_keywords(const std::filesystem::path& path) {
  // Non-blocking so that a named pipe in a source folder cannot hold the pass.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return {};
  FileKeywordSource src(fd.get());
  return read_embedded_keywords(src);
}

std::vector<std::string> clean_file_keywords(std::span<const std::string> raw) {
  std::vector<std::string> kept;
  std::vector<std::string> keys;
  for (const std::string& word : raw) {
    std::string text;
    text.reserve(word.size());
    for (std::size_t i = 0; i < word.size();) {
      const std::size_t start = i;
      const UChar32 c = utf8::decode_at(word, i);
      if (c < 0) {
        utf8::append(text, 0xFFFD);
        continue;
      }
      // Control characters vanish without leaving a space, so "a", tab, "b" becomes "ab".
      if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
      text.append(word, start, i - start);
    }
    const std::string_view trimmed = trim_unicode_white_space(text);
    std::size_t cut = 0;
    // Counts code points, not bytes, so the cut never splits a character: 300 two-byte letters
    // keep 255 of them, 510 bytes.
    for (std::size_t chars = 0; cut < trimmed.size() && chars < kMaxKeywordChars; ++chars)
      (void)utf8::decode_at(trimmed, cut);
    const std::string_view word_kept = trimmed.substr(0, cut);
    if (word_kept.empty()) continue;
    std::string key = tag_lookup_key(word_kept);
    // Compared by key, so the first spelling met stays. The linear search is short, as keys grows
    // in step with kept and both stop at 200.
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(std::move(key));
    kept.emplace_back(word_kept);
    if (kept.size() == kMaxFileKeywords) break;
  }
  return kept;
}

}  // namespace marlun
