#pragma once
// Small files with embedded keywords, built byte by byte: IIM datasets,
// Photoshop "8BIM" resources, XMP packets with a `dc:subject` list, and the
// JPEG and TIFF structures that carry them.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/tiff_writer.hpp"

namespace marlun::testing {

inline Bytes join_bytes(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One IIM dataset with a plain size field.
inline Bytes iim_dataset(std::uint8_t record, std::uint8_t number, std::string_view value) {
  Bytes out = {0x1C, record, number, static_cast<std::uint8_t>(value.size() >> 8),
               static_cast<std::uint8_t>(value.size() & 0xFF)};
  append(out, value);
  return out;
}

// Keywords (2:25), preceded by the UTF-8 declaration (1:90) when asked.
inline Bytes iim_keywords(std::initializer_list<std::string_view> words, bool declare_utf8 = false) {
  Bytes out;
  if (declare_utf8) append(out, iim_dataset(1, 90, "\x1B%G"));
  for (auto w : words) append(out, iim_dataset(2, 25, w));
  return out;
}

// One image resource block: the name padded to an even length with its
// length byte, the data padded to an even size.
inline Bytes photoshop_resource(std::uint16_t id, const Bytes& data, std::string_view name = "") {
  Bytes out = bytes_of("8BIM");
  put_u16(out, id, false);
  out.push_back(static_cast<std::uint8_t>(name.size()));
  append(out, name);
  if ((1 + name.size()) % 2) out.push_back(0);
  put_u32(out, static_cast<std::uint32_t>(data.size()), false);
  append(out, data);
  if (data.size() % 2) out.push_back(0);
  return out;
}

inline std::string xmp_subject_packet(std::initializer_list<std::string_view> items) {
  std::string x =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:subject><rdf:Bag>";
  for (auto i : items) x += "<rdf:li>" + std::string(i) + "</rdf:li>";
  x += "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  return x;
}

// A JPEG marker segment with its length field.
inline Bytes jpeg_segment(std::uint8_t marker, const Bytes& payload) {
  Bytes out = {0xFF, marker};
  put_u16(out, static_cast<std::uint32_t>(payload.size() + 2), false);
  append(out, payload);
  return out;
}
inline Bytes jpeg_xmp_segment(std::string_view packet) {
  Bytes payload = bytes_of(std::string_view("http://ns.adobe.com/xap/1.0/\0", 29));
  append(payload, packet);
  return jpeg_segment(0xE1, payload);
}
inline Bytes jpeg_photoshop_segment(const Bytes& resources) {
  Bytes payload = bytes_of(std::string_view("Photoshop 3.0\0", 14));
  append(payload, resources);
  return jpeg_segment(0xED, payload);
}
// SOI, the segments, a scan header with a little entropy-coded data, EOI.
inline Bytes jpeg_with(std::initializer_list<Bytes> segments) {
  Bytes out = {0xFF, 0xD8};
  for (const auto& s : segments) append(out, s);
  append(out, jpeg_segment(0xDA, Bytes{1, 1, 0, 0, 0x3F, 0}));
  append(out, Bytes{0x12, 0x34, 0xFF, 0xD9});
  return out;
}

// A TIFF whose first directory holds the entries, with a 1×1 grey image so
// that other tools take it for a picture.
inline Bytes tiff_with(bool little_endian, std::vector<TiffEntry> entries) {
  TiffWriter w(little_endian);
  const std::size_t pixel = w.add_blob(Bytes{0x80});
  TiffIfd ifd;
  ifd.entries = {w.longs(256, {1}),  w.longs(257, {1}),  w.shorts(258, {8}),
                 w.shorts(259, {1}), w.shorts(262, {1}), w.blob_offset(273, pixel),
                 w.shorts(277, {1}), w.longs(278, {1}),  w.blob_length(279, pixel)};
  for (auto& e : entries) ifd.entries.push_back(std::move(e));
  std::sort(ifd.entries.begin(), ifd.entries.end(),
            [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
  w.add_ifd(std::move(ifd));
  return w.build();
}

}  // namespace marlun::testing
