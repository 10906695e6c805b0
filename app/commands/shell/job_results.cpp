/*
 * Releases the caught exception unread and returns a fixed error text.
 */
#include "app/commands/shell/job_results.hpp"

namespace marlun::app {

SaveResult job_panicked_result(std::exception_ptr payload) {
  payload = nullptr;
  return std::unexpected(std::string("panic"));
}

}  // namespace marlun::app
