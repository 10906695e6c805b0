#pragma once
// The application's side of the collect server: the host it reaches the
// library, the windows and the events through, and its start beside the
// other background services.

#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/application.hpp"
#include "app/runtime/collect_state.hpp"
#include "collect/host.hpp"
#include "platform/shell/shell.hpp"

namespace marlun::app {

// Whether the collect server runs in this process, and the Origin texts it
// admits besides the extension's own (collect_extension.hpp, read as it
// starts); set from the program's options before set-up.
struct CollectSettings {
  bool enabled = false;
  std::vector<std::string> extra_origins;
  bool fetch_loopback = false;
  std::optional<std::filesystem::path> fetch_ca;
  std::uint16_t first_port = 41620;
};
// Under `test_settings` only: MARLUN_COLLECT_ORIGINS (comma-separated exact
// Origin texts) adds origins, MARLUN_COLLECT_FETCH_LOOPBACK=1 lets downloads
// reach 127.0.0.0/8 (a test peer; never a private range),
// MARLUN_COLLECT_CA names certificates the downloads trust besides the
// system's, and MARLUN_COLLECT_FIRST_PORT moves the range of ten ports.
void manage_collect_settings(Application& app, bool servers, bool test_settings);

// Starts the server when the settings allow it, for the extension the data
// folder names (else the default one), manages CollectState, and
// writes "[collect] 127.0.0.1:{port}" or "[collect] {error}" on stderr.
// When every port of the range is taken, the window is told who holds them
// (the preferences and a notification), and the server opens on the first
// port that frees.
// Beside it, a job clears the working files that downloads of dead
// processes left in the download folders (the chosen one and "Tải về").
void start_collect_service(Application& app);
void sweep_download_leftovers(Application& app);

// Whether the windows speak English, and the title the extension's boxes and
// notifications carry in their language.
bool windows_english(Application& app);
std::string_view collect_notice_title(bool english);

// What the pairing dialog shows of a pairing: the name without controls or
// directional marks, at most 60 characters; at most six ASCII digits.
std::string pairing_client_for_display(std::string_view name);
std::string pairing_code_for_display(std::string_view code);
// The code as the box spells it out: a blank after its first three digits.
std::string pairing_code_grouped(std::string_view code);
// The asking program's path without controls or format characters; past 120
// characters, "…" and its last 119, and said to be shortened.
struct ShownProgram {
  std::string text;
  bool shortened = false;
  friend bool operator==(const ShownProgram&, const ShownProgram&) = default;
};
ShownProgram pairing_program_for_display(std::string_view program);

// What the window says of ports others hold: "account alice (uid 1001)" and
// the like, in the windows' language.
std::string collect_port_holders_text(const std::vector<CollectPortHolder>& holders, bool english);
std::string collect_closed_text(const CollectClosed& closed, bool english);
// The server opened on `port` while other accounts hold ports below it.
std::string collect_held_below_text(const CollectClosed& below, std::uint16_t port, bool english);

// "Tải về" in the application folder, when it overlaps no source folder of
// the open library (being one of them passes). Checks only: creates nothing.
std::expected<std::filesystem::path, std::string> ensure_default_download_folder(Application& app);

class AppCollectHost final : public collect::CollectHost {
 public:
  explicit AppCollectHost(Application& app) : app_(app) {}

  collect::CollectServerInfo report_collect_status() override;
  std::vector<collect::CollectFolderNode> list_collect_folders() override;
  std::vector<std::string> list_collect_tags() override;
  void show_pairing_code(const collect::PairingPrompt& prompt) override;
  void close_pairing_prompt() override;
  std::expected<collect::AutoDownloadDir, std::string> auto_collect_download_dir() override;
  void announce_collect_batch(const std::vector<std::int64_t>& added,
                              const std::vector<std::int64_t>& duplicates) override;
  bool reveal_collected_items(const std::vector<std::int64_t>& ids) override;
  std::expected<collect::CollectFolderNode, std::string> create_collect_folder(std::optional<std::int64_t> parent_id,
                                                                               const std::string& name) override;
  std::optional<std::string> refuse_collect_folders(const std::vector<std::int64_t>& vfolder_ids) override;
  std::optional<collect::CollectSaved> check_collect_duplicate(const std::filesystem::path& saved,
                                                               const collect::CollectedMeta& meta) override;
  std::expected<collect::CollectSaved, std::string> add_collected_file(const std::filesystem::path& saved,
                                                                       const collect::CollectedMeta& meta) override;
  std::expected<collect::SavedCollectBookmark, std::string> add_collected_bookmark(
      const collect::CollectedMeta& meta, const std::optional<collect::CollectCover>& cover) override;

  // The request whose code is on the prompt, without its code; and its box
  // brought back after the user closed it (false with none on the prompt).
  std::optional<CollectPairingWaiting> waiting_pairing();
  bool show_pairing_again();

 private:
  bool locked() const;
  Application& app_;
  // Whether the prompt is up, and the codes it has shown since it opened,
  // each with whether the desktop was told of the warning with it.
  std::mutex prompt_mutex_;
  bool prompt_open_ = false;
  std::deque<std::pair<std::string, bool>> prompt_codes_;
  // The box as last shown, and what the preferences may say of it.
  std::optional<platform::shell::MessageBox> shown_box_;
  std::optional<CollectPairingWaiting> waiting_;
};

}  // namespace marlun::app
