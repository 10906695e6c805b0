#pragma once
// "convert-progress" of one batch conversion: at most one event every 150 ms
// unless forced, and none once the conversion's library is no longer open.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "app/runtime/state.hpp"
#include "core/json/codec.hpp"

namespace marlun::app {

class Application;

inline constexpr std::chrono::milliseconds kConvertProgressInterval{150};

struct ConvertProgressEvent {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string current;
  float fraction = 0.0f;
};
constexpr auto json_record(const ConvertProgressEvent*) {
  using E = ConvertProgressEvent;
  return json::record<E>("struct ConvertProgressEvent", json::field<&E::done>("done"), json::field<&E::total>("total"),
                         json::field<&E::current>("current"), json::field<&E::fraction>("fraction"));
}

struct ConvertProgress {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  ConvertProgress(Application& app, SessionHandle session, std::uint64_t total,
                  Clock now = std::chrono::steady_clock::now)
      : app(&app), session(std::move(session)), total(total), now(std::move(now)) {
    // The first report may go out at once.
    last = this->now() - std::chrono::seconds(1);
  }

  Application* app;
  SessionHandle session;
  std::uint64_t total;
  Clock now;
  std::atomic<std::uint64_t> done{0};  // finished files; only grows
  std::mutex mutex;                    // guards `last` and orders the events
  std::chrono::steady_clock::time_point last;
};

// Never fails towards the caller; a failed delivery is dropped.
void report_convert_progress(ConvertProgress& progress, std::string_view current, float fraction, bool force);

// The transcoder's callback for one file: reports `name` with each fraction, not forced.
std::function<void(float)> report_convert_fraction(ConvertProgress& progress, std::string name);

}  // namespace marlun::app
