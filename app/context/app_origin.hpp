#pragma once
// Answers requests to the application's own origin (app://localhost/) from
// the embedded assets: look-up with fallbacks to the page, the policy
// completed with fresh nonces and the script hashes for every page response,
// content types. Plain data in and out, so it is tested without a web view.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/context/assets.hpp"

namespace marlun::context {

struct OriginResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type included
  std::string body;

  const std::string* header(std::string_view name) const;
};

using NonceSource = std::function<std::uint64_t()>;
// The system's random source.
std::uint64_t random_nonce();

// `target` is the request's path with any query and fragment ("/a%20b?x=1");
// `request_origin` the origin of the asking web view ("app://localhost").
OriginResponse serve_app_origin(const AssetTable& assets, std::string_view policy, std::string_view target,
                                std::string_view request_origin, const NonceSource& nonce = random_nonce);

// The content type from the bytes' signature, else from the path's extension.
std::string content_type_for(std::string_view path, std::string_view bytes);

}  // namespace marlun::context
