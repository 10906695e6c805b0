/*
 * Builds errors through the ThumbError factories and compares their display texts: those given a
 * cause or message print a prefix, a colon and that text, the other two a fixed phrase.
 */
#include <gtest/gtest.h>

#include "decode/io/thumb_error.hpp"

using namespace marlun;
using decode::ThumbError;

// The errno row expects the system's wording for ENOENT plus its number.
TEST(ThumbError, DisplayTextsOfEveryKind) {
  const struct {
    ThumbError error;
    const char* text;
  } cases[] = {
      {ThumbError::io(IoError::from_errno(ENOENT)), "io: No such file or directory (os error 2)"},
      {ThumbError::io(IoError::other("an earlier read from this file failed")),
       "io: an earlier read from this file failed"},
      {ThumbError::unsupported("unknown file type"), "unsupported: unknown file type"},
      {ThumbError::corrupt("empty file"), "corrupt: empty file"},
      {ThumbError::no_embedded_preview(), "no embedded preview"},
      {ThumbError::decode("no pixels"), "decode: no pixels"},
      {ThumbError::cancelled(), "cancelled"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}
