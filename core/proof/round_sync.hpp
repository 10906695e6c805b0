#pragma once
// A client round brought into the library: every fetched submission kept as
// a round of the album, the one with the highest seq applied onto the items
// of the album's photos and their twins, with the apply report.
//
// All of it is one writer transaction, the round's applied time and report
// included, so a sync that fails or is killed leaves the library as it was
// and one that commits is marked applied. The XMP sidecars of the changed
// items are asked for in that transaction and written after the commit,
// without the writer mutex; their count completes the report.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/proof/apply.hpp"
#include "core/proof/apply_report.hpp"
#include "core/proof/submissions.hpp"

namespace marlun {

// Writes the sidecars of the changed items after the commit; the default
// reads the library's XMP switches and writes only when writing is on.
using ProofSidecarWriter = std::function<Result<std::uint64_t>(LibraryDb&, std::span<const std::int64_t>)>;

// `texts` are index-aligned with `submissions` (a missing one is the
// submission written anew). The policy is the caller's: the proof commands
// hand over the library's stored proof settings.
Result<ProofApplyReport> apply_proof_results(LibraryDb& db, std::int64_t album_id,
                                             std::span<const ProofSubmission> submissions,
                                             std::span<const std::string> texts, ProofApplyPolicy policy,
                                             const ProofSidecarWriter& sidecars = {});

}  // namespace marlun
