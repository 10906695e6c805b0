#include "cull/ml/session_pool.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace marlun::cull::ml {

SessionPool::SessionPool(ModelSession first, SessionRequest request, std::shared_ptr<PrepackedWeights> weights,
                         std::size_t pool_size, const RuntimeSlot& slot)
    : request_(std::move(request)),
      weights_(std::move(weights)),
      pool_size_(std::max<std::size_t>(pool_size, 1)),
      slot_(&slot) {
  idle_.push_back(std::move(first));
}

SessionPool::Pooled::~Pooled() {
  if (pool_ && session_) pool_->give_back(std::move(*session_));
}

std::expected<SessionPool::Pooled, MlError> SessionPool::take() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!idle_.empty()) {
      ModelSession s = std::move(idle_.back());
      idle_.pop_back();
      return Pooled(this, std::move(s));
    }
    if (open_ < pool_size_) break;
    returned_.wait(lock);
  }
  ++open_;
  lock.unlock();
  // Opened outside the lock: opening takes long and must not hold up returns.
  const PrepackedWeights* weights = request_.provider == ExecutionProviderKind::Cpu ? weights_.get() : nullptr;
  auto session = create_model_session(request_, weights, *slot_);
  if (session) return Pooled(this, std::move(*session));
  lock.lock();
  --open_;
  lock.unlock();
  // The freed place may let a waiter open a session itself.
  returned_.notify_one();
  return std::unexpected(MlError::runtime(fmt::format("{}: {}", request_.model_id, session.error())));
}

void SessionPool::give_back(ModelSession session) {
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(session));
  }
  returned_.notify_one();
}

std::size_t SessionPool::open_count() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace marlun::cull::ml
