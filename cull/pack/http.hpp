#pragma once
// A small HTTP client over libcurl for the pack download: no redirects
// followed, http and https only, certificates checked, and a read timeout
// that ends a transfer after that long without a byte.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "cull/pack/hashing_reader.hpp"

namespace marlun::cull::pack {

struct HttpSettings {
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds read_timeout;
};
inline constexpr HttpSettings kLinkRequestSettings{std::chrono::seconds(20), std::chrono::seconds(30)};
inline constexpr HttpSettings kFileDownloadSettings{std::chrono::seconds(20), std::chrono::seconds(60)};

// A response whose body is read as it arrives. Opening returns once the
// status is known (the first body bytes are in, or the transfer is over).
class HttpResponse final : public ByteSource {
 public:
  // The transport's error text when no response arrives.
  static std::expected<std::unique_ptr<HttpResponse>, std::string> get(const std::string& url,
                                                                       const HttpSettings& settings);
  static std::expected<std::unique_ptr<HttpResponse>, std::string> post_json(const std::string& url,
                                                                             const std::string& body,
                                                                             const HttpSettings& settings);
  ~HttpResponse() override;
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  long status() const;
  ReadResult read(std::span<std::uint8_t> dest) override;
  // The whole body up to `max` bytes; longer bodies are refused.
  std::expected<std::string, std::string> read_all(std::size_t max);

  struct State;

 private:
  explicit HttpResponse(std::unique_ptr<State> s);
  std::unique_ptr<State> state_;
};

}  // namespace marlun::cull::pack
