/*
 * Parses addresses into a normal form through libcurl and derives new addresses from them, besides
 * coding and decoding form fields. Url::parse is the one place where a Url is filled: resolve,
 * join and with_query each produce text and pass it through parse again, so the separate parts
 * always agree with the whole. Each libcurl handle lives for a single call and is not kept in the
 * Url. Bad addresses come back as error text, while running out of memory throws std::bad_alloc.
 */
#include "core/net/url.hpp"

#include <curl/curl.h>
#include <idn2.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <new>

namespace marlun::net {

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Handle = std::unique_ptr<CURLU, UrlFree>;

std::string error_text(CURLUcode rc) { return curl_url_strerror(rc); }

Handle new_handle() {
  Handle h(curl_url());
  if (!h) throw std::bad_alloc();
  return h;
}

// The part's text, empty when the address has none.
std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  // libcurl allocates the text, so it is copied and then released with curl_free. A failed look-up
  // gives the same empty string as an absent part.
  char* raw = nullptr;
  if (curl_url_get(u, which, &raw, flags) != CURLUE_OK || raw == nullptr) return {};
  std::string out(raw);
  curl_free(raw);
  return out;
}

bool is_ascii(std::string_view s) {
  // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
  // the cast.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Touches A to Z only, so the result does not depend on the locale as tolower's would.
void lower_ascii(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// libcurl keeps the host's case, and its own IDNA step follows the process's
// locale; libidn2 with UTF-8 input does not.
std::expected<void, std::string> normalise_host(CURLU* u) {
  std::string host = part(u, CURLUPART_HOST);
  // Some schemes have no host; there is nothing to normalise then, and that is no error.
  if (host.empty()) return {};
  if (is_ascii(host)) {
    lower_ascii(host);
  } else {
    char* ascii = nullptr;
    // NFC makes composed and decomposed spellings of a letter give the same host, and the
    // nontransitional rules keep letters such as "ß" distinct from "ss". "bücher.example" becomes
    // "xn--bcher-kva.example".
    if (idn2_to_ascii_8z(host.c_str(), &ascii, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK)
      return std::unexpected(error_text(CURLUE_BAD_HOSTNAME));
    host = ascii;
    idn2_free(ascii);
  }
  // Put back into the handle, so that the whole text read from it later carries the normalised
  // host as well.
  if (CURLUcode rc = curl_url_set(u, CURLUPART_HOST, host.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(error_text(rc));
  return {};
}

}  // namespace

std::expected<Url, std::string> Url::parse(std::string_view text) {
  // libcurl takes a C string and would stop at the NUL, accepting the front of the text as if it
  // were all of it.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(error_text(CURLUE_MALFORMED_INPUT));
  Handle u = new_handle();
  // Any scheme: the plugins' origins and the application's own are not curl's.
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK)
    return std::unexpected(error_text(rc));
  // Has to run before any part is read, or text_ and host_ would keep the host as it was typed.
  if (auto ok = normalise_host(u.get()); !ok) return std::unexpected(ok.error());
  Url out;
  out.text_ = part(u.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  out.scheme_ = part(u.get(), CURLUPART_SCHEME);
  lower_ascii(out.scheme_);
  out.user_ = part(u.get(), CURLUPART_USER);
  out.password_ = part(u.get(), CURLUPART_PASSWORD);
  out.host_ = part(u.get(), CURLUPART_HOST);
  out.path_ = part(u.get(), CURLUPART_PATH);
  out.query_ = part(u.get(), CURLUPART_QUERY);
  out.fragment_ = part(u.get(), CURLUPART_FRAGMENT);
  auto number = [](const std::string& port) -> std::optional<std::uint16_t> {
    std::uint16_t n = 0;
    // An empty port, or one too large for 16 bits, counts as none.
    if (port.empty() || std::from_chars(port.data(), port.data() + port.size(), n).ec != std::errc())
      return std::nullopt;
    return n;
  };
  out.port_ = number(part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT));
  out.explicit_port_ = number(part(u.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT));
  char* query = nullptr;
  if (curl_url_get(u.get(), CURLUPART_QUERY, &query, 0) == CURLUE_OK) out.has_query_ = true;
  curl_free(query);
  // libcurl drops an empty fragment; "#" cannot stand anywhere else in an address.
  out.has_fragment_ = text.find('#') != std::string_view::npos;
  return out;
}

// Judges by shape alone: a bracket means IPv6, and digits with exactly three dots mean IPv4. The
// size of each number is not checked here, and "1.2.3" would count as a domain.
Url::HostKind Url::host_kind() const {
  if (host_.empty()) return HostKind::None;
  if (host_.front() == '[') return HostKind::Ipv6;
  int dots = 0;
  bool digits = true;
  for (char c : host_) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      digits = false;
  }
  return digits && dots == 3 ? HostKind::Ipv4 : HostKind::Domain;
}

std::expected<Url, std::string> Url::resolve(std::string_view reference) const {
  if (reference.find('\0') != std::string_view::npos) return std::unexpected(error_text(CURLUE_MALFORMED_INPUT));
  Handle u = new_handle();
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text_.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return std::unexpected(error_text(rc));
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, std::string(reference).c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK)
    return std::unexpected(error_text(rc));
  // The reference may have brought a host of its own, which has not been normalised yet.
  return parse(part(u.get(), CURLUPART_URL));
}

// Both build the new address as text and parse it whole: libcurl's setters
// of single parts rewrite percent escapes in lower case.
std::expected<Url, std::string> Url::join(std::string_view path) const {
  if (!query_.empty() || !fragment_.empty())
    return std::unexpected(std::string("the base address has a query or a fragment"));
  // The path is cut off below by its length, which is right only when the text ends with it.
  if (!text_.ends_with(path_)) return std::unexpected(error_text(CURLUE_MALFORMED_INPUT));
  std::string_view base = path_;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string joined = text_.substr(0, text_.size() - path_.size());
  joined.append(base).append("/").append(path);
  return parse(joined);
}

std::expected<Url, std::string> Url::with_query(std::string_view name, std::string_view value) const {
  const std::pair<std::string, std::string> field{std::string(name), std::string(value)};
  std::string_view whole = text_;
  std::string_view fragment;
  if (std::size_t hash = whole.find('#'); hash != std::string_view::npos) {
    fragment = whole.substr(hash);
    whole = whole.substr(0, hash);
  }
  std::string out(whole);
  out += query_.empty() ? '?' : '&';
  out += form_encode({&field, 1});
  out += fragment;
  return parse(out);
}

std::string form_encode(std::span<const std::pair<std::string, std::string>> fields) {
  auto escape = [](std::string& out, const std::string& s) {
    if (s.empty()) return;  // a length of 0 would make curl measure with strlen
    char* e = curl_easy_escape(nullptr, s.data(), static_cast<int>(s.size()));
    if (e == nullptr) throw std::bad_alloc();
    out += e;
    curl_free(e);
  };
  std::string out;
  for (const auto& [name, value] : fields) {
    // Every field leaves at least its "=", so the text is empty only before the first one, even
    // when that field's name and value are both empty.
    if (!out.empty()) out += '&';
    escape(out, name);
    out += '=';
    escape(out, value);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_decode(std::string_view text) {
  auto unescape = [](std::string_view part) {
    // Plus signs turn into blanks before the percent escapes are decoded. In the other order the
    // "+" out of "%2B" would be lost: "a%2Bb+c" must give "a+b c".
    std::string plus(part);
    for (char& c : plus)
      if (c == '+') c = ' ';
    if (plus.empty()) return plus;
    int length = 0;
    char* d = curl_easy_unescape(nullptr, plus.data(), static_cast<int>(plus.size()), &length);
    if (d == nullptr) throw std::bad_alloc();
    // Built from the returned length, since "%00" decodes to a NUL that would end a C string
    // early.
    std::string out(d, static_cast<std::size_t>(length));
    curl_free(d);
    return out;
  };
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" splits, so "a=b=c" is the name "a" with the value "b=c". "a=1&&b" gives a
    // with 1, then b with an empty value.
    const std::size_t eq = pair.find('=');
    out.emplace_back(unescape(pair.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : unescape(pair.substr(eq + 1)));
  }
  return out;
}

}  // namespace marlun::net
