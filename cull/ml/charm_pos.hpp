#pragma once
// The aesthetic model's position table: read once from the pack's .npy file,
// then resized to each photo's token grid, with a small cache that the
// worker threads share.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marlun::cull::ml {

// A failure of the aesthetic model's inputs, "charm: <reason>".
std::unexpected<std::string> charm_error(std::string reason);

using PosRows = std::shared_ptr<const std::vector<float>>;

struct CharmPosTable {
  std::vector<float> class_row;  // dim values: the class token's row
  std::vector<double> grid;      // channel-major: channel c, grid position p at c x side x side + p
  std::uint32_t dim = 0;
  std::uint32_t side = 0;

  // Resized grids by (rows, cols); emptied when it would pass 33 entries.
  // The table is shared read-only; only the cache changes, under its lock.
  mutable std::mutex cache_mutex;
  mutable std::map<std::pair<std::uint32_t, std::uint32_t>, PosRows> cache;
};

// The next dimension of a .npy shape text (what stands between its
// parentheses), consuming `rest`: pieces are cut at ",", trimmed, and empty
// ones skipped; each must be an unsigned decimal (a leading "+" allowed)
// that fits 64 bits. No dimension left gives nullopt; a bad piece the error
// "charm: bad .npy shape".
std::expected<std::optional<std::uint64_t>, std::string> next_shape_dimension(std::string_view& rest);

// The whole "charm-pos" file: a .npy of little-endian f32 in C order shaped
// [1, side x side + 1, dim]. Errors are texts "charm: {}".
std::expected<std::unique_ptr<CharmPosTable>, std::string> load_pos_table(std::span<const std::uint8_t> bytes);

// The table resized to a rows x cols token grid: rows x cols x dim values,
// token-major (token (r, k) at r x cols + k). Shared with the cache; read only.
// Fails only on a grid too large to hold.
std::expected<PosRows, std::string> pos_embed_for_grid(const CharmPosTable& table, std::uint32_t rows,
                                                       std::uint32_t cols);

}  // namespace marlun::cull::ml
