#include "platform/os/socket_peer.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <tuple>

namespace marlun::platform {

namespace {

constexpr std::uint32_t kServerAddress = 0x7F000001;  // the server listens on 127.0.0.1 alone
constexpr std::size_t kRecentHolders = 8;

using Clock = std::chrono::steady_clock;

// A socket-diagnostics netlink socket that has sent the kernel a request for
// the TCP sockets of `family` in `states` (the one `id` names, or with
// NLM_F_DUMP in `flags` all of them), for the answer to be read from it; -1
// when none could be made or the request did not go.
int ask_tcp_sockets(int family, std::uint16_t flags, std::uint32_t states, const inet_diag_sockid& id) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return -1;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
  ask.request.sdiag_family = static_cast<std::uint8_t>(family);
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = states;
  ask.request.id = id;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof ask)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The walk's time: the clock is read once for each process and each descriptor looked at.
class Budget {
 public:
  Budget(const std::function<Clock::time_point()>& clock, std::chrono::milliseconds length)
      : clock_(clock), end_(now() + length) {}
  bool spent() const { return now() >= end_; }

 private:
  Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }
  const std::function<Clock::time_point()>& clock_;
  Clock::time_point end_;
};

}  // namespace

// One netlink socket a thread, kept for the thread's look-ups: a door's
// accept thread asks for every connection it takes, and a socket made and
// closed for each costs as much again as the question itself.
class DiagAsker {
 public:
  ~DiagAsker() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The one socket a request for `id` names, once, from a socket of its
  // own when the thread's is lost.
  std::optional<SocketOwner> ask(const inet_diag_sockid& id) {
    if (fd_ < 0 && !open()) return std::nullopt;
    const std::uint32_t seq = ++seq_;
    struct {
      nlmsghdr header;
      inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.header.nlmsg_seq = seq;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0U;
    ask.request.id = id;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd_, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof ask)) {
      reset();
      return std::nullopt;
    }
    // The kernel answers while it takes the request; an answer to an
    // earlier request given up is passed over.
    alignas(nlmsghdr) char answer[8192];
    for (int tries = 0; tries < 4; ++tries) {
      const ssize_t n = ::recv(fd_, answer, sizeof answer, 0);
      if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) {
        reset();
        return std::nullopt;
      }
      const auto* h = reinterpret_cast<const nlmsghdr*>(answer);
      if (!NLMSG_OK(h, static_cast<unsigned>(n)) || h->nlmsg_seq != seq) continue;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return std::nullopt;  // none such (an error message)
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      return SocketOwner{m->idiag_uid, m->idiag_inode};
    }
    reset();
    return std::nullopt;
  }
  bool open() {
    fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd_ < 0) return false;
    // The kernel answers at once; a wait past this means the answer was lost.
    const timeval patience{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    return true;
  }

 private:
  void reset() {
    ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  std::uint32_t seq_ = 0;
};

DiagAsker& thread_asker() {
  thread_local DiagAsker asker;
  return asker;
}

// Asks the kernel (the socket-diagnostics netlink, as ss does; reading
// /proc/net/tcp instead costs a pass over every socket of the machine). An
// IPv6 socket that reached 127.0.0.1 as ::ffff:127.0.0.1 is found as IPv4.
std::optional<SocketOwner> find_loopback_socket(LoopbackEnd peer, std::uint16_t server_port) {
  inet_diag_sockid id{};
  id.idiag_sport = htons(peer.port);
  id.idiag_dport = htons(server_port);
  id.idiag_src[0] = htonl(peer.address);
  id.idiag_dst[0] = htonl(kServerAddress);
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return thread_asker().ask(id);
}

net::PeerAccount door_peer_account(std::uint32_t address, std::uint16_t port, std::uint16_t server_port) {
  // Address 0: only the thread's socket, made now for the look-ups to come.
  if (address == 0) {
    (void)thread_asker().ask(inet_diag_sockid{});
    return net::PeerAccount::unknown();
  }
  const auto socket = find_loopback_socket(LoopbackEnd{address, port}, server_port);
  if (!socket || socket->inode == 0) return net::PeerAccount::unknown();
  return socket->uid == ::getuid() ? net::PeerAccount::own() : net::PeerAccount::other(socket->uid);
}

namespace {

std::string user_name_of(std::uint32_t uid);

// Every TCP socket of one address family that listens, or is bound without
// listening (which keeps the port from this program just as well), as the
// kernel lists them.
void dump_listeners(int family, std::uint16_t first, std::uint32_t end, std::vector<PortListener>& out) {
  constexpr unsigned kListen = 10;  // TCP_LISTEN
  // TCP_BOUND_INACTIVE, which kernels since 6.9 list when asked; older ones
  // ignore the bit.
  constexpr unsigned kBoundInactive = 13;
  const int fd = ask_tcp_sockets(family, NLM_F_DUMP, (1U << kListen) | (1U << kBoundInactive), {});
  if (fd < 0) return;
  alignas(nlmsghdr) char answer[32768];
  for (bool done = false; !done;) {
    const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    if (n <= 0) break;
    auto left = static_cast<unsigned>(n);
    for (const auto* h = reinterpret_cast<const nlmsghdr*>(answer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      const std::uint16_t port = ntohs(m->id.idiag_sport);
      if (port < first || port >= end) continue;
      // Only those that bar 127.0.0.1: bound there, to every address, or
      // (IPv6) to every address or to 127.0.0.1 in its mapped form.
      bool bars = false;
      if (family == AF_INET) {
        const std::uint32_t at = ntohl(m->id.idiag_src[0]);
        bars = at == 0 || at == kServerAddress;
      } else {
        const auto* w = m->id.idiag_src;
        bars = (w[0] == 0 && w[1] == 0 && w[2] == 0 && w[3] == 0) ||
               (w[0] == 0 && w[1] == 0 && w[2] == htonl(0xFFFF) && ntohl(w[3]) == kServerAddress);
      }
      if (bars) out.push_back(PortListener{port, m->idiag_uid, {}});
    }
  }
  ::close(fd);
}

enum class Held { Yes, No, OutOfTime };

Held holds(long pid, std::string_view link_text, const Budget& budget) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return Held::No;
  Held found = Held::No;
  char target[64];
  while (found == Held::No) {
    if (budget.spent()) {
      found = Held::OutOfTime;
      break;
    }
    const dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    if (e->d_name[0] == '.') continue;
    const ssize_t len = ::readlinkat(::dirfd(dir), e->d_name, target, sizeof target);
    if (len > 0 && std::string_view(target, static_cast<std::size_t>(len)) == link_text) found = Held::Yes;
  }
  ::closedir(dir);
  return found;
}

std::optional<std::string> executable_of(long pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(4096, '\0');
  const ssize_t len = ::readlink(link.c_str(), target.data(), target.size());
  if (len <= 0 || static_cast<std::size_t>(len) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(len));
  return target;
}

// Root's, and writable by no one else.
bool only_root_writes(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

std::string user_name_of(std::uint32_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4096> buffer{};
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr)
    return {};
  return found->pw_name;
}

}  // namespace

std::vector<PortListener> find_port_listeners(std::uint16_t first, std::uint32_t end) {
  std::vector<PortListener> out;
  dump_listeners(AF_INET, first, end, out);
  dump_listeners(AF_INET6, first, end, out);
  std::sort(out.begin(), out.end(), [](const PortListener& a, const PortListener& b) {
    return std::tie(a.port, a.uid) < std::tie(b.port, b.uid);
  });
  out.erase(
      std::unique(out.begin(), out.end(),
                  [](const PortListener& a, const PortListener& b) { return a.port == b.port && a.uid == b.uid; }),
      out.end());
  for (PortListener& l : out) l.account_name = user_name_of(l.uid);
  return out;
}

bool PeerProgram::system_program() const { return account == Account::Own && identity.starts_with("file "); }

std::string program_identity(const std::string& path, const struct stat& file) {
  const std::string unplaced(kUnplacedProgram);
  if (!S_ISREG(file.st_mode) || !only_root_writes(file) || path.empty() || path.front() != '/') return unplaced;
  // The name must still lead to the running file: one replaced or deleted
  // since, or seen through another mount namespace, is not placed.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0 || named.st_dev != file.st_dev || named.st_ino != file.st_ino) return unplaced;
  for (std::string folder = path.substr(0, path.rfind('/'));; folder = folder.substr(0, folder.rfind('/'))) {
    struct stat st {};
    if (::lstat(folder.empty() ? "/" : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !only_root_writes(st))
      return unplaced;
    if (folder.empty()) break;
  }
  return "file " + std::to_string(file.st_dev) + ":" + std::to_string(file.st_ino);
}

std::optional<long> LoopbackPeers::holder_of(unsigned long inode) {
  const Budget budget(settings_.clock, settings_.walk_budget);
  const std::string link_text = "socket:[" + std::to_string(inode) + "]";
  std::vector<long> recent;
  {
    std::lock_guard lock(mutex_);
    recent = recent_;
  }
  for (long pid : recent) {
    const Held held = holds(pid, link_text, budget);
    if (held == Held::Yes) return pid;
    if (held == Held::OutOfTime) return std::nullopt;
  }
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  const uid_t me = ::getuid();
  std::optional<long> found;
  while (!found && !budget.spent()) {
    const dirent* e = ::readdir(proc);
    if (e == nullptr) break;
    long pid = 0;
    const std::string_view name(e->d_name);
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size()) continue;
    // Another user's descriptors are not ours to read.
    struct stat st {};
    if (::fstatat(::dirfd(proc), e->d_name, &st, 0) != 0 || st.st_uid != me) continue;
    if (std::find(recent.begin(), recent.end(), pid) != recent.end()) continue;
    const Held held = holds(pid, link_text, budget);
    if (held == Held::Yes) found = pid;
    if (held == Held::OutOfTime) break;
  }
  ::closedir(proc);
  return found;
}

PeerProgram::Account LoopbackPeers::account_of(LoopbackEnd peer, std::uint16_t server_port) {
  auto socket =
      settings_.find_socket ? settings_.find_socket(peer, server_port) : find_loopback_socket(peer, server_port);
  if (!socket || socket->inode == 0) return PeerProgram::Account::Unknown;
  return socket->uid == ::getuid() ? PeerProgram::Account::Own : PeerProgram::Account::Other;
}

PeerProgram LoopbackPeers::program_of(LoopbackEnd peer, std::uint16_t server_port) {
  auto socket =
      settings_.find_socket ? settings_.find_socket(peer, server_port) : find_loopback_socket(peer, server_port);
  PeerProgram out;
  if (!socket || socket->inode == 0) {
    out.identity = std::string(kUnknownAccount);
    return out;
  }
  out.uid = socket->uid;
  if (socket->uid != ::getuid()) {
    out.account = PeerProgram::Account::Other;
    out.account_name = user_name_of(socket->uid);
    out.identity = std::string(kAccountPrefix) + std::to_string(socket->uid);
    return out;
  }
  out.account = PeerProgram::Account::Own;
  out.identity = std::string(kUnseenProgram);
  auto pid = holder_of(socket->inode);
  if (!pid) return out;
  {
    std::lock_guard lock(mutex_);
    recent_.erase(std::remove(recent_.begin(), recent_.end(), *pid), recent_.end());
    recent_.insert(recent_.begin(), *pid);
    if (recent_.size() > kRecentHolders) recent_.pop_back();
  }
  auto path = executable_of(*pid);
  // The running file itself, whatever has since become of its name.
  struct stat file {};
  const std::string exe = "/proc/" + std::to_string(*pid) + "/exe";
  if (!path || ::stat(exe.c_str(), &file) != 0) return out;
  out.path = std::move(*path);
  out.identity = program_identity(out.path, file);
  return out;
}

}  // namespace marlun::platform
