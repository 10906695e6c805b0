#pragma once
// The drive client's access token: cached in memory, refreshed from the
// stored session's refresh token when missing or within a minute of its end,
// forgotten when Google rejects it; and the revocation and sign-out.
//
// One refresh runs per client at a time: the access-token lock is held across
// its requests and waits, so workers that need a token together wait for one
// refresh and share its result. The session lock is taken under it, never the
// other way round.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/clients.hpp"
#include "cloud/cloud_error.hpp"
#include "cloud/retry.hpp"
#include "core/base/secret_text.hpp"

namespace marlun::cloud {

// The Drive per-file scope: the only access the program asks for.
inline constexpr std::string_view kDriveFileScope = "https://www.googleapis.com/auth/drive.file";
// A token this close to its end counts as gone.
inline constexpr std::chrono::seconds kTokenMargin{60};
inline constexpr std::chrono::seconds kDefaultTokenLifetime{3600};
// Longer lifetimes are cut to this, so no expiry overflows the clock.
inline constexpr std::chrono::seconds kLongestTokenLifetime{24 * 3600};

// A token endpoint's success reply.
struct TokenResponse {
  SecretText access_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<SecretText> refresh_token;
  std::optional<SecretText> id_token;
  std::optional<std::string> scope;
};

// Exactly one JSON object holding a string "access_token"; a listed member
// repeated or of another type makes it unreadable (none).
std::optional<TokenResponse> parse_token_response_text(std::string_view text);
std::optional<TokenResponse> parse_token_response(http::Reply& reply);

// When a token received at `now` stops being usable.
std::chrono::steady_clock::time_point token_expiry(std::chrono::steady_clock::time_point now,
                                                   std::optional<std::uint64_t> expires_in);

using FormFields = std::vector<std::pair<std::string, std::string>>;
// "client_id", then "client_secret" when the client has one.
void append_client_credentials(FormFields& form, const OAuthClientConfig& oauth);

// A token usable for more than a minute, or the refresh's error.
CloudResult<SecretText> refresh_drive_access_token(DriveClient& client, const std::atomic<bool>& cancel,
                                                   const RetryClock& clock);
void forget_drive_access_token(DriveClient& client);
// Replaces the cached token (the sign-in's new one).
void store_drive_access_token(DriveClient& client, SecretText token, std::chrono::steady_clock::time_point expires_at);

// Whether the identity provider accepted the revocation; never fails.
bool revoke_drive_token(const DriveClient& client, std::string_view token);
// Revokes the stored refresh token (when there is one), deletes the stored
// session and drops both caches. A failed deletion changes nothing in memory.
CloudResult<bool> sign_out_of_drive(DriveClient& client);

// The drive client's tokens as drive requests ask for them.
class DriveAccessTokens final : public AccessTokens {
 public:
  DriveAccessTokens(DriveClient& client, const RetryClock& clock) : client_(client), clock_(clock) {}
  CloudResult<SecretText> access_token(const std::atomic<bool>& cancel) override {
    return refresh_drive_access_token(client_, cancel, clock_);
  }
  void forget_access_token() override { forget_drive_access_token(client_); }

 private:
  DriveClient& client_;
  const RetryClock& clock_;
};

}  // namespace marlun::cloud
