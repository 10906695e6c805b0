/*
 * Keeps a secret in one heap buffer with a closing NUL and overwrites the bytes before the buffer
 * is freed. Growth, assignment and destruction all end in clear(), which does the wiping.
 */
#include "core/base/secret_text.hpp"

#include <cstring>
#include <utility>

#include <openssl/crypto.h>

namespace marlun {

SecretText::SecretText(std::string_view text) : bytes_(text.empty() ? nullptr : new char[text.size() + 1]) {
  if (!text.empty()) {
    std::memcpy(bytes_.get(), text.data(), text.size());
    bytes_[text.size()] = '\0';
  }
  size_ = text.size();
}

// The bytes are copied first, then the caller's string is wiped.
SecretText::SecretText(std::string&& text) : SecretText(std::string_view(text)) { wipe_string(text); }

void wipe_string(std::string& s) {
  // Growing to the full capacity brings leftovers of an earlier, longer value into the wipe,
  // without a reallocation that would leave the old buffer behind.
  s.resize(s.capacity());
  OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

SecretText SecretText::joined(std::string_view a, std::string_view b) {
  SecretText out(a);
  out.append(b);
  return out;
}

SecretText::~SecretText() { clear(); }

SecretText::SecretText(SecretText&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

SecretText& SecretText::operator=(const SecretText& other) {
  if (this != &other) *this = SecretText(other);
  return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    clear();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void SecretText::append(std::string_view more) {
  if (more.empty()) return;
  // The old buffer lives until the new one is complete, so `more` may point into this same text;
  // the move assignment then wipes it.
  SecretText joined;
  joined.bytes_.reset(new char[size_ + more.size() + 1]);
  if (size_ > 0) std::memcpy(joined.bytes_.get(), bytes_.get(), size_);
  std::memcpy(joined.bytes_.get() + size_, more.data(), more.size());
  joined.size_ = size_ + more.size();
  joined.bytes_[joined.size_] = '\0';
  *this = std::move(joined);
}

void SecretText::clear() {
  if (bytes_) OPENSSL_cleanse(bytes_.get(), size_);
  bytes_.reset();
  size_ = 0;
}

bool same_secret_bytes(std::string_view given, std::string_view expected) {
  // CRYPTO_memcmp takes the same time wherever the bytes differ, but needs equal lengths, hence
  // the size test first.
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace marlun
