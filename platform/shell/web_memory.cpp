#include "platform/shell/web_memory.hpp"

namespace marlun::platform::shell {

WebKitMemoryPressureSettings* new_memory_pressure_settings(const WebMemoryBounds& bounds) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, bounds.limit_mb);
  // WebKit refuses a conservative share above the strict one it holds, and a
  // strict one below the conservative one: the order depends on its defaults.
  if (bounds.conservative <= webkit_memory_pressure_settings_get_strict_threshold(settings)) {
    webkit_memory_pressure_settings_set_conservative_threshold(settings, bounds.conservative);
    webkit_memory_pressure_settings_set_strict_threshold(settings, bounds.strict);
  } else {
    webkit_memory_pressure_settings_set_strict_threshold(settings, bounds.strict);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, bounds.conservative);
  }
  webkit_memory_pressure_settings_set_poll_interval(settings, bounds.check_seconds);
  return settings;
}

WebKitWebContext* new_application_context(const WebMemoryBounds& bounds) {
  WebKitMemoryPressureSettings* memory = new_memory_pressure_settings(bounds);
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  return context;
}

}  // namespace marlun::platform::shell
