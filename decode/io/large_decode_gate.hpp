#pragma once
// Bounds the memory of big decodes: at most two decodes whose pixel buffer is
// above 16 MiB hold it at the same time, and together no more than 512 MiB
// unless one is alone (a 50-megapixel HEIF's planes take some 400 MiB: two at
// once held the program near a gigabyte); smaller ones never wait.
//
// A slot is held only by a LargeDecodeSlot, which gives it back when it dies,
// on success, error and exception alike: one leaked slot would make every
// later large decode wait for ever.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace marlun::decode {

inline constexpr std::uint64_t kLargeDecodeBytes = 16 * 1024 * 1024;
inline constexpr unsigned kLargeDecodeSlots = 2;
inline constexpr std::uint64_t kLargeDecodeBudgetBytes = 512ull * 1024 * 1024;

class LargeDecodeGate {
 public:
  // True when a slot was taken (bytes above kLargeDecodeBytes); may wait, without limit.
  bool acquire(std::uint64_t bytes);
  // Gives one slot back, and the bytes it was taken for; never below 0.
  void release(std::uint64_t bytes = 0);
  unsigned held() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  unsigned count_ = 0;
  std::uint64_t bytes_ = 0;
};

// The process-wide gate every decoder shares.
LargeDecodeGate& large_decode_gate();

// A slot of a gate for one decode, or none when the buffer is small. Take it
// before allocating the buffer; it is released when the guard is destroyed.
class LargeDecodeSlot {
 public:
  explicit LargeDecodeSlot(std::uint64_t bytes, LargeDecodeGate& gate = large_decode_gate())
      : gate_(gate.acquire(bytes) ? &gate : nullptr), bytes_(bytes) {}
  ~LargeDecodeSlot() { reset(); }
  LargeDecodeSlot(LargeDecodeSlot&& other) noexcept : gate_(other.gate_), bytes_(other.bytes_) {
    other.gate_ = nullptr;
  }
  LargeDecodeSlot& operator=(LargeDecodeSlot&&) = delete;
  LargeDecodeSlot(const LargeDecodeSlot&) = delete;
  LargeDecodeSlot& operator=(const LargeDecodeSlot&) = delete;

  bool holds_slot() const { return gate_ != nullptr; }
  // Releases early; later calls and the destructor do nothing.
  void reset() {
    if (gate_ != nullptr) gate_->release(bytes_);
    gate_ = nullptr;
  }

 private:
  LargeDecodeGate* gate_;
  std::uint64_t bytes_;
};

}  // namespace marlun::decode
