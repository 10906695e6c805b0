/*
 * Moves files to the trash and back, either through GIO or within numbered slots in a folder of
 * its own. Both restores search by original path: the GIO one compares deletion dates, the folder
 * one walks its slot numbers downwards. A slot holds the entry itself and a file with the path it
 * came from. Both refuse to restore onto a path that is already taken.
 */
#include "platform/desktop/trash.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <optional>
#include <system_error>
#include "platform/desktop/gerror.hpp"

namespace marlun::platform {

namespace {

namespace fs = std::filesystem;

class GioTrash final : public TrashBackend {
 public:
  std::expected<void, std::string> trash(const fs::path& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const bool ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (!ok) return std::unexpected(take_error(error));
    return {};
  }

  std::expected<void, std::string> restore(const fs::path& original) override {
    GFile* trash = g_file_new_for_uri("trash:///");
    GError* error = nullptr;
    GFileEnumerator* entries = g_file_enumerate_children(
        trash,
        G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_TRASH_ORIG_PATH "," G_FILE_ATTRIBUTE_TRASH_DELETION_DATE,
        G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &error);
    if (entries == nullptr) {
      g_object_unref(trash);
      return std::unexpected(take_error(error));
    }
    // The newest entry wins when the same path was trashed more than once.
    GFile* best = nullptr;
    GDateTime* best_date = nullptr;
    while (GFileInfo* info = g_file_enumerator_next_file(entries, nullptr, &error)) {
      const char* orig = g_file_info_get_attribute_byte_string(info, G_FILE_ATTRIBUTE_TRASH_ORIG_PATH);
      // Paths are compared by component, so "/a//b" matches "/a/b".
      if (orig != nullptr && fs::path(orig) == original) {
        GDateTime* date = g_file_info_get_deletion_date(info);
        // The first match is taken as it is, a later one only with a newer date. With dates of
        // 10:00 and then 12:00 the second replaces the first, whose references are released; in
        // the reverse order the first stays.
        if (best == nullptr || (date != nullptr && best_date != nullptr && g_date_time_compare(date, best_date) > 0)) {
          if (best != nullptr) g_object_unref(best);
          if (best_date != nullptr) g_date_time_unref(best_date);
          // The child is named as it is in the trash, which can differ from its original name.
          best = g_file_enumerator_get_child(entries, info);
          best_date = date;
        } else if (date != nullptr) {
          g_date_time_unref(date);
        }
      }
      g_object_unref(info);
    }
    g_object_unref(entries);
    g_object_unref(trash);
    if (best_date != nullptr) g_date_time_unref(best_date);
    // The loop ends on null both after the last entry and on a failure, and only the error tells
    // them apart. A match from a listing that broke off is not used.
    if (error != nullptr) {
      if (best != nullptr) g_object_unref(best);
      return std::unexpected(take_error(error));
    }
    if (best == nullptr) return std::unexpected("not in the trash: " + original.string());
    GFile* target = g_file_new_for_path(original.c_str());
    // No overwrite flag is passed, so the move fails if something is at the target. A symlink is
    // moved as a link, not as the file it points to.
    const bool ok = g_file_move(best, target, G_FILE_COPY_NOFOLLOW_SYMLINKS, nullptr, nullptr, nullptr, &error);
    g_object_unref(target);
    g_object_unref(best);
    if (!ok) return std::unexpected(take_error(error));
    return {};
  }
};

}  // namespace

std::shared_ptr<TrashBackend> make_gio_trash() { return std::make_shared<GioTrash>(); }

std::expected<void, std::string> FolderTrash::trash(const fs::path& path) {
  std::error_code ec;
  // Looks at the link itself, so a dangling symlink counts as existing and can be trashed.
  if (!fs::exists(fs::symlink_status(path, ec))) return std::unexpected("No such file or directory: " + path.string());
  const fs::path slot = folder_ / std::to_string(next_++);
  fs::create_directories(slot, ec);
  if (ec) return std::unexpected(ec.message());
  // A rename works only within one file system; a path on another one comes back as an error.
  fs::rename(path, slot / "entry", ec);
  if (ec) return std::unexpected(ec.message());
  FILE* f = std::fopen((slot / "orig").c_str(), "we");
  if (f == nullptr) return std::unexpected("cannot record the original path");
  std::fputs(path.c_str(), f);
  std::fclose(f);
  return {};
}

std::expected<void, std::string> FolderTrash::restore(const fs::path& original) {
  std::optional<fs::path> best;
  // The test comes before the decrement, so the unsigned index is never used after wrapping: next_
  // = 2 visits slots 1 and 0, next_ = 0 visits none.
  for (unsigned i = next_; i-- > 0;) {
    const fs::path slot = folder_ / std::to_string(i);
    FILE* f = std::fopen((slot / "orig").c_str(), "re");
    // A restored slot is deleted, so the numbers can have gaps.
    if (f == nullptr) continue;
    std::string text;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
    std::fclose(f);
    if (fs::path(text) == original && fs::exists(fs::symlink_status(slot / "entry"))) {
      best = slot;
      break;
    }
  }
  if (!best) return std::unexpected("not in the trash: " + original.string());
  std::error_code ec;
  // A rename would replace an existing file, so the place is checked first.
  if (fs::exists(fs::symlink_status(original, ec))) return std::unexpected("already exists: " + original.string());
  fs::rename(*best / "entry", original, ec);
  if (ec) return std::unexpected(ec.message());
  // The entry is already back in place, so a failure to clear the slot is not reported.
  fs::remove_all(*best, ec);
  return {};
}

}  // namespace marlun::platform
