#pragma once
// Bounds the memory of big decodes: at most two decodes whose pixel buffer is
// above 16 MiB hold it at the same time, and together no more than 512 MiB
// unless one is alone (a 50-megapixel HEIF takes some 480 MiB while libheif
// decodes it: two at once held the program near a gigabyte); smaller ones
// never wait.
//
// Waiting decodes go in turns: first come, first served within a lane, so a
// waiting decode is never passed by a later one of its lane, even a smaller
// one that would fit; the foreground lane (the photo the user is looking at)
// goes before the background one (the passes after a scan, conversion,
// export, hashing), whose waiting decodes let it pass. While the user steps
// from photo to photo (a foreground decode holds a slot, waits, or ended less
// than kForegroundQuiet ago) no such background decode starts, so the next
// step finds the gate free rather than behind a 50-megapixel thumbnail; the
// image pools' own requests (the grid's thumbnails) are not held back.
//
// A slot counts what its decode holds until the picture it made is freed:
// the decoder's working memory, then the picture itself (Rgba8Image::hold),
// and what an encoder adds.
//
// A slot is held only by a LargeDecodeSlot, which gives it back when it dies,
// on success, error and exception alike: one leaked slot would make every
// later large decode wait for ever.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace marlun::decode {

inline constexpr std::uint64_t kLargeDecodeBytes = 16 * 1024 * 1024;
inline constexpr unsigned kLargeDecodeSlots = 2;
inline constexpr std::uint64_t kLargeDecodeBudgetBytes = 512ull * 1024 * 1024;
inline constexpr std::chrono::milliseconds kForegroundQuiet{2000};

// Whom a decode is for.
enum class DecodeLane : std::uint8_t {
  Foreground,  // the viewer's preview, quick look, the item's detail, compare
  Background,  // everything else
};

// Thrown instead of waiting by a decode on a thread whose turn may not wait
// (a worker of the image pools, which lines its request up and serves the
// next one meanwhile). Nothing is held when it is thrown. Not a
// std::exception, so that no decoder's handler of library errors takes it
// for one.
class LargeDecodeGate;
struct LargeDecodeBusy {
  LargeDecodeGate* gate = nullptr;
  std::uint64_t bytes = 0;
  DecodeLane lane = DecodeLane::Background;
};

namespace detail {
struct GateEntry;
}

// A place in the gate's line without a thread waiting in it. Once admitted
// it counts as a held slot, which the first large decode of a turn that
// carries it takes over; a ticket that goes before that gives its place or
// its slot back.
class GateTicket {
 public:
  GateTicket() = default;
  ~GateTicket() { reset(); }
  GateTicket(GateTicket&& other) noexcept = default;
  GateTicket& operator=(GateTicket&& other) noexcept;
  GateTicket(const GateTicket&) = delete;
  GateTicket& operator=(const GateTicket&) = delete;

  // Also true for a ticket that never needed a place.
  bool admitted() const;
  // `wake` runs once the ticket is admitted: at once, on this thread, when it
  // already is; else on the thread whose release let it in, outside the gate.
  void on_admitted(std::function<void()> wake);
  void reset();

 private:
  friend class LargeDecodeGate;
  GateTicket(LargeDecodeGate* gate, std::shared_ptr<detail::GateEntry> entry) : gate_(gate), entry_(std::move(entry)) {}
  LargeDecodeGate* gate_ = nullptr;
  std::shared_ptr<detail::GateEntry> entry_;
};

// How the calling thread meets the gate while this lives: the lane of its
// decodes, whether they may wait, and a ticket admitted for the work it runs.
// The lane belongs to the work, which reaches the decoders through layers
// that know nothing of it, so it is the thread's for the scope of that work.
// Without one a thread's decodes are background ones that wait.
class DecodeTurn {
 public:
  explicit DecodeTurn(DecodeLane lane, bool may_wait = true, GateTicket* admitted = nullptr);
  ~DecodeTurn();
  DecodeTurn(const DecodeTurn&) = delete;
  DecodeTurn& operator=(const DecodeTurn&) = delete;

  DecodeLane lane() const { return lane_; }

 private:
  friend class LargeDecodeGate;
  DecodeLane lane_;
  bool may_wait_;
  GateTicket* admitted_;
  const DecodeTurn* outer_;
};

// The lane of the calling thread's decodes now.
DecodeLane current_decode_lane();

struct GateFigures {
  unsigned held = 0;        // slots held, admitted tickets among them
  std::uint64_t bytes = 0;  // what they count
  std::size_t waiting_foreground = 0;
  std::size_t waiting_background = 0;
};

class LargeDecodeGate {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  LargeDecodeGate() = default;
  // Tests give the time.
  explicit LargeDecodeGate(Clock now) : now_(std::move(now)) {}
  LargeDecodeGate(const LargeDecodeGate&) = delete;
  LargeDecodeGate& operator=(const LargeDecodeGate&) = delete;

  // True when a slot was taken (bytes above kLargeDecodeBytes); may wait, without limit.
  bool acquire(std::uint64_t bytes);
  // Gives one slot back, and the bytes it was taken for; never below 0.
  void release(std::uint64_t bytes = 0);
  unsigned held() const;
  GateFigures figures() const;

  // A place in line for a decode of `bytes` that a thread will run once it is
  // admitted (at once when nothing is ahead and it fits).
  GateTicket line_up(std::uint64_t bytes, DecodeLane lane);

 private:
  friend class LargeDecodeSlot;
  friend class GateTicket;
  using Entry = std::shared_ptr<detail::GateEntry>;
  // Entries let in, with the call of each admitted ticket, to be woken once the lock is released.
  using Woken = std::vector<std::pair<Entry, std::function<void()>>>;

  // A held slot for the calling thread's turn; none for a small decode.
  Entry take(std::uint64_t bytes, bool anonymous = false);
  void give_back(const Entry& entry);
  void recount(const Entry& entry, std::uint64_t bytes);
  void drop_ticket(const Entry& entry);
  void on_admitted(const Entry& entry, std::function<void()> wake);

  // `held_back_by_quiet`: background work other than the image pools' requests.
  bool fits(std::uint64_t bytes, DecodeLane lane, bool held_back_by_quiet) const;
  bool quiet_for_foreground() const;
  bool line_ahead(DecodeLane lane) const;
  void hold(const Entry& entry);
  void unhold(const Entry& entry, Woken& woken);
  // Lets in the waiting entries at the head of the line that fit now.
  void admit(Woken& woken);
  static void wake(Woken& woken);

  Clock now_ = std::chrono::steady_clock::now;
  mutable std::mutex mutex_;
  unsigned count_ = 0;
  unsigned foreground_held_ = 0;
  std::chrono::steady_clock::time_point background_after_{};
  std::uint64_t bytes_ = 0;
  std::vector<Entry> held_;
  std::deque<Entry> waiting_[2];  // by lane, oldest first
};

// The process-wide gate every decoder shares.
LargeDecodeGate& large_decode_gate();

// A slot of a gate for one decode, or none when the buffer is small. Take it
// before allocating the buffer; it is released when the guard is destroyed,
// or when the last picture that holds it (DecodeHold) is.
class LargeDecodeSlot {
 public:
  explicit LargeDecodeSlot(std::uint64_t bytes, LargeDecodeGate& gate = large_decode_gate())
      : gate_(&gate), entry_(gate.take(bytes)) {}
  ~LargeDecodeSlot() { reset(); }
  LargeDecodeSlot(LargeDecodeSlot&& other) noexcept = default;
  LargeDecodeSlot& operator=(LargeDecodeSlot&&) = delete;
  LargeDecodeSlot(const LargeDecodeSlot&) = delete;
  LargeDecodeSlot& operator=(const LargeDecodeSlot&) = delete;

  bool holds_slot() const { return entry_ != nullptr; }
  // What the slot counts now; 0 without one.
  std::uint64_t bytes() const;
  // What the slot counts from now on, as the decode frees its working memory
  // or an encoder needs more; never waits. Without a slot it does nothing.
  void recount(std::uint64_t bytes);
  // Releases early; later calls and the destructor do nothing.
  void reset() {
    if (entry_ != nullptr) gate_->give_back(entry_);
    entry_.reset();
  }

 private:
  LargeDecodeGate* gate_;
  std::shared_ptr<detail::GateEntry> entry_;
};

}  // namespace marlun::decode
