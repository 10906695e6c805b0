#pragma once
// The collect server: the browser extension's door into the application, an
// HTTP server on 127.0.0.1 at the first free port of 41620..41629. Its state
// is shared by the I/O thread, the request workers and the pairing timers,
// and lives as long as the longest of them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/auth.hpp"
#include "collect/fetch.hpp"
#include "collect/host.hpp"
#include "collect/pairing.hpp"
#include "core/base/threads.hpp"
#include "core/net/loopback_server.hpp"
#include "platform/os/socket_peer.hpp"

namespace marlun::collect {

struct CollectConfig {
  std::vector<std::string> allowed_origins;  // exact Origin texts
  std::filesystem::path data_dir;
  // Downloads may reach 127.0.0.0/8 (test peers only) and trust these
  // certificates besides the system's.
  bool fetch_loopback = false;
  std::optional<std::filesystem::path> fetch_ca;
  std::uint64_t max_file_bytes = 314'572'800;
  std::uint16_t first_port = 41620;
  std::uint16_t port_count = 10;
};

// Token-free bodies (pairing) are small and come within the head's time.
inline constexpr std::uint64_t kMaxPairBodyBytes = 16 * 1024;
// The shares of the slots in service that requests without a token take:
// all of them, and of those, other accounts' and unknown connections'.
inline constexpr std::string_view kTokenlessShare = "without a token";
inline constexpr std::string_view kOtherAccountsShare = "another account";

// A paired client's JSON body, read whole within kBodyTime.
inline constexpr std::uint64_t kMaxBodyBytes = 64 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kBodyTime{120'000};

struct CollectServer : std::enable_shared_from_this<CollectServer> {
  CollectConfig config;
  TokenList tokens;
  std::shared_ptr<CollectHost> host;
  PairingState pairing;
  PairingWorld world;
  platform::LoopbackPeers peers;
  std::uint16_t port = 0;
  FetchContext fetch;
  // Lends the download workers of the batches.
  Workers* workers = nullptr;
  // How long a paired client's body may take at most (add-from-bytes: one
  // more second per full 10 MiB, see add_from_bytes_time); see
  // collect_body_time.
  std::chrono::milliseconds body_time = kBodyTime;
  std::chrono::milliseconds head_time{10'000};
  // The slots in service that requests without a token may hold, and of
  // those, requests of other accounts or unknown connections.
  std::size_t tokenless_slots = 4;
  std::size_t other_account_slots = 2;
};

// A body is given the head's time and a second per MiB it declares, never
// more than `most`: a client trickling a small body gives its slot back as
// soon as a slow head would.
std::chrono::milliseconds collect_body_time(const CollectServer& server, std::uint64_t bytes,
                                            std::chrono::milliseconds most);

struct CollectStartError {
  enum class Kind { NoFreePort, StateDir };
  Kind kind = Kind::StateDir;
  std::string text;  // "no free port in 127.0.0.1:41620..41629", "state dir: ..."
};

// Releasing it stops the server: the port refuses from then on.
class CollectHandle {
 public:
  CollectHandle(std::shared_ptr<CollectServer> server, std::unique_ptr<net::LoopbackServer> loop);
  ~CollectHandle();
  CollectHandle(CollectHandle&&) noexcept;
  CollectHandle& operator=(CollectHandle&&) noexcept;

  std::uint16_t port() const { return server_->port; }
  const std::shared_ptr<CollectServer>& server() const { return server_; }
  // Ends the I/O thread and the pairing timers; returns when they are gone.
  void stop();

 private:
  std::shared_ptr<CollectServer> server_;
  std::unique_ptr<net::LoopbackServer> loop_;
};

// Timings of the loopback core; tests shorten them.
struct CollectTimings {
  std::chrono::milliseconds head_time{10'000};
  std::chrono::milliseconds body_time = kBodyTime;
  // Requests whose head is complete, served at once.
  std::size_t max_in_service = 32;
  // Of those, what one paired client (one token) may hold at once with its
  // POST requests, and as much again with its reads, each counted apart;
  // more wait for one of theirs, up to max_waiting_per_client, beyond which
  // they are told busy.
  std::size_t max_per_client = 8;
  std::size_t max_waiting_per_client = 32;
  // Of those, what requests without a token hold at most (pairing, the only
  // ones that need a worker), and of these, other accounts'.
  std::size_t tokenless_slots = 4;
  std::size_t other_account_slots = 2;
  // Heads still arriving, kept apart from those: a newcomer beyond them
  // pushes out the oldest (told it took too long). At most the doors' share
  // of the descriptors the process may open (net::kDoorDescriptorShare).
  std::size_t max_unfinished = 4096;
};

std::expected<CollectHandle, CollectStartError> start_collect_server(
    CollectConfig config, std::shared_ptr<CollectHost> host, Workers& workers, PairingWorld world = {},
    CollectTimings timings = {}, const net::LoopbackServer::LoopRunner& run_loop = {});

// Whether a collect door of this program answers its ping on
// 127.0.0.1:`port` within `patience`: a port held by a program that never
// answers (one that kept a door's socket after it ended, say) is not one.
bool answers_as_collect_door(std::uint16_t port, std::chrono::milliseconds patience);

// Forgets every paired client and deletes the token file; the list is empty
// even when the deletion fails.
std::expected<void, std::string> clear_collect_tokens(CollectServer& server);

}  // namespace marlun::collect
