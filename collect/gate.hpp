#pragma once
// Every request passes the same checks in a fixed order before a route sees
// it: the Host must name this server (so a rebound DNS name cannot reach
// it), an Origin must be the extension's, and all but a few routes need a
// paired client's token. The first check that fails decides the answer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/http.hpp"
#include "core/net/loopback_server.hpp"

namespace marlun::collect {

struct CollectServer;

inline constexpr std::string_view kYoutubeEmbedHost = "www.youtube-nocookie.com";
inline constexpr std::string_view kVimeoEmbedHost = "player.vimeo.com";

bool check_collect_host_header(const CollectRequest& request, std::uint16_t port);
// The player address for a path after "/embed/", or none for any other shape.
std::optional<std::string> embed_player_address(std::string_view rest);
std::string embed_page_bytes(std::string_view player_address);

// Judges the bytes of one connection: answers at once what the gate decides,
// and hands to a worker what needs the host, the token file or a lock.
class CollectProtocol final : public net::LoopbackProtocol {
 public:
  explicit CollectProtocol(std::shared_ptr<CollectServer> server) : server_(std::move(server)) {}
  net::LoopbackVerdict judge(std::string& received, bool ended) override;
  net::LoopbackVerdict judge_from(std::string& received, bool ended, const net::LoopbackPeer& peer) override;
  std::string late_reply() override;
  std::string busy_reply() override;

 private:
  std::shared_ptr<CollectServer> server_;
};

}  // namespace marlun::collect
