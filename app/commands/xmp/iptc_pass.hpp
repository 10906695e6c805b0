#pragma once
// The `iptc-tags` job: every 4 s, while the keyword import is switched on and
// the application unlocked, up to 200 pending items of the open library get
// the keywords embedded in their files as tags. Failures are silent: an item
// whose tags could not be stored is tried again by a later pass, one whose
// reader threw is given up.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "app/runtime/application.hpp"
#include "core/base/error.hpp"
#include "core/database/library_db.hpp"

namespace marlun::app {

inline constexpr std::chrono::milliseconds kIptcPassPeriod{4000};

// One item's import; the real one is `import_item_iptc_keywords`.
using IptcItemImport =
    std::function<Result<std::vector<std::string>>(LibraryDb&, std::int64_t, const std::filesystem::path&)>;

struct IptcPassReport {
  std::size_t items = 0;     // in the batch
  std::size_t tagged = 0;    // items that had keywords
  std::size_t given_up = 0;  // items whose import threw
  friend bool operator==(const IptcPassReport&, const IptcPassReport&) = default;
};

// One pass; none when it was skipped (off, locked, no state, or the batch
// could not be read). Emits "library-changed" when an item had keywords.
std::optional<IptcPassReport> iptc_tags_pass(Application& app, const IptcItemImport& import = {});

// The switch as the pass sees it (off without Preferences), and the queueing
// of re-analysed items.
bool iptc_import_on(Application& app);
Status queue_iptc_reanalysis(LibraryDb& db, std::span<const std::int64_t> ids);

// Time as the loop sees it; tests step it by hand.
class IptcTimer {
 public:
  virtual ~IptcTimer() = default;
  // Waits `d`; false ends the loop.
  virtual bool sleep(std::chrono::milliseconds d) = 0;
};

void iptc_tags_loop(Application& app, IptcTimer& timer, const IptcItemImport& import = {});

using IptcTimerMaker = std::function<std::unique_ptr<IptcTimer>(std::stop_token)>;
// Starts the loop as the job "iptc-tags", which ends when the application
// stops its jobs; its first pass comes one period after the start.
void start_iptc_tags(Application& app, IptcTimerMaker make_timer = {}, IptcItemImport import = {});

}  // namespace marlun::app
