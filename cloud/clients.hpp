#pragma once
// The two long-lived cloud clients, one for Google (sign-in and Drive) and
// one for the proofing service, each built once on first use and shared by
// every command and worker. Building one touches neither the network nor
// the credential store; the caches fill on first need.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "cloud/cloud_error.hpp"
#include "cloud/credentials.hpp"
#include "cloud/http/client.hpp"
#include "cloud/http_settings.hpp"
#include "cloud/oauth_client.hpp"
#include "cloud/retry.hpp"
#include "core/base/secret_text.hpp"
#include "core/base/wall_clock.hpp"

namespace marlun::cloud {

// Full addresses; requests append their own paths to `api_url`,
// `upload_url` and `web_url`.
struct DriveEndpoints {
  std::string auth_url;
  std::string token_url;
  std::string revoke_url;
  std::string userinfo_url;
  std::string api_url;
  std::string upload_url;
  // The Drive web origin of folder and delivery links.
  std::string web_url;
  friend bool operator==(const DriveEndpoints&, const DriveEndpoints&) = default;
};

DriveEndpoints default_drive_endpoints();

// The signed-in account as the session record keeps it.
struct DriveSession {
  SecretText refresh_token;
  std::string email;
  std::optional<std::string> root_folder_id;
  std::optional<std::string> root_folder_name;
  // Google refused this session's refresh token: a new sign-in is needed.
  bool sign_in_ended = false;
};

struct CachedAccessToken {
  SecretText access_token;
  std::chrono::steady_clock::time_point expires_at;
};

struct DriveClient {
  DriveClient(OAuthClientConfig oauth, DriveEndpoints endpoints, HttpSettings settings, CredentialEntry credentials,
              const http::ClientSettings& agent_settings)
      : oauth(std::move(oauth)),
        endpoints(std::move(endpoints)),
        settings(settings),
        credentials(std::move(credentials)),
        agent(agent_settings) {}

  const OAuthClientConfig oauth;
  const DriveEndpoints endpoints;
  const HttpSettings settings;
  const CredentialEntry credentials;
  const http::Client agent;
  // Lock order: access_token_mutex before session_mutex, never the reverse.
  mutable std::mutex access_token_mutex;
  std::optional<CachedAccessToken> access_token;
  mutable std::mutex session_mutex;
  std::optional<DriveSession> session;  // empty until loaded from the store
};

// This computer's pairing with a proofing server, as stored and cached.
struct ProofPairing {
  std::string server_url;  // as the user typed it, trimmed, no trailing "/"
  std::string device_id;
  SecretText token;
  std::string studio_name;
};

// The pairing without its token: what may be shown.
struct ProofAccount {
  std::string server_url;
  std::string device_id;
  std::string studio_name;
  friend bool operator==(const ProofAccount&, const ProofAccount&) = default;
};

inline constexpr std::chrono::seconds kProofPollTimeout{10};

struct ProofClient {
  ProofClient(HttpSettings settings, CredentialEntry credentials, const http::ClientSettings& agent_settings)
      : settings(settings), credentials(std::move(credentials)), agent(agent_settings) {}

  const HttpSettings settings;
  const CredentialEntry credentials;
  const http::Client agent;
  // Delivery links must lie on the Drive web host; Google's unless a test
  // points the drive client elsewhere.
  std::string drive_web_host = "drive.google.com";
  // The waits between attempts and the time ticket expiries are judged by;
  // set before the client is shared. Its stop ends every request too.
  RetryClock clock = system_retry_clock();
  WallClock wall_clock = system_unix_ms;
  // The whole of one poll's request, retries included: a slow server must not
  // hold the activity check (and the feed's lock), or an update, for minutes.
  std::chrono::milliseconds poll_timeout{kProofPollTimeout};
  // Empty until loaded from the store or made by pairing. Held only while
  // loading or copying, never while a request is on the wire.
  mutable std::mutex pairing_mutex;
  mutable std::optional<ProofPairing> pairing;
};

// What every client is built with beside its own constants: the credential
// store, and the test servers' endpoints and certificates under automation.
struct CloudSetup {
  std::shared_ptr<platform::CredentialStore> credentials;
  std::optional<DriveEndpoints> endpoints;  // the built-in ones when empty
  std::optional<std::filesystem::path> extra_ca_file;
  // The proofing server's own test certificates, apart from Google's.
  std::optional<std::filesystem::path> proof_ca_file;
  // The build's OAuth client, when it carries one.
  std::optional<OAuthClientConfig> builtin_oauth = builtin_google_oauth_client();
  // The application's stop: the proofing client's waits and transfers end at it.
  std::stop_token stop;
};

// Built once; a failed build leaves it empty so the next call tries again.
template <class Client>
struct ClientSlot {
  std::mutex mutex;
  std::shared_ptr<Client> client;
};

// Fails only without an OAuth client: `ConfigMissing` or `ConfigInvalid`
// from `google-oauth.json` in `config_dir`.
CloudResult<std::shared_ptr<DriveClient>> get_drive_client(ClientSlot<DriveClient>& slot, const CloudSetup& setup,
                                                           const std::filesystem::path& config_dir);
std::shared_ptr<ProofClient> get_proof_client(ClientSlot<ProofClient>& slot, const CloudSetup& setup);

// The endpoints file of MARLUN_GOOGLE_ENDPOINTS: a JSON object with exactly
// the keys "auth", "token", "revoke", "userinfo", "drive", "upload" and
// "web", each a base address; plain http only to 127.0.0.1.
std::expected<DriveEndpoints, std::string> parse_drive_endpoints_json(std::string_view text);
std::expected<DriveEndpoints, std::string> read_drive_endpoints_file(const std::filesystem::path& path);

}  // namespace marlun::cloud
