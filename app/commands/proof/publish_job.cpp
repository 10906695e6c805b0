/*
 * Publishes one album: run_proof_job reads it, finds or makes its remote album, sends the pending
 * photos through a pipeline and reports the outcome through env.done. In the pipeline an encoder
 * pool feeds the job thread, which groups photos into batches for up to two uploaders;
 * upload_proof_batch then registers, uploads and confirms a batch. RunShared carries the counters,
 * the failures and the job's error between these threads. One cancel flag stops the run, whether
 * raised from outside or by a batch whose error ends the job, so the error is looked at before the
 * flag.
 */
#include "app/commands/proof/publish_job.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "app/commands/proof/album_input.hpp"
#include "app/commands/proof/job_threads.hpp"
#include "app/commands/proof/proof_state.hpp"
#include "cloud/proof/client/addresses.hpp"
#include "core/base/channel.hpp"
#include "core/base/diag.hpp"
#include "core/base/sha256.hpp"
#include "core/json/writer.hpp"
#include "core/proof/albums.hpp"

namespace marlun::app {

namespace {

using EncodedBatchChannel = Channel<std::vector<EncodedPhoto>>;

// The states that count as already on the service; run_proof_job starts its done counter from
// them.
bool is_online(std::string_view state) { return state == "ready" || state == "zoom_queued" || state == "done"; }

void set_state(LibraryDb& db, const ProofPhoto& p, std::string_view state,
               std::optional<std::string_view> error = std::nullopt,
               std::optional<std::string_view> remote_id = std::nullopt,
               std::optional<std::string_view> variants = std::nullopt) {
  (void)set_proof_photo_state(db, p.id, state, error, remote_id, variants);  // a failed write keeps the old state
}

// What one run shares between its job thread and its workers.
struct RunShared {
  // Keeps a reference to the environment, which must outlive the run. The album id, kinds,
  // watermark and hints are filled in before the pipeline starts and only read by its threads, so
  // they need no lock. The failures and the job error have a mutex each while threads run;
  // run_proof_job reads them without one after the pipeline has joined its workers.
  explicit RunShared(const ProofJobEnv& e) : env(e) {}
  const ProofJobEnv& env;
  std::string remote_album_id;
  std::vector<ProofVariantKind> kinds;
  std::optional<records::Watermark> watermark;
  SceneGroupMap hints;
  ProofJobCounters counters;
  UploadProgressContext progress;
  std::mutex failures_mutex;
  std::vector<ProofFailure> failures;
  std::mutex error_mutex;
  std::optional<std::string> job_error;

  // Called from the job thread for encoding failures and from the uploaders for upload failures.
  // The lock covers just the list, not the database write.
  void fail_photo(const ProofPhoto& p, const std::string& error) {
    set_state(*env.db, p, "failed", error);
    ++counters.failed;
    std::lock_guard lock(failures_mutex);
    failures.push_back({p.file_name, error});
  }
  bool has_job_error() {
    std::lock_guard lock(error_mutex);
    return job_error.has_value();
  }
};

// ---- Encoder pool ----

void encode_proof_photo(RunShared& run, const ProofPhoto& row, Channel<EncodedPhoto>& out) {
  const std::atomic<bool>& cancel = *run.env.cancel;
  // Tested before the state is written, so a photo not yet begun when the run is cancelled keeps
  // its old state and sends no message.
  if (cancel) return;
  set_state(*run.env.db, row, "encoding");
  // Starts out as the "original file is gone" error, which stands when no source is found below.
  EncodedPhoto msg{row, std::unexpected(std::string("file gốc không còn"))};
  std::optional<std::string> source = row.twin_jpeg_path;
  // The twin JPEG is preferred; the row's own path is used only without one, and only if the file
  // is not marked missing.
  if (!source && row.path && !row.missing) source = row.path;
  if (source) {
    // An exception from the renderer becomes this photo's failure, so one bad picture does not end
    // the pool.
    try {
      msg.result = run.env.renderer(*source, run.kinds, run.watermark, cancel);
    } catch (...) {
      msg.result = std::unexpected(std::string("lỗi giải mã"));
    }
  }
  (void)out.send(std::move(msg));  // a receiver that went away drops it
}

void run_proof_encoder_pool(RunShared& run, std::span<const ProofPhoto> photos, std::size_t requested,
                            Channel<EncodedPhoto>& out) {
  // At least one thread and no more than there are photos: 4 requested for 2 photos gives 2, while
  // 0 requested, or 0 photos, gives 1.
  const std::size_t count = requested == 0 ? 1 : std::min(requested, std::max<std::size_t>(photos.size(), 1));
  std::atomic<std::size_t> next{0};
  auto loop = [&] {
    // fetch_add hands each index to exactly one thread, so no photo is encoded twice; a thread
    // leaves when its index is past the end.
    for (std::size_t i; (i = next.fetch_add(1)) < photos.size();) encode_proof_photo(run, photos[i], out);
  };
  WorkerGroup group(*run.env.workers);
  for (std::size_t i = 0; i < count; ++i) group.start(fmt::format("proof-enc-{}", i), loop);
  group.wait();
}

// ---- Upload side ----

void process_proof_upload_batch(RunShared& run, std::vector<EncodedPhoto> batch) {
  // The pipeline's last hand-over can be empty, for instance when the photo count is a multiple of
  // the batch size.
  if (batch.empty()) return;
  if (run.has_job_error()) return;  // left "encoding" for the next run
  LibraryDb& db = *run.env.db;
  for (const auto& p : batch) set_state(db, p.row, "uploading");
  const ProofBatchExchange exchange{*run.env.service,
                                    run.remote_album_id,
                                    run.hints,
                                    run.counters,
                                    [&run] { emit_upload_progress(run.progress, false); },
                                    *run.env.cancel};
  auto result = upload_proof_batch(exchange, batch);
  if (result) {
    for (const auto& r : result->ready) {
      set_state(db, batch[r.index].row, "ready", std::nullopt, r.photo_id, r.variants_json);
      ++run.counters.done;
    }
    for (const auto& [i, error] : result->failed) run.fail_photo(batch[i].row, error);
  } else {
    // An error here is about the whole batch and says nothing of single photos, so every row goes
    // back to "queued" for a later run.
    for (const auto& p : batch) set_state(db, p.row, "queued");
    // A cancellation is not recorded as an error; run_proof_job reports it from the flag. Any
    // other error ends the job, and raising the flag makes the encoders and the other uploader
    // stop too.
    if (!result.error().is(cloud::CloudError::Kind::Cancelled)) {
      {
        std::lock_guard lock(run.error_mutex);
        run.job_error = proof_error_code(result.error());
      }
      run.env.cancel->store(true);
    }
  }
  emit_upload_progress(run.progress, true);
}

// ---- Pipeline ----

void run_publish_pipeline(RunShared& run, std::span<const ProofPhoto> pending) {
  ProofProgressThrottle& throttle = *run.progress.throttle;
  run.progress.start = throttle.now();
  throttle.notify(proof_progress_now(run.progress, "encoding"), true);

  Channel<EncodedPhoto> encoded(kEncodedChannel);
  EncodedBatchChannel batches(kBatchChannel);
  // Declared after both channels and therefore destroyed before them, as its threads use them by
  // reference.
  WorkerGroup scope(*run.env.workers);
  const std::size_t encoders = proof_encoder_threads(run.env.cpus);
  // The pool's end closes the channel: the job thread keeps no sender of it.
  auto pool = scope.try_start("proof-encoders", [&] {
    // The destructor closes the channel when the pool throws as well; otherwise the job thread
    // would wait in receive for photos that never come.
    struct Close {
      Channel<EncodedPhoto>& c;
      ~Close() { c.close(); }
    } close{encoded};
    run_proof_encoder_pool(run, pending, encoders, encoded);
  });
  if (!pool) {
    encoded.hang_up();
    throw std::runtime_error("failed to spawn thread");
  }
  std::size_t uploaders = 0;
  for (int i = 0; i < 2; ++i) {
    // A failed start is tolerated: one uploader is enough, and with none hand_over uploads on the
    // job thread itself.
    auto started = scope.try_start(fmt::format("proof-up-{}", i), [&] {
      try {
        while (auto b = batches.receive()) process_proof_upload_batch(run, std::move(*b));
      } catch (...) {
        // The job thread must not wait for room that no uploader will make.
        batches.hang_up();
        throw;
      }
    });
    if (started) ++uploaders;
  }
  auto hand_over = [&](std::vector<EncodedPhoto> batch) {
    if (uploaders == 0)
      process_proof_upload_batch(run, std::move(batch));
    else
      (void)batches.send(std::move(batch));
  };

  std::vector<EncodedPhoto> batch;
  try {
    while (auto msg = encoded.receive()) {
      if (msg->result) {
        batch.push_back(std::move(*msg));
      } else if (*run.env.cancel) {
        set_state(*run.env.db, msg->row, "queued");
      } else {
        run.fail_photo(msg->row, msg->result.error());
      }
      throttle.notify(proof_progress_now(run.progress, "encoding"), false);
      // std::exchange leaves an empty vector behind, ready for the next batch.
      if (batch.size() >= kUploadBatch) hand_over(std::exchange(batch, {}));
    }
    hand_over(std::move(batch));
  } catch (...) {
    // Both channels must be shut before the wait: encoders could be blocked sending and uploaders
    // blocked receiving, and the wait would not end.
    encoded.hang_up();
    batches.close();
    scope.wait();
    throw;
  }
  // The uploaders loop until receive yields nothing, so the wait below depends on this close.
  batches.close();
  try {
    scope.wait();
  } catch (...) {
    throw std::runtime_error("a scoped thread panicked");
  }
}

// ---- The job ----

std::vector<ProofVariantKind> variant_kinds(const std::optional<proof::AlbumInput>& album) {
  std::vector<ProofVariantKind> kinds{ProofVariantKind::grid, ProofVariantKind::view};
  if (album && album->permissions.download == "1000") kinds.push_back(ProofVariantKind::dl1000);
  return kinds;
}

bool is_not_found(const cloud::CloudError& e) {
  return e.is(cloud::CloudError::Kind::ProofServer) && e.status() == 404;
}

}  // namespace

bool UploadPassOutcome::registers_again(std::int64_t item_id) const {
  return std::ranges::find(register_again, item_id) != register_again.end();
}

// Sorts the results of one upload pass by photo. `owner[j]` is the position in `item_ids` of the
// photo that job j belongs to, and `failed` has one place per photo. With item_ids {7, 9}, owner
// {0, 0, 1} and only job 1 expired, the expired list is {7}; if the pass lets 7 register again,
// neither photo is marked failed. If it does not, photo 0 gets the expiry text as its failure.
UploadPassOutcome settle_upload_pass(proof::Pass pass, std::span<const cloud::CloudResult<void>> results,
                                     std::span<const std::size_t> owner, std::span<const std::int64_t> item_ids) {
  const auto expired = [](const cloud::CloudResult<void>& r) {
    return !r && r.error().is(cloud::CloudError::Kind::UploadTicketExpired);
  };
  const std::size_t jobs = std::min(results.size(), owner.size());
  std::vector<std::int64_t> expired_items;
  // A photo with several expired tickets is listed once for each of them.
  for (std::size_t j = 0; j < jobs; ++j)
    if (expired(results[j])) expired_items.push_back(item_ids[owner[j]]);
  UploadPassOutcome out;
  out.register_again = proof::photos_to_register_again(pass, expired_items);
  out.failed.resize(item_ids.size());
  for (std::size_t j = 0; j < jobs; ++j) {
    if (results[j]) continue;
    if (expired(results[j]) && out.registers_again(item_ids[owner[j]])) continue;
    std::optional<std::string>& failed = out.failed[owner[j]];
    if (!failed) failed = results[j].error().display();  // the first text counts
  }
  return out;
}

// Sends one batch in up to two rounds of registering and uploading, then confirms what arrived.
// The second round takes only photos whose tickets expired and that may register again. Trouble
// with a single photo goes into `failed` by batch index; an error of the registration or the
// confirmation, or a cancel, ends the call and drops the partial result, and the caller then
// requeues the whole batch.
cloud::CloudResult<UploadBatchResult> upload_proof_batch(const ProofBatchExchange& x,
                                                         const std::vector<EncodedPhoto>& batch) {
  ProofService& service = x.service;
  const std::atomic<bool>& cancel = x.cancel;
  UploadBatchResult out;
  std::vector<std::pair<std::size_t, proof::PhotoInput>> records;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    auto r = build_proof_photo_record(batch[i]);
    if (!r) {
      out.failed.emplace_back(i, "ảnh không còn trong kho ảnh");
      continue;
    }
    // Photos without a hint keep the record's default scene and group.
    if (auto h = x.hints.find(r->quarn_item_id); h != x.hints.end()) {
      r->scene = h->second.scene;
      r->group_key = h->second.group_key;
    }
    records.emplace_back(i, std::move(*r));
  }
  auto submit = [&](std::span<const std::pair<std::size_t, proof::PhotoInput>> recs) {
    std::vector<proof::PhotoInput> inputs;
    for (const auto& [i, r] : recs) inputs.push_back(r);
    return service.put_photos(x.remote_album_id, inputs);
  };

  std::vector<std::pair<std::size_t, std::string>> confirm;  // batch index, photo id
  // A copy, because records are moved out of the pass into the next round while `records` must
  // stay whole for the merge after confirmation.
  std::vector<std::pair<std::size_t, proof::PhotoInput>> pass = records;
  for (const proof::Pass round : {proof::Pass::first, proof::Pass::second}) {
    if (pass.empty()) break;
    auto slots = submit(pass);
    if (!slots) return std::unexpected(std::move(slots.error()));
    std::vector<const proof::PhotoSlots*> found(pass.size());
    std::vector<std::int64_t> item_ids;
    std::vector<ProofTicketJob> jobs;
    std::vector<std::size_t> owner;  // index in the pass
    for (std::size_t k = 0; k < pass.size(); ++k) {
      const auto& [i, r] = pass[k];
      item_ids.push_back(r.quarn_item_id);
      found[k] = proof::find_slots(slots->photos, r.quarn_item_id);
      // A photo the service gave no slots gets no jobs; it is reported as failed once the round is
      // settled.
      if (found[k] == nullptr) continue;
      // The record's variants are the rendered ones, in the same order.
      const std::vector<RenderedVariant>& rendered = batch[i].result->variants;
      for (const proof::PlannedUpload& p : proof::plan_uploads(found[k]->uploads, r.variants)) {
        // Counted for each planned upload, so a second round adds the bytes it sends again to the
        // total.
        x.counters.bytes_total += rendered[p.variant].bytes.size();
        jobs.push_back({*p.ticket, rendered[p.variant].bytes});
        owner.push_back(k);
      }
    }
    auto results = service.upload(
        jobs,
        [&](std::uint64_t n) {
          x.counters.bytes_sent += n;
          if (x.on_bytes) x.on_bytes();
        },
        cancel);
    // Checked before the results are read, so uploads broken off by the cancel are not taken for
    // failures of their photos.
    if (cancel) return std::unexpected(cloud::CloudError::cancelled());
    const UploadPassOutcome settled = settle_upload_pass(round, results, owner, item_ids);
    std::vector<std::pair<std::size_t, proof::PhotoInput>> again;
    for (std::size_t k = 0; k < pass.size(); ++k) {
      auto& [i, r] = pass[k];
      // The order matters: a photo with one expired ticket and another upload that failed for good
      // is reported as failed, not registered again. What is left has all its planned uploads
      // done, or needed none, and goes on to confirmation.
      if (found[k] == nullptr)
        out.failed.emplace_back(i, "máy chủ không nhận ảnh");
      else if (settled.failed[k])
        out.failed.emplace_back(i, *settled.failed[k]);
      else if (settled.registers_again(r.quarn_item_id))
        again.emplace_back(i, std::move(r));
      else
        confirm.emplace_back(i, found[k]->photo_id);
    }
    pass = std::move(again);
  }

  // One request confirms the photos of both rounds, but the outcome is judged per photo, so one
  // refused photo does not hold back the others.
  if (!confirm.empty()) {
    std::vector<std::string> ids;
    for (const auto& c : confirm) ids.push_back(c.second);
    auto ready = service.confirm(x.remote_album_id, ids);
    if (!ready) return std::unexpected(std::move(ready.error()));
    for (const auto& [i, id] : confirm) {
      auto outcome = proof::confirm_outcome(ready->photos, id);
      if (!outcome) {
        out.failed.emplace_back(i, std::move(outcome.error()));
        continue;
      }
      // Always finds a record, since the indices in `confirm` come from `records`.
      const auto rec = std::ranges::find_if(records, [&](const auto& r) { return r.first == i; });
      out.ready.push_back({i, id, merge_variants_json(batch[i].row.variants_json, rec->second)});
    }
  }
  return out;
}

std::string_view proof_variant_kind_name(ProofVariantKind kind) {
  static constexpr std::string_view names[] = {"grid", "view", "zoom", "dl1000"};
  // Indexed by the enumerator's value, so the names must stay in the enum's order, and a new kind
  // needs its name here.
  return names[static_cast<std::size_t>(kind)];
}

std::string proof_error_code(const cloud::CloudError& error) {
  // The page shows a refusal, a quota's too, in the service's own words.
  if (!error.is(cloud::CloudError::Kind::NotPaired)) return error.display();
  // The page gets only the fixed code for a missing pairing, so the detail is kept in the log.
  diag::warn("proof:", error.display());
  return "proof-not-paired";
}

// None when the row has no item id or the rendering failed. The variants keep the rendered order,
// because upload_proof_batch uses a record's variant index to pick the bytes to send.
std::optional<proof::PhotoInput> build_proof_photo_record(const EncodedPhoto& photo) {
  if (!photo.row.item_id || !photo.result) return std::nullopt;
  proof::PhotoInput r;
  r.quarn_item_id = *photo.row.item_id;
  r.quick_hash = photo.row.quick_hash;
  r.file_name = photo.row.file_name;
  r.sort_order = photo.row.sort_order;
  r.thumbhash = photo.result->thumbhash;
  for (const auto& v : photo.result->variants)
    r.variants.push_back({v.kind, v.format, v.width, v.height, v.bytes.size(), sha256_hex_of_bytes(v.bytes)});
  return r;
}

// An entry is replaced when both kind and format match, and kept otherwise: if grid and zoom were
// stored and the record brings grid in the same format, the list becomes zoom, then the new grid.
// Earlier text that does not parse to an array counts as an empty list. upload_proof_batch calls
// this only for confirmed photos, which is why entries are marked uploaded.
std::string merge_variants_json(const std::optional<std::string>& earlier, const proof::PhotoInput& record) {
  json::Array list;
  if (earlier) {
    if (auto v = json::parse_value(*earlier); v && v->is_array()) list = std::move(v->as_array());
  }
  for (const auto& v : record.variants) {
    std::erase_if(list, [&](const json::Value& e) {
      const json::Value* k = e.find("kind");
      const json::Value* f = e.find("format");
      return k && f && k->is_string() && f->is_string() && k->as_string() == v.kind && f->as_string() == v.format;
    });
    json::Value o = json::Value::object({});
    proof::put_member(o, "kind", json::Value(v.kind));
    proof::put_member(o, "format", json::Value(v.format));
    proof::put_member(o, "width", json::Value(std::int64_t{v.width}));
    proof::put_member(o, "height", json::Value(std::int64_t{v.height}));
    proof::put_member(o, "bytes", json::Value(v.bytes));
    proof::put_member(o, "sha256", json::Value(v.sha256));
    proof::put_member(o, "uploaded", json::Value(true));
    list.push_back(std::move(o));
  }
  return json::to_text(json::Value(std::move(list)));
}

// Each return path reports through env.done once; an exception from the pipeline leaves without a
// report and goes to the caller.
void run_proof_job(const ProofJobEnv& env) {
  auto early = [&](std::string error) { env.done(proof_done_error(env.album_id, std::move(error))); };
  ProofProgressThrottle throttle(env.progress, env.now);

  auto album = load_proof_album(*env.db, env.album_id);
  if (!album) return early(album.error().display());
  // Once the album is read, its report says which album it is.
  auto stopped = [&](std::string error) {
    ProofDone d = proof_done_error(env.album_id, std::move(error));
    d.title = album->title;
    env.done(d);
  };
  if (auto refused = check_album_server(cloud::ProofAccount{env.paired_server, {}, {}}, album->server_url))
    return stopped(*refused);

  std::optional<proof::AlbumInput> input;
  std::optional<records::Watermark> watermark;
  bool has_code = false;
  if (album->settings.is_object()) {
    if (const json::Value* a = album->settings.find("album")) {
      // Settings that cannot be read leave `input` empty, which stops the job only if the remote
      // album must still be created.
      if (auto r = read_album_input(*a)) input = std::move(*r);
    }
    if (const json::Value* w = album->settings.find("watermark")) {
      if (auto r = records::deserialize_watermark_arg(*w, {})) watermark = std::move(*r);
    }
    const json::Value* c = album->settings.find("hasAccessCode");
    has_code = c && c->is_bool() && c->as_bool();
  }
  const std::string code_key = access_code_key(env.library_key, album->id, album->created_ms);

  std::string remote_id;
  std::string album_url;
  std::optional<std::string> code;
  // With both the id and the link on record the service is not asked; the stored link is checked
  // against the album's server before it is used.
  if (album->remote_id && album->url) {
    auto link = proof::validate_guest_link(album->server_url, *album->url,
                                           album->slug ? std::optional<std::string_view>(*album->slug) : std::nullopt);
    if (!link) return stopped("proof-untrusted-url");
    remote_id = *album->remote_id;
    album_url = *link;
  } else {
    std::optional<proof::Album> found;
    if (album->remote_id) {
      // A run cut off between making the remote album and recording its link:
      // take that album up again instead of leaving it behind.
      auto got = env.service->get_album(*album->remote_id);
      if (got)
        found = std::move(*got);
      else if (!is_not_found(got.error()))
        return stopped(proof_error_code(got.error()));
    }
    if (!found) {
      if (!input) return stopped("cài đặt album hỏng");
      if (has_code) {
        // Read before the create request, so no album is made without the code its settings
        // promise.
        code = env.read_code(code_key);
        if (!code) return stopped("proof-code-missing");
      }
      proof::AlbumInput create = *input;
      create.access_code = code;
      if (!create.event_date) create.event_date = derive_event_date(*env.db, env.album_id);
      auto made = env.service->create_album(create);
      if (!made) return stopped(proof_error_code(made.error()));
      found = std::move(*made);
    }
    if (auto stored = set_album_remote(*env.db, env.album_id, found->id, found->slug, found->url); !stored) {
      // Not recorded, so no later run would find it: take it off the service again.
      if (!album->remote_id) (void)env.service->delete_album(found->id);
      diag::warn("[proof]",
                 fmt::format("album {}: the link was not recorded: {}", env.album_id, stored.error().display()));
      return stopped("proof-not-recorded");
    }
    remote_id = found->id;
    album_url = found->url;
  }

  // Remembered because a rerun of a published album keeps that status while it uploads, and its
  // zoom step still runs if this run does not publish.
  const bool was_published = album->status == "published";
  (void)set_proof_album_status(*env.db, env.album_id, was_published ? "published" : "uploading");
  // Done before the lists are read, so removed photos count neither as pending nor in the total.
  if (auto removed = remove_unsendable_proof_photos(*env.db, env.album_id); !removed) {
    diag::warn("[proof]", fmt::format("album {}: {}", env.album_id, removed.error().display()));
  } else {
    for (const std::string& name : *removed)
      diag::warn("[proof]", fmt::format("album {}: {} left out, videos are not sent to clients", env.album_id, name));
  }
  auto pending = list_pending_proof_photos(*env.db, env.album_id);
  auto all = list_proof_photos(*env.db, env.album_id);
  const std::vector<ProofPhoto> pending_rows = pending ? std::move(*pending) : std::vector<ProofPhoto>{};
  const std::vector<ProofPhoto> all_rows = all ? std::move(*all) : std::vector<ProofPhoto>{};

  RunShared run(env);
  run.remote_album_id = remote_id;
  run.kinds = variant_kinds(input);
  run.watermark = watermark;
  run.hints = derive_photo_hints(*env.db, all_rows);
  const auto online = static_cast<std::uint64_t>(
      std::ranges::count_if(all_rows, [](const ProofPhoto& p) { return is_online(p.state); }));
  // Starts at the photos already online, so progress covers the whole album: with 4 of 10 online,
  // six successful uploads bring it to 10.
  run.counters.done = online;
  run.progress = UploadProgressContext{&run.counters, throttle.now(), online, all_rows.size(), &throttle, env.album_id};

  run_publish_pipeline(run, pending_rows);

  ProofDone done;
  done.album_local_id = env.album_id;
  done.title = album->title;
  done.url = album_url;
  // Only the creating path has read the code so far; for an album that already existed it is read
  // here for the report.
  if (!code && has_code) code = env.read_code(code_key);
  done.access_code = code;
  done.ready = run.counters.done;
  done.total = all_rows.size();
  // The report lists a limited number of failures and counts the rest: with a limit of 5, 12
  // failures would give 5 entries and failed_more 7.
  const std::size_t shown = std::min(run.failures.size(), kMaxFailuresReported);
  done.failed.assign(run.failures.begin(), run.failures.begin() + static_cast<std::ptrdiff_t>(shown));
  done.failed_more = run.failures.size() - shown;

  // Comes before the cancel test, since a batch that records a job error raises the cancel flag
  // too and would otherwise be reported as a plain cancellation.
  if (run.job_error) {
    done.error = run.job_error;
    return env.done(done);
  }
  if (*env.cancel) {
    done.cancelled = true;
    return env.done(done);
  }
  if (env.apply_cover) env.apply_cover(remote_id);
  if (env.sync_stars) env.sync_stars(remote_id);
  bool published_now = false;
  // Publishes only when no photo failed and at least one is online. `ready` includes photos from
  // earlier runs, so a rerun with nothing pending can still publish. With 9 ready and 1 failed the
  // album is not published and `error` stays empty; the listed failure tells why.
  if (done.ready > 0 && run.failures.empty()) {
    auto pub = env.service->publish(remote_id);
    if (pub) {
      (void)set_proof_album_status(*env.db, env.album_id, "published");
      done.published = published_now = true;
      done.url = pub->url;
    } else {
      done.error = proof_error_code(pub.error());
    }
  } else if (run.failures.empty()) {
    done.error = "không có ảnh nào tải lên được";
  }
  env.done(done);
  env.albums_changed();
  // Runs after the report, so the page does not wait for it, and also when an album published
  // earlier was not published again by this run.
  if ((published_now || was_published) && env.zoom) env.zoom(env, remote_id, watermark, throttle);
}

}  // namespace marlun::app
