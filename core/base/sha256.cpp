/*
 * Hashes the bytes with one OpenSSL digest call and spells the result as hex, throwing when
 * OpenSSL reports failure.
 */
#include "core/base/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace marlun {

std::string sha256_hex_of_bytes(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("sha256: digest failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    // High nibble first, so the byte 0x0a becomes "0a".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace marlun
