#pragma once
// Shared by the fuzz targets: the input as a source file held in memory.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/source_reader.hpp"

namespace marlun::fuzz {

inline decode::SourceReader reader_of(const std::uint8_t* data, std::size_t size) {
  return decode::SourceReader::from_bytes(std::vector<std::uint8_t>(data, data + size));
}

}  // namespace marlun::fuzz
