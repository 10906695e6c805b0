#pragma once
// Which program holds the far end of a TCP connection made to this process
// over the loopback interface. Linux tells a socket's inode and owner to
// whoever asks (the socket-diagnostics netlink); the process that holds the
// socket has it among its open descriptors in /proc/<pid>/fd.

#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlun::platform {

struct LoopbackEnd {
  std::uint32_t address = 0;  // IPv4 in host order (127.x.x.x)
  std::uint16_t port = 0;
};

struct PeerProgram {
  std::string path;  // of the executable
  // Who counts as one program. A file that only root could have put where it
  // is (the file and every folder above it root's and writable by no one
  // else) is a program of its own, whatever name reaches it; every other file
  // is one program with all the others, since anyone can copy a program
  // under as many new names as they like.
  std::string identity;
};

// The identity of the executable at `path` whose file is `file` (as fstat or
// stat of /proc/<pid>/exe gives it).
std::string program_identity(const std::string& path, const struct stat& file);

inline constexpr std::string_view kUnplacedProgram = "a program outside the system's folders";

class LoopbackPeers {
 public:
  // The executable of a process of this user that holds the socket at
  // `peer`, connected to this computer's 127.0.0.1 at `server_port`; none
  // when there is no such socket, it belongs to another user, or no process
  // can be seen holding it.
  std::optional<PeerProgram> program_of(LoopbackEnd peer, std::uint16_t server_port);

 private:
  std::optional<long> holder_of(unsigned long inode);

  std::mutex mutex_;
  // Processes that held earlier peers, newest first: a client that asks
  // again is found without a walk through every process.
  std::vector<long> recent_;
};

}  // namespace marlun::platform
