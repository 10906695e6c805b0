#pragma once
// How a running proof job reports: at most one progress event per 200 ms
// unless forced, with a remaining-time estimate from the photos finished in
// this run, and the done report's early form.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace marlun::app {

inline constexpr std::chrono::milliseconds kProgressInterval{200};

// The payload of "proof://progress".
struct ProofProgress {
  std::int64_t album_local_id = 0;
  std::string phase{};  // "encoding", "uploading", "zoom" or "done"
  std::uint64_t done = 0;
  std::uint64_t failed = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_total = 0;
  std::optional<std::uint64_t> eta_sec{};
  friend bool operator==(const ProofProgress&, const ProofProgress&) = default;
};

constexpr auto json_record(const ProofProgress*) {
  using P = ProofProgress;
  using json::field;
  return json::record<P>("struct ProofProgress", field<&P::album_local_id>("albumLocalId"), field<&P::phase>("phase"),
                         field<&P::done>("done"), field<&P::failed>("failed"), field<&P::total>("total"),
                         field<&P::bytes_sent>("bytesSent"), field<&P::bytes_total>("bytesTotal"),
                         field<&P::eta_sec>("etaSec"));
}

// One failed photo of the done report.
struct ProofFailure {
  std::string name;
  std::string error;
  friend bool operator==(const ProofFailure&, const ProofFailure&) = default;
};

constexpr auto json_record(const ProofFailure*) {
  using F = ProofFailure;
  return json::record<F>("struct ProofFailure", json::field<&F::name>("name"), json::field<&F::error>("error"));
}

// The payload of "proof://done"; the early form fills only the album and the error.
struct ProofDone {
  std::int64_t album_local_id = 0;
  std::string title;
  std::optional<std::string> url;
  std::optional<std::string> access_code;
  bool published = false;
  std::uint64_t ready = 0;
  std::uint64_t total = 0;
  std::vector<ProofFailure> failed;
  std::uint64_t failed_more = 0;
  bool cancelled = false;
  std::optional<std::string> error;
  friend bool operator==(const ProofDone&, const ProofDone&) = default;
};

constexpr auto json_record(const ProofDone*) {
  using D = ProofDone;
  using json::field;
  return json::record<D>("struct ProofDone", field<&D::album_local_id>("albumLocalId"), field<&D::title>("title"),
                         field<&D::url>("url"), field<&D::access_code>("accessCode"), field<&D::published>("published"),
                         field<&D::ready>("ready"), field<&D::total>("total"), field<&D::failed>("failed"),
                         field<&D::failed_more>("failedMore"), field<&D::cancelled>("cancelled"),
                         field<&D::error>("error"));
}

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// Shared by the job thread, the upload threads and the zoom threads. A thread
// that finds another emitting never waits: its unforced record is dropped,
// its forced one sent without moving the last emission.
class ProofProgressThrottle {
 public:
  using Emit = std::function<void(const ProofProgress&)>;
  // The last emission starts one interval in the past, so the first record goes out.
  ProofProgressThrottle(Emit emit, SteadyNow now);

  void notify(const ProofProgress& p, bool force);
  std::chrono::steady_clock::time_point now() const { return now_(); }

 private:
  Emit emit_;
  SteadyNow now_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_;
};

// Seconds left: (total - failed - done, not below 0) x elapsed / (done - baseline),
// rounded half away from zero; none until a photo of this run is done and more
// than a second has passed.
std::optional<std::uint64_t> proof_eta_sec(std::uint64_t done, std::uint64_t baseline, std::uint64_t failed,
                                           std::uint64_t total, std::chrono::nanoseconds elapsed);

// The four counters of a run, advanced by the upload side.
struct ProofJobCounters {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> failed{0};
  std::atomic<std::uint64_t> bytes_sent{0};
  std::atomic<std::uint64_t> bytes_total{0};
};

// What every progress record of a run is computed from.
struct UploadProgressContext {
  ProofJobCounters* counters = nullptr;
  std::chrono::steady_clock::time_point start;
  std::uint64_t baseline = 0;
  std::uint64_t total = 0;
  ProofProgressThrottle* throttle = nullptr;
  std::int64_t album_local_id = 0;
};

// The record of `phase` with the estimate, as the counters stand now.
ProofProgress proof_progress_now(const UploadProgressContext& ctx, std::string_view phase);
void emit_upload_progress(const UploadProgressContext& ctx, bool force);

// The early form of the done report.
ProofDone proof_done_error(std::int64_t album_local_id, std::string error);

}  // namespace marlun::app
