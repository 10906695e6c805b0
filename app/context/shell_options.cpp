/*
 * Copies the window, version and icon settings of the application context into the options a
 * GtkShell is created from, and adds two callbacks. One answers app-origin requests from the asset
 * table, the other passes page calls to the permission authority. Both hold plain pointers taken
 * from the context, so the assets and the authority must outlive the shell.
 */
#include "app/context/shell_options.hpp"

#include "app/context/app_origin.hpp"

namespace marlun::context {

std::expected<void, std::string> check_command(const PermissionAuthority& authority, std::string_view key,
                                               const platform::shell::CommandSite& site) {
  return authority.check(key,
                         {site.webview_label, site.window_label, site.local ? CallOrigin::Local : CallOrigin::Remote});
}

platform::shell::GtkShellOptions make_shell_options(const AppContext& context) {
  platform::shell::GtkShellOptions options;
  const WindowConfig& w = context.main_window;
  options.title = std::string(w.title);
  options.width = w.width;
  options.height = w.height;
  options.min_width = w.min_width;
  options.min_height = w.min_height;
  // Red goes in the top byte and alpha in the lowest: 0x12, 0x34, 0x56 and 0xff give 0x123456ff.
  // Widening to unsigned first keeps a red of 0x80 or more out of a signed int's top bit.
  options.background_rgba = (std::uint32_t{w.background.r} << 24) | (std::uint32_t{w.background.g} << 16) |
                            (std::uint32_t{w.background.b} << 8) | w.background.a;
  options.application_name = std::string(context.package.package_name);
  options.version[0] = context.package.major;
  options.version[1] = context.package.minor;
  options.version[2] = context.package.patch;
  options.window_icon_pngs.assign(context.window_icon.begin(), context.window_icon.end());
  options.icon_name = std::string(context.identity.identifier);
  const AssetTable* assets = context.assets;
  const std::string policy(context.content_security_policy);
  // The policy text is captured as a copy, the asset table only by address.
  options.app_origin = [assets, policy](const platform::shell::AppRequest& request) {
    OriginResponse r = serve_app_origin(*assets, policy, request.target, request.origin);
    return platform::shell::SchemeResponse{r.status, std::move(r.headers), std::move(r.body)};
  };
  const PermissionAuthority* authority = context.permissions;
  options.command_check = [authority](std::string_view key, const platform::shell::CommandSite& site) {
    return check_command(*authority, key, site);
  };
  return options;
}

}  // namespace marlun::context
