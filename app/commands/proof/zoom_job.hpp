#pragma once
// The large zoom images (3072 px, AVIF) of a published album, made after the
// done report on the job's own thread: the online photos are marked
// "zoom_queued", cut into chunks of eight, each chunk rendered, registered,
// uploaded and confirmed on its own by at most two "proof-zoom-N" threads.
// A zoom failure never undoes a photo's grid and view: it goes back to
// "ready" with the reason, and the next run tries again.

#include <optional>
#include <string>

#include "app/commands/proof/progress.hpp"
#include "app/commands/proof/publish_job.hpp"
#include "core/records/export_options.hpp"

namespace marlun::app {

void run_proof_zoom_jobs(const ProofJobEnv& env, const std::string& remote_album_id,
                         const std::optional<records::Watermark>& watermark, ProofProgressThrottle& throttle);

}  // namespace marlun::app
