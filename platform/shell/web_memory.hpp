#pragma once
// The application's web process within a bound. WebKit's web process checks
// its own memory (its anonymous private pages) every `check_seconds` and,
// above a share of `limit_mb`, lets memory go at each check: from
// `conservative` the pictures no element holds any more and its small caches;
// from `strict` the decoded copies of the pictures elements still hold, its
// compiled code and its garbage too. WebKit's own defaults (the machine's RAM,
// at most 3 GB, a third of it before anything goes, a check every 30 s) let a
// page that steps through photos grow past 1 GB and stay there.

#include <webkit2/webkit2.h>

namespace marlun::platform::shell {

struct WebMemoryBounds {
  unsigned limit_mb = 0;
  double conservative = 0;
  double strict = 0;
  double check_seconds = 0;
};

// A million rows loaded hold the page at about 400 MB of its own; the strict
// share sits above that, so a page at rest is never stripped of its compiled
// code every few seconds. Reading the page's mappings for a check takes
// 40-50 ms with those rows loaded, a frame held once every few seconds.
inline constexpr WebMemoryBounds kWebMemoryBounds{
    .limit_mb = 1024,
    .conservative = 0.3,
    .strict = 0.45,
    .check_seconds = 5,
};

// The settings WebKit's web process takes them in; the caller frees them
// (webkit_memory_pressure_settings_free).
WebKitMemoryPressureSettings* new_memory_pressure_settings(const WebMemoryBounds& bounds);

// The context of the application's own pages: within `bounds`, and with the
// cache model of a document viewer, so a picture no element holds any more is
// not kept in the memory cache (the pictures come from the back end's own
// caches, a scheme request away) and no page is kept for going back.
WebKitWebContext* new_application_context(const WebMemoryBounds& bounds);

}  // namespace marlun::platform::shell
