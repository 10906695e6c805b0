#pragma once
// The helper program as a run's engine: one process per run, measure
// requests pipelined two per worker, results matched by item id.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/commands/cull/cull_run.hpp"

namespace marlun::app {

// The helper's replies are read on one of `workers` while the engine lives.
std::expected<std::unique_ptr<CullEngine>, std::string> start_helper_engine(Workers& workers,
                                                                            const std::filesystem::path& helper,
                                                                            const std::filesystem::path& pack_folder,
                                                                            std::uint64_t threads);
// The same with arguments for the helper after its path.
std::expected<std::unique_ptr<CullEngine>, std::string> start_helper_engine_with(
    Workers& workers, const std::filesystem::path& helper, const std::filesystem::path& pack_folder,
    std::uint64_t threads, std::vector<std::string> helper_args);

}  // namespace marlun::app
