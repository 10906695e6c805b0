#pragma once
// The history of every card ingested from: which of its files were copied
// where, which copies were verified, and a short log of the runs. One JSON
// file per card in "<ingest folder>/cards", named after its fingerprint.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "ingest/card/card_records.hpp"

namespace marlun::ingest {

struct FileRecord {
  std::uint64_t size = 0;
  std::int64_t mtimeMs = 0;
  std::string hash;                // hash_text of the card's bytes
  std::vector<std::string> dests;  // full paths, first destination first
  std::vector<bool> verified;      // by destination; empty when the run did not verify
  std::int64_t atMs = 0;
  friend bool operator==(const FileRecord&, const FileRecord&) = default;
};

struct RunLog {
  std::int64_t startedMs = 0;
  std::int64_t finishedMs = 0;
  std::string show;
  std::uint64_t copied = 0;
  std::uint64_t skipped = 0;
  std::uint64_t errors = 0;
  std::vector<std::string> reports;
  friend bool operator==(const RunLog&, const RunLog&) = default;
};

inline constexpr std::size_t kMaxRunLogs = 50;

struct CardRecord {
  std::string fingerprint;
  std::string label;
  std::vector<std::string> cameras;
  std::int64_t firstSeenMs = 0;
  std::map<std::string, FileRecord> files;  // by rel; std::string orders bytes as unsigned
  std::vector<RunLog> runs;                 // oldest first, at most kMaxRunLogs
  friend bool operator==(const CardRecord&, const CardRecord&) = default;
};

// The system clock in whole milliseconds since 1970; 0 before that.
std::int64_t now_ms();

// "<ingest_dir>/cards/<ASCII letters and digits of the fingerprint>.json".
std::filesystem::path card_record_path(const std::filesystem::path& ingest_dir, std::string_view fingerprint);

// The stored record, or a new one from the card; never fails. A file that
// reads but does not parse is set aside as "<name>.json.bad".
CardRecord load_card_history(const std::filesystem::path& ingest_dir, const CardScan& card);

// Writes the record, pretty-printed, under the name of its own fingerprint.
std::expected<void, IoError> save_card_history(const std::filesystem::path& ingest_dir, const CardRecord& record);

// Replaces the target's content through a private working file of its own
// and a rename, flushed before and after; missing folders are made private.
// The file holds the user's names and paths: it is the user's alone.
std::expected<void, IoError> write_file_via_tmp(const std::filesystem::path& target, std::string_view bytes);

// A deep copy for checkpoints, taken under the file-map lock and saved after it.
CardRecord snapshot_card_record(const CardRecord& record);

// Appends a run, dropping the oldest so that at most kMaxRunLogs remain.
void append_run_log(CardRecord& record, RunLog run);

// The written form, and its reading; the reason says why a text is damaged.
std::string serialize_card_record(const CardRecord& record);
std::expected<CardRecord, std::string> parse_card_record(std::string_view text);

// The path with the part after the last dot of its file name replaced (a name
// whose only dot leads has no extension and gets ".<ext>" appended).
std::filesystem::path replace_extension_of(const std::filesystem::path& path, std::string_view ext);

}  // namespace marlun::ingest
