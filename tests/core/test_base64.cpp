// The one Base64 writer: the padded and unpadded forms, and inputs long
// enough to be written in several pieces, read back by the strict reader.
#include <gtest/gtest.h>

#include "core/base/base64.hpp"
#include "core/base/base64url.hpp"

namespace marlun {
namespace {

TEST(Base64Encode, PaddedUnpaddedAndUrlSafeFormsOfOneWriter) {
  struct Case {
    std::string in, padded, unpadded, url;
  } cases[] = {
      {"", "", "", ""},
      {"f", "Zg==", "Zg", "Zg"},
      {"fo", "Zm8=", "Zm8", "Zm8"},
      {"foo", "Zm9v", "Zm9v", "Zm9v"},
      {"\xFB\xFF\xBF", "+/+/", "+/+/", "-_-_"},
      {"\xFF\xFE\xFD\xFC", "//79/A==", "//79/A", "__79_A"},
  };
  for (const Case& c : cases) {
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size());
    EXPECT_EQ(base64_encode(c.in), c.padded);
    EXPECT_EQ(base64_encode(bytes), c.padded);
    EXPECT_EQ(base64_encode_unpadded(bytes), c.unpadded);
    EXPECT_EQ(base64url_encode(c.in), c.url);
  }
}

TEST(Base64Encode, LongInputsRoundTripAcrossThePieces) {
  // Around the writer's piece of 49,152 bytes, where a padding in the middle would show.
  for (std::size_t n : {49'151u, 49'152u, 49'153u, 98'305u, 200'002u}) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7919) ^ (i >> 8));
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size(), 4 * ((n + 2) / 3)) << n;
    EXPECT_EQ(text.find('='), n % 3 == 0 ? std::string::npos : text.size() - (3 - n % 3)) << n;
    auto back = base64_decode_strict(text);
    ASSERT_TRUE(back) << n << ": " << back.error();
    EXPECT_EQ(*back, bytes) << n;
  }
}

}  // namespace
}  // namespace marlun
