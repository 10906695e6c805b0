#pragma once
// The events the library commands and their jobs send, each payload a record
// written by its table.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "core/json/codec.hpp"

namespace marlun::app {

// "library-switched": the library now open.
struct LibrarySwitched {
  std::string key;
  std::string name;
  std::string path;
};
constexpr auto json_record(const LibrarySwitched*) {
  using L = LibrarySwitched;
  return json::record<L>("struct LibrarySwitched", json::field<&L::key>("key"), json::field<&L::name>("name"),
                         json::field<&L::path>("path"));
}

// "copy-progress" and "merge-progress".
struct ProgressCount {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
constexpr auto json_record(const ProgressCount*) {
  using P = ProgressCount;
  return json::record<P>("struct ProgressCount", json::field<&P::done>("done"), json::field<&P::total>("total"));
}

// Sends `payload` as the event's JSON; a failed delivery is dropped like
// every other event's.
template <json::Codable T>
void emit_event(Application& app, std::string_view name, const T& payload) {
  (void)emit_app_event_json(app, name, json::to_json(payload));
}

}  // namespace marlun::app
