#pragma once
// The background build of an open library's item index: started when the
// library opens or the index asks for a full rebuild; at most one queued or
// running per session. Counts come from SQL until it is done.

#include "app/runtime/state.hpp"

namespace marlun::app {

class Application;

void start_item_index_build(Application& app, const SessionHandle& session);

}  // namespace marlun::app
