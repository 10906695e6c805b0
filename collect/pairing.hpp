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
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collect/auth.hpp"
#include "collect/http.hpp"
#include "core/base/base64url.hpp"
#include "core/base/secret_text.hpp"
#include "platform/os/socket_peer.hpp"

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
  // Who holds the other end of a connection from this IPv4 address and
  // port; empty: asked of the system.
  std::function<platform::PeerProgram(std::uint32_t address, std::uint16_t port)> program_of;
  // Replaces the token file with these entries; empty: write_token_file.
  TokenList::Writer write_tokens;
};

struct PendingPairing {
  SecretText pairing_id;  // 22 characters, URL-safe Base64 of 16 random bytes
  SecretText code;        // six digits
  std::string client_name;
  platform::PeerProgram asker;
  SteadyTime started;
  SteadyTime expires_at;
  std::uint32_t wrong_attempts = 0;
  std::uint64_t serial = 0;
  // On the prompt since then; none while another code is shown.
  std::optional<SteadyTime> shown_at{};
  // When its last turn on the prompt began; none while it was never shown.
  std::optional<SteadyTime> last_turn{};
  // A code was tried before this one's was ever shown: a program's, not the user's.
  bool tried_unseen = false;
  // Another program asked just before it or while it waited: the prompt says so.
  bool others_asked = false;
};

// What one program's pairings have come to.
struct PairingProgram {
  std::deque<SteadyTime> failures;  // within the failure window, oldest first
  std::optional<SteadyTime> locked_until;
  std::optional<SteadyTime> last_failure;
  std::optional<SteadyTime> last_start;  // of a request not yet paired
};

// Any local program can ask to pair in the extension's name, so pairing is
// kept per asker: each other account is one, and so is each program of this
// account (the one that holds the other end of the connection, every copy of
// a program under a new name counted as one, and one that cannot be seen
// counted as one of its own). An asker has at most one request waiting, and
// its failures lock out only itself, after the same three in a minute as
// ever. Another account's request never takes the place of, nor stands in
// the way of, one of this account's. A code is compared only once it has
// been shown. The prompt shows one code at a time and names who asks; a
// request is taken only when its code can be up within `first_look` (a newer
// one is told a pairing is in progress), and takes the prompt once the shown
// code has been up that long; codes shown before take turns of `turn_time`.
// But this account's code keeps the prompt from other accounts' codes until
// it is typed or expires (their requests are told a pairing is in
// progress meanwhile), and this account's request takes the prompt from
// another account's code at once.
// What keeps guessing slow whatever the number of askers: at most four new
// codes of this account's programs that did not pair are shown in any
// `code_budget_window`, the last of them kept for those that have not failed
// within `failure_memory`, and at most three of other accounts and unknown
// connections, counted apart so that they never take a place this account's
// programs need; a request the budget holds back is told when to ask again.
// So other accounts, web pages and single programs cannot keep the extension
// from pairing. A process of this account can borrow the names of as many
// programs as it likes, and so delay pairing; it cannot pair without the code
// the prompt shows, and the prompt names each program whose code it shows.
struct PairingState {
  std::mutex prompt_mutex;  // before `mutex`: the host hears of the prompt in order
  std::mutex mutex;
  std::vector<PendingPairing> pending;             // oldest first, at most one shown, one per program
  std::map<std::string, PairingProgram> programs;  // by identity
  // First showings within the budget's window, oldest first, with the
  // pairing's serial: a code that paired gives its place back. This
  // account's programs', and other accounts' and unknown connections'.
  std::deque<std::pair<SteadyTime, std::uint64_t>> new_codes;
  std::deque<std::pair<SteadyTime, std::uint64_t>> foreign_codes;
  std::uint64_t serials = 0;
  // What the host was last told: the shown pairing's serial (0: closed).
  std::uint64_t prompt_serial = 0;
  bool prompt_others = false;
  std::optional<SteadyTime> wake_at;  // the earliest timer set
  std::chrono::milliseconds code_validity{120'000};
  std::chrono::milliseconds failure_window{60'000};
  std::chrono::milliseconds lockout_length{300'000};
  std::chrono::milliseconds first_look{5'000};
  std::chrono::milliseconds turn_time{15'000};
  std::chrono::milliseconds code_budget_window{400'000};
  // How long a failure keeps its program to three of the four new codes:
  // long enough that a few programs taking turns cannot keep the fourth.
  std::chrono::milliseconds failure_memory{3'600'000};
};

inline constexpr std::size_t kMaxPendingPairings = 8;
inline constexpr std::size_t kNewCodesPerWindow = 4;
inline constexpr std::size_t kForeignCodesPerWindow = 3;

struct CollectServer;

// "clientName" made safe to show: controls and directional marks dropped,
// at most 64 characters, trimmed; empty becomes the default name.
std::string clean_client_name(std::string_view name);

CollectReply handle_pair_start(CollectServer& server, std::string_view body, platform::PeerProgram asking);
CollectReply handle_pair_confirm(CollectServer& server, std::string_view body);

}  // namespace marlun::collect
