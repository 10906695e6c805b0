/*
 * Sends an album's finished photos to the proofing service as one delivery. The command admits one
 * send at a time and builds the environment; the job then scans the files, sets aside those the
 * service already holds, and feeds the rest to a render pool. Rendered batches are registered,
 * uploaded and confirmed in order, and their outcomes gather in one set of lists. Only after the
 * last batch does a single send call release the ready photos, after which the local store is
 * updated and the review state read again. One file's failure is collected; a failed service call
 * ends the job.
 */
#include "app/commands/finals/final_send.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "app/commands/finals/finals_events.hpp"
#include "app/commands/proof/job_threads.hpp"
#include "app/commands/proof/proof_frame.hpp"
#include "app/commands/proof/publish_start.hpp"
#include "app/commands/proof/round_records.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "cloud/proof/client/api.hpp"
#include "core/base/diag.hpp"
#include "core/base/sha256.hpp"
#include "core/proof/album_settings.hpp"
#include "core/proof/final_known.hpp"
#include "core/records/export_options.hpp"
#include "decode/export/web_copy_exports.hpp"
#include "platform/os/processors.hpp"

namespace marlun::app {

namespace {

// Both variants are rendered for each file, in this order.
constexpr ProofVariantKind kFinalKinds[] = {ProofVariantKind::grid, ProofVariantKind::view};
constexpr std::string_view kReviewTarget = "marlun_quarn_lib::proof::final_review";

struct RenderedFinal {
  FinalFile file;
  std::size_t position = 0;  // in the scan's files: the service's sortOrder
  RenderedVariants rendered;
};

// Keeps the service's photo id beside the file: the send call names photos by id, while the local
// record needs the file.
struct ReadyFinal {
  FinalFile file;
  std::string photo_id;
};

// What the batches of one delivery found, in the order found.
struct FinalLists {
  std::vector<ReadyFinal> ready;
  std::vector<FinalFile> already_sent;
  std::vector<FinalSendFailure> failed;
};

// For failures the job survives: they go to the log and the caller carries on.
void review_warning(std::int64_t album_id, std::string_view message) {
  diag::warn(fmt::format("{}: {} album={}", kReviewTarget, message, album_id));
}

FinalSendFailure failure_of(const FinalFile& f, std::string_view error) {
  return FinalSendFailure{f.name, f.rel_dir, std::string(error)};
}

// A hash that is present but empty counts as none, so it can neither be registered nor match a
// held photo.
bool has_hash(const FinalFile& f) { return f.hash && !f.hash->empty(); }

// Gives nothing when the file has no hash yet; the caller turns that into a failure of this one
// file.
std::optional<proof::FinalPhotoInput> build_final_photo_record(const RenderedFinal& r) {
  if (!has_hash(r.file)) return std::nullopt;
  proof::FinalPhotoInput in;
  in.quarn_item_id = r.file.item_id;
  in.quick_hash = *r.file.hash;
  in.file_name = r.file.name;
  in.sort_order = static_cast<std::int64_t>(r.position);
  in.thumbhash = r.rendered.thumbhash;
  // Size and checksum are taken from the very bytes that will be uploaded. The variants keep their
  // rendered order, because final_upload_round uses one index for both the record's variants and
  // the rendered ones.
  for (const RenderedVariant& v : r.rendered.variants)
    in.variants.push_back({v.kind, v.format, v.width, v.height, v.bytes.size(), sha256_hex_of_bytes(v.bytes)});
  in.rel_dir = r.file.rel_dir;
  in.source_quarn_item_id = r.file.photo_item_id;
  return in;
}

// The index leads back to the rendered bytes in the batch. It stays valid in the second round,
// where the registrations are only a subset: if only file 3 is retried, its index is still 3.
struct Registered {
  std::size_t index = 0;  // in the batch
  proof::FinalPhotoInput record;
};

// One registration and its uploads. Files whose ticket expired in the first
// round come back to be registered again; the rest fail or wait to be confirmed.
cloud::CloudResult<std::vector<Registered>> final_upload_round(
    const FinalJobEnv& env, std::string_view remote, std::span<const RenderedFinal> batch,
    std::span<const Registered> regs, proof::Pass pass, FinalLists& lists,
    std::vector<std::pair<std::size_t, std::string>>& confirm) {
  std::vector<Registered> again;
  // Nothing to register, for instance when every file of the batch failed to render or had no
  // hash; no request is made.
  if (regs.empty()) return again;
  std::vector<proof::FinalPhotoInput> records;
  for (const Registered& r : regs) records.push_back(r.record);
  const proof::FinalSlotsList slots = TRY(proof::proof_api_put_final_photos(*env.client, remote, records));

  // These point at entries of slots, which therefore has to live until the loop at the end has
  // read the photo ids.
  std::vector<const proof::FinalSlots*> found(regs.size());
  std::vector<proof::TicketUpload> items;
  // Maps each upload back to its registration, since a file can need several. With two uploads for
  // the first file and one for the second, owner is {0, 0, 1}.
  std::vector<std::size_t> owner;
  for (std::size_t i = 0; i < regs.size(); ++i) {
    found[i] = proof::find_slots(slots.photos, regs[i].record.quarn_item_id);
    if (found[i] == nullptr) continue;
    const auto& variants = batch[regs[i].index].rendered.variants;
    for (const proof::PlannedUpload& p : proof::plan_uploads(found[i]->uploads, regs[i].record.variants)) {
      // The item only views the bytes held by the batch, so the batch must outlive the upload
      // workers.
      items.push_back({p.ticket, std::span(variants[p.variant].bytes)});
      owner.push_back(i);
    }
  }
  std::vector<cloud::CloudResult<void>> results;
  if (!items.empty()) {
    // The workers take a cancel flag, but a delivery cannot be cancelled, so they get one that is
    // never set.
    const std::atomic<bool> never{false};
    results = proof::proof_run_upload_workers(*env.client, *env.workers, items, {}, never);
  }
  std::vector<std::int64_t> item_ids;
  for (const Registered& r : regs) item_ids.push_back(r.record.quarn_item_id);
  // Folds the results per upload into one verdict per file, using owner and the pass; the loop
  // below reads only that verdict.
  const UploadPassOutcome settled = settle_upload_pass(pass, results, owner, item_ids);
  // Each registration ends in exactly one place: failed, again or confirm. The missing slot is
  // tested first because the last branch dereferences found[i]. A file that needed no upload still
  // goes on to confirmation unless settled says otherwise.
  for (std::size_t i = 0; i < regs.size(); ++i) {
    const FinalFile& f = batch[regs[i].index].file;
    if (found[i] == nullptr)
      lists.failed.push_back(failure_of(f, "máy chủ không nhận ảnh"));
    else if (settled.failed[i])
      lists.failed.push_back(failure_of(f, *settled.failed[i]));
    else if (settled.registers_again(item_ids[i]))
      again.push_back(regs[i]);
    else
      confirm.emplace_back(regs[i].index, found[i]->photo_id);
  }
  return again;
}

// Registration, uploads in at most two rounds, and confirmation of one
// rendered batch. A failed registration or confirmation ends the delivery.
std::expected<void, std::string> exchange_final_batch(const FinalJobEnv& env, std::string_view remote,
                                                      std::span<const RenderedFinal> batch, FinalLists& lists) {
  // From here regs can be shorter than the batch, so positions in the two differ: if file 0 has no
  // hash, file 1 becomes regs[0] with index 1.
  std::vector<Registered> regs;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (auto record = build_final_photo_record(batch[i]))
      regs.push_back({i, std::move(*record)});
    else
      lists.failed.push_back(failure_of(batch[i].file, "chưa tính được mã nhận diện file"));
  }
  // Both rounds append to this list, so files that succeeded at once and files that needed a
  // second ticket are confirmed by one call.
  std::vector<std::pair<std::size_t, std::string>> confirm;
  auto again = final_upload_round(env, remote, batch, regs, proof::Pass::first, lists, confirm);
  if (!again) return std::unexpected(check_final_send(again.error()));
  if (!again->empty()) {
    auto second = final_upload_round(env, remote, batch, *again, proof::Pass::second, lists, confirm);
    if (!second) return std::unexpected(check_final_send(second.error()));
  }
  if (confirm.empty()) return {};
  std::vector<std::string> ids;
  for (const auto& [index, photo_id] : confirm) ids.push_back(photo_id);
  auto answer = proof::proof_api_confirm_final_photos(*env.client, remote, ids);
  if (!answer) return std::unexpected(check_final_send(answer.error()));
  for (const auto& [index, photo_id] : confirm) {
    const FinalFile& f = batch[index].file;
    auto outcome = proof::confirm_outcome(answer->photos, photo_id);
    if (!outcome) {
      lists.failed.push_back(failure_of(f, std::move(outcome.error())));
      continue;
    }
    // The entry is read without an end check, relying on confirm_outcome to have refused an id the
    // answer lacks.
    const auto entry = std::ranges::find(answer->photos, photo_id, &proof::FinalReady::photo_id);
    // An accepted photo in any other status is not offered to the send call, but it is still
    // recorded locally as sent.
    if (entry->status == "ready")
      lists.ready.push_back({f, photo_id});
    else
      lists.already_sent.push_back(f);
  }
  return {};
}

// Renders the files in order on min(threads, files) "proof-final-N" threads
// that take positions from one counter. They run on while a batch is being
// exchanged and past a batch's last files, so no thread waits on a batch's
// tail; they keep at most two batches beyond the one taken last, which bounds
// the variants held in memory.
class FinalRenderPool {
 public:
  FinalRenderPool(const FinalJobEnv& env, std::span<const std::pair<FinalFile, std::size_t>> files,
                  const std::optional<records::Watermark>& watermark)
      : env_(env), files_(files), watermark_(watermark), results_(files.size()), group_(*env.workers) {
    // The window is set before any thread starts, so the threads can begin on the first two
    // batches while the job thread has not asked for anything yet.
    window_end_ = std::min(files_.size(), 2 * kFinalBatch);
    const std::size_t threads = std::min(proof_encoder_threads(env.cpus), files_.size());
    // A thread that cannot be started is just not counted; the remaining ones render all files
    // between them. No more threads than files are asked for, so with 3 files and 8 allowed there
    // are 3.
    for (std::size_t t = 0; t < threads; ++t)
      started_ += group_.try_start(fmt::format("proof-final-{}", t), [this] { loop(); }).has_value();
  }
  // Also runs when the job returns early. Threads finish the file they are rendering and take no
  // further one, so leaving costs at most one render per thread.
  ~FinalRenderPool() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    group_.wait();
  }
  FinalRenderPool(const FinalRenderPool&) = delete;
  FinalRenderPool& operator=(const FinalRenderPool&) = delete;

  // The results of [start, end), once all are in; the window moves on past them.
  std::vector<RenderResult> take(std::size_t start, std::size_t end) {
    std::vector<RenderResult> out;
    std::unique_lock lock(mutex_);
    // Moved before waiting, so the wanted positions are sure to lie inside the window. If a batch
    // were 10 files and 50 were to be sent, the window starts at 20 and take(0, 10) moves it to
    // 30; near the end it stops at 50.
    window_end_ = std::min(files_.size(), end + 2 * kFinalBatch);
    changed_.notify_all();
    for (std::size_t at = start; at < end; ++at) {
      if (started_ == 0 && !results_[at]) {
        // No thread could be had: the job thread renders itself.
        lock.unlock();
        RenderResult r = render(at);
        lock.lock();
        results_[at] = std::move(r);
      }
      changed_.wait(lock, [&] { return results_[at].has_value(); });
      out.push_back(std::move(*results_[at]));
      // Frees the slot, so a range can be taken only once: with threads running, a second take of
      // it would wait forever.
      results_[at].reset();
    }
    return out;
  }

 private:
  // Turns an exception from the renderer into an ordinary error for this file. Without that, one
  // broken image would end the thread, and take() would wait for a result that never comes.
  RenderResult render(std::size_t at) {
    const std::atomic<bool> never{false};
    try {
      return env_.renderer(files_[at].first.path, kFinalKinds, watermark_, never);
    } catch (...) {
      return std::unexpected(std::string("lỗi giải mã"));
    }
  }
  void loop() {
    for (;;) {
      std::size_t at = 0;
      {
        std::unique_lock lock(mutex_);
        // Three reasons to wake: stopping, no files left, or a position inside the window. The
        // first two end the thread; the order of the check below makes stop win even when there is
        // work to take.
        changed_.wait(lock, [&] { return stop_ || next_ >= files_.size() || next_ < window_end_; });
        if (stop_ || next_ >= files_.size()) return;
        // Taken under the lock, so no two threads render the same position.
        at = next_++;
      }
      RenderResult r = render(at);
      {
        std::lock_guard lock(mutex_);
        results_[at] = std::move(r);
      }
      // All waiters are woken because the job thread and idle render threads share this one
      // condition variable; waking one could reach a thread that has nothing to do.
      changed_.notify_all();
    }
  }

  // The pool copies neither the environment, the files nor the watermark, so the caller must keep
  // all three unchanged for as long as the pool lives.
  const FinalJobEnv& env_;
  std::span<const std::pair<FinalFile, std::size_t>> files_;
  const std::optional<records::Watermark>& watermark_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // One slot per file, sized up front and never resized; results arrive in any order and are
  // handed out by position.
  std::vector<std::optional<RenderResult>> results_;
  std::size_t next_ = 0;
  std::size_t window_end_ = 0;
  bool stop_ = false;
  std::size_t started_ = 0;
  WorkerGroup group_;  // last: its threads end before the members they use
};

// The ready files the send did not leave out, then the already-sent ones.
std::vector<FinalFile> collect_sent_finals(const FinalLists& lists, std::span<const std::string> not_ready) {
  // A ready photo the service names in not_ready was not part of the send, so it must not be
  // recorded as delivered.
  std::vector<FinalFile> out;
  for (const ReadyFinal& r : lists.ready)
    if (std::ranges::find(not_ready, r.photo_id) == not_ready.end()) out.push_back(r.file);
  out.insert(out.end(), lists.already_sent.begin(), lists.already_sent.end());
  return out;
}

}  // namespace

// Turns a service error into a code for the page. Two refusals get codes of their own; everything
// else goes through the general proof mapping.
std::string check_final_send(const cloud::CloudError& error) {
  if (error.is(cloud::CloudError::Kind::ProofServer)) {
    if (error.code() == "not_ready") return "proof-final-not-ready";
    const std::string& m = error.message();
    // The conflict code alone is not specific enough, so the message must also speak of approval,
    // in English or Vietnamese. A 409 conflict with another text falls through to the general
    // code.
    if (error.code() == "conflict" && error.status() == 409 &&
        (m.find("approved") != std::string::npos || m.find("đã duyệt") != std::string::npos))
      return "proof-final-approved";
  }
  return proof_error_code(error);
}

// Splits without changing the order in either list. Without a service state nothing counts as
// held, and all files go to to_send.
HeldSplit split_held_finals(std::vector<std::pair<FinalFile, std::size_t>> taken,
                            const std::optional<proof::StudioFinal>& service) {
  HeldSplit out;
  for (auto& entry : taken) {
    const FinalFile& f = entry.first;
    // Both the item and its hash must match: a photo edited after the last delivery keeps its item
    // id but has a new hash, so it is sent again as a new version.
    const bool held = service && has_hash(f) && std::ranges::any_of(service->photos, [&](const auto& p) {
                        return p.quarn_item_id == f.item_id && p.quick_hash == f.hash;
                      });
    if (held)
      out.held.push_back(std::move(entry.first));
    else
      out.to_send.push_back(std::move(entry));
  }
  return out;
}

// Only the read from the service can fail this call. Each of the three local updates stands alone
// and merely logs its failure, so one of them failing does not keep the others from running.
cloud::CloudResult<AppliedReview> apply_final_review_states(LibraryDb& db, const cloud::ProofClient& client,
                                                            std::int64_t album_id, const std::string& remote_id,
                                                            std::optional<std::chrono::milliseconds> timeout) {
  auto final = proof::proof_api_get_final(client, remote_id, timeout);
  if (!final) return cloud::fail(std::move(final.error()));
  AppliedReview out{std::move(*final), false};
  // Kept for the board, should this server stop being the paired one.
  const KnownFinal known{out.final.phase,    out.final.round,  out.final.approved_at, out.final.approval_digest,
                         out.final.delivery, out.final.counts, out.final.unread};
  if (auto kept = store_known_final(db, album_id, json::to_json(known)); !kept)
    review_warning(album_id, "proof: trạng thái duyệt gần nhất: " + kept.error().display());
  // The count of rows touched decides whether the caller is told the library changed; zero means
  // the stored states already matched.
  if (auto n = set_final_client_state(db, album_id, proof::known_final_states(out.final)))
    out.changed = *n > 0;
  else
    review_warning(album_id, "proof: trạng thái ảnh hoàn thiện: " + n.error().display());
  if (out.final.phase == "final") {
    // An empty optional inside a successful result means no folder was made this time, which is
    // not a change.
    if (auto made = ensure_final_changes_smart_folder(db, album_id, "Cần chỉnh"))
      out.changed = out.changed || made->has_value();
    else
      review_warning(album_id, "proof: thư mục Cần chỉnh: " + made.error().display());
  }
  return out;
}

// Returns an error only when the delivery as a whole cannot go on; failures of single files travel
// in the result's list.
std::expected<FinalSendResult, std::string> run_proof_final_job(const FinalJobEnv& env) {
  auto album = require_remote_album(*env.db, env.album_id);
  if (!album) return std::unexpected(album.error());
  const std::string& remote = album->remote_id;

  // The service's state guards an approved album and tells which files it
  // already holds: a store that fell behind (a write failed, the process
  // died after the send) must not give the client the same version twice.
  std::optional<proof::StudioFinal> service;
  if (auto got = proof::proof_api_get_final(*env.client, remote)) {
    if (got->approved_at) return std::unexpected(std::string("proof-final-approved"));
    service = std::move(*got);
  }

  std::optional<records::Watermark> watermark;
  // The watermark comes from the album's own settings. One that is absent or cannot be read leaves
  // the photos without a watermark instead of stopping the send.
  if (const json::Value* w = album->album.settings.find("watermark"))
    if (auto r = records::deserialize_watermark_arg(*w, {})) watermark = std::move(*r);

  const std::int64_t now = std::max<std::int64_t>(0, env.now_ms());
  auto scan = scan_album_finals(*env.db, env.album_id, kFinishedFolderName, now);
  if (!scan) return std::unexpected(scan.error().display());
  FinalSendPlan plan = plan_final_send(scan->files);
  // A plan with only failures is let through, so that their reasons can be reported.
  if (plan.send.empty() && plan.failed.empty()) return std::unexpected(std::string("proof-final-nothing"));

  FinalLists lists;
  for (const FinalFailure& f : plan.failed) lists.failed.push_back(failure_of(f.file, f.reason));
  std::vector<std::pair<FinalFile, std::size_t>> taken;
  for (FinalFile& f : plan.send) {
    // The position is looked up in the full scan, not the send list, to keep the album's order
    // when some files are left out. If a, b and c were scanned and only a and c are sent, their
    // positions are 0 and 2.
    const auto at = std::ranges::find(scan->files, f.path, &FinalFile::path);
    const auto position = static_cast<std::size_t>(at - scan->files.begin());
    taken.emplace_back(std::move(f), position);
  }
  HeldSplit split = split_held_finals(std::move(taken), service);
  lists.already_sent = std::move(split.held);

  const std::size_t total = split.to_send.size();
  // Declared after split and watermark, which it refers to, so on every return the pool is
  // destroyed and its threads have ended before those go away.
  FinalRenderPool pool(env, split.to_send, watermark);
  for (std::size_t start = 0; start < total; start += kFinalBatch) {
    // No cancel, but exit is not held up by the batches still to come.
    if (env.closing && env.closing()) return std::unexpected(std::string("cancelled"));
    const auto files = std::span(split.to_send).subspan(start, std::min(kFinalBatch, total - start));
    std::vector<RenderResult> rendered = pool.take(start, start + files.size());
    std::vector<RenderedFinal> batch;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!rendered[i]) {
        lists.failed.push_back(failure_of(files[i].first, "không đọc được ảnh: " + rendered[i].error()));
        continue;
      }
      batch.push_back({files[i].first, files[i].second, std::move(*rendered[i])});
    }
    if (auto exchanged = exchange_final_batch(env, remote, batch, lists); !exchanged)
      return std::unexpected(exchanged.error());
    // Counts files handled, failed ones included, so it reaches the total even when some could not
    // be rendered.
    if (env.progress) env.progress(FinalProgress{env.album_id, start + files.size(), total});
  }

  if (lists.ready.empty()) {
    // Nothing new to release, but the service holds some of the files. Recording them brings a
    // store that fell behind up to date, and no send call is made.
    if (!lists.already_sent.empty()) {
      if (auto recorded = record_final_sent(*env.db, env.album_id, lists.already_sent); !recorded)
        return std::unexpected(recorded.error().display());
      return FinalSendResult{0, 0, std::move(lists.failed)};
    }
    // When every file failed, the first failure stands for the whole job, as "name: reason".
    if (!lists.failed.empty())
      return std::unexpected(fmt::format("{}: {}", lists.failed.front().file_name, lists.failed.front().error));
    return FinalSendResult{};
  }

  std::vector<std::string> ids;
  for (const ReadyFinal& r : lists.ready) ids.push_back(r.photo_id);
  // The one call that releases the delivery, made for all batches together so the client gets a
  // single round.
  auto sent = proof::proof_api_send_final(*env.client, remote, std::span<const std::string>(ids), std::nullopt);
  if (!sent) return std::unexpected(check_final_send(sent.error()));
  // The send has already happened if this fails. The next run finds those files by item and hash
  // at the service and does not send them a second time.
  if (auto recorded = record_final_sent(*env.db, env.album_id, collect_sent_finals(lists, sent->not_ready)); !recorded)
    return std::unexpected(recorded.error().display());
  if (auto reread = apply_final_review_states(*env.db, *env.client, env.album_id, remote); !reread)
    review_warning(env.album_id, "proof: đọc lại phần hoàn thiện sau khi gửi: " + reread.error().display());
  return FinalSendResult{sent->sent, sent->round, std::move(lists.failed)};
}

CommandResult<FinalSendResult> proof_final_send(CallContext& ctx, const FinalAlbumArgs& args) {
  SessionHandle session = TRY(ctx.session());
  Proof& proof = *TRY(proof_of(ctx));
  // exchange() tests and sets in one step, so of two calls at once only one passes. The refused
  // call returns before the guard below exists and so cannot clear the flag of the running one.
  if (proof.final_send_busy.exchange(true)) return refuse("proof-busy");
  // Cleared on every way out, a body that throws included.
  struct Release {
    std::atomic<bool>& busy;
    ~Release() { busy.store(false, std::memory_order_release); }
  } release{proof.final_send_busy};

  Application& app = ctx.app();
  auto paired = proof_client_for_request(app);
  if (!paired) return refuse(paired.error());
  // An album of another server is refused before anything is read there;
  // one never created is the job's own refusal.
  LibraryDb& db = session->db();
  // Here a missing remote album is passed over on purpose; run_proof_final_job asks again and
  // words that refusal.
  if (auto remote = require_remote_album(db, args.album_id))
    if (auto other = check_album_server(paired->pairing, remote->album.server_url)) return refuse(std::move(*other));
  const auto& services = app.services();
  decode::DecodeEnv decode_env{services.volumes, platform::usable_processors(), services.media_decoder, &app.threads()};
  FinalJobEnv env;
  env.client = paired->client;
  env.db = &db;
  env.album_id = args.album_id;
  env.workers = &app.threads();
  env.cpus = platform::usable_processors();
  env.renderer = web_copy_proof_renderer(decode_env);
  env.progress = [&app](const FinalProgress& p) { (void)emit<FinalEvents, "proof://final-progress">(app, p); };
  env.closing = [&app] { return app.closing(); };
  env.now_ms = [&db] { return db.now_ms(); };
  // Runs on the calling thread to its end, which is why the callbacks above may capture app and db
  // by reference.
  auto result = run_proof_final_job(env);
  if (!result) return refuse(std::move(result.error()));
  // Reached only after a job that succeeded; a refused one announces no change.
  emit_library_changed(app, session);
  return std::move(*result);
}

}  // namespace marlun::app
