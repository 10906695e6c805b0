#pragma once
// The size settings of an export, as the resize step reads them.

#include <cstdint>
#include <optional>

namespace marlun::decode {

// The order is the settings' own.
enum class SizeMode : std::uint8_t { MaxWidth, MaxHeight, MaxLongEdge, MaxShortEdge };

struct ExportSize {
  std::uint32_t px = 0;
  SizeMode mode = SizeMode::MaxLongEdge;
};

struct ExportOptions {
  std::optional<std::uint32_t> max_edge;  // "maxEdge": longest side in pixels
  std::optional<ExportSize> size;         // "size": wins over maxEdge
};

}  // namespace marlun::decode
