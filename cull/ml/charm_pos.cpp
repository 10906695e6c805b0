/*
 * Parses a .npy position table from memory and resizes it to any token grid. load_pos_table checks
 * the header and the exact data length, reading the shape through next_shape_dimension, then keeps
 * the first row apart and transposes the others to channel-major doubles. pos_embed_for_grid
 * resamples that grid one channel at a time and transposes back to token-major floats. Results are
 * shared pointers held in a cache inside the table, and cache_mutex guards each access to it.
 */
#include "cull/ml/charm_pos.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cull/ml/bicubic.hpp"

namespace marlun::cull::ml {

std::unexpected<std::string> charm_error(std::string reason) {
  return std::unexpected(fmt::format("charm: {}", reason));
}

namespace {

constexpr std::size_t kCacheLimit = 32;

// Decodes each sequence to its code point, so overlong forms, surrogates and values above 0x10FFFF
// are refused as well as broken byte patterns.
bool valid_utf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0, min = 0;
    if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // Checked before the continuation bytes are read, so a sequence cut off at the end of the span
    // is refused.
    if (s.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // min is the smallest value that needs this length: the bytes C0 80 decode to 0, below 0x80,
    // and fail here.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the caller's text, valid only as long as that text is.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string shape_text(const std::vector<std::uint64_t>& shape) { return fmt::format("[{}]", fmt::join(shape, ", ")); }

// Builds the value from single bytes, so neither the host's byte order nor the alignment of p
// matters.
float read_f32(const std::uint8_t* p) {
  const std::uint32_t bits =
      std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace

std::expected<std::optional<std::uint64_t>, std::string> next_shape_dimension(std::string_view& rest) {
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view piece = trim(rest.substr(0, comma));
    // rest moves past the piece before it is checked, so repeated calls always advance and end.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // Skips the empty piece that a trailing comma leaves, as in the one-element tuple "5,".
    if (piece.empty()) continue;
    if (piece.front() == '+') piece.remove_prefix(1);
    // from_chars alone would also take a sign of its own or stop early.
    if (piece.empty() || piece.front() < '0' || piece.front() > '9') return charm_error("bad .npy shape");
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // Both tests are needed: ec reports a number beyond 64 bits, while the end pointer catches
    // trailing text such as "12a".
    if (ec != std::errc() || end != piece.data() + piece.size()) return charm_error("bad .npy shape");
    return value;
  }
  return std::optional<std::uint64_t>();
}

std::expected<std::unique_ptr<CharmPosTable>, std::string> load_pos_table(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kMagic[6] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
  // Ten bytes hold the magic, two version bytes and a 16-bit header length, so the reads up to
  // bytes[9] stay in range.
  if (bytes.size() < 10 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return charm_error("pos table is not a .npy file");
  const std::uint8_t version = bytes[6];
  std::uint64_t header_len = 0, header_start = 0;
  if (version == 1) {
    header_len = std::uint64_t{bytes[8]} | (std::uint64_t{bytes[9]} << 8);
    header_start = 10;
  } else if ((version == 2 || version == 3) && bytes.size() >= 12) {
    header_len = std::uint64_t{bytes[8]} | (std::uint64_t{bytes[9]} << 8) | (std::uint64_t{bytes[10]} << 16) |
                 (std::uint64_t{bytes[11]} << 24);
    header_start = 12;
  } else {
    return charm_error(fmt::format("unsupported .npy version {}", version));
  }
  // Both below 2^33: the sum cannot wrap.
  const std::uint64_t header_end = header_start + header_len;
  if (header_end > bytes.size()) return charm_error("bad .npy header");
  const auto header_bytes = bytes.subspan(header_start, header_len);
  if (!valid_utf8(header_bytes)) return charm_error("bad .npy header");
  const std::string_view header(reinterpret_cast<const char*>(header_bytes.data()), header_bytes.size());

  // A match on exact text, not a parse: a header that spaces or quotes these entries differently
  // is refused.
  if (header.find("'descr': '<f4'") == std::string_view::npos ||
      header.find("'fortran_order': False") == std::string_view::npos)
    return charm_error(fmt::format("pos table must be little-endian f32 in C order: {}", header));
  constexpr std::string_view kShapeKey = "'shape': (";
  const std::size_t key = header.find(kShapeKey);
  if (key == std::string_view::npos) return charm_error("no shape in .npy header");
  const std::size_t open = key + kShapeKey.size();
  const std::size_t close = header.find(')', open);
  if (close == std::string_view::npos) return charm_error("bad .npy shape");
  std::string_view rest = header.substr(open, close - open);
  std::vector<std::uint64_t> shape;
  for (;;) {
    auto dim = next_shape_dimension(rest);
    if (!dim) return std::unexpected(dim.error());
    if (!*dim) break;
    shape.push_back(**dim);
  }
  if (shape.size() != 3 || shape[0] != 1)
    return charm_error(fmt::format("pos table shape {}, expected [1, tokens, dim]", shape_text(shape)));

  const std::uint64_t tokens = shape[1], dim = shape[2];
  const std::uint64_t data_len = bytes.size() - header_end;
  // The tokens after the first must form a square. 17 tokens give side 4; 18 also round to 4, but
  // 4 x 4 + 1 is not 18, so the check below refuses them. Zero tokens are handled apart because
  // tokens - 1 would wrap.
  const double root = std::round(std::sqrt(static_cast<double>(tokens == 0 ? 0 : tokens - 1)));
  const auto side = static_cast<std::uint64_t>(root);  // at most 2^32: exact and in range
  // Every product checked: a crafted shape must not wrap around to the data length.
  std::uint64_t cells = 0, expect_tokens = 0, values = 0, expect_len = 0;
  // The order matters, as each step uses the product before it. Once all hold, the data is exactly
  // tokens x dim floats, which is what keeps the copy loops below inside bytes.
  const bool fits = side >= 1 && dim >= 1 && !__builtin_mul_overflow(side, side, &cells) &&
                    !__builtin_add_overflow(cells, std::uint64_t{1}, &expect_tokens) && expect_tokens == tokens &&
                    !__builtin_mul_overflow(tokens, dim, &values) &&
                    !__builtin_mul_overflow(values, std::uint64_t{4}, &expect_len) && expect_len == data_len &&
                    dim <= UINT32_MAX && side <= UINT32_MAX;
  if (!fits)
    return charm_error(fmt::format("pos table shape {} does not match its {} bytes", shape_text(shape), data_len));

  auto table = std::make_unique<CharmPosTable>();
  table->dim = static_cast<std::uint32_t>(dim);
  table->side = static_cast<std::uint32_t>(side);
  const std::uint8_t* data = bytes.data() + header_end;
  table->class_row.resize(dim);
  for (std::size_t c = 0; c < dim; ++c) table->class_row[c] = read_f32(data + c * 4);
  // Stored channel by channel so that pos_embed_for_grid can pass one channel as a contiguous
  // span.
  table->grid.resize(cells * dim);
  for (std::size_t p = 0; p < cells; ++p) {
    // p + 1 skips the class row at the front of the data.
    const std::uint8_t* row = data + (p + 1) * dim * 4;
    for (std::size_t c = 0; c < dim; ++c) table->grid[c * cells + p] = read_f32(row + c * 4);
  }
  return table;
}

std::expected<PosRows, std::string> pos_embed_for_grid(const CharmPosTable& table, std::uint32_t rows,
                                                       std::uint32_t cols) {
  const auto key = std::make_pair(rows, cols);
  {
    // The lock is released before resampling, so a slow resize does not hold up other threads. Two
    // threads may therefore compute the same grid at once, each ending with a usable result.
    std::lock_guard lock(table.cache_mutex);
    if (auto it = table.cache.find(key); it != table.cache.end()) return it->second;
  }
  const std::size_t side = table.side, dim = table.dim, cells = side * side;
  std::size_t tokens = 0, total = 0;
  if (__builtin_mul_overflow(std::size_t{rows}, std::size_t{cols}, &tokens) ||
      __builtin_mul_overflow(tokens, dim, &total))
    return charm_error(fmt::format("position grid {}x{} is too large", rows, cols));
  auto out = std::make_shared<std::vector<float>>(total, 0.0f);
  // Source cells per output cell, with 0.1 added to the output size: side 16 to 32 rows gives 16 /
  // 32.1, about 0.498. A grid of the table's own size has a scale slightly below 1, so it is
  // resampled too, not copied.
  const double vscale = double(side) / (double(rows) + 0.1), hscale = double(side) / (double(cols) + 0.1);
  for (std::size_t c = 0; c < dim; ++c) {
    const std::span<const double> channel(table.grid.data() + c * cells, cells);
    auto resized = resample_grid_bicubic(channel, side, side, rows, cols, vscale, hscale);
    if (!resized) return charm_error(resized.error());
    // Back from channel-major to token-major, so that one token's dim values are adjacent.
    for (std::size_t t = 0; t < tokens; ++t) (*out)[t * dim + c] = static_cast<float>((*resized)[t]);
  }
  PosRows shared = std::move(out);
  std::lock_guard lock(table.cache_mutex);
  // Clearing drops only the cache's references; grids already returned live on through their
  // shared pointers.
  if (table.cache.size() > kCacheLimit) table.cache.clear();
  // Another thread may have stored the same key since the lookup; its entry is replaced.
  table.cache.insert_or_assign(key, shared);
  return shared;
}

}  // namespace marlun::cull::ml
