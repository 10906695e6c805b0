#pragma once
// Keeps every diagnostic line emitted while it lives, in order, passes it on
// to the receiver it replaced and puts that one back afterwards: what a run
// would have written on standard error, read without redirecting it.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/base/diag.hpp"

namespace marlun::testing {

class DiagLines {
 public:
  struct Kept {
    diag::Level level;
    std::string tag;
    std::string text;
  };

  DiagLines() {
    // Held while installing, so a line emitted meanwhile waits for `prev`.
    std::lock_guard lock(store_->mutex);
    // The receiver shares the store, so a thread that emits as this goes
    // still writes into something alive.
    store_->prev = diag::set_receiver([store = store_](const diag::Line& line) {
      diag::Receiver prev;
      {
        std::lock_guard lock(store->mutex);
        store->kept.push_back(Kept{line.level, std::string(line.tag), std::string(line.text)});
        prev = store->prev;
      }
      if (prev) prev(line);
    });
  }
  ~DiagLines() {
    diag::Receiver prev;
    {
      std::lock_guard lock(store_->mutex);
      prev = store_->prev;
    }
    diag::set_receiver(std::move(prev));
  }
  DiagLines(const DiagLines&) = delete;
  DiagLines& operator=(const DiagLines&) = delete;

  // What standard error would show so far, each line with its break.
  std::string stderr_text() {
    std::string out;
    for (const Kept& k : kept())
      if (auto shown = diag::stderr_text({k.level, k.tag, k.text})) out += *shown;
    return out;
  }
  // Every line as it reads, of any level.
  std::vector<std::string> said() {
    std::vector<std::string> out;
    for (const Kept& k : kept()) out.push_back(diag::said({k.level, k.tag, k.text}));
    return out;
  }
  std::vector<Kept> kept() {
    std::lock_guard lock(store_->mutex);
    return store_->kept;
  }
  // Forgets what was kept, as a fresh capture would.
  void clear() {
    std::lock_guard lock(store_->mutex);
    store_->kept.clear();
  }

 private:
  struct Store {
    std::mutex mutex;
    std::vector<Kept> kept;
    diag::Receiver prev;
  };
  std::shared_ptr<Store> store_ = std::make_shared<Store>();
};

}  // namespace marlun::testing
