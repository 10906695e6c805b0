/*
 * Turns culling errors into display texts and short codes. The display methods join a fixed phrase
 * with the stored detail, cull_error_code picks a code from the kind, and cull_code_from_message
 * recovers a code from the head of a finished message.
 */
#include "cull/errors.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace marlun::cull {

std::string MlError::display() const {
  switch (kind_) {
    case Kind::Missing:
      return "model file missing: " + text_;
    case Kind::ChecksumMismatch:
      return "model checksum mismatch for " + text_;
    // Leaves for the return below, so a value is returned after the switch too; without a default
    // label a compiler can warn about an unhandled kind.
    case Kind::Runtime:
      break;
  }
  return "onnx runtime error: " + text_;
}

std::string CullError::display() const {
  switch (kind_) {
    case Kind::Cancelled:
      return "cancelled";
    case Kind::Unsupported:
      return "no AI culling runtime for this computer (" + text_ + ")";
    case Kind::Network:
      return "download failed: " + text_;
    case Kind::Damaged:
      return "downloaded file is damaged: " + text_;
    case Kind::Failed:
      return text_;
    case Kind::Server:
      return "the model server refused the request: " + text_;
    case Kind::LinkExpired:
      break;
  }
  return "download link expired";
}

std::string_view cull_error_code(const CullError& e) {
  switch (e.kind()) {
    case CullError::Kind::Cancelled:
      return "cancelled";
    case CullError::Kind::Unsupported:
      return "cull-unsupported";
    case CullError::Kind::Damaged:
      return "cull-pack-damaged";
    case CullError::Kind::Failed:
      return "cull-pack-failed";
    case CullError::Kind::Server:
      // Only this exact text gets its own code; other refusals share the offline code with network
      // failures and expired links.
      return e.text() == "pack_not_found" ? "cull-pack-not-on-server" : "cull-pack-offline";
    case CullError::Kind::Network:
    case CullError::Kind::LinkExpired:
      break;
  }
  return "cull-pack-offline";
}

namespace {

// Unicode white space at either end, as the messages may carry any.
std::string_view trim_unicode_space(std::string_view s) {
  // Steps over one code point and moves the byte offset i only if it was white space. Ill-formed
  // UTF-8 gives a negative c and ends the trimming.
  auto space_at = [&](std::int32_t& i, bool forward) {
    UChar32 c = 0;
    std::int32_t j = i;
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    if (forward) {
      U8_NEXT(p, j, n, c);
    } else {
      U8_PREV(p, 0, j, c);
    }
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
    i = j;
    return true;
  };
  std::int32_t begin = 0;
  while (begin < static_cast<std::int32_t>(s.size()) && space_at(begin, true)) {
  }
  std::int32_t end = static_cast<std::int32_t>(s.size());
  // Stopping at begin makes an all-blank text an empty view.
  while (end > begin && space_at(end, false)) {
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

std::string cull_code_from_message(std::string_view message) {
  const std::size_t colon = message.find(':');
  // Without a colon find gives npos and the whole message is taken. "cull-helper-failed: does not
  // answer" yields "cull-helper-failed".
  const std::string_view part = trim_unicode_space(message.substr(0, colon));
  if (part == "cancelled") return "cancelled";
  if (part.starts_with("cull-") && part.find(' ') == std::string_view::npos) return std::string(part);
  return "cull-failed";
}

}  // namespace marlun::cull
