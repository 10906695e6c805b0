#pragma once
// The sessions of one loaded model, shared by the worker threads of a run:
// each worker takes a session for one model run and gives it back. Sessions
// are opened lazily, only when all are busy, up to the pool's size; a taker
// that finds the pool full waits for one to come back.

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "cull/errors.hpp"
#include "cull/ml/runtime.hpp"

namespace marlun::cull::ml {

class SessionPool {
 public:
  // Starts with `first` idle and one session open. `pool_size` is at least 1.
  SessionPool(ModelSession first, SessionRequest request, std::shared_ptr<PrepackedWeights> weights,
              std::size_t pool_size, const RuntimeSlot& slot = runtime_slot());
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;

  // A session for the holder alone; it goes back to the pool when this dies.
  class Pooled {
   public:
    Pooled(Pooled&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)), session_(std::move(other.session_)) {}
    Pooled& operator=(Pooled&&) = delete;
    ~Pooled();
    ModelSession& operator*() { return *session_; }
    ModelSession* operator->() { return &*session_; }

   private:
    friend class SessionPool;
    Pooled(SessionPool* pool, ModelSession s) : pool_(pool), session_(std::move(s)) {}
    SessionPool* pool_;
    std::optional<ModelSession> session_;
  };

  // The last returned idle session, else a new one while fewer than the size
  // are open, else waits. A failed opening is `Runtime` "{model id}: {reason}".
  std::expected<Pooled, MlError> take();

  std::size_t open_count() const;
  std::size_t pool_size() const { return pool_size_; }
  const SessionRequest& request() const { return request_; }

 private:
  void give_back(ModelSession session);

  const SessionRequest request_;
  const std::shared_ptr<PrepackedWeights> weights_;
  const std::size_t pool_size_;
  const RuntimeSlot* slot_;
  mutable std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<ModelSession> idle_;
  std::size_t open_ = 1;
};

}  // namespace marlun::cull::ml
