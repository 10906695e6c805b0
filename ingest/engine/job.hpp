#pragma once
// One ingest run from the request to the copies: the job the ingest commands
// hand over, the texts of its sidecars, and the plan made for every file
// before anything is copied.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ingest/card/card_records.hpp"
#include "ingest/segments/segments.hpp"

namespace marlun::ingest {

struct XmpFields {
  std::string studio;     // written as the creator
  std::string copyright;  // as the rights
  std::string client;     // as the description
  std::string show;       // as the headline
  friend bool operator==(const XmpFields&, const XmpFields&) = default;
};

inline constexpr std::uint64_t kDefaultChunkSize = 4ull << 20;

struct IngestJob {
  // The scanned card.
  std::filesystem::path root;
  std::string label;
  std::string fingerprint;
  std::vector<CardFile> files;  // by (capturedMs, rel), ratings filled
  std::vector<std::string> cameras;
  std::optional<std::int64_t> firstMs;
  std::optional<std::uint32_t> usbLinkMbps;
  std::uint64_t workers = 2;
  std::uint64_t skippedOther = 0;  // camera system files, never copied
  // Folders and entries the scan could not read: the card may hold files
  // that are not in `files`, so it is never judged safe.
  std::uint64_t unreadable = 0;
  std::vector<UnreadableEntry> unreadableNamed;
  // The request.
  std::string show;
  std::string client;
  std::vector<std::filesystem::path> dests;  // the main copy first, then the backup copy
  std::string folderTemplate;
  std::string fileTemplate;
  std::vector<SegmentDef> segments;  // ascending startMs
  std::int64_t clockOffsetS = 0;
  bool verify = false;
  bool backupLater = false;
  bool priority = false;
  std::uint8_t lockStars = 0;  // 0..5
  std::optional<XmpFields> xmp;
  std::optional<std::uint64_t> copies;     // absent: workers
  std::optional<std::uint64_t> chunkSize;  // absent: kDefaultChunkSize
  // Carried for the caller; the engine does not read them.
  bool eject = false;
  bool bursts = false;
};

// The card's fields of a job, copied from its scan.
void fill_job_from_scan(IngestJob& job, const CardScan& scan);

// What the history store reads of a job's card (fingerprint, label, cameras).
CardScan card_of_job(const IngestJob& job);

enum class DestState : std::uint8_t {
  Write = 0,    // write a new file
  Compare = 1,  // a regular file of exactly this size holds the name: compare with it
  Present = 2,  // already at this destination per the card history: leave it
};

struct PlannedDest {
  std::filesystem::path path;  // replaced by a free numbered name when committing
  std::uint8_t ok = 0;         // 1: the copy at path is known to equal the source
  std::uint8_t deferred = 0;   // bit 0: made by the backup pass
  DestState state = DestState::Write;

  // Takes part in the card pass.
  bool active() const { return state != DestState::Present && (deferred & 1) == 0; }
  friend bool operator==(const PlannedDest&, const PlannedDest&) = default;
};

struct PlannedFile {
  std::string rel;
  std::uint64_t size = 0;
  std::int64_t mtimeMs = 0;
  std::int64_t capturedMs = 0;  // camera clock
  bool readOnly = false;
  CardFileKind kind = CardFileKind::Photo;
  std::uint8_t rating = 0;
  std::vector<PlannedDest> dests;               // one per destination, in order
  std::vector<std::filesystem::path> sidecars;  // one per destination, on the group's primary file only
  std::optional<std::string> knownHash;         // recorded by the card history for a found copy
  std::int64_t correctedMs = 0;                 // capturedMs plus the clock offset
  bool priority = false;
  bool primary = false;
  std::uint8_t stars = 0;
  friend bool operator==(const PlannedFile&, const PlannedFile&) = default;
};

}  // namespace marlun::ingest
