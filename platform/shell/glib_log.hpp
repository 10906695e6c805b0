#pragma once
// GLib's own log lines (GLib, GIO, GTK, WebKit and the other libraries of the
// desktop that log through it) go through the back end's diagnostic channel,
// in its form, instead of GLib's default writer's: "[glib] Gtk: ..." as a
// warning, a critical problem as an error, a message as a notice; info and
// debug lines only to a receiver that keeps them.

namespace marlun::platform::shell {

// Installs the writer for the whole process; GLib takes one writer, once, so
// later calls do nothing. Called first thing by the programs, before GTK starts.
void route_glib_log_to_diag();

}  // namespace marlun::platform::shell
