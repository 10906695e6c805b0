/*
 * Pins down two orderings for file names: less_natural_order, which reads runs of digits as
 * numbers, and compare_two_names_ignoring_case, which sorts records by folder and then by name.
 * Pairs are tried in both directions because std::stable_sort needs a strict weak ordering: equal
 * names must give false both ways, and then they keep their input order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/text/name_order.hpp"
#include "tests/support/u8_text.hpp"

using namespace marlun;

namespace {
using marlun::testing::u8;
}  // namespace

// Leading zeros do not count, so in x01y and x1z the numbers tie and y against z decides. Letter
// case does count here: A sorts before a.
TEST(LessNaturalOrder, OrdersNumbersByValue) {
  const std::vector<std::pair<std::string, std::string>> before = {
      {"a", "a1"},
      {"a9", "a10"},
      {"x01y", "x1z"},
      {"file", "file 2"},
      {"2", "a"},
      {"img9", "img10"},
      {"a100", "b"},
      {"Day 9", "Day 10"},
      {"", "a"},
      {"A", "a"},
      {"a2b", "a02c"},
      {"v1.9", "v1.10"},
      {u8(u8"é"), u8(u8"ê")},
      {"z", u8(u8"é")},
      {u8(u8"\u00FF"), u8(u8"\u0100")},  // code point order, also across UTF-8 lengths
      {u8(u8"\uFFFD"), u8(u8"😀")},
      {"9", u8(u8"٠")},  // only ASCII digits form numbers
  };
  for (const auto& [a, b] : before) {
    EXPECT_TRUE(less_natural_order(a, b)) << a << " < " << b;
    EXPECT_FALSE(less_natural_order(b, a)) << b << " !< " << a;
  }
}

TEST(LessNaturalOrder, EqualValuesAreNotLess) {
  for (auto [a, b] : std::vector<std::pair<const char*, const char*>>{
           {"a", "a"}, {"", ""}, {"007", "7"}, {"x007y", "x7y"}, {"0", "000"}}) {
    EXPECT_FALSE(less_natural_order(a, b)) << a << " vs " << b;
    EXPECT_FALSE(less_natural_order(b, a)) << b << " vs " << a;
  }
}

TEST(LessNaturalOrder, LongDigitRunsDoNotOverflow) {
  // These numbers have 29 and 30 digits and those below 41, more than 64 and 128 bits can hold, so
  // a comparison through a built-in integer would fail.
  std::string n29(29, '9');
  std::string n30 = "1" + std::string(29, '0');
  EXPECT_TRUE(less_natural_order("a" + n29, "a" + n30));
  EXPECT_FALSE(less_natural_order("a" + n30, "a" + n29));
  std::string big1 = std::string(40, '1') + "2", big2 = std::string(40, '1') + "3";
  EXPECT_TRUE(less_natural_order(big1, big2));
  // 32 digits against 30, yet the smaller value: zeros must be dropped before lengths are
  // compared.
  EXPECT_TRUE(less_natural_order("000" + n29 + "x", n30));
}

TEST(LessNaturalOrder, StableSortKeepsEqualNamesInInputOrder) {
  std::vector<std::string> names = {"img10", "img007", "img9", "img7", "Img1"};
  std::stable_sort(names.begin(), names.end(), less_natural_order);
  EXPECT_EQ(names, (std::vector<std::string>{"Img1", "img007", "img7", "img9", "img10"}));
}

TEST(CompareTwoNamesIgnoringCase, FolderFirstThenNameWithoutCase) {
  std::vector<FinalFileRecord> files = {
      {"z.jpg", "B"}, {"B.jpg", "a"},         {"a.jpg", "a"},     {"C.JPG", ""},
      {"b.jpg", ""},  {u8(u8"Ảnh.jpg"), "a"}, {"x.jpg", "a/sub"},
  };
  std::stable_sort(files.begin(), files.end(), compare_two_names_ignoring_case);
  std::vector<std::string> order;
  for (const auto& f : files) order.push_back(f.rel_dir + "|" + f.file_name);
  EXPECT_EQ(order, (std::vector<std::string>{"|b.jpg", "|C.JPG", "a|a.jpg", "a|B.jpg", u8(u8"a|Ảnh.jpg"), "a/sub|x.jpg",
                                             "B|z.jpg"}));
  // Folder and name each differ only in case, so neither record may come first.
  EXPECT_FALSE(compare_two_names_ignoring_case({"A.jpg", "X"}, {"a.JPG", "x"}));
  EXPECT_FALSE(compare_two_names_ignoring_case({"a.JPG", "x"}, {"A.jpg", "X"}));
}
