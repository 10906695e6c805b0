// GLib's own lines (GTK's, GIO's, WebKit's) reach the diagnostic channel in
// its form, each at the level that says how much it matters.
#include <glib.h>
#include <gtest/gtest.h>

#include "platform/shell/glib_log.hpp"
#include "tests/support/diag_lines.hpp"

namespace {

using marlun::diag::Level;

TEST(GlibLog, LinesOfTheDesktopsLibrariesGoThroughTheChannel) {
  marlun::platform::shell::route_glib_log_to_diag();
  // Installing again is harmless: GLib would abort on a second writer.
  marlun::platform::shell::route_glib_log_to_diag();
  struct Case {
    const char* domain;
    GLogLevelFlags flags;
    const char* message;
    Level level;
    const char* said;
  };
  const Case cases[] = {
      {"Gtk", G_LOG_LEVEL_WARNING, "Theme parsing error: gtk.css:3", Level::Warn,
       "[glib] Gtk: Theme parsing error: gtk.css:3"},
      {"GLib-GObject", G_LOG_LEVEL_CRITICAL, "g_object_unref: assertion failed", Level::Error,
       "[glib] GLib-GObject: g_object_unref: assertion failed"},
      {"GLib-GIO", G_LOG_LEVEL_MESSAGE, "Using the 'memory' GSettings backend", Level::Notice,
       "[glib] GLib-GIO: Using the 'memory' GSettings backend"},
      {"Gdk", G_LOG_LEVEL_DEBUG, "event", Level::Debug, "[glib] Gdk: event"},
      {nullptr, G_LOG_LEVEL_WARNING, "a line of no domain\n", Level::Warn, "[glib] a line of no domain"},
  };
  for (const Case& c : cases) {
    marlun::testing::DiagLines lines;
    g_log(c.domain, c.flags, "%s", c.message);
    ASSERT_EQ(lines.kept().size(), 1u) << c.message;
    EXPECT_EQ(lines.kept()[0].level, c.level) << c.message;
    EXPECT_EQ(lines.said(), std::vector<std::string>{c.said});
  }
  marlun::testing::DiagLines lines;
  g_warning("Gtk-style %s", "warning");
  g_debug("never on standard error");
  EXPECT_EQ(lines.stderr_text(), "[glib] Gtk-style warning\n");
}

}  // namespace
