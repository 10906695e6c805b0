#pragma once
// Which page may call which command: grants by web-view and window label
// patterns, checked by the shell against its own record of the calling web
// view before the call reaches the gate. Each command's row says which
// callers it admits; the authority is built from the rows.

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marlun::context {

// "*" matches any run of characters; everything else itself; whole label.
class LabelPattern {
 public:
  explicit LabelPattern(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::vector<std::string> pieces_;  // the literal runs between stars
  bool leading_star_ = false, trailing_star_ = false;
};

enum class CallOrigin { Local, Remote };

// The kinds of page a command row may admit, each a capability with its own
// label patterns. A row names a set of them.
enum class Callers : std::uint8_t {
  Main = 1 << 0,          // the main window's own web view
  ItemWindow = 1 << 1,    // "item-*"
  PinnedWindow = 1 << 2,  // "pin-*"
  SidePanel = 1 << 3,     // the picture-site panel's own page, "pinterest-side"
  Plugin = 1 << 4,        // plugin windows and inspectors
};
constexpr Callers operator|(Callers a, Callers b) {
  return static_cast<Callers>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool admits(Callers set, Callers one) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(one)) != 0;
}

// A command key and the callers its row admits.
struct CommandGrant {
  std::string_view key;
  Callers callers;
};

struct CallSite {
  std::string_view webview_label;
  std::string_view window_label;
  CallOrigin origin = CallOrigin::Local;
};

struct Grant {
  std::string_view capability;
  CallOrigin context = CallOrigin::Local;
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;

  bool admits(const CallSite& site) const;
};

// "allow-" / "deny-" and the name with "_" made "-".
std::string permission_identifier(std::string_view command, bool allow);

class PermissionAuthority {
 public:
  // Every command key of the command table with its callers; the shell's own
  // event routes, which never reach the table, are added here.
  explicit PermissionAuthority(std::span<const CommandGrant> commands);
  // The grants point into the authority.
  PermissionAuthority(const PermissionAuthority&) = delete;
  PermissionAuthority& operator=(const PermissionAuthority&) = delete;

  // The grants that admit the call; empty when none does.
  std::vector<const Grant*> resolve(std::string_view key, const CallSite& site) const;
  // The refusal text when no grant admits the call.
  std::expected<void, std::string> check(std::string_view key, const CallSite& site) const;

  std::size_t allowed_key_count() const { return allowed_.size(); }
  std::vector<std::string_view> allowed_keys() const;
  // Every grant that admits the key, in capability order; empty for a key never allowed.
  std::vector<const Grant*> grants(std::string_view key) const;

 private:
  std::vector<Grant> grants_;  // one per capability; never resized after construction
  std::map<std::string, std::vector<const Grant*>, std::less<>> allowed_;
  std::map<std::string, std::vector<const Grant*>, std::less<>> denied_;
};

}  // namespace marlun::context
