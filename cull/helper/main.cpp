// marlun-cull-helper: measures photos for a culling run in a process of its
// own, so that a fault in a decoder or the model runtime ends this process
// and not the application. Speaks the cull helper's line protocol on its
// standard input and output; diagnostics go to standard error.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/base/threads.hpp"
#include "cull/analysis/mod.hpp"
#include "cull/helper/protocol.hpp"
#include "cull/ml/installed_pack.hpp"
#include "cull/ml/model_set.hpp"
#include "cull/ml/pipeline.hpp"
#include "cull/ml/runtime.hpp"
#include "cull/pack/manifest.hpp"
#include "platform/os/runtime_library.hpp"

namespace {

using namespace marlun;
using namespace marlun::cull;

std::mutex out_mutex;
// Set once the model set failed to start: its error line is the last line out.
bool out_closed = false;

void write_all(std::string_view rest) {
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(0);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A reader that is gone ends this process quietly.
void put(const std::string& line) {
  std::lock_guard lock(out_mutex);
  if (!out_closed) write_all(line);
}

// The error that ends the run; nothing is written after it.
void put_last(const std::string& line) {
  std::lock_guard lock(out_mutex);
  if (!out_closed) write_all(line);
  out_closed = true;
}

// The model set started after "ready" while the first photos decode and get
// their technical analysis: their model step waits for it. A start that
// failed wakes them with nothing, and their results are never written.
class PendingModels {
 public:
  void settle(std::unique_ptr<ModelSet> set) {
    {
      std::lock_guard lock(mutex_);
      set_ = std::move(set);
      settled_ = true;
    }
    cv_.notify_all();
  }
  const ModelSet* wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return settled_; });
    return set_.get();
  }
  bool settled() {
    std::lock_guard lock(mutex_);
    return settled_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool settled_ = false;
  std::unique_ptr<ModelSet> set_;
};

std::expected<void, std::string> prepare_runtime(Workers& threads) {
  const platform::InstalledRuntimeLibrary library("com.marlun.quarn");
  if (auto prepared = ml::prepare_cull_runtime(threads, library, ml::bundled_runtime_digest()); !prepared)
    return std::unexpected(fmt::format("{}: {}", cull_error_code(prepared.error()), prepared.error().display()));
  return {};
}

std::string model_error_text(const MlError& e) {
  const char* code = e.kind() == MlError::Kind::Missing            ? "cull-pack-missing"
                     : e.kind() == MlError::Kind::ChecksumMismatch ? "cull-pack-damaged"
                                                                   : "cull-failed";
  return fmt::format("{}: {}", code, e.display());
}

// The runtime from its verified private copy, then the verified model set;
// an error is the error line's text.
std::expected<std::unique_ptr<ModelSet>, std::string> start_models(Workers& threads, const std::string& pack,
                                                                   const ml::ModelsManifest* manifest) {
  if (auto prepared = prepare_runtime(threads); !prepared) return std::unexpected(prepared.error());
  auto models = manifest ? load_installed_models(threads, pack, *manifest) : load_installed_models(threads, pack);
  if (!models) return std::unexpected(model_error_text(models.error()));
  return std::move(*models);
}

// The same start with the model files read and checked while the runtime
// is checked and copied; its errors come in the same order.
std::expected<std::unique_ptr<ModelSet>, std::string> start_models_overlapped(Workers& threads, const std::string& pack,
                                                                              const ml::ModelsManifest& manifest) {
  std::expected<void, std::string> prepared;
  WorkerGroup runtime(threads);
  runtime.start("cull-runtime", [&] { prepared = prepare_runtime(threads); });
  auto inputs = read_installed_inputs(pack, installed_model_options(threads), manifest);
  runtime.wait();
  if (!prepared) return std::unexpected(prepared.error());
  if (!inputs) return std::unexpected(model_error_text(inputs.error()));
  auto models = load_model_set(*inputs, installed_model_options(threads));
  if (!models) return std::unexpected(model_error_text(models.error()));
  return std::move(*models);
}

std::string label_of(const ModelSet& set) { return set.labels().empty() ? std::string("none") : set.labels(); }

helper::JobResult measure(const helper::MeasureRequest& r, const MlStep* step) {
  std::vector<std::filesystem::path> companions(r.companions.begin(), r.companions.end());
  helper::JobResult out;
  out.id = r.id;
  auto m = analyze_photo(r.primary, companions, r.size.value_or(0), step);
  if (m)
    out.ok = std::move(*m);
  else
    out.err = std::move(m.error());
  return out;
}

}  // namespace

// `--manifest FILE`: the manifest the application runs with, when it is not
// the compiled-in one.
int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  diag::set_receiver(diag::write_to_stderr);
  std::optional<ml::ModelsManifest> manifest;
  if (argc == 3 && std::string_view(argv[1]) == "--manifest") {
    auto read = ml::read_models_manifest_file(argv[2]);
    if (!read) {
      std::fprintf(stderr, "marlun-cull-helper: %s\n", read.error().c_str());
      return 2;
    }
    manifest = std::move(*read);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: marlun-cull-helper [--manifest FILE]\n");
    return 2;
  }
  // Every thread of this program; it ends by _Exit, which waits for none.
  Threads threads;
  std::string line;
  if (!std::getline(std::cin, line)) return 0;
  auto first = helper::decode_request_line(line);
  if (!first || !std::holds_alternative<helper::InitRequest>(*first)) {
    put(helper::error_line("cull-helper-failed: the first request must be init"));
    return 1;
  }
  const auto init = std::get<helper::InitRequest>(*first);
  const ml::ModelsManifest* chosen = nullptr;
  if (manifest)
    chosen = &*manifest;
  else if (const auto& embedded = ml::models_manifest())
    chosen = &*embedded;
  // The labels follow from which files are there, so "ready" goes out before
  // the files are read. When they cannot be told, the start runs first as a
  // whole, so that its own error is the one reported.
  std::optional<std::string> early;
  if (chosen)
    if (auto labels = installed_model_labels(init.pack, *chosen))
      early = labels->empty() ? std::string("none") : std::move(*labels);
  PendingModels pending;
  const bool overlap = early.has_value();
  if (!overlap) {
    auto models = start_models(threads, init.pack, manifest ? &*manifest : nullptr);
    if (!models) {
      put(helper::error_line(models.error()));
      return 1;
    }
    early = label_of(**models);
    pending.settle(std::move(*models));
  }
  const std::string label = *early;
  const MlStep step{label, [&pending](const Rgb8Image& working, const RerenderFn& rerender) {
                      const ModelSet* set = pending.wait();
                      if (!set) return std::expected<ModelResults, MlError>(std::unexpected(MlError::runtime("none")));
                      return analyze_photo_ml(*set, working, rerender);
                    }};
  put(helper::ready_line({label, helper::kProtocol}));
  WorkerGroup loader(threads);
  if (overlap) {
    auto loading = loader.try_start("cull-load", [&] {
      auto models = start_models_overlapped(threads, init.pack, *chosen);
      if (models && label_of(**models) != label)
        models = std::unexpected(std::string("cull-failed: the model pack changed while it was loading"));
      if (!models) {
        put_last(helper::error_line(models.error()));
        pending.settle(nullptr);
        return;
      }
      pending.settle(std::move(*models));
    });
    if (!loading) {
      put_last(helper::error_line(fmt::format("cull-failed: {}", loading.error())));
      pending.settle(nullptr);
    }
  }

  const unsigned workers = static_cast<unsigned>(std::clamp<std::uint64_t>(init.threads, 1, 16));
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<helper::MeasureRequest> queue;
  bool closed = false;
  WorkerGroup pool(threads);
  // While the models load, a worker whose photo waits for them leaves its
  // core idle: as many again take the other requests in flight meanwhile,
  // so that every photo sent has its technical analysis done when the
  // models come. They stop taking requests once the models are there.
  const unsigned early_workers = overlap ? workers : 0;
  for (unsigned i = 0; i < workers + early_workers; ++i)
    pool.start(fmt::format("cull-measure-{}", i), [&, early = i >= workers] {
      for (;;) {
        helper::MeasureRequest r;
        {
          std::unique_lock lock(mutex);
          cv.wait(lock, [&] { return closed || !queue.empty() || (early && pending.settled()); });
          if (early && pending.settled()) {
            // The wake-up it took may have been meant for a request.
            lock.unlock();
            cv.notify_one();
            return;
          }
          if (queue.empty()) return;
          r = std::move(queue.front());
          queue.pop_front();
        }
        put(helper::result_line(measure(r, &step)));
      }
    });
  while (std::getline(std::cin, line)) {
    auto request = helper::decode_request_line(line);
    if (!request || !std::holds_alternative<helper::MeasureRequest>(*request)) {
      diag::warn("cull helper:", fmt::format("bad request: {}", request ? "not a measure" : request.error()));
      continue;
    }
    {
      std::lock_guard lock(mutex);
      queue.push_back(std::get<helper::MeasureRequest>(std::move(*request)));
    }
    cv.notify_one();
  }
  {
    std::lock_guard lock(mutex);
    closed = true;
  }
  cv.notify_all();
  pool.wait();
  // The end of the output says the start succeeded: a failed one has said so
  // first. It ends before the exit: giving back the memory of a loaded model
  // set takes the system a while, and nothing here is left to flush.
  const int code = pending.wait() ? 0 : 1;
  ::close(STDOUT_FILENO);
  std::_Exit(code);
}
