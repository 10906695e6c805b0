// The pairing routes' bodies, in any order: every reply is one of the
// pairing statuses, errors carry their text, and a token appears only in a
// 200 of the confirm route.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "collect/pairing.hpp"
#include "collect/server.hpp"
#include "tests/fuzz/fuzz_scratch.hpp"

namespace {

using namespace marlun::collect;

// Drives the start and confirm handlers of one server that lives as long as the process, so
// pairing state left by one input meets the next. The host gives empty, null or refusing answers,
// which leaves the handlers' replies as the thing to judge. make_server sets the host, token file,
// clock and random source before the first input is handled; the entry point then picks a route,
// passes the body on and traps on a reply that breaks the rules.
class QuietHost final : public CollectHost {
 public:
  CollectServerInfo report_collect_status() override { return {}; }
  std::vector<CollectFolderNode> list_collect_folders() override { return {}; }
  std::vector<std::string> list_collect_tags() override { return {}; }
  void show_pairing_code(const PairingPrompt&) override {}
  void close_pairing_prompt() override {}
  std::expected<AutoDownloadDir, std::string> auto_collect_download_dir() override { return std::unexpected("no"); }
  void announce_collect_batch(const std::vector<std::int64_t>&, const std::vector<std::int64_t>&) override {}
  bool reveal_collected_items(const std::vector<std::int64_t>&) override { return false; }
  std::expected<CollectFolderNode, std::string> create_collect_folder(std::optional<std::int64_t>,
                                                                      const std::string&) override {
    return std::unexpected("no");
  }
  std::optional<std::string> refuse_collect_folders(const std::vector<std::int64_t>&) override { return std::nullopt; }
  std::optional<CollectSaved> check_collect_duplicate(const std::filesystem::path&, const CollectedMeta&) override {
    return std::nullopt;
  }
  std::expected<CollectSaved, std::string> add_collected_file(const std::filesystem::path&,
                                                              const CollectedMeta&) override {
    return std::unexpected("no");
  }
  std::expected<SavedCollectBookmark, std::string> add_collected_bookmark(const CollectedMeta&,
                                                                          const std::optional<CollectCover>&) override {
    return std::unexpected("no");
  }
};

std::shared_ptr<CollectServer> make_server() {
  auto s = std::make_shared<CollectServer>();
  s->host = std::make_shared<QuietHost>();
  // The token file of a confirmed pairing goes into a folder removed when the run ends.
  s->tokens.reset(marlun::fuzz::scratch_dir("fuzz-pairing") / "collect-tokens.json");
  // Time stands still at 1 ms, so nothing measured on this clock runs out between inputs.
  s->world.wall_ms = [] { return std::int64_t{1}; };
  // Fixed output in place of real randomness removes one source of difference when an input is
  // replayed.
  s->world.random = [](std::span<unsigned char> out) -> std::expected<void, std::string> {
    for (unsigned char& b : out) b = 0;
    return {};
  };
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::shared_ptr<CollectServer> server = make_server();
  // data[0] is read next, so an empty input must leave here.
  if (size == 0) return 0;
  const bool confirm = data[0] & 1;
  // The body starts after the route byte: 0x01 followed by {} confirms with the body {}, and a
  // lone byte gives an empty body.
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const CollectReply r =
      confirm ? handle_pair_confirm(*server, body) : handle_pair_start(*server, body, marlun::platform::PeerProgram());
  switch (r.status) {
    case 200:
      // find gives null for an absent member. A confirm's 200 passes without a look at its body.
      if (!confirm && r.body.find("token") != nullptr) __builtin_trap();
      break;
    case 400:
    case 403:
    case 404:
    case 409:
    case 410:
    case 429:
    case 500: {
      // The listed statuses share this check: error must be present and a string, and token must
      // be absent on both routes.
      const auto* e = r.body.find("error");
      if (e == nullptr || !e->is_string() || r.body.find("token") != nullptr) __builtin_trap();
      break;
    }
    // A handler that gains a new status needs a case above, or its first use traps here.
    default:
      __builtin_trap();
  }
  return 0;
}
