#pragma once
// Shared by the fuzz targets: the input as a source file held in memory.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decode/io/source_reader.hpp"

namespace marlun::fuzz {

inline decode::SourceReader reader_of(const std::uint8_t* data, std::size_t size) {
  return decode::SourceReader::from_bytes(std::vector<std::uint8_t>(data, data + size));
}

// The input behind the ReadAt interface, for readers that take one.
struct InputReadAt final : decode::ReadAt {
  const std::uint8_t* data;
  std::size_t size;
  InputReadAt(const std::uint8_t* d, std::size_t s) : data(d), size(s) {}
  std::expected<std::size_t, IoError> read_at(std::span<std::uint8_t> buf, std::uint64_t offset) override {
    if (offset >= size) return 0;
    const std::size_t n = std::min<std::size_t>(buf.size(), size - offset);
    std::memcpy(buf.data(), data + offset, n);
    return n;
  }
};

}  // namespace marlun::fuzz
