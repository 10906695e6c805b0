#include "app/runtime/side_states.hpp"

namespace marlun::app {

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
  std::lock_guard lock(drive->mutex);
  drive->upload.reset();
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
}

}  // namespace marlun::app
