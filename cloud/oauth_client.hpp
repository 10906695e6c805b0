#pragma once
// Which OAuth client (of the installed-application kind) the drive client
// signs in as: the one the build carries, else `google-oauth.json` in the
// data folder, as the identity provider's console downloads it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_error.hpp"

namespace marlun::cloud {

inline constexpr std::string_view kGoogleOAuthFileName = "google-oauth.json";

// Both values trimmed of white space; the id is never empty, and a secret is
// present only when it is not.
struct OAuthClientConfig {
  std::string client_id;
  std::optional<std::string> client_secret;
  friend bool operator==(const OAuthClientConfig&, const OAuthClientConfig&) = default;
};

// A client from two settings; none when the id is blank.
std::optional<OAuthClientConfig> oauth_client_from_settings(std::string_view id, std::string_view secret);
// The build's client, from the CMake settings MARLUN_GOOGLE_CLIENT_ID and
// MARLUN_GOOGLE_CLIENT_SECRET; none when they are left empty.
std::optional<OAuthClientConfig> builtin_google_oauth_client();

// `google-oauth.json` in `data_dir`: `ConfigMissing` with the path when it is
// not there, `ConfigInvalid` when it cannot be read or is refused.
CloudResult<OAuthClientConfig> read_google_oauth_file(const std::filesystem::path& data_dir);
// The file's content: the "installed" section of a download, or a flat object
// with "client_id" (or "clientId") and optionally "client_secret" (or
// "clientSecret"); a "web" client is refused with a text that asks for a
// desktop one.
CloudResult<OAuthClientConfig> parse_oauth_client_json(std::string_view text);

// The build's client when it has one, without reading the file; else the
// file's. Nothing is cached: a file placed or mended later is read next time.
CloudResult<OAuthClientConfig> choose_google_oauth_client(const std::optional<OAuthClientConfig>& builtin,
                                                          const std::filesystem::path& data_dir);

}  // namespace marlun::cloud
