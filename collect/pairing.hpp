#pragma once
// Pairing a browser extension: it asks, the application shows a six-digit
// code, the user types it into the extension, which confirms it and gets a
// bearer token. Five wrong codes cancel a pairing; three pairings that end
// unconfirmed within a minute lock pairing for five minutes.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collect/auth.hpp"
#include "collect/http.hpp"
#include "core/base/base64url.hpp"
#include "core/base/secret_text.hpp"

namespace marlun::collect {

using SteadyTime = std::chrono::steady_clock::time_point;

// What pairing reads of the world, so tests can set the time and the dice.
struct PairingWorld {
  std::function<SteadyTime()> now = std::chrono::steady_clock::now;
  std::function<std::int64_t()> wall_ms;  // since the Unix epoch; empty: the system clock
  // Fills from the system's cryptographic source; empty: platform::fill_random.
  std::function<std::expected<void, std::string>(std::span<unsigned char>)> random;
  // Runs `body` once after `delay`; empty: nothing is scheduled and an
  // expired code is noticed by the next request.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> body)> after;
  // Replaces the token file with these entries; empty: write_token_file.
  std::function<std::expected<void, std::string>(const std::filesystem::path&, const std::vector<TokenEntry>&)>
      write_tokens;
};

struct PendingPairing {
  SecretText pairing_id;  // 22 characters, URL-safe Base64 of 16 random bytes
  SecretText code;        // six digits
  std::string client_name;
  SteadyTime expires_at;
  std::uint32_t wrong_attempts = 0;
};

struct PairingState {
  std::mutex mutex;
  std::optional<PendingPairing> pending;
  std::deque<SteadyTime> failures;  // oldest first
  std::optional<SteadyTime> locked_until;
  std::chrono::milliseconds code_validity{120'000};
  std::chrono::milliseconds failure_window{60'000};
  std::chrono::milliseconds lockout_length{300'000};
};

struct CollectServer;

// "clientName" made safe to show: controls and directional marks dropped,
// at most 64 characters, trimmed; empty becomes the default name.
std::string clean_client_name(std::string_view name);

CollectReply handle_pair_start(CollectServer& server, std::string_view body);
CollectReply handle_pair_confirm(CollectServer& server, std::string_view body);

// Ends the pending pairing when its code has expired (and, given an id, when
// it is that pairing); true when it ended one.
bool expire_pairing_if_due(PairingState& pairing, SteadyTime now, std::optional<std::string_view> pairing_id);
// Counts one failure; the pairing lock is held.
void record_pairing_failure(PairingState& pairing, SteadyTime now);

}  // namespace marlun::collect
