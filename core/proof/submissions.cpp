/*
 * Reads and writes the client submission records through their JSON tables and condenses a list of
 * submissions into the figures of its latest round. Stored text and already parsed values enter by
 * separate readers but end in the same record types, which the summary then works on.
 */
#include "core/proof/submissions.hpp"

#include <algorithm>

#include "core/text/text_util.hpp"

namespace marlun {

json::Decoded<ProofSubmission> proof_submission_from_json_text(std::string_view text) {
  return json::decode_text_order<ProofSubmission>(text);
}

json::Decoded<ProofSubmission> proof_submission_from_value(const json::Value& value) {
  return json::Codec<ProofSubmission>::read(value, json::Source());
}

json::Decoded<ProofClientRef> proof_client_ref_from_value(const json::Value& value) {
  return json::Codec<ProofClientRef>::read(value, json::Source());
}

json::Decoded<std::vector<ProofResultPhoto>> proof_result_photos_from_value(const json::Value& value) {
  return json::Codec<std::vector<ProofResultPhoto>>::read(value, json::Source());
}

json::Decoded<std::vector<ProofRegion>> proof_regions_from_value(const json::Value& value) {
  return json::Codec<std::vector<ProofRegion>>::read(value, json::Source());
}

json::Decoded<std::vector<std::string>> string_list_from_value(const json::Value& value) {
  return json::Codec<std::vector<std::string>>::read(value, json::Source());
}

std::string proof_submission_to_json_text(const ProofSubmission& submission) {
  return json::to_json(submission, 256 + submission.photos.size() * 160);
}

// The counts come from the latest submission alone; only `rounds` covers the whole list. The
// client's name is cleaned first, and one that ends up empty is left out.
std::optional<ProofRoundSummary> summarize_latest_round(std::span<const ProofSubmission> submissions) {
  if (submissions.empty()) return std::nullopt;
  const ProofSubmission* latest = &submissions.front();
  for (const ProofSubmission& s : submissions)
    if (s.seq >= latest->seq) latest = &s;
  ProofRoundSummary out;
  out.seq = latest->seq;
  out.submittedAt = latest->submittedAt;
  if (latest->client.displayName) {
    std::string name = sanitize_client_text(*latest->client.displayName, false);
    if (!name.empty()) out.client = std::move(name);
  }
  out.rounds = static_cast<std::int64_t>(submissions.size());
  std::int64_t picked = 0;
  for (const ProofResultPhoto& p : latest->photos) {
    if (proof_photo_hearted(p)) ++picked;
    // A note of white space alone does not count.
    if (!trim_unicode_white_space(p.note).empty()) ++out.notes;
    out.regions += static_cast<std::int64_t>(p.regions.size());
    if (!p.regions.empty()) ++out.regionPhotos;
  }
  // The service's count can exceed what the photos show, or fall short of it: pickedCount 0 with 3
  // hearted photos gives 3, and 5 with 3 gives 5.
  out.picked = std::max(latest->pickedCount, picked);
  out.generalNote = !trim_unicode_white_space(latest->generalNote).empty();
  return out;
}

}  // namespace marlun
