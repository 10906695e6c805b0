/*
 * Checks Url::parse, the parts of a parsed URL, join and with_query, which build a longer one, and
 * the form encoder and decoder for name and value pairs. Parsing gives either a Url in normal form
 * or an error text, and the building calls can fail too. Escapes already in the input are kept as
 * written, while with_query and form_encode take raw values and escape them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/net/url.hpp"

namespace {

using marlun::net::Url;

// One input with its normal form and parts. An empty string stands for a part that is absent; port
// is optional because a scheme may have no default.
struct Parsed {
  const char* input;
  const char* text;
  const char* scheme;
  const char* user;
  const char* password;
  const char* host;
  std::optional<std::uint16_t> port;
  const char* path;
  const char* query;
  const char* fragment;
};

// The normal form has scheme and host in lower case, dot segments resolved, at least / as path and
// no port if it is the scheme's default. port() still reports that default: the first row loses
// :80 in the text but gives 80.
TEST(NetUrl, NormalFormAndParts) {
  const Parsed cases[] = {
      {"HTTP://Example.COM:80/a/../b", "http://example.com/b", "http", "", "", "example.com", 80, "/b", "", ""},
      {"https://EXAMPLE.com:443", "https://example.com/", "https", "", "", "example.com", 443, "/", "", ""},
      {"https://example.com:8443/x", "https://example.com:8443/x", "https", "", "", "example.com", 8443, "/x", "", ""},
      {"http://x:8080?q=1#f", "http://x:8080/?q=1#f", "http", "", "", "x", 8080, "/", "q=1", "f"},
      {"http://u:p%40ss@h/", "http://u:p%40ss@h/", "http", "u", "p%40ss", "h", 80, "/", "", ""},
      {"http://[::1]:99/", "http://[::1]:99/", "http", "", "", "[::1]", 99, "/", "", ""},
      {"http://127.0.0.1:5000/token", "http://127.0.0.1:5000/token", "http", "", "", "127.0.0.1", 5000, "/token", "",
       ""},
      // Hosts outside ASCII in their IDNA form, mapped to lower case first.
      {"http://ÄÖ.de/", "http://xn--4ca0b.de/", "http", "", "", "xn--4ca0b.de", 80, "/", "", ""},
      {"http://BÜCHER.example/", "http://xn--bcher-kva.example/", "http", "", "", "xn--bcher-kva.example", 80, "/", "",
       ""},
      {"ftp://h", "ftp://h/", "ftp", "", "", "h", 21, "/", "", ""},
      // A scheme without a default port, as the plugins' origins have.
      {"qplugin://Some-Id/", "qplugin://some-id/", "qplugin", "", "", "some-id", std::nullopt, "/", "", ""},
      // Percent escapes stay as written.
      {"http://h/%7e%2F?A=%7E#F%7e", "http://h/%7e%2F?A=%7E#F%7e", "http", "", "", "h", 80, "/%7e%2F", "A=%7E", "F%7e"},
  };
  for (const auto& c : cases) {
    auto u = Url::parse(c.input);
    ASSERT_TRUE(u.has_value()) << c.input << ": " << u.error();
    EXPECT_EQ(u->text(), c.text) << c.input;
    EXPECT_EQ(u->scheme(), c.scheme) << c.input;
    EXPECT_EQ(u->user(), c.user) << c.input;
    EXPECT_EQ(u->password(), c.password) << c.input;
    EXPECT_EQ(u->host(), c.host) << c.input;
    EXPECT_EQ(u->port(), c.port) << c.input;
    EXPECT_EQ(u->path(), c.path) << c.input;
    EXPECT_EQ(u->query(), c.query) << c.input;
    EXPECT_EQ(u->fragment(), c.fragment) << c.input;
    // The normal form is a fixed point.
    auto again = Url::parse(u->text());
    ASSERT_TRUE(again.has_value()) << c.input;
    EXPECT_EQ(again->text(), u->text()) << c.input;
  }
}

TEST(NetUrl, BadInputIsRefusedWithTheParsersText) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "Bad scheme"},
      {"/relative/path", "Bad scheme"},
      {"http://a b/", "Bad hostname"},
      {"http://h/a b", "Bad path"},
      {"http://a:99999/", "Port number was not a decimal number between 0 and 65535"},
      {"http://", "No host part in the URL"},
      {"http:h", "Unsupported number of slashes following scheme"},
      {std::string("http://h/\0x", 11), "Malformed input to a URL function"},
  };
  for (const auto& [input, text] : cases) {
    auto u = Url::parse(input);
    ASSERT_FALSE(u.has_value()) << input << " gave " << u->text();
    EXPECT_EQ(u.error(), text) << input;
  }
}

TEST(NetUrl, HostKindPortAsWrittenAndEmptyMarks) {
  using Kind = Url::HostKind;
  // explicit_port is empty if the port written is the scheme's default: 443 is dropped for https
  // but reported for http. The two flags tell an empty query or fragment from none, so a lone ? or
  // # still sets its flag.
  struct Case {
    const char* input;
    Kind kind;
    std::optional<std::uint16_t> explicit_port;
    bool query, fragment;
  } cases[] = {
      {"https://example.com", Kind::Domain, std::nullopt, false, false},
      {"https://example.com:443/", Kind::Domain, std::nullopt, false, false},
      {"https://example.com:8443", Kind::Domain, 8443, false, false},
      {"http://example.com:443", Kind::Domain, 443, false, false},
      {"https://example.com/?", Kind::Domain, std::nullopt, true, false},
      {"https://example.com/#", Kind::Domain, std::nullopt, false, true},
      {"https://example.com/?a#b", Kind::Domain, std::nullopt, true, true},
      {"https://93.184.216.34", Kind::Ipv4, std::nullopt, false, false},
      // Every numeric form of an address is one.
      {"https://2130706433", Kind::Ipv4, std::nullopt, false, false},
      {"https://0x7f.1", Kind::Ipv4, std::nullopt, false, false},
      {"https://[::1]:8080", Kind::Ipv6, 8080, false, false},
      {"https://1.2.3.4.example", Kind::Domain, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->host_kind(), c.kind) << c.input;
    EXPECT_EQ(url->explicit_port(), c.explicit_port) << c.input;
    EXPECT_EQ(url->has_query(), c.query) << c.input;
    EXPECT_EQ(url->has_fragment(), c.fragment) << c.input;
  }
}

TEST(NetUrl, JoinAppendsToTheBasePath) {
  // The path goes below the base path even when it starts with a slash, where the usual resolving
  // of a reference would replace the whole path. Slashes at the seam become one, so /api// and
  // //x/ give /api/x/. Dot segments can climb out of the base: /api with /../x gives /x.
  struct Case {
    const char* base;
    const char* path;
    const char* joined;  // nullptr: refused
  };
  const Case cases[] = {
      {"http://127.0.0.1:5000", "/token", "http://127.0.0.1:5000/token"},
      {"http://127.0.0.1:5000/", "token", "http://127.0.0.1:5000/token"},
      {"http://127.0.0.1:5000/oauth/", "/token", "http://127.0.0.1:5000/oauth/token"},
      {"https://www.googleapis.com/drive/v3", "/files?fields=id,name",
       "https://www.googleapis.com/drive/v3/files?fields=id,name"},
      {"https://h/api//", "//x/", "https://h/api/x/"},
      {"https://h/api", "/../x", "https://h/x"},
      {"https://h/api?key=1", "/x", nullptr},
      {"https://h/api#top", "/x", nullptr},
      {"https://h/api", "/a b", nullptr},
  };
  for (const auto& c : cases) {
    auto base = Url::parse(c.base);
    ASSERT_TRUE(base.has_value()) << c.base;
    auto joined = base->join(c.path);
    // A base with a query or fragment is refused, since text added at its end would land in that
    // part, and so is a path that does not parse.
    if (c.joined == nullptr) {
      EXPECT_FALSE(joined.has_value()) << c.base << " + " << c.path;
      continue;
    }
    ASSERT_TRUE(joined.has_value()) << c.base << " + " << c.path << ": " << joined.error();
    EXPECT_EQ(joined->text(), c.joined);
  }
}

TEST(NetUrl, QueryParametersAreFormEncodedAndAppended) {
  auto u = Url::parse("https://oauth2.example/revoke");
  ASSERT_TRUE(u.has_value());
  auto one = u->with_query("token", "1//a+b c&d=é");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->text(), "https://oauth2.example/revoke?token=1%2F%2Fa%2Bb%20c%26d%3D%C3%A9");
  auto two = one->with_query("hint", "");
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->query(), "token=1%2F%2Fa%2Bb%20c%26d%3D%C3%A9&hint=");
  // The new parameter must go before the fragment, or it would become part of it.
  auto with_fragment = Url::parse("http://h/p?x=1#f");
  ASSERT_TRUE(with_fragment.has_value());
  EXPECT_EQ(with_fragment->with_query("y", "2")->text(), "http://h/p?x=1&y=2#f");
}

TEST(NetUrl, FormEncoding) {
  const std::vector<std::pair<std::string, std::string>> fields{
      {"grant_type", "refresh_token"}, {"refresh_token", "1//0g-x_y.z~"}, {"a b", "c+d=e&f"}, {"empty", ""}};
  EXPECT_EQ(marlun::net::form_encode(fields),
            "grant_type=refresh_token&refresh_token=1%2F%2F0g-x_y.z~&a%20b=c%2Bd%3De%26f&empty=");
  EXPECT_EQ(marlun::net::form_encode({}), "");
  // The length of 2 keeps the NUL in the value. Encoding works byte by byte, so 0xFF passes
  // although it is not valid UTF-8.
  const std::vector<std::pair<std::string, std::string>> binary{{"k", std::string("\0\xff", 2)}};
  EXPECT_EQ(marlun::net::form_encode(binary), "k=%00%FF");
}

TEST(NetUrl, FormDecodingReadsWhatBrowsersSend) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string_view text;
    Pairs pairs;
  };
  // Decoding accepts more than form_encode writes: + for a space and hex digits in either case. An
  // empty piece between two & is skipped, a name without = gets an empty value, and repeated names
  // stay separate and in order.
  const Case cases[] = {
      {"code=4%2F0Ab&state=xyz", {{"code", "4/0Ab"}, {"state", "xyz"}}},
      {"error=access+denied%21%21", {{"error", "access denied!!"}}},
      {"a&&b=&=c", {{"a", ""}, {"b", ""}, {"", "c"}}},
      {"k=%00%ff", {{"k", std::string("\0\xff", 2)}}},
      {"k=1&k=2", {{"k", "1"}, {"k", "2"}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(marlun::net::form_decode(c.text), c.pairs) << c.text;
  // What form_encode writes reads back unchanged.
  const Pairs round{{"a b", "c+d=e&f"}, {"é", "/"}};
  EXPECT_EQ(marlun::net::form_decode(marlun::net::form_encode(round)), round);
}

}  // namespace
