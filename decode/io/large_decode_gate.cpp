#include "decode/io/large_decode_gate.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "decode/io/rgba_image.hpp"

namespace marlun::decode {

namespace detail {

struct GateEntry {
  enum class State : std::uint8_t {
    Waiting,   // in line
    Admitted,  // a ticket let in: its slot is counted, no decode has taken it yet
    Held,      // a decode's slot
    Gone,
  };
  std::uint64_t bytes = 0;
  DecodeLane lane = DecodeLane::Background;
  State state = State::Waiting;
  bool ticket = false;                // no thread waits for it in line
  bool anonymous = false;             // taken by acquire(), given back by release()
  std::thread::id owner;              // the thread that holds it
  std::condition_variable woken;      // the thread waiting for it in line
  std::function<void()> on_admitted;  // a ticket's, run once
};

}  // namespace detail

namespace {

using EntryState = detail::GateEntry::State;

thread_local const DecodeTurn* t_turn = nullptr;

// How often a background decode held back by the foreground's quiet looks again.
constexpr std::chrono::milliseconds kQuietRecheck{100};

std::size_t lane_index(DecodeLane lane) { return lane == DecodeLane::Foreground ? 0 : 1; }

}  // namespace

DecodeTurn::DecodeTurn(DecodeLane lane, bool may_wait, GateTicket* admitted)
    : lane_(lane), may_wait_(may_wait), admitted_(admitted), outer_(t_turn) {
  t_turn = this;
}

DecodeTurn::~DecodeTurn() { t_turn = outer_; }

DecodeLane current_decode_lane() { return t_turn != nullptr ? t_turn->lane() : DecodeLane::Background; }

bool LargeDecodeGate::quiet_for_foreground() const {
  return foreground_held_ > 0 || !waiting_[0].empty() || now_() < background_after_;
}

bool LargeDecodeGate::fits(std::uint64_t bytes, DecodeLane lane, bool held_back_by_quiet) const {
  if (lane == DecodeLane::Background && held_back_by_quiet && quiet_for_foreground()) return false;
  return count_ == 0 || (count_ < kLargeDecodeSlots && bytes_ + bytes <= kLargeDecodeBudgetBytes);
}

// The foreground waits only for the foreground; the background for both.
bool LargeDecodeGate::line_ahead(DecodeLane lane) const {
  if (!waiting_[0].empty()) return true;
  return lane == DecodeLane::Background && !waiting_[1].empty();
}

void LargeDecodeGate::hold(const Entry& entry) {
  if (entry->lane == DecodeLane::Foreground) ++foreground_held_;
  ++count_;
  bytes_ += entry->bytes;
  held_.push_back(entry);
}

void LargeDecodeGate::unhold(const Entry& entry, Woken& woken) {
  const auto it = std::find(held_.begin(), held_.end(), entry);
  if (it == held_.end()) return;
  held_.erase(it);
  if (entry->lane == DecodeLane::Foreground) {
    if (foreground_held_ > 0) --foreground_held_;
    background_after_ = now_() + kForegroundQuiet;
    // The waiting background decodes look again as the quiet passes.
    for (const Entry& waiting : waiting_[1])
      if (!waiting->ticket) woken.push_back({waiting, nullptr});
  }
  if (count_ > 0) --count_;
  bytes_ -= std::min(bytes_, entry->bytes);
  if (count_ == 0) bytes_ = 0;
}

void LargeDecodeGate::admit(Woken& woken) {
  for (;;) {
    auto& line = !waiting_[0].empty() ? waiting_[0] : waiting_[1];
    if (line.empty()) return;
    Entry head = line.front();
    // First come, first served: nobody passes a head that does not fit yet.
    if (!fits(head->bytes, head->lane, !head->ticket)) return;
    line.pop_front();
    head->state = head->ticket ? EntryState::Admitted : EntryState::Held;
    hold(head);
    // A ticket's call is taken under the lock, so that dropping the ticket
    // meanwhile can neither run it twice nor free it while it runs.
    std::function<void()> call = std::move(head->on_admitted);
    head->on_admitted = nullptr;
    woken.push_back({std::move(head), std::move(call)});
  }
}

void LargeDecodeGate::wake(Woken& woken) {
  for (auto& [entry, call] : woken) {
    if (!entry->ticket)
      entry->woken.notify_one();
    else if (call)
      call();
  }
  woken.clear();
}

LargeDecodeGate::Entry LargeDecodeGate::take(std::uint64_t bytes, bool anonymous) {
  if (bytes <= kLargeDecodeBytes) return nullptr;
  const DecodeTurn* turn = t_turn;
  const DecodeLane lane = current_decode_lane();
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  // The slot a ticket of this turn was admitted for becomes this decode's.
  if (turn != nullptr && turn->admitted_ != nullptr && turn->admitted_->gate_ == this) {
    const Entry& admitted = turn->admitted_->entry_;
    if (admitted != nullptr && admitted->state == EntryState::Admitted) {
      admitted->state = EntryState::Held;
      admitted->owner = self;
      Woken woken;
      if (bytes != admitted->bytes) {
        bytes_ = bytes_ - std::min(bytes_, admitted->bytes) + bytes;
        const bool less = bytes < admitted->bytes;
        admitted->bytes = bytes;
        if (less) admit(woken);
      }
      Entry entry = admitted;
      lock.unlock();
      wake(woken);
      return entry;
    }
  }
  auto entry = std::make_shared<detail::GateEntry>();
  entry->bytes = bytes;
  entry->lane = lane;
  entry->owner = self;
  entry->anonymous = anonymous;
  // A thread that already holds a slot would wait for itself: what it needs
  // more is counted at once.
  const bool holds_one = std::any_of(held_.begin(), held_.end(),
                                     [&](const Entry& e) { return e->state == EntryState::Held && e->owner == self; });
  // Requests of the image pools (which may not wait) are what the user sees
  // too: only the other background work keeps the foreground's quiet.
  const bool may_wait = turn == nullptr || turn->may_wait_;
  if (holds_one || (!line_ahead(lane) && fits(bytes, lane, may_wait))) {
    entry->state = EntryState::Held;
    hold(entry);
    return entry;
  }
  if (!may_wait) throw LargeDecodeBusy{this, bytes, lane};
  waiting_[lane_index(lane)].push_back(entry);
  // No release ends the foreground's quiet: a waiting background decode
  // looks again as it passes.
  while (entry->state == EntryState::Waiting) {
    if (lane == DecodeLane::Background && quiet_for_foreground()) {
      entry->woken.wait_for(lock, kQuietRecheck);
      Woken woken;
      admit(woken);
      if (!woken.empty()) {
        lock.unlock();
        wake(woken);
        lock.lock();
      }
    } else {
      entry->woken.wait(lock);
    }
  }
  return entry;
}

void LargeDecodeGate::give_back(const Entry& entry) {
  Woken woken;
  {
    std::lock_guard lock(mutex_);
    if (entry->state != EntryState::Held && entry->state != EntryState::Admitted) return;
    unhold(entry, woken);
    entry->state = EntryState::Gone;
    admit(woken);
  }
  wake(woken);
}

void LargeDecodeGate::recount(const Entry& entry, std::uint64_t bytes) {
  Woken woken;
  {
    std::lock_guard lock(mutex_);
    if (entry->state != EntryState::Held) return;
    const bool less = bytes < entry->bytes;
    bytes_ = bytes_ - std::min(bytes_, entry->bytes) + bytes;
    entry->bytes = bytes;
    if (less) admit(woken);
  }
  wake(woken);
}

void LargeDecodeGate::drop_ticket(const Entry& entry) {
  Woken woken;
  std::function<void()> unused;
  {
    std::lock_guard lock(mutex_);
    switch (entry->state) {
      case EntryState::Waiting: {
        auto& line = waiting_[lane_index(entry->lane)];
        const bool was_head = !line.empty() && line.front() == entry;
        line.erase(std::remove(line.begin(), line.end(), entry), line.end());
        // Those behind a head that did not fit may fit now.
        if (was_head) admit(woken);
        break;
      }
      case EntryState::Admitted:
        unhold(entry, woken);
        admit(woken);
        break;
      case EntryState::Held:  // a decode's slot now, given back by it
      case EntryState::Gone:
        break;
    }
    if (entry->state != EntryState::Held) entry->state = EntryState::Gone;
    // Dropped outside the lock: it may own what its caller is made of.
    unused = std::move(entry->on_admitted);
    entry->on_admitted = nullptr;
  }
  wake(woken);
}

void LargeDecodeGate::on_admitted(const Entry& entry, std::function<void()> wake_up) {
  {
    std::lock_guard lock(mutex_);
    if (entry->state == EntryState::Waiting) {
      entry->on_admitted = std::move(wake_up);
      return;
    }
  }
  if (wake_up) wake_up();
}

bool LargeDecodeGate::acquire(std::uint64_t bytes) { return take(bytes, true) != nullptr; }

void LargeDecodeGate::release(std::uint64_t bytes) {
  Woken woken;
  {
    std::lock_guard lock(mutex_);
    // The one this thread took for these bytes, else any taken for them, else any.
    const auto self = std::this_thread::get_id();
    Entry chosen;
    for (auto it = held_.rbegin(); it != held_.rend() && chosen == nullptr; ++it)
      if ((*it)->anonymous && (*it)->owner == self && (*it)->bytes == bytes) chosen = *it;
    for (auto it = held_.rbegin(); it != held_.rend() && chosen == nullptr; ++it)
      if ((*it)->anonymous && (*it)->bytes == bytes) chosen = *it;
    for (auto it = held_.rbegin(); it != held_.rend() && chosen == nullptr; ++it)
      if ((*it)->anonymous) chosen = *it;
    if (chosen == nullptr) return;
    unhold(chosen, woken);
    chosen->state = EntryState::Gone;
    admit(woken);
  }
  wake(woken);
}

unsigned LargeDecodeGate::held() const {
  std::lock_guard lock(mutex_);
  return count_;
}

GateFigures LargeDecodeGate::figures() const {
  std::lock_guard lock(mutex_);
  return {count_, bytes_, waiting_[0].size(), waiting_[1].size()};
}

GateTicket LargeDecodeGate::line_up(std::uint64_t bytes, DecodeLane lane) {
  if (bytes <= kLargeDecodeBytes) return {};
  auto entry = std::make_shared<detail::GateEntry>();
  entry->bytes = bytes;
  entry->lane = lane;
  entry->ticket = true;
  std::lock_guard lock(mutex_);
  if (!line_ahead(lane) && fits(bytes, lane, false)) {
    entry->state = EntryState::Admitted;
    hold(entry);
  } else {
    waiting_[lane_index(lane)].push_back(entry);
  }
  return GateTicket(this, std::move(entry));
}

LargeDecodeGate& large_decode_gate() {
  static LargeDecodeGate* gate = new LargeDecodeGate();  // never destroyed: decodes may run at exit
  return *gate;
}

GateTicket& GateTicket::operator=(GateTicket&& other) noexcept {
  if (this != &other) {
    reset();
    gate_ = std::exchange(other.gate_, nullptr);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

bool GateTicket::admitted() const {
  if (entry_ == nullptr) return true;
  std::lock_guard lock(gate_->mutex_);
  return entry_->state != EntryState::Waiting;
}

void GateTicket::on_admitted(std::function<void()> wake) {
  if (entry_ == nullptr) {
    if (wake) wake();
    return;
  }
  gate_->on_admitted(entry_, std::move(wake));
}

void GateTicket::reset() {
  if (entry_ != nullptr) gate_->drop_ticket(entry_);
  entry_.reset();
  gate_ = nullptr;
}

std::uint64_t LargeDecodeSlot::bytes() const {
  if (entry_ == nullptr) return 0;
  std::lock_guard lock(gate_->mutex_);
  return entry_->state == EntryState::Held ? entry_->bytes : 0;
}

void LargeDecodeSlot::recount(std::uint64_t bytes) {
  if (entry_ != nullptr) gate_->recount(entry_, bytes);
}

DecodeHold::DecodeHold(LargeDecodeSlot slot) {
  if (slot.holds_slot()) slot_ = std::make_shared<LargeDecodeSlot>(std::move(slot));
}

bool DecodeHold::holds_slot() const { return slot_ != nullptr && slot_->holds_slot(); }

std::uint64_t DecodeHold::bytes() const { return slot_ != nullptr ? slot_->bytes() : 0; }

void DecodeHold::recount(std::uint64_t bytes) const {
  if (slot_ != nullptr) slot_->recount(bytes);
}

}  // namespace marlun::decode
