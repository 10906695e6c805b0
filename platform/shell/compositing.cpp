/*
 * Gathers facts from the environment and /dev/dri, then judges them in choose_compositing(), which
 * reads nothing but the struct it is given, so a caller can try it on invented facts. The first
 * matching test decides, and its reason travels with the answer. prepare_gl_environment() runs the
 * same probe and choice to settle GDK_GL.
 */
#include "platform/shell/compositing.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace marlun::platform::shell {

namespace {

// Unset and empty look the same to the caller. The view points into the environment itself, so it
// must be used before that variable is changed.
std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string_view(v) : std::string_view();
}

}  // namespace

CompositingChoice choose_compositing(const GlMachine& m) {
  if (m.override_value == "gl") return {true, "GL compositing (MARLUN_COMPOSITING=gl)"};
  if (m.override_value == "cpu") return {false, "CPU painting, no GL compositing (MARLUN_COMPOSITING=cpu)"};
  if (!m.libgl_always_software.empty() && m.libgl_always_software != "0")
    return {false, "GL is software (LIBGL_ALWAYS_SOFTWARE): CPU painting, no GL compositing"};
  if (m.gallium_driver == "llvmpipe" || m.gallium_driver == "softpipe" || m.gallium_driver == "swr")
    return {false, "GL is software (GALLIUM_DRIVER): CPU painting, no GL compositing"};
  if (!m.render_node)
    return {false, "no GPU render node (/dev/dri/renderD*), GL would be software: CPU painting, no GL compositing"};
  return {true, "GL compositing on the GPU"};
}

bool usable_render_node(const std::string& dri) {
  std::error_code ec;
  // A missing or unreadable folder sets ec and ends the loop, which counts as no node.
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

GlMachine probe_gl_machine() {
  return {env("MARLUN_COMPOSITING"), env("LIBGL_ALWAYS_SOFTWARE"), env("GALLIUM_DRIVER"),
          usable_render_node("/dev/dri")};
}

bool gdk_gl_off(const CompositingChoice& choice, const char* gdk_gl_now) { return !choice.gl && gdk_gl_now == nullptr; }

void prepare_gl_environment() {
  if (gdk_gl_off(choose_compositing(probe_gl_machine()), std::getenv("GDK_GL"))) ::setenv("GDK_GL", "disable", 0);
}

}  // namespace marlun::platform::shell
