/*
 * Exchanges the drive client's refresh token for access tokens and takes the sign-in apart again.
 * A refresh posts a form to the token endpoint, decodes the JSON reply and caches the token in the
 * client with a steady-clock expiry. Refresh, store and forget share that cache under
 * `access_token_mutex`. Sign-out goes from the outside in: revocation at the provider, deletion of
 * the stored credential, then the session and token held in memory.
 */
#include "cloud/oauth/tokens.hpp"

#include "cloud/oauth/session.hpp"
#include "core/json/codec.hpp"
#include "core/json/strict.hpp"
#include "core/net/url.hpp"

namespace marlun::cloud {

namespace {

json::Decoded<SecretText> read_secret(const json::Value& v, const json::Source& src) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string", src));
  return SecretText(v.as_string());
}

// `access_token` has no `Missing` option, so a reply without it fails to decode; the other members
// may be left out and then stay empty. The 5 must match the number of fields listed.
constexpr auto kTokenResponse = json::Record<TokenResponse, 5>{
    "struct TokenResponse",
    {{
        json::field<&TokenResponse::access_token, &read_secret>("access_token"),
        json::field<&TokenResponse::expires_in, &json::read_optional<&json::read_u64>>("expires_in",
                                                                                       json::Missing::Absent),
        json::field<&TokenResponse::refresh_token, &json::read_optional<&read_secret>>("refresh_token",
                                                                                       json::Missing::Absent),
        json::field<&TokenResponse::id_token, &json::read_optional<&read_secret>>("id_token", json::Missing::Absent),
        json::field<&TokenResponse::scope, &json::read_optional<&json::read_string>>("scope", json::Missing::Absent),
    }}};

void wipe_form(FormFields& form) {
  // Binding by reference matters: a copy would be wiped and the form's own string left as it was.
  // Names are fixed words and are not wiped.
  for (auto& [name, value] : form) wipe_string(value);
}

}  // namespace

std::optional<TokenResponse> parse_token_response_text(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return std::nullopt;
  std::optional<TokenResponse> out;
  if (doc->is_object()) {
    auto decoded = json::decode_record(*doc, json::Source(text), kTokenResponse);
    if (decoded) out = std::move(*decoded);
  }
  // There is no early return between the parse and this wipe, so the document's strings are wiped
  // whether or not the decode succeeded. It has to follow the decode, which still reads them.
  wipe_json_strings(*doc);
  return out;
}

std::optional<TokenResponse> parse_token_response(http::Reply& reply) {
  auto text = reply.read_text(http::kReplyLimit);
  if (!text) return std::nullopt;
  // The parser below takes a view, so `body` must outlive that call.
  const SecretText body(std::move(*text));
  return parse_token_response_text(body.view());
}

std::chrono::steady_clock::time_point token_expiry(std::chrono::steady_clock::time_point now,
                                                   std::optional<std::uint64_t> expires_in) {
  // The cap is applied while the value is still unsigned, before it becomes a duration. No
  // lifetime gives 3600 seconds, 600 stays 600, and 100000 is cut to 86400.
  const std::uint64_t seconds = std::min<std::uint64_t>(expires_in.value_or(kDefaultTokenLifetime.count()),
                                                        static_cast<std::uint64_t>(kLongestTokenLifetime.count()));
  return now + std::chrono::seconds(seconds);
}

// The form receives copies of the configured strings, so a later `wipe_form` leaves the client's
// configuration intact for the next refresh.
void append_client_credentials(FormFields& form, const OAuthClientConfig& oauth) {
  form.emplace_back("client_id", oauth.client_id);
  if (oauth.client_secret) form.emplace_back("client_secret", *oauth.client_secret);
}

CloudResult<SecretText> refresh_drive_access_token(DriveClient& client, const std::atomic<bool>& cancel,
                                                   const RetryClock& clock) {
  std::lock_guard lock(client.access_token_mutex);
  // The comparison is strict: a token with exactly 60 seconds left is refreshed. One cached for
  // 3600 seconds is therefore reused until 3540 seconds have passed.
  if (client.access_token && client.access_token->expires_at > clock.now() + kTokenMargin)
    return client.access_token->access_token;
  auto refresh_token = drive_refresh_token(client);
  if (!refresh_token) return fail(std::move(refresh_token.error()));
  FormFields form{{"grant_type", "refresh_token"}, {"refresh_token", std::string(refresh_token->view())}};
  append_client_credentials(form, client.oauth);
  auto reply = send_token_request(client.agent, client.settings, client.endpoints.token_url, form, cancel, clock);
  // Wiped before the reply is looked at, so the failure path is covered too; the form holds the
  // refresh token and perhaps the client secret.
  wipe_form(form);
  if (!reply) {
    // Google ended the sign-in: it stays ended across restarts until a new one.
    if (reply.error().is(CloudError::Kind::SessionExpired)) mark_drive_sign_in_ended(client, *refresh_token);
    return fail(std::move(reply.error()));
  }
  auto tokens = parse_token_response(*reply);
  if (!tokens) return fail(CloudError::refused("phản hồi token không hợp lệ"));
  // A new refresh token in the reply is not taken: the session keeps the one
  // the sign-in stored.
  client.access_token = CachedAccessToken{tokens->access_token, token_expiry(clock.now(), tokens->expires_in)};
  // Moving is fine here because the cache was given its own copy just before.
  return std::move(tokens->access_token);
}

// A refresh holds this lock across its requests, so a call made meanwhile waits for it to finish
// and then drops the token it cached.
void forget_drive_access_token(DriveClient& client) {
  std::lock_guard lock(client.access_token_mutex);
  client.access_token.reset();
}

void store_drive_access_token(DriveClient& client, SecretText token, std::chrono::steady_clock::time_point expires_at) {
  std::lock_guard lock(client.access_token_mutex);
  client.access_token = CachedAccessToken{std::move(token), expires_at};
}

// Tries the token in the form body first, then in the query. The second attempt is made when the
// first got an answer of 400 or above; a request that got no reply returns false at once.
bool revoke_drive_token(const DriveClient& client, std::string_view token) {
  FormFields form{{"token", std::string(token)}};
  http::Request first(http::Method::Post, client.endpoints.revoke_url);
  first.form(form);
  wipe_form(form);
  auto reply = client.agent.send(std::move(first));
  if (!reply) return false;
  if (reply->status() < 400) return true;
  // Some deployments take the token only in the query.
  auto url = net::Url::parse(client.endpoints.revoke_url);
  if (!url) return false;
  auto with_token = url->with_query("token", token);
  if (!with_token) return false;
  SecretText address(std::string(with_token->text()));
  http::Request second(http::Method::Post, std::string(address.view()));
  second.header("Content-Type", "application/x-www-form-urlencoded").header("Content-Length", "0").body("");
  auto retry = client.agent.send(std::move(second));
  return retry && retry->status() < 400;
}

CloudResult<bool> sign_out_of_drive(DriveClient& client) {
  auto refresh_token = drive_refresh_token(client);
  // A missing refresh token or a failed revocation gives false but does not stop the sign-out; the
  // caller learns of it from the returned value.
  const bool revoked = refresh_token && revoke_drive_token(client, refresh_token->view());
  if (auto deleted = credential_store_delete(client.credentials); !deleted) return fail(std::move(deleted.error()));
  {
    // The inner block releases this lock before the access-token lock is taken below. Holding both
    // here would reverse the order a refresh uses and could deadlock with it.
    std::lock_guard lock(client.session_mutex);
    client.session.reset();
  }
  forget_drive_access_token(client);
  return revoked;
}

}  // namespace marlun::cloud
