/*
 * Maps three text settings to a ProofSettings and back. Reading meets an absent or unknown text
 * with a default, while writing checks the policy first and then stores all three keys in one
 * transaction.
 */
#include "core/proof/proof_settings.hpp"

#include "core/database/settings.hpp"
#include "core/json/writer.hpp"

namespace marlun {

Result<ProofSettings> read_proof_settings(LibraryDb& db) {
  return db.read([](db::Connection& c) -> Result<ProofSettings> {
    ProofSettings s;
    const auto url = TRY(get_setting_text(c, kProofServerUrlKey));
    if (url && !url->empty()) s.server_url = *url;
    const auto policy = TRY(get_setting_text(c, kProofConflictPolicyKey));
    s.conflict_policy = policy && *policy == "client_wins" ? "client_wins" : "studio_wins";
    const auto rating = TRY(get_setting_text(c, kProofApplyRatingKey));
    // Only the exact texts "0" and "false" turn the switch off; absent, empty or other text leaves
    // it on.
    s.apply_rating = !(rating && (*rating == "0" || *rating == "false"));
    return s;
  });
}

Status write_proof_settings(LibraryDb& db, const ProofSettings& settings) {
  if (settings.conflict_policy != "studio_wins" && settings.conflict_policy != "client_wins") {
    std::string quoted;
    json::append_quoted(quoted, settings.conflict_policy);
    return fail(CoreError::invalid_argument("unknown conflict policy " + quoted));
  }
  return db.write_transaction([&](db::Connection& c) -> Status {
    // No address is stored as empty text, which read_proof_settings turns back into none.
    TRY_VOID(put_setting_text(c, kProofServerUrlKey, settings.server_url.value_or("")));
    TRY_VOID(put_setting_text(c, kProofConflictPolicyKey, settings.conflict_policy));
    TRY_VOID(put_setting_text(c, kProofApplyRatingKey, settings.apply_rating ? "true" : "false"));
    return {};
  });
}

}  // namespace marlun
