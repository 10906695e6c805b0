#pragma once
// The one error type of the cloud layer: the drive sign-in and its tokens,
// the Google requests, the credential store and the proofing client all fail
// with it. It crosses into the commands mostly as its display text; the few
// callers that look at the kind first rely on the order and texts below.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace marlun::cloud {

class CloudError {
 public:
  // In declared order; the drive and proof commands test some kinds by name.
  enum class Kind : std::uint8_t {
    ConfigMissing,
    ConfigInvalid,
    NotSignedIn,
    SessionExpired,
    Refused,
    StateMismatch,
    Timeout,
    Cancelled,
    Network,
    DriveHttp,
    CredentialStore,
    FileRead,
    InvalidData,
    NotPaired,
    ProofServer,
    UploadTicketExpired,
    UntrustedAddress,
  };

  static CloudError config_missing(std::filesystem::path path);
  static CloudError config_invalid(std::string message) { return {Kind::ConfigInvalid, std::move(message)}; }
  static CloudError not_signed_in() { return {Kind::NotSignedIn, {}}; }
  static CloudError session_expired() { return {Kind::SessionExpired, {}}; }
  static CloudError refused(std::string message) { return {Kind::Refused, std::move(message)}; }
  static CloudError state_mismatch() { return {Kind::StateMismatch, {}}; }
  static CloudError timeout() { return {Kind::Timeout, {}}; }
  static CloudError cancelled() { return {Kind::Cancelled, {}}; }
  static CloudError network(std::string message) { return {Kind::Network, std::move(message)}; }
  // Every Google endpoint's error status, the token endpoint's included.
  static CloudError drive_http(std::uint16_t status, std::string message);
  static CloudError credential_store(std::string message) { return {Kind::CredentialStore, std::move(message)}; }
  // The store refused: `message` says what the program did, `system_text` is
  // the store's own words, kept apart so a page in another language quotes
  // only them as the system's.
  static CloudError credential_store_refused(std::string message, std::string system_text);
  // Any local input or output failure, not only of a file.
  static CloudError file_read(std::string message) { return {Kind::FileRead, std::move(message)}; }
  static CloudError invalid_data(std::string message) { return {Kind::InvalidData, std::move(message)}; }
  static CloudError not_paired() { return {Kind::NotPaired, {}}; }
  // `code` is the service's machine-readable code; it is never displayed.
  static CloudError proof_server(std::string code, std::string message, std::uint16_t status);
  static CloudError upload_ticket_expired() { return {Kind::UploadTicketExpired, {}}; }
  static CloudError untrusted_address(std::string message) { return {Kind::UntrustedAddress, std::move(message)}; }

  Kind kind() const { return kind_; }
  bool is(Kind k) const { return kind_ == k; }
  // Empty where the kind carries none.
  const std::string& message() const { return message_; }
  const std::string& code() const { return code_; }
  // The credential store's own words when it refused; empty otherwise.
  const std::string& system_text() const { return system_text_; }
  std::uint16_t status() const { return status_; }
  const std::filesystem::path& path() const { return path_; }

  // The Vietnamese text the user sees, each payload in its place.
  std::string display() const;

  friend bool operator==(const CloudError&, const CloudError&) = default;

 private:
  CloudError(Kind k, std::string message) : kind_(k), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
  std::string code_;
  std::string system_text_;
  std::uint16_t status_ = 0;
  std::filesystem::path path_;
};

template <class T>
using CloudResult = std::expected<T, CloudError>;

inline std::unexpected<CloudError> fail(CloudError e) { return std::unexpected<CloudError>(std::move(e)); }

// `FileRead` with the system's own text of the failure.
CloudError cloud_error_from_io(const IoError& e);
// `FileRead` with "<path>: <system text>".
CloudError file_read_error(const std::filesystem::path& path, const IoError& e);
CloudError untrusted_address_error(std::string_view text);
// The evidence image of a final delivery could not be read from its reply;
// `read_error` is the body reader's text.
CloudError proof_error_evidence_read(std::string_view read_error);

}  // namespace marlun::cloud
