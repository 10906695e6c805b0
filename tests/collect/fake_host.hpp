#pragma once
// A collect host that records what the server told it.
#include <mutex>
#include <string>
#include <vector>

#include "collect/host.hpp"

namespace marlun::testing {

class FakeCollectHost final : public collect::CollectHost {
 public:
  struct Shown {
    std::string client;
    std::string code;
  };

  collect::CollectServerInfo report_collect_status() override { return status; }
  std::vector<collect::CollectFolderNode> list_collect_folders() override { return folders; }
  std::vector<std::string> list_collect_tags() override { return tags; }
  void show_pairing_code(const std::string& client, const std::string& code) override {
    std::lock_guard lock(mutex);
    shown.push_back({client, code});
  }
  void close_pairing_prompt() override {
    std::lock_guard lock(mutex);
    ++closed;
  }
  std::expected<collect::AutoDownloadDir, std::string> auto_collect_download_dir() override {
    return std::unexpected(std::string("app not ready"));
  }
  void announce_collect_batch(const std::vector<std::int64_t>&, const std::vector<std::int64_t>&) override {}
  bool reveal_collected_items(const std::vector<std::int64_t>&) override { return false; }
  std::expected<collect::CollectFolderNode, std::string> create_collect_folder(std::optional<std::int64_t>,
                                                                               const std::string&) override {
    return std::unexpected(std::string("app not ready"));
  }

  int closed_count() {
    std::lock_guard lock(mutex);
    return closed;
  }
  std::vector<Shown> shown_codes() {
    std::lock_guard lock(mutex);
    return shown;
  }

  collect::CollectServerInfo status{"0.1.0", "Ảnh nhà", std::nullopt, false, std::nullopt};
  std::vector<collect::CollectFolderNode> folders;
  std::vector<std::string> tags;
  std::mutex mutex;
  std::vector<Shown> shown;
  int closed = 0;
};

}  // namespace marlun::testing
