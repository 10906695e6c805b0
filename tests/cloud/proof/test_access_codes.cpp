// Where an album's access code is kept.
#include <gtest/gtest.h>

#include "cloud/proof/access_codes.hpp"

TEST(ProofAccessCodes, TheEntryIsTheServiceASlashAndTheAccount) {
  EXPECT_EQ(marlun::proof::new_access_code_entry("a/1/2"), "com.marlun.quarn.proof-codes/a/1/2");
  EXPECT_EQ(marlun::proof::new_access_code_entry(""), "com.marlun.quarn.proof-codes/");
}
