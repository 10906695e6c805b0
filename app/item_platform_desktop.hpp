#pragma once
// The item actions' desktop side on Linux: the GTK clipboard and GIO's
// applications for a file. Item windows join with their pages.

#include <memory>

#include "app/item_platform.hpp"

namespace marlun::app {

std::shared_ptr<ItemPlatform> make_desktop_item_platform();

}  // namespace marlun::app
