#pragma once
// The band threads of a parallel decode step. They are borrowed from the
// caller's workers (the application's threads, or a test's), use the caller's
// data and have all ended when the call returns.

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/threads.hpp"
#include "decode/io/decode_env.hpp"

namespace marlun::decode {

inline constexpr const char* kBandThreadName = "decode-band";

// The workers a decode step's bands borrow: the environment's, else none, and
// every band runs on the caller.
class BandWorkers {
 public:
  explicit BandWorkers(const DecodeEnv& env) : lent_(env.workers) {}
  BandWorkers(const BandWorkers&) = delete;
  BandWorkers& operator=(const BandWorkers&) = delete;
  Workers& get() { return lent_ != nullptr ? *lent_ : none_; }

 private:
  Workers* lent_;
  NoThreads none_;
};

// Runs body(k) for k in 0..count-1, the first on the calling thread and each
// other beside it on a thread of `workers`, and waits for them all. One result
// per worker in start order; nullopt for a worker that threw (a "panicked"
// worker), so one bad worker never takes the others' results or the process
// down. A worker no thread can be had for runs on the caller after the first.
template <class Body>
auto run_scoped_workers(Workers& workers, unsigned count, Body&& body)
    -> std::vector<std::optional<std::invoke_result_t<Body&, unsigned>>> {
  using Result = std::invoke_result_t<Body&, unsigned>;
  std::vector<std::optional<Result>> results(count == 0 ? 1 : count);
  auto run = [&](unsigned k) {
    try {
      results[k].emplace(body(k));
    } catch (...) {
      results[k].reset();
    }
  };
  WorkerGroup group(workers);
  for (unsigned k = 1; k < results.size(); ++k) group.start(kBandThreadName, [&run, k] { run(k); });
  run(0);
  group.wait();
  return results;
}

// The same on the workers the environment carries.
template <class Body>
auto run_scoped_workers(const DecodeEnv& env, unsigned count, Body&& body) {
  BandWorkers workers(env);
  return run_scoped_workers(workers.get(), count, std::forward<Body>(body));
}

}  // namespace marlun::decode
