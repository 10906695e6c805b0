#include "platform/desktop/clipboard.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include "platform/desktop/gerror.hpp"

namespace marlun::platform {

namespace {

namespace fs = std::filesystem;

using MainJob = std::function<std::expected<void, std::string>()>;

// GTK objects belong to the main loop's thread.
std::expected<void, std::string> on_main_loop(MainJob job) {
  GMainContext* ctx = g_main_context_default();
  if (g_main_context_is_owner(ctx)) return job();
  struct Call {
    MainJob job;
    std::promise<std::expected<void, std::string>> done;
  };
  auto* call = new Call{std::move(job), {}};
  auto result = call->done.get_future();
  g_main_context_invoke(
      ctx,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        c->done.set_value(c->job());
        delete c;
        return G_SOURCE_REMOVE;
      },
      call);
  return result.get();
}

class SystemClipboard final : public Clipboard {
 public:
  std::expected<void, std::string> set_text(const std::string& text) override {
    if (gdk_display_get_default() == nullptr) return std::unexpected("no display");
    return on_main_loop([text] -> std::expected<void, std::string> {
      GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (cb == nullptr) return std::unexpected("no clipboard");
      gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
      return {};
    });
  }

  std::expected<void, std::string> set_image(const RgbaImage& image) override {
    if (gdk_display_get_default() == nullptr) return std::unexpected("no display");
    if (image.width == 0 || image.height == 0 || image.width > static_cast<std::uint32_t>(G_MAXINT / 4) ||
        image.height > static_cast<std::uint32_t>(G_MAXINT))
      return std::unexpected("image size not supported");
    return on_main_loop([&image] -> std::expected<void, std::string> {
      GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (cb == nullptr) return std::unexpected("no clipboard");
      GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
      GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                static_cast<int>(image.height), static_cast<int>(image.width) * 4);
      g_bytes_unref(bytes);
      if (pb == nullptr) return std::unexpected("cannot make the picture");
      gtk_clipboard_set_image(cb, pb);
      g_object_unref(pb);
      return {};
    });
  }
};

}  // namespace

std::shared_ptr<Clipboard> make_system_clipboard() { return std::make_shared<SystemClipboard>(); }

// Takes `loaded`. Loaders may apply the EXIF orientation.
static std::expected<RgbaImage, std::string> oriented_rgba(GdkPixbuf* loaded) {
  GdkPixbuf* oriented = gdk_pixbuf_apply_embedded_orientation(loaded);
  g_object_unref(loaded);
  if (oriented == nullptr) return std::unexpected("cannot decode the image");
  GdkPixbuf* rgba =
      gdk_pixbuf_get_has_alpha(oriented) ? g_object_ref(oriented) : gdk_pixbuf_add_alpha(oriented, FALSE, 0, 0, 0);
  g_object_unref(oriented);
  if (rgba == nullptr) return std::unexpected("cannot convert the image");
  if (gdk_pixbuf_get_bits_per_sample(rgba) != 8 || gdk_pixbuf_get_n_channels(rgba) != 4) {
    g_object_unref(rgba);
    return std::unexpected("unsupported pixel layout");
  }
  RgbaImage out;
  out.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  out.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* src = gdk_pixbuf_read_pixels(rgba);
  const std::size_t row = static_cast<std::size_t>(out.width) * 4;
  out.pixels.resize(row * out.height);
  for (std::uint32_t y = 0; y < out.height; ++y)
    std::memcpy(out.pixels.data() + y * row, src + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), row);
  g_object_unref(rgba);
  return out;
}

std::expected<RgbaImage, std::string> decode_image_file_rgba(const fs::path& path, std::size_t max_bytes) {
  int w = 0;
  int h = 0;
  if (gdk_pixbuf_get_file_info(path.c_str(), &w, &h) == nullptr) {
    GError* error = nullptr;
    // Loading gives the reason (missing file, unknown format).
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (pb != nullptr) g_object_unref(pb);
    return std::unexpected(take_error(error, "unknown image format"));
  }
  if (w <= 0 || h <= 0) return std::unexpected("image has no pixels");
  const unsigned long long need = static_cast<unsigned long long>(w) * static_cast<unsigned long long>(h) * 4ull;
  if (need > max_bytes)
    return std::unexpected("image of " + std::to_string(w) + "x" + std::to_string(h) + " pixels is too large");

  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (loaded == nullptr) return std::unexpected(take_error(error, "cannot decode the image"));
  return oriented_rgba(loaded);
}

std::expected<RgbaImage, std::string> decode_image_bytes_rgba(std::span<const std::uint8_t> bytes,
                                                              std::size_t max_bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) != FALSE;
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) != FALSE;
  if (!written || !closed) {
    g_object_unref(loader);
    return std::unexpected(take_error(error, "cannot decode the image"));
  }
  GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader);
  if (loaded == nullptr) {
    g_object_unref(loader);
    return std::unexpected("cannot decode the image");
  }
  g_object_ref(loaded);
  g_object_unref(loader);
  const unsigned long long need = static_cast<unsigned long long>(gdk_pixbuf_get_width(loaded)) *
                                  static_cast<unsigned long long>(gdk_pixbuf_get_height(loaded)) * 4ull;
  if (need > max_bytes) {
    g_object_unref(loaded);
    return std::unexpected("image is too large");
  }
  return oriented_rgba(loaded);
}

std::expected<void, std::string> FakeClipboard::set_text(const std::string& t) {
  if (!fail_with.empty()) return std::unexpected(fail_with);
  text = t;
  return {};
}

std::expected<void, std::string> FakeClipboard::set_image(const RgbaImage& i) {
  if (!fail_with.empty()) return std::unexpected(fail_with);
  image = i;
  return {};
}

}  // namespace marlun::platform
