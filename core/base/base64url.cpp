/*
 * Converts between bytes and unpadded Base64url by way of the standard alphabet: encoding swaps
 * two characters afterwards, decoding swaps them back and restores the padding first.
 */
#include "core/base/base64url.hpp"

#include <openssl/evp.h>

#include "core/base/base64.hpp"

namespace marlun {

std::string base64url_encode(std::string_view bytes) {
  std::string out = base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // A lone leftover character carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string standard;
  standard.reserve(text.size() + 3);
  for (char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c == '-')
      standard += '+';
    else if (c == '_')
      standard += '/';
    else if (plain)
      standard += c;
    else
      return std::nullopt;
  }
  // Lengths leaving 2, 3 or 0 over need 2, 1 or 0 pads.
  const std::size_t pad = (4 - standard.size() % 4) % 4;
  standard.append(pad, '=');
  std::string out(standard.size() / 4 * 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(standard.data()), static_cast<int>(standard.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes: "TQ" returns 3, less 2 pads leaves one byte.
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace marlun
