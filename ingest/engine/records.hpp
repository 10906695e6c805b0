/*
 * Plain data records that carry an ingest from the scanned card to its outcome. A job holds the
 * card's files and the request, planned files hold where each one goes, and the card record keeps
 * what earlier runs copied. Progress, copied files, errors and the card's end travel as one event
 * variant. Nothing here checks its own values, so ranges and matching lengths are up to the code
 * that fills and reads them.
 */
#pragma once
// Stand-in for the shared ingest records until they land; replaced on merge.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace marlun::ingest {

// The planner casts the kind to a number and takes values below 2 as a photo or video, so those
// two must stay lowest.
enum class CardFileKind : std::uint8_t { Photo = 0, Video = 1, Audio = 2, Sidecar = 3, Other = 4 };

struct CardFile {
  // Path on the card with '/' between folders; it is also the key under which the history finds
  // the file.
  std::string rel;
  std::uint64_t size = 0;
  std::int64_t mtimeMs = 0;
  std::int64_t capturedMs = 0;
  bool readOnly = false;
  CardFileKind kind = CardFileKind::Photo;
  std::uint8_t rating = 0;
};

struct XmpFields {
  std::string studio;
  std::string copyright;
  std::string client;
  std::string show;
};

// A segment has no end of its own: it lasts until the next one starts.
struct SegmentDef {
  std::string name;
  std::int64_t start_ms = 0;
};

struct IngestJob {
  std::filesystem::path root;
  std::string label;
  std::string fingerprint;
  std::vector<CardFile> files;
  std::vector<std::string> cameras;
  std::optional<std::int64_t> firstMs;
  std::optional<std::uint32_t> usbLinkMbps;
  std::uint64_t workers = 2;
  std::string show;
  std::string client;
  std::vector<std::filesystem::path> dests;
  std::string folderTemplate;
  std::string fileTemplate;
  std::vector<SegmentDef> segments;
  // In seconds, while file times are in milliseconds; the planner multiplies by 1000 and clamps on
  // overflow.
  std::int64_t clockOffsetS = 0;
  bool verify = true;
  bool backupLater = false;
  bool priority = false;
  std::uint8_t lockStars = 0;
  std::optional<XmpFields> xmp;
  std::optional<std::uint64_t> copies;
  std::optional<std::uint64_t> chunkSize;
  bool eject = false;
  bool bursts = false;
};

struct PlannedDest {
  std::filesystem::path path;
  std::uint8_t ok = 0;
  std::uint8_t deferred = 0;
  std::uint8_t state = 0;
};

struct PlannedFile {
  std::string rel;
  std::uint64_t size = 0;
  std::int64_t mtimeMs = 0;
  std::int64_t capturedMs = 0;
  bool readOnly = false;
  CardFileKind kind = CardFileKind::Photo;
  std::uint8_t rating = 0;
  std::vector<PlannedDest> dests;
  std::vector<std::filesystem::path> sidecars;
  // One hash serves all destinations, since every copy should hold the same bytes.
  std::optional<std::string> knownHash;
  std::int64_t correctedMs = 0;
  bool priority = false;
  bool primary = false;
  std::uint8_t stars = 0;
};

// What a past run knew of one card file. It applies to a file on the card only if size and mtimeMs
// both still match.
struct FileRecord {
  std::uint64_t size = 0;
  std::int64_t mtimeMs = 0;
  std::string hash;
  std::vector<std::string> dests;
  // Runs parallel to dests but may be shorter or empty. Readers must check the length and take a
  // missing flag as not read back.
  std::vector<bool> verified;
  std::int64_t atMs = 0;
};

struct RunLog {
  std::int64_t startedMs = 0;
  std::int64_t finishedMs = 0;
  std::string show;
  std::uint64_t copied = 0;
  std::uint64_t skipped = 0;
  std::uint64_t errors = 0;
  std::vector<std::string> reports;
};

struct CardRecord {
  std::string fingerprint;
  std::string label;
  std::vector<std::string> cameras;
  std::map<std::string, FileRecord> files;
  std::vector<RunLog> runs;
};

// OneCopy also covers a card whose files all have two copies that were not yet read back. Only
// Safe makes the report say the card may be formatted.
enum class CardCopyState : std::uint8_t { New = 0, Partial = 1, OneCopy = 2, Safe = 3 };

struct CardCopyStatus {
  CardCopyState state = CardCopyState::New;
  std::uint64_t total = 0;
  std::uint64_t copied = 0;
  std::uint64_t safe = 0;
  std::uint64_t missingBytes = 0;
  std::uint64_t destOffline = 0;
  std::optional<std::int64_t> lastIngestMs;
  std::optional<std::string> lastShow;
};

// The report has a text for each code; a new code yields an empty text until it gets a case there.
enum class IngestErrorCode : std::uint8_t {
  ReadCard, ReadFirstCopy, ReadDest, Write, WriteThread, SizeChanged, NameConflict, CardChanged, BackupMismatch, VerifyMismatch, VerifyRead, Xmp, NoFreeName, SaveRecord, DestCount, DestMissing, DestOnCard, DestSame, NoSpace
};

struct IngestFileError {
  std::string rel;
  IngestErrorCode code = IngestErrorCode::ReadCard;
  std::string detail;
  // The report text uses osText and leaves this one out.
  std::optional<std::string> os;
  std::optional<std::string> osText;
};

}  // namespace marlun::ingest

namespace marlun::ingest {

struct SlowWarning {
  enum class Kind : std::uint8_t { Usb2, Card, Dest };
  Kind kind = Kind::Card;
  std::uint32_t link_mbps = 0;
  std::uint8_t index = 0;
  double mbps = 0;
};

enum class IngestPhase : std::uint8_t { Card, Backup };

struct Progress {
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;
  std::uint64_t filesDone = 0;
  std::uint64_t filesTotal = 0;
  std::uint64_t skipped = 0;
  std::uint64_t errors = 0;
  double mbps = 0;
  // Absent means there is no estimate, which differs from zero seconds left.
  std::optional<double> etaS;
  std::optional<std::string> current;
  std::optional<SlowWarning> slow;
  std::uint64_t verifyPending = 0;
  IngestPhase phase = IngestPhase::Card;
};

struct FileCopied {
  std::string rel;
  std::vector<std::filesystem::path> dests;
  std::string hash;
  std::int64_t correctedMs = 0;
  bool skipped = false;
  bool primary = false;
  CardFileKind kind = CardFileKind::Photo;
  std::uint8_t stars = 0;
};

struct FileError {
  IngestFileError error;
};

struct CardDone {
  CardCopyStatus status;
  std::uint64_t errors = 0;
  std::uint64_t backupFiles = 0;
};

using IngestEvent = std::variant<Progress, FileCopied, FileError, CardDone>;

struct IngestOutcome {
  bool cancelled = false;
  bool cardRemoved = false;
  std::optional<IngestFileError> fatal;
  std::uint64_t copied = 0;
  std::uint64_t skipped = 0;
  std::vector<IngestFileError> errors;
  std::uint64_t bytesCopied = 0;
  std::uint64_t elapsedMs = 0;
  double mbps = 0;
  CardCopyStatus status;
  // Each of these folders receives its own copy of the text report and the CSV.
  std::vector<std::filesystem::path> showDirs;
  std::vector<std::filesystem::path> reports;
  std::int64_t startedMs = 0;
  std::int64_t finishedMs = 0;
  // Absent until the card has been read to the end; the report then prints a word in place of the
  // time.
  std::optional<std::int64_t> cardDoneMs;
  std::uint64_t backedUp = 0;
};

struct VerifyJob {
  std::string rel;
  std::filesystem::path path;
  std::string hash;
  std::uint64_t index = 0;
};

// Owns copies of the planned file and destination, so it stays valid when the plan it was made
// from is gone.
struct BackupJob {
  PlannedFile file;
  std::filesystem::path first_copy;
  std::string hash;
  PlannedDest dest;
  std::optional<std::filesystem::path> sidecar;
};

}  // namespace marlun::ingest
