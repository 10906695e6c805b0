#include <gtest/gtest.h>

#include <string>

#include "cloud/http/secret_text.hpp"

namespace {

using marlun::cloud::http::SecretText;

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
