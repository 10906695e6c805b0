#pragma once
// A GLib error's message as our error text, the error freed.

#include <glib.h>

#include <string>

namespace marlun::platform {

inline std::string take_error(GError* error, const char* fallback = "unknown error") {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace marlun::platform
