/*
 * Builds small TIFF images in memory in either byte order. Callers make entries with a TiffWriter,
 * gather them into IFDs, and register IFDs and blobs, getting back indices that entries use to
 * point at one another. Offsets stay symbolic until build, which first lays out every IFD and blob
 * and then writes the bytes with the indices resolved. The layout and the writing must agree on
 * each size, or every later offset is wrong.
 */
#pragma once
// Byte helpers and a writer of small TIFF structures (IFDs, out-of-line
// values and data blobs) for the tests and benchmarks that read raw files.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace marlun::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
inline void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
// Only the low 16 bits of `v` are written; higher ones are dropped silently.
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
// Overwrites four bytes in place and never grows `out`, so `at + 4` must not exceed its size.
inline void set_u32(Bytes& out, std::size_t at, std::uint32_t v, bool le) {
  Bytes b;
  put_u32(b, v, le);
  std::memcpy(out.data() + at, b.data(), 4);
}

// ---- TIFF ----

// An entry's value: bytes as stored, or the offset of another IFD or blob of
// the same structure, or the length of a blob.
struct IfdRef {
  // The index add_ifd returned. It is looked up only in build, so IFDs may refer to each other in
  // any order.
  std::size_t ifd;
};
struct BlobRef {
  std::size_t blob;
};
struct BlobLen {
  std::size_t blob;
};
// The offsets or lengths of several blobs, as LONGs (tile and strip tables).
struct BlobRefs {
  std::vector<std::size_t> blobs;
};
struct BlobLens {
  std::vector<std::size_t> blobs;
};
struct IfdRefs {
  std::vector<std::size_t> ifds;
};
// `type` and `count` are written as they stand, without a check against `value`, so an entry
// filled in by hand can contradict its own data.
struct TiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::variant<Bytes, IfdRef, BlobRef, BlobLen, BlobRefs, BlobLens, IfdRefs> value;
};
struct TiffIfd {
  // Written in this order; build does not sort by tag.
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
  // The count includes the terminating zero: "abc" gives count 4 and still fits inside the entry.
  TiffEntry ascii(std::uint16_t tag, std::string_view text) const {
    Bytes b = bytes_of(text);
    b.push_back(0);
    return {tag, 2, static_cast<std::uint32_t>(b.size()), b};
  }
  // Each pair is numerator, then denominator, eight bytes in all, so even one is stored out of
  // line. For signed values pass the two's complement bits: -1 is 0xFFFFFFFF.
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
    // Braced initialisers run left to right, so the size is read before `b` is moved from.
    return {tag, 7, static_cast<std::uint32_t>(b.size()), std::move(b)};
  }
  TiffEntry ifd_pointer(std::uint16_t tag, std::size_t ifd) const { return {tag, 4, 1, IfdRef{ifd}}; }
  TiffEntry blob_offset(std::uint16_t tag, std::size_t blob) const { return {tag, 4, 1, BlobRef{blob}}; }
  TiffEntry blob_length(std::uint16_t tag, std::size_t blob) const { return {tag, 4, 1, BlobLen{blob}}; }
  TiffEntry blob_offsets(std::uint16_t tag, std::vector<std::size_t> blobs) const {
    const auto n = static_cast<std::uint32_t>(blobs.size());
    return {tag, 4, n, BlobRefs{std::move(blobs)}};
  }
  TiffEntry ifd_pointers(std::uint16_t tag, std::vector<std::size_t> ifds) const {
    const auto n = static_cast<std::uint32_t>(ifds.size());
    return {tag, 4, n, IfdRefs{std::move(ifds)}};
  }
  TiffEntry blob_lengths(std::uint16_t tag, std::vector<std::size_t> blobs) const {
    const auto n = static_cast<std::uint32_t>(blobs.size());
    return {tag, 4, n, BlobLens{std::move(blobs)}};
  }

  std::size_t add_ifd(TiffIfd ifd) {
    ifds_.push_back(std::move(ifd));
    return ifds_.size() - 1;
  }
  std::size_t add_blob(Bytes b) {
    blobs_.push_back(std::move(b));
    return blobs_.size() - 1;
  }
  // The index is not checked, and a later add_ifd may move the IFDs and leave this reference
  // dangling.
  TiffIfd& ifd(std::size_t i) { return ifds_[i]; }

  // Header, then each IFD followed by its out-of-line values, then the blobs.
  // The first IFD of the main chain is IFD 0 (none when there are no IFDs).
  Bytes build(std::uint16_t magic = 42) const {
    // First pass: fix every offset before a byte is written, since an entry may point forward.
    // With one IFD holding a single 5-byte value, the IFD starts at 8 and takes 2 + 12 + 4 = 18
    // bytes, the value sits at 26 padded to 6, and the first blob starts at 32. Offsets are 32
    // bits wide, which bounds the whole structure.
    std::vector<std::uint32_t> ifd_at(ifds_.size()), blob_at(blobs_.size());
    std::uint32_t pos = 8;
    for (std::size_t i = 0; i < ifds_.size(); ++i) {
      ifd_at[i] = pos;
      pos += 2 + 12 * static_cast<std::uint32_t>(ifds_[i].entries.size()) + 4;
      for (const auto& e : ifds_[i].entries)
        if (const auto n = out_of_line_size(e); n > 4) pos += static_cast<std::uint32_t>(n + (n & 1));
    }
    // Blobs follow one another without padding, so one after a blob of odd length can start at an
    // odd offset.
    for (std::size_t i = 0; i < blobs_.size(); ++i) {
      blob_at[i] = pos;
      pos += static_cast<std::uint32_t>(blobs_[i].size());
    }
    Bytes out;
    append(out, le_ ? "II" : "MM");
    put_u16(out, magic, le_);
    // The header is 2 + 2 + 4 = 8 bytes, hence the first IFD at 8.
    put_u32(out, ifds_.empty() ? 0 : 8, le_);
    for (std::size_t i = 0; i < ifds_.size(); ++i) {
      const auto& ifd = ifds_[i];
      put_u16(out, static_cast<std::uint32_t>(ifd.entries.size()), le_);
      // Where this IFD's out-of-line values begin, just past its entries and next pointer. `data`
      // advances in step with `tail`, which is appended only after that pointer is written.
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
            // Values of up to four bytes live in the entry itself, first byte first and
            // zero-filled, in both byte orders.
            Bytes inl = *b;
            inl.resize(4, 0);
            append(out, inl);
          }
        } else if (const auto* r = std::get_if<IfdRef>(&e.value)) {
          // Here and below, `at` throws std::out_of_range for an index that was never added.
          put_u32(out, ifd_at.at(r->ifd), le_);
        } else if (const auto* r = std::get_if<BlobRef>(&e.value)) {
          put_u32(out, blob_at.at(r->blob), le_);
        } else if (const auto* r = std::get_if<BlobLen>(&e.value)) {
          put_u32(out, static_cast<std::uint32_t>(blobs_.at(r->blob).size()), le_);
        } else {
          Bytes values;
          if (const auto* refs = std::get_if<BlobRefs>(&e.value))
            for (auto k : refs->blobs) put_u32(values, blob_at.at(k), le_);
          else if (const auto* irefs = std::get_if<IfdRefs>(&e.value))
            for (auto k : irefs->ifds) put_u32(values, ifd_at.at(k), le_);
          else
            for (auto k : std::get<BlobLens>(e.value).blobs)
              put_u32(values, static_cast<std::uint32_t>(blobs_.at(k).size()), le_);
          // A list of one is four bytes and stays in the entry; two or more go to the tail. Sizes
          // are multiples of four, so no padding is needed.
          if (values.size() > 4) {
            put_u32(out, data, le_);
            append(tail, values);
            data += static_cast<std::uint32_t>(values.size());
          } else {
            values.resize(4, 0);
            append(out, values);
          }
        }
      }
      put_u32(out, ifd.next ? ifd_at.at(*ifd.next) : 0, le_);
      append(out, tail);
    }
    for (const auto& b : blobs_) append(out, b);
    return out;
  }

 private:
  // Must match the branches in build. Single references give 0 because their one LONG always fits
  // in the entry.
  static std::size_t out_of_line_size(const TiffEntry& e) {
    if (const auto* b = std::get_if<Bytes>(&e.value)) return b->size();
    if (const auto* r = std::get_if<BlobRefs>(&e.value)) return 4 * r->blobs.size();
    if (const auto* r = std::get_if<BlobLens>(&e.value)) return 4 * r->blobs.size();
    if (const auto* r = std::get_if<IfdRefs>(&e.value)) return 4 * r->ifds.size();
    return 0;
  }
  // Entries are encoded in this order when made, so they belong in a writer of the same order;
  // blobs are copied untouched.
  bool le_;
  std::vector<TiffIfd> ifds_;
  std::vector<Bytes> blobs_;
};

}  // namespace marlun::testing
