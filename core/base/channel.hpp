#pragma once
// A queue between worker threads: bounded or not, closed by the producers'
// side; the consumer drains what is left after the close.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace marlun {

template <class T>
class Channel {
 public:
  explicit Channel(std::size_t bound = 0) : bound_(bound) {}

  // False when the receiver has gone away (the value is dropped).
  bool send(T value) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return receiver_gone_ || bound_ == 0 || items_.size() < bound_; });
    if (receiver_gone_) return false;
    items_.push_back(std::move(value));
    ready_.notify_one();
    return true;
  }
  // True when the value went in without waiting.
  bool try_send(T& value, bool& refused) {
    std::lock_guard lock(mutex_);
    refused = receiver_gone_;
    if (receiver_gone_) return false;
    if (bound_ != 0 && items_.size() >= bound_) return false;
    items_.push_back(std::move(value));
    ready_.notify_one();
    return true;
  }
  // None once the channel is closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    room_.notify_one();
    return value;
  }
  // A value if one is there now; otherwise none, and `ended` tells whether
  // the channel is closed (none will ever come) or only empty for now.
  std::optional<T> try_receive(bool& ended) {
    std::lock_guard lock(mutex_);
    ended = closed_ && items_.empty();
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    room_.notify_one();
    return value;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }
  // The receiver stops: senders see a refusal from now on.
  void hang_up() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    items_.clear();
    room_.notify_all();
  }

 private:
  std::size_t bound_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<T> items_;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

}  // namespace marlun
