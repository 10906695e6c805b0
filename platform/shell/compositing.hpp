#pragma once
// Whether web views composite their layers with GL. Without a GPU, Mesa
// renders GL in software (llvmpipe), and WebKit's compositor on it costs far
// more per frame than WebKit painting the page on the CPU by itself.

#include <string>
#include <string_view>

namespace marlun::platform::shell {

struct CompositingChoice {
  bool gl = true;
  std::string reason;  // one line for the log
};

// What the machine offers, gathered by probe_gl_machine().
struct GlMachine {
  // MARLUN_COMPOSITING: "gl" or "cpu" decide; anything else (or unset) leaves it to the machine.
  std::string_view override_value;
  // Mesa's own switches to software rendering (LIBGL_ALWAYS_SOFTWARE, GALLIUM_DRIVER).
  std::string_view libgl_always_software;
  std::string_view gallium_driver;
  // A GPU render node this process may open: without one Mesa has no GPU to render on.
  bool render_node = false;
};

CompositingChoice choose_compositing(const GlMachine& machine);

// True when `dri` (normally /dev/dri) holds a renderD* node readable and writable by this process.
bool usable_render_node(const std::string& dri);

// The environment and /dev/dri of this process.
GlMachine probe_gl_machine();

// Whether GTK is to start with GL off (GDK_GL=disable): where the web views
// paint on the CPU, GDK would set up GLX, loading the software GL and its
// compiler, only to choose window visuals. A GDK_GL the user set is kept.
bool gdk_gl_off(const CompositingChoice& choice, const char* gdk_gl_now);

// Before GTK starts and before any other thread runs (it sets the
// environment): turns GDK's GL off where gdk_gl_off() says so.
void prepare_gl_environment();

}  // namespace marlun::platform::shell
