#include "app/commands/cull/cull_helper_engine.hpp"

namespace marlun::app {

std::expected<std::unique_ptr<CullEngine>, std::string> start_helper_engine(const std::filesystem::path&,
                                                                            const std::filesystem::path&,
                                                                            std::uint64_t) {
  return std::unexpected(std::string("cull-helper-failed: not built yet"));
}

}  // namespace marlun::app
