/*
 * Works on the states that outlive a single command: pinned windows, the upload slot, the exported
 * presets and the folders exports write into. Each state is guarded by its own mutex, held inside
 * the function that needs it, so callers take no lock. The export folders also live in a file:
 * `begin` adds a line, `end` takes it out, and `clear_left` works through the lines whose process
 * is gone.
 */
#include "app/runtime/side_states.hpp"

#include "app/runtime/window_events.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <sstream>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/base/whole_file.hpp"
#include "core/paths/paths.hpp"
#include "platform/os/atomic_file.hpp"
#include "platform/os/process_state.hpp"
#include "platform/os/temp_files.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

std::optional<PinRecord> find_pin_window(Pins& pins, std::string_view label) {
  std::lock_guard lock(pins.mutex);
  auto it = pins.windows.find(label);
  if (it == pins.windows.end()) return std::nullopt;
  // Returned as a copy, so it stays valid after the lock is released and the window's entry is
  // erased.
  return it->second;
}

void remove_pin_window(Pins& pins, std::string_view label) {
  std::lock_guard lock(pins.mutex);
  if (auto it = pins.windows.find(label); it != pins.windows.end()) pins.windows.erase(it);
}

void clear_drive_upload_handle(Drive* drive) {
  if (drive == nullptr) return;
  std::lock_guard lock(drive->upload_cancel.mutex);
  // Drops only the slot's reference and does not raise the flag; work that holds its own copy can
  // still read it.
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
  states.emplace<ExportFolders>();
}

namespace {

struct NotedFolder {
  long pid = 0;
  std::string folder;
  friend bool operator==(const NotedFolder&, const NotedFolder&) = default;
};

// A file that cannot be read counts as empty, and malformed lines are skipped. Only the first
// space splits, so "412 /photos/my trip" gives pid 412 and "/photos/my trip", while "412 " and "0
// /photos" are dropped.
std::vector<NotedFolder> read_noted_folders(const fs::path& file) {
  std::istringstream in(file_contents(file).value_or(std::string()));
  std::vector<NotedFolder> out;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    if (space == 0 || space == std::string::npos || space + 1 == line.size()) continue;
    long pid = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + space, pid);
    if (ec != std::errc() || end != line.data() + space || pid <= 0) continue;
    out.push_back({pid, line.substr(space + 1)});
  }
  return out;
}

void write_noted_folders(const fs::path& file, const std::vector<NotedFolder>& folders) {
  std::string text;
  for (const NotedFolder& f : folders) text += fmt::format("{} {}\n", f.pid, f.folder);
  if (auto written = platform::write_file_replacing(file, text); !written)
    diag::warn("[export]", fmt::format("{}: {}", file.string(), written.error()));
}

}  // namespace

void ExportFolders::begin(const fs::path& data_dir, const fs::path& folder) {
  const std::string name = folder.native();
  if (name.empty() || name.find('\n') != std::string::npos) return;
  std::lock_guard lock(mutex_);
  // Only the first of several exports into one folder writes the note. With two running the count
  // goes 1, 2, then 1, 0 in `end`, and the line stays until that 0.
  if (writing_[name]++ > 0) return;
  const fs::path file = data_dir / kExportFoldersFileName;
  std::vector<NotedFolder> noted = read_noted_folders(file);
  const NotedFolder mine{static_cast<long>(::getpid()), name};
  if (std::find(noted.begin(), noted.end(), mine) != noted.end()) return;
  noted.push_back(mine);
  write_noted_folders(file, noted);
}

void ExportFolders::end(const fs::path& data_dir, const fs::path& folder) {
  const std::string name = folder.native();
  std::lock_guard lock(mutex_);
  auto running = writing_.find(name);
  // An `end` without a noted `begin`, as for a name with a line break, stops here.
  if (running == writing_.end() || --running->second > 0) return;
  writing_.erase(running);
  const fs::path file = data_dir / kExportFoldersFileName;
  std::vector<NotedFolder> noted = read_noted_folders(file);
  const NotedFolder mine{static_cast<long>(::getpid()), name};
  if (std::erase(noted, mine) > 0) write_noted_folders(file, noted);
}

std::size_t ExportFolders::clear_left(const fs::path& data_dir) {
  std::lock_guard lock(mutex_);
  const fs::path file = data_dir / kExportFoldersFileName;
  std::vector<NotedFolder> noted = read_noted_folders(file);
  std::size_t removed = 0;
  const auto gone = std::erase_if(noted, [&](const NotedFolder& f) {
    // This process's own lines are kept, since its exports may still be writing. A dead process's
    // line goes even when its folder held no working files, so `gone` counts lines and `removed`
    // counts files.
    if (f.pid == static_cast<long>(::getpid()) || platform::process_may_be_running(f.pid)) return false;
    removed += platform::remove_dead_working_files(f.folder);
    return true;
  });
  if (gone > 0) write_noted_folders(file, noted);
  return removed;
}

void ExportedPresets::remember(fs::path written) {
  std::lock_guard lock(mutex_);
  // Makes room before adding, so the 201st path pushes out the first. A path written twice takes
  // two places.
  if (paths_.size() >= kMaxExportedPresets) paths_.pop_front();
  paths_.push_back(std::move(written));
}

std::expected<fs::path, std::string> ExportedPresets::check_revealable(const fs::path& path) {
  bool listed = false;
  {
    // The lock covers only the search; the disk is asked after it is released.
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
