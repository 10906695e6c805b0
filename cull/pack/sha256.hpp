#pragma once
// SHA-256 over streamed bytes (OpenSSL), and the hex forms the pack uses.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/sha256.hpp"

namespace marlun::cull::pack {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed so far; the running state is left as it is.
  Digest finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Digest sha256_of(std::span<const std::uint8_t> bytes);
// 64 lower-case hex digits, two per byte.
std::string digest_hex(const Digest& d);
using marlun::sha256_hex_of_bytes;
// Exactly 64 ASCII hex digits (either case), first pair first; else nothing.
std::optional<Digest> decode_digest_hex(std::string_view text);
// Equal apart from ASCII letter case, and of the same length.
bool same_hex(std::string_view a, std::string_view b);

}  // namespace marlun::cull::pack
