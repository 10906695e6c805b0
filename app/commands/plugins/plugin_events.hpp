#pragma once
// The events of the plugin host to the application's own pages; plugin pages
// hear theirs through their bridge, never through these.

#include <cstdint>
#include <string>
#include <vector>

#include "app/runtime/event.hpp"
#include "core/json/codec.hpp"

namespace marlun::app {

struct PluginNotify {
  std::string plugin_id;
  std::string name;  // the manifest's, or the id when the plugin is not found
  std::string text;
};
constexpr auto json_record(const PluginNotify*) {
  using N = PluginNotify;
  return json::record<N>("struct PluginNotify", json::field<&N::plugin_id>("pluginId"), json::field<&N::name>("name"),
                         json::field<&N::text>("text"));
}

using PluginEvents = EventList<EventDecl<"plugins-changed", json::Null, EventTo::MainWindow>,
                               EventDecl<"plugin-select", std::vector<std::int64_t>, EventTo::MainWindow>,
                               EventDecl<"plugin-open-item", std::int64_t, EventTo::MainWindow>,
                               EventDecl<"plugin-notify", PluginNotify, EventTo::MainWindow>>;

}  // namespace marlun::app
