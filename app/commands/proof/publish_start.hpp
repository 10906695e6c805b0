#pragma once
// Starting the publish job on the application's own thread "proof-upload",
// with the proofing service, the web-copy renderer and the events of the
// application behind the job's seams.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "app/commands/proof/publish_job.hpp"
#include "app/runtime/state.hpp"
#include "cloud/clients.hpp"
#include "decode/thumbs/web_variants.hpp"

namespace marlun::app {

class Application;

// "proof-busy" while a job runs; "thread: ..." when none can be started, and
// then the slot is free again. The job keeps the session it was given, so a
// library switch does not move it; the executor's stop raises its cancel flag.
std::expected<void, std::string> spawn_proof_upload_job(Application& app, SessionHandle session, std::int64_t album_id);
// The same in a slot the caller claimed already (claim_proof_job), so that
// nothing can take it between the caller's work and the job.
std::expected<void, std::string> start_claimed_proof_upload_job(Application& app, SessionHandle session,
                                                                std::int64_t album_id,
                                                                std::shared_ptr<std::atomic<bool>> cancel);

// The service's calls over the paired client, its uploads on `workers`.
std::shared_ptr<ProofService> client_proof_service(std::shared_ptr<cloud::ProofClient> client, Workers& workers);
// The job's cover step over the paired client: the picked photo sent as the album's cover.
std::function<void(const std::string& remote_album_id)> client_album_cover_step(
    std::shared_ptr<LibraryDb> db, std::shared_ptr<cloud::ProofClient> client, std::int64_t album_id);
// Proof images through the web copies (decoder and watermark of the export
// side): AVIF and JPEG, the album's watermark, the sharpening pass.
ProofRenderer web_copy_proof_renderer(const decode::DecodeEnv& env);

}  // namespace marlun::app
