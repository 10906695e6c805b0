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
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cull/analysis/mod.hpp"
#include "cull/helper/protocol.hpp"
#include "cull/ml/installed_pack.hpp"
#include "cull/ml/pipeline.hpp"
#include "cull/ml/runtime.hpp"
#include "cull/pack/manifest.hpp"
#include "platform/os/runtime_library.hpp"

namespace {

using namespace marlun;
using namespace marlun::cull;

std::mutex out_mutex;

// A reader that is gone ends this process quietly.
void put(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(0);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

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
  std::string line;
  if (!std::getline(std::cin, line)) return 0;
  auto first = helper::decode_request_line(line);
  if (!first || !std::holds_alternative<helper::InitRequest>(*first)) {
    put(helper::error_line("cull-helper-failed: the first request must be init"));
    return 1;
  }
  const auto init = std::get<helper::InitRequest>(*first);
  const platform::InstalledRuntimeLibrary library("com.marlun.quarn");
  if (auto prepared = ml::prepare_cull_runtime(library, ml::bundled_runtime_digest()); !prepared) {
    put(helper::error_line(fmt::format("{}: {}", cull_error_code(prepared.error()), prepared.error().display())));
    return 1;
  }
  auto models = manifest ? load_installed_models(init.pack, *manifest) : load_installed_models(init.pack);
  if (!models) {
    const char* code = models.error().kind() == MlError::Kind::Missing            ? "cull-pack-missing"
                       : models.error().kind() == MlError::Kind::ChecksumMismatch ? "cull-pack-damaged"
                                                                                  : "cull-failed";
    put(helper::error_line(fmt::format("{}: {}", code, models.error().display())));
    return 1;
  }
  const MlStep step = make_ml_step(**models);
  const std::string label = (*models)->labels().empty() ? std::string("none") : (*models)->labels();
  put(helper::ready_line({label, helper::kProtocol}));

  const unsigned workers = static_cast<unsigned>(std::clamp<std::uint64_t>(init.threads, 1, 16));
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<helper::MeasureRequest> queue;
  bool closed = false;
  std::vector<std::jthread> pool;
  for (unsigned i = 0; i < workers; ++i)
    pool.emplace_back([&] {
      for (;;) {
        helper::MeasureRequest r;
        {
          std::unique_lock lock(mutex);
          cv.wait(lock, [&] { return closed || !queue.empty(); });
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
      std::fprintf(stderr, "cull helper: bad request: %s\n", request ? "not a measure" : request.error().c_str());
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
  return 0;
}
