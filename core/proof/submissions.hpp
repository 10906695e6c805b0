#pragma once
// The client submission records with their JSON tables, and the summary of
// the latest round that the check for new client activity shows.
//
// One table per record serves both ways in: a round text stored in the
// library, read as its text runs (a repeated key refused, failures placed,
// nesting past 127 levels refused), and a submission of the service's reply
// that arrives already parsed (keys sorted, the last of a repeated key kept).
// Every member may be missing and takes its default; an array holds the
// members by position.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/strict.hpp"
#include "core/json/value.hpp"

namespace marlun {

// Who did something at the proofing service.
struct ProofClientRef {
  std::string id;
  std::optional<std::string> displayName;
  friend bool operator==(const ProofClientRef&, const ProofClientRef&) = default;
};

// One region a client drew on a photo, as fractions of the photo's size.
struct ProofRegion {
  std::string id{};
  double x = 0, y = 0, w = 0, h = 0;
  std::string shape{};  // "rect" or "ellipse" as the client names it
  std::string note{};
  ProofClientRef createdBy{};
  std::int64_t createdAt = 0;
  std::int64_t updatedAt = 0;
  friend bool operator==(const ProofRegion&, const ProofRegion&) = default;
};

// One photo's result inside a submission.
struct ProofResultPhoto {
  std::string photoId{};
  std::int64_t quarnItemId = 0;
  std::string quickHash{};
  std::string fileName{};
  bool picked = false;
  bool liked = false;
  std::optional<bool> heart{};
  bool print = false;
  std::int64_t rating = 0;
  std::vector<std::string> tagIds{};
  std::vector<std::string> tags{};
  std::string note{};
  std::vector<ProofRegion> regions{};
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

namespace proof_records {
template <auto Member>
constexpr auto opt(std::string_view key) {
  return json::field<Member>(key, json::Missing::Default);
}
}  // namespace proof_records

constexpr auto json_record(const ProofClientRef*) {
  using C = ProofClientRef;
  using proof_records::opt;
  return json::record<C>("struct ProofClientRef", opt<&C::id>("id"), opt<&C::displayName>("displayName"));
}

constexpr auto json_record(const ProofRegion*) {
  using R = ProofRegion;
  using proof_records::opt;
  return json::record<R>("struct ProofRegion", opt<&R::id>("id"), opt<&R::x>("x"), opt<&R::y>("y"), opt<&R::w>("w"),
                         opt<&R::h>("h"), opt<&R::shape>("shape"), opt<&R::note>("note"),
                         opt<&R::createdBy>("createdBy"), opt<&R::createdAt>("createdAt"),
                         opt<&R::updatedAt>("updatedAt"));
}

constexpr auto json_record(const ProofResultPhoto*) {
  using P = ProofResultPhoto;
  using proof_records::opt;
  return json::record<P>("struct ProofResultPhoto", opt<&P::photoId>("photoId"), opt<&P::quarnItemId>("quarnItemId"),
                         opt<&P::quickHash>("quickHash"), opt<&P::fileName>("fileName"), opt<&P::picked>("picked"),
                         opt<&P::liked>("liked"), opt<&P::heart>("heart"), opt<&P::print>("print"),
                         opt<&P::rating>("rating"), opt<&P::tagIds>("tagIds"), opt<&P::tags>("tags"),
                         opt<&P::note>("note"), opt<&P::regions>("regions"));
}

constexpr auto json_record(const ProofSubmission*) {
  using S = ProofSubmission;
  using proof_records::opt;
  return json::record<S>("struct ProofSubmission", opt<&S::id>("id"), opt<&S::seq>("seq"),
                         opt<&S::submittedAt>("submittedAt"), opt<&S::client>("client"), opt<&S::rev>("rev"),
                         opt<&S::generalNote>("generalNote"), opt<&S::pickedCount>("pickedCount"),
                         opt<&S::extraCount>("extraCount"), opt<&S::extraAmount>("extraAmount"),
                         opt<&S::currency>("currency"), opt<&S::photos>("photos"));
}

// A stored round text, read as it runs: white space alone around the value;
// the failure carries its line and column.
json::Decoded<ProofSubmission> proof_submission_from_json_text(std::string_view text);
// A submission of the service's reply, already parsed: members in key order,
// so of two bad members the one whose key sorts first decides the failure.
json::Decoded<ProofSubmission> proof_submission_from_value(const json::Value& value);
// The members' own readers, for the same parsed replies.
json::Decoded<ProofClientRef> proof_client_ref_from_value(const json::Value& value);
json::Decoded<std::vector<ProofResultPhoto>> proof_result_photos_from_value(const json::Value& value);
json::Decoded<std::vector<ProofRegion>> proof_regions_from_value(const json::Value& value);
json::Decoded<std::vector<std::string>> string_list_from_value(const json::Value& value);
// Compact, every member in declaration order, none as null, coordinates in
// their shortest form (null when not finite).
std::string proof_submission_to_json_text(const ProofSubmission& submission);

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
