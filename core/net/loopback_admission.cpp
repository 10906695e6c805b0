/*
 * Keeps the counts a door is judged by and answers from them; it closes no connection itself, but
 * names the pool one should be taken from. The counts by account sit behind a mutex because accept
 * threads change them, while the pool counts have no lock and belong to the I/O thread. A
 * connection is counted in admit_at_accept(), passes through the pools by move(), and gives its
 * account's place back when moved to None. The questions, slot_for() and give_way(), change no
 * count: a decision takes effect only once the caller moves the entry.
 */
#include "core/net/loopback_admission.hpp"

#include <algorithm>

namespace marlun::net {

namespace {

// Unfinished heads pushed out together at most: room for the newcomers that
// follow, without one push-out (and one wake-up) each.
constexpr std::size_t kGiveWayBatch = 64;
// How long a descriptor limit read stands.
constexpr std::chrono::steady_clock::duration kLimitFreshness = std::chrono::milliseconds(100);

// Past `bound`, or, once some gave way, past a little below it.
bool past_bound(std::size_t held, std::size_t bound, std::size_t margin, bool giving_way) {
  // With bound 1024 and margin 16, pushing out starts at 1025 held and, once begun, goes on until
  // 1008 are left. The min keeps the unsigned subtraction from wrapping when the margin exceeds
  // the bound.
  return giving_way ? held > bound - std::min(margin, bound) : held > bound;
}

void count_up(std::map<std::string, std::size_t, std::less<>>& counts, const std::string& key) { ++counts[key]; }

void count_down(std::map<std::string, std::size_t, std::less<>>& counts, const std::string& key) {
  auto it = counts.find(key);
  if (it == counts.end()) return;
  // A count that reaches zero is erased, so the map holds only keys in use rather than every
  // client name ever seen.
  if (--it->second == 0) counts.erase(it);
}

std::size_t held_in_count(const std::map<std::string, std::size_t, std::less<>>& counts, std::string_view key) {
  auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second;
}

}  // namespace

std::uint64_t LoopbackAdmission::open_files() const {
  if (!settings_.open_file_limit) return 0;
  // Asked at every accept: the limit read again a few times a second is as
  // good, and costs the accepts nothing.
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  // The stamp starts at half the type's minimum: the first call finds it stale and reads the
  // limit, and the subtraction does not overflow.
  if (now - limit_read_at_.load(std::memory_order_relaxed) > kLimitFreshness.count()) {
    limit_.store(settings_.open_file_limit(), std::memory_order_relaxed);
    limit_read_at_.store(now, std::memory_order_relaxed);
  }
  return limit_.load(std::memory_order_relaxed);
}

std::size_t LoopbackAdmission::unfinished_bound() const {
  // Wanting 1024 with 4096 descriptors gives 4096 / 8 = 512. A limit under 8 would give 0, so the
  // result is raised to 1 and the door can still take a connection.
  return std::max<std::size_t>(door_unfinished_bound(std::max<std::size_t>(settings_.max_unfinished, 1), open_files()),
                               1);
}

// The key for unknown accounts is 2^32, one past the largest 32-bit uid, so it can never collide
// with a real account.
std::uint64_t LoopbackAdmission::key_of(const PeerAccount& account) {
  // Every connection of no known account counts as one account.
  return account.kind == PeerAccount::Kind::Unknown ? (std::uint64_t{1} << 32) : account.uid;
}

bool LoopbackAdmission::admit_at_accept(const PeerAccount& account) {
  if (account.is_own()) return true;
  // Worked out before the lock is taken, so the settings' limit callback never runs while the
  // mutex is held.
  const std::size_t bound = unfinished_bound();
  std::lock_guard lock(accounts_mutex_);
  auto [it, fresh] = held_by_account_.try_emplace(key_of(account), 0);
  // With a bound of 512, one account may hold 128 and all others together 256. Test and increment
  // share one lock, so two accept threads cannot both take the last place.
  if (it->second >= other_account_share(bound) || held_by_others_ >= other_accounts_share(bound)) {
    // A refused newcomer leaves no zero entry behind.
    if (fresh) held_by_account_.erase(it);
    return false;
  }
  ++it->second;
  ++held_by_others_;
  return true;
}

void LoopbackAdmission::release(const PeerAccount& account) {
  if (account.is_own()) return;
  std::lock_guard lock(accounts_mutex_);
  auto it = held_by_account_.find(key_of(account));
  // Returning here leaves the total alone, which keeps held_by_others_ equal to the sum of the
  // map's counts.
  if (it == held_by_account_.end()) return;
  if (--it->second == 0) held_by_account_.erase(it);
  --held_by_others_;
}

// The order decides the answer: a full door comes before a full share, and that before the
// client's own limit. With 4 slots and 2 waiting places per client, and room elsewhere, a client's
// fifth request waits and its seventh finds no room.
LoopbackAdmission::Slot LoopbackAdmission::slot_for(std::string_view client,
                                                    const std::vector<LoopbackShare>& shares) const {
  if (all_slots_taken()) return Slot::Busy;
  for (const LoopbackShare& share : shares)
    if (held_in_count(served_in_share_, share.key) >= share.slots) return Slot::ShareFull;
  // A request with no client name skips this limit, so it never waits.
  if (!client.empty() && held_in_count(served_by_client_, client) >= settings_.max_per_client)
    return held_in_count(waiting_by_client_, client) >= settings_.max_waiting_per_client ? Slot::NoRoomToWait
                                                                                         : Slot::Wait;
  return Slot::Serve;
}

bool LoopbackAdmission::may_resume(std::string_view client) const {
  return !all_slots_taken() && held_in_count(served_by_client_, client) < settings_.max_per_client;
}

void LoopbackAdmission::received(Entry& entry, std::ptrdiff_t bytes) {
  entry.bytes = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(entry.bytes) + bytes);
  // Outside Unfinished only the entry's own figure changes; the door's total holds just the bytes
  // of unfinished entries, which move() adds and subtracts whole.
  if (entry.pool != Pool::Unfinished) return;
  unfinished_bytes_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(unfinished_bytes_) + bytes);
}

// Leaves the old pool's counts, then enters the new one's. The entry's account, client and shares
// must stay unchanged while it is in a pool, since leaving counts down under the same keys that
// entering counted up.
void LoopbackAdmission::move(Entry& entry, Pool pool) {
  if (entry.pool == pool) return;
  const bool own = entry.account.is_own();
  switch (entry.pool) {
    case Pool::Unfinished:
      --(own ? own_unfinished_ : others_unfinished_);
      unfinished_bytes_ -= entry.bytes;
      break;
    case Pool::Served:
      --served_;
      if (!entry.client.empty()) count_down(served_by_client_, entry.client);
      for (const std::string& share : entry.shares) count_down(served_in_share_, share);
      break;
    case Pool::Waiting:
      count_down(waiting_by_client_, entry.client);
      break;
    case Pool::Leaving:
      --leaving_;
      break;
    case Pool::None:
      break;
  }
  entry.pool = pool;
  switch (pool) {
    case Pool::Unfinished:
      ++(own ? own_unfinished_ : others_unfinished_);
      unfinished_bytes_ += entry.bytes;
      break;
    case Pool::Served:
      ++served_;
      if (!entry.client.empty()) count_up(served_by_client_, entry.client);
      for (const std::string& share : entry.shares) count_up(served_in_share_, share);
      break;
    case Pool::Waiting:
      count_up(waiting_by_client_, entry.client);
      break;
    case Pool::Leaving:
      ++leaving_;
      break;
    case Pool::None:
      // Clearing the flag keeps the account's place from being given back twice.
      if (entry.counted) release(entry.account);
      entry.counted = false;
      break;
  }
  // Served and waiting connections are left out. The sum is published as an atomic because accept
  // threads read it while the plain counters change here.
  held_now_.store(own_unfinished_ + others_unfinished_ + leaving_, std::memory_order_relaxed);
}

LoopbackAdmission::GiveWay LoopbackAdmission::give_way(const PeerAccount& account, bool giving_way) const {
  const std::size_t bound = unfinished_bound();
  // A bound of 1024 gives a margin of 16; below 64 the margin is 0, and from 4096 up it stays at
  // 64.
  const std::size_t margin = std::min(kGiveWayBatch, bound / 64);
  const std::size_t bytes = settings_.max_unfinished_bytes;
  const std::size_t byte_margin = bytes / 64;
  const std::size_t unfinished = own_unfinished_ + others_unfinished_;
  const bool own = account.is_own();
  const GiveWay own_first = own_unfinished_ > 0      ? GiveWay::OwnUnfinished
                            : others_unfinished_ > 0 ? GiveWay::OthersUnfinished
                                                     : GiveWay::None;
  const GiveWay others_only = others_unfinished_ > 0 ? GiveWay::OthersUnfinished : GiveWay::None;
  const bool too_many = past_bound(unfinished, bound, margin, giving_way) ||
                        past_bound(unfinished_bytes_, bytes, byte_margin, giving_way);
  if (own && too_many) return own_first;
  // Other accounts can pass their half while the door still has room: with a bound of 1024, their
  // 513th head makes one of theirs give way.
  if (!own && (too_many || past_bound(others_unfinished_, other_accounts_share(bound), margin, giving_way)))
    return others_only;
  // Answered connections still closing count in the door's share of the
  // descriptors too: past it the oldest of them goes first. Other accounts
  // hold at most half of that share, so only this account's newcomers pass it.
  if (const std::uint64_t files = open_files(); own && files > 0) {
    const auto share = static_cast<std::size_t>(std::max<std::uint64_t>(files / kDoorDescriptorShare, 1));
    // With 4096 descriptors the share is 512 and the margin 8: 500 unfinished and 13 leaving make
    // 513, so a leaving one goes, and this continues down to 504.
    if (past_bound(unfinished + leaving_, share, std::min(kGiveWayBatch, share / 64), giving_way))
      return leaving_ > 0 ? GiveWay::Leaving : own_first;
  }
  return GiveWay::None;
}

// No bound is weighed, as closing any one connection frees a descriptor. Requests in service or
// waiting are never named, so a door holding only those answers None.
LoopbackAdmission::GiveWay LoopbackAdmission::give_way_for_descriptors() const {
  if (others_unfinished_ > 0) return GiveWay::OthersUnfinished;
  if (leaving_ > 0) return GiveWay::Leaving;
  if (own_unfinished_ > 0) return GiveWay::OwnUnfinished;
  return GiveWay::None;
}

}  // namespace marlun::net
