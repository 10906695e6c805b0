/*
 * Turns a claimed proof slot into a running publish job on the application's "proof-upload"
 * thread. On that thread the pairing is looked up and a ProofJobEnv is filled with the
 * client-backed service, the web-copy renderer, the cover and star steps and emitters for the
 * events; run_proof_job then drives all of them. The cancel flag that came with the claim is
 * shared by the executor's stop and the run, so raising it in one place reaches the uploads and
 * the rendering. The slot has to be claimed before the thread starts, and it is given back when
 * the thread body ends or when the thread cannot be started.
 */
#include "app/commands/proof/publish_start.hpp"

#include <stop_token>

#include "app/commands/proof/album_cover.hpp"
#include "app/commands/proof/proof_events.hpp"
#include "app/commands/proof/proof_state.hpp"
#include "app/commands/proof/star_sync.hpp"
#include "app/commands/proof/zoom_job.hpp"
#include "app/runtime/application.hpp"
#include "cloud/proof/client/api.hpp"
#include "core/proof/albums.hpp"
#include "decode/export/web_copy_exports.hpp"
#include "platform/os/processors.hpp"

namespace marlun::app {

namespace {

class ClientProofService final : public ProofService {
 public:
  // The client is co-owned, but `workers` is only referenced, so the pool has to outlive every
  // holder of this service.
  ClientProofService(std::shared_ptr<cloud::ProofClient> client, Workers& workers)
      : client_(std::move(client)), workers_(workers) {}

  cloud::CloudResult<proof::Album> create_album(const proof::AlbumInput& input) override {
    return proof::proof_api_create_album(*client_, input);
  }
  cloud::CloudResult<proof::Album> get_album(std::string_view id) override {
    return proof::proof_api_get_album(*client_, id);
  }
  cloud::CloudResult<void> delete_album(std::string_view id) override {
    return proof::proof_api_delete_album(*client_, id);
  }
  cloud::CloudResult<proof::PhotoSlotsList> put_photos(std::string_view id,
                                                       std::span<const proof::PhotoInput> photos) override {
    return proof::proof_api_put_photos(*client_, id, photos);
  }
  std::vector<cloud::CloudResult<void>> upload(std::span<const ProofTicketJob> jobs,
                                               const std::function<void(std::uint64_t)>& progress,
                                               const std::atomic<bool>& cancel) override {
    std::vector<proof::TicketUpload> items;
    items.reserve(jobs.size());
    // Each item points at the ticket inside `jobs` and views its bytes without a copy, so both
    // must stay in place until the upload call returns. Items keep the order of `jobs`, which the
    // caller needs to match results by index.
    for (const auto& j : jobs) items.push_back({&j.ticket, j.bytes});
    return proof::proof_run_upload_workers(*client_, workers_, items, progress, cancel);
  }
  cloud::CloudResult<proof::PhotoReadyList> confirm(std::string_view id, std::span<const std::string> ids) override {
    return proof::proof_api_confirm_photos(*client_, id, ids);
  }
  cloud::CloudResult<proof::Published> publish(std::string_view id) override {
    return proof::proof_api_publish_album(*client_, id, false);
  }

 private:
  std::shared_ptr<cloud::ProofClient> client_;
  Workers& workers_;
};

// A plain cast by number: grid is 0, view 1, zoom 2 and dl1000 3, and decode::WebVariantKind must
// give the same kinds the same values. Reordering or inserting in one enum alone would render the
// wrong image without any compile error.
decode::WebVariantKind web_kind(ProofVariantKind k) { return static_cast<decode::WebVariantKind>(k); }

}  // namespace

std::shared_ptr<ProofService> client_proof_service(std::shared_ptr<cloud::ProofClient> client, Workers& workers) {
  return std::make_shared<ClientProofService>(std::move(client), workers);
}

std::function<void(const std::string& remote_album_id)> client_album_cover_step(
    std::shared_ptr<LibraryDb> db, std::shared_ptr<cloud::ProofClient> client, std::int64_t album_id) {
  // The closure owns its database and client handles, so it can run long after this function has
  // returned. The album is loaded at call time, so a cover setting changed since the job started
  // is the one used.
  return [db = std::move(db), client = std::move(client), album_id](const std::string& remote) {
    auto album = load_proof_album(*db, album_id);
    // An album that cannot be loaded skips the cover quietly. The result of the patch below is
    // dropped as well, so a refused cover does not stop the publish.
    if (!album) return;
    apply_album_cover(*db, album->settings, album_id, [&](const std::string& photo) {
      proof::AlbumPatch patch;
      patch.cover_photo_id = std::optional<std::string>(photo);
      (void)proof::proof_api_update_album(*client, remote, patch);
    });
  };
}

// The decoder and export services are set up once here and shared by every call of the returned
// renderer. What differs per photo (source, kinds, watermark, cancel flag) comes in as arguments.
ProofRenderer web_copy_proof_renderer(const decode::DecodeEnv& env) {
  decode::WebCopyServices services;
  services.decode = env;
  services.exports = decode::web_copy_export_services(env);
  return [services = std::move(services)](const std::string& source, std::span<const ProofVariantKind> kinds,
                                          const std::optional<records::Watermark>& watermark,
                                          const std::atomic<bool>& cancel) -> RenderResult {
    decode::WebVariantsRequest req;
    for (ProofVariantKind k : kinds) req.kinds.push_back(web_kind(k));
    req.watermark = watermark;
    req.avif = true;
    req.sharpen = true;
    auto made = decode::make_web_variants(source, req, cancel, services);
    if (!made) return std::unexpected(made.error().display());
    RenderedVariants out;
    // No placeholder becomes an empty thumbhash, which is how RenderedVariants says that none was
    // made.
    out.thumbhash = made->placeholder.value_or(std::string());
    for (auto& v : made->variants)
      out.variants.push_back({std::move(v.data), std::string(decode::web_variant_kind_name(v.kind)),
                              std::string(decode::web_format_name(v.format)), v.width, v.height});
    return out;
  };
}

std::expected<void, std::string> spawn_proof_upload_job(Application& app, SessionHandle session,
                                                        std::int64_t album_id) {
  Proof* proof = app.states().try_get<Proof>();
  if (proof == nullptr) throw std::logic_error("the Proof state is not managed");
  // Claiming comes before any other work: a second start meets the refusal here and never reaches
  // the thread.
  auto cancel = claim_proof_job(*proof, album_id);
  if (!cancel) return std::unexpected(cancel.error());
  return start_claimed_proof_upload_job(app, std::move(session), album_id, std::move(*cancel));
}

std::expected<void, std::string> start_claimed_proof_upload_job(Application& app, SessionHandle session,
                                                                std::int64_t album_id,
                                                                std::shared_ptr<std::atomic<bool>> cancel) {
  Proof* proof = app.states().try_get<Proof>();
  if (proof == nullptr) throw std::logic_error("the Proof state is not managed");
  auto started = app.jobs().spawn(
      "proof-upload", [&app, proof, session = std::move(session), album_id, cancel](std::stop_token stop) {
        // If the stop was requested before this line, the callback runs at once in the
        // constructor, so an early stop is not lost. It stays registered until the thread body
        // ends.
        std::stop_callback on_stop(stop, [&] { cancel->store(true); });
        try {
          auto paired = proof_client_for_request(app);
          // The pairing is looked up on the job's thread, when the caller already has its answer,
          // so a failure here can only be told as a done event.
          if (!paired) {
            (void)emit<ProofEvents, "proof://done">(app, proof_done_error(album_id, paired.error()));
          } else {
            const auto& services = app.services();
            decode::DecodeEnv decode_env{services.volumes, platform::usable_processors(), services.media_decoder,
                                         &app.threads()};
            ProofJobEnv env;
            // The aliasing constructor points at the session's database while counting as an owner
            // of the session. The copies captured by the cover and star steps below therefore keep
            // the session alive too.
            env.db = std::shared_ptr<LibraryDb>(session, &session->db());  // keeps the session alive
            env.library_key = session->key();
            env.album_id = album_id;
            env.cancel = cancel;
            env.service = client_proof_service(paired->client, app.threads());
            env.paired_server = paired->pairing.server_url;
            env.renderer = web_copy_proof_renderer(decode_env);
            env.workers = &app.threads();
            env.cpus = platform::usable_processors();
            env.now = std::chrono::steady_clock::now;
            env.progress = [&app](const ProofProgress& p) { (void)emit<ProofEvents, "proof://progress">(app, p); };
            env.done = [&app](const ProofDone& d) { (void)emit<ProofEvents, "proof://done">(app, d); };
            env.albums_changed = [&app] { (void)emit<ProofEvents, "proof-albums-changed">(app); };
            const std::shared_ptr<const cloud::CloudSetup> setup = services.cloud;
            // Without a cloud setup there is nowhere to read a code from, and the job gets none.
            env.read_code = [proof, setup](const std::string& key) -> std::optional<std::string> {
              if (!setup) return std::nullopt;
              return read_access_code_secret(*proof, *setup, key);
            };
            env.apply_cover = client_album_cover_step(env.db, paired->client, album_id);
            env.zoom = run_proof_zoom_jobs;
            env.sync_stars = [db = env.db, client = paired->client, album_id](const std::string& remote) {
              sync_proof_stars(*db, *client, remote, album_id);
            };
            // No done event is sent after this call, because the run reports its own end through
            // env.done.
            run_proof_job(env);
          }
        } catch (...) {
          (void)emit<ProofEvents, "proof://done">(app, proof_done_error(album_id, "lỗi nội bộ khi tạo link"));
        }
        // Placed after the catch so that a finished run, a missing pairing and an exception all
        // free the slot. Left out on one path, every later start would be refused as busy.
        clear_proof_job(*proof);
      });
  // The thread body never ran here, so its own clearing of the slot did not happen either.
  if (!started) {
    clear_proof_job(*proof);
    return std::unexpected("thread: " + started.error());
  }
  return {};
}

}  // namespace marlun::app
