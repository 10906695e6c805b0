/*
 * Checks a colour condition on its whole way: JSON is parsed into a condition, the condition is
 * clamped into a target, and the target is held against an item's stored primary colour and
 * palette. The first tests take these steps one at a time on plain values. A later one runs them
 * together over rows of a test library, where the answer is a JSON list of item ids. Colour names
 * are a separate check against a fixed set of words.
 */
#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "core/query/colour_match.hpp"
#include "tests/support/library_fixture.hpp"

using namespace marlun;

namespace {

// The text must be valid JSON, since the result is dereferenced unchecked.
json::Value J(std::string_view text) { return *json::parse_value(text); }

TEST(ColourMatch, ReadsObjectAndArrayForms) {
  struct Case {
    const char* json;
    records::ColorCond want;
  };
  // The array form is positional: colour, tolerance, least ratio. What is left out becomes 20 and
  // 0, in either form. Keys may come in any order, and an unknown one such as "other" is ignored.
  const Case cases[] = {
      {R"({"rgb":[255,0,0]})", {{255, 0, 0}, 20, 0.0f}},
      {R"([[255,0,0]])", {{255, 0, 0}, 20, 0.0f}},
      {R"([[1,2,3],7])", {{1, 2, 3}, 7, 0.0f}},
      {R"([[1,2,3],7,0.25])", {{1, 2, 3}, 7, 0.25f}},
      {R"({"minRatio":0.5,"other":1,"tolerance":0,"rgb":[9,8,7]})", {{9, 8, 7}, 0, 0.5f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = parse_color_cond_value(J(c.json));
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, c.want);
  }
  for (const char* bad : {R"({"rgb":[1,2,3,4]})", R"({"rgb":[256,0,0]})", R"({"rgb":[1,2,3],"tolerance":300})",
                          R"({"tolerance":3})", "[]", R"([[1,2,3],1,0.5,9])", R"("red")", R"({"rgb":[1.5,2,3]})"}) {
    SCOPED_TRACE(bad);
    auto got = parse_color_cond_value(J(bad));
    ASSERT_FALSE(got);
    EXPECT_TRUE(
        got.error().display().starts_with("invalid argument: color: value must be {rgb, tolerance, minRatio}: "))
        << got.error().display();
  }
  auto missing = parse_color_cond_value(J(R"({"tolerance":3})"));
  EXPECT_EQ(missing.error().display(),
            "invalid argument: color: value must be {rgb, tolerance, minRatio}: missing field `rgb`");
}

TEST(ColourMatch, TargetsAreClamped) {
  auto t = prepare_color_target({{0, 0, 0}, 150, 1.5f});
  EXPECT_EQ(t.tolerance, 100.0f);
  EXPECT_EQ(t.min_ratio, 1.0f);
  EXPECT_EQ(prepare_color_target({{0, 0, 0}, 5, -1.0f}).min_ratio, 0.0f);
  EXPECT_EQ(prepare_color_target({{0, 0, 0}, 5, std::numeric_limits<float>::quiet_NaN()}).min_ratio, 0.0f);
  // Infinity becomes 0, as NaN does, and not the upper bound 1 that the finite 1.5 gets.
  EXPECT_EQ(prepare_color_target({{0, 0, 0}, 5, std::numeric_limits<float>::infinity()}).min_ratio, 0.0f);
}

TEST(ColourMatch, PrimaryFirstThenPalette) {
  const ColorTarget red = prepare_color_target({{255, 0, 0}, 0, 0.05f});
  const ColorTarget red_all = prepare_color_target({{255, 0, 0}, 20, 1.0f});
  const std::span<const ColorTarget> exact(&red, 1), whole(&red_all, 1);
  EXPECT_TRUE(item_matches_colors(exact, "[255,0,0]", std::nullopt));
  EXPECT_FALSE(item_matches_colors(exact, "[254,0,0]", std::nullopt));  // tolerance 0: distance 0 only
  // The primary colour matches whatever the least ratio is: here that is 1.0, and the palette
  // holds only blue.
  EXPECT_TRUE(item_matches_colors(whole, " [250,3,3] ", R"([{"rgb":[0,0,255],"ratio":0.9}])"));
  EXPECT_FALSE(item_matches_colors(exact, std::nullopt, R"([{"rgb":[255,0,0],"ratio":0.04}])"));
  // The least ratio is inclusive: 0.05 passes where 0.04 above did not.
  EXPECT_TRUE(item_matches_colors(exact, std::nullopt, R"([{"rgb":[255,0,0],"ratio":0.05}])"));
  // An unreadable primary colour counts as none, and the palette decides.
  EXPECT_TRUE(item_matches_colors(exact, "broken", R"([{"rgb":[255,0,0],"ratio":0.5}])"));
  EXPECT_FALSE(item_matches_colors(exact, "[255,0,0,1]", "not json"));
  EXPECT_FALSE(item_matches_colors(exact, "[255,0,0] x", std::nullopt));
}

TEST(ColourMatch, MatchingItemsOfTheLibrary) {
  marlun::testing::TestLibrary lib;
  lib.sql(R"SQL(
INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p','p',0);
INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,primary_rgb,palette_json,missing,trashed_at_ms)
VALUES (3,1,'a','a','jpg',1,0,0,'[255,0,0]',NULL,0,NULL),
       (17,1,'b','b','jpg',1,0,0,'oops','[{"rgb":[250,0,0],"ratio":0.3}]',0,NULL),
       (20,1,'c','c','jpg',1,0,0,'[255,0,0]',NULL,1,NULL),
       (21,1,'d','d','jpg',1,0,0,'[255,0,0]',NULL,0,9),
       (22,1,'e','e','jpg',1,0,0,NULL,NULL,0,NULL),
       (23,1,'f','f','jpg',1,0,0,'[0,0,255]',NULL,0,NULL);
)SQL");
  auto run = [&](records::ColorCond cond) {
    return lib.db->read([&](db::Connection& c) { return match_items_by_color(c, cond); });
  };
  auto red = run({{255, 0, 0}, 20, 0.0f});
  ASSERT_TRUE(red) << red.error().display();
  // Item 17 gets in by its palette, its primary colour being unreadable. Item 20 is missing and 21
  // is in the trash, so their exact red does not count. The ids stand in numeric order; as text,
  // 17 would come before 3.
  EXPECT_EQ(*red, "[3,17]");
  EXPECT_EQ(*run({{0, 255, 0}, 20, 0.0f}), "[]");
}

TEST(ColourMatch, ColourNames) {
  EXPECT_TRUE(validate_color_name(std::nullopt));
  for (const char* ok : {"red", "orange", "yellow", "green", "aqua", "blue", "purple", "pink"})
    EXPECT_TRUE(validate_color_name(std::string(ok))) << ok;
  auto bad = validate_color_name(std::string("Aqua"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "invalid argument: unknown colour Aqua");
  // No colour is expressed by nullopt alone; an empty string is refused like an unknown name.
  EXPECT_FALSE(validate_color_name(std::string("")));
}

}  // namespace
