#pragma once
// The client submission records, as plain structs with their defaults; their
// JSON readers and writer come with the round sync. And the summary of the
// latest round that the check for new client activity shows.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace marlun {

// Who did something at the proofing service.
struct ProofClientRef {
  std::string id;
  std::optional<std::string> displayName;
  friend bool operator==(const ProofClientRef&, const ProofClientRef&) = default;
};

// One region a client drew on a photo, as fractions of the photo's size.
struct ProofRegion {
  std::string id;
  double x = 0, y = 0, w = 0, h = 0;
  std::string shape;  // "rect" or "ellipse" as the client names it
  std::string note;
  ProofClientRef createdBy;
  std::int64_t createdAt = 0;
  std::int64_t updatedAt = 0;
  friend bool operator==(const ProofRegion&, const ProofRegion&) = default;
};

// One photo's result inside a submission.
struct ProofResultPhoto {
  std::string photoId;
  std::int64_t quarnItemId = 0;
  std::string quickHash;
  std::string fileName;
  bool picked = false;
  bool liked = false;
  std::optional<bool> heart;
  bool print = false;
  std::int64_t rating = 0;
  std::vector<std::string> tagIds;
  std::vector<std::string> tags;
  std::string note;
  std::vector<ProofRegion> regions;
  friend bool operator==(const ProofResultPhoto&, const ProofResultPhoto&) = default;
};

// One submission: one round of an album.
struct ProofSubmission {
  std::string id;
  std::int64_t seq = 0;
  std::int64_t submittedAt = 0;
  ProofClientRef client;
  std::int64_t rev = 0;
  std::string generalNote;
  std::int64_t pickedCount = 0;
  std::int64_t extraCount = 0;
  std::int64_t extraAmount = 0;
  std::string currency;
  std::vector<ProofResultPhoto> photos;
  friend bool operator==(const ProofSubmission&, const ProofSubmission&) = default;
};

// The client's pick: `heart` when given, else `picked` or `liked`.
inline bool proof_photo_hearted(const ProofResultPhoto& p) { return p.heart ? *p.heart : (p.picked || p.liked); }

struct ProofRoundSummary {
  std::int64_t seq = 0;
  std::int64_t submittedAt = 0;
  std::optional<std::string> client;  // cleaned display name; none when absent or empty
  std::int64_t rounds = 0;
  std::int64_t picked = 0;  // the larger of pickedCount and the photos picked
  std::int64_t notes = 0;
  std::int64_t regions = 0;
  std::int64_t regionPhotos = 0;
  bool generalNote = false;
  friend bool operator==(const ProofRoundSummary&, const ProofRoundSummary&) = default;
};

// The figures of the submission with the largest seq (the later one in the
// list among equals); none for no submission.
std::optional<ProofRoundSummary> summarize_latest_round(std::span<const ProofSubmission> submissions);

}  // namespace marlun
