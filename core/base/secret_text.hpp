#pragma once
// The bytes of a secret (a token, a stored session, a sign-in verifier, an
// Authorization header): overwritten with zeros before their memory goes, on
// every path, and never printed by accident. There is no stream or fmt output;
// the bytes are reached only through view().

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace marlun {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text);
  explicit SecretText(const char* text) : SecretText(std::string_view(text)) {}
  // Takes the text over and wipes what the source kept of it, its whole
  // buffer: a short string keeps old bytes past its length.
  explicit SecretText(std::string&& text);
  // `a` followed by `b`, built in one buffer so no shorter copy is left behind.
  static SecretText joined(std::string_view a, std::string_view b);
  ~SecretText();
  SecretText(const SecretText& other) : SecretText(other.view()) {}
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(const SecretText& other);
  SecretText& operator=(SecretText&& other) noexcept;

  std::string_view view() const { return {bytes_.get(), size_}; }
  // For C interfaces: the bytes followed by a NUL.
  const char* c_str() const { return bytes_ ? bytes_.get() : ""; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Grows into a new buffer; the old one is wiped first.
  void append(std::string_view more);
  void clear();

 private:
  std::unique_ptr<char[]> bytes_;  // size_ bytes and a NUL
  std::size_t size_ = 0;
};

// Whether `given` equals `expected`, in a time that depends on their lengths
// alone, never on where they first differ.
bool same_secret_bytes(std::string_view given, std::string_view expected);

// Zeros the whole buffer of `s` (past its length too: a short string keeps
// old bytes there) and empties it.
void wipe_string(std::string& s);

}  // namespace marlun
