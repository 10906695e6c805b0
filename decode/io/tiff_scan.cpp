/*
 * Walks the directories of a TIFF structure and gathers preview candidates, picture sizes and EXIF
 * fields into one TiffScan. read_tiff_scan follows the main chain; scan_ifd handles one directory,
 * calls itself for sub-directories, and passes maker notes to scan_maker_note, which can lead back
 * into scan_ifd. The shared scan carries results and the visited directories through all of these
 * calls. The visited list and the depth limit are what stop loops and deep nesting. Fields keep
 * the first usable value found, so the order of the walk decides which one wins.
 */
#include "decode/io/tiff_scan.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace marlun::decode {

namespace {

namespace tag {
constexpr std::uint16_t kNewSubfileType = 254, kImageWidth = 256, kImageLength = 257, kBitsPerSample = 258,
                        kCompression = 259, kMake = 271, kModel = 272, kStripOffsets = 273, kOrientation = 274,
                        kStripByteCounts = 279, kDateTime = 306, kTileOffsets = 324, kTileByteCounts = 325,
                        kSubIfds = 330, kJpegOffset = 513, kJpegLength = 514, kRating = 18246, kExposureTime = 33434,
                        kFNumber = 33437, kExifIfd = 34665, kIso = 34855, kRecommendedExposureIndex = 34866,
                        kIsoSpeed = 34867, kDateTimeOriginal = 36867, kOffsetTimeOriginal = 36881, kFocalLength = 37386,
                        kMakerNote = 37500, kSubSecTimeOriginal = 37521, kColorSpace = 40961, kPixelX = 40962,
                        kPixelY = 40963, kInteropIfd = 40965, kBodySerial = 42033, kLensMake = 42035,
                        kLensModel = 42036, kDefaultCropSize = 50720;
}  // namespace tag

// The main chain has depth 0, and a directory at depth 5 is still scanned. A sub-directory adds
// one level and a maker note adds two.
constexpr unsigned kMaxDepth = 5;
constexpr std::uint32_t kMaxSubIfdPointers = 16;
constexpr unsigned kMaxChainIfds = 8;

std::optional<std::uint32_t> first_u32(const Ifd& ifd, std::uint16_t t) { return tag_u32(ifd, t); }

// A single-element entry pair (offset, length) read as a candidate.
bool single_piece(TiffScan& scan, const Ifd& ifd, std::uint16_t offsets_tag, std::uint16_t counts_tag) {
  auto offsets = find_entry(ifd, offsets_tag);
  auto counts = find_entry(ifd, counts_tag);
  if (!offsets || !counts || offsets->count != 1 || counts->count != 1) return false;
  auto off = entry_u32(*offsets, 0);
  auto len = entry_u32(*counts, 0);
  if (!off || !len) return false;
  add_preview_candidate(scan, ifd.base, *off, *len);
  return true;
}

void set_text(std::optional<std::string>& field, const IfdEntry& e) {
  // entry_text gives nothing for blank text, so a blank entry leaves the field open for a later
  // one.
  if (!field) field = entry_text(e);
}

std::optional<double> positive_finite(const IfdEntry& e) {
  auto v = entry_f64(e, 0);
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!v || !(*v > 0) || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// Converting a double outside the target range is undefined in C++, so the value is limited first.
// The caller has already excluded NaN.
std::uint32_t clamp_crop(double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 4294967295.0)); }

bool has_prefix(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

std::optional<bool> byte_order(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (bytes.size() < at + 2) return std::nullopt;
  if (bytes[at] == 'I' && bytes[at + 1] == 'I') return true;
  if (bytes[at] == 'M' && bytes[at + 1] == 'M') return false;
  return std::nullopt;
}

// An IFD offset relative to the header's base, when it can be one.
std::optional<std::uint32_t> relative_to(const TiffHeader& h, std::uint64_t absolute) {
  // The first test keeps the subtraction from wrapping. With base 12, absolute offset 1008 becomes
  // 996.
  if (absolute < h.base || absolute - h.base > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(absolute - h.base);
}

void preview_pair(TiffScan& scan, const Ifd& ifd, std::uint16_t start_tag, std::uint16_t length_tag) {
  auto start = first_u32(ifd, start_tag);
  auto length = first_u32(ifd, length_tag);
  if (start && length && *length > 3) add_preview_candidate(scan, ifd.base, *start, *length);
}

}  // namespace

// Returns false both for a directory seen before and for a full list, and callers stop on either.
// Positions are absolute because nested headers have different bases, so relative offsets could
// not be compared.
bool mark_ifd_visited(TiffScan& scan, std::uint64_t absolute_offset) {
  if (scan.visited_ifds.size() >= kMaxVisitedIfds ||
      std::find(scan.visited_ifds.begin(), scan.visited_ifds.end(), absolute_offset) != scan.visited_ifds.end())
    return false;
  scan.visited_ifds.push_back(absolute_offset);
  return true;
}

// Stores the absolute start of a possible preview. Only the start is checked against the file
// size; the length is stored as declared, so a reader of the list must still deal with a run that
// passes the end.
void add_preview_candidate(TiffScan& scan, std::uint64_t base, std::uint64_t offset, std::uint64_t length) {
  std::uint64_t at = 0;
  if (length <= 3 || __builtin_add_overflow(base, offset, &at) || at >= scan.reader->file_size()) return;
  for (const auto& p : scan.previews)
    if (p.offset == at) return;
  scan.previews.push_back({at, length});
}

void collect_ifd0_fields(TiffScan& scan, const Ifd& ifd) {
  ExifFields& f = scan.fields;
  if (!f.make) f.make = tag_text(ifd, tag::kMake);
  if (!f.model) f.model = tag_text(ifd, tag::kModel);
  if (!f.orientation)
    if (auto o = first_u32(ifd, tag::kOrientation); o && *o >= 1 && *o <= 8)
      f.orientation = static_cast<std::uint16_t>(*o);
  if (!f.date_time) f.date_time = tag_text(ifd, tag::kDateTime);
  if (!f.rating)
    if (auto r = first_u32(ifd, tag::kRating); r && *r <= 5) f.rating = static_cast<std::uint8_t>(*r);
}

// One pass over the directory in stored order, filling only fields that are still empty. An entry
// that cannot be read is skipped.
void collect_exif_fields(TiffScan& scan, const Ifd& exif) {
  ExifFields& f = scan.fields;
  for (std::uint32_t i = 0; i < exif.entry_count; ++i) {
    auto e = ifd_entry(exif, i);
    if (!e) continue;
    switch (e->tag) {
      case tag::kExposureTime:
        if (!f.exposure_time)
          if (auto q = entry_rational(*e, 0); q && q->first > 0 && q->second > 0) f.exposure_time = q;
        break;
      case tag::kFNumber:
        if (!f.f_number) f.f_number = positive_finite(*e);
        break;
      case tag::kFocalLength:
        if (!f.focal_length) f.focal_length = positive_finite(*e);
        break;
      case tag::kDateTimeOriginal:
        set_text(f.capture_date_time, *e);
        break;
      case tag::kOffsetTimeOriginal:
        set_text(f.capture_offset_time, *e);
        break;
      case tag::kLensMake:
        set_text(f.lens_make, *e);
        break;
      case tag::kLensModel:
        set_text(f.lens_model, *e);
        break;
      case tag::kSubSecTimeOriginal:
        set_text(f.capture_sub_sec_time, *e);
        break;
      case tag::kBodySerial:
        if (!f.body_serial)
          if (auto s = entry_text(*e); s && s->find_first_not_of('0') != std::string::npos) f.body_serial = s;
        break;
      case tag::kIso:
        if (!f.iso)
          if (auto v = entry_u32(*e, 0); v && *v != 0 && *v != 65535) f.iso = v;
        break;
      case tag::kRecommendedExposureIndex:
      case tag::kIsoSpeed:
        // Shares the field with the tag above, so the first usable value in entry order wins,
        // whichever of the three tags it comes from.
        if (!f.iso)
          if (auto v = entry_u32(*e, 0); v && *v != 0) f.iso = v;
        break;
      case tag::kPixelX:
        if (!f.pixel_x)
          if (auto v = entry_u32(*e, 0); v && *v != 0) f.pixel_x = v;
        break;
      case tag::kPixelY:
        if (!f.pixel_y)
          if (auto v = entry_u32(*e, 0); v && *v != 0) f.pixel_y = v;
        break;
      case tag::kColorSpace:
        if (!f.color_space) f.color_space = entry_u32(*e, 0);
        break;
      default:
        break;
    }
  }
}

// Scans one directory and returns the offset of the next in its chain, or 0 at the end. Nothing is
// returned when the directory is too deep, unreadable or already visited, and the caller then
// drops the rest of that chain. Only the very first directory is scanned with first set, which
// lets it fill the basic fields and ifd0_size.
std::optional<std::uint32_t> scan_ifd(TiffScan& scan, const TiffHeader& h, std::uint32_t offset, unsigned depth,
                                      bool first) {
  if (depth > kMaxDepth) return std::nullopt;
  auto ifd = read_ifd(h, offset);
  // Marked before anything is followed, so a pointer leading back here from a sub-directory ends
  // at once.
  if (!ifd || !mark_ifd_visited(scan, ifd->offset)) return std::nullopt;
  if (first) collect_ifd0_fields(scan, *ifd);

  const auto subfile = first_u32(*ifd, tag::kNewSubfileType);
  const auto width = first_u32(*ifd, tag::kImageWidth);
  const auto height = first_u32(*ifd, tag::kImageLength);
  const auto compression = first_u32(*ifd, tag::kCompression);
  const auto jpeg_at = first_u32(*ifd, tag::kJpegOffset);
  const auto jpeg_len = first_u32(*ifd, tag::kJpegLength);
  if (jpeg_at && jpeg_len) add_preview_candidate(scan, ifd->base, *jpeg_at, *jpeg_len);

  bool one_piece = false;
  // An empty optional compares unequal to any number, so a directory without a compression tag
  // skips this block.
  if (compression == 6u || compression == 7u) {
    one_piece = single_piece(scan, *ifd, tag::kStripOffsets, tag::kStripByteCounts);
    // The call stands on the left of the || so that the tile pair is read even when the strip pair
    // has already succeeded.
    one_piece = single_piece(scan, *ifd, tag::kTileOffsets, tag::kTileByteCounts) || one_piece;
  }
  for (std::uint16_t t : {std::uint16_t{46}, std::uint16_t{295}}) {
    auto e = find_entry(*ifd, t);
    if (!e || e->type != tiff_type::kUndefined) continue;
    // Here the entry's own value is the candidate. Its location is already absolute, hence the
    // base of 0.
    if (auto loc = entry_value_location(*e)) add_preview_candidate(scan, 0, loc->offset, loc->length);
  }

  if (first && width && height) scan.ifd0_size = PixelSize{*width, *height};

  // The tag must be present and 0; a directory without it does not set the main size.
  if (subfile == 0u && width && height) {
    auto bits = find_entry(*ifd, tag::kBitsPerSample);
    // A single JPEG piece with three samples is not taken as the main image, though its data has
    // been added as a preview candidate above.
    const bool rgb_jpeg = one_piece && compression == 7u && bits && bits->count == 3;
    const std::uint64_t area = std::uint64_t{*width} * *height;
    // Areas are compared in 64 bits because two 32-bit sides can overflow 32. An equal area counts
    // as smaller, so the first of two equally large images stays.
    const bool smaller =
        scan.main_image_size && std::uint64_t{scan.main_image_size->first} * scan.main_image_size->second >= area;
    if (!rgb_jpeg && !smaller) {
      scan.main_image_size = PixelSize{*width, *height};
      if (auto crop = find_entry(*ifd, tag::kDefaultCropSize)) {
        auto cw = entry_f64(*crop, 0), ch = entry_f64(*crop, 1);
        // The comparison with 1 also refuses NaN, which clamp_crop relies on.
        if (cw && ch && *cw >= 1 && *ch >= 1) scan.default_crop_size = PixelSize{clamp_crop(*cw), clamp_crop(*ch)};
      }
    }
  }

  if (auto subs = find_entry(*ifd, tag::kSubIfds)) {
    // The count comes from the file, so it is capped: an entry claiming 1000 pointers has at most
    // its first 16 followed.
    const std::uint32_t n = std::min(subs->count, kMaxSubIfdPointers);
    for (std::uint32_t i = 0; i < n; ++i) {
      auto at = entry_u32(*subs, i);
      if (!at) break;
      std::uint32_t cur = *at;
      // Each pointer may itself start a chain. Its members share one depth, so the chain has its
      // own limit of 8.
      for (unsigned k = 0; k < kMaxChainIfds && cur != 0; ++k) {
        auto next = scan_ifd(scan, h, cur, depth + 1, false);
        if (!next) break;
        cur = *next;
      }
    }
  }

  if (depth != kMaxDepth)
    if (auto exif_at = first_u32(*ifd, tag::kExifIfd)) {
      auto exif = read_ifd(h, *exif_at);
      // The EXIF and interoperability directories go through the same visited list, so two
      // directories pointing to one EXIF block have it read once.
      if (exif && mark_ifd_visited(scan, exif->offset)) {
        collect_exif_fields(scan, *exif);
        if (!scan.fields.interop_index)
          if (auto iop_at = first_u32(*exif, tag::kInteropIfd))
            if (auto iop = read_ifd(h, *iop_at); iop && mark_ifd_visited(scan, iop->offset))
              scan.fields.interop_index = tag_text(*iop, 1);
        if (auto note = find_entry(*exif, tag::kMakerNote))
          if (auto loc = entry_value_location(*note)) scan_maker_note(scan, h, loc->offset, loc->length, depth + 2);
      }
    }
  return ifd->next_ifd;
}

// Recognises a maker note by its opening bytes and picks the base its offsets count from, which
// differs by format: a TIFF header inside the note, the note's own start, or the enclosing header.
// An unknown opening adds nothing.
void scan_maker_note(TiffScan& scan, const TiffHeader& h, std::uint64_t m, std::uint64_t n, unsigned depth) {
  SourceReader& r = *scan.reader;
  const std::uint64_t size = r.file_size();
  // Cuts the declared length to what the file holds; a start at or past the end gives 0, and then
  // no prefix can match.
  const std::uint64_t len = m >= size ? 0 : std::min(n, size - m);
  auto head = read_source_range(r, m, std::min<std::uint64_t>(len, 32));
  if (!head) return;
  const auto b = head->bytes();

  // The prefixes hold NUL bytes, so their lengths are given explicitly; without them the view
  // would stop at the first NUL.
  if (has_prefix(b, std::string_view("Nikon\0", 6)) && b.size() > 6 && b[6] == 2 && len >= 19) {
    // This note has a full TIFF header 10 bytes in, with its own byte order, and everything below
    // it is read through that header.
    auto inner = read_tiff_header(r, m + 10);
    if (!inner) return;
    auto ifd = read_ifd(*inner, inner->first_ifd);
    if (!ifd || !mark_ifd_visited(scan, ifd->offset)) return;
    if (auto preview = first_u32(*ifd, 0x0011)) scan_ifd(scan, *inner, *preview, depth + 1, false);
  } else if (has_prefix(b, std::string_view("OLYMPUS\0", 8)) && len >= 17) {
    // Offsets count from the start of the note, so m becomes the base and the directory is at 12.
    // The first_ifd of 0 is not used, as the offset is passed separately.
    if (auto le = byte_order(b, 8)) scan_maker_ifd(scan, TiffHeader{&r, m, *le, 0}, 12, depth);
  } else if (has_prefix(b, std::string_view("OM SYSTEM\0\0\0", 12)) && len >= 21) {
    if (auto le = byte_order(b, 12)) scan_maker_ifd(scan, TiffHeader{&r, m, *le, 0}, 16, depth);
  } else if ((has_prefix(b, std::string_view("OLYMP\0", 6)) || has_prefix(b, std::string_view("EPSON\0", 6))) &&
             len >= 11) {
    // Offsets in this form count from the enclosing TIFF base, so the directory's place, 8 bytes
    // into the note, is converted to that base.
    if (auto rel = relative_to(h, m + 8)) scan_maker_ifd(scan, h, *rel, depth);
  } else if (has_prefix(b, std::string_view("AOC\0", 4)) && len >= 9) {
    auto rel = relative_to(h, m + 6);
    if (!rel) return;
    TiffHeader enclosing = h;
    // A byte-order mark in the note replaces the enclosing order on a copy of the header; without
    // a mark the enclosing order stays.
    if (auto le = byte_order(b, 4)) enclosing.little_endian = *le;
    auto ifd = read_ifd(enclosing, *rel);
    if (!ifd || !mark_ifd_visited(scan, ifd->offset)) return;
    auto length = first_u32(*ifd, 3), start = first_u32(*ifd, 4);
    if (length && start) add_preview_candidate(scan, h.base, *start, *length);
  }
}

// Looks for a preview in the directory itself and then in one sub-directory named by entry 0x2020.
// Offsets in both count from the base of h.
void scan_maker_ifd(TiffScan& scan, const TiffHeader& h, std::uint32_t offset, unsigned depth) {
  if (depth > kMaxDepth) return;
  auto ifd = read_ifd(h, offset);
  if (!ifd || !mark_ifd_visited(scan, ifd->offset)) return;
  preview_pair(scan, *ifd, 0x0088, 0x0089);
  preview_pair(scan, *ifd, 0x1036, 0x1037);
  auto settings = find_entry(*ifd, 0x2020);
  if (!settings) return;
  std::optional<std::uint32_t> at;
  // With type UNDEFINED, entry_u32 would return a single byte of the data. The directory's
  // position is the offset word stored in the entry, so that word is read directly.
  if (settings->type == tiff_type::kUndefined) {
    if (auto word = read_bytes4_at(*scan.reader, settings->position + 8)) at = load_u32(word->data(), h.little_endian);
  } else {
    at = entry_u32(*settings, 0);
  }
  if (!at) return;
  auto sub = read_ifd(h, *at);
  if (!sub || !mark_ifd_visited(scan, sub->offset)) return;
  auto start = first_u32(*sub, 0x0101), length = first_u32(*sub, 0x0102);
  if (start && length) add_preview_candidate(scan, h.base, *start, *length);
}

// Follows the main chain from the first directory. A directory that cannot be scanned ends the
// chain, and what was gathered before it is kept.
std::optional<TiffScan> read_tiff_scan(SourceReader& reader, std::uint64_t offset) {
  auto h = read_tiff_header(reader, offset);
  if (!h) return std::nullopt;
  TiffScan scan(reader);
  std::uint32_t off = h->first_ifd;
  for (unsigned n = 0; off != 0; ++n) {
    // Ends the walk with the results so far once the visited list is full, since no further
    // directory could be marked.
    if (scan.visited_ifds.size() >= kMaxVisitedIfds) return scan;
    auto next = scan_ifd(scan, *h, off, 0, n == 0);
    if (!next) break;
    off = *next;
  }
  // An empty list means that not even the first directory could be read, which is reported as no
  // TIFF and not as an empty scan.
  if (scan.visited_ifds.empty()) return std::nullopt;
  return scan;
}

}  // namespace marlun::decode
