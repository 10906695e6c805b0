#pragma once
// Reading a reply body of the proofing service as one record: straight from
// its text in text order (core/json/strict.hpp, decode_text_order), white
// space alone around the record, at most 127 levels open at once, and the
// failure's message with its line and column. Members the record does not
// know are checked as JSON and never built.

#include <string_view>

#include "core/json/codec.hpp"
#include "core/json/strict.hpp"

namespace marlun::proof {

template <json::Codable T>
json::Decoded<T> read_reply(std::string_view body) {
  return json::decode_text_order<T>(body);
}

}  // namespace marlun::proof
