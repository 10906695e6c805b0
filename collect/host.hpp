#pragma once
// What the collect server needs of the application, and nothing more: the
// server knows no database, window or event. The server calls these from its
// worker threads and its I/O thread, concurrently.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "platform/os/socket_peer.hpp"

namespace marlun::collect {

struct CollectServerInfo {
  std::string app_version;
  std::string library_name;
  std::optional<std::string> download_dir;
  bool download_dir_auto = false;
  std::optional<std::string> download_dir_proof;
};
constexpr auto json_record(const CollectServerInfo*) {
  using S = CollectServerInfo;
  return json::record<S>(
      "struct CollectServerInfo", json::field<&S::app_version>("appVersion"),
      json::field<&S::library_name>("libraryName"), json::field<&S::download_dir>("downloadDir"),
      json::field<&S::download_dir_auto>("downloadDirAuto"),
      json::field<&S::download_dir_proof>("downloadDirProof", json::Missing::Absent, json::WriteNone::Skip));
}

struct CollectFolderNode {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::string name;
  friend bool operator==(const CollectFolderNode&, const CollectFolderNode&) = default;
};
constexpr auto json_record(const CollectFolderNode*) {
  using F = CollectFolderNode;
  return json::record<F>("struct CollectFolderNode", json::field<&F::id>("id"), json::field<&F::parent_id>("parentId"),
                         json::field<&F::name>("name"));
}

// The code the prompt shows, and who it is for.
struct PairingPrompt {
  std::string client_name;
  std::string code;
  platform::PeerProgram asker;
  // Another program asked too, so the prompt warns that one may be asking in
  // the extension's name; told again when that becomes so.
  bool others_asked = false;
};

struct AutoDownloadDir {
  std::string path;
  bool created = false;
};

// An item's metadata from the extension, cleaned: tags without controls,
// repeats or blanks, texts clipped and never blank, rating 0..5.
struct CollectedMeta {
  std::string url;
  std::vector<std::string> tags;
  std::vector<std::int64_t> vfolder_ids;
  std::optional<std::string> page_url;
  std::optional<std::string> title;
  std::optional<std::string> note;
  std::optional<std::uint8_t> rating;
};

struct CollectCover {
  std::string bytes;
  std::string ext;  // "jpg", "png", "gif" or "webp", from the bytes
};

// The item a save made or found, and the folders of the request it did not
// join: a folder that a closed lock hides counts as one that does not exist,
// so that the answer keeps the lock's secret.
struct CollectSaved {
  std::int64_t id = 0;
  std::vector<std::int64_t> folders_not_joined;
};

struct SavedCollectBookmark {
  std::int64_t id = 0;
  bool duplicate = false;
  std::vector<std::int64_t> folders_not_joined;
};

class CollectHost {
 public:
  virtual ~CollectHost() = default;
  virtual CollectServerInfo report_collect_status() = 0;
  virtual std::vector<CollectFolderNode> list_collect_folders() = 0;
  virtual std::vector<std::string> list_collect_tags() = 0;
  // The prompt shows this code from now on, until told another or closed.
  virtual void show_pairing_code(const PairingPrompt& prompt) = 0;
  virtual void close_pairing_prompt() = 0;
  virtual std::expected<AutoDownloadDir, std::string> auto_collect_download_dir() = 0;
  virtual void announce_collect_batch(const std::vector<std::int64_t>& added,
                                      const std::vector<std::int64_t>& duplicates) = 0;
  virtual bool reveal_collected_items(const std::vector<std::int64_t>& ids) = 0;
  virtual std::expected<CollectFolderNode, std::string> create_collect_folder(std::optional<std::int64_t> parent_id,
                                                                              const std::string& name) = 0;
  // Why an item may not join these virtual folders (a closed lock guards one
  // of them), or none. Asked before anything is saved, so that a refused item
  // leaves neither a file nor an item behind.
  virtual std::optional<std::string> refuse_collect_folders(const std::vector<std::int64_t>& vfolder_ids) = 0;
  // The item that already holds this address or these bytes, given the
  // meta's tags and folders first; none when there is none.
  virtual std::optional<CollectSaved> check_collect_duplicate(const std::filesystem::path& saved,
                                                              const CollectedMeta& meta) = 0;
  // The new item of a file saved in the download folder, with its metadata.
  virtual std::expected<CollectSaved, std::string> add_collected_file(const std::filesystem::path& saved,
                                                                      const CollectedMeta& meta) = 0;
  // A web page as a bookmark item; an address already saved gives its item back unchanged.
  virtual std::expected<SavedCollectBookmark, std::string> add_collected_bookmark(
      const CollectedMeta& meta, const std::optional<CollectCover>& cover) = 0;
};

}  // namespace marlun::collect
