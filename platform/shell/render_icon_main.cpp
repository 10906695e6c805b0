// Renders the application's icon, drawn as SVG, to the PNG sizes of an icon
// theme, at build time:
//   marlun-render-icon SVG THEME NAME SIZE...
// writes THEME/<n>x<n>/apps/NAME.png for each size n. Through GdkPixbuf's
// SVG loader, the one the desktop itself draws SVG icons with.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr int kLargestSide = 1024;

int fail(const std::string& text) {
  std::fprintf(stderr, "marlun-render-icon: %s\n", text.c_str());
  return 1;
}

std::string taken(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return fail("usage: marlun-render-icon SVG THEME NAME SIZE...");
  const fs::path svg = argv[1];
  const fs::path theme = argv[2];
  const std::string name = argv[3];
  for (int i = 4; i < argc; ++i) {
    const std::string_view text = argv[i];
    int side = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), side);
    if (ec != std::errc() || end != text.data() + text.size() || side < 1 || side > kLargestSide)
      return fail("not a size: " + std::string(text));
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file_at_size(svg.c_str(), side, side, &error);
    if (picture == nullptr) return fail(svg.string() + ": " + taken(error));
    const int width = gdk_pixbuf_get_width(picture);
    const int height = gdk_pixbuf_get_height(picture);
    if (width != side || height != side) {
      g_object_unref(picture);
      return fail(svg.string() + " is not square: " + std::to_string(width) + "x" + std::to_string(height));
    }
    const std::string size = std::to_string(side) + "x" + std::to_string(side);
    const fs::path folder = theme / size / "apps";
    std::error_code made;
    fs::create_directories(folder, made);
    if (made) {
      g_object_unref(picture);
      return fail(folder.string() + ": " + made.message());
    }
    // Whole or not at all: a build stopped halfway leaves no cut file behind.
    const fs::path out = folder / (name + ".png");
    const fs::path part = folder / (name + ".png.part");
    const bool saved = gdk_pixbuf_save(picture, part.c_str(), "png", &error, nullptr);
    g_object_unref(picture);
    if (!saved) return fail(part.string() + ": " + taken(error));
    std::error_code moved;
    fs::rename(part, out, moved);
    if (moved) return fail(out.string() + ": " + moved.message());
  }
  return 0;
}
