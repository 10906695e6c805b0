#pragma once
// The item actions' desktop side on Linux: the GTK clipboard and GIO's
// applications for a file, and item windows through the shell.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/runtime/item_platform.hpp"

namespace marlun::platform {
class Clipboard;
}

namespace marlun::app {

// Opens a top-level window for an item's page; supplied by the windowed shell.
using ItemWindowOpener =
    std::function<std::expected<void, std::string>(const ItemWindowRequest&, std::function<void()> on_destroyed)>;

// Without an opener, item windows answer "not available yet: item windows".
std::shared_ptr<ItemPlatform> make_desktop_item_platform(ItemWindowOpener open_window,
                                                         std::shared_ptr<platform::Clipboard> clipboard);

}  // namespace marlun::app
