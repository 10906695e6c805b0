// Item windows, thumbnail refresh and re-analysis, copying a thumbnail, and
// handing files to other applications.

#include <algorithm>
#include <chrono>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "app/commands/items/item_files.hpp"
#include "app/commands/items/item_frame.hpp"
#include "app/commands/items/item_units.hpp"
#include "core/database/backfill.hpp"
#include "core/database/folder_locks.hpp"
#include "core/editing/item_edits.hpp"
#include "core/text/text_util.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

namespace {

// A missing file reads "io: No such file or directory (os error 2)" on Linux.
std::string io_text(const std::error_code& ec) { return fmt::format("io: {} (os error {})", ec.message(), ec.value()); }

// Size and last-write time in whole ms since the epoch (0 before it).
std::expected<std::pair<std::uint64_t, std::int64_t>, std::error_code> file_stamp(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(ec);
  auto time = fs::last_write_time(path, ec);
  if (ec) return std::unexpected(ec);
  // The file clock's epoch is up to the implementation, so the time is converted to the system
  // clock before it is counted.
  auto since = std::chrono::file_clock::to_sys(time).time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return std::pair{static_cast<std::uint64_t>(size), std::max<std::int64_t>(ms, 0)};
}

// A link to a regular file passes; a broken link, a folder or a path that cannot be reached does
// not.
bool is_regular_file_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec)) && !ec;
}

// Widens the reader's numbers to the summary's types; a value the file lacks stays unset.
ExifSummary exif_from_meta(const MediaMeta& m) {
  ExifSummary e;
  e.camera = join_with_space_unless_prefixed(m.make, m.model);
  e.lens = m.lens;
  if (m.focal_length) e.focal_mm = static_cast<double>(*m.focal_length);
  if (m.aperture) e.aperture = static_cast<double>(*m.aperture);
  e.shutter = m.shutter;
  if (m.iso) e.iso = static_cast<std::int64_t>(*m.iso);
  e.taken_at = m.date_taken;
  return e;
}

// The file of an item no closed lock hides; none for hidden and unknown items.
std::optional<ItemSource> visible_source(LibrarySession& session, std::int64_t id) {
  auto hidden = is_item_in_locked_folder(session.db(), id);
  // A failed lock query counts as hidden, so in doubt the item is left out.
  if (!hidden || *hidden) return std::nullopt;
  return cached_item_source(session, id);
}

// The ids of the call that name an item no closed lock hides, in its order;
// "not found: item <first id>" when some were asked and none does.
CommandResult<std::vector<std::int64_t>> known_item_ids(LibrarySession& session, const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> known = TRY(filter_known_unlocked_item_ids(session.db(), ids));
  // An empty request is no error and yields an empty list.
  if (known.empty() && !ids.empty()) return refuse(CoreError::not_found(fmt::format("item {}", ids.front())));
  return known;
}

// Cached images and the stored palette go, so both are made anew.
void forget_images(ThumbnailService& thumbs, AppState& state, LibraryDb& db, std::int64_t id, const fs::path& file) {
  thumbs.evict_cached_images(state, file);
  (void)save_item_palette(db, id, {});
}

// Media facts and camera data read again from the file; a reader that fails
// or crashes still marks the item checked.
void reread_file(MediaReaders& readers, LibraryDb& db, std::int64_t id, const fs::path& file) {
  // Stays empty when the probe returns an error or throws, and that alone decides below between
  // storing facts and just marking the item checked.
  std::optional<MediaFacts> facts;
  try {
    if (auto probed = readers.probe_media_info(file)) facts = std::move(*probed);
  } catch (...) {
    facts.reset();
  }
  (void)(facts ? update_item_media_info(db, id, *facts) : mark_item_media_checked(db, id));
  // Read in a try of its own, so a probe that failed above does not cost the item its camera data.
  std::optional<MediaMeta> meta;
  try {
    if (auto read = readers.read_media_meta(file)) meta = std::move(*read);
  } catch (...) {
    meta.reset();
  }
  (void)(meta ? update_item_exif(db, id, exif_from_meta(*meta)) : mark_item_exif_checked(db, id));
}

// The item's thumbnail JPEG of 1024 pixels, rendered when missing.
std::expected<std::string, std::string> thumbnail_jpeg(ThumbnailService& thumbs, AppState& state,
                                                       const fs::path& file) {
  try {
    // Size and time are read from the file now, not taken from the library row. A file that cannot
    // be examined ends here with its system error.
    auto stamp = file_stamp(file);
    if (!stamp) return std::unexpected(io_text(stamp.error()));
    return thumbs.load_thumbnail_jpeg(state, file, stamp->first, stamp->second, 1024);
  } catch (...) {
    return std::unexpected(std::string("Không đọc được ảnh"));
  }
}

}  // namespace

// Default applications come first, then names without regard to case: a default "Zed" precedes
// "gimp" and "Inkscape".
bool compare_open_with_apps(const OpenWithApp& a, const OpenWithApp& b) {
  if (a.is_default != b.is_default) return a.is_default;
  return lowercase_text(a.name) < lowercase_text(b.name);
}

// Of several entries with the same path the first is kept. The stable sort leaves entries that
// compare equal in the platform's order.
std::vector<OpenWithApp> sort_open_with_apps(std::vector<OpenWithApp> apps) {
  std::vector<OpenWithApp> out;
  std::unordered_set<std::string> seen;
  for (auto& a : apps)
    if (seen.insert(a.path).second) out.push_back(std::move(a));
  std::stable_sort(out.begin(), out.end(), compare_open_with_apps);
  return out;
}

// Hidden and unknown items get the same refusal, so the answer does not reveal that a locked item
// exists. The window's entry is registered under a fresh label before the platform is asked to
// create the window, so the window never exists without it.
CommandResult<Null> open_item_window(CallContext& ctx, const LibItemArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  if (TRY(is_item_in_locked_folder(session->db(), args.id))) return refuse(std::string(kItemNotFoundText));
  const std::optional<ItemRow> row = TRY(get_item_row(session->db(), args.id));
  if (!row) return refuse(std::string(kItemNotFoundText));
  ItemWindows* windows = ctx.app().states().try_get<ItemWindows>();
  if (windows == nullptr) return refuse(state_not_managed("item_windows", ctx.command()));
  const std::string label = windows->next_label();
  // A title of white space alone counts as none and the file name is shown; a real title is used
  // untrimmed.
  std::string title = row->title && !trim_unicode_white_space(*row->title).empty() ? *row->title : row->name;
  windows->insert(label, ItemWindowEntry{row->id, session->key(), title, row->ext, row->width, row->height});
  const ItemWindowRequest request{label, "index.html", title, 1100, 760, 320, 240, true};
  ItemPlatform* platform = ctx.services().item_platform.get();
  // Starts as a failure, so a missing platform takes the same way out as a failed creation and the
  // entry is removed again.
  std::expected<void, std::string> created = std::unexpected(not_available_yet("item windows"));
  if (platform != nullptr) created = platform->create_item_window(request, windows->forget_when_destroyed(label));
  if (!created) {
    windows->remove(label);
    return refuse(std::move(created).error());
  }
  return Null{};
}

// Refreshing and re-reading act on the ids that name an item no closed lock
// hides, and the pages hear of those alone; when no id does, the call is
// "not found" as the edits of many items are.
CommandResult<Null> refresh_thumbnail(CallContext& ctx, const LibItemsArgs& args) {
  // Nothing is rendered here: the cached images and palettes are dropped and the pages are told
  // which items changed.
  AppState* state = TRY(ctx.state());
  SessionHandle session = TRY(ctx.session());
  ThumbnailService* thumbs = ctx.services().thumbnails.get();
  if (thumbs == nullptr) return refuse(not_available_yet("thumbnail cache"));
  std::vector<std::int64_t> known = TRY(known_item_ids(*session, args.ids));
  for (std::int64_t id : known) {
    // An item whose source cannot be found is skipped, though its id still goes out with the
    // event.
    if (auto source = visible_source(*session, id)) forget_images(*thumbs, *state, session->db(), id, source->path);
  }
  if (!known.empty()) send_detail_changed(ctx.app(), std::move(known));
  return Null{};
}

// Returns how many files were read again, which can be fewer than the ids asked. Both services are
// checked before the loop, so a missing one refuses the call while the cached images are still in
// place.
CommandResult<std::uint32_t> reanalyze_items(CallContext& ctx, const LibItemsArgs& args) {
  AppState* state = TRY(ctx.state());
  SessionHandle session = TRY(ctx.session());
  const Services& services = ctx.services();
  if (services.thumbnails == nullptr) return refuse(not_available_yet("thumbnail cache"));
  if (services.media_readers == nullptr) return refuse(not_available_yet("media readers"));
  LibraryDb& db = session->db();
  std::vector<std::int64_t> known = TRY(known_item_ids(*session, args.ids));
  std::uint32_t processed = 0;
  for (std::int64_t id : known) {
    auto source = visible_source(*session, id);
    if (!source) continue;
    forget_images(*services.thumbnails, *state, db, id, source->path);
    // Images and palette are already dropped at this point, but the stored media facts and camera
    // data stay when the file is out of reach. With three items and one on an unmounted drive,
    // three lose their images and the result is 2.
    if (!is_regular_file_following_links(source->path)) continue;
    reread_file(*services.media_readers, db, id, source->path);
    ++processed;
  }
  // The keyword pass would tag what a lock hides.
  if (services.xmp && services.xmp->iptc_pass_on()) (void)services.xmp->mark_iptc_pending(db, known);
  // Nothing asked for, nothing read again: the pages have nothing to reload.
  if (known.empty()) return processed;
  // Gives the list away, so it must follow the last use of `known`.
  send_detail_changed(ctx.app(), std::move(known));
  send_library_changed(ctx.app());
  return processed;
}

// Either puts the picture itself on the clipboard or, with `base64` set, its JPEG as a data URL in
// text form. The thumbnail is made before the platform is looked up.
CommandResult<Null> copy_thumbnail(CallContext& ctx, const CopyThumbnailArgs& args) {
  AppState* state = TRY(ctx.state());
  SessionHandle session = TRY(ctx.session());
  const fs::path file = TRY(resolve_item_file_path(*session, args.id));
  ThumbnailService* thumbs = ctx.services().thumbnails.get();
  if (thumbs == nullptr) return refuse(not_available_yet("thumbnail cache"));
  std::string jpeg = TRY(thumbnail_jpeg(*thumbs, *state, file));
  ItemPlatform* platform = ctx.services().item_platform.get();
  if (platform == nullptr) return refuse(not_available_yet("clipboard"));
  if (args.base64.value_or(false)) {
    // Only a view into `jpeg`, which therefore stays whole in this branch; the other one moves it
    // away.
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size());
    TRY_VOID(platform->set_clipboard_text(to_jpeg_data_url(bytes)));
  } else {
    TRY_VOID(platform->copy_image_to_clipboard(std::move(jpeg)));
  }
  return Null{};
}

// The number returned counts distinct files, not ids: three paths of which two are equal give 2.
CommandResult<std::uint32_t> copy_files(CallContext& ctx, const LibItemsArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  auto paths = collect_item_file_paths(*session, args.ids);
  if (paths.empty()) return refuse("Không thấy file để chép (ổ chưa gắn?)");
  // A file named twice would be pasted twice.
  std::vector<fs::path> files;
  // Searching the list built so far keeps the files in the order they were collected.
  for (auto& p : paths)
    if (std::ranges::find(files, p) == files.end()) files.push_back(std::move(p));
  ItemPlatform* platform = ctx.services().item_platform.get();
  if (platform == nullptr) return refuse(not_available_yet("clipboard"));
  // Counted before the move below empties the list.
  const auto count = static_cast<std::uint32_t>(files.size());
  TRY_VOID(platform->copy_files_to_clipboard(std::move(files)));
  return count;
}

// Refuses when no file can be found, else returns without waiting for the posted job. The job owns
// its label, paths and coordinates, so it does not depend on this call's context still being there
// when it runs.
CommandResult<Null> share_items(CallContext& ctx, const ShareItemsArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  auto paths = collect_item_file_paths(*session, args.ids);
  if (paths.empty()) return refuse("Không thấy file để chia sẻ (ổ chưa gắn?)");
  // No share panel on this desktop: the job only lets go of what it holds.
  ctx.app().shell().post(
      [label = std::string(ctx.webview_label()), paths = std::move(paths), x = args.x, y = args.y]() mutable {
        (void)label, (void)x, (void)y;
        paths.clear();
      });
  return Null{};
}

CommandResult<std::vector<OpenWithApp>> open_with_apps(CallContext& ctx, const LibItemArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  const fs::path file = TRY(resolve_item_file_path(*session, args.id));
  ItemPlatform* platform = ctx.services().item_platform.get();
  if (platform == nullptr) return refuse(not_available_yet("open-with"));
  // Sorted here, so the pages can show the list as it comes.
  return sort_open_with_apps(platform->open_with_apps_for(file));
}

// The path in `args.app` only selects from the applications the platform offers; one it does not
// list is refused, not started. The list is asked for the first file alone, and the chosen
// application then gets all the files.
CommandResult<Null> open_with_app(CallContext& ctx, const OpenWithAppArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  const auto paths = collect_item_file_paths(*session, args.ids);
  if (paths.empty()) return refuse("Không mở loại file này");
  ItemPlatform* platform = ctx.services().item_platform.get();
  if (platform == nullptr) return refuse(not_available_yet("open-with"));
  const fs::path wanted(args.app);
  for (const auto& a : platform->open_with_apps_for(paths.front())) {
    // Compared as paths, by components, so a doubled slash in one of them makes no difference.
    if (fs::path(a.path) != wanted) continue;
    TRY_VOID(platform->launch_with(a, paths));
    return Null{};
  }
  return refuse("App này không mở được loại file đó");
}

}  // namespace marlun::app
