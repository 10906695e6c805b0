#pragma once
// What an album's finished-photos folders hold, for the dialog that sends them:
// counts by state and folder, the first changed files, and where to make the
// folder when there is none yet. Read-only but for the scan's stored hashes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/json/codec.hpp"

namespace marlun {

struct FinalDirCount {
  std::string dir;
  std::uint64_t count = 0;
  friend bool operator==(const FinalDirCount&, const FinalDirCount&) = default;
};
constexpr auto json_record(const FinalDirCount*) {
  using R = FinalDirCount;
  return json::record<R>("struct FinalDirCount", json::field<&R::dir>("dir"), json::field<&R::count>("count"));
}

struct FinalChangedFile {
  std::int64_t itemId = 0;
  std::string fileName;
  std::string relDir;
  std::optional<std::int64_t> mtimeMs;
  friend bool operator==(const FinalChangedFile&, const FinalChangedFile&) = default;
};
constexpr auto json_record(const FinalChangedFile*) {
  using R = FinalChangedFile;
  return json::record<R>("struct FinalChangedFile", json::field<&R::itemId>("itemId"),
                         json::field<&R::fileName>("fileName"), json::field<&R::relDir>("relDir"),
                         json::field<&R::mtimeMs>("mtimeMs"));
}

// A finished file named after a photo of another album: left out.
struct FinalForeignFile {
  std::string fileName;
  std::string relDir;
  std::string original;              // the name of the item it is named after
  std::optional<std::string> album;  // that album's title (none when it went meanwhile)
  friend bool operator==(const FinalForeignFile&, const FinalForeignFile&) = default;
};
constexpr auto json_record(const FinalForeignFile*) {
  using R = FinalForeignFile;
  return json::record<R>("struct FinalForeignFile", json::field<&R::fileName>("fileName"),
                         json::field<&R::relDir>("relDir"), json::field<&R::original>("original"),
                         json::field<&R::album>("album"));
}

struct FinalSummary {
  std::int64_t albumId = 0;
  std::string albumTitle;
  bool hasCode = false;
  std::uint64_t total = 0;
  std::uint64_t unmatched = 0;
  std::uint64_t newCount = 0;
  std::uint64_t changedCount = 0;
  std::uint64_t settlingCount = 0;
  std::vector<FinalDirCount> byDir;
  std::vector<FinalChangedFile> changed;
  std::uint64_t foreignCount = 0;
  std::vector<FinalForeignFile> foreign;
  std::vector<std::string> roots;
  std::optional<std::string> suggested;
  friend bool operator==(const FinalSummary&, const FinalSummary&) = default;
};
constexpr auto json_record(const FinalSummary*) {
  using R = FinalSummary;
  return json::record<R>(
      "struct FinalSummary", json::field<&R::albumId>("albumId"), json::field<&R::albumTitle>("albumTitle"),
      json::field<&R::hasCode>("hasCode"), json::field<&R::total>("total"), json::field<&R::unmatched>("unmatched"),
      json::field<&R::newCount>("newCount"), json::field<&R::changedCount>("changedCount"),
      json::field<&R::settlingCount>("settlingCount"), json::field<&R::byDir>("byDir"),
      json::field<&R::changed>("changed"), json::field<&R::foreignCount>("foreignCount"),
      json::field<&R::foreign>("foreign"), json::field<&R::roots>("roots"), json::field<&R::suggested>("suggested"));
}

// The dialog lists no more changed (or foreign) files than this.
inline constexpr std::size_t kFinalSummaryChangedLimit = 50;

Result<FinalSummary> summarize_final_folder(LibraryDb& db, std::int64_t album_id, std::int64_t now_ms);

}  // namespace marlun
