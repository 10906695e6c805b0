/*
 * Finds the pictures embedded in JPEG, RAF, CR3 and TIFF-based raw files, along with their EXIF
 * fields, orientation and the size to report. The format readers gather candidate byte ranges from
 * the container's own tables; collect_embedded_jpegs then checks them against real JPEG markers
 * and sorts them largest first, which the size rules rely on when they take the front entry.
 * Optional structures that are missing mostly shrink the result instead of failing it. A failed
 * read can look just like a missing structure, so the parsers pass the outcome of a walk through
 * finish, where a recorded source error wins.
 */
#include "decode/io/containers.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "decode/jpeg/jpeg_markers.hpp"

namespace marlun::decode {

namespace {

constexpr std::array<std::uint8_t, 16> kCr3MetaUuid{0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                                    0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
constexpr std::array<std::uint8_t, 16> kCr3PreviewUuid{0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                                       0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};
// Only this much of a CRAW entry is searched for the HEVC box; one that starts later is not found.
constexpr std::uint64_t kCrawScanBytes = 4096;

std::uint32_t long_side(std::uint32_t w, std::uint32_t h) { return std::max(w, h); }

// RAF and CR3: the EXIF pixel dimensions unless the largest preview is bigger.
std::optional<PixelSize> size_from_exif_dimensions(const ExifFields& exif, const std::vector<EmbeddedJpeg>& embedded) {
  const EmbeddedJpeg* j = embedded.empty() ? nullptr : &embedded.front();
  // Long sides are compared so that a swapped width and height does not matter, and a tie goes to
  // EXIF. EXIF 6000x4000 beats a 1920x1080 preview, while EXIF 160x120 loses to it.
  if (exif.pixel_x && exif.pixel_y &&
      (j == nullptr || long_side(*exif.pixel_x, *exif.pixel_y) >= long_side(j->width, j->height)))
    return PixelSize{*exif.pixel_x, *exif.pixel_y};
  if (j != nullptr) return PixelSize{j->width, j->height};
  return std::nullopt;
}

// The walk's result, unless a read failed on the way: then that error.
ThumbResult<ContainerInfo> finish(SourceReader& r, ThumbResult<ContainerInfo> result) {
  if (auto healthy = take_source_failure(r); !healthy) return thumb_fail(healthy.error());
  return result;
}

// The array reference takes exactly four characters plus the terminator, so a type name of another
// length does not compile.
std::optional<BoxHeader> child(SourceReader& r, const BoxHeader& parent, const char (&type)[5]) {
  return find_child_box(r, parent.payload, parent.end, fourcc(type));
}

// The range starts at the box header, not at the payload.
BoxRange range_of(const BoxHeader& b) { return {b.start, b.end - b.start}; }

// mdia / minf / stbl of a "trak".
std::optional<BoxHeader> sample_table(SourceReader& r, std::uint64_t trak_payload, std::uint64_t trak_end) {
  auto mdia = find_child_box(r, trak_payload, trak_end, fourcc("mdia"));
  if (!mdia) return std::nullopt;
  auto minf = child(r, *mdia, "minf");
  if (!minf) return std::nullopt;
  return child(r, *minf, "stbl");
}

// Follows the track's sample table to a CRAW entry, finds the HEVC box inside it, and combines
// that box's grid description with the position of the track's first sample. A required piece that
// is missing or inconsistent gives nullopt.
std::optional<HevcGrid> first_track_grid(SourceReader& r, const BoxHeader& trak) {
  auto stbl = sample_table(r, trak.payload, trak.end);
  if (!stbl) return std::nullopt;
  auto stsd = child(r, *stbl, "stsd");
  if (!stsd) return std::nullopt;
  // Skips the version, flags and entry count of stsd, eight bytes together; only the first entry
  // is examined.
  BoxCursor entries = box_cursor(r, stsd->payload + 8, stsd->end);
  auto entry = next_box(entries);
  if (!entry || entry->box_type != fourcc("CRAW")) return std::nullopt;
  const std::uint64_t n = std::min(entry->end - entry->payload, kCrawScanBytes);
  auto bytes = read_source_range(r, entry->payload, n);
  if (!bytes) return std::nullopt;
  const auto b = bytes->bytes();
  std::optional<std::uint64_t> match;
  // Starts at 4 because a box type follows its four-byte size. A match at 90 means the box begins
  // at 86, which is why 4 is subtracted below.
  for (std::uint64_t i = 4; i + 4 < n; ++i)
    if (std::memcmp(b.data() + i, "HEVC", 4) == 0) {
      match = i;
      break;
    }
  if (!match) return std::nullopt;
  BoxCursor at = box_cursor(r, entry->payload + *match - 4, entry->end);
  auto hevc = next_box(at);
  // The letters could turn up by chance, so the bytes must also parse as a box before anything in
  // them is used.
  if (!hevc || hevc->box_type != fourcc("HEVC")) return std::nullopt;

  std::optional<BoxHeader> cisz, grid, colr, hvcc, pixi;
  BoxCursor kids = box_cursor(r, hevc->payload + 4, hevc->end);
  while (auto k = next_box(kids)) {
    // The length tests cover the furthest byte read later: CISZ is read through byte 11 and GRID
    // through byte 15. If a type repeats, the last one that qualifies wins.
    if (k->box_type == fourcc("CISZ") && k->end - k->payload > 11) cisz = k;
    if (k->box_type == fourcc("GRID") && k->end - k->payload > 15) grid = k;
    if (k->box_type == fourcc("colr")) colr = k;
    if (k->box_type == fourcc("hvcC")) hvcc = k;
    if (k->box_type == fourcc("pixi")) pixi = k;
  }
  if (!grid || !cisz) return std::nullopt;
  auto tiles = read_be_u32_at(r, grid->payload + 4);
  auto rows = read_u8_at(r, grid->payload + 10), cols = read_u8_at(r, grid->payload + 11);
  auto gw = read_be_u16_at(r, grid->payload + 12), gh = read_be_u16_at(r, grid->payload + 14);
  auto w = read_be_u32_at(r, cisz->payload + 4), h = read_be_u32_at(r, cisz->payload + 8);
  if (!tiles || !rows || !cols || !gw || !gh || !w || !h) return std::nullopt;
  // Rows and columns are stored minus one: stored 1 and 2 mean 2 * 3 = 6 tiles, and the separate
  // tile count has to agree.
  if (*tiles != (std::uint32_t{*rows} + 1) * (std::uint32_t{*cols} + 1)) return std::nullopt;
  auto sample = first_track_sample(r, trak.payload, trak.end);
  // hvcC is required, whereas colr and pixi are filled in only when present.
  if (!sample || !hvcc) return std::nullopt;
  HevcGrid g;
  if (colr) g.colr = range_of(*colr);
  if (pixi) g.pixi = range_of(*pixi);
  g.hvcc = range_of(*hvcc);
  g.data = {sample->offset, sample->length};
  g.width = *w;
  g.height = *h;
  g.grid_rows = std::uint32_t{*rows} + 1;
  g.grid_columns = std::uint32_t{*cols} + 1;
  g.grid_width = *gw;
  g.grid_height = *gh;
  return g;
}

// Takes the main JPEG's position from two big-endian header fields, then reads that JPEG's own
// EXIF block for the fields and further previews.
ThumbResult<ContainerInfo> read_raf(SourceReader& r) {
  auto offset = read_be_u32_at(r, 84);
  auto length = read_be_u32_at(r, 88);
  if (!offset || !length) return thumb_fail(ThumbError::corrupt("RAF header truncated"));
  ContainerInfo info;
  std::vector<PreviewCandidate> candidates{{*offset, *length}};
  const std::uint64_t size = r.file_size();
  if (*offset < size) {
    // The sum is made in 64 bits, so two large 32-bit values cannot wrap before being clamped to
    // the file size.
    const JpegScan scan =
        scan_jpeg_markers(r, *offset, std::min<std::uint64_t>(std::uint64_t{*offset} + *length, size));
    if (scan.exif)
      if (auto tiff = read_tiff_scan(r, scan.exif->first)) {
        info.exif = tiff->fields;
        candidates.insert(candidates.end(), tiff->previews.begin(), tiff->previews.end());
      }
  }
  info.embedded = collect_embedded_jpegs(r, candidates);
  // With the offset outside the file no other candidates were gathered, so this is an error. A
  // valid offset without an accepted JPEG still succeeds with an empty list.
  if (info.embedded.empty() && *offset >= size) return thumb_fail(ThumbError::corrupt("RAF JPEG offset outside file"));
  info.size = size_from_exif_dimensions(info.exif, info.embedded);
  info.orientation = info.exif.orientation.value_or(1);
  return info;
}

// Walks the top-level boxes once. Metadata boxes fill one shared TiffScan, HEVC previews go
// directly to the result, and possible JPEG ranges are collected for checking after the walk.
ThumbResult<ContainerInfo> read_cr3(SourceReader& r) {
  if (!is_cr3_file(r)) return thumb_fail(ThumbError::corrupt("bad CR3 structure"));
  ContainerInfo info;
  TiffScan fields(r);
  std::vector<PreviewCandidate> candidates;
  // Drops ranges that are too short or start beyond the file; for a repeated offset the first
  // range stays.
  auto add = [&](std::optional<PreviewCandidate> c) {
    if (!c || c->length < 4 || c->offset >= r.file_size()) return;
    for (const auto& have : candidates)
      if (have.offset == c->offset) return;
    candidates.push_back(*c);
  };
  // Each of these boxes holds a TIFF structure of its own, so the header is read at the box
  // payload, not at the start of the file.
  auto tiff_ifd = [&](const BoxHeader& b) -> std::optional<Ifd> {
    auto h = read_tiff_header(r, b.payload);
    if (!h) return std::nullopt;
    return read_ifd(*h, h->first_ifd);
  };
  bool track_done = false;
  BoxCursor top = box_cursor(r, 0, r.file_size());
  while (auto box = next_box(top)) {
    if (box->box_type == fourcc("moov")) {
      BoxCursor kids = box_cursor(r, box->payload, box->end);
      while (auto k = next_box(kids)) {
        if (k->box_type == fourcc("uuid") && k->extended_type == kCr3MetaUuid) {
          BoxCursor meta = box_cursor(r, k->payload, k->end);
          while (auto m = next_box(meta)) {
            if (m->box_type == fourcc("CMT1")) {
              if (auto ifd = tiff_ifd(*m)) collect_ifd0_fields(fields, *ifd);
            } else if (m->box_type == fourcc("CMT2")) {
              if (auto ifd = tiff_ifd(*m)) collect_exif_fields(fields, *ifd);
            } else if (m->box_type == fourcc("THMB")) {
              // The box is tried as HEVC first and searched for a JPEG only if that fails. The
              // last argument is where the stored length sits from the box start: 16 here, 20 for
              // PRVW.
              if (auto hevc = read_hevc_preview(r, m->start, m->end))
                info.hevc_previews.push_back(*hevc);
              else
                add(find_preview_jpeg(r, m->start, m->payload, m->end, 16));
            }
          }
        } else if (k->box_type == fourcc("trak") && !track_done) {
          // Only the first track is used. Its sample is also added as a JPEG candidate, and
          // collect_embedded_jpegs drops it if it has no acceptable frame.
          info.hevc_grid = first_track_grid(r, *k);
          add(first_track_sample(r, k->payload, k->end));
          track_done = true;
        }
      }
    } else if (box->box_type == fourcc("uuid") && box->extended_type == kCr3PreviewUuid) {
      // Child boxes start eight bytes into this payload; reading from its start would take those
      // bytes for a box header.
      BoxCursor kids = box_cursor(r, box->payload + 8, box->end);
      while (auto k = next_box(kids)) {
        if (k->box_type != fourcc("PRVW")) continue;
        if (auto hevc = read_hevc_preview(r, k->start, k->end))
          info.hevc_previews.push_back(*hevc);
        else
          add(find_preview_jpeg(r, k->start, k->payload, k->end, 20));
      }
    }
  }
  // Largest area first, with equal areas left in file order. Widening before the multiplication
  // avoids 32-bit overflow.
  std::stable_sort(info.hevc_previews.begin(), info.hevc_previews.end(), [](const auto& a, const auto& b) {
    return std::uint64_t{a.width} * a.height > std::uint64_t{b.width} * b.height;
  });
  info.exif = fields.fields;
  info.embedded = collect_embedded_jpegs(r, candidates);
  info.size = size_from_exif_dimensions(info.exif, info.embedded);
  info.orientation = info.exif.orientation.value_or(1);
  return info;
}

ThumbResult<ContainerInfo> read_tiff_raw(SourceReader& r) {
  auto scan = read_tiff_scan(r, 0);
  if (!scan) {
    // A byte-order mark means a TIFF that could not be read, hence corrupt; without one the format
    // itself is unknown.
    if (r.file_size() > 7 && (bytes_equal_at(r, 0, "II") || bytes_equal_at(r, 0, "MM")))
      return thumb_fail(ThumbError::corrupt("unreadable TIFF structure"));
    return thumb_fail(ThumbError::unsupported("unknown RAW container"));
  }
  ContainerInfo info;
  info.embedded = collect_embedded_jpegs(r, scan->previews);
  info.exif = scan->fields;
  info.orientation = info.exif.orientation.value_or(1);
  // Set when no candidate passed as an embedded JPEG.
  info.dng_candidate = info.embedded.empty();
  const EmbeddedJpeg* j = info.embedded.empty() ? nullptr : &info.embedded.front();
  const auto& f = info.exif;
  // The order is the precedence: the default crop, then EXIF dimensions no smaller than the
  // largest preview, then a nearly full-size preview, the main image, a preview of whatever size,
  // and last the first IFD's size.
  if (scan->default_crop_size) {
    info.size = scan->default_crop_size;
  } else if (f.pixel_x && f.pixel_y &&
             (j == nullptr || long_side(*f.pixel_x, *f.pixel_y) >= long_side(j->width, j->height))) {
    info.size = PixelSize{*f.pixel_x, *f.pixel_y};
  } else if (j != nullptr && scan->main_image_size &&
             std::uint64_t{long_side(j->width, j->height)} * 10 >=
                 std::uint64_t{long_side(scan->main_image_size->first, scan->main_image_size->second)} * 9) {
    // The preview's long side is at least 90% of the main image's. Preview 5472 against main 5568
    // passes, 54720 >= 50112; preview 1620 gives 16200, and the main image size is used.
    info.size = PixelSize{j->width, j->height};
  } else if (scan->main_image_size) {
    info.size = scan->main_image_size;
  } else if (j != nullptr) {
    info.size = PixelSize{j->width, j->height};
  } else {
    info.size = scan->ifd0_size;
  }
  return info;
}

}  // namespace

std::vector<EmbeddedJpeg> collect_embedded_jpegs(SourceReader& r, const std::vector<PreviewCandidate>& candidates) {
  std::vector<EmbeddedJpeg> out;
  const std::uint64_t size = r.file_size();
  for (const auto& c : candidates) {
    if (c.offset >= size) continue;
    std::uint64_t end = 0;
    // An overflowing end is set to the maximum and then clamped like the others. Offset 1000 and
    // length 5000 in a 4000-byte file give end 4000 and a stored length of 3000.
    if (__builtin_add_overflow(c.offset, c.length, &end)) end = UINT64_MAX;
    end = std::min(end, size);
    // Compares with accepted entries only, so an offset rejected with one range can be tried again
    // with another.
    if (std::any_of(out.begin(), out.end(), [&](const EmbeddedJpeg& e) { return e.offset == c.offset; })) continue;
    const JpegScan scan = scan_jpeg_markers(r, c.offset, end);
    if (scan.frame && is_accepted_frame(*scan.frame))
      out.push_back({c.offset, end - c.offset, scan.frame->width, scan.frame->height});
  }
  // Larger area first, then the longer byte range; full ties keep candidate order.
  std::stable_sort(out.begin(), out.end(), [](const EmbeddedJpeg& a, const EmbeddedJpeg& b) {
    const std::uint64_t aa = std::uint64_t{a.width} * a.height, ba = std::uint64_t{b.width} * b.height;
    if (aa != ba) return aa > ba;
    return a.length > b.length;
  });
  return out;
}

ThumbResult<ContainerInfo> parse_jpeg_container(SourceReader& r) {
  const JpegScan scan = scan_jpeg_markers(r, 0, r.file_size());
  // A precision without a frame means the image was recognised but its sample depth is not
  // handled, so it is reported as unsupported, not corrupt.
  if (!scan.frame && scan.precision)
    return finish(r, thumb_fail(ThumbError::unsupported(unsupported_precision_text(*scan.precision))));
  if (!scan.frame) return finish(r, thumb_fail(ThumbError::corrupt("not a JPEG / no SOF")));
  std::vector<PreviewCandidate> candidates;
  // A frame that is not accepted still supplies the reported size below but is not listed as a
  // candidate.
  if (is_accepted_frame(*scan.frame)) candidates.push_back({0, r.file_size()});

  if (scan.mpf_offset) {
    const std::uint64_t mpf = *scan.mpf_offset;
    auto h = read_tiff_header(r, mpf);
    auto ifd = h ? read_ifd(*h, h->first_ifd) : std::nullopt;
    std::optional<IfdEntry> entry;
    // Stops at the first entry with the wanted tag; an entry that cannot be read is passed over.
    for (std::uint32_t i = 0; ifd && i < ifd->entry_count && !entry; ++i)
      if (auto e = ifd_entry(*ifd, i); e && e->tag == 0xB002) entry = e;
    auto loc = entry ? entry_value_location(*entry) : std::nullopt;
    auto bytes = loc ? read_source_range(r, loc->offset, loc->length) : std::nullopt;
    // Records are 16 bytes and the first describes the main image, so a second is needed. This
    // test also keeps records - 1 from wrapping.
    if (bytes && bytes->size() >= 32) {
      const auto b = bytes->bytes();
      const std::size_t records = b.size() / 16;
      // 48 bytes hold 3 records, so indexes 1 and 2 are visited; at most 16 further images are
      // taken.
      for (std::size_t i = 1; i <= std::min<std::size_t>(records - 1, 16); ++i) {
        const std::uint32_t size = load_u32(b.data() + 16 * i + 4, h->little_endian);
        const std::uint32_t offset = load_u32(b.data() + 16 * i + 8, h->little_endian);
        std::uint64_t at = 0;
        // Offsets count from the MPF block's TIFF header, not from the file start, and zero points
        // to no further image.
        if (offset == 0 || __builtin_add_overflow(mpf, offset, &at)) continue;
        candidates.push_back({at, size});
      }
    }
  }

  ContainerInfo info;
  // Only the fields are taken; previews named inside the EXIF block are not added as candidates.
  if (scan.exif)
    if (auto tiff = read_tiff_scan(r, scan.exif->first)) info.exif = tiff->fields;
  info.embedded = collect_embedded_jpegs(r, candidates);
  info.size = PixelSize{scan.frame->width, scan.frame->height};
  info.orientation = info.exif.orientation.value_or(1);
  return finish(r, info);
}

// Signatures decide the reader. The TIFF reader comes last because it takes whatever is left and
// tells a damaged TIFF from an unknown format.
ThumbResult<ContainerInfo> parse_raw_container(SourceReader& r) {
  if (r.file_size() == 0) return thumb_fail(ThumbError::corrupt("empty file"));
  if (bytes_equal_at(r, 0, "FUJIFILMCCD-RAW")) return finish(r, read_raf(r));
  if (is_cr3_file(r)) return finish(r, read_cr3(r));
  return finish(r, read_tiff_raw(r));
}

bool is_cr3_file(SourceReader& r) { return bytes_equal_at(r, 4, "ftyp") && bytes_equal_at(r, 8, "crx "); }

// s and e are the start and end of the whole box. The dimensions lie at fixed places before the
// child boxes, which begin 24 bytes after s.
std::optional<HevcPreview> read_hevc_preview(SourceReader& r, std::uint64_t s, std::uint64_t e) {
  auto w = read_be_u16_at(r, s + 14), h = read_be_u16_at(r, s + 16);
  if (!w || !h) return std::nullopt;
  HevcPreview p;
  bool have_hvcc = false, have_data = false;
  BoxCursor kids = box_cursor(r, s + 24, e);
  while (auto k = next_box(kids)) {
    if (k->box_type == fourcc("IMGD")) {
      const std::uint64_t start = k->payload + 4;
      // Without this test a box shorter than four payload bytes would make the length below wrap
      // to a huge value.
      if (start > k->end) return std::nullopt;
      p.data = {start, k->end - start};
      have_data = true;
    } else if (k->box_type == fourcc("colr")) {
      p.colr = range_of(*k);
    } else if (k->box_type == fourcc("hvcC")) {
      p.hvcc = range_of(*k);
      have_hvcc = true;
    } else if (k->box_type == fourcc("pixi")) {
      p.pixi = range_of(*k);
    }
  }
  p.width = *w;
  p.height = *h;
  if (!have_hvcc || !have_data || p.width == 0 || p.height == 0 || p.data.length <= 4) return std::nullopt;
  return p;
}

std::optional<PreviewCandidate> find_preview_jpeg(SourceReader& r, std::uint64_t s, std::uint64_t p, std::uint64_t e,
                                                  std::uint64_t k) {
  // Tries the fixed place for the JPEG start marker first; if it is not there, the first 64
  // payload bytes are searched instead.
  if (e >= s + 26 && read_u8_at(r, s + 24) == 0xFF && read_u8_at(r, s + 25) == 0xD8) {
    std::uint64_t length = e - (s + 24);
    // The stored length counts only when it is nonzero and fits. With 5000 bytes left, a stored
    // 4800 is used, while 9000 falls back to 5000.
    if (auto stored = read_be_u32_at(r, s + k); stored && *stored != 0 && *stored <= length) length = *stored;
    return PreviewCandidate{s + 24, length};
  }
  if (p >= e) return std::nullopt;
  auto bytes = read_source_range(r, p, std::min<std::uint64_t>(64, e - p));
  if (!bytes) return std::nullopt;
  const auto b = bytes->bytes();
  // Writing the bound as i + 1 keeps the second byte in range and lets an empty buffer skip the
  // loop.
  for (std::size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xD8) return PreviewCandidate{p + i, e - p - i};
  return std::nullopt;
}

// The first chunk begins with the first sample, so the first chunk offset and the first sample
// size are enough to locate it.
std::optional<PreviewCandidate> first_track_sample(SourceReader& r, std::uint64_t payload, std::uint64_t end) {
  auto stbl = sample_table(r, payload, end);
  if (!stbl) return std::nullopt;
  std::optional<std::uint64_t> offset, size;
  BoxCursor kids = box_cursor(r, stbl->payload, stbl->end);
  while (auto k = next_box(kids)) {
    if (k->box_type == fourcc("co64") || k->box_type == fourcc("stco")) {
      auto count = read_be_u32_at(r, k->payload + 4);
      if (!count || *count == 0) continue;
      if (k->box_type == fourcc("co64"))
        offset = read_be_u64_at(r, k->payload + 8);
      else if (auto v = read_be_u32_at(r, k->payload + 8))
        offset = *v;
      else
        offset.reset();
    } else if (k->box_type == fourcc("stsz")) {
      auto sample_size = read_be_u32_at(r, k->payload + 4);
      auto count = read_be_u32_at(r, k->payload + 8);
      size.reset();
      // A nonzero common size applies to all samples and no size table follows; otherwise the
      // first table entry is read.
      if (sample_size && *sample_size != 0)
        size = *sample_size;
      else if (count && *count != 0)
        if (auto first = read_be_u32_at(r, k->payload + 12)) size = *first;
    }
  }
  if (!offset || !size) return std::nullopt;
  return PreviewCandidate{*offset, *size};
}

ThumbResult<std::vector<EmbeddedJpeg>> list_embedded_jpegs(const std::filesystem::path& path, const DecodeEnv& env) {
  // The kind comes from the path alone, so an unsupported one is refused before the file is
  // opened.
  const MediaKind kind = media_kind_of_path(path.native());
  if (kind != MediaKind::Raw && kind != MediaKind::Jpeg)
    return thumb_fail(ThumbError::unsupported(std::string(media_kind_name(kind)) + " has no embedded JPEG"));
  auto reader = open_source_file(path, env);
  if (!reader) return thumb_fail(reader.error());
  auto info = kind == MediaKind::Raw ? parse_raw_container(*reader) : parse_jpeg_container(*reader);
  if (!info) return thumb_fail(info.error());
  return std::move(info->embedded);
}

}  // namespace marlun::decode
