#include "app/commands/convert/convert_progress.hpp"

#include "app/commands/convert/convert_batch.hpp"
#include "app/runtime/events.hpp"

namespace marlun::app {

void report_convert_progress(ConvertProgress& progress, std::string_view current, float fraction, bool force) {
  std::lock_guard lock(progress.mutex);
  const auto now = progress.now();
  if (!force && (now < progress.last || now - progress.last < kConvertProgressInterval)) return;
  // Restarted even when the library is gone, so a switch does not turn every
  // later report into a guard check.
  progress.last = now;
  if (!is_open_library(*progress.app, progress.session)) return;
  (void)emit<ConvertEvents, "convert-progress">(*progress.app,
                                                {progress.done.load(), progress.total, std::string(current), fraction});
}

std::function<void(float)> report_convert_fraction(ConvertProgress& progress, std::string name) {
  return
      [&progress, name = std::move(name)](float fraction) { report_convert_progress(progress, name, fraction, false); };
}

}  // namespace marlun::app
