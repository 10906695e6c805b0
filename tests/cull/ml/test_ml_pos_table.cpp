/*
 * Checks how a .npy position table is loaded and how it is then resized to a grid of tokens. The
 * builders make files in memory, sound or broken at a chosen point, and load_pos_table must answer
 * with an exact error text or with a table whose class row is split from a channel-major grid. The
 * resize tests load a table the same way, overwrite its grid with varied values and compare
 * pos_embed_for_grid with an outside reference. Results are kept in the table's own cache, so the
 * later tests look at its size, at shared answers and at several threads asking one table at once.
 */
#include <cmath>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/threads.hpp"
#include "cull/ml/charm_pos.hpp"
#include "tests/cull/ml/ml_math_fixtures.hpp"

namespace marlun::cull::ml {
namespace {

using namespace testing;

// The shape goes in as written, so a test can pass one that no real writer would produce.
std::string header_for(std::string_view shape, std::string_view descr = "<f4", std::string_view order = "False") {
  return fmt::format("{{'descr': '{}', 'fortran_order': {}, 'shape': {}, }}", descr, order, shape);
}

// data_bytes counts bytes, not values, and need not agree with the header; that is how the size
// cases are made. Version 1 stores the header length in two bytes and every other version here in
// four, so a file of version 4 is wrong in its number alone.
std::vector<std::uint8_t> npy(std::string_view header, std::size_t data_bytes, std::uint8_t version = 1) {
  std::vector<std::uint8_t> out = {0x93, 'N', 'U', 'M', 'P', 'Y', version, 0};
  const std::size_t len = header.size();
  // Low byte first: a header of 62 characters is stored as 62, 0.
  out.push_back(static_cast<std::uint8_t>(len & 0xFF));
  out.push_back(static_cast<std::uint8_t>(len >> 8));
  if (version != 1) {
    out.push_back(static_cast<std::uint8_t>(len >> 16));
    out.push_back(static_cast<std::uint8_t>(len >> 24));
  }
  out.insert(out.end(), header.begin(), header.end());
  // Values 0.5, 1.5, 2.5, ... as little-endian f32 (the tests run on little-endian hosts).
  for (std::size_t i = 0; i < data_bytes / 4; ++i) {
    const float v = static_cast<float>(i) + 0.5f;
    std::uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
  }
  // Bytes that do not fill a float are added as zeros: 41 gives ten values and one stray byte.
  out.resize(out.size() + data_bytes % 4, 0);
  return out;
}

TEST(PosTableLoad, RefusesEachBadFileWithItsText) {
  const std::string good_shape = header_for("(1, 5, 2)");
  std::vector<std::uint8_t> bad_magic = npy(good_shape, 40);
  bad_magic[1] = 'n';
  std::vector<std::uint8_t> short_header = npy(good_shape, 0);
  short_header[8] = 0xFF;  // header length far past the end
  // The byte 0xFF occurs nowhere in valid UTF-8. It stands after the closing brace, so the rest of
  // the header is still good.
  std::vector<std::uint8_t> bad_utf8 = npy(good_shape + "\xFF", 40);
  // From version 2 on the length field ends at byte 12, so these 11 bytes cut it short. The answer
  // is a version error, not a read past the end.
  std::vector<std::uint8_t> eleven = {0x93, 'N', 'U', 'M', 'P', 'Y', 2, 0, 1, 0, 0};
  const std::string fortran = header_for("(1, 5, 2)", "<f4", "True");
  const std::string doubles = header_for("(1, 5, 2)", "<f8");
  // Where the shape itself is at fault, the data size agrees with it, so that only the shape can
  // be refused: 1 x 6 x 2 x 4 is 48 bytes, but 6 - 1 = 5 is no square. One token would leave a
  // grid of side 0, and that is refused as well.
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"nine bytes", std::vector<std::uint8_t>(9, 0x93), "charm: pos table is not a .npy file"},
      {"bad magic", bad_magic, "charm: pos table is not a .npy file"},
      {"version 4", npy(good_shape, 40, 4), "charm: unsupported .npy version 4"},
      {"version 2 in 11 bytes", eleven, "charm: unsupported .npy version 2"},
      {"header past the end", short_header, "charm: bad .npy header"},
      {"header not UTF-8", bad_utf8, "charm: bad .npy header"},
      {"fortran order", npy(fortran, 40), "charm: pos table must be little-endian f32 in C order: " + fortran},
      {"f64 values", npy(doubles, 80), "charm: pos table must be little-endian f32 in C order: " + doubles},
      {"no shape", npy("{'descr': '<f4', 'fortran_order': False, }", 40), "charm: no shape in .npy header"},
      {"unclosed shape", npy("{'descr': '<f4', 'fortran_order': False, 'shape': (1, 5, 2, }", 40),
       "charm: bad .npy shape"},
      {"letter", npy(header_for("(1, 5a, 2)"), 40), "charm: bad .npy shape"},
      {"negative", npy(header_for("(1, -5, 2)"), 40), "charm: bad .npy shape"},
      {"past 64 bits", npy(header_for("(1, 18446744073709551616, 2)"), 40), "charm: bad .npy shape"},
      {"two entries", npy(header_for("(1370, 384)"), 40),
       "charm: pos table shape [1370, 384], expected [1, tokens, dim]"},
      {"first not 1", npy(header_for("(2, 5, 2)"), 40), "charm: pos table shape [2, 5, 2], expected [1, tokens, dim]"},
      {"tokens not a square plus one", npy(header_for("(1, 6, 2)"), 48),
       "charm: pos table shape [1, 6, 2] does not match its 48 bytes"},
      {"one byte more", npy(good_shape, 41), "charm: pos table shape [1, 5, 2] does not match its 41 bytes"},
      {"one value less", npy(good_shape, 36), "charm: pos table shape [1, 5, 2] does not match its 36 bytes"},
      {"dim 0", npy(header_for("(1, 5, 0)"), 0), "charm: pos table shape [1, 5, 0] does not match its 0 bytes"},
      {"no tokens", npy(header_for("(1, 0, 4)"), 0), "charm: pos table shape [1, 0, 4] does not match its 0 bytes"},
      {"one token", npy(header_for("(1, 1, 4)"), 16), "charm: pos table shape [1, 1, 4] does not match its 16 bytes"},
      // (2^32 + 1) x 2^62 x 4 wraps to 0 in 64 bits: it must not pass as an empty table.
      {"size wraps to 0", npy(header_for("(1, 4294967297, 4611686018427387904)"), 0),
       "charm: pos table shape [1, 4294967297, 4611686018427387904] does not match its 0 bytes"},
  };
  for (const auto& c : cases) {
    auto table = load_pos_table(c.bytes);
    ASSERT_FALSE(table) << c.name;
    EXPECT_EQ(table.error(), c.error) << c.name;
  }
}

TEST(PosTableLoad, ReadsEveryVersionAndShapeSpelling) {
  struct Case {
    std::string shape;
    std::uint8_t version;
  } cases[] = {{"(1, 5, 2)", 1}, {"(1, 5, 2,)", 1}, {"( 1,5 , 2 )", 2}, {"(+1, +5, 2)", 3}, {"(1,\t5,\n2)", 1}};
  // All spellings mean the same 1 x 5 x 2 table of 40 bytes: a trailing comma, spaces, tabs, line
  // breaks and plus signs are accepted.
  for (const auto& c : cases) {
    auto table = load_pos_table(npy(header_for(c.shape), 40, c.version));
    ASSERT_TRUE(table) << c.shape << ": " << table.error();
    const CharmPosTable& t = **table;
    // Five tokens are one class row and a 2 x 2 grid.
    EXPECT_EQ(t.side, 2u);
    EXPECT_EQ(t.dim, 2u);
    EXPECT_EQ(t.class_row, (std::vector<float>{0.5f, 1.5f}));
    // Rows 1..4 hold (2.5, 3.5), (4.5, 5.5), ...; channel-major: all channel 0 first.
    EXPECT_EQ(t.grid, (std::vector<double>{2.5, 4.5, 6.5, 8.5, 3.5, 5.5, 7.5, 9.5}));
    // Loading computes no resized grid; the cache fills on request.
    EXPECT_TRUE(t.cache.empty());
  }
}

TEST(PosTableLoad, ThePacksShapeGivesSide37) {
  auto table = load_pos_table(npy(header_for("(1, 1370, 384)"), std::size_t{1370} * 384 * 4));
  ASSERT_TRUE(table) << table.error();
  // 1370 - 1 = 1369 = 37 x 37.
  EXPECT_EQ((*table)->side, 37u);
  EXPECT_EQ((*table)->dim, 384u);
  EXPECT_EQ((*table)->grid.size(), std::size_t{37} * 37 * 384);
  // Grid position 0 is file row 1; channel 5 of it is value 384 + 5.
  EXPECT_EQ((*table)->grid[5 * 37 * 37], 389.5);
}

// The view is passed by reference and shortened by each call, so calling again moves on through
// the shape.
TEST(NextShapeDimension, YieldsEachEntryThenNothing) {
  std::string_view rest = " 1, 1370 ,384, ";
  std::vector<std::uint64_t> dims;
  for (;;) {
    auto d = next_shape_dimension(rest);
    // Two levels: the outer one is empty on a bad entry, the inner one at the end of the text. The
    // comma and space after 384 count as the end, not as a fourth entry.
    ASSERT_TRUE(d);
    if (!*d) break;
    dims.push_back(**d);
  }
  EXPECT_EQ(dims, (std::vector<std::uint64_t>{1, 1370, 384}));
  // A minus sign is refused even before 0, and only a single plus is taken.
  for (std::string_view bad : {"+", "++1", "1 2", "0x10", "-0", "1.0"}) {
    std::string_view r = bad;
    auto d = next_shape_dimension(r);
    ASSERT_FALSE(d) << bad;
    EXPECT_EQ(d.error(), "charm: bad .npy shape");
  }
}

// Builds the file with side x side + 1 tokens, the only token count that the loader accepts for
// this side.
std::unique_ptr<CharmPosTable> seeded_table(std::uint32_t side, std::uint32_t dim) {
  const std::size_t tokens = std::size_t{side} * side + 1;
  auto table = load_pos_table(npy(header_for(fmt::format("(1, {}, {})", tokens, dim)), tokens * dim * 4));
  EXPECT_TRUE(table);
  // Replace the ramp with varied values so a wrong layout shows.
  std::uint32_t state = 99;
  for (double& v : (*table)->grid) {
    // Unsigned arithmetic wraps by definition, and the seed is fixed, so every run gets the same
    // grid.
    state = state * 1664525u + 1013904223u;
    // The top 24 bits divided by 2^24 lie in 0..1 without the 1, so values run from -0.5 to just
    // under 0.5.
    v = double(state >> 8) / double(1u << 24) - 0.5;
  }
  return std::move(*table);
}

TEST(PosEmbedForGrid, EachChannelIsTheReferenceResizeTokenMajor) {
  auto table = seeded_table(4, 3);
  // One grid shrinks the rows and stretches the columns, one has the table's own size, and one is
  // a single row.
  for (auto [rows, cols] : {std::pair<std::uint32_t, std::uint32_t>{3, 5}, {4, 4}, {1, 7}}) {
    auto rows_out = pos_embed_for_grid(*table, rows, cols);
    ASSERT_TRUE(rows_out);
    const std::vector<float>& got = **rows_out;
    ASSERT_EQ(got.size(), std::size_t{rows} * cols * 3);
    for (std::size_t c = 0; c < 3; ++c) {
      // The table holds each channel as 16 values in a row: channel 2 is 32..47. The result is the
      // other way round, with channel c of token t at t x 3 + c.
      const std::vector<double> channel(table->grid.begin() + c * 16, table->grid.begin() + (c + 1) * 16);
      TempDir dir;
      write_raw(dir / "g.f64", channel.data(), channel.size() * sizeof(double));
      // The 0.1 is part of the expected scale: for 4 rows it is 4 / 4.1 = 0.976 and not 1, so even
      // a grid of the table's own size is resampled. 17 digits carry a double through text
      // unchanged.
      const auto ref = run_ml_reference(fmt::format("bicubic {} 4 4 {} {} {:.17g} {:.17g}", (dir / "g.f64").string(),
                                                    rows, cols, 4 / (rows + 0.1), 4 / (cols + 0.1)));
      ASSERT_EQ(ref.size(), std::size_t{rows} * cols) << "reference failed";
      for (std::size_t t = 0; t < ref.size(); ++t)
        EXPECT_NEAR(got[t * 3 + c], ref[t], 1e-6) << rows << "x" << cols << " token " << t << " channel " << c;
    }
  }
}

TEST(PosEmbedForGrid, CachesBySizeAndClearsPast32) {
  auto table = seeded_table(3, 2);
  auto a = pos_embed_for_grid(*table, 28, 37);
  auto b = pos_embed_for_grid(*table, 37, 28);
  auto again = pos_embed_for_grid(*table, 28, 37);
  ASSERT_TRUE(a && b && again);
  // The same pointer, so the second request was served from the cache. 37 x 28 has as many tokens
  // as 28 x 37 but must be an entry of its own.
  EXPECT_EQ(a->get(), again->get());
  EXPECT_NE(a->get(), b->get());
  EXPECT_EQ(table->cache.size(), 2u);
  // Grids n x 1 differ from the two above and from each other, so each call adds one entry; n = 31
  // brings the cache to 33.
  for (std::uint32_t n = 1; table->cache.size() < 33; ++n) ASSERT_TRUE(pos_embed_for_grid(*table, n, 1));
  EXPECT_EQ(table->cache.size(), 33u);
  // The 34th distinct grid finds 33 entries and starts over.
  ASSERT_TRUE(pos_embed_for_grid(*table, 50, 50));
  // Everything older was dropped and only the 50 x 50 grid is left.
  EXPECT_EQ(table->cache.size(), 1u);
  // An empty grid is a valid, empty answer.
  auto empty = pos_embed_for_grid(*table, 0, 5);
  ASSERT_TRUE(empty);
  EXPECT_TRUE((*empty)->empty());
}

// All six ask for a grid not yet in the cache, so lookups and inserts may meet.
TEST(PosEmbedForGrid, ThreadsAskingAtOnceGetEqualRows) {
  auto table = seeded_table(5, 4);
  std::vector<PosRows> got(6);
  Threads threads;
  WorkerGroup callers(threads);
  for (std::size_t i = 0; i < got.size(); ++i)
    callers.start("test-caller", [&, i] { got[i] = *pos_embed_for_grid(*table, 7, 9); });
  callers.wait();
  // Values are compared, not pointers: two callers may each have computed the grid.
  for (const auto& rows : got) EXPECT_EQ(*rows, *got[0]);
}

}  // namespace
}  // namespace marlun::cull::ml
