#pragma once
// The move of client hearts onto the albums' picked tags, run before each
// results round; it never fails its caller.

#include "core/database/library_db.hpp"

namespace marlun::app {

// Whether items changed; failures are diagnostic lines only.
bool run_heart_tag_move(LibraryDb& db);

}  // namespace marlun::app
