// Drags from outside the application over a web view.
// Reported to the drag handler with paths and a position in device pixels
// (the page gets them as events); drags that start in the page stay
// WebKit's own.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <string_view>

#include "platform/shell/drop_paths.hpp"
#include "platform/shell/gtk_shell_internal.hpp"

namespace marlun::platform::shell {

// GTK knows the source widget only for a drag that began in this application, so null means it
// came from elsewhere. Each handler below asks this first and leaves inner drags to WebKit.
bool GtkShell::Impl::from_outside(GdkDragContext* context) { return gtk_drag_get_source_widget(context) == nullptr; }

// GTK gives positions in logical pixels; the scale factor turns them into device pixels: (100, 40)
// at scale 2 is reported as (200, 80).
void GtkShell::Impl::send_drag(View& v, DragPhase phase) {
  if (v.web_view == nullptr || !v.owner->drag_handler) return;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(v.web_view));
  v.owner->drag_handler(v.label, OuterDragReport{phase, v.drag.paths, v.drag.x * scale, v.drag.y * scale});
}

// The idle source must go before the reset, which would lose its id and let it fire on the next
// drag's state.
void GtkShell::Impl::forget_drag(View& v) {
  if (v.drag.pending_leave != 0) g_source_remove(v.drag.pending_leave);
  v.drag = OuterDrag{};
}

void GtkShell::Impl::cancel_pending_leave(View& v) {
  if (v.drag.pending_leave != 0) g_source_remove(v.drag.pending_leave);
  v.drag.pending_leave = 0;
}

// The handlers keep the address of `v`, so the View must not move or die while these signals are
// connected.
void GtkShell::Impl::watch_outer_drags(View& v) {
  g_signal_connect(v.web_view, "drag-motion", G_CALLBACK(&Impl::on_drag_motion), &v);
  g_signal_connect(v.web_view, "drag-leave", G_CALLBACK(&Impl::on_drag_leave), &v);
  g_signal_connect(v.web_view, "drag-drop", G_CALLBACK(&Impl::on_drag_drop), &v);
  g_signal_connect(v.web_view, "drag-data-received", G_CALLBACK(&Impl::on_drag_data), &v);
}

gboolean GtkShell::Impl::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                        gpointer data) {
  if (!from_outside(context)) return FALSE;
  auto* v = static_cast<View*>(data);
  cancel_pending_leave(*v);
  // A new context is a new drag. Its Enter waits for the file list when one is offered; otherwise
  // it goes out at once, without paths.
  if (v->drag.context != context) {
    forget_drag(*v);
    v->drag.context = context;
    v->drag.x = x;
    v->drag.y = y;
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    if (g_list_find(gdk_drag_context_list_targets(context), GDK_ATOM_TO_POINTER(uri_list)) != nullptr) {
      v->drag.asked = true;
      gtk_drag_get_data(widget, context, uri_list, time);
    } else {
      v->drag.entered = true;
      send_drag(*v, DragPhase::Enter);
    }
  } else {
    v->drag.x = x;
    v->drag.y = y;
    // Until Enter has gone out only the position is kept, so Enter carries the latest one and no
    // Over precedes it.
    if (v->drag.entered) send_drag(*v, DragPhase::Over);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void GtkShell::Impl::on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                                  guint, guint, gpointer data) {
  if (!from_outside(context)) return;
  // Keeps the signal from WebKit's own handler, which did not ask for this data.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto* v = static_cast<View*>(data);
  // Late data for a drag already forgotten or replaced is ignored, as is a second answer.
  if (v->drag.context != context || v->drag.entered) return;
  const guchar* raw = gtk_selection_data_get_data(selection);
  const gint length = gtk_selection_data_get_length(selection);
  if (raw != nullptr && length > 0)
    v->drag.paths =
        file_paths_of_uri_list(std::string_view(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(length)));
  // Enter is sent even when the list was empty or unreadable, just with no paths.
  v->drag.entered = true;
  send_drag(*v, DragPhase::Enter);
  // The drop came before the list: the page still hears Enter, then Drop, and only now is the
  // source told that the drag is finished.
  if (v->drag.dropped) {
    send_drag(*v, DragPhase::Drop);
    gtk_drag_finish(context, TRUE, FALSE, v->drag.drop_time);
    forget_drag(*v);
  }
}

void GtkShell::Impl::on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  if (!from_outside(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  auto* v = static_cast<View*>(data);
  cancel_pending_leave(*v);
  // GTK emits drag-leave just before drag-drop too, so Leave waits for an idle turn; a drop or
  // further motion cancels it first.
  v->drag.pending_leave = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* view = static_cast<View*>(data);
        view->drag.pending_leave = 0;
        // A drag that left before its list arrived was never announced, so it gets no Leave.
        if (view->drag.entered) send_drag(*view, DragPhase::Leave);
        forget_drag(*view);
        return G_SOURCE_REMOVE;
      },
      v);
}

gboolean GtkShell::Impl::on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  if (!from_outside(context)) return FALSE;
  auto* v = static_cast<View*>(data);
  cancel_pending_leave(*v);
  v->drag.x = x;
  v->drag.y = y;
  if (v->drag.context == context && v->drag.asked && !v->drag.entered) {
    // The file list is still on its way; the drop follows it.
    v->drag.dropped = true;
    v->drag.drop_time = time;
    return TRUE;
  }
  send_drag(*v, DragPhase::Drop);
  // The last flag is FALSE because this is a copy: the source must not delete its data.
  gtk_drag_finish(context, TRUE, FALSE, time);
  forget_drag(*v);
  return TRUE;
}

}  // namespace marlun::platform::shell
