/*
 * Checks the addresses and studio input that the proofing client works with, mostly before
 * anything is sent. Addresses go through net::Url::parse first and are then judged by their parsed
 * parts. Upload tickets and guest links both rest on check_same_server_url, each with its own path
 * suffix and refusal text. A refused address comes back as a CloudError with a Vietnamese message,
 * while the package check gives just the message and the yes-or-no checks give false. The
 * functions keep no state, so they can be called in any order.
 */
#include "cloud/proof/client/addresses.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <set>

#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"

namespace marlun::proof {

namespace {

constexpr std::string_view kBadServerUrl = "địa chỉ máy chủ không hợp lệ";
constexpr std::string_view kServerScheme =
    "địa chỉ máy chủ phải là https://…, hoặc http://127.0.0.1 / http://localhost khi chạy thử";
constexpr std::string_view kGuestRefusal = "link khách không thuộc máy chủ đã ghép đôi";

// Takes off all trailing slashes, not just one: "/base//" becomes "/base" and "/" becomes empty,
// so a suffix that starts with "/" can be joined on without doubling it.
std::string_view trim_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

bool is_single_segment(std::string_view s) { return !s.empty() && s.find('/') == std::string_view::npos; }

// The parser reports an empty query or fragment as none; a lone "?" or "#"
// still makes one, and neither can stand anywhere else in an address.
bool has_extras(const net::Url& url, std::string_view text) {
  return !url.user().empty() || !url.password().empty() || !url.query().empty() || !url.fragment().empty() ||
         text.find_first_of("?#") != std::string_view::npos;
}

// The alphabet is that of URL-safe base64 without padding. Length is tested in bytes, which equals
// characters here because non-ASCII bytes fail the second test.
bool is_guest_slug(std::string_view s) {
  return s.size() == 22 && std::ranges::all_of(s, [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  // decode_at moves i past what it read, which is what ends the loop. A name such as "gói" thus
  // counts as 3 although it takes 4 bytes in composed form.
  for (std::size_t i = 0; i < s.size();) {
    utf8::decode_at(s, i);
    ++n;
  }
  return n;
}

}  // namespace

std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The bytes must be unsigned: with a signed char, a byte above 127 would be negative and c >> 4
  // would index outside kHex. "a b/c" becomes "a+b%2Fc", and "é" becomes "%C3%A9".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

CloudResult<std::string> validate_proof_server_url(std::string_view text) {
  std::string_view trimmed = trim_trailing_slashes(trim_unicode_white_space(text));
  // White space goes first and slashes second, so "/ " at the end is fully removed; the other way
  // round the blank would hide the slash.
  auto url = net::Url::parse(trimmed);
  if (!url) return cloud::fail(CloudError::invalid_data(std::string(kBadServerUrl)));
  const bool https = url->scheme() == "https" && !url->host().empty();
  const bool local_http = url->scheme() == "http" && (url->host() == "127.0.0.1" || url->host() == "localhost");
  if (!(https || local_http) || has_extras(*url, trimmed))
    return cloud::fail(CloudError::invalid_data(std::string(kServerScheme)));
  // Returns the trimmed text and not the parser's form, so two spellings of one server stay
  // different strings. Compare them with same_proof_server, not with ==.
  return std::string(trimmed);
}

bool same_proof_server(std::string_view a, std::string_view b) {
  const auto read = [](std::string_view text) -> std::optional<net::Url> {
    auto valid = validate_proof_server_url(text);
    if (!valid) return std::nullopt;
    auto url = net::Url::parse(*valid);
    if (!url) return std::nullopt;
    return std::move(*url);
  };
  const auto x = read(a);
  const auto y = read(b);
  // The slashes are trimmed again because the parser may give a bare host the path "/". Two
  // refused addresses do not count as equal, even when their text is identical.
  return x && y && x->scheme() == y->scheme() && x->host() == y->host() && x->port() == y->port() &&
         trim_trailing_slashes(x->path()) == trim_trailing_slashes(y->path());
}

CloudResult<std::pair<net::Url, std::string>> check_same_server_url(std::string_view server_url, std::string_view url,
                                                                    std::string_view refusal, std::string_view suffix) {
  // Each failure gives the same error with the caller's text, so the caller cannot tell which rule
  // failed.
  const auto refuse = [&] { return cloud::fail(CloudError::untrusted_address(std::string(refusal))); };
  auto server = net::Url::parse(server_url);
  if (!server) return refuse();
  auto given = net::Url::parse(url);
  if (!given) return refuse();
  if (given->scheme() != server->scheme() || given->host() != server->host() || given->port() != server->port())
    return refuse();
  if (has_extras(*given, url)) return refuse();
  // A server path of "/base/" with the suffix "/g/" gives the prefix "/base/g/", and a bare host
  // gives "/g/". The suffix must begin and end with "/", or "/base/g" would also match
  // "/base/good".
  std::string prefix(trim_trailing_slashes(server->path()));
  prefix += suffix;
  if (!given->path().starts_with(prefix)) return refuse();
  std::string rest = given->path().substr(prefix.size());
  // "/g/abc" leaves "abc" and passes; "/g/" leaves nothing and "/g/abc/x" leaves a second segment,
  // so both are refused.
  if (!is_single_segment(rest)) return refuse();
  return std::pair<net::Url, std::string>(std::move(*given), std::move(rest));
}

CloudResult<std::optional<std::string>> validate_upload_ticket(std::string_view server_url, const Upload& ticket) {
  if (!ticket_method_allowed(ticket))
    return cloud::fail(CloudError::untrusted_address(std::string(ticket_fault_text(TicketFault::method))));
  // Only success matters here; the parsed address and the last segment are dropped. The method is
  // checked before the address and the content type after it, so the first fault in that order is
  // the one reported.
  if (auto same = check_same_server_url(server_url, ticket.url, ticket_fault_text(TicketFault::address),
                                        "/api/v1/studio/uploads/");
      !same)
    return cloud::fail(std::move(same.error()));
  auto type = ticket_content_type(ticket);
  if (!type) return cloud::fail(CloudError::untrusted_address(std::string(ticket_fault_text(type.error()))));
  return std::move(*type);
}

CloudResult<std::string> validate_guest_link(std::string_view server_url, std::string_view link,
                                             std::optional<std::string_view> slug) {
  auto same = check_same_server_url(server_url, link, kGuestRefusal, "/g/");
  if (!same) return cloud::fail(std::move(same.error()));
  // The expected slug is compared exactly, letter case included. Without one, a slug of the right
  // shape is enough.
  if (!is_guest_slug(same->second) || (slug && same->second != *slug))
    return cloud::fail(CloudError::untrusted_address(std::string(kGuestRefusal)));
  return same->first.text();
}

bool is_invite_code(std::string_view text) {
  std::string upper;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const UChar32 c = utf8::decode_at(text, i);
    // A negative code point marks malformed UTF-8, which ends the check at once.
    if (c < 0) return false;
    if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) || c == '-') continue;
    // The full mapping: "ß" becomes "SS", so a code is judged as the user
    // would read it aloud.
    icu::UnicodeString one = icu::UnicodeString::fromUTF8(text.substr(start, i - start));
    one.toUpper(icu::Locale::getRoot());
    one.toUTF8String(upper);
  }
  // The prefix is compared before any folding of look-alike letters, and lower case works because
  // the text is already in upper case. Empty input fails here.
  if (!upper.starts_with("QXM")) return false;
  std::string rest = upper.substr(3);
  if (rest.size() != 20) return false;
  // Folding changes only the local copy of the character. What is left out is U, along with
  // non-ASCII bytes and punctuation, so "il0o" reads as "1100" and passes while a "U" anywhere
  // fails.
  return std::ranges::all_of(rest, [](char c) {
    if (c == 'I' || c == 'L') c = '1';
    if (c == 'O') c = '0';
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z' && c != 'I' && c != 'L' && c != 'O' && c != 'U');
  });
}

std::optional<ProofErrorClass> classify_proof_error_code(const CloudError& error) {
  if (!error.is(CloudError::Kind::ProofServer)) return std::nullopt;
  if (error.code() == "quota_albums") return ProofErrorClass::QuotaAlbums;
  if (error.code() == "quota_bytes") return ProofErrorClass::QuotaBytes;
  if (error.code() == "quota_studio") return ProofErrorClass::QuotaStudio;
  return std::nullopt;
}

CloudResult<void> validate_delivery_link(std::string_view link, std::string_view web_host) {
  auto url = net::Url::parse(link);
  // The port test compares with 443 and so relies on the parser reporting the default port of
  // https when none is written.
  if (!url || url->scheme() != "https" || url->host().empty() || url->host() != web_host || !url->user().empty() ||
      !url->password().empty() || url->port() != std::optional<std::uint16_t>(443)) {
    std::string text = "link giao file phải là https://";
    text += web_host;
    text += "/…";
    return cloud::fail(CloudError::invalid_data(std::move(text)));
  }
  return {};
}

std::optional<std::string> validate_proof_packages(std::span<const PackageTier> tiers) {
  if (tiers.size() > 8) return std::string("tối đa 8 gói");
  std::set<std::string> seen;
  for (const PackageTier& tier : tiers) {
    const bool id_ok = tier.id.size() == 2 && tier.id[0] == 'p' && tier.id[1] >= '1' && tier.id[1] <= '8';
    // insert reports false for an id already seen, so "p1" twice is refused. It runs only after
    // the shape test, thanks to the short circuit.
    if (!id_ok || !seen.insert(tier.id).second) return std::string("mã gói phải là p1…p8 và không trùng");
    const std::size_t name = char_count(trim_unicode_white_space(tier.name));
    if (name < 1 || name > 40) return std::string("tên gói 1–40 ký tự");
    // The casts fold the lower bound into one test. A negative price becomes a huge unsigned
    // number and fails. For the count, 0 minus 1 wraps round and fails, 1 gives 0 and passes,
    // 5,000 gives 4,999 and passes, and 5,001 fails.
    if (static_cast<std::uint64_t>(tier.price) > 10'000'000'000ULL ||
        static_cast<std::uint64_t>(tier.included_count) - 1 >= 5'000ULL)
      return std::string("giá hoặc số ảnh của gói không hợp lệ");
  }
  return std::nullopt;
}

}  // namespace marlun::proof
