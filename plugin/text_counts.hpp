#pragma once
// Small helpers the plugin readers share.

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "core/json/strict.hpp"

namespace marlun::plugin {

// A value read on its own, without a text to place failures in.
inline const json::Source kNoPlace{};

// Unicode scalar values of valid UTF-8: the characters that limits count.
inline std::size_t scalar_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

}  // namespace marlun::plugin
