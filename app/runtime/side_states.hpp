#pragma once
// The managed states that exist before set-up runs: pinned windows, the
// picture-site panel, the drive upload slot, proofing, the preferences and the
// exported develop presets.
// Their subsystems fill them; the shell and its handlers only need what is
// here.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "app/runtime/proof_feed.hpp"
#include "cloud/clients.hpp"

namespace marlun::app {

// The file's bytes as they are, under a MIME type of a fixed table.
struct AsIsSource {
  std::string_view mime;
  friend bool operator==(const AsIsSource&, const AsIsSource&) = default;
};
// A complete JPEG stored inside the file (a raw's preview), served as stored.
struct EmbeddedJpegSource {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  friend bool operator==(const EmbeddedJpegSource&, const EmbeddedJpegSource&) = default;
};
// A JPEG rendered through the preview cache.
struct RenderSource {
  friend bool operator==(const RenderSource&, const RenderSource&) = default;
};
using WebImageSource = std::variant<AsIsSource, EmbeddedJpegSource, RenderSource>;

// How a pinned picture reaches its web view, decided once when it is pinned.
struct WebImagePlan {
  WebImageSource source = RenderSource{};
  // The size the page lays the picture out at (after `orientation`); 0 when unknown.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // EXIF orientation the page applies; 1 except for embedded JPEGs.
  std::uint16_t orientation = 1;
  friend bool operator==(const WebImagePlan&, const WebImagePlan&) = default;
};

struct PinRecord {
  std::int64_t item_id = 0;
  std::string name{};
  std::filesystem::path path{};  // the item's file
  WebImagePlan plan{};
  // The file's size and time when it was pinned: a rendered picture's cache entry is named by them.
  std::uint64_t size = 0;
  std::int64_t modified_ms = 0;
};

struct Pins {
  std::mutex mutex;
  std::map<std::string, PinRecord, std::less<>> windows;  // by window label
  // Pins ever made in this run; the next takes this plus one. Never reused.
  std::atomic<std::uint64_t> next_number{0};
  // A `pin-watch` job runs; cleared only under `mutex` with `windows` empty.
  std::atomic<bool> watching{false};
  // Between the watcher's checks; tests shorten it.
  std::chrono::milliseconds watch_interval{2000};
};

std::optional<PinRecord> find_pin_window(Pins& pins, std::string_view label);
void remove_pin_window(Pins& pins, std::string_view label);

// One picture of the picture-site panel.
struct PanelPicture {
  std::filesystem::path path;
  std::string name;       // the title when it has a non-blank character, else the file name
  std::uint32_t key = 0;  // from `next_key`, never handed out twice in a run
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The picture-site panel. `pictures_mutex` and `saves_mutex` are held only
// for list work and never together.
struct Pinterest {
  std::mutex pictures_mutex;
  std::vector<PanelPicture> pictures;  // oldest first, at most 20, no path twice
  // Made once on first use; empty when no random source answered, which
  // makes the save bridge refuse everything.
  std::once_flag token_once;
  std::string page_token;
  std::mutex saves_mutex;
  std::deque<std::chrono::steady_clock::time_point> recent_saves;  // oldest first
  // Keys run 1, 2, 3 … for the whole run, also across windows.
  std::atomic<std::uint32_t> next_key{0};
};

// Where the picture site lives: the real one, or under `--automation` a
// test's server on 127.0.0.1, whose addresses all carry its port.
struct PinSite {
  std::string home;
  std::string picture_host;
  std::vector<std::string> domains;  // lower case
  std::optional<std::uint16_t> port;
};
// A test's site, managed only under `--automation` from the JSON file that
// MARLUN_PINTEREST_SITE names.
struct PinterestTestSite {
  PinSite site;
};

// A shared cancel flag: false when made, only ever raised.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// One slot of the drive state: a present flag marks the work that runs.
struct CancelSlot {
  std::mutex mutex;
  CancelFlag flag;
};

// What the drive commands share. Lock order: client, sign_in_cancel,
// upload_cancel, history_lock; only drive_status holds two (the two slots).
struct Drive {
  cloud::ClientSlot<cloud::DriveClient> client;
  CancelSlot sign_in_cancel;
  CancelSlot upload_cancel;
  // Held around each append to the upload history.
  std::mutex history_lock;
};

// The one publish job that may run: its album and its cancel flag.
struct ActiveProofJob {
  std::int64_t album_id = 0;
  std::shared_ptr<std::atomic<bool>> cancel;
};

// The proofing client, the job slot and the access-code cache, each behind
// its own mutex; no two of them are ever held at once.
struct Proof {
  cloud::ClientSlot<cloud::ProofClient> client;
  std::mutex job_mutex;
  std::optional<ActiveProofJob> job;
  // Keys looked up once stay cached, a missing code as none, until this
  // process writes the key: the credential store is slow and asks no one.
  std::mutex codes_mutex;
  std::unordered_map<std::string, std::optional<std::string>> access_codes;
  ProofChangeFeed feed;
  NewActivityCache activity;
  // One final delivery at a time; apart from the job slot, so a delivery
  // and a publish job may run side by side.
  std::atomic<bool> final_send_busy{false};
  // Unix seconds of the last account refresh started; compared and swapped,
  // so two status calls in one second start one refresh.
  std::atomic<std::uint64_t> last_account_refresh_s{0};
};

// Empties the running-upload slot; nothing when Drive is not managed.
void clear_drive_upload_handle(Drive* drive);

struct IptcTagsConfig {
  std::int64_t since_ms = 0;
  bool on = false;
  friend bool operator==(const IptcTagsConfig&, const IptcTagsConfig&) = default;
};

// The preference files of the data folder, each read once and then kept for
// the run (none until read), and the menus' language.
struct Preferences {
  std::mutex mutex;
  // Held from a file's write to the kept value's update, so that both agree
  // when two changes race on the worker threads.
  std::mutex writing;
  std::optional<bool> transparency;
  std::optional<bool> screenshot_shortcut;
  std::optional<IptcTagsConfig> iptc_tags;
  // Where the notices file is looked for; beside the program when none.
  std::optional<std::filesystem::path> resource_dir;
  std::atomic<bool> menu_english{false};
};

inline constexpr std::string_view kNotExportedPresetText = "not an exported preset";
inline constexpr std::size_t kMaxExportedPresets = 200;

// The develop-settings presets written since start, oldest first, newest 200
// kept: the only files `reveal_develop_export` shows.
class ExportedPresets {
 public:
  void remember(std::filesystem::path written);
  // The listed path itself; "not an exported preset", or "{path}: not found"
  // when the listed file is gone.
  std::expected<std::filesystem::path, std::string> check_revealable(const std::filesystem::path& path);
  std::deque<std::filesystem::path> snapshot();

 private:
  std::mutex mutex_;
  std::deque<std::filesystem::path> paths_;
};

inline constexpr std::string_view kExportFoldersFileName = "export-folders";

// The folders this program's exports are writing into, noted in the data
// folder (one "<process id> <folder>" line each) while an export writes
// there: an export killed meanwhile leaves working files in a folder that no
// scan walks, and the next start, or the next export into any folder,
// clears them. A folder whose name holds a line break is not noted; the next
// export into it clears it as before.
class ExportFolders {
 public:
  void begin(const std::filesystem::path& data_dir, const std::filesystem::path& folder);
  void end(const std::filesystem::path& data_dir, const std::filesystem::path& folder);
  // The working files of dead processes in every folder noted by a process
  // that is gone, removed, and those folders forgotten; how many files went.
  std::size_t clear_left(const std::filesystem::path& data_dir);

 private:
  std::mutex mutex_;
  std::map<std::string, int> writing_;  // this process's exports running, by folder
};

}  // namespace marlun::app

namespace marlun::platform::shell {
class StateRegistry;
}

namespace marlun::app {

// Manages Pins, Pinterest, Drive, Proof, Cull, Conversion, Preferences,
// Merging, ExportedPresets, ExitNotices and ExportFolders in their empty defaults, in that order, before
// set-up runs. A second call is a programming error
// (DuplicateState).
void manage_early_states(platform::shell::StateRegistry& states);

}  // namespace marlun::app
