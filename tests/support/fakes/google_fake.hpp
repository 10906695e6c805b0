#pragma once
// Google's sign-in endpoints as a scripted fake over FakeServer: the
// authorization page (a redirect straight back to the caller with a code, or
// with an error), the token endpoint (code exchange checked against the PKCE
// challenge, refresh, "invalid_grant" in a 500 for a token it no longer
// knows), revocation (the form refused, the query form taken) and userinfo.
// In process for the tests, and behind `marlun-fake-google`.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fakes/http_fake.hpp"

namespace marlun::testing::fakes {

struct GoogleFakeOptions {
  std::string email = "photographer@example.com";
  std::uint64_t expires_in = 3600;
  // None leaves "expires_in" out of the reply.
  bool send_expires_in = true;
  bool send_id_token = true;
  // An ID token whose payload is not base64url JSON.
  bool broken_id_token = false;
  bool send_refresh_token = true;
  // The granted scopes; none leaves "scope" out.
  std::optional<std::string> scope = "openid email https://www.googleapis.com/auth/drive.file";
  // Sent back to the browser instead of a code.
  std::optional<std::string> deny_with;
  // Where Drive links point, as Google's lie on a web host of their own
  // ("https://drive.example.test"); none: the fake's own address.
  std::optional<std::string> web_origin;
};

class GoogleFake {
 public:
  GoogleFake(FakeServer& server, GoogleFakeOptions options = {});
  // The server's handlers reach into this fake: the server is closed first.
  ~GoogleFake();
  GoogleFake(const GoogleFake&) = delete;
  GoogleFake& operator=(const GoogleFake&) = delete;

  // The MARLUN_GOOGLE_ENDPOINTS text for this server.
  std::string endpoints_json() const;
  // The base of Drive's web links, the endpoints' "web".
  std::string web_base() const;
  // home/endpoints.json (for MARLUN_GOOGLE_ENDPOINTS) and a desktop OAuth
  // client as data/google-oauth.json, where marlun-invoke reads them.
  void write_invoke_files(const std::filesystem::path& home, const std::filesystem::path& data) const;

  // What the fake has seen and given, for the tests to look at.
  std::vector<std::string> revoked() const;
  std::vector<std::string> issued_refresh_tokens() const;
  std::vector<std::string> issued_access_tokens() const;
  std::size_t refresh_requests() const;
  // Whether an "Authorization" value carries an access token the fake gave.
  bool authorized(std::string_view bearer) const;
  // A refresh token the fake will honour, as if a sign-in had given it.
  std::string grant_refresh_token();
  // Makes every access token unknown, as when they expire.
  void expire_access_tokens();
  // Makes a refresh token unknown, as if revoked elsewhere.
  void expire_refresh_token(const std::string& token);
  void set_options(GoogleFakeOptions options);

 private:
  struct Pending {
    std::string redirect_uri;
    std::string challenge;
  };
  CannedReply authorize(const RecordedRequest& r);
  CannedReply token(const RecordedRequest& r);
  CannedReply revoke(const RecordedRequest& r);
  CannedReply userinfo(const RecordedRequest& r);

  FakeServer& server_;
  mutable std::mutex mutex_;
  GoogleFakeOptions options_;
  std::vector<std::pair<std::string, Pending>> codes_;
  std::set<std::string> refresh_tokens_;
  std::vector<std::string> issued_refresh_;
  std::vector<std::string> issued_access_;
  std::set<std::string> access_tokens_;
  std::vector<std::string> revoked_;
  std::size_t refresh_requests_ = 0;
  std::uint64_t counter_ = 0;
};

}  // namespace marlun::testing::fakes
