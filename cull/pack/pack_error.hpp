/*
 * Carries a failure of the pack code as a value that can be compared, and words it in two ways.
 * display builds an English sentence around the stored text, while code reduces the error to a
 * fixed identifier that leaves out the details. What text means depends on the kind, so both
 * functions switch on kind first.
 */
#pragma once
// The error of the pack code: one kind and at most one text, with the short
// code the front end translates.

#include <cstdint>
#include <string>
#include <utility>

namespace marlun::cull::pack {

enum class PackErrorKind : std::uint8_t { Cancelled, Unsupported, Network, Damaged, Failed, Server, LinkExpired };

// For Server, text is the server's own error code rather than a sentence, and code() compares it.
// Cancelled and LinkExpired carry no text when made by their functions, and display ignores it for
// them.
struct PackError {
  PackErrorKind kind = PackErrorKind::Failed;
  std::string text;

  static PackError cancelled() { return {PackErrorKind::Cancelled, {}}; }
  static PackError network(std::string t) { return {PackErrorKind::Network, std::move(t)}; }
  static PackError damaged(std::string t) { return {PackErrorKind::Damaged, std::move(t)}; }
  static PackError failed(std::string t) { return {PackErrorKind::Failed, std::move(t)}; }
  static PackError server(std::string code) { return {PackErrorKind::Server, std::move(code)}; }
  static PackError link_expired() { return {PackErrorKind::LinkExpired, {}}; }

  std::string display() const {
    switch (kind) {
      case PackErrorKind::Cancelled:
        return "cancelled";
      case PackErrorKind::Unsupported:
        return "no AI culling runtime for this computer (" + text + ")";
      case PackErrorKind::Network:
        return "download failed: " + text;
      case PackErrorKind::Damaged:
        return "downloaded file is damaged: " + text;
      case PackErrorKind::Failed:
        return text;
      case PackErrorKind::Server:
        return "the model server refused the download: " + text;
      case PackErrorKind::LinkExpired:
        return "download link expired";
    }
    // Reached only if kind holds a value outside the enum; the cases above all return.
    return text;
  }
  std::string code() const {
    switch (kind) {
      case PackErrorKind::Cancelled:
        return "cancelled";
      case PackErrorKind::Unsupported:
        return "cull-unsupported";
      case PackErrorKind::Network:
        return "cull-pack-offline";
      case PackErrorKind::Damaged:
        return "cull-pack-damaged";
      case PackErrorKind::Failed:
        return "cull-pack-failed";
      case PackErrorKind::Server:
        // Only "pack_not_found" has its own code. Other server refusals share "cull-pack-offline"
        // with Network and LinkExpired, so those can be told apart only by kind or display().
        return text == "pack_not_found" ? "cull-pack-not-on-server" : "cull-pack-offline";
      case PackErrorKind::LinkExpired:
        return "cull-pack-offline";
    }
    return "cull-pack-failed";
  }
  friend bool operator==(const PackError&, const PackError&) = default;
};

}  // namespace marlun::cull::pack
