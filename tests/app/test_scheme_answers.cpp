// The URL reading every image scheme shares, and the exact answers.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "app/commands/schemes/scheme_answers.hpp"
#include "app/commands/schemes/window_checks.hpp"

namespace marlun::app {
namespace {

// The method and the empty header list are the same for each request built here, so the cases that
// use it differ by URI alone.
SchemeRequest at(std::string uri) { return SchemeRequest{std::move(uri), "GET", {}}; }

// The id is the first path segment that is not empty, read as a signed 64-bit number: "//42" skips
// the empty segment and "/42/x" stops at the slash. The whole segment has to be a number, so
// "42abc" gives nothing. A "%20" after the digits is accepted, a plain space before them is not.
TEST(SchemeAnswers, ItemIdFromTheFirstPathSegment) {
  struct Case {
    const char* uri;
    // Absent also stands for a number out of range: one above INT64_MAX gives nothing and is not
    // clamped.
    std::optional<std::int64_t> id;
  } cases[] = {
      {"thumb://localhost/42?s=1", 42},
      {"thumb://localhost/42/x", 42},
      {"thumb://localhost/42%20", 42},
      {"thumb://localhost//42", 42},
      {"thumb://localhost/-7", -7},
      {"thumb://localhost/+7", 7},
      {"thumb://localhost/9223372036854775807", INT64_MAX},
      {"thumb://localhost/-9223372036854775808", INT64_MIN},
      {"thumb://localhost/9223372036854775808", std::nullopt},
      {"thumb://localhost/42abc", std::nullopt},
      {"thumb://localhost/", std::nullopt},
      {"thumb://localhost/+", std::nullopt},
      {"thumb://localhost/ 42", std::nullopt},
      {"thumb://localhost", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(request_item_id(at(c.uri)), c.id) << c.uri;
}

TEST(SchemeAnswers, QueryPartsAreReadRawAndTheFirstDecides) {
  EXPECT_EQ(query_size(at("thumb://localhost/1?s=256")), 256u);
  // The bare "v" is passed over, then "s=+12" decides: the plus sign is allowed and gives 12, and
  // "s=9" has no say.
  EXPECT_EQ(query_size(at("thumb://localhost/1?v&s=+12&s=9")), 12u);
  EXPECT_EQ(query_size(at("thumb://localhost/1?s=abc&s=9")), std::nullopt);  // the first one decides
  EXPECT_EQ(query_size(at("thumb://localhost/1?s&s=9")), 9u);                // no "=", passed over
  EXPECT_EQ(query_size(at("thumb://localhost/1?s=-3")), std::nullopt);
  // This is 2^32, one more than 32 bits hold; it is refused, not wrapped round to 0.
  EXPECT_EQ(query_size(at("thumb://localhost/1?s=4294967296")), std::nullopt);
  EXPECT_EQ(query_size(at("thumb://localhost/1")), std::nullopt);

  // An "l" with an empty value is a key that is present and empty. Callers must tell it from the
  // absent key two lines below.
  EXPECT_EQ(query_library_key(at("thumb://localhost/1?l=")), std::string());
  // The value stays percent-encoded, so "a%20b" does not turn into "a b".
  EXPECT_EQ(query_library_key(at("thumb://localhost/1?l&l=a%20b")), std::string("a%20b"));
  EXPECT_EQ(query_library_key(at("thumb://localhost/1?s=1")), std::nullopt);

  // For the version the name alone is enough, unlike "s" and "l", which need a "=".
  EXPECT_TRUE(query_has_version(at("thumb://localhost/1?v")));
  EXPECT_TRUE(query_has_version(at("thumb://localhost/1?s=2&v=17")));
  EXPECT_FALSE(query_has_version(at("thumb://localhost/1?vv=1")));
  EXPECT_FALSE(query_has_version(at("thumb://localhost/1")));
}

TEST(SchemeAnswers, ResponsesCarryTheirHeadersInOrder) {
  // The headers are compared by index, so adding one in front of these breaks the test even if the
  // values stay right.
  SchemeResponse text = text_response(409, "library switched");
  EXPECT_EQ(text.status, 409);
  ASSERT_EQ(text.headers.size(), 2u);
  EXPECT_EQ(text.headers[0], std::make_pair(std::string("content-type"), std::string("text/plain; charset=utf-8")));
  EXPECT_EQ(text.headers[1], std::make_pair(std::string("cache-control"), std::string("no-store")));
  EXPECT_EQ(text.body, "library switched");

  const std::uint8_t bytes[] = {0xff, 0xd8, 0xff, 0xd9};
  SchemeResponse versioned = jpeg_response(bytes, true);
  EXPECT_EQ(versioned.body.size(), 4u);
  EXPECT_EQ(versioned.headers.at(1).second, "nosniff");
  // A versioned answer may be kept for 31536000 seconds, which is 365 days, without asking again.
  // Without a version the same bytes are sent as "no-cache", so a stored copy has to be checked
  // before it is used.
  EXPECT_EQ(versioned.headers.at(2).second, "public, max-age=31536000, immutable");
  EXPECT_EQ(jpeg_response(bytes, false).headers.at(2).second, "no-cache");
}

TEST(SchemeResponder, AnswersOnceAndADroppedOneSaysSo) {
  int calls = 0;
  SchemeResponse last;
  {
    // The inner block matters: its end destroys the responder, and the count is read after that.
    SchemeResponder responder([&](SchemeResponse r) {
      ++calls;
      last = std::move(r);
    });
    responder.answer(text_response(200, "first"));
    responder.answer(text_response(500, "second"));
  }
  // Still 1 after the destructor has run: the second answer was dropped, and destroying an
  // answered responder sends nothing more.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(last.body, "first");
  {
    // Nothing answers this one, so its destructor has to call back with status 500; the count goes
    // from 1 to 2.
    SchemeResponder dropped([&](SchemeResponse r) {
      ++calls;
      last = std::move(r);
    });
  }
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(last.status, 500);
}

TEST(SchemeRequest, HeadersIgnoreCaseAndThePathStopsAtTheQuery) {
  SchemeRequest r{"media://localhost/12/a?l=x#frag", "GET", {{"Range", "bytes=0-"}}};
  EXPECT_EQ(r.header("range"), std::optional<std::string_view>("bytes=0-"));
  EXPECT_EQ(r.header("origin"), std::nullopt);
  EXPECT_EQ(r.path(), "/12/a");
  EXPECT_EQ(r.query(), std::optional<std::string_view>("l=x"));
}

// An id is what follows one of three prefixes, with each "_" turned into ".". A "." already in the
// label is refused; otherwise "com.example" and "com_example" would name one plugin. The accepted
// lengths run from 3 to 64, and "localhost" is refused although its shape fits.
TEST(PluginWindows, TheLabelNamesThePluginOnlyInItsOwnForms) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"plugin:com_example_tool", "com.example.tool"},
      {"plugin-svc:abc", "abc"},
      {"plugin-insp:a-b_c9", "a-b.c9"},
      {"plugin:9lives", "9lives"},
      {"plugin-svc:my_plugin", "my.plugin"},
      {"plugin:My_plugin", std::nullopt},
      {"pluginabc", std::nullopt},
      {"plugin:" + std::string(64, 'a'), std::string(64, 'a')},
      {"plugin:" + std::string(65, 'a'), std::nullopt},
      {"plugin:ab", std::nullopt},           // too short
      {"plugin:com.example", std::nullopt},  // a "." of its own
      {"plugin:_abc", std::nullopt},         // begins with "."
      {"plugin:-abc", std::nullopt},
      {"plugin:Abc", std::nullopt},
      {"plugin:a b", std::nullopt},
      {"plugin:localhost", std::nullopt},
      {"plugin:", std::nullopt},
      {"plugin-other:abc", std::nullopt},
      {"plugins:abc", std::nullopt},
      {"main", std::nullopt},
  };
  for (const auto& [label, id] : cases) EXPECT_EQ(plugin_id_from_window_label(label), id) << label;
}

}  // namespace
}  // namespace marlun::app
