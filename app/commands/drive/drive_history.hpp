#pragma once
// The last 50 drive uploads that produced a folder link, newest first, in
// `drive-history.json` of the data folder. Only the upload thread appends,
// under the drive state's history lock and the file's own lock beside it, so
// that another process's append is not lost either.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"

namespace marlun::app {

inline constexpr std::string_view kDriveHistoryFileName = "drive-history.json";
inline constexpr std::size_t kDriveHistoryLimit = 50;

struct HistoryEntry {
  std::string name;
  std::string link;
  std::int64_t date_ms = 0;
  std::uint64_t count = 0;
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};
constexpr auto json_record(const HistoryEntry*) {
  using H = HistoryEntry;
  return json::record<H>("struct HistoryEntry", json::field<&H::name>("name"), json::field<&H::link>("link"),
                         json::field<&H::date_ms>("dateMs"), json::field<&H::count>("count"));
}

// The entries of the file's text; none when any of it is rejected.
std::optional<std::vector<HistoryEntry>> parse_drive_history(std::string_view text);
// The indented form the file is written in.
std::string drive_history_text(const std::vector<HistoryEntry>& entries);

// Never fails: a missing, unreadable or rejected file is an empty list.
std::vector<HistoryEntry> load_drive_history(const std::filesystem::path& folder);
// Re-reads under the file's lock, keeps a rejected file as
// "drive-history.json.bad-<unix seconds>" (then "-2", ...), puts `entry`
// first and keeps 50.
std::expected<void, std::string> append_drive_history(const std::filesystem::path& folder, const HistoryEntry& entry,
                                                      std::int64_t now_ms);

}  // namespace marlun::app
