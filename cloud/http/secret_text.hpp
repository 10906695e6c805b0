#pragma once
// Text that must not outlive its use in readable memory (tokens, the
// "Authorization" header): its bytes are overwritten with zeros before the
// memory goes back, on every path, and it is never copied by accident.

#include <openssl/crypto.h>

#include <string>
#include <string_view>
#include <utility>

namespace marlun::cloud::http {

class SecretText {
 public:
  SecretText() = default;
  // Takes the text over and wipes what the source kept of it.
  explicit SecretText(std::string&& text) : text_(std::move(text)) { wipe(text); }
  ~SecretText() { wipe(text_); }
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe(text_);
      text_ = std::move(other.text_);
      wipe(other.text_);
    }
    return *this;
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  // `a` followed by `b`, built in one buffer so no shorter copy is left behind.
  static SecretText joined(std::string_view a, std::string_view b) {
    SecretText out;
    out.text_.reserve(a.size() + b.size());
    out.text_.append(a).append(b);
    return out;
  }

  std::string_view view() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  bool empty() const { return text_.empty(); }

 private:
  // The whole buffer, not only the length in use: a moved-from short string
  // keeps its old bytes past its new length.
  static void wipe(std::string& s) noexcept {
    s.resize(s.capacity());
    OPENSSL_cleanse(s.data(), s.size());
    s.clear();
  }

  std::string text_;
};

}  // namespace marlun::cloud::http
