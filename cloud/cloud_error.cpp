/*
 * Builds the errors that carry a path, a status, a code or system text, and renders an error as
 * one Vietnamese sentence chosen by its kind. Factories fill in the payload after construction,
 * since the private constructor takes only kind and message. The free functions at the end map
 * failures met elsewhere onto these kinds.
 */
#include "cloud/cloud_error.hpp"

#include <fmt/format.h>

#include "core/text/text_util.hpp"

namespace marlun::cloud {

CloudError CloudError::config_missing(std::filesystem::path path) {
  CloudError e(Kind::ConfigMissing, {});
  e.path_ = std::move(path);
  return e;
}

CloudError CloudError::drive_http(std::uint16_t status, std::string message) {
  CloudError e(Kind::DriveHttp, std::move(message));
  e.status_ = status;
  return e;
}

// display() shows only `message`, so a caller that wants the store's words seen there must put
// them into it as well.
CloudError CloudError::credential_store_refused(std::string message, std::string system_text) {
  CloudError e(Kind::CredentialStore, std::move(message));
  e.system_text_ = std::move(system_text);
  return e;
}

CloudError CloudError::proof_server(std::string code, std::string message, std::uint16_t status) {
  CloudError e(Kind::ProofServer, std::move(message));
  e.code_ = std::move(code);
  e.status_ = status;
  return e;
}

// Only the payload of the current kind is used: a DriveHttp error with status 404 and message "x"
// ends in "HTTP 404: x".
std::string CloudError::display() const {
  switch (kind_) {
    case Kind::ConfigMissing:
      return "chưa cấu hình Google: thiếu file " + path_text_lossy(path_);
    case Kind::ConfigInvalid:
      return "file cấu hình Google không hợp lệ: " + message_;
    case Kind::NotSignedIn:
      return "chưa đăng nhập Google";
    case Kind::SessionExpired:
      return "phiên Google đã hết hạn, cần đăng nhập lại";
    case Kind::Refused:
      return "Google từ chối đăng nhập: " + message_;
    case Kind::StateMismatch:
      return "phản hồi đăng nhập không khớp (state sai), đã dừng";
    case Kind::Timeout:
      return "hết thời gian chờ đăng nhập";
    case Kind::Cancelled:
      return "đã huỷ";
    case Kind::Network:
      return "lỗi mạng: " + message_;
    case Kind::DriveHttp:
      return fmt::format("Google Drive báo lỗi HTTP {}: {}", status_, message_);
    case Kind::CredentialStore:
      return "lỗi kho khoá bảo mật: " + message_;
    case Kind::FileRead:
      return "lỗi đọc file: " + message_;
    case Kind::InvalidData:
      return "dữ liệu không hợp lệ: " + message_;
    case Kind::NotPaired:
      return "chưa ghép đôi với máy chủ Marlun Proof";
    case Kind::ProofServer:
      return fmt::format("máy chủ Marlun Proof báo lỗi {}: {}", status_, message_);
    case Kind::UploadTicketExpired:
      return "vé tải lên đã hết hạn";
    // Leaves the switch for the return below it, which also gives the function a value on every
    // path. A new kind needs its own case, or it would be shown with this text.
    case Kind::UntrustedAddress:
      break;
  }
  return "máy chủ Marlun Proof trả địa chỉ lạ, đã từ chối: " + message_;
}

// The text names no file; file_read_error is the one that puts the path in front.
CloudError cloud_error_from_io(const IoError& e) { return CloudError::file_read(e.display()); }

CloudError file_read_error(const std::filesystem::path& path, const IoError& e) {
  return CloudError::file_read(fmt::format("{}: {}", path_text_lossy(path), e.display()));
}

CloudError untrusted_address_error(std::string_view text) { return CloudError::untrusted_address(std::string(text)); }

// A network error, not FileRead, because the image comes from a server's reply and not from the
// disk.
CloudError proof_error_evidence_read(std::string_view read_error) {
  return CloudError::network("đọc ảnh bằng chứng lỗi: " + std::string(read_error));
}

}  // namespace marlun::cloud
