#pragma once
// The one error of everything that reads, decodes or renders a picture.
// Its display text is what commands and image schemes show.

#include <expected>
#include <string>
#include <variant>

#include "core/base/error.hpp"

namespace marlun::decode {

class ThumbError {
 public:
  // The order is the variant's tag.
  enum class Kind { Io, Unsupported, Corrupt, NoEmbeddedPreview, Decode, Cancelled };

  static ThumbError io(IoError e) { return ThumbError(Kind::Io, std::move(e)); }
  static ThumbError unsupported(std::string text) { return ThumbError(Kind::Unsupported, std::move(text)); }
  static ThumbError corrupt(std::string text) { return ThumbError(Kind::Corrupt, std::move(text)); }
  static ThumbError no_embedded_preview() { return ThumbError(Kind::NoEmbeddedPreview, std::string()); }
  static ThumbError decode(std::string text) { return ThumbError(Kind::Decode, std::move(text)); }
  static ThumbError cancelled() { return ThumbError(Kind::Cancelled, std::string()); }

  Kind kind() const { return kind_; }
  bool is(Kind k) const { return kind_ == k; }
  // Valid only for Io.
  const IoError& io_error() const { return std::get<IoError>(payload_); }
  // The carried text of Unsupported, Corrupt and Decode; empty for the others.
  const std::string& text() const;

  // "io: {}", "unsupported: {}", "corrupt: {}", "no embedded preview", "decode: {}", "cancelled".
  std::string display() const;

 private:
  ThumbError(Kind k, std::variant<IoError, std::string> p) : kind_(k), payload_(std::move(p)) {}
  Kind kind_;
  std::variant<IoError, std::string> payload_;
};

template <class T>
using ThumbResult = std::expected<T, ThumbError>;

inline std::unexpected<ThumbError> thumb_fail(ThumbError e) { return std::unexpected<ThumbError>(std::move(e)); }

}  // namespace marlun::decode
