/*
 * Turns library item ids into small floating windows and takes them down again when their files
 * disappear. pin_items looks the ids up, works out a place for each picture, records it in
 * Pins::windows and then asks the platform for the window. A background job copies that map at
 * intervals, drops the records whose paths are gone and posts the closing of their windows to the
 * shell. The command, the window callbacks and the job share one Pins object: its mutex guards the
 * map, and the watching flag keeps a second job from starting.
 */
#include "app/commands/side/pin_commands.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "app/commands/items/item_frame.hpp"
#include "app/commands/items/item_services.hpp"
#include "app/commands/schemes/pin_scheme.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/item_platform.hpp"
#include "app/runtime/jobs.hpp"
#include "app/runtime/services.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/items.hpp"
#include "core/text/text_util.hpp"
#include "decode/io/decode_env.hpp"
#include "decode/thumbs/image_cache.hpp"
#include "platform/os/processors.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

namespace {

struct PinItemsArgs {
  std::vector<std::int64_t> ids;
};
constexpr auto json_record(const PinItemsArgs*) {
  return json::record<PinItemsArgs>("struct PinItemsArgs", json::field<&PinItemsArgs::ids>("ids"));
}

constexpr double kCascadeStep = 28;
constexpr std::uint64_t kCascadeLength = 8;
constexpr double kMinPinSide = 160;
constexpr int kMinPinWidth = 120, kMinPinHeight = 90;

// Size and last-write time of a regular file; none when it cannot be read,
// is not a regular file or is a symbolic link (`link` then says which): a pin
// shows the library's file, not whatever a link put in its place leads to.
std::optional<decode::FileStamp> regular_file_facts(const fs::path& path, bool& link) {
  std::error_code ec;
  // symlink_status looks at the entry itself; status would follow the link, report its target and
  // leave link false.
  const fs::file_status status = fs::symlink_status(path, ec);
  link = !ec && fs::is_symlink(status);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  return decode::file_stamp(path);
}

struct PinEntries {
  std::vector<PinRecord> pins;
  // Items the library shows whose file was left out, and how many of them were links.
  std::size_t files_left_out = 0;
  std::size_t links = 0;
};

// Only a path that no longer exists counts as gone; a file the user merely
// cannot read stays pinned.
bool path_is_gone(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// Ids without a row and items in a locked folder are passed over uncounted, so files_left_out
// covers only items whose file failed the check. A database error ends the whole call through TRY.
// Repeated ids give repeated pins.
CommandResult<PinEntries> collect_pin_entries(CallContext& ctx, LibrarySession& session,
                                              std::span<const std::int64_t> ids) {
  const decode::DecodeEnv env{ctx.services().volumes, platform::usable_processors(), nullptr, &ctx.app().threads()};
  PinEntries out;
  for (const std::int64_t id : ids) {
    const std::optional<ItemRow> row = TRY(get_item_row(session.db(), id));
    if (!row) continue;
    if (TRY(is_item_in_locked_folder(session.db(), id))) continue;
    const fs::path path(row->path);
    bool link = false;
    const std::optional<decode::FileStamp> facts = regular_file_facts(path, link);
    if (!facts) {
      ++out.files_left_out;
      if (link) ++out.links;
      continue;
    }
    PinRecord pin;
    pin.item_id = row->id;
    pin.path = path;
    pin.plan = plan_web_image_source(path, facts->size, row->width, row->height, env);
    pin.name = row->title && !trim_unicode_white_space(*row->title).empty() ? *row->title : row->name;
    pin.size = facts->size;
    pin.modified_ms = facts->mtime_ms;
    out.pins.push_back(std::move(pin));
  }
  return out;
}

// Each side is raised on its own, so a very narrow picture gets a window of other proportions.
// With an area 1440 wide, 576 stays 576 and 96 becomes 160; with an area 100 wide, 96 becomes 100.
std::int64_t pin_side(double scaled, double area_side) {
  if (scaled >= kMinPinSide) return static_cast<std::int64_t>(std::round(scaled));
  return static_cast<std::int64_t>(std::round(std::min(area_side, kMinPinSide)));
}

CommandResult<std::uint32_t> pin_items(CallContext& ctx, const PinItemsArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  // Cut before the lookup, so an id that yields no pin still uses up one of the places.
  const std::span<const std::int64_t> ids(args.ids.data(), std::min(args.ids.size(), kMaxPinsPerCall));
  PinEntries found = TRY(collect_pin_entries(ctx, *session, ids));
  std::vector<PinRecord>& entries = found.pins;
  // Links are there to see: the page says so in its own words, not that a drive is missing.
  if (entries.empty() && found.links > 0 && found.links == found.files_left_out)
    return refuse(std::string(kPinOnlyLinksCode));
  if (entries.empty()) return refuse(std::string(kNoPinFileText));
  Pins* pins = ctx.app().states().try_get<Pins>();
  if (pins == nullptr) return refuse(state_not_managed("pins", ctx.command()));
  ItemPlatform* platform = ctx.services().item_platform.get();
  const platform::ScreenRect area = pin_screen_area(ctx.services().windows.get());
  std::uint32_t opened = 0;
  for (PinRecord& entry : entries) {
    // fetch_add returns the old value, so the number is at least 1 and number - 1 in the geometry
    // cannot wrap. The counter runs on across calls, which keeps labels distinct and continues the
    // cascade.
    const std::uint64_t number = pins->next_number.fetch_add(1) + 1;
    const std::string label = "pin-" + std::to_string(number);
    const PinGeometry place = pin_window_geometry(entry.plan.width, entry.plan.height, area, number);
    ItemWindowRequest request{
        label,        "index.html",  entry.name, static_cast<int>(place.width), static_cast<int>(place.height),
        kMinPinWidth, kMinPinHeight, true};
    request.x = place.x;
    request.y = place.y;
    request.floating = true;
    {
      // In before the window: a page that loads at once finds its picture.
      std::lock_guard lock(pins->mutex);
      pins->windows.insert_or_assign(label, std::move(entry));
    }
    // Starts as an error so that a missing platform takes the same way out as a failed creation.
    std::expected<void, std::string> created = std::unexpected(not_available_yet("pin windows"));
    if (platform != nullptr)
      created = platform->create_item_window(request, [pins, label] { remove_pin_window(*pins, label); });
    if (!created) {
      // The record went in ahead of the window, so it must come out here or the map would hold a
      // pin that has no window.
      remove_pin_window(*pins, label);
      return refuse(std::move(created).error());
    }
    ++opened;
  }
  // Must follow the insertions: a pass that finds the map empty ends the job.
  start_pin_watch(ctx.app(), *pins);
  return opened;
}

}  // namespace

platform::ScreenRect pin_screen_area(platform::WindowControl* windows) {
  std::optional<platform::MonitorArea> monitor;
  if (windows != nullptr) {
    monitor = windows->window_monitor("main");
    if (!monitor) monitor = windows->primary_monitor();
  }
  if (!monitor || monitor->bounds.width <= 0 || monitor->bounds.height <= 0)
    return platform::ScreenRect{0, 0, 1440, 900};
  return monitor->bounds;
}

PinGeometry pin_window_geometry(std::uint32_t width, std::uint32_t height, const platform::ScreenRect& area,
                                std::uint64_t number) {
  const bool known = width > 0 && height > 0;
  const double iw = known ? width : 3, ih = known ? height : 2;
  // The smaller ratio keeps the whole picture inside both limits. On 1440 × 900 a 4000 × 3000
  // picture gets min(576 / 4000, 360 / 3000) = 0.12, so 480 × 360 at (480, 270); an unknown size
  // counts as 3 × 2 and gives 540 × 360.
  const double s = std::min(0.4 * area.width / iw, 0.4 * area.height / ih);
  PinGeometry g;
  g.width = pin_side(iw * s, area.width);
  g.height = pin_side(ih * s, area.height);
  // Pin 1 is not shifted, pin 3 moves by 56, pin 8 by 196, and pin 9 starts again at 0.
  const double offset = kCascadeStep * static_cast<double>((number - 1) % kCascadeLength);
  g.x = area.x + (area.width - static_cast<double>(g.width)) / 2 + offset;
  g.y = area.y + (area.height - static_cast<double>(g.height)) / 2 + offset;
  return g;
}

bool pin_watch_pass(Pins& pins, std::vector<std::string>& gone) {
  std::vector<std::pair<std::string, fs::path>> watched;
  {
    std::lock_guard lock(pins.mutex);
    if (pins.windows.empty()) {
      // Cleared under the lock that guards the map: a pin added later finds the flag down and
      // starts a new job, one added earlier makes the map non-empty.
      pins.watching = false;
      return false;
    }
    for (const auto& [label, pin] : pins.windows) watched.emplace_back(label, pin.path);
  }
  // The disk is asked after the lock is released, so a slow drive does not hold up the commands
  // that need the map.
  for (const auto& [label, path] : watched) {
    if (!path_is_gone(path)) continue;
    remove_pin_window(pins, label);
    gone.push_back(label);
  }
  return true;
}

void start_pin_watch(Application& app, Pins& pins) {
  if (pins.watching.exchange(true)) return;
  auto started = app.jobs().spawn("pin-watch", [&app, &pins](std::stop_token stop) {
    while (sleep_unless_stopped(stop, pins.watch_interval)) {
      std::vector<std::string> gone;
      // The pass has already cleared the flag; clearing it again here could undo that of a newer
      // job.
      if (!pin_watch_pass(pins, gone)) return;
      if (gone.empty()) continue;
      std::shared_ptr<platform::WindowControl> windows = app.services().windows;
      if (!windows) continue;
      app.shell().post([windows, gone = std::move(gone)] {
        for (const std::string& label : gone) (void)windows->close(label);
      });
    }
    // Asked to stop with pins open: a later pin starts a new watcher.
    pins.watching = false;
  });
  // Without this a failed spawn would leave the flag up and block later starts.
  if (!started) pins.watching = false;
}

namespace {
constexpr CommandUnit kSideWindowUnits[] = {
    COMMAND(pin_items, BodyPlace::BlockingPool, LibCheck::Checked),
};
}  // namespace

const CommandGroup kSideWindowCommands{CommandOwner::SideWindows, kSideWindowUnits};

}  // namespace marlun::app
