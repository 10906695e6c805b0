// The cloud layer's error: each kind's display text, in declared order, and
// the helpers that build the local-failure kinds.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "cloud/cloud_error.hpp"
#include "core/base/error.hpp"

namespace marlun::cloud {
namespace {

TEST(CloudErrorText, EachKindDisplaysItsTextWithThePayloadInPlace) {
  // The kind is listed beside the text so that a factory returning the right words under the wrong
  // kind still fails.
  struct Case {
    CloudError error;
    CloudError::Kind kind;
    std::string display;
  };
  using K = CloudError::Kind;
  // The first seventeen rows run through the kinds from 0 to 16. The last two repeat Refused and
  // DriveHttp with an empty message, where the text must still end in the colon and blank.
  const Case cases[] = {
      {CloudError::config_missing("/home/an/.local/share/com.marlun.quarn/google-oauth.json"), K::ConfigMissing,
       "chưa cấu hình Google: thiếu file /home/an/.local/share/com.marlun.quarn/google-oauth.json"},
      {CloudError::config_invalid("thiếu client_id"), K::ConfigInvalid,
       "file cấu hình Google không hợp lệ: thiếu client_id"},
      {CloudError::not_signed_in(), K::NotSignedIn, "chưa đăng nhập Google"},
      {CloudError::session_expired(), K::SessionExpired, "phiên Google đã hết hạn, cần đăng nhập lại"},
      {CloudError::refused("access_denied"), K::Refused, "Google từ chối đăng nhập: access_denied"},
      {CloudError::state_mismatch(), K::StateMismatch, "phản hồi đăng nhập không khớp (state sai), đã dừng"},
      {CloudError::timeout(), K::Timeout, "hết thời gian chờ đăng nhập"},
      {CloudError::cancelled(), K::Cancelled, "đã huỷ"},
      {CloudError::network("đọc phản hồi lỗi: Connection reset by peer (os error 104)"), K::Network,
       "lỗi mạng: đọc phản hồi lỗi: Connection reset by peer (os error 104)"},
      {CloudError::drive_http(403, "rateLimitExceeded"), K::DriveHttp,
       "Google Drive báo lỗi HTTP 403: rateLimitExceeded"},
      {CloudError::credential_store("dữ liệu quá lớn"), K::CredentialStore, "lỗi kho khoá bảo mật: dữ liệu quá lớn"},
      {CloudError::file_read("x.jpg: gone"), K::FileRead, "lỗi đọc file: x.jpg: gone"},
      {CloudError::invalid_data("thiếu id"), K::InvalidData, "dữ liệu không hợp lệ: thiếu id"},
      {CloudError::not_paired(), K::NotPaired, "chưa ghép đôi với máy chủ Marlun Proof"},
      // The code is for the proof commands only, never shown.
      {CloudError::proof_server("quota_bytes", "HTTP 413", 413), K::ProofServer,
       "máy chủ Marlun Proof báo lỗi 413: HTTP 413"},
      {CloudError::upload_ticket_expired(), K::UploadTicketExpired, "vé tải lên đã hết hạn"},
      {CloudError::untrusted_address("https://evil.example/x"), K::UntrustedAddress,
       "máy chủ Marlun Proof trả địa chỉ lạ, đã từ chối: https://evil.example/x"},
      // An empty message leaves the prefix and its blank.
      {CloudError::refused(""), K::Refused, "Google từ chối đăng nhập: "},
      {CloudError::drive_http(500, ""), K::DriveHttp, "Google Drive báo lỗi HTTP 500: "},
  };
  for (const Case& c : cases) {
    // The texts are compared byte for byte, so a changed accent, blank or punctuation mark in the
    // Vietnamese wording fails here.
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.kind(), c.kind) << c.display;
  }
}

TEST(CloudErrorText, KindsKeepTheirDeclaredNumbers) {
  // The callers that test a kind rely on these places.
  EXPECT_EQ(static_cast<int>(CloudError::Kind::ConfigMissing), 0);
  // These are spot checks, not the full list. A kind inserted anywhere before UntrustedAddress
  // shifts that one away from 16, while the earlier numbers narrow down where it went in. Two
  // unlisted neighbours changing places, such as Network and DriveHttp, would pass.
  EXPECT_EQ(static_cast<int>(CloudError::Kind::Timeout), 6);
  EXPECT_EQ(static_cast<int>(CloudError::Kind::Cancelled), 7);
  EXPECT_EQ(static_cast<int>(CloudError::Kind::CredentialStore), 10);
  EXPECT_EQ(static_cast<int>(CloudError::Kind::ProofServer), 14);
  EXPECT_EQ(static_cast<int>(CloudError::Kind::UntrustedAddress), 16);
}

TEST(CloudErrorText, PayloadsStayReadableBesideTheText) {
  // The arguments are code, message and status, in that order. The first two are both texts, so
  // swapping them would compile; reading each one back by its own accessor catches that.
  const CloudError proof = CloudError::proof_server("quota_bytes", "HTTP 413", 413);
  EXPECT_EQ(proof.code(), "quota_bytes");
  EXPECT_EQ(proof.status(), 413);
  EXPECT_EQ(proof.message(), "HTTP 413");
  // The path is kept as a path of its own, so a caller can use it without cutting it out of the
  // displayed text.
  EXPECT_EQ(CloudError::config_missing("/a/b.json").path(), std::filesystem::path("/a/b.json"));
  // A kind built without a payload answers with an empty message instead of failing.
  EXPECT_TRUE(CloudError::cancelled().message().empty());
}

TEST(CloudErrorText, PathBytesThatAreNotUtf8ShowAsReplacementCharacters) {
  // The byte 0xFF cannot occur in UTF-8, but a POSIX path may hold it. The display must stay valid
  // text, so the byte becomes U+FFFD, whose UTF-8 form is EF BF BD, and the rest of the path is
  // kept.
  const CloudError e = CloudError::config_missing(std::filesystem::path("/data/\xFF/google-oauth.json"));
  EXPECT_EQ(e.display(), "chưa cấu hình Google: thiếu file /data/\xEF\xBF\xBD/google-oauth.json");
}

TEST(CloudErrorText, LocalFailuresCarryTheSystemsText) {
  // ENOENT is 2 on Linux, which gives the "(os error 2)" at the end of the expected texts.
  const IoError gone = IoError::from_errno(ENOENT);
  EXPECT_EQ(cloud_error_from_io(gone), CloudError::file_read("No such file or directory (os error 2)"));
  // An upload file that vanished: the path first.
  const CloudError read = file_read_error("/photos/IMG_0001.JPG", gone);
  EXPECT_EQ(read.kind(), CloudError::Kind::FileRead);
  // The text is built in three layers: the prefix of the kind, then the path, then the system's
  // reason. cloud_error_from_io above gives the same kind without the path.
  EXPECT_EQ(read.display(), "lỗi đọc file: /photos/IMG_0001.JPG: No such file or directory (os error 2)");
  // The helper and the factory must produce equal errors, with the address carried unchanged.
  EXPECT_EQ(untrusted_address_error("http://10.0.0.1/"), CloudError::untrusted_address("http://10.0.0.1/"));
}

// A reply whose evidence image breaks off is a network failure, never the
// service's own error, and keeps the reader's text after its own words.
TEST(CloudErrorText, AnEvidenceImageThatCannotBeReadIsANetworkFailure) {
  const CloudError e = proof_error_evidence_read("no data received for 30000 ms");
  EXPECT_EQ(e.kind(), CloudError::Kind::Network);
  // The Vietnamese words come first and the reader's reason follows a colon, unchanged.
  EXPECT_EQ(e.message(), "đọc ảnh bằng chứng lỗi: no data received for 30000 ms");
  // With no reason to add, the colon and its trailing blank remain, as they do for the kinds with
  // an empty message.
  EXPECT_EQ(proof_error_evidence_read("").message(), "đọc ảnh bằng chứng lỗi: ");
}

}  // namespace
}  // namespace marlun::cloud
