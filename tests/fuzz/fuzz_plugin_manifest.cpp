// The plugin manifest over any bytes, judged against a small plugin folder:
// no crash, and any manifest it accepts reads back the same from its echo.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "plugin/manifest.hpp"
#include "tests/fuzz/fuzz_scratch.hpp"

namespace {

// A folder with the pages a seed's entries name, made once per run and
// removed when it ends.
const std::filesystem::path& plugin_folder() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path dir = marlun::fuzz::scratch_dir("marlun-fuzz-plugin");
    std::filesystem::create_directories(dir / "pages");
    std::ofstream(dir / "index.html") << "<p>";
    std::ofstream(dir / "pages" / "view.html") << "<p>";
    std::filesystem::create_directory_symlink(dir / "pages", dir / "linked");
    return dir;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlun::plugin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = plugin_manifest_from_bytes(text, plugin_folder());
  if (manifest) {
    // What was accepted is normalised: reading the echo again changes nothing.
    auto again = plugin_manifest_from_bytes(serialize_plugin_manifest(*manifest), plugin_folder());
    if (!again || !(*again == *manifest)) std::abort();
  }
  return 0;
}
