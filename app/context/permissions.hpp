#pragma once
// Which page may call which command: grants by web-view and window label
// patterns, checked by the shell against its own record of the calling web
// view before the call reaches the gate.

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

// The application's commands, ascending.
std::span<const std::string_view> application_commands();
// "allow-" / "deny-" and the name with "_" made "-".
std::string permission_identifier(std::string_view command, bool allow);

class PermissionAuthority {
 public:
  PermissionAuthority();

  // The grants that admit the call; empty when none does.
  std::vector<const Grant*> resolve(std::string_view key, const CallSite& site) const;
  // The refusal text when no grant admits the call.
  std::expected<void, std::string> check(std::string_view key, const CallSite& site) const;

  std::size_t allowed_key_count() const { return allowed_.size(); }
  std::vector<std::string_view> allowed_keys() const;

 private:
  std::vector<Grant> grants_;  // one per capability; never resized after construction
  std::map<std::string, std::vector<const Grant*>, std::less<>> allowed_;
  std::map<std::string, std::vector<const Grant*>, std::less<>> denied_;
};

const PermissionAuthority& permission_authority();

}  // namespace marlun::context
