#pragma once
// The item commands' way to the thumbnail and preview caches of AppState:
// palettes from the 256-pixel thumbnail, eviction from both caches, and the
// thumbnails that are copied to the clipboard or dragged out.

#include <memory>

#include "app/commands/items/item_services.hpp"
#include "app/runtime/services.hpp"
#include "core/base/threads.hpp"
#include "decode/thumbs/rendered_image.hpp"

namespace marlun::app {

// Renders what the caches miss with `render`.
std::shared_ptr<ThumbnailService> make_thumbnail_service(decode::PreviewRenderer render);

// Puts the decoders' renderer and the service over it in place, leaving what
// a caller has already put there (tests give fakes). The decoders' bands run
// on `workers` (the application's threads).
void install_thumbnail_service(Services& services, Workers& workers);

// The renderer of the image schemes: the services' own, else the decoders'
// with their bands on `workers`.
decode::PreviewRenderer preview_renderer_of(const Services& services, Workers& workers);

}  // namespace marlun::app
