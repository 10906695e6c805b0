// The desktop's file chooser for the pages' open and save dialogs.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/gtk_shell_internal.hpp"
#include "platform/shell/windows.hpp"

namespace marlun::platform::shell {

namespace {

// Patterns match case-insensitively so "JPG" files show under "jpg".
std::string extension_pattern(const std::string& ext) {
  // Becomes a bare "*", because "*.*" would hide names without a dot.
  if (ext == "*") return "*";
  std::string pattern = "*.";
  // Only ASCII letters become a pair: "jp2" gives "*.[jJ][pP]2".
  for (char c : ext) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

}  // namespace

void show_file_dialog(GtkWindow* parent, const FileDialogRequest& r, std::function<void(FileDialogResult)> done) {
  // Saving wins over the other two flags: a save dialog picks one file name, whatever directory
  // and multiple say.
  const bool directory = !r.save && r.directory;
  const bool multiple = !r.save && r.multiple;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      r.title.c_str(), parent,
      r.save ? GTK_FILE_CHOOSER_ACTION_SAVE
             : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN),
      nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  for (const auto& f : r.filters) {
    // A new filter has a floating reference, which the chooser takes over when the filter is
    // added, so nothing is released here.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!r.default_path.empty()) {
    // For a save, "/a/b.jpg" opens folder "/a" with "b.jpg" filled in as the name. A path that is
    // already a folder is opened as one, with no name suggested.
    if (r.save && !g_file_test(r.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
      gchar* dir = g_path_get_dirname(r.default_path.c_str());
      gchar* base = g_path_get_basename(r.default_path.c_str());
      gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(dir);
      g_free(base);
    } else {
      gtk_file_chooser_set_current_folder(chooser, r.default_path.c_str());
    }
  } else {
    // GTK would open on "Recent", where no folder can be chosen. GLib reads
    // XDG_PICTURES_DIR as the known folders do.
    const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    // Allocated only when no pictures folder is configured; otherwise it stays null, which g_free
    // accepts.
    gchar* fallback = pictures == nullptr ? g_build_filename(g_get_home_dir(), "Pictures", nullptr) : nullptr;
    const char* start = pictures != nullptr ? pictures : fallback;
    if (g_file_test(start, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, start);
    g_free(fallback);
  }
  using Done = std::function<void(FileDialogResult)>;
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     // Takes back the heap copy of the callback, which is freed when this handler
                     // returns; the reply is therefore given once.
                     std::unique_ptr<Done> reply(static_cast<Done*>(data));
                     std::optional<std::vector<std::string>> chosen;
                     // With another response, such as cancel, chosen stays without a value, which
                     // the caller can tell from a list.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       chosen.emplace();
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                       for (GSList* f = files; f != nullptr; f = f->next)
                         chosen->push_back(static_cast<const char*>(f->data));
                       g_slist_free_full(files, g_free);
                     }
                     // The native dialog is owned by its creator, not by GTK, so the reference
                     // from its creation is released here. It must live until the response, since
                     // show returns at once.
                     g_object_unref(native);
                     (*reply)(std::move(chosen));
                   }),
                   new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace marlun::platform::shell
