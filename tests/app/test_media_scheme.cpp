// The media scheme: the refusals by window and lock, the library and item
// checks, byte ranges with their limits, and which pages may read fonts.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands/schemes/file_extension.hpp"
#include "app/commands/schemes/media_scheme.hpp"
#include "app/commands/schemes/plugin_scheme.hpp"
#include "app/commands/schemes/scheme_answers.hpp"
#include "app/runtime/app_lock.hpp"
#include "core/base/fd.hpp"
#include "tests/app/item_fixture.hpp"

namespace marlun::testing {
namespace {

using app::RangeOutcome;
using platform::shell::SchemeRequest;
using platform::shell::SchemeResponder;
using platform::shell::SchemeResponse;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::uint64_t kMax = UINT64_MAX;

// Bytes that differ from their neighbours, so a misplaced span shows.
std::string pattern(std::size_t n) {
  // Neighbouring bytes differ by 7 or 8. The i / 251 term breaks the repeat every 256 bytes that i
  // * 7 alone would have: byte 0 is 0 but byte 256 is 1, so a span that is off by 256 shows as
  // well.
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return out;
}

// A header is either ignored, turned into one span, or unsatisfiable. Spans are cut to 4 MiB from
// their start: 5,000,000 + 4,194,304 - 1 = 9,194,303. That holds for suffixes too, so the last
// 10,000,000 bytes of 20,000,000 begin at 10,000,000 and stop at 14,194,303, short of the file's
// end.
TEST(MediaRange, ParsedAsOneSpanWithinTheLimits) {
  struct Case {
    // No value stands for a request without the header.
    std::optional<std::string> value;
    std::uint64_t size;
    // Both ends of a span are inclusive, so bytes(999, 999) is a single byte.
    RangeOutcome want;
  } cases[] = {
      {std::nullopt, 1000, RangeOutcome::ignored()},
      {"bytes=0-", 10'000'000, RangeOutcome::bytes(0, 4'194'303)},
      {"bytes=5000000-", 10'000'000, RangeOutcome::bytes(5'000'000, 9'194'303)},
      {"bytes=100-199", 1000, RangeOutcome::bytes(100, 199)},
      {"bytes=900-5000", 1000, RangeOutcome::bytes(900, 999)},
      {"bytes=0-18446744073709551615", 10, RangeOutcome::bytes(0, 9)},
      {"bytes=0-9999999", 10'000'000, RangeOutcome::bytes(0, 4'194'303)},
      {"bytes=-100", 1000, RangeOutcome::bytes(900, 999)},
      {"bytes=-5000", 1000, RangeOutcome::bytes(0, 999)},
      {"bytes=-10000000", 20'000'000, RangeOutcome::bytes(10'000'000, 14'194'303)},
      {"bytes=999-", 1000, RangeOutcome::bytes(999, 999)},
      {"bytes=1000-", 1000, RangeOutcome::unsatisfiable()},
      {"bytes=-0", 1000, RangeOutcome::unsatisfiable()},
      {"bytes=0-1,5-9", 1000, RangeOutcome::ignored()},
      {"bytes=abc-", 1000, RangeOutcome::ignored()},
      {"bytes=10-5", 1000, RangeOutcome::ignored()},
      {"bytes=10-x", 1000, RangeOutcome::ignored()},
      {"items=0-5", 1000, RangeOutcome::ignored()},
      {"Bytes=0-5", 1000, RangeOutcome::ignored()},
      {"bytes=5", 1000, RangeOutcome::ignored()},
      {"bytes=-", 1000, RangeOutcome::ignored()},
      {"bytes=++5-9", 1000, RangeOutcome::ignored()},
      {"bytes=-5-9", 1000, RangeOutcome::ignored()},
      {"bytes=18446744073709551616-", kMax, RangeOutcome::ignored()},
      {"  bytes=+5-9\t", 1000, RangeOutcome::bytes(5, 9)},
      {"bytes= 5 - 9 ", 1000, RangeOutcome::bytes(5, 9)},
      {"\xc2\xa0"
       "bytes=5-9\xe3\x80\x80",
       1000, RangeOutcome::bytes(5, 9)},  // Unicode blanks
      // An empty file: whatever passes the form cannot be satisfied.
      {"bytes=0-", 0, RangeOutcome::unsatisfiable()},
      {"bytes=abc-", 0, RangeOutcome::unsatisfiable()},
      {"bytes=-", 0, RangeOutcome::unsatisfiable()},
      {"bytes=0", 0, RangeOutcome::ignored()},
      // Offsets near the top of the range never wrap.
      {"bytes=18446744073709551613-", kMax, RangeOutcome::bytes(kMax - 2, kMax - 1)},
  };
  for (const Case& c : cases) {
    // The view points into the case's own string, which outlives the call. An absent header has to
    // stay absent rather than become an empty one.
    const std::optional<std::string_view> value = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
    EXPECT_EQ(app::parse_range_header(value, c.size), c.want) << c.value.value_or("(none)") << " of " << c.size;
  }
}

// Goes through the same two steps as a request: the extension from the path, then the type from
// the extension. The table mixes paths that fail at the first step, such as "/v/.mp4", with ones
// that fail at the second, such as "/v/clip.webm".
TEST(MediaTypes, ByTheLowerCasedExtension) {
  struct Case {
    const char* path;
    std::optional<std::string_view> mime;
  } cases[] = {
      {"/v/clip.mp4", "video/mp4"},  {"/v/clip.M4V", "video/mp4"},    {"/v/clip.MOV", "video/quicktime"},
      {"/i/a.png", "image/png"},     {"/i/a.gif", "image/gif"},       {"/i/a.WebP", "image/webp"},
      {"/a/s.mp3", "audio/mpeg"},    {"/a/s.wav", "audio/wav"},       {"/a/s.aac", "audio/aac"},
      {"/a/s.m4a", "audio/mp4"},     {"/a/s.flac", "audio/flac"},     {"/f/x.ttf", "font/ttf"},
      {"/f/x.otf", "font/otf"},      {"/f/x.ttc", "font/collection"}, {"/f/x.woff", "font/woff"},
      {"/f/x.woff2", "font/woff2"},  {"/v/clip.webm", std::nullopt},  {"/i/photo.jpg", std::nullopt},
      {"/v/clip.mkv", std::nullopt}, {"/v/noext", std::nullopt},      {"/v/.mp4", std::nullopt},
      {"/v/clip.", std::nullopt},    {"/v.mp4/clip", std::nullopt},   {"/v/a.mp4.txt", std::nullopt},
      {"/v/x.mp\xff", std::nullopt}, {"/i/d.SVG", "image/svg+xml"},
  };
  for (const Case& c : cases) {
    const auto ext = app::lower_file_extension(c.path);
    // A path without an extension never reaches the type lookup. Both kinds of failure end as no
    // type.
    EXPECT_EQ(ext ? app::media_mime_type(*ext) : std::nullopt, c.mime) << c.path;
  }
}

// The extension is what follows the last dot of the file name, unless that dot is its first
// character: ".hidden" has none, while "..x" has "x". Dots in a folder's name don't count. Only
// ASCII letters are lowered, so an accented capital stays as it is.
TEST(MediaTypes, ExtensionsFollowTheFileNameRule) {
  struct Case {
    const char* path;
    // An empty extension, from "a/b.", is not the same as no extension at all.
    std::optional<std::string> ext;
  } cases[] = {
      {"a/b.JPG", "jpg"},
      {"a/.hidden", std::nullopt},
      {"a/..", std::nullopt},
      {"a/..x", "x"},
      {"a/b.", ""},
      {"a.b/c", std::nullopt},
      {"c.tar.GZ", "gz"},
      {"", std::nullopt},
      {"a/b.\xc3\x89", "\xc3\x89"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::lower_file_extension(c.path), c.ext) << c.path;
}

// No result means either that the page is our own or that there is no readable origin. Our own is
// matched in full, so an added port makes it foreign. A tab is accepted in the value, but a DEL or
// a byte outside ASCII makes it count as absent.
TEST(MediaOrigin, ForeignOnlyWhenVisibleAndNotOurOwn) {
  struct Case {
    std::optional<std::string> origin;
    std::optional<std::string> want;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"app://localhost", std::nullopt},
      {"http://app.localhost", std::nullopt},
      {"https://app.localhost", std::nullopt},
      {"app://localhost:1", "app://localhost:1"},
      {"https://example.com", "https://example.com"},
      {"null", "null"},
      {"http://x\ty", "http://x\ty"},
      {"http://x\x7fy", std::nullopt},
      {"http://\xc3\xa9", std::nullopt},
  };
  for (const Case& c : cases) {
    SchemeRequest r{"media://localhost/1", "GET", {}};
    // Without an origin the header is left off altogether, not sent empty.
    if (c.origin) r.headers.emplace_back("Origin", *c.origin);
    EXPECT_EQ(app::foreign_request_origin(r), c.want) << c.origin.value_or("(none)");
  }
}

TEST(MediaRead, AShorterFileGivesWhatItHas) {
  TempDir dir;
  write_file(dir / "f", pattern(100));
  Fd fd(::open((dir / "f").c_str(), O_RDONLY));
  ASSERT_TRUE(fd);
  // The last position is inclusive: 10 to 19 is ten bytes.
  EXPECT_EQ(app::read_file_range(fd.get(), 10, 19).value(), pattern(100).substr(10, 10));
  // A file can be shorter than the range asked for. The ten bytes left from 90 come back, and a
  // start beyond the end gives an empty string, neither of them an error.
  EXPECT_EQ(app::read_file_range(fd.get(), 90, 199).value(), pattern(100).substr(90));
  EXPECT_EQ(app::read_file_range(fd.get(), 150, 199).value(), "");
}

class MediaSchemeTest : public ItemAppTest {
 protected:
  void SetUp() override {
    // The base fixture has to be set up before start() can run on it.
    ItemAppTest::SetUp();
    start();
  }

  // A file of the given bytes, as an item.
  std::int64_t item_with(const std::string& name, const std::string& bytes) {
    // The item's extension is the text after the last dot in its original case, or empty for a
    // name such as "noext".
    const auto dot = name.rfind('.');
    // The last field keeps add_item from making a file, so the one written next is the only one.
    // Tests that need a missing file use the same flag and write nothing.
    const std::int64_t id = add_item(
        {name, dot == std::string::npos ? "" : name.substr(dot + 1), static_cast<std::int64_t>(bytes.size()), false});
    write_file(photos_ / name, bytes);
    return id;
  }
  // A sparse file of `size` bytes.
  std::int64_t sparse_item(const std::string& name, std::uint64_t size) {
    // The row keeps a size of 0 while the file grows, so the lengths the tests expect of such an
    // item can only come from the file itself.
    const std::int64_t id = item_with(name, "");
    std::filesystem::resize_file(photos_ / name, size);
    return id;
  }

  // The l parameter carries the key of the open library, which the request is checked against.
  std::string url(std::int64_t id) { return "media://localhost/" + std::to_string(id) + "?v=1&l=" + key(); }

  // Calls the serving step directly, without the window and lock checks of the handler. The answer
  // has to arrive before the call returns, as it is read straight afterwards.
  SchemeResponse serve(SchemeRequest request) {
    SchemeResponse got;
    app::serve_media_request(app_->app, request, SchemeResponder([&](SchemeResponse r) { got = std::move(r); }));
    return got;
  }
  SchemeResponse get(std::int64_t id, Headers headers = {}) {
    return serve(SchemeRequest{url(id), "GET", std::move(headers)});
  }
  // Through the handler, as the shell calls it, from the window `label`.
  SchemeResponse from(std::string_view label, std::string uri) {
    // The handler may answer later and from another thread, so the result travels through a
    // promise. Waiting on it also keeps the promise alive until the responder has used it.
    std::promise<SchemeResponse> answer;
    auto got = answer.get_future();
    app::handle_media_request(app_->app, label, SchemeRequest{std::move(uri), "GET", {}},
                              SchemeResponder([&](SchemeResponse r) { answer.set_value(std::move(r)); }));
    return got.get();
  }
  void lock_app() {
    // There is no way back within a test: from here on the handler finds the app locked.
    app_->app.states().emplace<app::AppLock>(tmp_ / "app-lock.json",
                                             app::AppLock::Fields{"", std::string("$argon2id$x"), false}, true);
  }
};

// Gives the first header of that exact name, in that exact case. The "(none)" text lets a test
// compare for absence in the same way as for a value.
std::string header(const SchemeResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "(none)";
}

TEST_F(MediaSchemeTest, AWholeFileWithItsHeadersInOrder) {
  const std::string bytes = pattern(1000);
  const auto id = item_with("clip.mp4", bytes);
  const SchemeResponse r = get(id);
  EXPECT_EQ(r.status, 200);
  // The whole list is compared, so an extra header or another order fails as well.
  EXPECT_EQ(r.headers, (Headers{{"content-type", "video/mp4"},
                                {"accept-ranges", "bytes"},
                                {"x-content-type-options", "nosniff"},
                                {"cache-control", "no-cache"},
                                {"content-length", "1000"}}));
  EXPECT_EQ(r.body, bytes);
  // The method is not looked at.
  EXPECT_EQ(serve(SchemeRequest{url(id), "POST", {}}).body, bytes);
}

TEST_F(MediaSchemeTest, AnSvgComesWithAPolicyThatKeepsItFromRunning) {
  const std::string bytes = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";
  const SchemeResponse r = get(item_with("drawing.svg", bytes));
  EXPECT_EQ(r.status, 200);
  // The policy comes after the five usual headers. Its sandbox, with no allowance for scripts, and
  // default-src 'none' stop the script from running, while inline styles still work.
  EXPECT_EQ(r.headers,
            (Headers{{"content-type", "image/svg+xml"},
                     {"accept-ranges", "bytes"},
                     {"x-content-type-options", "nosniff"},
                     {"cache-control", "no-cache"},
                     {"content-length", std::to_string(bytes.size())},
                     {"content-security-policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox"}}));
  // The script is still in the body: the file is sent unchanged and the header does the work.
  EXPECT_EQ(r.body, bytes);
}

TEST_F(MediaSchemeTest, ARangeGivesItsSpanWithContentRange) {
  const std::string bytes = pattern(1000);
  const auto id = item_with("song.WAV", bytes);
  struct Case {
    const char* range;
    // The span is given as start and count. The last position in the header is start + count - 1,
    // so 900 and 100 give "bytes 900-999/1000".
    std::size_t start, count;
  } cases[] = {{"bytes=100-199", 100, 100},
               {"bytes=900-5000", 900, 100},
               {"bytes=-100", 900, 100},
               {"bytes=-5000", 0, 1000},
               {" bytes=+5-9 ", 5, 5}};
  for (const Case& c : cases) {
    // Request header names match in any case: "Range" here, "range" in other tests.
    const SchemeResponse r = get(id, {{"Range", c.range}});
    EXPECT_EQ(r.status, 206) << c.range;
    // The content-length is that of the span. The size of the file appears only after the slash in
    // content-range.
    EXPECT_EQ(r.headers, (Headers{{"content-type", "audio/wav"},
                                  {"accept-ranges", "bytes"},
                                  {"x-content-type-options", "nosniff"},
                                  {"cache-control", "no-cache"},
                                  {"content-length", std::to_string(c.count)},
                                  {"content-range", fmt::format("bytes {}-{}/1000", c.start, c.start + c.count - 1)}}))
        << c.range;
    EXPECT_EQ(r.body, bytes.substr(c.start, c.count)) << c.range;
  }
}

TEST_F(MediaSchemeTest, UnusableRangesServeTheWholeFile) {
  const std::string bytes = pattern(1000);
  const auto id = item_with("a.png", bytes);
  // A range that can't be used is treated as if it had not been sent, not as an error. The last
  // one has a control character in an otherwise good value.
  for (const char* range : {"bytes=0-1,5-9", "bytes=abc-", "bytes=10-5", "items=0-9", "bytes=10", "bytes=0-9\x01"}) {
    const SchemeResponse r = get(id, {{"range", range}});
    EXPECT_EQ(r.status, 200) << range;
    EXPECT_EQ(r.body, bytes) << range;
    EXPECT_EQ(header(r, "content-range"), "(none)") << range;
  }
}

TEST_F(MediaSchemeTest, UnsatisfiableRangesAnswer416WithTheSizeOnly) {
  const auto id = item_with("a.gif", pattern(1000));
  // With no bytes in the file, even "bytes=abc-" is unsatisfiable, though the same text is ignored
  // for a file with content.
  const auto empty = item_with("b.gif", "");
  struct Case {
    std::int64_t id;
    const char* range;
    const char* content_range;
  } cases[] = {{id, "bytes=1000-", "bytes */1000"},
               {id, "bytes=-0", "bytes */1000"},
               {empty, "bytes=0-", "bytes */0"},
               {empty, "bytes=abc-", "bytes */0"}};
  for (const Case& c : cases) {
    const SchemeResponse r = get(c.id, {{"range", c.range}});
    EXPECT_EQ(r.status, 416) << c.range;
    // The list is compared in full: a 416 has no type, length or caching headers, only the size a
    // client needs to ask again.
    EXPECT_EQ(r.headers, (Headers{{"content-range", c.content_range}})) << c.range;
    EXPECT_EQ(r.body, "") << c.range;
  }
  // Without a range the empty file is an ordinary answer of length 0.
  const SchemeResponse whole = get(empty);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(header(whole, "content-length"), "0");
  EXPECT_EQ(whole.body, "");
}

TEST_F(MediaSchemeTest, LargeFilesComeInSpansOfFourMebibytes) {
  // Sparse files: the sizes matter, not the bytes.
  const auto at_limit = sparse_item("at.mp4", app::kMediaWholeFileLimit);
  // One byte over the limit is enough to change the kind of answer.
  const auto above = sparse_item("above.mp4", app::kMediaWholeFileLimit + 1);
  const auto big = sparse_item("big.mov", 10'000'000);

  // The limit itself is still served whole: 64 * 1024 * 1024 = 67,108,864 bytes.
  const SchemeResponse whole = get(at_limit);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), app::kMediaWholeFileLimit);
  EXPECT_EQ(header(whole, "content-length"), "67108864");

  // No range was asked for, yet the answer is a 206 with the first 4,194,304 bytes. The total
  // after the slash tells the client how much is left to fetch.
  const SchemeResponse first = get(above);
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.body.size(), app::kMediaSpanLimit);
  EXPECT_EQ(header(first, "content-range"), "bytes 0-4194303/67108865");

  // This file is well under the limit for a whole answer, but asking for a range brings in the
  // span limit, so "bytes=0-" gives the first 4 MiB and not all 10,000,000 bytes.
  const SchemeResponse open_ended = get(big, {{"range", "bytes=0-"}});
  EXPECT_EQ(open_ended.status, 206);
  EXPECT_EQ(header(open_ended, "content-range"), "bytes 0-4194303/10000000");
  EXPECT_EQ(header(open_ended, "content-length"), "4194304");
  EXPECT_EQ(header(open_ended, "content-type"), "video/quicktime");
}

TEST_F(MediaSchemeTest, OnlyWebMediaTypesAreServed) {
  for (const char* name : {"clip.webm", "photo.jpg", "noext", "raw.NEF"}) {
    const SchemeResponse r = get(item_with(name, "bytes"));
    EXPECT_EQ(r.status, 415) << name;
    EXPECT_EQ(r.body, "not a web media type") << name;
    // Refusals are plain text and not to be stored, unlike the "no-cache" of a served file.
    EXPECT_EQ(r.headers, (Headers{{"content-type", "text/plain; charset=utf-8"}, {"cache-control", "no-store"}}));
  }
  // Refused before the file is touched: a missing file of such a type says so, not "not found".
  const auto missing = add_item({"gone.jpg", "jpg", 10, false});
  EXPECT_EQ(get(missing).status, 415);
}

// Only a font asked for by one of our own pages gets the allowance. Other requests are still
// served with a 200 but without the header, which leaves it to the browser to keep the bytes from
// the page.
TEST_F(MediaSchemeTest, FontsNameOnlyOurOwnPagesAsAllowedOrigins) {
  const auto font = item_with("face.ttf", pattern(64));
  const auto video = item_with("clip.mp4", pattern(64));
  struct Case {
    std::int64_t id;
    std::optional<std::string> origin;
    bool allowed;
  } cases[] = {
      {font, "app://localhost", true},
      {font, std::nullopt, false},
      {font, "https://evil.example", false},  // a page that asks is not one of ours
      {font, "null", false},
      {font, "qplugin://my.tool", false},  // no plugin host runs
      {video, "app://localhost", false},
  };
  for (const Case& c : cases) {
    Headers h;
    if (c.origin) h.emplace_back("Origin", *c.origin);
    const SchemeResponse r = get(c.id, h);
    ASSERT_EQ(r.status, 200);
    if (c.allowed) {
      // The five usual headers plus two. Vary goes with the allowance because the answer then
      // depends on who asked.
      ASSERT_EQ(r.headers.size(), 7u);
      EXPECT_EQ(r.headers[5], std::make_pair(std::string("access-control-allow-origin"), *c.origin));
      EXPECT_EQ(r.headers[6], std::make_pair(std::string("vary"), std::string("Origin")));
    } else {
      // The video shows that being our own page isn't enough: the allowance is for fonts.
      EXPECT_EQ(header(r, "access-control-allow-origin"), "(none)") << c.origin.value_or("(none)");
      EXPECT_EQ(header(r, "vary"), "(none)");
    }
  }
  // The allowance comes before the range of a partial answer.
  const SchemeResponse part = get(font, {{"origin", "app://localhost"}, {"range", "bytes=0-9"}});
  // Five usual headers, two for the allowance, then content-range, which stays last.
  ASSERT_EQ(part.headers.size(), 8u);
  EXPECT_EQ(part.headers[5].first, "access-control-allow-origin");
  EXPECT_EQ(part.headers[7].first, "content-range");
}

// The plugin host's side, present only to show that its pages' origin is allowed.
class NoPluginFiles final : public app::PluginFiles {
 public:
  // Knows no plugin at all, so an origin that is allowed with this host in place is judged by its
  // form, not by whether the plugin is installed.
  std::optional<app::PluginFileInfo> plugin_info(std::string_view) override { return std::nullopt; }
  std::string content_security_policy(std::string_view) override { return {}; }
  std::expected<std::filesystem::path, app::PluginCallError> resolve_asset_path(std::string_view,
                                                                                std::string_view) override {
    return std::unexpected(app::PluginCallError{app::PluginCallError::Code::NotFound, ""});
  }
};

TEST_F(MediaSchemeTest, PluginPagesReadFontsOnceAPluginHostRuns) {
  const auto font = item_with("face.woff2", pattern(64));
  // Converted to the interface first, so that it is registered as PluginFiles and not under the
  // type of this test class.
  app_->app.states().manage(std::shared_ptr<app::PluginFiles>(std::make_shared<NoPluginFiles>()));
  EXPECT_EQ(header(get(font, {{"origin", app::plugin_page_origin("my.tool")}}), "access-control-allow-origin"),
            "qplugin://my.tool");
  // These have the wrong scheme, an id that breaks the naming rule, or no id. Having a plugin host
  // doesn't open fonts to them.
  for (std::string other : {"https://evil.example", "http://qplugin.localhost", "qplugin://Not.An.Id", "qplugin://"})
    EXPECT_EQ(header(get(font, {{"origin", other}}), "access-control-allow-origin"), "(none)") << other;
}

TEST_F(MediaSchemeTest, LibraryItemAndLockChecks) {
  const auto id = item_with("clip.mp4", pattern(10));
  const auto hidden = item_with("hidden.mp4", pattern(10));
  lock_items({hidden});
  // A row without a file: it passes the library and lock checks and fails only on opening, so its
  // 404 carries the system's text instead of "unknown id".
  const auto gone = add_item({"gone.mp4", "mp4", 10, false});
  std::string other_key = key();
  // Changes just the last character, to one it can't already be, so the key keeps its length and
  // is sure to differ.
  other_key.back() = other_key.back() == 'a' ? 'b' : 'a';
  struct Case {
    std::string uri;
    int status;
    std::string body;
  } cases[] = {
      {"media://localhost/" + std::to_string(id), 200, pattern(10)},  // no l: no check
      {"media://localhost/" + std::to_string(id) + "?l=" + key(), 200, pattern(10)},
      {"media://localhost/" + std::to_string(id) + "?l=" + other_key, 409, "library switched"},
      {"media://localhost/" + std::to_string(id) + "?l=", 409, "library switched"},
      {"media://localhost/abc", 400, "bad id"},
      {"media://localhost/", 400, "bad id"},
      {"media://localhost/999999", 404, "unknown id"},
      {"media://localhost/" + std::to_string(hidden), 403, "folder locked"},
      {"media://localhost/" + std::to_string(gone), 404, "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    // Leaving out l skips the library check, but an empty l is compared and refused.
    const SchemeResponse r = serve(SchemeRequest{c.uri, "GET", {}});
    EXPECT_EQ(r.status, c.status) << c.uri;
    EXPECT_EQ(r.body, c.body) << c.uri;
  }
}

TEST_F(MediaSchemeTest, WindowsAndTheLockAreRefusedBeforeAnyWork) {
  const auto id = item_with("clip.mp4", pattern(10));
  struct Case {
    const char* label;
    int status;
    // Null where the body isn't compared, which is so for the windows that are served.
    const char* body;
  } cases[] = {
      {"main", 200, nullptr},
      {"item-3", 200, nullptr},
      {"pin", 200, nullptr},
      {"pin-3", 403, "pin"},
      {"pin-", 403, "pin"},
      {"pinterest", 403, "pinterest"},
      {"pinterest-side", 403, "pinterest"},
      {"plugin:my_plugin", 403, "plugin"},
      {"plugin-insp:my_plugin", 403, "plugin"},
  };
  for (const Case& c : cases) {
    // Goes through the handler, since it is the one that looks at the label. "pin" itself is
    // served, but "pin-3" and even "pin-" are refused, and the body names the kind of window.
    const SchemeResponse r = from(c.label, url(id));
    EXPECT_EQ(r.status, c.status) << c.label;
    if (c.body) {
      EXPECT_EQ(r.body, c.body) << c.label;
    }
  }
  lock_app();
  // The same windows again: those that got a 403 now get a 423 too, so the lock is checked before
  // the label.
  for (const Case& c : cases) {
    const SchemeResponse r = from(c.label, url(id));
    EXPECT_EQ(r.status, 423) << c.label;
    EXPECT_EQ(r.body, "locked") << c.label;
  }
}

// The app is opened without a library session being registered. That is answered before the id is
// looked up, so 503 and not 404.
TEST(MediaSchemeWithout, ALibraryAnswers503) {
  TestApp test;
  test.open();
  SchemeResponse got;
  app::serve_media_request(test.app, SchemeRequest{"media://localhost/1", "GET", {}},
                           SchemeResponder([&](SchemeResponse r) { got = std::move(r); }));
  EXPECT_EQ(got.status, 503);
  EXPECT_EQ(got.body, "library not open");
}

TEST(MediaSchemeWithout, APanicAnswers500) {
  TempDir tmp;
  auto db = open_library(tmp / "lib.sqlite");
  ASSERT_TRUE(db) << db.error().display();
  auto ok = (*db)->write([&](db::Connection& c) -> Status {
    // Both tables are new, so the folder and the item each get id 1, which the item's folder_id
    // and the request's address rely on.
    TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,?,0)", tmp.path().string(), "f"));
    TRY(
        c.execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) "
                  "VALUES(1,'b.url','b.url','url',1,1,1,'b.url')"));
    return {};
  });
  ASSERT_TRUE(ok) << ok.error().display();
  // A bookmark's cover lookup that throws stands for any fault while serving.
  auto session = app::open_library_session(
      *db, "T", tmp / "lib.sqlite", "k",
      [](const std::filesystem::path&) -> std::optional<std::filesystem::path> { throw std::runtime_error("broken"); });
  TestApp test;
  // The session has to be registered for the request to get past the 503 and reach the lookup that
  // throws.
  test.register_state(session);
  SchemeResponse got;
  app::serve_media_request(test.app, SchemeRequest{"media://localhost/1", "GET", {}},
                           SchemeResponder([&](SchemeResponse r) { got = std::move(r); }));
  // The exception stops at the serving step and becomes an answer with a fixed text. Its own
  // message, "broken", isn't passed on.
  EXPECT_EQ(got.status, 500);
  EXPECT_EQ(got.body, "media panic");
}

}  // namespace
}  // namespace marlun::testing
