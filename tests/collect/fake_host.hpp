/*
 * Stands in for the application behind the collect server, recording calls and answering from
 * fields that a test sets. Recorded calls take one mutex, while a second mutex with a condition
 * variable can park status reads and saves inside their workers. A test that uses this sets the
 * hold flag first, waits until enough calls are parked, checks what the server does meanwhile,
 * then releases them.
 */
#pragma once
// A collect host that records what the server told it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "collect/host.hpp"

namespace marlun::testing {

// Calls arrive on the server's workers while the test runs on its own thread. Read recorded fields
// through the locking accessors, or under the public mutex, while the server may still be calling.
class FakeCollectHost final : public collect::CollectHost {
 public:
  struct Shown {
    std::string client;
    std::string code;
    bool others_asked = false;
    platform::PeerProgram asker;
  };

  collect::CollectServerInfo report_collect_status() override {
    if (hold_reads) {
      // Each read stays in its worker until the test lets them all go.
      std::unique_lock hold(hold_mutex_);
      // Counted before the wait and announced to everyone, since a test in wait_held_reads sleeps
      // on the same condition variable. The wait gives up the hold mutex, which lets further reads
      // park too. It has no time limit, so a test that holds calls must release them.
      ++held_reads_;
      hold_changed_.notify_all();
      hold_changed_.wait(hold, [&] { return released_; });
    }
    return status;
  }
  std::vector<collect::CollectFolderNode> list_collect_folders() override { return folders; }
  std::vector<std::string> list_collect_tags() override { return tags; }
  // The history in shown only grows, while on_screen holds a copy of the latest prompt and is
  // replaced by the next one.
  void show_pairing_code(const collect::PairingPrompt& p) override {
    std::lock_guard lock(mutex);
    shown.push_back({p.client_name, p.code, p.others_asked, p.asker});
    on_screen = shown.back();
  }
  // Each call counts, even with no prompt on screen; the history of shown codes stays.
  void close_pairing_prompt() override {
    std::lock_guard lock(mutex);
    ++closed;
    on_screen.reset();
  }
  // Fails until a folder is set, for example by save_into. The field is read without the mutex, so
  // set it before requests can ask for it.
  std::expected<collect::AutoDownloadDir, std::string> auto_collect_download_dir() override {
    if (download_dir) return *download_dir;
    return std::unexpected(std::string("app not ready"));
  }
  void announce_collect_batch(const std::vector<std::int64_t>& added,
                              const std::vector<std::int64_t>& duplicates) override {
    std::lock_guard lock(mutex);
    batches.emplace_back(added, duplicates);
  }
  // Keeps the ids of the last call alone, unlike batches, which gathers every announcement.
  bool reveal_collected_items(const std::vector<std::int64_t>& ids) override {
    std::lock_guard lock(mutex);
    revealed = ids;
    return reveal_answer;
  }
  // Refuses by default: a test must clear folder_error to get a folder. Every folder then has id
  // 42, whatever its name or parent.
  std::expected<collect::CollectFolderNode, std::string> create_collect_folder(std::optional<std::int64_t> parent,
                                                                               const std::string& name) override {
    std::lock_guard lock(mutex);
    if (folder_error) return std::unexpected(*folder_error);
    return collect::CollectFolderNode{42, parent, name};
  }

  // One locked folder among the ids refuses the whole request; an empty list passes.
  std::optional<std::string> refuse_collect_folders(const std::vector<std::int64_t>& ids) override {
    std::lock_guard lock(mutex);
    for (std::int64_t id : ids)
      if (std::find(locked_folders.begin(), locked_folders.end(), id) != locked_folders.end())
        return std::string("folder is locked");
    return std::nullopt;
  }
  // Every query is recorded, matched or not. The match is a case-sensitive substring search in the
  // item's URL.
  std::optional<collect::CollectSaved> check_collect_duplicate(const std::filesystem::path& saved,
                                                               const collect::CollectedMeta& meta) override {
    std::lock_guard lock(mutex);
    checked.push_back({saved, meta});
    if (duplicate_of_url && meta.url.find(*duplicate_of_url) != std::string::npos) return collect::CollectSaved{7, {}};
    return std::nullopt;
  }
  std::expected<collect::CollectSaved, std::string> add_collected_file(const std::filesystem::path& saved,
                                                                       const collect::CollectedMeta& meta) override {
    // The wait comes before the main mutex is taken, so parked saves don't block the other
    // recording calls.
    if (hold_saves) {
      // Each save stays in its worker until the test lets them all go.
      std::unique_lock hold(hold_mutex_);
      ++held_;
      hold_changed_.notify_all();
      hold_changed_.wait(hold, [&] { return released_; });
    }
    std::lock_guard lock(mutex);
    // Recorded before the refusal is checked, so refused saves appear here and use up a number.
    // The first save gets id 101; if it was refused, the next accepted one gets 102.
    added.push_back({saved, meta});
    if (refuse_add) return std::unexpected(*refuse_add);
    return collect::CollectSaved{100 + static_cast<std::int64_t>(added.size()), {}};
  }

  std::expected<collect::SavedCollectBookmark, std::string> add_collected_bookmark(
      const collect::CollectedMeta& meta, const std::optional<collect::CollectCover>& cover) override {
    std::lock_guard lock(mutex);
    // Numbered in the same way from 201, failed attempts included. The flag is false for the first
    // bookmark and true from the second on.
    bookmarks.push_back({meta, cover});
    if (bookmark_error) return std::unexpected(*bookmark_error);
    return collect::SavedCollectBookmark{200 + static_cast<std::int64_t>(bookmarks.size()), bookmarks.size() > 1, {}};
  }

  // Saves go into `folder`, made now, as the folder the application had already.
  void save_into(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    download_dir = collect::AutoDownloadDir{folder.string(), false};
  }

  // Until `n` saves are held, at most ten seconds.
  bool wait_held_saves(int n) {
    std::unique_lock hold(hold_mutex_);
    return hold_changed_.wait_for(hold, std::chrono::seconds(10), [&] { return held_ >= n; });
  }
  int held_saves() {
    std::lock_guard hold(hold_mutex_);
    return held_;
  }
  bool wait_held_reads(int n) {
    std::unique_lock hold(hold_mutex_);
    return hold_changed_.wait_for(hold, std::chrono::seconds(10), [&] { return held_reads_ >= n; });
  }
  int held_reads() {
    std::lock_guard hold(hold_mutex_);
    return held_reads_;
  }
  // Lets go of held status reads as well as saves, since both wait on one flag. The flag stays
  // set, so later calls pass straight through.
  void release_saves() {
    std::lock_guard hold(hold_mutex_);
    released_ = true;
    hold_changed_.notify_all();
  }

  int closed_count() {
    std::lock_guard lock(mutex);
    return closed;
  }
  std::vector<Shown> shown_codes() {
    std::lock_guard lock(mutex);
    return shown;
  }
  // What the user sees now.
  std::optional<Shown> prompt() {
    std::lock_guard lock(mutex);
    return on_screen;
  }

  collect::CollectServerInfo status{"0.1.0", "Ảnh nhà", std::nullopt, false, std::nullopt};
  std::vector<collect::CollectFolderNode> folders;
  std::vector<std::string> tags;
  std::optional<collect::AutoDownloadDir> download_dir;
  std::vector<std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>> batches;
  std::vector<std::int64_t> revealed;
  bool reveal_answer = false;
  std::optional<std::string> folder_error = std::string("app not ready");
  std::vector<std::pair<collect::CollectedMeta, std::optional<collect::CollectCover>>> bookmarks;
  std::optional<std::string> bookmark_error;
  std::optional<std::string> duplicate_of_url;  // a URL holding it is a duplicate of item 7
  std::optional<std::string> refuse_add;
  std::vector<std::int64_t> locked_folders;  // folders whose items are refused
  std::vector<std::pair<std::filesystem::path, collect::CollectedMeta>> checked, added;
  std::mutex mutex;
  std::vector<Shown> shown;
  std::optional<Shown> on_screen;
  int closed = 0;
  bool hold_saves = false;  // set before the server starts
  bool hold_reads = false;  // likewise, for the status

 private:
  std::mutex hold_mutex_;
  std::condition_variable hold_changed_;
  int held_ = 0;
  int held_reads_ = 0;
  bool released_ = false;
};

}  // namespace marlun::testing
