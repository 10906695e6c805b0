#include "decode/io/large_decode_gate.hpp"

namespace marlun::decode {

bool LargeDecodeGate::acquire(std::uint64_t bytes) {
  if (bytes <= kLargeDecodeBytes) return false;
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return count_ < kLargeDecodeSlots; });
  ++count_;
  return true;
}

void LargeDecodeGate::release() {
  std::lock_guard lock(mutex_);
  if (count_ > 0) --count_;
  wake_.notify_one();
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
