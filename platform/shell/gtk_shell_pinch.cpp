// Touchpad pinches over the application's own pages. Left to the engine, a
// pinch magnifies the whole page, its bars and panels with it, and the page
// never hears of it; the pages zoom their pictures instead. So the shell takes
// the pinch before the engine does and hands it to the page as the gesture
// events such a page already reads: "gesturestart", "gesturechange" with the
// scale since the start, and "gestureend", at the point between the fingers
// in the page's own pixels, all sent to the element the pinch began over.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/shell/gtk_shell_internal.hpp"

namespace marlun::platform::shell {

namespace {

// Its own numbers in, one statement out: nothing of the page reaches it.
std::string pinch_script(const char* phase, double x, double y, double scale) {
  char numbers[128];
  std::snprintf(numbers, sizeof numbers, "const x = %.3f, y = %.3f, s = %.6f;", x, y, scale);
  return std::string("(() => {") + numbers + " const phase = \"" + phase +
         "\"; const k = Symbol.for(\"marlun.pinch\");"
         " let t = phase === \"start\" ? null : document[k];"
         " if (!t || !t.isConnected) t = document.elementFromPoint(x, y) || document.documentElement;"
         " if (phase === \"end\") delete document[k]; else document[k] = t;"
         " const e = new Event(\"gesture\" + phase, { bubbles: true, cancelable: true });"
         " Object.defineProperties(e, { scale: { value: s }, clientX: { value: x }, clientY: { value: y } });"
         " t.dispatchEvent(e); })();";
}

}  // namespace

void GtkShell::Impl::forward_pinches(View& v) {
  g_signal_connect(v.web_view, "event", G_CALLBACK(&Impl::on_view_event), &v);
}

gboolean GtkShell::Impl::on_view_event(GtkWidget* widget, GdkEvent* event, gpointer data) {
  if (gdk_event_get_event_type(event) != GDK_TOUCHPAD_PINCH) return FALSE;
  auto* v = static_cast<View*>(data);
  const GdkEventTouchpadPinch& pinch = event->touchpad_pinch;
  const char* phase = "end";
  if (pinch.phase == GDK_TOUCHPAD_GESTURE_PHASE_BEGIN) phase = "start";
  if (pinch.phase == GDK_TOUCHPAD_GESTURE_PHASE_UPDATE) phase = "change";
  // From the event's window to the view's, then to the page's pixels.
  double x = pinch.x;
  double y = pinch.y;
  GdkWindow* own = gtk_widget_get_window(widget);
  for (GdkWindow* w = pinch.window; w != nullptr && w != own; w = gdk_window_get_parent(w)) {
    gint dx = 0, dy = 0;
    gdk_window_get_position(w, &dx, &dy);
    x += dx;
    y += dy;
  }
  if (!gtk_widget_get_has_window(widget)) {
    GtkAllocation at;
    gtk_widget_get_allocation(widget, &at);
    x -= at.x;
    y -= at.y;
  }
  const double zoom = v->web_view != nullptr ? webkit_web_view_get_zoom_level(v->web_view) : 1.0;
  if (zoom > 0) {
    x /= zoom;
    y /= zoom;
  }
  const double scale = pinch.phase == GDK_TOUCHPAD_GESTURE_PHASE_BEGIN ? 1.0 : pinch.scale;
  if (v->web_view != nullptr && v->loaded && std::isfinite(x) && std::isfinite(y) && std::isfinite(scale) &&
      scale > 0) {
    const std::string script = pinch_script(phase, x, y, scale);
    webkit_web_view_evaluate_javascript(v->web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  // Taken either way: the engine would magnify the whole window with it.
  return TRUE;
}

}  // namespace marlun::platform::shell
