#pragma once
// Pairing a browser extension: it asks, the application shows a six-digit
// code, the user types it into the extension, which confirms it and gets a
// bearer token. Five wrong codes cancel a pairing.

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
  SteadyTime started;
  SteadyTime expires_at;
  std::uint32_t wrong_attempts = 0;
  std::uint64_t serial = 0;
  // On the prompt since then; none while it waits for the prompt.
  std::optional<SteadyTime> shown_at;
  // A code was tried before this one's was shown: a program's, not the user's.
  bool tried_unseen = false;
  // Another request came just before it or while it waited: the prompt says so.
  bool others_asked = false;
};

// Any local program can ask to pair, so no request may keep the extension
// out. Several wait at once, each with its own code, and the prompt shows one
// code at a time: the oldest request that has not guessed. Only a shown code
// is ever compared; a request that tries a code before its own was shown is a
// program's, and never gets the prompt. Three shown pairings ending unconfirmed
// within a minute lock pairing for five minutes: then a request is shown only
// once it has waited `quiet_time` without guessing (so a program that guesses
// at once is never shown), and each further failure holds back the next code
// for `failure_pause`, which keeps guessing as slow as a lockout ever did.
struct PairingState {
  std::mutex prompt_mutex;  // before `mutex`: the host hears of the prompt in order
  std::mutex mutex;
  std::vector<PendingPairing> pending;  // oldest first, at most one shown
  std::deque<SteadyTime> failures;      // oldest first
  std::optional<SteadyTime> locked_until;
  std::optional<SteadyTime> paused_until;  // no new code is shown before
  std::optional<SteadyTime> last_start;    // of a request not yet paired
  std::uint64_t serials = 0;
  // What the host was last told: the shown pairing's serial (0: closed).
  std::uint64_t prompt_serial = 0;
  bool prompt_others = false;
  std::optional<SteadyTime> wake_at;  // the earliest timer set
  std::chrono::milliseconds code_validity{120'000};
  std::chrono::milliseconds failure_window{60'000};
  std::chrono::milliseconds lockout_length{300'000};
  std::chrono::milliseconds quiet_time{2'000};
  // A shown code left unanswered this long gives way to a request that waits.
  std::chrono::milliseconds turn_time{15'000};
  std::chrono::milliseconds failure_pause{120'000};
};

inline constexpr std::size_t kMaxPendingPairings = 8;

struct CollectServer;

// "clientName" made safe to show: controls and directional marks dropped,
// at most 64 characters, trimmed; empty becomes the default name.
std::string clean_client_name(std::string_view name);

CollectReply handle_pair_start(CollectServer& server, std::string_view body);
CollectReply handle_pair_confirm(CollectServer& server, std::string_view body);

// Counts one failure of a shown pairing; the pairing lock is held.
void record_pairing_failure(PairingState& pairing, SteadyTime now);

}  // namespace marlun::collect
