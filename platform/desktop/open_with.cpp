/*
 * Lists the applications that GIO knows for a file's content type, and launches one by its desktop
 * id. The id links the two steps: the list hands it out, and the launch looks it up again among
 * all registered applications. Results are plain strings and flags, so no GIO object leaves either
 * function.
 */
#include "platform/desktop/open_with.hpp"

#include <gio/gio.h>

namespace marlun::platform {

namespace {

std::string content_type_of(const std::filesystem::path& file) {
  gboolean uncertain = FALSE;
  // No file data is passed, so the guess rests on the name alone and the file is not read.
  gchar* type = g_content_type_guess(file.c_str(), nullptr, 0, &uncertain);
  std::string out = type != nullptr ? type : "";
  g_free(type);
  return out;
}

}  // namespace

std::vector<DesktopApp> applications_for_file(const std::filesystem::path& file) {
  std::vector<DesktopApp> out;
  const std::string type = content_type_of(file);
  if (type.empty()) return out;
  GAppInfo* fallback = g_app_info_get_default_for_type(type.c_str(), FALSE);
  // The id belongs to the GAppInfo, so it is copied before the object is released.
  const std::string default_id =
      fallback != nullptr && g_app_info_get_id(fallback) != nullptr ? g_app_info_get_id(fallback) : std::string();
  if (fallback != nullptr) g_object_unref(fallback);
  GList* all = g_app_info_get_all_for_type(type.c_str());
  for (GList* at = all; at != nullptr; at = at->next) {
    auto* info = G_APP_INFO(at->data);
    const char* id = g_app_info_get_id(info);
    // An entry without an id could not be found again by launch_application, so it is left out.
    if (id == nullptr) continue;
    const char* name = g_app_info_get_display_name(info);
    out.push_back(DesktopApp{id, name != nullptr ? name : id, !default_id.empty() && default_id == id});
  }
  g_list_free_full(all, g_object_unref);
  return out;
}

std::expected<void, std::string> launch_application(const std::string& id,
                                                    const std::vector<std::filesystem::path>& files) {
  GAppInfo* found = nullptr;
  GList* all = g_app_info_get_all();
  for (GList* at = all; at != nullptr && found == nullptr; at = at->next) {
    auto* info = G_APP_INFO(at->data);
    // The extra reference keeps the match alive when the whole list is released below.
    if (const char* own = g_app_info_get_id(info); own != nullptr && id == own) found = G_APP_INFO(g_object_ref(info));
  }
  g_list_free_full(all, g_object_unref);
  if (found == nullptr) return std::unexpected("no application " + id);
  GList* list = nullptr;
  // Prepending from the back keeps the caller's order without walking the list: for files a, b it
  // grows as b, then a, b.
  for (auto it = files.rbegin(); it != files.rend(); ++it)
    list = g_list_prepend(list, g_file_new_for_path(it->c_str()));
  GError* error = nullptr;
  const bool ok = g_app_info_launch(found, list, nullptr, &error) != FALSE;
  g_list_free_full(list, g_object_unref);
  g_object_unref(found);
  if (!ok) {
    std::string text = error != nullptr ? error->message : "launch failed";
    g_clear_error(&error);
    return std::unexpected(std::move(text));
  }
  return {};
}

}  // namespace marlun::platform
