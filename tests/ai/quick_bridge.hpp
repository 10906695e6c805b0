#pragma once
// A bridge whose host answers every request done at once, for the tests that
// crowd its door, and the agent's line that must still be answered.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "ai/bridge.hpp"
#include "core/base/threads.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::ai::quick {

class QuickHost final : public AiConfirmHost {
 public:
  BridgeReply confirm_ai_edit_request(const std::string&, const EditRequest& request,
                                      std::chrono::steady_clock::time_point) override {
    return BridgeReply::done(request.ids.size());
  }
};

struct QuickBridge {
  std::unique_ptr<AiBridgeHandle> handle;
  // As its discovery file names it.
  std::string token;
};

// Started in `data_dir`; why not, where it did not start or its file does
// not read.
inline std::expected<QuickBridge, std::string> start_quick_bridge(const std::filesystem::path& data_dir,
                                                                  Workers& workers, AiBridgeSettings settings = {}) {
  auto started = start_ai_bridge(data_dir, std::make_shared<QuickHost>(), workers, {}, std::move(settings));
  if (!started) return std::unexpected(started.error());
  auto info = parse_bridge_info(marlun::testing::read_file((*started)->file()));
  if (!info) return std::unexpected("the discovery file: " + info.error());
  return QuickBridge{std::move(*started), info->token};
}

// Two items rated 3, and the bridge's answer to it.
inline std::string agent_line(std::string_view token) {
  return fmt::format(R"({{"v":1,"token":"{}","library":"L","request":["setRating",[1,2],3]}})"
                     "\n",
                     token);
}
inline constexpr std::string_view kAgentAnswer = "{\"status\":\"done\",\"changed\":2}\n";

}  // namespace marlun::ai::quick
