#pragma once
// The publish job: the album made or found on the proofing service, its
// pending photos rendered on an encoder pool, registered, uploaded and
// confirmed in batches on two upload threads, then published. Every outside
// party is a seam here (service, renderer, events, clock), so that tests run
// the whole job against fakes; spawn_proof_upload_job fills them from the
// application.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/commands/proof/photo_hints.hpp"
#include "app/commands/proof/progress.hpp"
#include "cloud/cloud_error.hpp"
#include "cloud/proof/album.hpp"
#include "cloud/proof/answers.hpp"
#include "cloud/proof/bodies.hpp"
#include "cloud/proof/uploads.hpp"
#include "core/base/threads.hpp"
#include "core/database/library_db.hpp"
#include "core/database/proof_readers.hpp"
#include "core/records/export_options.hpp"

namespace marlun::app {

enum class ProofVariantKind : std::uint8_t { grid = 0, view = 1, zoom = 2, dl1000 = 3 };
std::string_view proof_variant_kind_name(ProofVariantKind kind);

struct RenderedVariant {
  std::vector<std::uint8_t> bytes;
  std::string kind;
  std::string format;  // "avif" or "jpeg"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct RenderedVariants {
  std::string thumbhash;  // empty when none was made
  std::vector<RenderedVariant> variants;
};
using RenderResult = std::expected<RenderedVariants, std::string>;
using ProofRenderer =
    std::function<RenderResult(const std::string& source, std::span<const ProofVariantKind> kinds,
                               const std::optional<records::Watermark>& watermark, const std::atomic<bool>& cancel)>;

struct EncodedPhoto {
  ProofPhoto row;
  RenderResult result;
};

// One file for an upload ticket.
struct ProofTicketJob {
  proof::Upload ticket;
  std::span<const std::uint8_t> bytes;
};

// The calls the job makes to the proofing service.
class ProofService {
 public:
  virtual ~ProofService() = default;
  virtual cloud::CloudResult<proof::Album> create_album(const proof::AlbumInput& input) = 0;
  // The album with its guest link checked against the paired server.
  virtual cloud::CloudResult<proof::Album> get_album(std::string_view album_id) = 0;
  virtual cloud::CloudResult<void> delete_album(std::string_view album_id) = 0;
  virtual cloud::CloudResult<proof::PhotoSlotsList> put_photos(std::string_view album_id,
                                                               std::span<const proof::PhotoInput> photos) = 0;
  // One result per job, in job order; `progress` gets byte increments.
  virtual std::vector<cloud::CloudResult<void>> upload(std::span<const ProofTicketJob> jobs,
                                                       const std::function<void(std::uint64_t)>& progress,
                                                       const std::atomic<bool>& cancel) = 0;
  virtual cloud::CloudResult<proof::PhotoReadyList> confirm(std::string_view album_id,
                                                            std::span<const std::string> photo_ids) = 0;
  virtual cloud::CloudResult<proof::Published> publish(std::string_view album_id) = 0;
};

// Everything a run needs, captured when it starts.
struct ProofJobEnv {
  std::shared_ptr<LibraryDb> db;
  std::string library_key;  // the job's own library, for the access-code key
  std::int64_t album_id = 0;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<ProofService> service;
  std::string paired_server;
  ProofRenderer renderer;
  Workers* workers = nullptr;
  std::size_t cpus = 0;
  SteadyNow now;
  std::function<void(const ProofProgress&)> progress;
  std::function<void(const ProofDone&)> done;
  std::function<void()> albums_changed;
  std::function<std::optional<std::string>(const std::string& key)> read_code;
  // Seams filled by the commands that own these steps; nothing happens until then.
  std::function<void(const std::string& remote_album_id)> apply_cover;
  std::function<void(const std::string& remote_album_id)> sync_stars;
  // The zoom images after the done report; run_proof_zoom_jobs in the application.
  std::function<void(const ProofJobEnv& env, const std::string& remote_album_id,
                     const std::optional<records::Watermark>& watermark, ProofProgressThrottle& throttle)>
      zoom;
};

// What one batch's exchange with the service gave, by batch index.
struct UploadBatchResult {
  struct Ready {
    std::size_t index;
    std::string photo_id;
    std::string variants_json;
  };
  std::vector<Ready> ready;
  std::vector<std::pair<std::size_t, std::string>> failed;
};

struct ProofBatchExchange {
  ProofService& service;
  std::string_view remote_album_id;
  const SceneGroupMap& hints;
  ProofJobCounters& counters;
  std::function<void()> on_bytes;  // after each addition to bytes_sent
  const std::atomic<bool>& cancel;
};

// How one pass of uploads leaves its photos: the first error text of each
// photo (by index) whose upload failed, and the items to register once more
// for fresh tickets, whose expired uploads are no failure. `owner` gives the
// photo of each upload, `item_ids` the item of each photo.
struct UploadPassOutcome {
  std::vector<std::optional<std::string>> failed;
  std::vector<std::int64_t> register_again;
  bool registers_again(std::int64_t item_id) const;
};
UploadPassOutcome settle_upload_pass(proof::Pass pass, std::span<const cloud::CloudResult<void>> results,
                                     std::span<const std::size_t> owner, std::span<const std::int64_t> item_ids);

// Registers the batch, sends what the service asks for (expired tickets get
// one more registration), confirms. An error stops the whole batch.
cloud::CloudResult<UploadBatchResult> upload_proof_batch(const ProofBatchExchange& x,
                                                         const std::vector<EncodedPhoto>& batch);

// Sends exactly one done report on every path that returns.
void run_proof_job(const ProofJobEnv& env);

// The photo as the service registers it; none without a library item.
std::optional<proof::PhotoInput> build_proof_photo_record(const EncodedPhoto& photo);
// The stored variants after an upload: earlier entries of other kinds and
// formats kept, the new ones appended with "uploaded": true.
std::string merge_variants_json(const std::optional<std::string>& earlier, const proof::PhotoInput& record);
// The text the user sees of a service error: its display text, or
// "proof-not-paired" (logged as "proof: ...") when the pairing went meanwhile.
std::string proof_error_code(const cloud::CloudError& error);

}  // namespace marlun::app
