/*
 * Turns a request target into an embedded asset and a complete response. The target is stripped of
 * its query, decoded and tried under several keys, ending with the index page. An HTML page then
 * has its nonce placeholders filled in, and the same nonces go into the policy sent with it, so
 * page and header must come from the same call. Other assets are passed on unchanged with a
 * content type taken from their bytes or their name.
 */
#include "app/context/app_origin.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <random>

#include "app/context/context.hpp"
#include "core/base/diag.hpp"

namespace marlun::context {

namespace {

// Returns -1 for a character that is no hex digit, which the decoder uses to recognise malformed
// escapes.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes stay as written; bytes that are not UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text) {
  // Escapes are first decoded to raw bytes and converted as a whole afterwards, because one
  // character can span several escapes, as in "%C3%A9".
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist: "%41" gives 4 * 16 + 1 = 65, the letter A, while "%4" at the end
    // stays as it is.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  std::string out;
  icu::UnicodeString::fromUTF8(bytes).toUTF8String(out);
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(out);
  return out;
}

// Each occurrence gets its own nonce; the nonces made, in order.
std::vector<std::uint64_t> replace_placeholder(std::string& page, std::string_view placeholder,
                                               const NonceSource& nonce) {
  std::vector<std::uint64_t> made;
  size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    const std::uint64_t n = nonce();
    const std::string text = std::to_string(n);
    page.replace(at, placeholder.size(), text);
    // The search resumes behind the inserted digits. The placeholder must not be empty, since an
    // empty one would match again at every position without end.
    at += text.size();
    made.push_back(n);
  }
  return made;
}

void complete_directive(std::vector<PolicyDirective>& policy, std::string_view name,
                        const std::vector<std::uint64_t>& nonces, const std::vector<std::string>& hashes) {
  // With nothing to add, the directive keeps its configured sources. A directive missing from the
  // policy is not created either.
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::ranges::find(policy, name, &PolicyDirective::name);
  if (it == policy.end()) return;
  // The page's own origin stays allowed beside the additions: "style-src 'self'" with nonce 7
  // becomes "style-src 'self' 'nonce-7'".
  if (std::ranges::find(it->sources, "'self'") == it->sources.end()) it->sources.push_back("'self'");
  for (auto n : nonces) it->sources.push_back("'nonce-" + std::to_string(n) + "'");
  for (const auto& h : hashes) it->sources.push_back(h);
}

std::string_view extension_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"},       {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},        {".ttf", "font/ttf"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},
  };
  // The comparison is case-sensitive, so "/a.PNG" falls through to the generic type.
  for (auto [ext, type] : kTypes)
    if (path.ends_with(ext)) return type;
  return "application/octet-stream";
}

}  // namespace

// Names compare without regard to case, and the size test comes first so that std::equal cannot
// read past the shorter name. The result points into headers and is valid only while they stay
// unchanged.
const std::string* OriginResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return &v;
  return nullptr;
}

std::uint64_t random_nonce() {
  static thread_local std::random_device device;
  // Two 32-bit draws fill the upper and the lower half of the nonce.
  return (static_cast<std::uint64_t>(device()) << 32) | device();
}

std::string content_type_for(std::string_view path, std::string_view bytes) {
  static constexpr std::pair<std::string_view, std::string_view> kSignatures[] = {
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"\xff\xd8\xff", "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"wOF2", "font/woff2"},
      {"wOFF", "font/woff"},
  };
  // The signature wins over the name: a file called "/a.png" that starts with ff d8 ff is sent as
  // image/jpeg.
  for (auto [magic, type] : kSignatures)
    if (bytes.starts_with(magic)) return std::string(type);
  // WebP needs its own test because four bytes of size lie between "RIFF" and "WEBP", so no fixed
  // prefix describes it.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return std::string(extension_type(path));
}

OriginResponse serve_app_origin(const AssetTable& assets, std::string_view policy, std::string_view target,
                                std::string_view request_origin, const NonceSource& nonce) {
  // For "/a%20b?x=1" this leaves "/a%20b", which becomes the path "a b". A bare "/" ends up empty
  // and means the index page.
  std::string_view raw = target.substr(0, target.find_first_of("?#"));
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode_lossy(raw);
  if (path.empty())
    path = "index.html";
  else if (path.starts_with('/'))
    path.erase(0, 1);

  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  std::optional<std::string> bytes;
  std::string key;
  // An unknown path therefore gets the index page with status 200; the 500 below is reached only
  // when that page cannot be read either. After the loop, key names the asset that was found,
  // which decides the content type and whether the policy applies.
  for (size_t i = 0; i < std::size(candidates) && !bytes; ++i) {
    key = "/" + candidates[i];
    bytes = assets.get(key);
    if (!bytes && i + 1 < std::size(candidates) && std::getenv("MARLUN_DEBUG_ASSETS") != nullptr)
      diag::emit(diag::Level::Notice, "Asset `" + candidates[i] + "` not found; fallback to " + candidates[i + 1]);
  }

  OriginResponse response;
  if (!bytes) {
    response.status = 500;
    response.content_type = "text/plain";
    response.body = "asset not found: " + path;
    response.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(request_origin)}};
    return response;
  }
  response.content_type = content_type_for(key, *bytes);
  response.headers = {{"Content-Type", response.content_type},
                      {"Access-Control-Allow-Origin", std::string(request_origin)}};
  if (key.ends_with(".html") && !policy.empty()) {
    std::string page = lossy_utf8(*bytes);
    auto directives = parse_policy(policy);
    // The placeholders must be replaced before the directives are completed, since the replacement
    // yields the nonces to list. Script hashes are added even when the page holds no placeholder.
    const auto script_nonces = replace_placeholder(page, kScriptNoncePlaceholder, nonce);
    const auto style_nonces = replace_placeholder(page, kStyleNoncePlaceholder, nonce);
    complete_directive(directives, "script-src", script_nonces, assets.hashes_for_page(key));
    complete_directive(directives, "style-src", style_nonces, {});
    response.headers.emplace_back("Content-Security-Policy", policy_text(directives));
    response.body = std::move(page);
  } else {
    response.body = std::move(*bytes);
  }
  return response;
}

}  // namespace marlun::context
