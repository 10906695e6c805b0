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

}  // namespace
}  // namespace marlun
