#pragma once
// Workers that count what is borrowed from them, by thread name, and lend on
// what another gives.

#include <map>
#include <mutex>
#include <string>

#include "core/base/threads.hpp"

namespace marlun::testing {

class CountingWorkers final : public Workers {
 public:
  explicit CountingWorkers(Workers& inner) : inner_(inner) {}
  std::expected<void, std::string> launch(std::string name, ThreadBody body) override {
    {
      std::lock_guard lock(mutex_);
      ++launched_[name];
    }
    return inner_.launch(std::move(name), std::move(body));
  }
  std::map<std::string, int> launched() {
    std::lock_guard lock(mutex_);
    return launched_;
  }

 private:
  Workers& inner_;
  std::mutex mutex_;
  std::map<std::string, int> launched_;
};

}  // namespace marlun::testing
