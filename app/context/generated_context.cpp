/*
 * Fills the context with the embedded assets, icon and permissions; the passed permissions must
 * outlive it.
 */
#include "app/context/context.hpp"

namespace marlun::context {

AppContext generated_context(const PermissionAuthority& permissions) {
  AppContext context;
  context.assets = &embedded_assets();
  context.window_icon = embedded_window_icon();
  context.permissions = &permissions;
  return context;
}

}  // namespace marlun::context
