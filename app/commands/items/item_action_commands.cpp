// Item windows, thumbnail refresh and re-analysis, copying a thumbnail, and
// handing files to other applications.

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "app/commands/items/item_commands.hpp"
#include "app/commands/items/item_frame.hpp"
#include "app/commands/items/item_services.hpp"
#include "app/commands/libraries/library_item_files.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/item_platform.hpp"
#include "core/database/backfill.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/items.hpp"
#include "core/editing/item_edits.hpp"
#include "core/text/text_util.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

namespace {

std::string io_text(const std::error_code& ec) { return fmt::format("io: {} (os error {})", ec.message(), ec.value()); }

// Size and last-write time in whole ms since the epoch (0 before it).
std::expected<std::pair<std::uint64_t, std::int64_t>, std::error_code> file_stamp(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(ec);
  auto time = fs::last_write_time(path, ec);
  if (ec) return std::unexpected(ec);
  auto since = std::chrono::file_clock::to_sys(time).time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return std::pair{static_cast<std::uint64_t>(size), std::max<std::int64_t>(ms, 0)};
}

bool is_regular_file_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec)) && !ec;
}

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

}  // namespace

bool compare_open_with_apps(const OpenWithApp& a, const OpenWithApp& b) {
  if (a.is_default != b.is_default) return a.is_default;
  return lowercase_text(a.name) < lowercase_text(b.name);
}

std::vector<OpenWithApp> sort_open_with_apps(std::vector<OpenWithApp> apps) {
  std::vector<OpenWithApp> out;
  for (auto& a : apps) {
    bool seen = std::any_of(out.begin(), out.end(), [&](const OpenWithApp& o) { return o.path == a.path; });
    if (!seen) out.push_back(std::move(a));
  }
  std::stable_sort(out.begin(), out.end(), compare_open_with_apps);
  return out;
}

void register_item_action_commands(CommandRegistry& registry, ShellApp& app) {
  registry.add("open_item_window", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    ITEM_TRY(lib, opt_arg<json::read_string>(c, "lib"));
    ITEM_TRY(id, arg<json::read_i64>(c, "id"));
    ITEM_TRY(session, guarded_session(**state, *lib));
    return CommandWork([session = *session, id = *id]() -> Answer {
      auto hidden = is_item_in_locked_folder(session->db(), id);
      if (!hidden) return core_failure(hidden.error());
      if (*hidden) return reject(std::string(kItemNotFoundText));
      auto row = get_item_row(session->db(), id);
      if (!row) return core_failure(row.error());
      if (!*row) return reject(std::string(kItemNotFoundText));
      const ItemRow& item = **row;
      std::string label = next_item_window_label();
      std::string title = item.title && !trim_unicode_white_space(*item.title).empty() ? *item.title : item.name;
      item_window_registry().insert(label,
                                    ItemWindowEntry{item.id, session->key(), title, item.ext, item.width, item.height});
      ItemWindowRequest request{label, "index.html", title, 1100, 760, 320, 240, true};
      auto platform = item_platform();
      std::expected<void, std::string> created = std::unexpected(not_available_yet("item windows"));
      if (platform) created = platform->create_item_window(request, [label] { item_window_registry().remove(label); });
      if (!created) {
        item_window_registry().remove(label);
        return reject(std::move(created).error());
      }
      return reply_null();
    });
  });

  registry.add("refresh_thumbnail", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    ITEM_TRY(lib, opt_arg<json::read_string>(c, "lib"));
    ITEM_TRY(ids, arg<json::read_list<json::read_i64>>(c, "ids"));
    ITEM_TRY(session, guarded_session(**state, *lib));
    return CommandWork([&app, state = *state, session = *session, ids = std::move(*ids)]() -> Answer {
      auto thumbs = thumbnail_service();
      if (!thumbs) return reject(not_available_yet("thumbnail cache"));
      for (std::int64_t id : ids) {
        auto hidden = is_item_in_locked_folder(session->db(), id);
        if (!hidden || *hidden) continue;
        auto source = cached_item_source(*session, id);
        if (!source) continue;
        thumbs->evict_cached_images(*state, source->path);
        (void)save_item_palette(session->db(), id, {});
      }
      emit_detail_changed(app, ids);
      return reply_null();
    });
  });

  registry.add("reanalyze_items", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    ITEM_TRY(lib, opt_arg<json::read_string>(c, "lib"));
    ITEM_TRY(ids, arg<json::read_list<json::read_i64>>(c, "ids"));
    ITEM_TRY(session, guarded_session(**state, *lib));
    return CommandWork([&app, state = *state, session = *session, ids = std::move(*ids)]() -> Answer {
      auto thumbs = thumbnail_service();
      if (!thumbs) return reject(not_available_yet("thumbnail cache"));
      auto readers = media_readers();
      if (!readers) return reject(not_available_yet("media readers"));
      LibraryDb& db = session->db();
      std::uint32_t processed = 0;
      for (std::int64_t id : ids) {
        auto hidden = is_item_in_locked_folder(db, id);
        if (!hidden || *hidden) continue;
        auto source = cached_item_source(*session, id);
        if (!source) continue;
        thumbs->evict_cached_images(*state, source->path);
        (void)save_item_palette(db, id, {});
        if (!is_regular_file_following_links(source->path)) continue;
        std::optional<MediaFacts> facts;
        try {
          if (auto probed = readers->probe_media_info(source->path)) facts = std::move(*probed);
        } catch (...) {
          facts.reset();
        }
        (void)(facts ? update_item_media_info(db, id, *facts) : mark_item_media_checked(db, id));
        std::optional<MediaMeta> meta;
        try {
          if (auto read = readers->read_media_meta(source->path)) meta = std::move(*read);
        } catch (...) {
          meta.reset();
        }
        (void)(meta ? update_item_exif(db, id, exif_from_meta(*meta)) : mark_item_exif_checked(db, id));
        ++processed;
      }
      if (auto xmp = xmp_services(); xmp && xmp->iptc_pass_on())
        (void)xmp->mark_iptc_pending(state->session()->db(), ids);
      emit_detail_changed(app, ids);
      (void)emit_bare_event(app, "library-changed");
      return reply_with([&](json::Writer& w) { w.value(std::uint64_t{processed}); });
    });
  });

  registry.add("copy_thumbnail", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    ITEM_TRY(lib, opt_arg<json::read_string>(c, "lib"));
    ITEM_TRY(id, arg<json::read_i64>(c, "id"));
    ITEM_TRY(base64, opt_arg<json::read_bool>(c, "base64"));
    ITEM_TRY(session, guarded_session(**state, *lib));
    return CommandWork([state = *state, id = *id, as_text = base64->value_or(false)]() -> Answer {
      auto path = resolve_item_file_path(*state->session(), id);
      if (!path) return reject(std::move(path).error());
      auto thumbs = thumbnail_service();
      if (!thumbs) return reject(not_available_yet("thumbnail cache"));
      std::expected<std::string, std::string> jpeg;
      try {
        auto stamp = file_stamp(*path);
        if (!stamp) return reject(io_text(stamp.error()));
        jpeg = thumbs->load_thumbnail_jpeg(*state, *path, stamp->first, stamp->second, 1024);
      } catch (...) {
        return reject("Không đọc được ảnh");
      }
      if (!jpeg) return reject(std::move(jpeg).error());
      auto platform = item_platform();
      if (!platform) return reject(not_available_yet("clipboard"));
      const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(jpeg->data()), jpeg->size());
      auto written = as_text ? platform->set_clipboard_text(to_jpeg_data_url(bytes))
                             : platform->copy_image_to_clipboard(std::move(*jpeg));
      if (!written) return reject(std::move(written).error());
      return reply_null();
    });
  });

  registry.add("copy_files", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    ITEM_TRY(lib, opt_arg<json::read_string>(c, "lib"));
    ITEM_TRY(ids, arg<json::read_list<json::read_i64>>(c, "ids"));
    ITEM_TRY(session, guarded_session(**state, *lib));
    return CommandWork([state = *state, ids = std::move(*ids)]() -> Answer {
      auto paths = collect_item_file_paths(*state->session(), ids);
      if (paths.empty()) return reject("Không thấy file để chép (ổ chưa gắn?)");
      return reject("Chỉ có trên macOS");
    });
  });

  registry.add("share_items", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    ITEM_TRY(lib, opt_arg<json::read_string>(c, "lib"));
    ITEM_TRY(ids, arg<json::read_list<json::read_i64>>(c, "ids"));
    ITEM_TRY(x, arg<json::read_f64>(c, "x"));
    ITEM_TRY(y, arg<json::read_f64>(c, "y"));
    ITEM_TRY(session, guarded_session(**state, *lib));
    return CommandWork([&app, state = *state, ids = std::move(*ids), label = std::string(c.webview_label), x = *x,
                        y = *y]() -> Answer {
      auto paths = collect_item_file_paths(*state->session(), ids);
      if (paths.empty()) return reject("Không thấy file để chia sẻ (ổ chưa gắn?)");
      // No share panel on this desktop: the job only lets go of what it holds.
      app.shell().post([label, paths = std::move(paths), x, y]() mutable {
        (void)label, (void)x, (void)y;
        paths.clear();
      });
      return reply_null();
    });
  });

  registry.add("open_with_apps", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    ITEM_TRY(lib, opt_arg<json::read_string>(c, "lib"));
    ITEM_TRY(id, arg<json::read_i64>(c, "id"));
    ITEM_TRY(session, guarded_session(**state, *lib));
    return CommandWork([state = *state, id = *id]() -> Answer {
      auto path = resolve_item_file_path(*state->session(), id);
      if (!path) return reject(std::move(path).error());
      auto platform = item_platform();
      if (!platform) return reject(not_available_yet("open-with"));
      auto apps = sort_open_with_apps(platform->open_with_apps_for(*path));
      return reply_with([&](json::Writer& w) {
        w.begin_array();
        for (const auto& a : apps) {
          w.begin_object();
          w.field("name", a.name);
          w.field("path", a.path);
          w.field("isDefault", a.is_default);
          w.end_object();
        }
        w.end_array();
      });
    });
  });

  registry.add("open_with_app", [&app](const PreparedCall& c) -> Prepared {
    ITEM_TRY(state, item_state(app, c));
    ITEM_TRY(lib, opt_arg<json::read_string>(c, "lib"));
    ITEM_TRY(ids, arg<json::read_list<json::read_i64>>(c, "ids"));
    ITEM_TRY(wanted, arg<json::read_string>(c, "app"));
    ITEM_TRY(session, guarded_session(**state, *lib));
    return CommandWork([state = *state, ids = std::move(*ids), wanted = std::move(*wanted)]() -> Answer {
      auto paths = collect_item_file_paths(*state->session(), ids);
      if (paths.empty()) return reject("Không mở loại file này");
      auto platform = item_platform();
      if (!platform) return reject(not_available_yet("open-with"));
      const fs::path wanted_path(wanted);
      for (const auto& a : platform->open_with_apps_for(paths.front())) {
        if (fs::path(a.path) != wanted_path) continue;
        if (auto launched = platform->launch_with(a, paths); !launched) return reject(std::move(launched).error());
        return reply_null();
      }
      return reject("App này không mở được loại file đó");
    });
  });
}

}  // namespace marlun::app
