/*
 * Turns the atomic counters of an upload run into progress records and passes them through one
 * throttle shared by the worker threads. emit_upload_progress builds the whole record before
 * asking the throttle, so a dropped record has still read the counters. The throttle's clock times
 * both the spacing of records and the elapsed time behind the estimate.
 */
#include "app/commands/proof/progress.hpp"

#include <cmath>
#include <limits>

namespace marlun::app {

// last_ is computed with the member now_, since the parameter is already moved from; now_ must
// stay declared before last_.
ProofProgressThrottle::ProofProgressThrottle(Emit emit, SteadyNow now)
    : emit_(std::move(emit)), now_(std::move(now)), last_(now_() - kProgressInterval) {}

void ProofProgressThrottle::notify(const ProofProgress& p, bool force) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    if (force) emit_(p);
    return;
  }
  const auto t = now_();
  // A clock that went back counts as not yet due.
  if (!force && !(t >= last_ && t - last_ >= kProgressInterval)) return;
  last_ = t;
  emit_(p);
}

std::optional<std::uint64_t> proof_eta_sec(std::uint64_t done, std::uint64_t baseline, std::uint64_t failed,
                                           std::uint64_t total, std::chrono::nanoseconds elapsed) {
  const double secs = std::chrono::duration<double>(elapsed).count();
  // Also keeps the unsigned done - baseline from wrapping or being zero as the divisor.
  if (done <= baseline || !(secs > 1.0)) return std::nullopt;
  const double remaining = std::max(0.0, double(total) - double(failed) - double(done));
  // With 6 photos done since the baseline in 12 s and 9 left, 12 / 6 * 9 gives 18.
  const double eta = std::round(secs / double(done - baseline) * remaining);
  if (!(eta > 0)) return 0;
  // The bound is 2^64, from which on the cast below would be undefined.
  if (eta >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(eta);
}

ProofProgress proof_progress_now(const UploadProgressContext& ctx, std::string_view phase) {
  ProofProgress p;
  p.album_local_id = ctx.album_local_id;
  p.phase = phase;
  p.done = ctx.counters->done.load();
  p.failed = ctx.counters->failed.load();
  p.total = ctx.total;
  p.bytes_sent = ctx.counters->bytes_sent.load();
  p.bytes_total = ctx.counters->bytes_total.load();
  p.eta_sec = proof_eta_sec(p.done, ctx.baseline, p.failed, p.total, ctx.throttle->now() - ctx.start);
  return p;
}

void emit_upload_progress(const UploadProgressContext& ctx, bool force) {
  ctx.throttle->notify(proof_progress_now(ctx, "uploading"), force);
}

ProofDone proof_done_error(std::int64_t album_local_id, std::string error) {
  ProofDone d;
  d.album_local_id = album_local_id;
  d.error = std::move(error);
  return d;
}

}  // namespace marlun::app
