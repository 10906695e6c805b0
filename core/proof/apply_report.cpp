/*
 * Writes an apply report to JSON text and reads it back, both through the report's own json_record
 * description.
 */
#include "core/proof/apply_report.hpp"

namespace marlun {

std::string serialize_proof_apply_report(const ProofApplyReport& report) { return json::to_json(report, 512); }

json::Decoded<ProofApplyReport> deserialize_proof_apply_report(std::string_view text) {
  return json::decode_document<ProofApplyReport>(text, json::Codec<ProofApplyReport>::read);
}

}  // namespace marlun
