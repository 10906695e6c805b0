#pragma once
// The scoped threads of a parallel decode step: they borrow the caller's data
// and have all ended when the call returns.

#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace marlun::decode {

// Runs body(k) for k in 0..count-1, each on its own thread (on the calling
// thread when count is 1), and joins them all. One result per worker in start
// order; nullopt for a worker that threw (a "panicked" worker), so one bad
// worker never takes the others' results or the process down. When a thread
// cannot be started, the ones started are joined and the error is thrown.
template <class Body>
auto run_scoped_workers(unsigned count, Body&& body)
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
  if (results.size() == 1) {
    run(0);
    return results;
  }
  std::vector<std::jthread> threads;
  threads.reserve(results.size());
  for (unsigned k = 0; k < results.size(); ++k) threads.emplace_back(run, k);
  threads.clear();  // joins
  return results;
}

}  // namespace marlun::decode
