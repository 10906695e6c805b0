#pragma once
// The library's proof settings: the proofing service's
// address, the conflict policy and the rating switch, read with their
// defaults and written together.
//
// The round sync reads none of them: the proof commands read them and hand
// the policy and the switch on. With the defaults ("studio_wins", ratings
// applied) a client's stars change only ratings the studio has not touched
// since the album was sent.

#include <optional>
#include <string>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"

namespace marlun {

inline constexpr std::string_view kProofServerUrlKey = "proof.server_url";
inline constexpr std::string_view kProofConflictPolicyKey = "proof.conflict_policy";
inline constexpr std::string_view kProofApplyRatingKey = "proof.apply_rating";

struct ProofSettings {
  std::optional<std::string> server_url;        // none when absent or empty
  std::string conflict_policy = "studio_wins";  // or "client_wins"
  bool apply_rating = true;
  friend bool operator==(const ProofSettings&, const ProofSettings&) = default;
};

Result<ProofSettings> read_proof_settings(LibraryDb& db);
// All three keys in one writer transaction; a policy other than the two fails before any write.
Status write_proof_settings(LibraryDb& db, const ProofSettings& settings);

}  // namespace marlun
