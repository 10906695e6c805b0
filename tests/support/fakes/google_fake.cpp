/*
 * Plays the sign-in flow by registering four handlers on a FakeServer. The authorization handler
 * stores a code with its redirect address and challenge, the token handler trades that code or a
 * refresh token for an access token, and the userinfo and revocation handlers work on the tokens
 * given out. Handlers run on the server's thread while a test calls the public methods from its
 * own, so the options, codes and tokens they share are guarded by mutex_. One counter numbers
 * codes and tokens of both kinds, which keeps each of them unique.
 */
#include "tests/support/fakes/google_fake.hpp"

#include <fstream>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <map>

#include "core/base/base64url.hpp"

namespace marlun::testing::fakes {

namespace {

// The PKCE transform of a verifier, which token() compares with the stored challenge. A SHA-256
// digest of 32 bytes takes 43 base64url characters without padding, the length authorize() insists
// on.
std::string s256(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string url_unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() + 0 && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string url_escape(std::string_view s) {
  std::string out;
  // The bytes are taken as unsigned because std::isalnum is undefined for negative values, and a
  // negative char would not format as two hex digits.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// The last value of each key of a form text.
std::map<std::string, std::string> form_of(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    // Without a further '&' the text becomes empty, which ends the loop. For "a=1&a=2&b" the
    // result is only a = "2": the later value overwrites the earlier, and a part without '=' is
    // skipped.
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    out[url_unescape(pair.substr(0, eq))] = url_unescape(pair.substr(eq + 1));
  }
  return out;
}

std::map<std::string, std::string> query_of(const RecordedRequest& r) {
  const std::size_t q = r.target.find('?');
  // The substring is a temporary that form_of() merely views, which holds because it lives until
  // the full expression ends and the map keeps copies.
  return q == std::string::npos ? std::map<std::string, std::string>{} : form_of(r.target.substr(q + 1));
}

CannedReply json_reply(int status, std::string body) {
  return {status, {{"Content-Type", "application/json; charset=utf-8"}}, std::move(body)};
}

CannedReply oauth_error(int status, std::string_view code) {
  return json_reply(status, fmt::format(R"({{"error":"{}","error_description":"fake"}})", code));
}

std::string json_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

GoogleFake::GoogleFake(FakeServer& server, GoogleFakeOptions options) : server_(server), options_(std::move(options)) {
  server_.on("GET", "/o/oauth2/v2/auth", [this](const RecordedRequest& r) { return authorize(r); });
  server_.on("POST", "/token", [this](const RecordedRequest& r) { return token(r); });
  server_.on("POST", "/revoke", [this](const RecordedRequest& r) { return revoke(r); });
  server_.on("GET", "/v1/userinfo", [this](const RecordedRequest& r) { return userinfo(r); });
}

// close() waits for the server's thread, so no handler is still running when the members go. The
// FakeServer, held by reference, must outlive this object.
GoogleFake::~GoogleFake() { server_.close(); }

std::string GoogleFake::endpoints_json() const {
  // Don't call this with mutex_ held: web_base() locks it, and a std::mutex can't be locked twice
  // by one thread.
  const std::string b = server_.base();
  return fmt::format(
      R"({{"auth":"{0}","token":"{0}","revoke":"{0}","userinfo":"{0}","drive":"{0}","upload":"{0}","web":"{1}"}})", b,
      web_base());
}

void GoogleFake::write_invoke_files(const std::filesystem::path& home, const std::filesystem::path& data) const {
  // Each stream is a temporary, so its file is written out and closed by the end of the statement.
  // Streams create no directories; both must exist beforehand.
  std::ofstream(home / "endpoints.json", std::ios::binary | std::ios::trunc) << endpoints_json();
  std::ofstream(data / "google-oauth.json", std::ios::binary | std::ios::trunc)
      << R"({"installed":{"client_id":"c.apps.googleusercontent.com","client_secret":"s"}})";
}

std::string GoogleFake::web_base() const {
  std::lock_guard lock(mutex_);
  return options_.web_origin.value_or(server_.base());
}

std::vector<std::string> GoogleFake::revoked() const {
  std::lock_guard lock(mutex_);
  return revoked_;
}
std::vector<std::string> GoogleFake::issued_refresh_tokens() const {
  std::lock_guard lock(mutex_);
  return issued_refresh_;
}
std::vector<std::string> GoogleFake::issued_access_tokens() const {
  std::lock_guard lock(mutex_);
  return issued_access_;
}
std::size_t GoogleFake::refresh_requests() const {
  std::lock_guard lock(mutex_);
  return refresh_requests_;
}
bool GoogleFake::authorized(std::string_view bearer) const {
  std::lock_guard lock(mutex_);
  // The prefix test comes first because substr(7) throws on a text shorter than seven characters.
  return bearer.starts_with("Bearer ") && access_tokens_.contains(std::string(bearer.substr(7)));
}
std::string GoogleFake::grant_refresh_token() {
  std::lock_guard lock(mutex_);
  const std::string refresh = fmt::format("1//fake-refresh-{}", ++counter_);
  refresh_tokens_.insert(refresh);
  issued_refresh_.push_back(refresh);
  return refresh;
}
void GoogleFake::expire_access_tokens() {
  std::lock_guard lock(mutex_);
  // Only the set of valid tokens is emptied. issued_access_ still lists them, and refresh tokens
  // stay good, so a client can recover by refreshing.
  access_tokens_.clear();
}
void GoogleFake::expire_refresh_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  refresh_tokens_.erase(token);
}
void GoogleFake::set_options(GoogleFakeOptions options) {
  std::lock_guard lock(mutex_);
  // Takes effect from the next request handled; codes and tokens already given out stay valid.
  options_ = std::move(options);
}

CannedReply GoogleFake::authorize(const RecordedRequest& r) {
  auto q = query_of(r);
  std::lock_guard lock(mutex_);
  // Indexing the map yields an empty string for a missing key, so absent and empty parameters are
  // refused alike.
  if (q["response_type"] != "code" || q["code_challenge_method"] != "S256" || q["redirect_uri"].empty() ||
      q["code_challenge"].size() != 43)
    return oauth_error(400, "invalid_request");
  const std::string state = url_escape(q["state"]);
  std::string location;
  if (options_.deny_with) {
    location = fmt::format("{}?error={}&state={}", q["redirect_uri"], url_escape(*options_.deny_with), state);
  } else {
    const std::string code = fmt::format("4/fake-code-{}", ++counter_);
    // The code is tied to this redirect address and challenge; token() demands the same address
    // and a verifier that hashes to the challenge.
    codes_.emplace_back(code, Pending{q["redirect_uri"], q["code_challenge"]});
    location = fmt::format("{}?state={}&code={}&scope={}", q["redirect_uri"], state, url_escape(code),
                           url_escape(options_.scope.value_or("")));
  }
  return {302, {{"Location", location}}, ""};
}

CannedReply GoogleFake::token(const RecordedRequest& r) {
  auto form = form_of(r.body);
  std::lock_guard lock(mutex_);
  if (form["client_id"].empty()) return oauth_error(401, "invalid_client");
  // The number is used up even if the grant is refused below, but the token becomes valid only at
  // the end. In a fresh fake a sign-in gives code 1, access token 2 and refresh token 3; the next
  // refresh gives access token 4.
  const std::string access = fmt::format("ya29.fake-access-{}", ++counter_);
  // The object stays open while optional fields are added, each with its own leading comma; the
  // closing brace comes with the reply.
  std::string body = "{" + fmt::format(R"("access_token":{},"token_type":"Bearer")", json_text(access));
  if (options_.send_expires_in) body += fmt::format(R"(,"expires_in":{})", options_.expires_in);
  if (form["grant_type"] == "authorization_code") {
    auto it = std::find_if(codes_.begin(), codes_.end(), [&](const auto& c) { return c.first == form["code"]; });
    // A failed check leaves the code in place, so a later request with the right values can still
    // redeem it.
    if (it == codes_.end() || it->second.redirect_uri != form["redirect_uri"] ||
        s256(form["code_verifier"]) != it->second.challenge)
      return oauth_error(400, "invalid_grant");
    codes_.erase(it);  // a code is good once
    if (options_.send_refresh_token) {
      const std::string refresh = fmt::format("1//fake-refresh-{}", ++counter_);
      refresh_tokens_.insert(refresh);
      issued_refresh_.push_back(refresh);
      body += fmt::format(R"(,"refresh_token":{})", json_text(refresh));
    }
    if (options_.send_id_token) {
      // The ID token has the usual three parts, but its header says "none" and its signature is
      // the plain text "sig", so a client that verifies signatures would reject it.
      const std::string payload = options_.broken_id_token
                                      ? std::string("not json")
                                      : fmt::format(R"({{"email":{}}})", json_text(options_.email));
      body +=
          fmt::format(R"(,"id_token":"{}.{}.sig")", base64url_encode(R"({"alg":"none"})"), base64url_encode(payload));
    }
    if (options_.scope) body += fmt::format(R"(,"scope":{})", json_text(*options_.scope));
  } else if (form["grant_type"] == "refresh_token") {
    // Counted before the token is checked, so refused refreshes count too. A refresh token isn't
    // used up, and the reply carries no new one.
    ++refresh_requests_;
    if (!refresh_tokens_.contains(form["refresh_token"])) return oauth_error(500, "invalid_grant");
  } else {
    return oauth_error(400, "unsupported_grant_type");
  }
  access_tokens_.insert(access);
  issued_access_.push_back(access);
  return json_reply(200, body + "}");
}

CannedReply GoogleFake::revoke(const RecordedRequest& r) {
  auto q = query_of(r);
  std::lock_guard lock(mutex_);
  // Only the query form is taken, so a client must know both.
  if (q["token"].empty()) return oauth_error(400, "invalid_request");
  // The kind of token isn't known, so both sets are tried. An unknown token is still recorded and
  // answered with 200, and revoking a refresh token leaves access tokens valid.
  refresh_tokens_.erase(q["token"]);
  access_tokens_.erase(q["token"]);
  revoked_.push_back(q["token"]);
  return json_reply(200, "{}");
}

CannedReply GoogleFake::userinfo(const RecordedRequest& r) {
  const std::string bearer = r.header("Authorization").value_or("");
  std::lock_guard lock(mutex_);
  if (bearer.rfind("Bearer ", 0) != 0 || !access_tokens_.contains(bearer.substr(7)))
    return oauth_error(401, "invalid_token");
  return json_reply(200, fmt::format(R"({{"sub":"1","email":{},"email_verified":true}})", json_text(options_.email)));
}

}  // namespace marlun::testing::fakes
