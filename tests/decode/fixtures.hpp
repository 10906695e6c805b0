#pragma once
// Writers for the small files the decode tests read: TIFF structures, ISO-BMFF
// boxes and JPEG marker streams, and an in-memory file for SourceReader.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "decode/source_reader.hpp"

namespace marlun::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
inline void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
inline void put_u16(Bytes& out, std::uint32_t v, bool le) {
  if (le)
    out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
  else
    out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
}
inline void put_u32(Bytes& out, std::uint32_t v, bool le) {
  if (le)
    out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
  else
    out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}
inline void set_u32(Bytes& out, std::size_t at, std::uint32_t v, bool le) {
  Bytes b;
  put_u32(b, v, le);
  std::memcpy(out.data() + at, b.data(), 4);
}

// A file held in memory behind the ReadAt interface. It can be cut short
// after open (`truncate_to`), fail with an errno, or answer EINTR first.
struct MemoryFile final : decode::ReadAt {
  struct Control {
    Bytes bytes;
    std::optional<std::size_t> truncate_to;
    int fail_errno = 0;
    int interrupts = 0;
    int reads = 0;
  };
  explicit MemoryFile(std::shared_ptr<Control> c) : control(std::move(c)) {}
  std::expected<std::size_t, IoError> read_at(std::span<std::uint8_t> buf, std::uint64_t offset) override {
    ++control->reads;
    if (control->interrupts > 0) {
      --control->interrupts;
      return std::unexpected(IoError::from_errno(EINTR));
    }
    if (control->fail_errno != 0) return std::unexpected(IoError::from_errno(control->fail_errno));
    const std::size_t size = control->truncate_to.value_or(control->bytes.size());
    if (offset >= size) return 0;
    const std::size_t n = std::min<std::size_t>(buf.size(), size - offset);
    std::memcpy(buf.data(), control->bytes.data() + offset, n);
    return n;
  }
  std::shared_ptr<Control> control;
};

inline decode::SourceReader memory_reader(Bytes bytes, decode::PathKind kind = decode::PathKind::Local,
                                          std::shared_ptr<MemoryFile::Control>* control_out = nullptr) {
  auto control = std::make_shared<MemoryFile::Control>();
  const std::uint64_t size = bytes.size();
  control->bytes = std::move(bytes);
  if (control_out) *control_out = control;
  return decode::new_source_reader(std::make_unique<MemoryFile>(control), size, kind).value();
}

// ---- TIFF ----

// An entry's value: bytes as stored, or the offset of another IFD or blob of
// the same structure, or the length of a blob.
struct IfdRef {
  std::size_t ifd;
};
struct BlobRef {
  std::size_t blob;
};
struct BlobLen {
  std::size_t blob;
};
struct TiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::variant<Bytes, IfdRef, BlobRef, BlobLen> value;
};
struct TiffIfd {
  std::vector<TiffEntry> entries;
  std::optional<std::size_t> next = std::nullopt;  // index of the next IFD of the chain
};

class TiffWriter {
 public:
  explicit TiffWriter(bool little_endian = true) : le_(little_endian) {}
  bool le() const { return le_; }

  TiffEntry shorts(std::uint16_t tag, std::vector<std::uint32_t> v) const {
    Bytes b;
    for (auto x : v) put_u16(b, x, le_);
    return {tag, 3, static_cast<std::uint32_t>(v.size()), b};
  }
  TiffEntry longs(std::uint16_t tag, std::vector<std::uint32_t> v) const {
    Bytes b;
    for (auto x : v) put_u32(b, x, le_);
    return {tag, 4, static_cast<std::uint32_t>(v.size()), b};
  }
  TiffEntry ascii(std::uint16_t tag, std::string_view text) const {
    Bytes b = bytes_of(text);
    b.push_back(0);
    return {tag, 2, static_cast<std::uint32_t>(b.size()), b};
  }
  TiffEntry rationals(std::uint16_t tag, std::vector<std::pair<std::uint32_t, std::uint32_t>> v,
                      bool is_signed = false) const {
    Bytes b;
    for (auto [n, d] : v) {
      put_u32(b, n, le_);
      put_u32(b, d, le_);
    }
    return {tag, static_cast<std::uint16_t>(is_signed ? 10 : 5), static_cast<std::uint32_t>(v.size()), b};
  }
  TiffEntry undefined(std::uint16_t tag, Bytes b) const {
    return {tag, 7, static_cast<std::uint32_t>(b.size()), std::move(b)};
  }
  TiffEntry ifd_pointer(std::uint16_t tag, std::size_t ifd) const { return {tag, 4, 1, IfdRef{ifd}}; }
  TiffEntry blob_offset(std::uint16_t tag, std::size_t blob) const { return {tag, 4, 1, BlobRef{blob}}; }
  TiffEntry blob_length(std::uint16_t tag, std::size_t blob) const { return {tag, 4, 1, BlobLen{blob}}; }

  std::size_t add_ifd(TiffIfd ifd) {
    ifds_.push_back(std::move(ifd));
    return ifds_.size() - 1;
  }
  std::size_t add_blob(Bytes b) {
    blobs_.push_back(std::move(b));
    return blobs_.size() - 1;
  }
  TiffIfd& ifd(std::size_t i) { return ifds_[i]; }

  // Header, then each IFD followed by its out-of-line values, then the blobs.
  // The first IFD of the main chain is IFD 0 (none when there are no IFDs).
  Bytes build(std::uint16_t magic = 42) const {
    std::vector<std::uint32_t> ifd_at(ifds_.size()), blob_at(blobs_.size());
    std::uint32_t pos = 8;
    for (std::size_t i = 0; i < ifds_.size(); ++i) {
      ifd_at[i] = pos;
      pos += 2 + 12 * static_cast<std::uint32_t>(ifds_[i].entries.size()) + 4;
      for (const auto& e : ifds_[i].entries)
        if (const auto* b = std::get_if<Bytes>(&e.value); b && b->size() > 4)
          pos += static_cast<std::uint32_t>(b->size() + (b->size() & 1));
    }
    for (std::size_t i = 0; i < blobs_.size(); ++i) {
      blob_at[i] = pos;
      pos += static_cast<std::uint32_t>(blobs_[i].size());
    }
    Bytes out;
    append(out, le_ ? "II" : "MM");
    put_u16(out, magic, le_);
    put_u32(out, ifds_.empty() ? 0 : 8, le_);
    for (std::size_t i = 0; i < ifds_.size(); ++i) {
      const auto& ifd = ifds_[i];
      put_u16(out, static_cast<std::uint32_t>(ifd.entries.size()), le_);
      std::uint32_t data = ifd_at[i] + 2 + 12 * static_cast<std::uint32_t>(ifd.entries.size()) + 4;
      Bytes tail;
      for (const auto& e : ifd.entries) {
        put_u16(out, e.tag, le_);
        put_u16(out, e.type, le_);
        put_u32(out, e.count, le_);
        if (const auto* b = std::get_if<Bytes>(&e.value)) {
          if (b->size() > 4) {
            put_u32(out, data, le_);
            append(tail, *b);
            if (b->size() & 1) tail.push_back(0);
            data += static_cast<std::uint32_t>(b->size() + (b->size() & 1));
          } else {
            Bytes inl = *b;
            inl.resize(4, 0);
            append(out, inl);
          }
        } else if (const auto* r = std::get_if<IfdRef>(&e.value)) {
          put_u32(out, ifd_at.at(r->ifd), le_);
        } else if (const auto* r = std::get_if<BlobRef>(&e.value)) {
          put_u32(out, blob_at.at(r->blob), le_);
        } else {
          put_u32(out, static_cast<std::uint32_t>(blobs_.at(std::get<BlobLen>(e.value).blob).size()), le_);
        }
      }
      put_u32(out, ifd.next ? ifd_at.at(*ifd.next) : 0, le_);
      append(out, tail);
    }
    for (const auto& b : blobs_) append(out, b);
    return out;
  }

 private:
  bool le_;
  std::vector<TiffIfd> ifds_;
  std::vector<Bytes> blobs_;
};

// ---- ISO-BMFF ----

inline Bytes box(std::string_view type, const Bytes& payload) {
  Bytes out;
  put_u32(out, static_cast<std::uint32_t>(8 + payload.size()), false);
  append(out, type.substr(0, 4));
  append(out, payload);
  return out;
}
inline Bytes uuid_box(const std::array<std::uint8_t, 16>& ext, const Bytes& payload) {
  Bytes p(ext.begin(), ext.end());
  append(p, payload);
  return box("uuid", p);
}
inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) append(out, p);
  return out;
}

// ---- JPEG ----

struct JpegSpec {
  std::uint32_t width = 64;
  std::uint32_t height = 48;
  std::uint8_t components = 3;
  std::uint8_t sof = 0xC0;
  std::uint8_t precision = 8;
  std::vector<std::pair<std::uint8_t, Bytes>> segments;  // (marker, data) before the frame header
  std::size_t scan_bytes = 16;                           // entropy-coded filler after SOS
};

inline Bytes segment(std::uint8_t marker, const Bytes& data) {
  Bytes out{0xFF, marker};
  put_u16(out, static_cast<std::uint32_t>(data.size() + 2), false);
  append(out, data);
  return out;
}
inline Bytes exif_app1(const Bytes& tiff) {
  Bytes d = bytes_of(std::string_view("Exif\0\0", 6));
  append(d, tiff);
  return d;
}

// A marker stream with a frame header and a scan; not decodable pixels.
inline Bytes jpeg_bytes(const JpegSpec& spec) {
  Bytes out{0xFF, 0xD8};
  for (const auto& [m, d] : spec.segments) append(out, segment(m, d));
  Bytes sof{spec.precision};
  put_u16(sof, spec.height, false);
  put_u16(sof, spec.width, false);
  sof.push_back(spec.components);
  for (std::uint8_t c = 0; c < spec.components; ++c) sof.insert(sof.end(), {std::uint8_t(c + 1), 0x11, 0});
  append(out, segment(spec.sof, sof));
  Bytes sos{spec.components};
  for (std::uint8_t c = 0; c < spec.components; ++c) sos.insert(sos.end(), {std::uint8_t(c + 1), 0});
  sos.insert(sos.end(), {0, 63, 0});
  append(out, segment(0xDA, sos));
  out.insert(out.end(), spec.scan_bytes, 0x55);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

}  // namespace marlun::testing
