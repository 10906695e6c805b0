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

// The page at rest holds some 230 MB of its own (with a million rows loaded
// too; 370 MB resident with WebKit's libraries): the conservative share (266
// MB) sits above that, so a page at rest keeps its caches, yet below the 280
// MB a page left at rest after 10,000 steps through the viewer held (457 MB
// resident), so such a page lets go of what no element holds any more; the
// strict one (461 MB, some 550 MB resident) sits below the 600 MB the page
// may reach while photos are stepped through. A check reads every mapping of the process on
// its main thread, 25-45 ms with some 4,500 of them: a scrolling grid drops a
// frame at each check, so the checks come every 10 s, not 5 (the page stayed
// under 400 MB through 20 minutes of stepping either way).
inline constexpr WebMemoryBounds kWebMemoryBounds{
    .limit_mb = 1024,
    .conservative = 0.26,
    .strict = 0.45,
    .check_seconds = 10,
};

// The settings WebKit's web process takes them in; the caller frees them
// (webkit_memory_pressure_settings_free).
WebKitMemoryPressureSettings* new_memory_pressure_settings(const WebMemoryBounds& bounds);

// The context of the application's own pages: within `bounds`, and with the
// cache model of a document browser, which keeps at most 12-24 MB of what no
// element holds any more (a window opened again finds its scripts and its last
// picture; a web browser's keeps 32-64 MB, and decoded pictures for a minute)
// and no disk cache. A document viewer's keeps none: with the page letting its
// own pictures go and the bounds above it held the page no lower, and the
// item window's Ctrl+O, warm, came slower.
WebKitWebContext* new_application_context(const WebMemoryBounds& bounds);

}  // namespace marlun::platform::shell
