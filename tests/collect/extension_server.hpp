#pragma once
// The extension as the collect tests play it: its Origin, the token it was
// paired with, and the set-up of a server that knows it.
#include <string_view>

#include "collect/server.hpp"
#include "core/base/sha256.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::collect {

inline constexpr std::string_view kExtension = "chrome-extension://abcdefghijklmnopabcdefghijklmnop";
inline constexpr std::string_view kToken = "tok-0123456789";

// A server for the extension on a free port with its data in `dir`; paired,
// the extension holds kToken.
inline CollectConfig extension_config(const testing::TempDir& dir, bool paired = true) {
  if (paired)
    testing::write_file(dir / "collect-tokens.json",
                        token_file_text({TokenEntry{sha256_hex_of_bytes(kToken), "Chrome", 1}}));
  CollectConfig config;
  config.allowed_origins = {std::string(kExtension)};
  config.data_dir = dir.path();
  config.first_port = 0;
  return config;
}

}  // namespace marlun::collect
