// SecretText: owns its bytes (NUL bytes included), copies are independent,
// and a moved-from or cleared value holds nothing.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/base/secret_text.hpp"

namespace marlun {
namespace {

TEST(SecretText, OwnsACopyOfItsBytes) {
  std::string source("tok\0en", 6);
  const SecretText secret(source);
  source.assign("changed");
  EXPECT_EQ(secret.view(), std::string_view("tok\0en", 6));
  EXPECT_EQ(secret.size(), 6u);
  EXPECT_TRUE(SecretText().empty());
  EXPECT_TRUE(SecretText("").view().empty());
}

TEST(SecretText, CopiesMovesAndAssignments) {
  SecretText a("refresh-1");
  SecretText b = a;
  b.append("+more");
  EXPECT_EQ(a.view(), "refresh-1");
  EXPECT_EQ(b.view(), "refresh-1+more");

  SecretText c = std::move(b);
  EXPECT_EQ(c.view(), "refresh-1+more");
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point

  c = a;
  EXPECT_EQ(c.view(), "refresh-1");
  c = std::move(a);
  EXPECT_EQ(c.view(), "refresh-1");
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  auto& same = c;
  c = same;
  EXPECT_EQ(c.view(), "refresh-1");

  c.clear();
  EXPECT_TRUE(c.empty());
  c.append("Bearer ");
  c.append("");
  c.append("abc");
  EXPECT_EQ(c.view(), "Bearer abc");
}

// A short text lives inside the string object itself, so a move copies it
// and leaves the old bytes behind unless they are wiped.
TEST(SecretText, LeavesNoCopyInTheStringItCameFrom) {
  std::string source = "ya29.tok";
  const char* old = source.data();
  SecretText secret(std::move(source));
  EXPECT_EQ(secret.view(), "ya29.tok");
  for (int i = 0; i < 8; ++i) EXPECT_EQ(old[i], '\0') << i;

  SecretText moved(std::move(secret));
  EXPECT_EQ(moved.view(), "ya29.tok");
  EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move): what a move leaves is the point
  SecretText assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.view(), "ya29.tok");
  EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
}

TEST(SecretText, JoinsIntoOneBuffer) {
  SecretText bearer = SecretText::joined("Bearer ", "1//refresh");
  EXPECT_EQ(bearer.view(), "Bearer 1//refresh");
  EXPECT_STREQ(bearer.c_str(), "Bearer 1//refresh");
  EXPECT_TRUE(SecretText().empty());
}

}  // namespace
}  // namespace marlun
