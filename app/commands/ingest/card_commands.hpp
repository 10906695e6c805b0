#pragma once
// Memory cards for the ingest dialog: the cards present now, the
// "ingest-cards" watcher that announces arrivals and removals, the eject after
// a copy, and the scan that leaves a card's files in IngestState.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/ingest/ingest_records.hpp"
#include "app/runtime/command.hpp"
#include "ingest/card/card_scan.hpp"

namespace marlun::app {

// Managed by a test or tool that puts cards somewhere of its own.
struct CardPlacesOverride {
  ingest::CardPlaces places;
};

// Where cards are looked for and ejected: the managed override, or the
// system's places (/media/$USER, /run/media/$USER, /mnt; udisksctl).
const ingest::CardPlaces& card_places_of(Application& app);

struct CardRef {
  std::string root;
  std::string label;
  friend bool operator==(const CardRef&, const CardRef&) = default;
};
constexpr auto json_record(const CardRef*) {
  return json::record<CardRef>("struct CardRef", json::field<&CardRef::root>("root"),
                               json::field<&CardRef::label>("label"));
}

// The root's text and its last component (non-UTF-8 bytes as U+FFFD).
CardRef card_ref_of(const std::filesystem::path& root);

CommandResult<std::vector<CardRef>> ingest_list_cards(CallContext& ctx, const NoArgs& args);

// What changed between two polls; roots compared component by component.
struct CardChanges {
  std::vector<std::filesystem::path> arrived;
  std::vector<std::filesystem::path> removed;
  friend bool operator==(const CardChanges&, const CardChanges&) = default;
};
CardChanges diff_card_roots(const std::vector<std::filesystem::path>& before,
                            const std::vector<std::filesystem::path>& now);

inline constexpr std::chrono::milliseconds kCardWatchPeriod{2000};

using CardEventSend = std::function<void(std::string_view event, const CardRef& card)>;
// The events of one poll, from the roots found now: every arrival first (when
// `auto_open`, asked once per arrival, says so), then every removal with an
// empty label. `previous` becomes `now`.
void card_watch_step(std::vector<std::filesystem::path> now, std::vector<std::filesystem::path>& previous,
                     const std::function<bool()>& auto_open, const CardEventSend& send);

// One poll: "ingest-card" for each arrival while the settings' autoOpen is on
// (read anew per arrival; defaults when unreadable), then
// "ingest-card-removed" for each removal. `previous` becomes the new set.
void card_watch_poll(Application& app, const ingest::CardPlaces& places, std::vector<std::filesystem::path>& previous);

// The cards present at start are not announced. `sleep` waits one period and
// answers false once the loop is to end.
void run_card_watcher(Application& app, const ingest::CardPlaces& places,
                      const std::function<bool(std::chrono::milliseconds)>& sleep);

// Starts "ingest-cards" as a job of the application; it ends with the jobs.
void start_card_watcher(Application& app);

// Whether the card was ejected (none: not a card mount, nothing was run) and
// why not.
struct EjectOutcome {
  std::optional<bool> ejected;
  std::optional<std::string> error;
  friend bool operator==(const EjectOutcome&, const EjectOutcome&) = default;
};
EjectOutcome eject_card_outcome(const std::string& root, const ingest::CardPlaces& places);

// ---- scan ----

struct CardInfo {
  std::string root;
  std::string label;
  std::string fingerprint;
  ingest::CardBus bus = ingest::CardBus::Unknown;
  std::string protocol;
  std::optional<std::uint32_t> usbLinkMbps;
  std::optional<std::uint64_t> capacity;
  std::uint64_t photos = 0;
  std::uint64_t videos = 0;
  std::uint64_t skippedOther = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::optional<std::int64_t> firstMs;
  std::optional<std::int64_t> lastMs;
  std::vector<std::string> cameras;
  std::uint64_t workers = 0;
  ingest::CardCopyStatus status;
  std::string sampleName;
  std::int64_t sampleMs = 0;
};
constexpr auto json_record(const CardInfo*) {
  using R = CardInfo;
  return json::record<R>(
      "struct CardInfo", json::field<&R::root>("root"), json::field<&R::label>("label"),
      json::field<&R::fingerprint>("fingerprint"), json::field<&R::bus>("bus"), json::field<&R::protocol>("protocol"),
      json::field<&R::usbLinkMbps>("usbLinkMbps"), json::field<&R::capacity>("capacity"),
      json::field<&R::photos>("photos"), json::field<&R::videos>("videos"),
      json::field<&R::skippedOther>("skippedOther"), json::field<&R::files>("files"), json::field<&R::bytes>("bytes"),
      json::field<&R::firstMs>("firstMs"), json::field<&R::lastMs>("lastMs"), json::field<&R::cameras>("cameras"),
      json::field<&R::workers>("workers"), json::field<&R::status>("status"), json::field<&R::sampleName>("sampleName"),
      json::field<&R::sampleMs>("sampleMs"));
}

// The first photo of the list, else its first file; none for an empty list.
const ingest::CardFile* sample_file_of(const ingest::CardScan& scan);
// The part of a card-relative path after its last "/".
std::string file_name_of_rel(const std::string& rel);

// The name a card goes by in the dialog, its run, its report and its summary:
// the scan's label, else (a mounted card has none of its own) the name of the
// folder it is mounted on.
std::string card_label_of(const ingest::CardScan& scan);

CardInfo build_card_info(const ingest::CardScan& scan, const ingest::CardCopyStatus& status);

struct ScanCardArgs {
  std::string root;
};
constexpr auto json_record(const ScanCardArgs*) {
  return json::record<ScanCardArgs>("struct ScanCardArgs", json::field<&ScanCardArgs::root, json::read_path>("root"));
}
CommandResult<CardInfo> ingest_scan_card(CallContext& ctx, const ScanCardArgs& args);

}  // namespace marlun::app
