#include "app/context/context.hpp"

namespace marlun::context {

AppContext generated_context() {
  AppContext context;
  context.assets = &embedded_assets();
  context.permissions = &permission_authority();
  return context;
}

}  // namespace marlun::context
