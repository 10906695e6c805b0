#pragma once
// The programs that ask the collect door, as the connection's other end names
// them: the browser of this account, a forger of this account, and other
// accounts' programs.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/socket_peer.hpp"

namespace marlun::collect {

inline constexpr std::string_view kBrowser = "/opt/browser/chrome";
inline constexpr std::string_view kForger = "/home/u/.cache/forger";

// A program of this account seen at `path`, counted as `identity` (its path when none).
inline platform::PeerProgram own_program(std::string_view path, std::string_view identity = {}) {
  platform::PeerProgram p;
  p.account = platform::PeerProgram::Account::Own;
  p.uid = 1000;
  p.path = std::string(path);
  p.identity = std::string(identity.empty() ? path : identity);
  return p;
}

// Another account's program, as the kernel names its socket's owner.
inline platform::PeerProgram other_account(std::uint32_t uid) {
  platform::PeerProgram p;
  p.account = platform::PeerProgram::Account::Other;
  p.uid = uid;
  p.identity = std::string(platform::kAccountPrefix) + std::to_string(uid);
  return p;
}

}  // namespace marlun::collect
