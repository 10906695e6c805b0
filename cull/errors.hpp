#pragma once
// The two error types of culling. `MlError` is the model side's (model files,
// the manifest, ONNX Runtime); `CullError` is the pack's and the runtime
// start's, and reaches the front end only as its short code.

#include <cstdint>
#include <string>
#include <string_view>

namespace marlun::cull {

class MlError {
 public:
  enum class Kind : std::uint8_t { Missing, ChecksumMismatch, Runtime };

  static MlError missing(std::string text) { return MlError(Kind::Missing, std::move(text)); }
  static MlError checksum_mismatch(std::string text) { return MlError(Kind::ChecksumMismatch, std::move(text)); }
  static MlError runtime(std::string text) { return MlError(Kind::Runtime, std::move(text)); }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // "model file missing: {}", "model checksum mismatch for {}", "onnx runtime error: {}".
  std::string display() const;

  friend bool operator==(const MlError&, const MlError&) = default;

 private:
  MlError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
};

class CullError {
 public:
  // In tag order.
  enum class Kind : std::uint8_t { Cancelled, Unsupported, Network, Damaged, Failed, Server, LinkExpired };

  static CullError cancelled() { return CullError(Kind::Cancelled, {}); }
  static CullError unsupported(std::string platform) { return CullError(Kind::Unsupported, std::move(platform)); }
  static CullError network(std::string what) { return CullError(Kind::Network, std::move(what)); }
  static CullError damaged(std::string file) { return CullError(Kind::Damaged, std::move(file)); }
  static CullError failed(std::string message) { return CullError(Kind::Failed, std::move(message)); }
  static CullError server(std::string code) { return CullError(Kind::Server, std::move(code)); }
  static CullError link_expired() { return CullError(Kind::LinkExpired, {}); }
  // A model-side failure travels as `Failed` with its display text.
  static CullError from(const MlError& e) { return failed(e.display()); }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::string display() const;

  friend bool operator==(const CullError&, const CullError&) = default;

 private:
  CullError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
};

// The short code the front end translates; never fails.
std::string_view cull_error_code(const CullError& e);

// The code at the head of a message built as "<code>: <detail>": the part
// before the first ':' trimmed, when it is "cancelled" or a "cull-" word
// without a blank; "cull-failed" for anything else.
std::string cull_code_from_message(std::string_view message);

}  // namespace marlun::cull
