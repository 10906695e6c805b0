#pragma once
// The item commands: lists, counts, search, detail, edits, trash, comments,
// export, thumbnails and item actions.

#include "app/runtime/command.hpp"

namespace marlun::app {

extern const CommandGroup kItemCommands;

}  // namespace marlun::app
