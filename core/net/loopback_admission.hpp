#pragma once
// Who may come into a loopback door and who gives way: the policy the one
// loopback server (loopback_server.hpp) follows, apart from its sockets.
//
// Every local account can reach 127.0.0.1, and the door serves only this
// account's programs. So each connection is counted from its accept to its
// close by the account that owns the socket at its other end (the system
// says so, see `PeerAccount`): another account holds at most a share of the
// door's unfinished heads and answered connections still closing, and one
// beyond it is closed at the accept, unanswered, pushing out nothing. A
// newcomer of this account past the door's bounds pushes out this account's
// oldest; another account's never pushes out one of this account's.
//
// Of the requests past their verdict the policy keeps the slots: a few in
// service, each client's share of them and the requests waiting for one,
// and the shares that requests of one kind hold together.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace marlun::net {

// The account at the other end of a connection.
struct PeerAccount {
  enum class Kind : std::uint8_t {
    Own,      // the account this program runs as
    Other,    // another account, `uid`
    Unknown,  // the system could not tell: counted as one more other account
  };
  Kind kind = Kind::Own;
  std::uint32_t uid = 0;

  static PeerAccount own() { return {}; }
  static PeerAccount other(std::uint32_t uid) { return {Kind::Other, uid}; }
  static PeerAccount unknown() { return {Kind::Unknown, 0}; }
  bool is_own() const { return kind == Kind::Own; }
  friend bool operator==(const PeerAccount&, const PeerAccount&) = default;
};

// The account that owns the socket bound at `address`:`port` (IPv4, host
// order) and connected to 127.0.0.1:`server_port`. Called on the door's
// accept threads, one connection after another on each; a first call with
// address 0 when each starts may set up what the later ones reuse.
using AccountLookup = std::function<PeerAccount(std::uint32_t address, std::uint16_t port, std::uint16_t server_port)>;

// The program's loopback doors (the collect door, the AI bridge, the media
// relay and the outside tunnel) each keep at most this share of the
// descriptors the process may open for connections whose head is still
// arriving and those answered and still closing: together half of them, the
// rest for the library, its caches and the web engine, whatever another
// program does to every door at once.
inline constexpr std::uint64_t kDoorDescriptorShare = 8;

// The bound of unfinished connections of a door that would keep `wanted`,
// in a process that may open `open_files` descriptors (0: unknown).
constexpr std::size_t door_unfinished_bound(std::size_t wanted, std::uint64_t open_files) {
  if (open_files == 0) return wanted;
  const std::uint64_t share = open_files / kDoorDescriptorShare;
  return static_cast<std::size_t>(share < wanted ? share : wanted);
}

// Of a door's bound of unfinished heads, what one other account (or the
// connections of no known account, together) may hold with its answered
// connections still closing, and what all other accounts together may.
constexpr std::size_t other_account_share(std::size_t bound) { return bound / 4 > 0 ? bound / 4 : 1; }
constexpr std::size_t other_accounts_share(std::size_t bound) { return bound / 2 > 0 ? bound / 2 : 1; }

// A part of the slots in service that requests of one kind share (those
// of no known client, say): at most `slots` of them at once.
struct LoopbackShare {
  std::string key;
  std::size_t slots = 0;
};

struct AdmissionSettings {
  std::size_t max_in_service = 32;
  std::size_t max_per_client = 32;
  std::size_t max_waiting_per_client = 32;
  std::size_t max_unfinished = 1024;
  std::size_t max_unfinished_bytes = 32 * 1024 * 1024;
  // The descriptors the process may open now (0: unknown), asked each time a
  // bound is weighed, so a limit the program raises after the door opened
  // counts from then on.
  std::function<std::uint64_t()> open_file_limit;
};

class LoopbackAdmission {
 public:
  // Where a connection stands: still arriving, in service, waiting for one of
  // its client's slots, or answered or being turned away (told late, busy or
  // crowded) and closing.
  enum class Pool { None, Unfinished, Served, Waiting, Leaving };

  // What the policy knows of one connection; the server keeps one in each.
  struct Entry {
    PeerAccount account;
    bool counted = false;  // since its accept, until it leaves the door
    Pool pool = Pool::None;
    std::size_t bytes = 0;            // received, while unfinished
    std::string client;               // as the protocol named it; empty while unknown
    std::vector<std::string> shares;  // the keys of those it counts in
  };

  explicit LoopbackAdmission(AdmissionSettings settings) : settings_(std::move(settings)) {}
  LoopbackAdmission(const LoopbackAdmission&) = delete;
  LoopbackAdmission& operator=(const LoopbackAdmission&) = delete;

  // ---- any thread: the accepts ----

  // Whether a connection just accepted from `account` comes in; counted from
  // then on until its entry moves to None (or `release`). Another account's
  // beyond its share does not: it is to be closed at once, unanswered.
  bool admit_at_accept(const PeerAccount& account);
  // One admitted that closed before it had an entry.
  void release(const PeerAccount& account);

  // ---- the I/O thread ----

  // Every slot in service is taken: a newcomer is told busy at once.
  bool all_slots_taken() const { return served_ >= settings_.max_in_service; }

  enum class Slot {
    Serve,         // it holds a slot from now on
    Wait,          // its client holds its share: it waits, untouched, for one of them
    Busy,          // every slot is taken: told busy
    ShareFull,     // a share it counts in is full: told crowded
    NoRoomToWait,  // its client has as many waiting as may: told crowded
  };
  Slot slot_for(std::string_view client, const std::vector<LoopbackShare>& shares) const;
  // A waiting request of `client` may now take a slot.
  bool may_resume(std::string_view client) const;

  // Moves the connection to `pool`; to None when it leaves the door.
  void move(Entry& entry, Pool pool);
  // Bytes it was sent (or, negative, taken from it) while unfinished.
  void received(Entry& entry, std::ptrdiff_t bytes);

  // Which connection gives way for one of `account` that has just come in
  // or been sent more, while any bound is passed: the oldest of the pool
  // named, or none. Once a first gave way (`giving_way`), down to a little
  // below the bounds, so that the next newcomers each find room without a
  // push-out of their own. Another account's newcomer pushes out only other
  // accounts' heads.
  enum class GiveWay { None, OwnUnfinished, OthersUnfinished, Leaving };
  GiveWay give_way(const PeerAccount& account, bool giving_way) const;
  // The process had no descriptor for someone waiting to be accepted, whose
  // account is not known yet: other accounts' heads first, then those
  // answered and closing, then this account's.
  GiveWay give_way_for_descriptors() const;

  // The door's bound of unfinished heads now, from the descriptor limit.
  std::size_t unfinished_bound() const;
  // Any thread: the unfinished heads and the answered connections still
  // closing that the door holds now.
  std::size_t held_now() const { return held_now_.load(std::memory_order_relaxed); }

 private:
  std::uint64_t open_files() const;
  static std::uint64_t key_of(const PeerAccount& account);

  AdmissionSettings settings_;
  // The limit as last read, and when (steady clock ticks; far past: never).
  mutable std::atomic<std::uint64_t> limit_{0};
  mutable std::atomic<std::int64_t> limit_read_at_{std::numeric_limits<std::int64_t>::min() / 2};
  // Held by each other account (and the unknown, as one) from accept to close.
  mutable std::mutex accounts_mutex_;
  std::map<std::uint64_t, std::size_t> held_by_account_;
  std::size_t held_by_others_ = 0;
  // I/O thread only.
  std::size_t served_ = 0;
  std::map<std::string, std::size_t, std::less<>> served_by_client_;
  std::map<std::string, std::size_t, std::less<>> served_in_share_;
  std::map<std::string, std::size_t, std::less<>> waiting_by_client_;
  std::size_t own_unfinished_ = 0;
  std::size_t others_unfinished_ = 0;
  std::size_t unfinished_bytes_ = 0;
  std::size_t leaving_ = 0;
  std::atomic<std::size_t> held_now_{0};
};

}  // namespace marlun::net
