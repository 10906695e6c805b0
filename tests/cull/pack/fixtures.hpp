#pragma once
// Small fixtures of the pack tests: gzip data made here, in-memory sources.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "cull/pack/hashing_reader.hpp"

namespace marlun::cull::pack::testing {

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
inline std::string str(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// A gzip member of `data`, with an optional name field in its header.
inline std::vector<std::uint8_t> gzip(std::span<const std::uint8_t> data, const std::string* name = nullptr) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  gz_header head{};
  std::string name_copy = name ? *name : std::string();
  if (name) {
    head.name = reinterpret_cast<Bytef*>(name_copy.data());
    deflateSetHeader(&z, &head);
  }
  std::vector<std::uint8_t> out(deflateBound(&z, data.size()) + 64 + name_copy.size());
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Bytes that compress poorly, so the packed form is large enough to stream.
inline std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed = 1) {
  std::vector<std::uint8_t> out(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

// Hands out its bytes at most `chunk` at a time, records what it was asked
// for, and fails once at a chosen read when asked to.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::vector<std::uint8_t> data, std::size_t chunk = SIZE_MAX)
      : data_(std::move(data)), chunk_(chunk) {}
  ReadResult read(std::span<std::uint8_t> dest) override {
    asked.push_back(dest.size());
    if (fail_at_call && *fail_at_call == asked.size() - 1)
      return std::unexpected(ReadError{fail_message, fail_interrupted});
    std::size_t n = std::min({dest.size(), chunk_, data_.size() - pos_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, dest.begin());
    pos_ += n;
    return n;
  }
  std::size_t consumed() const { return pos_; }

  std::vector<std::size_t> asked;
  std::optional<std::size_t> fail_at_call;
  std::string fail_message = "connection reset";
  bool fail_interrupted = false;

 private:
  std::vector<std::uint8_t> data_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

}  // namespace marlun::cull::pack::testing
