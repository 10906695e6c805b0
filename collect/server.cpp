/*
 * Brings the collect server up on the loopback interface, ties its life to a movable handle, and
 * can ask a port whether such a server answers there. The start reads the saved tokens, fills one
 * shared state object, then gives the network loop a factory whose protocol objects hold that same
 * state. The handle keeps state and loop together; stopping first raises the fetch stop flag, then
 * stops the loop. The probe stands apart and uses plain sockets under one deadline.
 */
#include "collect/server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "collect/gate.hpp"
#include "core/base/diag.hpp"
#include "core/net/loopback_server.hpp"
#include "platform/os/open_files.hpp"
#include "platform/os/socket_peer.hpp"

namespace marlun::collect {

CollectHandle::CollectHandle(std::shared_ptr<CollectServer> server, std::unique_ptr<net::LoopbackServer> loop)
    : server_(std::move(server)), loop_(std::move(loop)) {}
CollectHandle::~CollectHandle() { stop(); }
CollectHandle::CollectHandle(CollectHandle&&) noexcept = default;
// The server this handle already runs is stopped before its pointers are replaced; the identity
// check keeps a self-assignment from stopping it.
CollectHandle& CollectHandle::operator=(CollectHandle&& other) noexcept {
  if (this != &other) {
    stop();
    server_ = std::move(other.server_);
    loop_ = std::move(other.loop_);
  }
  return *this;
}

// A moved-from handle has two null pointers, so its destructor passes through here without effect.
void CollectHandle::stop() {
  // Transfers in progress end at their next poll, so the stop does not wait out a download.
  if (server_) server_->fetch.stop->store(true);
  if (loop_) loop_->stop();
}

std::expected<CollectHandle, CollectStartError> start_collect_server(CollectConfig config,
                                                                     std::shared_ptr<CollectHost> host,
                                                                     Workers& workers, PairingWorld world,
                                                                     CollectTimings timings,
                                                                     const net::LoopbackServer::LoopRunner& run_loop) {
  auto server = std::make_shared<CollectServer>();
  // Built before `config` is moved into the state below; after that move only `server->config`
  // holds the settings.
  const std::filesystem::path tokens_path = config.data_dir / kTokensFileName;
  TokensRead tokens = read_token_file(tokens_path);
  std::vector<TokenEntry> paired;
  if (auto* entries = std::get_if<std::vector<TokenEntry>>(&tokens)) {
    paired = std::move(*entries);
  } else if (auto* bad = std::get_if<TokensUnparsable>(&tokens)) {
    // A file that does not parse costs only the pairings: the start goes on with an empty list.
    // One that cannot be read ends the start instead.
    diag::warn("[collect]", fmt::format("collect-tokens.json unreadable, ignoring: {}", bad->reason));
  } else if (auto* unreadable = std::get_if<TokensUnreadable>(&tokens)) {
    return std::unexpected(
        CollectStartError{CollectStartError::Kind::StateDir,
                          fmt::format("state dir: {}: {}", tokens_path.string(), unreadable->message)});
  }
  server->tokens.reset(tokens_path, std::move(paired));
  server->config = std::move(config);
  server->host = std::move(host);
  server->world = std::move(world);
  server->workers = &workers;
  server->body_time = timings.body_time;
  server->head_time = timings.head_time;
  server->tokenless_slots = timings.tokenless_slots;
  // The other accounts' share is counted within the tokenless one, so it may not exceed it: 2 of 4
  // stays 2, but with one tokenless slot it becomes 1.
  server->other_account_slots = std::min(timings.other_account_slots, timings.tokenless_slots);
  server->fetch.http_client = make_fetch_client(server->config.fetch_loopback, server->config.fetch_ca);
  server->fetch.allow_loopback = server->config.fetch_loopback;
  server->fetch.max_file_bytes = server->config.max_file_bytes;

  net::LoopbackSettings settings;
  settings.first_port = server->config.first_port;
  settings.port_count = server->config.port_count;
  settings.max_in_service = timings.max_in_service;
  settings.max_per_client = timings.max_per_client;
  settings.max_waiting_per_client = timings.max_waiting_per_client;
  settings.judge_time = timings.head_time;
  settings.max_unfinished = timings.max_unfinished;
  settings.open_file_limit = platform::open_file_limit;
  settings.account_of = platform::door_peer_account;
  // A head, then a pairing body; a paired client's body may be larger
  // (kMaxBodyBytes), once its token has been judged.
  settings.max_received = kMaxHeadBytes + 4096 + kMaxPairBodyBytes;
  settings.thread_name = "quarn-collect";
  settings.worker_name = "quarn-collect-req";
  // Receives the port actually bound, which the handle and the log line below read from the state.
  // Timers the caller put into `world` win over the loop's own. The lambda refers to the local
  // `server`, so it must not be called after this function returns; the protocol gets its own
  // shared pointer.
  auto make_protocol = [&server](std::uint16_t port, net::LoopbackServer::Timers timers) {
    server->port = port;
    if (!server->world.after) server->world.after = std::move(timers);
    return std::make_shared<CollectProtocol>(server);
  };
  auto loop = net::LoopbackServer::start(settings, make_protocol, workers, run_loop);
  if (!loop) {
    if (auto* none = std::get_if<net::NoFreePort>(&loop.error())) {
      // The range's own last port: its end is the first port past it.
      const std::uint32_t last = none->end > none->first ? none->end - 1 : none->first;
      return std::unexpected(CollectStartError{CollectStartError::Kind::NoFreePort,
                                               fmt::format("no free port in 127.0.0.1:{}..{}", none->first, last)});
    }
    return std::unexpected(CollectStartError{CollectStartError::Kind::StateDir,
                                             fmt::format("state dir: {}", std::get<std::string>(loop.error()))});
  }
  diag::info("[collect]", fmt::format("quarn-collect listening on 127.0.0.1 port={}", server->port));
  return CollectHandle(server, std::move(*loop));
}

std::chrono::milliseconds collect_body_time(const CollectServer& server, std::uint64_t bytes,
                                            std::chrono::milliseconds most) {
  // At most 2^44 s, which milliseconds hold.
  const auto per_mib = std::chrono::seconds(static_cast<std::int64_t>(bytes / (1024 * 1024)));
  // With a head time of 10 s, a 64 MiB body gets 74 s and one under 1 MiB just the 10 s, since the
  // division drops the remainder.
  return std::min(most, server.head_time + std::chrono::duration_cast<std::chrono::milliseconds>(per_mib));
}

std::expected<void, std::string> clear_collect_tokens(CollectServer& server) { return server.tokens.clear(); }

bool answers_as_collect_door(std::uint16_t port, std::chrono::milliseconds patience) {
  // One deadline covers connecting and all reads together, so a peer that sends a byte now and
  // then cannot stretch the wait.
  const auto end = std::chrono::steady_clock::now() + patience;
  const auto left = [&] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // Never negative, because poll takes a negative timeout as waiting forever; at 0 it only looks
    // once.
    return static_cast<int>(std::max<std::int64_t>(ms.count(), 0));
  };
  // Non-blocking, so that connect returns at once and the waiting is done by poll, within the
  // deadline.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // A socket also turns writable when its connection fails, so SO_ERROR decides whether it was
    // made.
    connected =
        ::poll(&p, 1, left()) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  // "Connection: close" asks the server to end the connection after its reply, which lets the read
  // loop finish before the patience runs out.
  const std::string ping =
      fmt::format("GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port);
  // A partly sent request counts as no answer. MSG_NOSIGNAL turns a write to a closed connection
  // into an error instead of a SIGPIPE that would end the process.
  if (connected && ::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ping.size())) {
    char piece[1024];
    // Ends at the peer's close, an error, the deadline or once 4096 bytes are in; the last piece
    // may carry the reply up to 5119 bytes.
    for (pollfd p{fd, POLLIN, 0}; reply.size() < 4096 && ::poll(&p, 1, left()) == 1;) {
      const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
      if (n <= 0) break;
      reply.append(piece, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  // Judges whatever arrived, however the loop ended. The body must follow the head's blank line
  // and match exactly, so another program's 200 reply does not pass, nor does an empty one.
  return reply.starts_with("HTTP/1.1 200 ") && reply.ends_with("\r\n\r\n{\"app\":\"marlun-quarn\"}");
}

}  // namespace marlun::collect
