#include "app/runtime/side_states.hpp"

#include "app/runtime/window_events.hpp"

#include <algorithm>

#include "core/paths/paths.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

std::optional<PinRecord> find_pin_window(Pins& pins, std::string_view label) {
  std::lock_guard lock(pins.mutex);
  auto it = pins.windows.find(label);
  if (it == pins.windows.end()) return std::nullopt;
  return it->second;
}

void remove_pin_window(Pins& pins, std::string_view label) {
  std::lock_guard lock(pins.mutex);
  if (auto it = pins.windows.find(label); it != pins.windows.end()) pins.windows.erase(it);
}

void clear_drive_upload_handle(Drive* drive) {
  if (drive == nullptr) return;
  std::lock_guard lock(drive->upload_cancel.mutex);
  drive->upload_cancel.flag.reset();
}

}  // namespace marlun::app

#include "app/runtime/job_states.hpp"
#include "platform/shell/shell.hpp"

namespace marlun::app {

void manage_early_states(platform::shell::StateRegistry& states) {
  states.emplace<Pins>();
  states.emplace<Pinterest>();
  states.emplace<Drive>();
  states.emplace<Proof>();
  states.emplace<Cull>();
  states.emplace<Conversion>();
  states.emplace<Preferences>();
  states.emplace<Merging>();
  states.emplace<ExportedPresets>();
  states.emplace<ExitNotices>();
}

void ExportedPresets::remember(fs::path written) {
  std::lock_guard lock(mutex_);
  if (paths_.size() >= kMaxExportedPresets) paths_.pop_front();
  paths_.push_back(std::move(written));
}

std::expected<fs::path, std::string> ExportedPresets::check_revealable(const fs::path& path) {
  bool listed = false;
  {
    std::lock_guard lock(mutex_);
    // Component by component, so "a//b" names the same entry as "a/b".
    listed = std::any_of(paths_.begin(), paths_.end(),
                         [&](const fs::path& p) { return paths_equal(p.string(), path.string()); });
  }
  if (!listed) return std::unexpected(std::string(kNotExportedPresetText));
  // A link is not followed: only the file that was written is revealed.
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec)) || ec) return std::unexpected(path.string() + ": not found");
  return path;
}

std::deque<fs::path> ExportedPresets::snapshot() {
  std::lock_guard lock(mutex_);
  return paths_;
}

}  // namespace marlun::app
