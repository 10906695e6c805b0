/*
 * Decides which windows and webviews may call which command. The constructor sets up one grant per
 * capability and lists, under each command key, the grants whose callers the command admits. A
 * check then looks up the key and keeps the grants that fit the call's origin and labels; if none
 * remains, the call is refused.
 */
#include "app/context/permissions.hpp"

#include <algorithm>

namespace marlun::context {

namespace {

// The values index both kCallersOf and grants_, so their order must match that of the table below;
// kCapabilityCount stays last because it is the size.
enum Capability { kMain, kItemWindow, kPinnedWindow, kSidePanel, kPlugin, kCapabilityCount };

constexpr Callers kCallersOf[kCapabilityCount] = {Callers::Main, Callers::ItemWindow, Callers::PinnedWindow,
                                                  Callers::SidePanel, Callers::Plugin};

// Event subscription stays in the shell and is no command of the table.
constexpr CommandGrant kEventRoutes[] = {
    {"plugin:event|listen", Callers::Main},
    {"plugin:event|unlisten", Callers::Main},
};

}  // namespace

// Splits the pattern at its stars into literal pieces: "item-*" gives the piece "item-" and a
// trailing star. Adjacent stars leave no empty piece between them.
LabelPattern::LabelPattern(std::string_view pattern) : text_(pattern) {
  leading_star_ = pattern.starts_with('*');
  trailing_star_ = pattern.ends_with('*');
  size_t start = 0;
  while (start <= pattern.size()) {
    size_t star = pattern.find('*', start);
    if (star == std::string_view::npos) star = pattern.size();
    if (star > start) pieces_.emplace_back(pattern.substr(start, star - start));
    start = star + 1;
  }
}

bool LabelPattern::matches(std::string_view label) const {
  // A pattern without literals is either made of stars, which match any label, or empty, which
  // matches only the empty label.
  if (pieces_.empty()) return leading_star_ || label.empty();
  size_t pos = 0;
  for (size_t i = 0; i < pieces_.size(); ++i) {
    const std::string& piece = pieces_[i];
    const bool first = i == 0, last = i + 1 == pieces_.size();
    if (first && !leading_star_) {
      if (!label.starts_with(piece)) return false;
      pos = piece.size();
      if (last && !trailing_star_) return pos == label.size();
      continue;
    }
    if (last && !trailing_star_) {
      // The last literal is anchored at the end, after what came before.
      return label.size() >= pos + piece.size() && label.ends_with(piece);
    }
    // Taking the leftmost hit leaves the most room for the pieces that follow, so no backtracking
    // is needed.
    const size_t found = label.find(piece, pos);
    if (found == std::string_view::npos) return false;
    pos = found + piece.size();
  }
  return true;
}

// The origin must match in any case; after that, either the webview's or the window's label is
// enough. A grant with no patterns admits nobody.
bool Grant::admits(const CallSite& site) const {
  if (site.origin != context) return false;
  return std::ranges::any_of(webviews, [&](const LabelPattern& p) { return p.matches(site.webview_label); }) ||
         std::ranges::any_of(windows, [&](const LabelPattern& p) { return p.matches(site.window_label); });
}

std::string permission_identifier(std::string_view command, bool allow) {
  std::string id = allow ? "allow-" : "deny-";
  // For example, get_xmp_settings becomes "allow-get-xmp-settings".
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

PermissionAuthority::PermissionAuthority(std::span<const CommandGrant> commands) {
  // The full size is set before any entry is used, because allowed_ keeps pointers to these
  // elements; growing grants_ later could leave them dangling.
  grants_.resize(kCapabilityCount);
  grants_[kMain] = {"main", CallOrigin::Local, {}, {LabelPattern("main")}};
  grants_[kItemWindow] = {"item-window", CallOrigin::Local, {}, {LabelPattern("item-*")}};
  grants_[kPinnedWindow] = {"pinned-window", CallOrigin::Local, {}, {LabelPattern("pin-*")}};
  grants_[kSidePanel] = {"side-panel", CallOrigin::Local, {}, {LabelPattern("pinterest-side")}};
  grants_[kPlugin] = {"plugin",
                      CallOrigin::Local,
                      {LabelPattern("plugin-svc:*"), LabelPattern("plugin:*")},
                      {LabelPattern("plugin-insp:*")}};
  auto allow = [&](const CommandGrant& command) {
    // The entry is created even when no capability is admitted, so such a key is still listed by
    // allowed_keys but every check on it fails.
    auto& granted = allowed_[std::string(command.key)];
    for (int cap = 0; cap < kCapabilityCount; ++cap)
      if (admits(command.callers, kCallersOf[cap])) granted.push_back(&grants_[cap]);
  };
  for (const CommandGrant& command : commands) allow(command);
  for (const CommandGrant& route : kEventRoutes) allow(route);
}

std::vector<const Grant*> PermissionAuthority::resolve(std::string_view key, const CallSite& site) const {
  // Denials come first and win over any grant. They compare only the origin and ignore the labels.
  if (auto denied = denied_.find(key); denied != denied_.end())
    for (const Grant* g : denied->second)
      if (g->context == site.origin) return {};
  std::vector<const Grant*> out;
  if (auto it = allowed_.find(key); it != allowed_.end())
    for (const Grant* g : it->second)
      if (g->admits(site)) out.push_back(g);
  return out;
}

std::expected<void, std::string> PermissionAuthority::check(std::string_view key, const CallSite& site) const {
  // An unknown command and one not granted to this caller give the same message.
  if (resolve(key, site).empty()) return std::unexpected("Command " + std::string(key) + " not allowed by ACL");
  return {};
}

std::vector<std::string_view> PermissionAuthority::allowed_keys() const {
  std::vector<std::string_view> keys;
  // The views point at the map's own keys and must not outlive this object.
  for (const auto& [k, _] : allowed_) keys.push_back(k);
  return keys;
}

// Returns the grants for the key without regard to a call site; an unknown key gives an empty
// list.
std::vector<const Grant*> PermissionAuthority::grants(std::string_view key) const {
  auto it = allowed_.find(key);
  return it == allowed_.end() ? std::vector<const Grant*>{} : it->second;
}

}  // namespace marlun::context
