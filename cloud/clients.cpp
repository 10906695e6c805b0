/*
 * Builds the two shared cloud clients from a CloudSetup, and turns a JSON text into a checked set
 * of Drive endpoints. Each getter holds its slot's mutex for the whole build, so callers that
 * arrive together wait and then share one client. An endpoints text passes from parser to key
 * table to address check, and the first failure ends it with a message. Endpoints present in the
 * setup replace the built-in addresses for Drive, and their web host becomes the one the proofing
 * client accepts.
 */
#include "cloud/clients.hpp"

#include <fmt/format.h>

#include <array>

#include "core/base/whole_file.hpp"
#include "core/json/value.hpp"
#include "core/net/url.hpp"
#include "core/text/text_util.hpp"

namespace marlun::cloud {

namespace {

// Rounds toward zero: 1,999,999 ns gives 1 ms, and a wait below one millisecond gives 0.
std::chrono::milliseconds millis(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

http::ClientSettings agent_settings(const HttpSettings& s, const CloudSetup& setup) {
  return {millis(s.connect_timeout), millis(s.io_timeout), setup.extra_ca_file};
}

struct EndpointKey {
  std::string_view key;
  std::string DriveEndpoints::*field;
  std::string_view path;
};

constexpr std::array<EndpointKey, 7> kEndpointKeys{{
    {"auth", &DriveEndpoints::auth_url, "/o/oauth2/v2/auth"},
    {"token", &DriveEndpoints::token_url, "/token"},
    {"revoke", &DriveEndpoints::revoke_url, "/revoke"},
    {"userinfo", &DriveEndpoints::userinfo_url, "/v1/userinfo"},
    {"drive", &DriveEndpoints::api_url, "/drive/v3"},
    {"upload", &DriveEndpoints::upload_url, "/upload/drive/v3"},
    {"web", &DriveEndpoints::web_url, ""},
}};

std::expected<std::string, std::string> endpoint_from_base(std::string_view key, const json::Value& value,
                                                           std::string_view path) {
  if (!value.is_string()) return std::unexpected(fmt::format("\"{}\" is not a text", key));
  auto url = net::Url::parse(value.as_string());
  if (!url) return std::unexpected(fmt::format("\"{}\": {}", key, url.error()));
  if (url->scheme() == "http") {
    // The host is compared as text, so "localhost" is refused over plain http too.
    if (url->host() != "127.0.0.1")
      return std::unexpected(fmt::format("\"{}\": plain http is only for 127.0.0.1, not {}", key, url->host()));
  } else if (url->scheme() != "https") {
    return std::unexpected(fmt::format("\"{}\": not an http or https address", key));
  }
  std::string base = value.as_string();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(path);
}

}  // namespace

DriveEndpoints default_drive_endpoints() {
  return {
      "https://accounts.google.com/o/oauth2/v2/auth",
      "https://oauth2.googleapis.com/token",
      "https://oauth2.googleapis.com/revoke",
      "https://openidconnect.googleapis.com/v1/userinfo",
      "https://www.googleapis.com/drive/v3",
      "https://www.googleapis.com/upload/drive/v3",
      "https://drive.google.com",
  };
}

std::expected<DriveEndpoints, std::string> parse_drive_endpoints_json(std::string_view text) {
  auto doc = json::parse_value(text);
  if (!doc) return std::unexpected(doc.error().display());
  if (!doc->is_object()) return std::unexpected(std::string("not a JSON object"));
  DriveEndpoints out;
  // One flag per table row. With the unknown-key and repeat checks in the loop and the scan after
  // it, success means that no field of `out` was left unset.
  std::array<bool, kEndpointKeys.size()> seen{};
  for (const auto& m : doc->as_object()) {
    // The index ends at the table's size when no row matches, which the next check reads as an
    // unknown key.
    std::size_t i = 0;
    while (i < kEndpointKeys.size() && kEndpointKeys[i].key != m.key) ++i;
    if (i == kEndpointKeys.size()) return std::unexpected(fmt::format("unknown key \"{}\"", m.key));
    if (seen[i]) return std::unexpected(fmt::format("\"{}\" given twice", m.key));
    seen[i] = true;
    auto address = endpoint_from_base(m.key, m.value, kEndpointKeys[i].path);
    if (!address) return std::unexpected(address.error());
    // The row's member pointer is read first and then applied to `out`, so one statement can fill
    // whichever field the key names.
    out.*kEndpointKeys[i].field = std::move(*address);
  }
  for (std::size_t i = 0; i < kEndpointKeys.size(); ++i)
    if (!seen[i]) return std::unexpected(fmt::format("\"{}\" is missing", kEndpointKeys[i].key));
  return out;
}

std::expected<DriveEndpoints, std::string> read_drive_endpoints_file(const std::filesystem::path& path) {
  const auto text = file_contents(path);
  if (!text) return std::unexpected(fmt::format("{}: cannot be read", path_text_lossy(path)));
  auto endpoints = parse_drive_endpoints_json(*text);
  // The parser knows nothing of files, so the path is put in front of its message here.
  if (!endpoints) return std::unexpected(fmt::format("{}: {}", path_text_lossy(path), endpoints.error()));
  return endpoints;
}

CloudResult<std::shared_ptr<DriveClient>> get_drive_client(ClientSlot<DriveClient>& slot, const CloudSetup& setup,
                                                           const std::filesystem::path& config_dir) {
  std::lock_guard lock(slot.mutex);
  // Once a client exists, the setup and folder of later calls are ignored; only the call that
  // builds it uses them.
  if (slot.client) return slot.client;
  auto oauth = choose_google_oauth_client(setup.builtin_oauth, config_dir);
  if (!oauth) return fail(std::move(oauth.error()));
  const HttpSettings settings = drive_http_settings();
  slot.client = std::make_shared<DriveClient>(
      std::move(*oauth), setup.endpoints.value_or(default_drive_endpoints()), settings,
      new_credential_entry(setup.credentials, std::string(kDriveService), std::string(kDefaultAccount)),
      agent_settings(settings, setup));
  return slot.client;
}

std::shared_ptr<ProofClient> get_proof_client(ClientSlot<ProofClient>& slot, const CloudSetup& setup) {
  std::lock_guard lock(slot.mutex);
  if (slot.client) return slot.client;
  const HttpSettings settings = proof_http_settings();
  http::ClientSettings agent = agent_settings(settings, setup);
  // Replaces the Google certificate file that agent_settings filled in. An empty proof_ca_file
  // clears it, so the two servers' test certificates never mix.
  agent.extra_ca_file = setup.proof_ca_file;
  // Kept in a local until its clock and web host are set: the slot never holds a half-prepared
  // client, even if a step throws.
  auto client = std::make_shared<ProofClient>(
      settings, new_credential_entry(setup.credentials, std::string(kProofService), std::string(kDefaultAccount)),
      agent);
  client->clock = system_retry_clock(setup.stop);
  if (setup.endpoints) {
    // An address that does not parse leaves the default host in place.
    if (auto web = net::Url::parse(setup.endpoints->web_url)) client->drive_web_host = web->host();
  }
  slot.client = std::move(client);
  return slot.client;
}

}  // namespace marlun::cloud
