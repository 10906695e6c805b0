#pragma once
// Who holds the far end of a TCP connection made to this process over the
// loopback interface. Linux tells a socket's inode and owning account to
// whoever asks (the socket-diagnostics netlink); a process of this account
// that holds the socket has it among its open descriptors in /proc/<pid>/fd.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/loopback_admission.hpp"

namespace marlun::platform {

struct LoopbackEnd {
  std::uint32_t address = 0;  // IPv4 in host order (127.x.x.x)
  std::uint16_t port = 0;
};

// Who asks over a loopback connection, as far as the system tells.
struct PeerProgram {
  enum class Account {
    Own,      // the account this process runs as
    Other,    // another account: its processes are not ours to look into
    Unknown,  // the socket could not be found
  };
  Account account = Account::Unknown;
  std::uint32_t uid = 0;     // of the socket's owner (Own, Other)
  std::string account_name;  // Other: the user name, when the system has one
  std::string path;          // Own: the executable, empty when no process could be seen holding it
  // Who counts as one asker. A file that only root could have put where it
  // is (the file and every folder above it root's and writable by no one
  // else) is a program of its own, whatever name reaches it; every other file
  // of this account is one program with all the others, since anyone can
  // copy a program under as many new names as they like. Each other account
  // is one asker, and so is this account's program that cannot be seen.
  std::string identity;

  bool own_account() const { return account == Account::Own; }
  bool other_account() const { return account == Account::Other; }
  // The root-owned rule above held for its file.
  bool system_program() const;
};

// The identity of the executable at `path` whose file is `file` (as fstat or
// stat of /proc/<pid>/exe gives it).
std::string program_identity(const std::string& path, const struct stat& file);

inline constexpr std::string_view kUnplacedProgram = "a program outside the system's folders";
inline constexpr std::string_view kUnseenProgram = "a program of this account that cannot be seen";
inline constexpr std::string_view kUnknownAccount = "a connection of no known account";
// Other accounts' identities: this and the account number.
inline constexpr std::string_view kAccountPrefix = "account ";

// The owner and inode of the TCP socket bound at `peer` and connected to
// 127.0.0.1:server_port, none when there is no such socket.
struct SocketOwner {
  std::uint32_t uid = 0;
  unsigned long inode = 0;
};
using SocketLookup = std::function<std::optional<SocketOwner>(LoopbackEnd peer, std::uint16_t server_port)>;
std::optional<SocketOwner> find_loopback_socket(LoopbackEnd peer, std::uint16_t server_port);

// The same as a loopback door's accept asks it (net::AccountLookup): this
// account's, another's, or unknown when the socket is not found (or is gone
// already: a connection closed before its accept was looked at).
net::PeerAccount door_peer_account(std::uint32_t address, std::uint16_t port, std::uint16_t server_port);

// A socket listening for TCP on one of a range of ports, or bound there
// without listening, on 127.0.0.1 or on every address (IPv4 or IPv6), which
// keeps this program from that port.
struct PortListener {
  std::uint16_t port = 0;
  std::uint32_t uid = 0;
  std::string account_name;  // the user name, when the system has one
};
// Those of ports first to end (exclusive), by port, each port and account once.
std::vector<PortListener> find_port_listeners(std::uint16_t first, std::uint32_t end);

struct LoopbackPeerSettings {
  SocketLookup find_socket;  // empty: find_loopback_socket
  // How long the walk through this account's processes may take before the
  // asker counts as a program that cannot be seen.
  std::chrono::milliseconds walk_budget{50};
  std::function<std::chrono::steady_clock::time_point()> clock;  // empty: the steady clock
};

class LoopbackPeers {
 public:
  explicit LoopbackPeers(LoopbackPeerSettings settings = {}) : settings_(std::move(settings)) {}

  // Who holds the socket at `peer`, connected to this computer's 127.0.0.1
  // at `server_port`. Look-ups run side by side.
  PeerProgram program_of(LoopbackEnd peer, std::uint16_t server_port);
  // The account alone, which needs no walk through the processes: one
  // question to the kernel.
  PeerProgram::Account account_of(LoopbackEnd peer, std::uint16_t server_port);

 private:
  std::optional<long> holder_of(unsigned long inode);

  LoopbackPeerSettings settings_;
  std::mutex mutex_;  // guards recent_ only
  // Processes that held earlier peers, newest first: a client that asks
  // again is found without a walk through every process.
  std::vector<long> recent_;
};

}  // namespace marlun::platform
