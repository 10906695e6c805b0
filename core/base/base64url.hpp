#pragma once
// Base64url without padding (the URL-safe alphabet): PKCE verifiers and
// challenges, ID tokens, pairing ids.

#include <optional>
#include <string>
#include <string_view>

namespace marlun {

std::string base64url_encode(std::string_view bytes);
// None for text outside the alphabet (padding refused) or of an impossible length.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace marlun
