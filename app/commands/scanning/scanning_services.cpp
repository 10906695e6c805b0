#include "app/commands/scanning/scanning_services.hpp"

namespace marlun::app {

void install_scanning(Services&) {}

}  // namespace marlun::app
