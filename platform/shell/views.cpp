/*
 * Decides from labels and addresses alone which plugin a view belongs to and which origin its
 * commands may come from. The checks rest on plugin_id_from_window_label, which turns a view's
 * label back into a plugin id or gives none.
 */
#include "platform/shell/views.hpp"

#include <algorithm>

namespace marlun::platform::shell {

namespace {
constexpr std::string_view kAppOrigin = "app://localhost";
}

std::pair<int, int> split_view_widths(int inner_width, const SplitWidthFn& left_width) {
  const int total = std::max(inner_width, 0);
  // Without a function an inner width of 801 splits into 400 and 401; the right view takes the
  // remainder, so the two always add up to the total.
  const int left = left_width ? std::clamp(left_width(total), 0, total) : total / 2;
  return {left, total - left};
}

std::optional<std::string> plugin_id_from_window_label(std::string_view label) {
  std::string_view rest;
  bool found = false;
  for (std::string_view prefix : {"plugin:", "plugin-svc:", "plugin-insp:"}) {
    if (label.starts_with(prefix)) {
      rest = label.substr(prefix.size());
      found = true;
      break;
    }
  }
  // A dot is refused because "plugin:a.b" would otherwise name the same plugin as "plugin:a_b".
  if (!found || rest.find('.') != std::string_view::npos) return std::nullopt;
  std::string id(rest);
  for (char& c : id)
    if (c == '_') c = '.';
  if (!is_valid_plugin_id(id)) return std::nullopt;
  return id;
}

bool is_plugin_page_of(std::string_view uri, std::string_view plugin_id) {
  const std::string own = "qplugin://" + std::string(plugin_id);
  if (plugin_id.empty() || !uri.starts_with(own)) return false;
  const std::string_view rest = uri.substr(own.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string command_origin_for_view(std::string_view view_label) {
  if (auto id = plugin_id_from_window_label(view_label)) return "qplugin://" + *id;
  return std::string(kAppOrigin);
}

bool command_origin_allowed(std::string_view origin_header, std::string_view view_label) {
  // A label that looks like a plugin's but names no valid one gets no origin:
  // neither the app's (it is not an app page) nor a plugin's.
  if (view_label.starts_with("plugin") && !plugin_id_from_window_label(view_label)) return false;
  return origin_header == command_origin_for_view(view_label);
}

SchemeResponse command_reply(std::string_view origin, std::string body, bool binary) {
  return {200,
          {{"Content-Type", binary ? "application/octet-stream" : "application/json; charset=utf-8"},
           {"Access-Control-Allow-Origin", std::string(origin)},
           {"Cache-Control", "no-store"}},
          std::move(body)};
}

}  // namespace marlun::platform::shell
