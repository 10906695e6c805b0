#pragma once
// The rules every address crossing the proofing client passes: the server
// address the user types, and the addresses the server answers with (upload
// tickets, guest links), which must lie on the paired server under the path
// they belong to. Also the small checks of the studio's own input that need
// no server: invite codes, delivery links and the package catalogue.
//
// Every address is read by the one URL parser (core/net), so what is checked
// here is exactly what the HTTP client would connect to.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/cloud_error.hpp"
#include "cloud/proof/album_settings.hpp"
#include "cloud/proof/uploads.hpp"
#include "core/net/url.hpp"

namespace marlun::proof {

using cloud::CloudError;
using cloud::CloudResult;

// The service puts this before every device token it issues.
inline constexpr std::string_view kDeviceTokenPrefix = "mqd_";

// An id as one path segment: letters, digits and "*-._" kept, a blank as
// "+", every other byte as "%XX".
std::string encode_path_segment(std::string_view text);

// The address to pair with, trimmed and without trailing "/", as typed:
// https with a host, or plain http to 127.0.0.1 or localhost only; no user,
// password, query or fragment. `InvalidData` otherwise.
CloudResult<std::string> validate_proof_server_url(std::string_view text);

// Whether two addresses, each accepted above, name one server however they
// were typed: scheme, host and port as the parser normalises them, and the
// path without trailing "/". False when either is refused.
bool same_proof_server(std::string_view a, std::string_view b);

// An address the server gave, on the paired server (scheme, host, port),
// without user, password, query or fragment, whose path is the server's own
// path, then `suffix`, then one non-empty segment. Gives the parsed address
// and that segment; `UntrustedAddress` carrying `refusal` otherwise.
CloudResult<std::pair<net::Url, std::string>> check_same_server_url(std::string_view server_url, std::string_view url,
                                                                    std::string_view refusal, std::string_view suffix);

// The Content-Type the upload must carry (none when the ticket names none),
// or why the ticket is not used.
CloudResult<std::optional<std::string>> validate_upload_ticket(std::string_view server_url, const Upload& ticket);

// A guest link of the paired server with a 22-character slug (the expected
// one when given); the link as the parser writes it.
CloudResult<std::string> validate_guest_link(std::string_view server_url, std::string_view link,
                                             std::optional<std::string_view> slug = std::nullopt);

// Whether the text is a well-formed invite code: "QXM" and 20 characters of
// the code alphabet, blanks and "-" ignored, letter case folded, O read as
// 0 and I, L as 1.
bool is_invite_code(std::string_view text);

enum class ProofErrorClass : std::uint8_t { QuotaAlbums, QuotaBytes, QuotaStudio };
// The class of a `ProofServer` error's code; none for every other error.
std::optional<ProofErrorClass> classify_proof_error_code(const CloudError& error);

// A delivery link must be https on the Drive web host, with no user,
// password or port of its own; `InvalidData` otherwise.
CloudResult<void> validate_delivery_link(std::string_view link, std::string_view web_host);

// The first rule of the catalogue's tiers that fails, as its message.
std::optional<std::string> validate_proof_packages(std::span<const PackageTier> tiers);

}  // namespace marlun::proof
