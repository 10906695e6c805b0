#pragma once
// The application context: identity, the main window, the content security
// policy, the embedded front end and the command permissions. Fixed when the
// program is built; nothing here is read at run time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/context/assets.hpp"
#include "app/context/permissions.hpp"

namespace marlun::context {

struct Identity {
  std::string_view product_name = "Marlun Studio";
  std::string_view version = "0.1.0";
  std::string_view identifier = "com.marlun.quarn";
};

struct PackageInfo {
  std::string_view name = "Marlun Studio";
  int major = 0, minor = 1, patch = 0;
  std::string_view description = "Marlun desktop app";
  std::string_view package_name = "marlun-quarn";
};

struct Rgba {
  std::uint8_t r, g, b, a;
};

struct WindowConfig {
  std::string_view label = "main";
  bool create = true;
  std::string_view url = "index.html";
  std::string_view title = "Marlun Studio";
  int width = 1440, height = 900;
  int min_width = 960, min_height = 600;
  std::optional<int> max_width, max_height;
  bool center = false;
  Rgba background{55, 56, 60, 255};
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, visible = true, focus = true, focusable = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false, content_protected = false, shadow = true;
  bool drag_drop_enabled = true, zoom_hotkeys_enabled = false;
  bool incognito = false, javascript_disabled = false;
  bool allow_link_preview = true, browser_extensions_enabled = false;
};

// The policy as configured; pages are sent it completed per response (their
// own style and script elements by nonce). WebKit reaches the schemes as
// themselves: no http://<scheme>.localhost stand-ins, and no inline styles.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "img-src 'self' data: blob: thumb: preview: pin: media:; "
    "media-src 'self' blob: media:; "
    "font-src 'self' media:; "
    "style-src 'self'; "
    "script-src 'self'; "
    "connect-src 'self' ipc: preview:; "
    "frame-src https://www.youtube-nocookie.com https://player.vimeo.com "
    "http://127.0.0.1:41620/embed/ http://127.0.0.1:41621/embed/ http://127.0.0.1:41622/embed/ "
    "http://127.0.0.1:41623/embed/ http://127.0.0.1:41624/embed/ http://127.0.0.1:41625/embed/ "
    "http://127.0.0.1:41626/embed/ http://127.0.0.1:41627/embed/ http://127.0.0.1:41628/embed/ "
    "http://127.0.0.1:41629/embed/; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";

// The page's placeholders that each response replaces with a fresh nonce.
inline constexpr std::string_view kScriptNoncePlaceholder = "__MARLUN_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__MARLUN_STYLE_NONCE__";

struct AppContext {
  Identity identity;
  WindowConfig main_window;
  std::string_view content_security_policy = kContentSecurityPolicy;
  PackageInfo package;
  const AssetTable* assets = nullptr;
  const PermissionAuthority* permissions = nullptr;
  // The default window icon: the program's own picture as PNG images, one
  // per size of its icon theme, smallest first. Its name in that theme is
  // the identifier.
  std::span<const std::string_view> window_icon;
};

// The icon images rendered from app/context/icon at build time.
std::span<const std::string_view> embedded_window_icon();

// Called once per process, on a thread of its own, with the permissions the
// command table grants. Linked from marlun_context_front_end, which holds the
// built front end.
AppContext generated_context(const PermissionAuthority& permissions);

struct PolicyDirective {
  std::string name;
  std::vector<std::string> sources;
};
std::vector<PolicyDirective> parse_policy(std::string_view policy);
std::string policy_text(const std::vector<PolicyDirective>& directives);

}  // namespace marlun::context
