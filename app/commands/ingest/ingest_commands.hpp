#pragma once
// The ingest commands that work around a card's scan and its finished run:
// the settings, the analysis, the name preview, reveal, burst folders and
// library ids; and the group that declares them with the card commands.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/ingest/card_commands.hpp"
#include "app/commands/ingest/ingest_settings.hpp"
#include "app/commands/ingest/ingest_state.hpp"
#include "app/runtime/command.hpp"

namespace marlun::ingest {

// Keys in the order the dialog reads them.
constexpr auto json_record(const SegmentSummary*) {
  using R = SegmentSummary;
  return json::record<R>("struct SegmentStats", json::field<&R::startMs>("startMs"), json::field<&R::endMs>("endMs"),
                         json::field<&R::name>("name"), json::field<&R::count>("count"));
}

}  // namespace marlun::ingest

namespace marlun::app {

inline constexpr std::string_view kCardNotScannedText = "Thẻ chưa được đọc";
inline constexpr std::string_view kNotIngestPathText = "Đường dẫn không thuộc lượt chép thẻ";
inline constexpr std::string_view kNoRunResultText = "Không còn kết quả lượt chép";

// ---- settings ----

struct SetIngestSettingsArgs {
  IngestSettings settings;
};
constexpr auto json_record(const SetIngestSettingsArgs*) {
  return json::record<SetIngestSettingsArgs>("struct SetIngestSettingsArgs",
                                             json::field<&SetIngestSettingsArgs::settings>("settings"));
}
CommandResult<IngestSettings> ingest_get_settings(CallContext& ctx, const NoArgs& args);
CommandResult<Null> ingest_set_settings(CallContext& ctx, const SetIngestSettingsArgs& args);

// ---- analysis ----

struct AnalyzeArgs {
  std::string root;
  std::int64_t clockOffsetS = 0;
  std::uint32_t gapMin = 0;
  std::string show;
  std::optional<bool> resplit;
};
constexpr auto json_record(const AnalyzeArgs*) {
  using R = AnalyzeArgs;
  return json::record<R>("struct AnalyzeArgs", json::field<&R::root, json::read_path>("root"),
                         json::field<&R::clockOffsetS>("clockOffsetS"), json::field<&R::gapMin>("gapMin"),
                         json::field<&R::show>("show"), json::field<&R::resplit>("resplit"));
}

struct CardAnalysis {
  std::uint64_t rated = 0;
  std::uint64_t locked = 0;
  std::vector<ingest::SegmentSummary> segments;
  bool fromShow = false;
  std::optional<std::int64_t> savedOffset;
  friend bool operator==(const CardAnalysis&, const CardAnalysis&) = default;
};
constexpr auto json_record(const CardAnalysis*) {
  using R = CardAnalysis;
  return json::record<R>("struct CardAnalysis", json::field<&R::rated>("rated"), json::field<&R::locked>("locked"),
                         json::field<&R::segments>("segments"), json::field<&R::fromShow>("fromShow"),
                         json::field<&R::savedOffset>("savedOffset"));
}

// Steps after the ratings: the definitions, the counts and the saved offset.
CardAnalysis analyze_scan(const ingest::CardScan& scan, const IngestSettings& settings, const AnalyzeArgs& args);
CommandResult<CardAnalysis> ingest_analyze(CallContext& ctx, const AnalyzeArgs& args);

// ---- name preview ----

struct PreviewNameArgs {
  std::optional<std::string> root;
  std::string folderTemplate;
  std::string fileTemplate;
  std::string show;
  std::string client;
  std::optional<std::int64_t> clockOffsetS;
  std::optional<std::vector<SegmentDef>> segments;
};
constexpr auto json_record(const PreviewNameArgs*) {
  using R = PreviewNameArgs;
  return json::record<R>("struct PreviewNameArgs",
                         json::field<&R::root, json::read_optional<json::read_path>>("root", json::Missing::Absent),
                         json::field<&R::folderTemplate>("folderTemplate"),
                         json::field<&R::fileTemplate>("fileTemplate"), json::field<&R::show>("show"),
                         json::field<&R::client>("client"), json::field<&R::clockOffsetS>("clockOffsetS"),
                         json::field<&R::segments>("segments"));
}

struct NamePreview {
  std::string path;
  std::vector<std::string> unknown;
  friend bool operator==(const NamePreview&, const NamePreview&) = default;
};
constexpr auto json_record(const NamePreview*) {
  return json::record<NamePreview>("struct NamePreview", json::field<&NamePreview::path>("path"),
                                   json::field<&NamePreview::unknown>("unknown"));
}

// The preview for a scan (none: no card scanned).
NamePreview preview_name(const std::optional<ingest::CardScan>& scan, const PreviewNameArgs& args);
CommandResult<NamePreview> ingest_preview_name(CallContext& ctx, const PreviewNameArgs& args);

// ---- reveal ----

struct IngestRevealArgs {
  std::string path;
  std::optional<bool> open;
};
constexpr auto json_record(const IngestRevealArgs*) {
  return json::record<IngestRevealArgs>("struct IngestRevealArgs",
                                        json::field<&IngestRevealArgs::path, json::read_path>("path"),
                                        json::field<&IngestRevealArgs::open>("open"));
}
CommandResult<Null> ingest_reveal(CallContext& ctx, const IngestRevealArgs& args);

// ---- bursts ----

struct GroupBurstsArgs {
  std::string root;
  std::string parent;
  std::string child;
};
constexpr auto json_record(const GroupBurstsArgs*) {
  using R = GroupBurstsArgs;
  return json::record<R>("struct GroupBurstsArgs", json::field<&R::root, json::read_path>("root"),
                         json::field<&R::parent>("parent"), json::field<&R::child>("child"));
}

// "hh:mm:ss" of the capture time read as UTC; times before 1970 too.
std::string burst_time_text(std::int64_t time_ms);
std::string burst_parent_name(std::string_view tmpl, std::string_view show);
std::string burst_child_name(std::string_view tmpl, std::size_t number, std::int64_t first_ms, std::size_t shots);
CommandResult<std::uint64_t> ingest_group_bursts(CallContext& ctx, const GroupBurstsArgs& args);

// ---- library ids ----

struct LibraryIdsArgs {
  std::string root;
  std::optional<std::vector<std::string>> paths;
};
constexpr auto json_record(const LibraryIdsArgs*) {
  return json::record<LibraryIdsArgs>(
      "struct LibraryIdsArgs", json::field<&LibraryIdsArgs::root, json::read_path>("root"),
      json::field<&LibraryIdsArgs::paths, json::read_optional<json::read_list<json::read_path>>>(
          "paths", json::Missing::Absent));
}

// A running job of `root` wrote `path`: an existing regular file inside its
// first destination, named without "..". Takes the running_jobs lock.
bool running_job_accepts_path(IngestState& state, const std::string& root, const std::string& path);
// Path order: component by component, a component before any it is a prefix of.
bool path_order_less(const std::string& a, const std::string& b);
// The paths to register for the card, under last_runs then running_jobs.
std::vector<std::string> ingest_paths_to_map(IngestState& state, const LibraryIdsArgs& args);
CommandResult<std::vector<std::int64_t>> ingest_library_ids(CallContext& ctx, const LibraryIdsArgs& args);

extern const CommandGroup kIngestCommands;

}  // namespace marlun::app
