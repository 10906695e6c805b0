/*
 * Decides from text alone what the picture site's view may do, without network or file access.
 * Addresses pass a length bound, the URL parser and a check against a PinSite, and come out as a
 * parsed value or as none. A bridge message runs through parse_pin_bridge_request, which reuses
 * the page, picture and title checks; pin_picture_candidates lists the addresses to try for a
 * picture. The functions keep no state beyond the constant real site; admit_pin_save works on the
 * caller's queue.
 */
#include "app/commands/side/pinterest_site.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "app/commands/shell/shell_commands.hpp"
#include "core/base/error.hpp"
#include "core/json/value.hpp"
#include "core/text/text_util.hpp"

namespace marlun::app {

namespace shell = platform::shell;

const std::string_view kPinterestDomains[20] = {
    "pinterest.com",    "pinterest.co.uk",  "pinterest.ca", "pinterest.fr", "pinterest.de",
    "pinterest.es",     "pinterest.it",     "pinterest.pt", "pinterest.jp", "pinterest.co.kr",
    "pinterest.com.au", "pinterest.com.mx", "pinterest.nz", "pinterest.ie", "pinterest.at",
    "pinterest.ch",     "pinterest.se",     "pinterest.dk", "pinterest.ph", "pinterest.cl",
};

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// https, no user or password, and the site's port: none for the real site.
bool plain_https(const net::Url& url, const PinSite& site) {
  // Both ports are optionals, so a site without one matches an address without an explicit port,
  // and a site on a port matches just that number.
  return url.scheme() == "https" && url.user().empty() && url.password().empty() && url.explicit_port() == site.port &&
         !url.host().empty();
}

std::optional<net::Url> parse_bounded(std::string_view text) {
  // The length is checked before parsing: 2048 bytes go on to the parser, 2049 give none.
  if (text.size() > kMaxPinAddressBytes) return std::nullopt;
  std::expected<net::Url, std::string> url = net::Url::parse(text);
  if (!url) return std::nullopt;
  return std::move(*url);
}

// Decimal, an optional leading "+", within 32 bits.
std::optional<std::uint32_t> parse_request_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Rules out signs left after the one removed above, so "+7" gives 7 while "+", "++7" and "-7"
  // give none.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// "236x", "1200x", "75x75_RS": digits, "x", digits, any number of "_RS".
bool is_size_segment(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  // At least one digit and the "x" are required: "x75" stops at i = 0 and "236" runs to the end.
  // The digits after the "x" may be missing, as in "236x".
  if (i == 0 || i == s.size() || s[i] != 'x') return false;
  ++i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  // For "75x75_RS", i is 5 here and "_RS" is left. Three characters are removed just after a round
  // found "_RS", so the view cannot be cut past its end.
  for (s.remove_prefix(i); !s.empty(); s.remove_prefix(3))
    if (!s.starts_with("_RS")) return false;
  return true;
}

}  // namespace

std::string drop_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // U+0080..U+009F are "\xC2\x80".."\xC2\x9F".
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        // Both bytes go: this one by the step of i, the lead byte by skipping push_back.
        // "\xC2\xA0" lies above the range and is kept whole.
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// A repeated key yields its first value, so "n=1&n=2" gives "1" for n. A key with an empty value
// gives an empty string, not none.
std::optional<std::string> url_query_value(const net::Url& url, std::string_view key) {
  for (auto& [name, value] : net::form_decode(url.query()))
    if (name == key) return std::move(value);
  return std::nullopt;
}

const PinSite& real_pin_site() {
  static const PinSite site{std::string(kPinterestHomeUrl), std::string(kPinPictureHost),
                            std::vector<std::string>(std::begin(kPinterestDomains), std::end(kPinterestDomains)),
                            std::nullopt};
  return site;
}

std::string pin_picture_prefix(const PinSite& site) {
  std::string out = "https://" + site.picture_host;
  if (site.port) out += ":" + std::to_string(*site.port);
  return out + "/";
}

std::expected<PinTestSite, std::string> parse_pin_test_site(std::string_view json_text) {
  auto doc = json::parse_value(json_text);
  if (!doc || !doc->is_object()) return std::unexpected(std::string("not a JSON object"));
  const auto text_of = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* v = doc->find(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->as_string();
  };
  PinTestSite out;
  // Every origin of the site on the loopback address, under one port.
  const auto loopback = [&](std::string_view text) -> std::expected<net::Url, std::string> {
    std::expected<net::Url, std::string> url = net::Url::parse(text);
    if (!url || url->scheme() != "https" || url->host() != "127.0.0.1" || !url->explicit_port())
      return std::unexpected("not an https origin on 127.0.0.1 with a port: " + std::string(text));
    // The first origin read sets the port and later ones must repeat it: home on port 5001 and
    // pictures on 5002 end in "a second port".
    if (out.site.port && *out.site.port != *url->explicit_port())
      return std::unexpected("a second port: " + std::string(text));
    out.site.port = url->explicit_port();
    return url;
  };
  const std::optional<std::string> home = text_of("home");
  const std::optional<std::string> pictures = text_of("pictures");
  const std::optional<std::string> certificate = text_of("certificate");
  const json::Value* domains = doc->find("domains");
  if (!home || !pictures || !certificate || domains == nullptr || !domains->is_array())
    return std::unexpected(std::string("needs home, pictures, domains and certificate"));
  TRY_VOID(loopback(*home));
  out.site.home = *home;
  out.site.picture_host = TRY(loopback(*pictures)).host();
  for (const json::Value& d : domains->as_array()) {
    if (!d.is_string()) return std::unexpected(std::string("domains: not a text"));
    out.site.domains.push_back(lowercase_text(TRY(loopback(d.as_string())).host()));
  }
  out.certificate_path = *certificate;
  return out;
}

bool is_pinterest_page_url(const net::Url& url, const PinSite& site) {
  if (!plain_https(url, site)) return false;
  const std::string host = lowercase_text(url.host());
  return std::ranges::any_of(site.domains, [&](std::string_view domain) {
    return host == domain ||
           (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.');
  });
}

std::optional<net::Url> parse_pin_page_url(std::string_view text, const PinSite& site) {
  std::optional<net::Url> url = parse_bounded(text);
  if (!url || !is_pinterest_page_url(*url, site)) return std::nullopt;
  return url;
}

std::optional<net::Url> parse_pin_image_url(std::string_view text, const PinSite& site) {
  std::optional<net::Url> url = parse_bounded(text);
  if (!url || !plain_https(*url, site) || !ascii_iequal(url->host(), site.picture_host)) return std::nullopt;
  return url;
}

std::optional<std::string> clean_pin_title(std::string_view text) {
  // Controls go before the cut, so they use up none of the 300 characters; trimming comes after
  // it, so two leading spaces and 400 letters leave 298 letters.
  const std::string cut = collect_first_chars(drop_control_characters(text), kMaxPinTitleChars);
  const std::string_view trimmed = trim_unicode_white_space(cut);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A path "/236x/ab/c.jpg" gives "originals/ab/c.jpg", "736x/ab/c.jpg" and the given address, in
// that order. Without a leading "originals" or size segment followed by more path, the given
// address is the one entry.
std::vector<std::string> pin_picture_candidates(const net::Url& image, const PinSite& site) {
  std::vector<std::string> out;
  std::string_view path = image.path();
  while (path.starts_with('/')) path.remove_prefix(1);
  const std::size_t slash = path.find('/');
  if (slash != std::string_view::npos) {
    const std::string_view first = path.substr(0, slash);
    const std::string_view rest = path.substr(slash + 1);
    if ((first == "originals" || is_size_segment(first)) && !rest.empty()) {
      const std::string base = pin_picture_prefix(site);
      out.push_back(base + "originals/" + std::string(rest));
      out.push_back(base + "736x/" + std::string(rest));
    }
  }
  if (std::ranges::find(out, image.text()) == out.end()) out.push_back(image.text());
  return out;
}

std::optional<PinBridgeRequest> parse_pin_bridge_request(std::string_view address, std::string_view token,
                                                         const PinSite& site) {
  std::optional<net::Url> url = parse_bounded(address);
  if (!url || url->host() != kPinBridgeHost) return std::nullopt;
  // An empty token refuses everything; otherwise a message with "t=" would match it.
  if (url->scheme() != "https" || token.empty()) return std::nullopt;
  const std::optional<std::string> t = url_query_value(*url, "t");
  if (!t || *t != token) return std::nullopt;
  if (url->path() == "/save") {
    const std::optional<std::string> n_text = url_query_value(*url, "n");
    const std::optional<std::uint32_t> n = n_text ? parse_request_number(*n_text) : std::nullopt;
    if (!n) return std::nullopt;
    const std::optional<std::string> img_text = url_query_value(*url, "img");
    std::optional<net::Url> image = img_text ? parse_pin_image_url(*img_text, site) : std::nullopt;
    if (!image) return std::nullopt;
    // Number and picture are required, page and title are not: one that fails its check is left
    // unset and the save still goes through.
    PinSaveRequest save{*n, std::move(*image), std::nullopt, std::nullopt};
    if (const std::optional<std::string> page = url_query_value(*url, "page"))
      if (std::optional<net::Url> accepted = parse_pin_page_url(*page, site)) save.page = accepted->text();
    if (const std::optional<std::string> title = url_query_value(*url, "title")) save.title = clean_pin_title(*title);
    return save;
  }
  if (url->path() == "/open") {
    const std::optional<std::string> page_text = url_query_value(*url, "page");
    std::optional<net::Url> page = page_text ? parse_pin_page_url(*page_text, site) : std::nullopt;
    if (!page) return std::nullopt;
    return PinOpenRequest{std::move(*page)};
  }
  return std::nullopt;
}

shell::NavigationDecision decide_pinterest_navigation(const shell::NavigationAsk& ask) {
  // about:, blob: and data: have no host for the URL parser; only their scheme counts.
  const std::string_view text = ask.url;
  const std::size_t colon = text.find(':');
  const std::string scheme = colon == std::string_view::npos ? std::string() : lowercase_text(text.substr(0, colon));
  if (scheme == "about" || scheme == "blob" || scheme == "data")
    return ask.new_window ? shell::NavigationDecision::Refuse : shell::NavigationDecision::Allow;
  if (scheme != "https" && scheme != "http") return shell::NavigationDecision::Refuse;
  std::expected<net::Url, std::string> url = net::Url::parse(text);
  // Stands before the new-window branch, so a user gesture cannot send the bridge address to the
  // browser.
  if (!url || ascii_iequal(url->host(), kPinBridgeHost)) return shell::NavigationDecision::Refuse;
  if (ask.new_window)
    return ask.user_gesture ? shell::NavigationDecision::OpenExternally : shell::NavigationDecision::Refuse;
  // Plain http may leave for the browser through a new window but does not load in the view
  // itself.
  return url->scheme() == "https" ? shell::NavigationDecision::Allow : shell::NavigationDecision::Refuse;
}

// Sliding window over the starts let through, oldest first. Calls need non-decreasing times, since
// expiry looks at the front and the gap at the back.
bool admit_pin_save(std::deque<std::chrono::steady_clock::time_point>& recent,
                    std::chrono::steady_clock::time_point now) {
  while (!recent.empty() && now - recent.front() >= std::chrono::seconds(60)) recent.pop_front();
  if (recent.size() >= kMaxSavesPerMinute) return false;
  // After a save at 0 ms, one at 249 ms is refused and one at 250 ms passes. A refusal is not
  // recorded, so it does not lengthen the wait.
  if (!recent.empty() && now - recent.back() < kMinSaveGap) return false;
  recent.push_back(now);
  return true;
}

}  // namespace marlun::app
