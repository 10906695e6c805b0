/*
 * Gives errors their text and display form, choosing by kind and reading the payload that belongs
 * to it.
 */
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

const std::string& ThumbError::text() const {
  // Static, because the function returns a reference that must stay valid after the call.
  static const std::string empty;
  if (const auto* s = std::get_if<std::string>(&payload_)) return *s;
  return empty;
}

std::string ThumbError::display() const {
  switch (kind_) {
    case Kind::Io:
      return "io: " + io_error().display();
    case Kind::Unsupported:
      return "unsupported: " + text();
    case Kind::Corrupt:
      return "corrupt: " + text();
    case Kind::NoEmbeddedPreview:
      return "no embedded preview";
    case Kind::Decode:
      return "decode: " + text();
    case Kind::Cancelled:
      return "cancelled";
  }
  return "cancelled";
}

}  // namespace marlun::decode
