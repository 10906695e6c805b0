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

enum class CardFileKind : std::uint8_t { photo = 0, video = 1, audio = 2, sidecar = 3, other = 4 };

struct CardFile {
  std::string rel;
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::int64_t captured_ms = 0;
  bool read_only = false;
  CardFileKind kind = CardFileKind::photo;
  std::uint8_t rating = 0;
};

struct XmpFields {
  std::string studio;
  std::string copyright;
  std::string client;
  std::string show;
};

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
  std::optional<std::int64_t> first_ms;
  std::optional<std::uint32_t> usb_link_mbps;
  std::uint64_t workers = 2;
  std::string show;
  std::string client;
  std::vector<std::filesystem::path> dests;
  std::string folder_template;
  std::string file_template;
  std::vector<SegmentDef> segments;
  std::int64_t clock_offset_s = 0;
  bool verify = true;
  bool backup_later = false;
  bool priority = false;
  std::uint8_t lock_stars = 0;
  std::optional<XmpFields> xmp;
  std::optional<std::uint64_t> copies;
  std::optional<std::uint64_t> chunk_size;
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
  std::int64_t mtime_ms = 0;
  std::int64_t captured_ms = 0;
  bool read_only = false;
  CardFileKind kind = CardFileKind::photo;
  std::uint8_t rating = 0;
  std::vector<PlannedDest> dests;
  std::vector<std::filesystem::path> sidecars;
  std::optional<std::string> known_hash;
  std::int64_t corrected_ms = 0;
  bool priority = false;
  bool primary = false;
  std::uint8_t stars = 0;
};

struct FileRecord {
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::string hash;
  std::vector<std::string> dests;
  std::vector<bool> verified;
  std::int64_t at_ms = 0;
};

struct RunLog {
  std::int64_t started_ms = 0;
  std::int64_t finished_ms = 0;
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

enum class CardCopyState : std::uint8_t { new_card = 0, partial = 1, one_copy = 2, safe = 3 };

struct CardCopyStatus {
  CardCopyState state = CardCopyState::new_card;
  std::uint64_t total = 0;
  std::uint64_t copied = 0;
  std::uint64_t safe = 0;
  std::uint64_t missing_bytes = 0;
  std::uint64_t dest_offline = 0;
  std::optional<std::int64_t> last_ingest_ms;
  std::optional<std::string> last_show;
};

enum class IngestErrorCode : std::uint8_t {
  readCard, readFirstCopy, readDest, write, writeThread, sizeChanged, nameConflict, cardChanged, backupMismatch,
  verifyMismatch, verifyRead, xmp, noFreeName, saveRecord, destCount, destMissing, destOnCard, destSame, noSpace
};

struct IngestFileError {
  std::string rel;
  IngestErrorCode code = IngestErrorCode::readCard;
  std::string detail;
  std::optional<std::string> os;
  std::optional<std::string> os_text;
};

}  // namespace marlun::ingest

namespace marlun::ingest {

struct SlowWarning {
  enum class Kind : std::uint8_t { usb2, card, dest };
  Kind kind = Kind::card;
  std::uint32_t link_mbps = 0;
  std::uint8_t index = 0;
  double mbps = 0;
};

enum class IngestPhase : std::uint8_t { card, backup };

struct Progress {
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t skipped = 0;
  std::uint64_t errors = 0;
  double mbps = 0;
  std::optional<double> eta_s;
  std::optional<std::string> current;
  std::optional<SlowWarning> slow;
  std::uint64_t verify_pending = 0;
  IngestPhase phase = IngestPhase::card;
};

struct FileCopied {
  std::string rel;
  std::vector<std::filesystem::path> dests;
  std::string hash;
  std::int64_t corrected_ms = 0;
  bool skipped = false;
  bool primary = false;
  CardFileKind kind = CardFileKind::photo;
  std::uint8_t stars = 0;
};

struct FileError {
  IngestFileError error;
};

struct CardDone {
  CardCopyStatus status;
  std::uint64_t errors = 0;
  std::uint64_t backup_files = 0;
};

using IngestEvent = std::variant<Progress, FileCopied, FileError, CardDone>;

struct IngestOutcome {
  bool cancelled = false;
  bool card_removed = false;
  std::optional<IngestFileError> fatal;
  std::uint64_t copied = 0;
  std::uint64_t skipped = 0;
  std::vector<IngestFileError> errors;
  std::uint64_t bytes_copied = 0;
  std::uint64_t elapsed_ms = 0;
  double mbps = 0;
  CardCopyStatus status;
  std::vector<std::filesystem::path> show_dirs;
  std::vector<std::filesystem::path> reports;
  std::int64_t started_ms = 0;
  std::int64_t finished_ms = 0;
  std::optional<std::int64_t> card_done_ms;
  std::uint64_t backed_up = 0;
};

struct VerifyJob {
  std::string rel;
  std::filesystem::path path;
  std::string hash;
  std::uint64_t index = 0;
};

struct BackupJob {
  PlannedFile file;
  std::filesystem::path first_copy;
  std::string hash;
  PlannedDest dest;
  std::optional<std::filesystem::path> sidecar;
};

}  // namespace marlun::ingest
