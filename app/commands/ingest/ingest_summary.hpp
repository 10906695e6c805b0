#pragma once
// The account of one finished ingest run: the payload of "ingest-done" and an
// element of `ingest_state`'s `lastDone`. The engine's figures first, then
// what the job thread added (card, ratings, bursts, eject, media).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/ingest/ingest_records.hpp"
#include "core/json/codec.hpp"
#include "ingest/engine/engine_state.hpp"

namespace marlun::app {

struct IngestDoneSummary {
  bool cancelled = false;
  bool cardRemoved = false;
  std::optional<ingest::IngestFileError> fatal;
  std::uint64_t copied = 0;
  std::uint64_t skipped = 0;
  std::vector<ingest::IngestFileError> errors;
  std::uint64_t bytesCopied = 0;
  std::uint64_t elapsedMs = 0;
  double mbps = 0;
  ingest::CardCopyStatus status;
  std::vector<std::filesystem::path> showDirs;
  std::vector<std::filesystem::path> reports;
  std::int64_t startedMs = 0;
  std::int64_t finishedMs = 0;
  std::optional<std::int64_t> cardDoneMs;
  std::uint64_t backedUp = 0;
  std::string root;
  std::string label;
  std::string show;
  std::optional<bool> ejected;
  std::optional<std::string> ejectError;
  std::uint64_t starred = 0;
  std::uint64_t bursts = 0;
  std::uint64_t burstPhotos = 0;
  std::uint64_t media = 0;
};

// The engine's half of a summary.
IngestDoneSummary summary_of_outcome(const ingest::IngestOutcome& outcome);

// Paths are written as text with bytes that are not UTF-8 replaced by U+FFFD,
// so a summary can always be written: "ingest-done" is never lost to a file name.
constexpr auto json_record(const IngestDoneSummary*) {
  using S = IngestDoneSummary;
  return json::record<S>(
      "struct IngestDoneSummary", json::field<&S::cancelled>("cancelled"), json::field<&S::cardRemoved>("cardRemoved"),
      json::field<&S::fatal>("fatal"), json::field<&S::copied>("copied"), json::field<&S::skipped>("skipped"),
      json::field<&S::errors>("errors"), json::field<&S::bytesCopied>("bytesCopied"),
      json::field<&S::elapsedMs>("elapsedMs"), json::field<&S::mbps>("mbps"), json::field<&S::status>("status"),
      json::field<&S::showDirs>("showDirs"), json::field<&S::reports>("reports"),
      json::field<&S::startedMs>("startedMs"), json::field<&S::finishedMs>("finishedMs"),
      json::field<&S::cardDoneMs>("cardDoneMs"), json::field<&S::backedUp>("backedUp"), json::field<&S::root>("root"),
      json::field<&S::label>("label"), json::field<&S::show>("show"), json::field<&S::ejected>("ejected"),
      json::field<&S::ejectError>("ejectError"), json::field<&S::starred>("starred"), json::field<&S::bursts>("bursts"),
      json::field<&S::burstPhotos>("burstPhotos"), json::field<&S::media>("media"));
}

}  // namespace marlun::app
