#include "collect/server.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "collect/gate.hpp"
#include "core/base/diag.hpp"
#include "core/net/loopback_server.hpp"
#include "platform/os/open_files.hpp"

namespace marlun::collect {

CollectHandle::CollectHandle(std::shared_ptr<CollectServer> server, std::unique_ptr<net::LoopbackServer> loop)
    : server_(std::move(server)), loop_(std::move(loop)) {}
CollectHandle::~CollectHandle() { stop(); }
CollectHandle::CollectHandle(CollectHandle&&) noexcept = default;
CollectHandle& CollectHandle::operator=(CollectHandle&& other) noexcept {
  if (this != &other) {
    stop();
    server_ = std::move(other.server_);
    loop_ = std::move(other.loop_);
  }
  return *this;
}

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
  const std::filesystem::path tokens_path = config.data_dir / kTokensFileName;
  TokensRead tokens = read_token_file(tokens_path);
  std::vector<TokenEntry> paired;
  if (auto* entries = std::get_if<std::vector<TokenEntry>>(&tokens)) {
    paired = std::move(*entries);
  } else if (auto* bad = std::get_if<TokensUnparsable>(&tokens)) {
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
  settings.max_unfinished = net::door_unfinished_bound(timings.max_unfinished, platform::open_file_limit());
  // A head, then a pairing body; a paired client's body may be larger
  // (kMaxBodyBytes), once its token has been judged.
  settings.max_received = kMaxHeadBytes + 4096 + kMaxPairBodyBytes;
  settings.thread_name = "quarn-collect";
  settings.worker_name = "quarn-collect-req";
  auto make_protocol = [&server](std::uint16_t port, net::LoopbackServer::Timers timers) {
    server->port = port;
    if (!server->world.after) server->world.after = std::move(timers);
    return std::make_shared<CollectProtocol>(server);
  };
  auto loop = net::LoopbackServer::start(settings, make_protocol, workers, run_loop);
  if (!loop) {
    if (auto* none = std::get_if<net::NoFreePort>(&loop.error()))
      return std::unexpected(
          CollectStartError{CollectStartError::Kind::NoFreePort,
                            fmt::format("no free port in 127.0.0.1:{}..{}", none->first, none->end)});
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
  return std::min(most, server.head_time + std::chrono::duration_cast<std::chrono::milliseconds>(per_mib));
}

std::expected<void, std::string> clear_collect_tokens(CollectServer& server) { return server.tokens.clear(); }

}  // namespace marlun::collect
