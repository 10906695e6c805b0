#pragma once
// The ways a web copy is fitted to its size; an export's own settings have
// more (records::SizeMode).

#include <cstdint>

namespace marlun::decode {

// The order is the settings' own.
enum class SizeMode : std::uint8_t { MaxWidth, MaxHeight, MaxLongEdge, MaxShortEdge };

}  // namespace marlun::decode
