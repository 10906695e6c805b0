#pragma once
// Canon CRW files (a CIFF heap, not a TIFF structure) for the renderer's
// tests: the camera's name, the picture's size and rotation and an optional
// JPEG preview, in the records LibRaw reads them from. No sensor data.

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/tiff_writer.hpp"

namespace marlun::testing {

struct CiffSpec {
  std::string make = "Canon";
  std::string model = "Canon PowerShot S40";
  std::uint32_t width = 2272, height = 1704;
  std::uint32_t rotation = 0;  // degrees clockwise, as the camera stores it
  Bytes preview;               // record 0x2007; none when empty
};

inline Bytes ciff_bytes(const CiffSpec& s) {
  const auto u16 = [](Bytes& out, std::uint32_t v) { put_u16(out, v, true); };
  const auto u32 = [](Bytes& out, std::uint32_t v) { put_u32(out, v, true); };
  Bytes out = bytes_of("II");
  u32(out, 26);  // the heap starts after this header
  append(out, bytes_of("HEAPCCDR"));
  u16(out, 1), u16(out, 2);
  out.resize(26, 0);

  struct Record {
    std::uint16_t type;
    std::uint32_t length, offset;
  };
  std::vector<Record> records;
  Bytes heap;
  const auto add = [&](std::uint16_t type, const Bytes& data) {
    records.push_back({type, static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(heap.size())});
    append(heap, data);
    if (heap.size() % 2 != 0) heap.push_back(0);
  };
  Bytes names = bytes_of(s.make);
  names.push_back(0);
  append(names, bytes_of(s.model));
  names.push_back(0);
  add(0x080a, names);
  Bytes size;
  u32(size, s.width), u32(size, s.height);
  const float aspect = 1.0f;
  std::uint32_t aspect_bits = 0;
  std::memcpy(&aspect_bits, &aspect, 4);
  u32(size, aspect_bits), u32(size, s.rotation);
  add(0x1810, size);
  if (!s.preview.empty()) add(0x2007, s.preview);

  const auto table = static_cast<std::uint32_t>(heap.size());
  u16(heap, static_cast<std::uint32_t>(records.size()));
  for (const Record& r : records) u16(heap, r.type), u32(heap, r.length), u32(heap, r.offset);
  u32(heap, table);
  append(out, heap);
  return out;
}

}  // namespace marlun::testing
