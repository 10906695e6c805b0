#pragma once
// The ingest engine's reports turned into the pages' events: progress, failed
// files and the end of the card read (with the eject it may bring), while the
// copied photos and videos are gathered for the job thread and the photos
// that want a thumbnail are queued for the thumbnail worker. Called from the
// engine's threads, several at once; it keeps nothing between calls.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/ingest/card_commands.hpp"
#include "core/base/channel.hpp"
#include "core/json/writer.hpp"
#include "ingest/engine/engine_state.hpp"

namespace marlun::app {

class Application;

// One photo for the thumbnail worker.
struct ThumbJob {
  std::string rel;
  std::filesystem::path path;  // the first destination copy
  std::uint8_t stars = 0;
  std::int64_t timeMs = 0;
};
using ThumbChannel = Channel<ThumbJob>;

// Sends one declared ingest event with its payload already written (the
// seam the tests read); failures are dropped.
using IngestEmit = std::function<void(std::string_view name, std::string_view payload_json)>;
using CardEjector = std::function<EjectOutcome(const std::string& root)>;

struct IngestSinkContext {
  IngestEmit emit;
  std::string root;  // the card root text as the request gave it
  std::mutex ingested_mutex;
  std::set<std::filesystem::path> ingested_paths;
  std::mutex rated_mutex;
  std::map<std::uint8_t, std::vector<std::filesystem::path>> rated_paths;
  std::mutex thumb_mutex;
  std::shared_ptr<ThumbChannel> thumb_sender;  // null once closed
  bool eject = false;
  // Folders and entries the card's scan could not read: such a card may hold
  // files that were never copied, so it is never ejected.
  std::uint64_t card_unreadable = 0;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::string card_root;  // the scan's root, handed to the eject
  CardEjector eject_card;
  std::mutex eject_mutex;
  EjectOutcome eject_outcome;
  std::string label;
};

// The sink the job thread hands to the engine.
void ingest_event_sink(IngestSinkContext& ctx, const ingest::IngestEvent& event);

// Production seams: events to the pages, the system's eject.
IngestEmit app_ingest_emit(Application& app);

}  // namespace marlun::app
