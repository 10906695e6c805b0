#pragma once
// A set of dense rows of the in-memory item index (core/query/item_index.hpp).

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace marlun {

// A set of dense rows of one index state, as a bitset.
class ItemSet {
 public:
  ItemSet() = default;
  explicit ItemSet(std::size_t rows, bool full = false)
      : rows_(rows), words_((rows + 63) / 64, full ? ~std::uint64_t{0} : 0) {
    if (full && rows % 64) words_.back() = (std::uint64_t{1} << (rows % 64)) - 1;
  }

  std::size_t rows() const { return rows_; }
  bool test(std::size_t row) const { return (words_[row >> 6] >> (row & 63)) & 1U; }
  void set(std::size_t row) { words_[row >> 6] |= std::uint64_t{1} << (row & 63); }
  void reset(std::size_t row) { words_[row >> 6] &= ~(std::uint64_t{1} << (row & 63)); }
  // test() for any row number: rows past the set's are not in it.
  bool contains(std::size_t row) const { return row < rows_ && test(row); }
  std::size_t count() const {
    std::size_t n = 0;
    for (auto w : words_) n += static_cast<std::size_t>(std::popcount(w));
    return n;
  }
  void intersect(const ItemSet& other) {
    for (std::size_t k = 0; k < words_.size(); ++k) words_[k] &= k < other.words_.size() ? other.words_[k] : 0;
  }
  void subtract(const ItemSet& other) {
    for (std::size_t k = 0; k < words_.size() && k < other.words_.size(); ++k) words_[k] &= ~other.words_[k];
  }
  std::span<const std::uint64_t> words() const { return words_; }

  // Keeps the rows for which pred(row) holds. Dense words are tested row by
  // row without branches, sparse ones bit by bit.
  template <class P>
  void keep_if(P&& pred) {
    for (std::size_t w = 0; w < words_.size(); ++w) {
      std::uint64_t bits = words_[w];
      if (!bits) continue;
      const std::size_t base = w << 6;
      if (std::popcount(bits) > 12) {
        const std::size_t n = std::min<std::size_t>(64, rows_ - base);
        std::uint64_t keep = 0;
        for (std::size_t j = 0; j < n; ++j) keep |= static_cast<std::uint64_t>(pred(base + j) ? 1 : 0) << j;
        words_[w] = bits & keep;
      } else {
        std::uint64_t out = bits;
        while (bits) {
          const int j = std::countr_zero(bits);
          bits &= bits - 1;
          if (!pred(base + static_cast<std::size_t>(j))) out &= ~(std::uint64_t{1} << j);
        }
        words_[w] = out;
      }
    }
  }

  // f(row) for every row in the set, ascending.
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t w = 0; w < words_.size(); ++w) {
      std::uint64_t bits = words_[w];
      while (bits) {
        f((w << 6) + static_cast<std::size_t>(std::countr_zero(bits)));
        bits &= bits - 1;
      }
    }
  }

 private:
  std::size_t rows_ = 0;
  std::vector<std::uint64_t> words_;
};

}  // namespace marlun
