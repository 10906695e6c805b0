#pragma once
// The rule of paced answers (paced_body.hpp), apart from GIO: one budget of
// bytes per tick shared by every read of every paced body, and reads served
// in the order they came. Main loop only.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>

namespace marlun::platform::shell {

class BodyPacing {
 public:
  using Clock = std::chrono::steady_clock;
  // Serves one read with at most `allowance` bytes (never 0); returns how many it took.
  using Serve = std::function<std::size_t(std::size_t allowance)>;

  BodyPacing(std::size_t bytes_per_tick, std::chrono::milliseconds tick)
      : per_tick_(bytes_per_tick > 0 ? bytes_per_tick : 1), tick_(tick), left_(per_tick_) {}

  std::chrono::milliseconds tick() const { return tick_; }

  // A read at `now`: served at once when nothing waits and the budget lasts;
  // else it waits for tick(). True when it waits, and ticks are needed. A
  // read asked while another is being served (its callback, run from inside
  // the answer) waits its turn: the budget is not yet counted down.
  bool ask(Serve serve, Clock::time_point now) {
    refill(now);
    if (waiting_.empty() && left_ > 0 && !serving_) {
      spend(serve);
      return false;
    }
    waiting_.push_back(std::move(serve));
    return true;
  }

  // A tick at `now`: a new budget (an unused one is not saved up), and the
  // waiting reads served in order while it lasts. True while reads still wait.
  bool tick(Clock::time_point now) {
    refill(now);
    while (!waiting_.empty() && left_ > 0) {
      Serve serve = std::move(waiting_.front());
      waiting_.pop_front();
      spend(serve);
    }
    return !waiting_.empty();
  }

 private:
  void refill(Clock::time_point now) {
    if (now - began_ < tick_) return;
    left_ = per_tick_;
    began_ = now;
  }
  void spend(const Serve& serve) {
    serving_ = true;
    const std::size_t took = serve(left_);
    serving_ = false;
    left_ -= took < left_ ? took : left_;
  }

  std::size_t per_tick_;
  std::chrono::milliseconds tick_;
  std::size_t left_;
  Clock::time_point began_{};
  bool serving_ = false;
  std::deque<Serve> waiting_;
};

}  // namespace marlun::platform::shell
