/*
 * Checks saturating_cast and saturating_round at the edges of their integer types. Tables pair an
 * input with its expected integers: NaN gives 0, values past a limit give that limit, and the rest
 * are cut toward zero or rounded with halves away from zero. Streaming the input after a check
 * names the row that failed. When MARLUN_FLOAT_CAST_CHECKS is defined, a death test also shows
 * that a plain cast of such a value stops the program.
 */
#include "cull/saturate.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace marlun::cull {
namespace {

constexpr double kInfD = std::numeric_limits<double>::infinity();
constexpr double kNaND = std::numeric_limits<double>::quiet_NaN();

// One input with the results expected from both conversions, so that a row can show where they
// differ: 7.5 is cut to 7 but rounds to 8.
template <class Int>
struct Case {
  double in;
  Int truncated;
  Int rounded;
};

TEST(Saturate, Int32Table) {
  using L = std::numeric_limits<std::int32_t>;
  // The last row splits the two functions at the lower limit: -2147483647.5 is cut to -2147483647,
  // still in range, while rounding away from zero lands exactly on -2147483648.
  const Case<std::int32_t> cases[] = {
      {kNaND, 0, 0},
      {-kNaND, 0, 0},
      {kInfD, L::max(), L::max()},
      {-kInfD, L::min(), L::min()},
      {1e30, L::max(), L::max()},
      {-1e30, L::min(), L::min()},
      {-0.0, 0, 0},
      {0.5, 0, 1},
      {-0.5, 0, -1},
      {2.5, 2, 3},
      {-2.7, -2, -3},
      {2147483647.0, L::max(), L::max()},
      {2147483647.4, L::max(), L::max()},
      {2147483647.6, L::max(), L::max()},  // rounds to 2^31: limited
      {2147483648.0, L::max(), L::max()},
      {-2147483648.0, L::min(), L::min()},
      {-2147483648.9, L::min(), L::min()},
      {-2147483647.5, -2147483647, L::min()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturating_cast<std::int32_t>(c.in), c.truncated) << c.in;
    EXPECT_EQ(saturating_round<std::int32_t>(c.in), c.rounded) << c.in;
  }
}

TEST(Saturate, UnsignedTable) {
  const Case<std::uint32_t> cases[] = {
      {kNaND, 0, 0},
      {kInfD, 4294967295u, 4294967295u},
      {-kInfD, 0, 0},
      {-1e30, 0, 0},
      {-0.9, 0, 0},
      {-0.5, 0, 0},
      {4294967295.0, 4294967295u, 4294967295u},
      {4294967296.0, 4294967295u, 4294967295u},
      {1e30, 4294967295u, 4294967295u},
      {7.5, 7, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturating_cast<std::uint32_t>(c.in), c.truncated) << c.in;
    EXPECT_EQ(saturating_round<std::uint32_t>(c.in), c.rounded) << c.in;
  }
  // 255.9f is above the maximum yet in range once cut to 255; 256.0f is the first value that needs
  // the limit.
  EXPECT_EQ(saturating_cast<std::uint8_t>(255.9f), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(256.0f), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(-3.0f), 0);
}

TEST(Saturate, SixtyFourBitLimits) {
  using S = std::numeric_limits<std::int64_t>;
  using U = std::numeric_limits<std::uint64_t>;
  // 2^63 and 2^64 are the first values past the maxima and exact in a double.
  EXPECT_EQ(saturating_cast<std::int64_t>(9223372036854775808.0), S::max());
  EXPECT_EQ(saturating_cast<std::int64_t>(-9223372036854775808.0), S::min());
  EXPECT_EQ(saturating_cast<std::int64_t>(9223372036854774784.0), 9223372036854774784);  // largest double below 2^63
  EXPECT_EQ(saturating_cast<std::int64_t>(1e30f), S::max());
  EXPECT_EQ(saturating_cast<std::int64_t>(std::nanf("")), 0);
  EXPECT_EQ(saturating_cast<std::uint64_t>(18446744073709551616.0), U::max());
  // This is 2^64 - 2048, the largest double below 2^64, and it has to come through unchanged.
  EXPECT_EQ(saturating_cast<std::uint64_t>(18446744073709549568.0), 18446744073709549568ull);
  EXPECT_EQ(saturating_cast<std::uint64_t>(-1.0), 0u);
}

TEST(Saturate, FloatInputsTable) {
  // -32768.9f is cut to -32768, and the smallest denormal to 0.
  const std::pair<float, std::int16_t> cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
      {32767.9f, 32767},
      {32768.0f, 32767},
      {-32768.9f, -32768},
      {-1.9f, -1},
      {std::numeric_limits<float>::denorm_min(), 0},
      {std::numeric_limits<float>::max(), 32767},
      {std::numeric_limits<float>::lowest(), -32768},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(saturating_cast<std::int16_t>(in), out) << in;
}

#ifdef MARLUN_FLOAT_CAST_CHECKS
// The sanitized build stops on the cast the helper exists to avoid, so a
// measure that bypasses it cannot pass its tests.
TEST(SaturateDeathTest, AnUncheckedCastStopsTheProgram) {
  // Reading through volatile keeps the compiler from working out the cast in advance, so it
  // happens at run time.
  volatile float wild = 1e30f;
  EXPECT_DEATH(
      {
        volatile int unchecked = static_cast<int>(wild);
        (void)unchecked;
      },
      "outside the range of representable values");
}
#endif

}  // namespace
}  // namespace marlun::cull
