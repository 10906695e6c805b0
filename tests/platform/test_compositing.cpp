// Whether the web views composite with GL: only where a GPU renders it,
// unless the user says otherwise.

#include "platform/shell/compositing.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.hpp"

namespace marlun::platform::shell {
namespace {

// The strings of `machine` are, in the order the rows use them, the user's own choice, the value
// of LIBGL_ALWAYS_SOFTWARE and the Gallium driver asked for; the flag says whether there is a
// usable render node.
struct Case {
  const char* what;
  GlMachine machine;
  bool gl;
};

// The user's choice is looked at first: "gl" wins although Mesa's switch, llvmpipe and the lack of
// a node all speak against it. A word that is neither "gl" nor "cpu" decides nothing, so "yes"
// without a node ends on the CPU.
TEST(Compositing, GlOnlyWhereAGpuRendersIt) {
  const Case cases[] = {
      {"a GPU", {"", "", "", true}, true},
      {"no render node", {"", "", "", false}, false},
      {"Mesa told to render in software", {"", "1", "", true}, false},
      {"LIBGL_ALWAYS_SOFTWARE=0 is not software", {"", "0", "", true}, true},
      {"llvmpipe asked for", {"", "", "llvmpipe", true}, false},
      {"softpipe asked for", {"", "", "softpipe", true}, false},
      {"a hardware gallium driver", {"", "", "radeonsi", true}, true},
      {"the user wants GL without a GPU", {"gl", "", "", false}, true},
      {"the user wants GL over Mesa's switch", {"gl", "1", "llvmpipe", false}, true},
      {"the user wants the CPU on a GPU", {"cpu", "", "", true}, false},
      {"an unknown override leaves it to the machine", {"yes", "", "", false}, false},
  };
  for (const auto& c : cases) {
    const CompositingChoice choice = choose_compositing(c.machine);
    EXPECT_EQ(choice.gl, c.gl) << c.what;
    EXPECT_FALSE(choice.reason.empty()) << c.what;
  }
}

TEST(Compositing, GtkStartsWithoutGlOnlyWhereTheViewsPaintOnTheCpu) {
  const CompositingChoice cpu{false, "cpu"};
  const CompositingChoice gl{true, "gl"};
  // The second argument is the value of GDK_GL, with null for a variable that is not set.
  EXPECT_TRUE(gdk_gl_off(cpu, nullptr));
  EXPECT_FALSE(gdk_gl_off(gl, nullptr)) << "GL windows keep GDK's GL visuals";
  EXPECT_FALSE(gdk_gl_off(cpu, "always")) << "the user's own GDK_GL stays";
  EXPECT_FALSE(gdk_gl_off(cpu, "")) << "set, even to nothing, is the user's";
}

TEST(Compositing, ARenderNodeIsOneNamedRenderD) {
  marlun::testing::TempDir dri;
  // A folder that is missing and one that is empty both give a plain no.
  EXPECT_FALSE(usable_render_node((dri / "missing").string()));
  EXPECT_FALSE(usable_render_node(dri.path().string()));
  marlun::testing::write_file(dri / "card0", "");
  EXPECT_FALSE(usable_render_node(dri.path().string())) << "a display node alone renders nothing";
  // The card0 file stays, so the new name alone turns the answer; an empty file will do, so no GPU
  // is needed here.
  marlun::testing::write_file(dri / "renderD128", "");
  EXPECT_TRUE(usable_render_node(dri.path().string()));
}

}  // namespace
}  // namespace marlun::platform::shell
