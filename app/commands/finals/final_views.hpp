#pragma once
// Read-only views of the final delivery stage: the albums with news of the
// client's final review (as the change feed last reported it), what an
// album's finished-photos folders hold, and the album a folder on disk
// belongs to. None of them talks to the proofing service.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/command.hpp"
#include "app/runtime/proof_feed.hpp"
#include "core/proof/albums.hpp"
#include "core/proof/finals_summary.hpp"

namespace marlun::app {

struct FinalNewsEntry {
  std::int64_t albumId = 0;
  std::string remoteId;
  std::string title;
  std::int64_t unread = 0;
  std::int64_t changes = 0;
  std::optional<std::int64_t> approvedAt;
  std::optional<std::int64_t> lastMessageAt;
  std::optional<std::int64_t> lastReviewAt;
  friend bool operator==(const FinalNewsEntry&, const FinalNewsEntry&) = default;
};
constexpr auto json_record(const FinalNewsEntry*) {
  using R = FinalNewsEntry;
  return json::record<R>("struct FinalNewsEntry", json::field<&R::albumId>("albumId"),
                         json::field<&R::remoteId>("remoteId"), json::field<&R::title>("title"),
                         json::field<&R::unread>("unread"), json::field<&R::changes>("changes"),
                         json::field<&R::approvedAt>("approvedAt"), json::field<&R::lastMessageAt>("lastMessageAt"),
                         json::field<&R::lastReviewAt>("lastReviewAt"));
}

struct FinalAlbumRef {
  std::int64_t albumId = 0;
  std::string albumTitle;
  friend bool operator==(const FinalAlbumRef&, const FinalAlbumRef&) = default;
};
constexpr auto json_record(const FinalAlbumRef*) {
  using R = FinalAlbumRef;
  return json::record<R>("struct FinalAlbumRef", json::field<&R::albumId>("albumId"),
                         json::field<&R::albumTitle>("albumTitle"));
}

struct ProofFinalSummaryArgs {
  std::int64_t albumId = 0;
};
constexpr auto json_record(const ProofFinalSummaryArgs*) {
  using A = ProofFinalSummaryArgs;
  return json::record<A>("struct ProofFinalSummaryArgs", json::field<&A::albumId>("albumId"));
}

struct ProofFinalAlbumArgs {
  std::filesystem::path path;
};
constexpr auto json_record(const ProofFinalAlbumArgs*) {
  using A = ProofFinalAlbumArgs;
  return json::record<A>("struct ProofFinalAlbumArgs", json::field<&A::path>("path"));
}

// The published albums with a remote id whose last feed entry was in the
// final phase, in the albums' order. The caller holds the feed's mutex.
std::vector<FinalNewsEntry> collect_final_news(const std::vector<ProofAlbum>& albums, const ProofChangeFeed& feed);

CommandResult<std::vector<FinalNewsEntry>> proof_final_news(CallContext& ctx, const NoArgs& args);
CommandResult<FinalSummary> proof_final_summary(CallContext& ctx, const ProofFinalSummaryArgs& args);
CommandResult<std::optional<FinalAlbumRef>> proof_final_album(CallContext& ctx, const ProofFinalAlbumArgs& args);

extern const CommandGroup kProofFinalViewCommands;

}  // namespace marlun::app
