#pragma once
// Which program holds the far end of a TCP connection made to this process
// over the loopback interface. Linux tells a socket's inode and owner to
// whoever asks (the socket-diagnostics netlink); the process that holds the
// socket has it among its open descriptors in /proc/<pid>/fd.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace marlun::platform {

struct LoopbackEnd {
  std::uint32_t address = 0;  // IPv4 in host order (127.x.x.x)
  std::uint16_t port = 0;
};

class LoopbackPeers {
 public:
  // The executable's path of a process of this user that holds the socket at
  // `peer`, connected to this computer's 127.0.0.1 at `server_port`; none
  // when there is no such socket, it belongs to another user, or no process
  // can be seen holding it.
  std::optional<std::string> program_of(LoopbackEnd peer, std::uint16_t server_port);

 private:
  std::optional<long> holder_of(unsigned long inode);

  std::mutex mutex_;
  // Processes that held earlier peers, newest first: a client that asks
  // again is found without a walk through every process.
  std::vector<long> recent_;
};

}  // namespace marlun::platform
