#include "decode/io/large_decode_gate.hpp"

#include <algorithm>

namespace marlun::decode {

bool LargeDecodeGate::acquire(std::uint64_t bytes) {
  if (bytes <= kLargeDecodeBytes) return false;
  std::unique_lock lock(mutex_);
  wake_.wait(lock,
             [&] { return count_ == 0 || (count_ < kLargeDecodeSlots && bytes_ + bytes <= kLargeDecodeBudgetBytes); });
  ++count_;
  bytes_ += bytes;
  return true;
}

void LargeDecodeGate::release(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  if (count_ > 0) --count_;
  bytes_ -= std::min(bytes_, bytes);
  if (count_ == 0) bytes_ = 0;
  // A waiter of a large decode may be behind one that still does not fit.
  wake_.notify_all();
}

unsigned LargeDecodeGate::held() const {
  std::lock_guard lock(mutex_);
  return count_;
}

LargeDecodeGate& large_decode_gate() {
  static LargeDecodeGate* gate = new LargeDecodeGate();  // never destroyed: decodes may run at exit
  return *gate;
}

}  // namespace marlun::decode
