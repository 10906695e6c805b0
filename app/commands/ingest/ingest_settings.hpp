#pragma once
// The user's remembered ingest choices, one record in "<ingest folder>/
// settings.json". Nothing is cached: every reader loads the file, every
// writer replaces it whole. All load-change-save sequences of this process
// run under one mutex, so two writers never lose each other's change.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/codec.hpp"
#include "ingest/segments/segments.hpp"

namespace marlun::ingest {

constexpr auto json_record(const SegmentDef*) {
  using R = SegmentDef;
  return json::record<R>("struct SegmentDef", json::field<&R::startMs>("startMs"), json::field<&R::name>("name"));
}

}  // namespace marlun::ingest

namespace marlun::app {

using ingest::SegmentDef;

struct RecentShow {
  std::string show;
  std::string client;
  std::int64_t atMs = 0;
  friend bool operator==(const RecentShow&, const RecentShow&) = default;
};
constexpr auto json_record(const RecentShow*) {
  using R = RecentShow;
  using json::Missing;
  return json::record<R>("struct RecentShow", json::field<&R::show>("show", Missing::Default),
                         json::field<&R::client>("client", Missing::Default),
                         json::field<&R::atMs>("atMs", Missing::Default));
}

// Camera name -> clock offset in seconds; keys in byte order, each once.
struct ClockOffsets {
  std::map<std::string, std::int64_t> values;
  friend bool operator==(const ClockOffsets&, const ClockOffsets&) = default;
};
// Trimmed show name -> its segments as last used.
struct ShowSegments {
  std::map<std::string, std::vector<SegmentDef>> values;
  friend bool operator==(const ShowSegments&, const ShowSegments&) = default;
};

struct IngestSettings {
  std::vector<std::string> dests;
  std::string folderTemplate = "{showdate}_{show}/{camera}";
  std::string fileTemplate = "{original}";
  std::string studio;
  std::string copyright;
  bool writeXmp = true;
  bool verify = true;
  bool eject = true;
  bool autoOpen = true;
  std::vector<RecentShow> recent;  // newest first
  bool backupLater = true;
  bool priority = true;
  std::uint8_t lockStars = 5;
  bool splitSegments = false;
  std::uint32_t gapMin = 20;
  ClockOffsets clockOffsets;
  ShowSegments showSegments;
  bool bursts = true;
  friend bool operator==(const IngestSettings&, const IngestSettings&) = default;
};
constexpr auto json_record(const IngestSettings*) {
  using R = IngestSettings;
  using json::Missing;
  constexpr Missing d = Missing::Default;
  return json::record<R>("struct IngestSettings", json::field<&R::dests, json::read_list<json::read_path>>("dests", d),
                         json::field<&R::folderTemplate>("folderTemplate", d),
                         json::field<&R::fileTemplate>("fileTemplate", d), json::field<&R::studio>("studio", d),
                         json::field<&R::copyright>("copyright", d), json::field<&R::writeXmp>("writeXmp", d),
                         json::field<&R::verify>("verify", d), json::field<&R::eject>("eject", d),
                         json::field<&R::autoOpen>("autoOpen", d), json::field<&R::recent>("recent", d),
                         json::field<&R::backupLater>("backupLater", d), json::field<&R::priority>("priority", d),
                         json::field<&R::lockStars>("lockStars", d), json::field<&R::splitSegments>("splitSegments", d),
                         json::field<&R::gapMin>("gapMin", d), json::field<&R::clockOffsets>("clockOffsets", d),
                         json::field<&R::showSegments>("showSegments", d), json::field<&R::bursts>("bursts", d));
}

inline constexpr std::size_t kMaxRecentShows = 20;
inline constexpr std::size_t kMaxShowSegments = 30;

IngestSettings default_ingest_settings();

std::filesystem::path ingest_settings_path(const std::filesystem::path& ingest_dir);

// What reading the file found.
enum class SettingsFileState : std::uint8_t {
  Loaded,
  Missing,     // no folder or no file
  Unreadable,  // there, but it could not be opened or read
  Unusable,    // read, but its content is not a settings record
};
struct SettingsRead {
  SettingsFileState state = SettingsFileState::Missing;
  std::optional<IngestSettings> settings;  // when Loaded
  std::string problem;                     // why not, for Unreadable and Unusable
};
SettingsRead read_ingest_settings_file(const std::filesystem::path& ingest_dir);

// The record, or none for a missing, unreadable or unusable file.
std::optional<IngestSettings> load_ingest_settings(const std::filesystem::path& ingest_dir);
// The loaded record or the defaults.
IngestSettings load_ingest_settings_or_default(const std::filesystem::path& ingest_dir);

// The file's own text: two-space indentation, keys in the record's order,
// no line break after the final brace.
std::string settings_file_text(const IngestSettings& settings);
// A record text as the file gives it (object or array form, strict types).
std::optional<IngestSettings> parse_settings_text(std::string_view text);

// Writes the record unchanged; the caller holds the settings lock
// (IngestState::settings_mutex).
std::expected<void, IoError> save_ingest_settings(const std::filesystem::path& ingest_dir,
                                                  const IngestSettings& settings);

// Under `settings_lock`, held around every load-change-save of the settings
// file: loads (defaults for a missing or unusable file, whose bytes are kept
// as "settings.json.bad-<unix seconds of now_ms>", then "-2", ..., first),
// applies `change`, saves. A file that is there but cannot be read is left
// alone and nothing is changed. Failures are written to stderr only: the
// ingest that asked goes on.
void update_ingest_settings(std::mutex& settings_lock, const std::filesystem::path& ingest_dir,
                            const std::function<void(IngestSettings&)>& change, std::int64_t now_ms);

// The trimmed show first in `recent`, older entries of the same show removed, at most 20.
void apply_recent_entry(IngestSettings& settings, std::string_view show, std::string_view client, std::int64_t now_ms);
// The camera's offset (removed for 0), and the show's segments when there are any, at most 30 shows.
void apply_clock_offset_and_segments(IngestSettings& settings, const std::optional<std::string>& camera,
                                     std::int64_t offset_s, const std::string& show,
                                     const std::vector<SegmentDef>& segments);

// Both update the file as update_ingest_settings does.
void record_recent_ingest_entry(std::mutex& settings_lock, const std::filesystem::path& ingest_dir,
                                std::string_view show, std::string_view client);
void record_clock_offset_and_segments(std::mutex& settings_lock, const std::filesystem::path& ingest_dir,
                                      const std::optional<std::string>& camera, std::int64_t offset_s,
                                      const std::string& show, const std::vector<SegmentDef>& segments);

}  // namespace marlun::app

namespace marlun::json {

template <>
struct Codec<app::ClockOffsets> {
  static Decoded<app::ClockOffsets> read(const Value& v, const Source& s);
  static void write(Writer& w, const app::ClockOffsets& m);
  static std::string ts(TsTypes&) { return "Record<string, number>"; }
};

template <>
struct Codec<app::ShowSegments> {
  static Decoded<app::ShowSegments> read(const Value& v, const Source& s);
  static void write(Writer& w, const app::ShowSegments& m);
  static std::string ts(TsTypes& t) { return "Record<string, " + ts_array_of(Codec<ingest::SegmentDef>::ts(t)) + ">"; }
};

}  // namespace marlun::json
