// Every plugin API method's argument reading and checks, as the dispatcher
// runs them, over any JSON arguments: no crash, and each failure is of a kind
// the reading promises (invalid, or limit for the counted lists).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plugin/api_args.hpp"
#include "plugin/api_methods.hpp"
#include "plugin/network_origin.hpp"

namespace {

using marlun::plugin::PluginCallError;

template <class T>
void expect_invalid(const std::expected<T, PluginCallError>& r) {
  if (!r && r.error().code != PluginCallError::Code::Invalid) std::abort();
}

template <class T>
void expect_invalid_or_limit(const std::expected<T, PluginCallError>& r) {
  if (!r && r.error().code != PluginCallError::Code::Invalid && r.error().code != PluginCallError::Code::Limit)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlun;
  using namespace marlun::plugin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = json::parse_value(text);
  if (!parsed) return 0;
  static const json::Array kNone;
  const json::Array& list = parsed->is_array() ? parsed->as_array() : kNone;
  const ApiArgs args(list);
  // The same list, from each position on, so every argument meets every kind.
  for (std::size_t from = 0; from <= std::min<std::size_t>(list.size(), 3); ++from) {
    const ApiArgs shifted = args.subspan(from);
    for (const PluginMethodRow& row : plugin_method_rows())
      if (row.read != nullptr) expect_invalid_or_limit(row.read(shifted));
  }
  for (const json::Value& v : list) {
    if (!v.is_string()) continue;
    expect_invalid(normalize_network_origin(v.as_string()));
    static_cast<void>(plugin_window_title(v.as_string()));
  }
  static_cast<void>(value_to_item_filter(*parsed));
  static_cast<void>(value_to_scope(*parsed));
  return 0;
}
