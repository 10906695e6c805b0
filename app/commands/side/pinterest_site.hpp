#pragma once
// What the picture site's view may do, decided from addresses alone: where it
// may navigate, which bridge messages of its page script are accepted, which
// picture addresses are tried for a save, and how fast saves may come.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/runtime/side_states.hpp"
#include "core/net/url.hpp"
#include "platform/shell/navigation.hpp"

namespace marlun::app {

inline constexpr std::string_view kPinBridgeHost = "marlun-pin-bridge.invalid";
inline constexpr std::string_view kPinPictureHost = "i.pinimg.com";
inline constexpr std::size_t kMaxPinAddressBytes = 2048;
inline constexpr std::size_t kMaxPinTitleChars = 300;
inline constexpr std::size_t kMaxSavesPerMinute = 40;
inline constexpr std::chrono::milliseconds kMinSaveGap{250};

// The site's main domain and its 19 country domains.
extern const std::string_view kPinterestDomains[20];

const PinSite& real_pin_site();
// A test site's description: {"home", "pictures" (an origin), "domains"
// (origins), "certificate"}; every origin https on 127.0.0.1, one port.
struct PinTestSite {
  PinSite site;
  std::string certificate_path;
};
std::expected<PinTestSite, std::string> parse_pin_test_site(std::string_view json_text);
// "https://" and the picture host (with a test site's port) and "/".
std::string pin_picture_prefix(const PinSite& site);

struct PinSaveRequest {
  std::uint32_t n = 0;
  net::Url image;
  std::optional<std::string> page;
  std::optional<std::string> title;
};
struct PinOpenRequest {
  net::Url page;
};
using PinBridgeRequest = std::variant<PinSaveRequest, PinOpenRequest>;

// Without control characters (C0, DEL, C1); the rest as it is.
std::string drop_control_characters(std::string_view text);

// The decoded value of the first query pair whose decoded key is `key`.
std::optional<std::string> url_query_value(const net::Url& url, std::string_view key);

// https, no user, password or port, and a host that is one of the site's
// domains or below one of them.
bool is_pinterest_page_url(const net::Url& url, const PinSite& site = real_pin_site());
std::optional<net::Url> parse_pin_page_url(std::string_view text, const PinSite& site = real_pin_site());
// https on the picture host (any letter case), no user, password or port.
std::optional<net::Url> parse_pin_image_url(std::string_view text, const PinSite& site = real_pin_site());
// Controls dropped, the first 300 characters, trimmed; none when empty.
std::optional<std::string> clean_pin_title(std::string_view text);

// The full-size variants of a site picture first, then the picture itself.
std::vector<std::string> pin_picture_candidates(const net::Url& image, const PinSite& site = real_pin_site());

// A bridge address the page script posted, checked against the page token
// byte for byte; none for anything not accepted.
std::optional<PinBridgeRequest> parse_pin_bridge_request(std::string_view address, std::string_view token,
                                                         const PinSite& site = real_pin_site());

// Of the site's view: the web (https) and about, blob and data pages; never
// the bridge host; a new window goes to the browser only for http(s) on a
// user gesture.
platform::shell::NavigationDecision decide_pinterest_navigation(const platform::shell::NavigationAsk& ask);

// Whether a save may start now: at most 40 in 60 s and none within 250 ms
// of the last one. A save let through is counted. The caller holds the lock.
bool admit_pin_save(std::deque<std::chrono::steady_clock::time_point>& recent,
                    std::chrono::steady_clock::time_point now);

}  // namespace marlun::app
