/*
 * Puts text, pictures and file lists on the GTK clipboard and decodes image files or bytes into
 * tightly packed RGBA. Every clipboard change is wrapped in a job that on_main_loop runs on the
 * loop's thread while the caller waits for its result. Files are offered rather than handed over:
 * GTK keeps a heap copy of the texts and calls back when a program pastes or the offer ends. Both
 * decoders finish in oriented_rgba, which takes over their pixbuf reference. Failures come back as
 * message strings.
 */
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
  // The thread that owns the loop runs the job directly. Any other thread blocks until the job is
  // done, so it must not hold a lock that the main thread may be waiting for.
  GMainContext* ctx = g_main_context_default();
  if (g_main_context_is_owner(ctx)) return job();
  struct Call {
    MainJob job;
    std::promise<std::expected<void, std::string>> done;
  };
  // The call lives on the heap and belongs to the callback, which deletes it after setting the
  // result. The future shares the result's state, so the caller can still read it once the call is
  // gone.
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

// The targets of a file copy, in the order programs are asked to prefer them.
enum FileTarget : guint { kGnomeCopiedFiles = 0, kUriList = 1 };

// GTK asks for the data when a program pastes, and drops it when another
// owner takes the clipboard.
void give_files(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* offer = static_cast<const FileClipboardTexts*>(data);
  // The info value is the number given with the matching entry in the target table, so it tells
  // which of the two texts the pasting program asked for.
  const std::string& text = info == kGnomeCopiedFiles ? offer->gnome_copied_files : offer->uri_list;
  // The 8 is the size of one unit in bits. GTK copies the bytes, so the offer stays ours for
  // further pastes.
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(text.data()), static_cast<gint>(text.size()));
}

void drop_files(GtkClipboard*, gpointer data) { delete static_cast<FileClipboardTexts*>(data); }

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
    // The row length of width * 4 is passed to GdkPixbuf as an int, so the width may be at most a
    // quarter of G_MAXINT.
    if (image.width == 0 || image.height == 0 || image.width > static_cast<std::uint32_t>(G_MAXINT / 4) ||
        image.height > static_cast<std::uint32_t>(G_MAXINT))
      return std::unexpected("image size not supported");
    // Capturing the image by reference avoids copying the pixels, and holds good only because
    // on_main_loop does not return before the job has ended.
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

  std::expected<void, std::string> set_files(const std::vector<fs::path>& files) override {
    if (gdk_display_get_default() == nullptr) return std::unexpected("no display");
    // The texts are built on the calling thread, so a bad path fails before the clipboard is
    // touched.
    auto texts = file_clipboard_texts(files);
    if (!texts) return std::unexpected(std::move(texts.error()));
    return on_main_loop([offer = std::move(*texts)] -> std::expected<void, std::string> {
      GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (cb == nullptr) return std::unexpected("no clipboard");
      static const GtkTargetEntry targets[] = {
          {const_cast<gchar*>("x-special/gnome-copied-files"), 0, kGnomeCopiedFiles},
          {const_cast<gchar*>("text/uri-list"), 0, kUriList},
      };
      auto* held = new FileClipboardTexts(offer);
      if (gtk_clipboard_set_with_data(cb, targets, G_N_ELEMENTS(targets), give_files, drop_files, held) == FALSE) {
        // After a failure GTK ignores both callbacks, so drop_files will not run and the copy has
        // to be freed here. On success it belongs to GTK until drop_files.
        delete held;
        return std::unexpected("the clipboard did not take the files");
      }
      return {};
    });
  }
};

}  // namespace

std::shared_ptr<Clipboard> make_system_clipboard() { return std::make_shared<SystemClipboard>(); }

std::expected<FileClipboardTexts, std::string> file_clipboard_texts(const std::vector<fs::path>& files) {
  FileClipboardTexts out;
  // The first line names the action, which makes a paste copy the files instead of moving them.
  out.gnome_copied_files = "copy";
  for (const auto& file : files) {
    if (!file.is_absolute()) return std::unexpected("not an absolute path: " + file.string());
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
    if (uri == nullptr) return std::unexpected(take_error(error, "cannot make a file URI"));
    out.uri_list.append(uri).append("\r\n");
    out.gnome_copied_files.append("\n").append(uri);
    g_free(uri);
  }
  return out;
}

// Takes `loaded`. Loaders may apply the EXIF orientation.
static std::expected<RgbaImage, std::string> oriented_rgba(GdkPixbuf* loaded) {
  // The result carries a reference of its own even when nothing had to be turned, so the loaded
  // pixbuf is released in either case.
  GdkPixbuf* oriented = gdk_pixbuf_apply_embedded_orientation(loaded);
  g_object_unref(loaded);
  if (oriented == nullptr) return std::unexpected("cannot decode the image");
  // Both branches yield a reference of their own, so oriented can be released right after. FALSE
  // means that no colour is made transparent, and the added alpha is fully opaque.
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
  // Rows in a pixbuf may be padded up to the stride, while the output has none. Each row is
  // therefore copied separately, and only its pixel bytes, as the last row need not be padded.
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
  // Reads the size without decoding the pixels, so a picture over the limit is refused before
  // memory is spent on it.
  if (gdk_pixbuf_get_file_info(path.c_str(), &w, &h) == nullptr) {
    GError* error = nullptr;
    // Loading gives the reason (missing file, unknown format).
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (pb != nullptr) g_object_unref(pb);
    return std::unexpected(take_error(error, "unknown image format"));
  }
  if (w <= 0 || h <= 0) return std::unexpected("image has no pixels");
  // The product cannot overflow: even two sides of 2147483647 stay just below 2^64. A 4000x3000
  // picture needs 48000000 bytes.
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
  // A loader has to be closed before it is released, also after a failed write. The error is then
  // already set and must not be passed on again, so the reason reported is the one from the write.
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
  // The loader only lends its pixbuf, so a reference is taken before the loader goes. Each way out
  // from here has to give it up, and oriented_rgba does so for the last one.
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

// A non-empty fail_with makes each setter fail with that message and leaves the stored value as it
// was. Otherwise the value is kept for the caller to inspect, and the other two fields are not
// cleared.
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

std::expected<void, std::string> FakeClipboard::set_files(const std::vector<fs::path>& f) {
  if (!fail_with.empty()) return std::unexpected(fail_with);
  files = f;
  return {};
}

}  // namespace marlun::platform
