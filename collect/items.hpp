#pragma once
// The routes behind a paired client's token that add items or change the
// library: URLs downloaded into the download folder and added with their
// metadata, a new virtual folder, and the items to show in the main window.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "collect/host.hpp"
#include "collect/http.hpp"
#include "core/json/value.hpp"
#include "core/net/loopback_server.hpp"

namespace marlun::collect {

struct CollectServer;

// What an item brings besides its address: flat keys of the enclosing object.
struct ItemMeta {
  std::optional<std::string> page_url;
  std::optional<std::string> title;
  std::vector<std::string> tags;
  std::vector<std::int64_t> vfolder_ids;
  std::optional<std::uint8_t> rating;
  std::optional<std::string> note;
};

std::expected<CollectedMeta, std::string> normalize_collected_meta(const ItemMeta& meta, std::string url);
// The first 10,000 characters; none when that is blank.
std::optional<std::string> clip_optional_text(const std::optional<std::string>& text);

// The trimmed name, or the route's refusal.
std::expected<std::string, std::string> check_folder_name(std::string_view name);

// What the picture-site panel saves: the first of at most four candidate
// addresses that downloads, added with `meta` (its title also the name hint)
// and answered with the batch reply the extension would get; or the error
// text ("no url", the folder's refusal, the last download's failure).
std::expected<json::Value, std::string> save_url_into_library(CollectServer& server,
                                                              const std::vector<std::string>& candidates,
                                                              const std::string& referer, const ItemMeta& meta);

CollectReply handle_add_from_urls(CollectServer& server, std::string_view body);
CollectReply handle_add_from_data(CollectServer& server, std::string_view body);
// Whether an address serves a picture or a video, from its first 32 bytes at most.
// The add-from-bytes body's length from Content-Length, or the refusal
// (411, 413) given before anything of the body is read.
std::expected<std::uint64_t, CollectReply> add_from_bytes_length(const CollectRequest& request,
                                                                 std::uint64_t max_file_bytes);
// The time an add-from-bytes body of `content_length` bytes has, from its
// handler's start: the body's time and a second more per full 10 MiB.
std::chrono::milliseconds add_from_bytes_time(const CollectServer& server, std::uint64_t content_length);
// A length-prefixed head, then the file, streamed into the download folder
// as it arrives.
CollectReply handle_add_from_bytes(CollectServer& server, const CollectRequest& request, std::uint64_t content_length,
                                   net::LoopbackBody& body);
CollectReply handle_collect_probe(CollectServer& server, std::string_view body);
CollectReply handle_add_bookmark(CollectServer& server, std::string_view body);
CollectReply handle_create_folder(CollectServer& server, std::string_view body);
CollectReply handle_reveal_items(CollectServer& server, std::string_view body);

}  // namespace marlun::collect
