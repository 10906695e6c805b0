// The plugin API's argument kinds, as the methods' own records read them, and
// the checks after reading, as tables of (call arguments -> value or the exact
// error the plugin receives).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json/codec.hpp"
#include "plugin/api_args.hpp"
#include "plugin/api_methods.hpp"
#include "tests/support/json_cases.hpp"

namespace marlun {
namespace {

using plugin::ApiResult;

// Strings are returned bare, while an optional string goes through JSON and gains quotes or
// becomes null. That is why the expected URLs further down carry quotes and the notification text
// does not. A u8 is printed as a number, not as a character.
template <class T>
std::string shown(const T& v) {
  if constexpr (std::is_same_v<T, std::string>)
    return v;
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return std::to_string(v);
  else
    return json::to_json(v);
}

// An error takes precedence and is shown as its kind and text. A void result has no value to
// dereference, hence the compile-time branch.
template <class T>
std::string outcome(const ApiResult<T>& r) {
  if (!r) return plugin::format_plugin_call_error(r.error());
  if constexpr (std::is_void_v<T>)
    return "ok";
  else
    return shown(*r);
}

// One argument of a method's record, read by the reading every method uses,
// from the call's "args" written as JSON text: its value or the first error.
template <class A, auto Member>
std::string read_args(std::string_view args_text) {
  // The span passed on looks into this value, so it has to stay a named local while the fields are
  // read.
  const json::Value args = testing::parse_json(args_text);
  auto read = plugin::read_plugin_fields<A>(std::span<const json::Value>(args.as_array()));
  if (!read) return plugin::format_plugin_call_error(read.error());
  // One member is shown, but the whole record was read. An error in another argument would surface
  // instead, so each call below also fills the required ones around the member under test.
  return shown((*read).*Member);
}

TEST(PluginArgs, EachKindReadsOrNamesTheArgumentAndTheReason) {
  using namespace plugin;
  // Each reader is bound to one member of a method's record. Its place in that record decides
  // which position of the call's array it reads.
  const auto rating = read_args<RatingArgs, &RatingArgs::rating>;
  const auto ids = read_args<IdsArgs, &IdsArgs::ids>;
  const auto id = read_args<IdArgs, &IdArgs::id>;
  const auto opt_id = read_args<CreateVirtualArgs, &CreateVirtualArgs::parent_id>;
  const auto offset = read_args<QueryArgs, &QueryArgs::offset>;
  const auto u64 = read_args<FilesReadArgs, &FilesReadArgs::offset>;
  const auto note = read_args<NoteArgs, &NoteArgs::note>;
  const auto title = read_args<TitleArgs, &TitleArgs::title>;
  const auto tags = read_args<TagsArgs, &TagsArgs::tags>;
  const auto value = read_args<StoreArgs, &StoreArgs::value>;
  const auto rect = read_args<CommentArgs, &CommentArgs::rect>;

  // Reading checks only that the number fits a u8, so 255 passes here although check_rating later
  // allows no more than 5. An integer out of range is an invalid value, anything else an invalid
  // type, and 5.0 is not taken for an integer.
  EXPECT_EQ(rating("[[1], 5]"), "5");
  EXPECT_EQ(rating("[[1], 255]"), "255");
  EXPECT_EQ(rating("[[1], 256]"), "invalid: argument rating: invalid value: integer `256`, expected u8");
  EXPECT_EQ(rating("[[1], -1]"), "invalid: argument rating: invalid value: integer `-1`, expected u8");
  EXPECT_EQ(rating(R"([[1], "5"])"), "invalid: argument rating: invalid type: string \"5\", expected u8");
  EXPECT_EQ(rating("[[1], 5.0]"), "invalid: argument rating: invalid type: floating point `5.0`, expected u8");
  // An argument left off the end reads as null, so a required one fails with the type error for
  // null.
  EXPECT_EQ(rating("[[1]]"), "invalid: argument rating: invalid type: null, expected u8");

  // Order and duplicates are kept as sent.
  EXPECT_EQ(ids("[[3, 1, 3]]"), "[3,1,3]");
  EXPECT_EQ(ids("[[-9223372036854775808]]"), "[-9223372036854775808]");
  EXPECT_EQ(ids("[]"), "invalid: argument ids: invalid type: null, expected a sequence");
  EXPECT_EQ(ids("[[1.0]]"), "invalid: argument ids: invalid type: floating point `1.0`, expected i64");
  // Reading stops at the first wrong element: the string is reported and 3.5 is never reached.
  EXPECT_EQ(ids("[[1, \"2\", 3.5]]"), "invalid: argument ids: invalid type: string \"2\", expected i64");
  // This is one more than the largest i64, so the parser still holds it as an integer and the
  // range check refuses it.
  EXPECT_EQ(ids("[[9223372036854775808]]"),
            "invalid: argument ids: invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(ids("[{}]"), "invalid: argument ids: invalid type: map, expected a sequence");

  EXPECT_EQ(id("[18446744073709551615]"),
            "invalid: argument id: invalid value: integer `18446744073709551615`, expected i64");
  // A minus sign before zero makes a floating point number, as does an exponent: 1e3 is refused
  // even though its value is whole.
  EXPECT_EQ(id("[-0]"), "invalid: argument id: invalid type: floating point `-0.0`, expected i64");
  EXPECT_EQ(id("[1e3]"), "invalid: argument id: invalid type: floating point `1000.0`, expected i64");
  EXPECT_EQ(id("[7, \"ignored\", {}]"), "7");  // positions past the method's are never looked at
  // An optional argument accepts null. In errors it is named as the plugin's author knows it,
  // parentId, not by the member parent_id.
  EXPECT_EQ(opt_id(R"([null, "n"])"), "null");
  EXPECT_EQ(opt_id(R"([true, "n"])"), "invalid: argument parentId: invalid type: boolean `true`, expected i64");
  // The offset comes second, so a valid query has to stand before it.
  EXPECT_EQ(offset(R"([{"scope": {"type": "all"}}])"), "null");
  EXPECT_EQ(offset(R"([{"scope": {"type": "all"}}, 1.5])"),
            "invalid: argument offset: invalid type: floating point `1.5`, expected i64");

  // The largest u64 passes here, where an i64 argument like id refuses it.
  EXPECT_EQ(u64("[1, 18446744073709551615, 0]"), "18446744073709551615");
  EXPECT_EQ(u64("[1, -1]"), "invalid: argument offset: invalid value: integer `-1`, expected u64");

  // A required string may be empty but not absent, and its blanks are kept; trimming is not part
  // of reading.
  EXPECT_EQ(note("[1]"), "invalid: argument note: invalid type: null, expected a string");
  EXPECT_EQ(note(R"([1, ""])"), "");
  EXPECT_EQ(note(R"([1, "  kept  "])"), "  kept  ");
  // Absence is allowed for the title, unlike the note, but a value of another type is still an
  // error.
  EXPECT_EQ(title("[1]"), "null");
  EXPECT_EQ(title("[1, 2]"), "invalid: argument title: invalid type: integer `2`, expected a string");

  // Empty names and the order sent pass through reading untouched; limits on tags are applied by
  // validate_tag_names.
  EXPECT_EQ(tags(R"([[1], ["b", "a", ""]])"), R"(["b","a",""])");
  EXPECT_EQ(tags(R"([[1], ["a", null]])"), "invalid: argument tags: invalid type: null, expected a string");
  EXPECT_EQ(tags(R"([[1], "a"])"), "invalid: argument tags: invalid type: string \"a\", expected a sequence");

  EXPECT_EQ(value(R"(["k"])"), "null");
  // A stored value may be any JSON, nested nulls included. Its keys come out in byte order, a
  // before b, whatever order they were sent in.
  EXPECT_EQ(value(R"(["k", {"b": [1.5, null], "a": true}])"), R"({"a":true,"b":[1.5,null]})");

  EXPECT_EQ(rect("[1, \"t\"]"), "null");
  EXPECT_EQ(rect("[1, \"t\", null]"), "null");
  // The elements are f32 and print in their shortest form, 0.1 and not the longer digits of the
  // nearest double. Whole numbers are accepted and become 0.0 and 1.0.
  EXPECT_EQ(rect("[1, \"t\", [0.1, 0, 1, 1]]"), "[0.1,0.0,1.0,1.0]");
  // Too few and too many elements give different texts, since a short array is known only at its
  // end and a long one as soon as a fifth element turns up.
  EXPECT_EQ(rect("[1, \"t\", [0, 0, 1]]"), "invalid: argument rect: invalid length 3, expected an array of length 4");
  EXPECT_EQ(rect("[1, \"t\", [0, 0, 1, 1, 1]]"),
            "invalid: argument rect: invalid length 5, expected fewer elements in array");
  // A wrong element is met before the length.
  EXPECT_EQ(rect(R"([1, "t", [0, "x"]])"), "invalid: argument rect: invalid type: string \"x\", expected f32");
  EXPECT_EQ(rect(R"([1, "t", {"x": 0}])"), "invalid: argument rect: invalid type: map, expected an array of length 4");
}

TEST(PluginArgs, QueryReadsLikeTheFrontEndsQueryArgument) {
  // Reduces a call to ok or the error text, enough for the refusals; the accepted queries are read
  // separately below to look at their fields.
  const auto failure = [](std::string_view args) {
    const json::Value list = testing::parse_json(args);
    auto read = plugin::read_plugin_fields<plugin::CountArgs>(std::span<const json::Value>(list.as_array()));
    return read ? std::string("ok") : plugin::format_plugin_call_error(read.error());
  };
  EXPECT_EQ(failure("[{}]"), "invalid: argument query: missing field `scope`");
  // A query may also be sent as an array of its fields in the order scope, filter, sort, asc. An
  // empty one therefore fails on its length and not on its type.
  EXPECT_EQ(failure("[[]]"), "invalid: argument query: invalid length 0, expected struct ItemQuery with 4 elements");
  EXPECT_EQ(failure("[]"), "invalid: argument query: invalid type: null, expected struct ItemQuery");
  EXPECT_EQ(failure("[\"all\"]"), "invalid: argument query: invalid type: string \"all\", expected struct ItemQuery");
  // Leaving asc out is fine, but an explicit null is not the same as leaving it out.
  EXPECT_EQ(failure(R"([{"scope": {"type": "all"}, "asc": null}])"),
            "invalid: argument query: invalid type: null, expected a boolean");
  EXPECT_EQ(failure(R"([[{"type": "all"}, {}, "name", true, 1]])"),
            "invalid: argument query: invalid length 5, expected fewer elements in array");
  EXPECT_EQ(failure(R"([{"scope": {"type": "all"}, "sort": "Name"}])"),
            "invalid: argument query: unknown variant `Name`, expected one of `name`, `dateAdded`, `dateModified`, "
            "`dateCreated`, `size`, `rating`, `extension`, `dimensions`, `title`, `duration`, `random`");
  // A sort field may be a string or a map with the variant as its single key, so an empty map
  // fails on the number of keys.
  EXPECT_EQ(failure(R"([{"scope": {"type": "all"}, "sort": {}}])"),
            "invalid: argument query: invalid value: map, expected map with a single key");
  EXPECT_EQ(failure(R"([{"scope": {"type": "all"}, "sort": null}])"),
            "invalid: argument query: invalid type: null, expected string or map");
  // Keys are met in byte order: "asc" before "sort" and "scope".
  EXPECT_EQ(failure(R"([{"sort": 1, "scope": 2, "asc": 3}])"),
            "invalid: argument query: invalid type: integer `3`, expected a boolean");
  // Both sort and the filter are wrong here. The filter is reported because its key comes first in
  // byte order.
  EXPECT_EQ(failure(R"([{"sort": 1, "scope": {"type": "all"}, "filter": {"ratings": "y"}}])"),
            "invalid: argument query: invalid type: string \"y\", expected a sequence");

  const json::Value args = testing::parse_json(R"([{"scope": {"type": "all"}, "limit": 5, "offset": 9}])");
  auto plain = plugin::read_plugin_fields<plugin::CountArgs>(args.as_array());
  ASSERT_TRUE(plain);
  // Equality with a default query also shows that the scope of type all is the default.
  EXPECT_EQ(plain->query, records::ItemQuery{});  // paging keys inside the query count for nothing
  // Here sort takes its map form, the variant name as key with null as value. The four elements
  // fill scope, filter, sort and asc.
  const json::Value array_form =
      testing::parse_json(R"([[{"type": "vFolder", "id": 4}, {"tags": ["a"]}, {"name": null}, true]])");
  auto positional = plugin::read_plugin_fields<plugin::CountArgs>(array_form.as_array());
  ASSERT_TRUE(positional) << plugin::format_plugin_call_error(positional.error());
  EXPECT_EQ(positional->query.scope, records::Scope{records::Scope::VFolder{4}});
  EXPECT_EQ(positional->query.filter.tags, std::vector<std::string>{"a"});
  EXPECT_EQ(positional->query.sort, records::SortField::name);
  EXPECT_TRUE(positional->query.asc);
}

TEST(PluginArgs, ChecksAfterReadingGiveTheirTextAndKind) {
  // The same id fills both lists, so the limit counts entries and not distinct ids.
  const std::vector<std::int64_t> ids5000(5000, 1), ids5001(5001, 1);
  EXPECT_EQ(outcome(plugin::check_id_count(ids5000)), "ok");
  EXPECT_EQ(outcome(plugin::check_id_count(ids5001)), "limit: at most 5000 items per call");
  EXPECT_EQ(outcome(plugin::check_rating(5)), "ok");
  EXPECT_EQ(outcome(plugin::check_rating(6)), "invalid: rating must be 0..5");

  // Shows a page as offset+limit, so one string covers both the defaults and the clamping.
  auto page = [](std::optional<std::int64_t> o, std::optional<std::int64_t> l) {
    auto r = plugin::query_page(o, l);
    return r ? fmt::format("{}+{}", r->offset, r->limit) : plugin::format_plugin_call_error(r.error());
  };
  EXPECT_EQ(page(std::nullopt, std::nullopt), "0+100");
  // A negative offset is raised to 0 without an error, while a limit outside its range is refused,
  // not clamped. A limit of 0 is a valid, empty page.
  EXPECT_EQ(page(-5, 0), "0+0");
  EXPECT_EQ(page(7, 1000), "7+1000");
  EXPECT_EQ(page(0, 1001), "limit: limit must be 0..1000");
  EXPECT_EQ(page(0, -1), "limit: limit must be 0..1000");
  EXPECT_EQ(outcome(plugin::events_limit(std::nullopt)), "100");
  EXPECT_EQ(outcome(plugin::events_limit(1000)), "1000");
  // Unlike a query page, an event request has to ask for at least one entry.
  EXPECT_EQ(outcome(plugin::events_limit(0)), "limit: limit must be 1..1000");

  // Each character takes two bytes, so a check that counted bytes would already refuse half the
  // allowed length.
  std::string two_byte_500, two_byte_501;
  for (int i = 0; i < 500; ++i) two_byte_500 += "\xC3\xA9";
  two_byte_501 = two_byte_500 + "\xC3\xA9";
  EXPECT_EQ(outcome(plugin::check_text_length("note", std::string(65536, 'n'), 65536)), "ok");
  EXPECT_EQ(outcome(plugin::check_text_length("note", std::string(65537, 'n'), 65536)),
            "invalid: note is longer than 65536 characters");
  // These are 1000 characters in 2000 bytes, exactly at the limit only when characters are
  // counted.
  EXPECT_EQ(outcome(plugin::check_text_length("title", two_byte_500 + two_byte_500, 1000)), "ok");
  EXPECT_EQ(outcome(plugin::notification_text("  \t\n ")), "invalid: empty notification");
  // The text is trimmed before it is measured: 502 characters come in, 500 remain and pass.
  EXPECT_EQ(outcome(plugin::notification_text(" " + two_byte_500 + " ")), two_byte_500);
  EXPECT_EQ(outcome(plugin::notification_text(two_byte_501)), "invalid: notification is longer than 500 characters");

  const std::string url4096 = "http://a.example/" + std::string(4096 - 17, 'p');
  ASSERT_EQ(url4096.size(), 4096u);
  // A blank text means no URL and gives null. Other text loses its outer blanks and has to parse
  // before its scheme is judged: a.example/page fails in the parser, while mailto parses and fails
  // on its scheme.
  struct {
    std::string text, outcome;
  } urls[] = {
      {"   ", "null"},
      {" https://a.example/x?y#z\t", "\"https://a.example/x?y#z\""},
      {"HTTP://A.example/Path", "\"HTTP://A.example/Path\""},  // stored as sent, not normalised
      {"ftp://a.example/f", "invalid: url must be http(s), \u2264 4096 bytes"},
      {"a.example/page", "invalid: url: relative URL without a base"},
      {"mailto:someone@a.example", "invalid: url must be http(s), \u2264 4096 bytes"},
      {"http://a b.example/", "invalid: url: Bad hostname"},
      {url4096, "\"" + url4096 + "\""},
      {url4096 + "p", "invalid: url must be http(s), \u2264 4096 bytes"},
  };
  for (const auto& u : urls) EXPECT_EQ(outcome(plugin::item_url_value(u.text)), u.outcome) << u.text;

  // Position plus size may pass 1 by a small tolerance: 0.5 + 0.5001 = 1.0001 is accepted, 0.5 +
  // 0.5002 = 1.0002 is not. Negative zero equals zero and passes. NaN compares false with
  // everything, so the check has to demand that a value lies in range, not look for one outside
  // it.
  struct {
    std::array<float, 4> rect;
    bool ok;
  } rects[] = {
      {{0, 0, 1, 1}, true},
      {{0, 0, 0, 0}, true},
      {{0.5f, 0.5f, 0.5f, 0.5001f}, true},
      {{-0.0f, 0, 1, 1}, true},
      {{0.6f, 0, 0.5f, 0.1f}, false},
      {{0, 0.5f, 0.1f, 0.5002f}, false},
      {{-0.1f, 0, 0.1f, 0.1f}, false},
      {{0, 0, 1.01f, 0}, false},
      {{0, 0, std::numeric_limits<float>::infinity(), 0}, false},
      {{0, 0, std::numeric_limits<float>::quiet_NaN(), 0}, false},
  };
  for (const auto& r : rects)
    EXPECT_EQ(outcome(plugin::check_comment_rect(r.rect)), r.ok ? "ok" : "invalid: rect must be [x,y,w,h] within 0..1")
        << r.rect[0] << " " << r.rect[1] << " " << r.rect[2] << " " << r.rect[3];

  // What comes back is the origin alone: path, query and fragment are dropped, the host is
  // lowercased and a port such as 8443 stays. A user name before the host is refused with the text
  // used for a wrong scheme, and the origin then has to pass the rules for network origins.
  struct {
    std::string text, outcome;
  } external[] = {
      {"https://Docs.Example.com/guide?x=1#top", "https://docs.example.com"},
      {"https://docs.example.com:8443/", "https://docs.example.com:8443"},
      {"https://" + std::string(4090, 'a'), "invalid: URL too long"},
      {"docs.example.com", "invalid: URL: relative URL without a base"},
      {"http://docs.example.com", "invalid: only https URLs can be opened"},
      {"javascript:alert(1)", "invalid: only https URLs can be opened"},
      {"https://docs example.com", "invalid: URL: Bad hostname"},
      {"https://me@docs.example.com", "invalid: only https URLs can be opened"},
      {"https://127.0.0.1/", "invalid: network origin \"https://127.0.0.1\": IP addresses are not allowed"},
      {"https://a.example:41625/",
       "invalid: network origin \"https://a.example:41625\": the Marlun Studio collect ports are not allowed"},
  };
  for (const auto& e : external) EXPECT_EQ(outcome(plugin::check_open_external_url(e.text)), e.outcome) << e.text;
}

TEST(PluginArgs, TagListsAreCountedThenMeasured) {
  // A hundred equal names reach the limit, so repeats are counted and not merged first.
  std::vector<std::string> tags(100, "t");
  EXPECT_EQ(outcome(plugin::validate_tag_names(tags)), "ok");
  tags.push_back("t");
  EXPECT_EQ(outcome(plugin::validate_tag_names(tags)), "limit: at most 100 tags per call");
  // 200 characters of three bytes each make 600 bytes, which passes because length is counted in
  // characters; one more letter makes 201 and fails.
  std::string cjk200;
  for (int i = 0; i < 200; ++i) cjk200 += "\xE5\xA5\xBD";
  // Empty names and names of only blanks and control characters are no error here.
  EXPECT_EQ(outcome(plugin::validate_tag_names(std::vector<std::string>{"", " \x01 ", cjk200})), "ok");
  EXPECT_EQ(outcome(plugin::validate_tag_names(std::vector<std::string>{"ok", cjk200 + "x"})),
            "invalid: tag is longer than 200 characters");
  EXPECT_EQ(outcome(plugin::validate_tag_names(std::vector<std::string>{})), "ok");
}

}  // namespace
}  // namespace marlun
