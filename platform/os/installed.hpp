#pragma once
// One process-wide implementation of an interface: the real one, made on
// first use, or one that a test, the windowed shell or a later subsystem
// installed.

#include <memory>
#include <mutex>

namespace marlun::platform {

template <class T>
class Installed {
 public:
  template <class Make>
  T& get_or(Make make) {
    std::lock_guard lock(mutex_);
    if (!value_) value_ = make();
    return *value_;
  }
  // What is installed now; null when nothing is (no default made).
  std::shared_ptr<T> get() {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // nullptr puts the real one back at the next use.
  void set(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace marlun::platform
