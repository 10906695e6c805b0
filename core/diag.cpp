#include "core/diag.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace marlun::diag {

namespace {
std::mutex g_mutex;
std::shared_ptr<const Receiver> g_receiver;  // null: nothing installed
}  // namespace

Receiver set_receiver(Receiver r) {
  auto next = r ? std::make_shared<const Receiver>(std::move(r)) : nullptr;
  std::shared_ptr<const Receiver> prev;
  {
    std::lock_guard lock(g_mutex);
    prev = std::exchange(g_receiver, std::move(next));
  }
  return prev ? *prev : Receiver{};
}

void emit(Level level, std::string_view text) {
  std::shared_ptr<const Receiver> r;
  {
    std::lock_guard lock(g_mutex);
    r = g_receiver;
  }
  // Called outside the lock, so a receiver may emit or swap receivers itself.
  if (r) (*r)(level, text);
}

}  // namespace marlun::diag
