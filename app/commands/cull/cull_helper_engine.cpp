#include "app/commands/cull/cull_helper_engine.hpp"

#include <unordered_map>

#include "cull/helper/client.hpp"

namespace marlun::app {

namespace {

class HelperEngine final : public CullEngine {
 public:
  explicit HelperEngine(std::unique_ptr<cull::helper::CullHelper> helper) : helper_(std::move(helper)) {}
  const std::string& models() const override { return helper_->models(); }

  std::expected<void, std::string> measure(std::span<const CullItem* const> work, unsigned workers,
                                           const std::function<bool()>& keep_going, const OutcomeSink& sink) override {
    std::vector<cull::helper::MeasureRequest> requests;
    std::unordered_map<std::int64_t, const CullItem*> by_id;
    requests.reserve(work.size());
    for (const CullItem* item : work) {
      cull::helper::MeasureRequest r;
      r.id = item->primary.id;
      r.primary = item->primary.path;
      for (const auto& c : item->companions) r.companions.push_back(c.path);
      r.size = item->primary.size < 0 ? 0 : static_cast<std::uint64_t>(item->primary.size);
      requests.push_back(std::move(r));
      by_id.emplace(item->primary.id, item);
    }
    // A result for no photo of the run counts for nothing.
    auto measured = cull::helper::measure_with_helper(*helper_, requests, 2 * static_cast<std::size_t>(workers),
                                                      keep_going, [&](std::int64_t id, MeasureOutcome outcome) {
                                                        auto it = by_id.find(id);
                                                        if (it != by_id.end()) sink(*it->second, std::move(outcome));
                                                      });
    if (!measured) return measured;
    // The helper says "ready" before its models have started. With photos
    // asked of it, the run has every answer it came for and the engine's end
    // terminates the helper at once. With none, "ready" is all it said: only
    // the end of its output tells whether its models start, so a damaged
    // pack is not passed over as a run that went well.
    if (requests.empty()) return cull::helper::finish_helper(*helper_);
    return {};
  }

 private:
  std::unique_ptr<cull::helper::CullHelper> helper_;
};

}  // namespace

std::expected<std::unique_ptr<CullEngine>, std::string> start_helper_engine_with(
    Workers& workers, const std::filesystem::path& helper, const std::filesystem::path& pack_folder,
    std::uint64_t threads, std::vector<std::string> helper_args) {
  cull::helper::HelperOptions options;
  options.args = std::move(helper_args);
  auto started = cull::helper::start_cull_helper(workers, helper, pack_folder.string(), threads, options);
  if (!started) return std::unexpected(std::move(started.error()));
  return std::make_unique<HelperEngine>(std::move(*started));
}

std::expected<std::unique_ptr<CullEngine>, std::string> start_helper_engine(Workers& workers,
                                                                            const std::filesystem::path& helper,
                                                                            const std::filesystem::path& pack_folder,
                                                                            std::uint64_t threads) {
  return start_helper_engine_with(workers, helper, pack_folder, threads, {});
}

}  // namespace marlun::app
