#pragma once
// The AI agent bridge: a loopback TCP door for an agent on this computer.
// The agent finds the port and a fresh token in `ai-bridge.json`, sends one
// request line and reads one reply line. Nothing is changed here: every
// request goes to the application's confirmation host, one at a time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ai/request.hpp"
#include "core/base/threads.hpp"
#include "core/net/loopback_server.hpp"

namespace marlun::ai {

struct BridgeReply {
  enum class Kind : std::uint8_t { Done, Declined, Error };
  Kind kind = Kind::Error;
  std::uint64_t changed = 0;  // Done
  std::string text;           // Declined: the reason; Error: the message

  static BridgeReply done(std::uint64_t n) { return {Kind::Done, n, {}}; }
  static BridgeReply declined(std::string reason) { return {Kind::Declined, 0, std::move(reason)}; }
  static BridgeReply error(std::string message) { return {Kind::Error, 0, std::move(message)}; }
  friend bool operator==(const BridgeReply&, const BridgeReply&) = default;
};

// {"status":"done","changed":N} and the others, with the line feed.
std::string bridge_reply_line(const BridgeReply& reply);

// The application's side. Called from the bridge's request threads, never
// two calls at once; blocks until the outcome is known.
class AiConfirmHost {
 public:
  virtual ~AiConfirmHost() = default;
  virtual BridgeReply confirm_ai_edit_request(const std::string& library, const EditRequest& request,
                                              std::chrono::steady_clock::time_point deadline) = 0;
};

inline constexpr std::string_view kBridgeFileName = "ai-bridge.json";
// The reason of a request refused by the user, or by the program's end while it waited.
inline constexpr std::string_view kDeclinedAtExit = "the user pressed Decline";
inline constexpr std::size_t kMaxLineBytes = 65'536;  // before the line feed

struct AiBridgeSettings {
  // From accept to the host's answer; the line, however it trickles in,
  // must come within it too.
  std::chrono::milliseconds request_time{50'000};
  // The longest wait for the line's next bytes.
  std::chrono::milliseconds receive_time{5'000};
  // Whole lines handled at once.
  std::size_t max_in_service = 4;
  // Lines still arriving, kept apart from those: a newcomer beyond them
  // pushes out the oldest, whatever its age. At most the doors' share of the
  // descriptors the process may open (net::kDoorDescriptorShare).
  std::size_t max_unfinished = 4096;
};

// The shared part of one running bridge, what its request threads hold.
struct BridgeShared {
  std::string token;
  std::shared_ptr<AiConfirmHost> host;
  AiBridgeSettings settings;
  std::mutex request_lock;  // guards no data: its holder may ask the host
};

// Judges one connection's bytes on the I/O thread; the host is asked on a
// request thread.
class AiBridgeProtocol final : public net::LoopbackProtocol {
 public:
  explicit AiBridgeProtocol(std::shared_ptr<BridgeShared> shared) : shared_(std::move(shared)) {}
  net::LoopbackVerdict judge(std::string& received, bool ended) override;
  net::LoopbackVerdict judge_since(std::string& received, bool ended,
                                   std::chrono::steady_clock::time_point accepted) override;
  std::string late_reply() override { return {}; }
  std::string busy_reply() override;

 private:
  std::shared_ptr<BridgeShared> shared_;
};

// Equal length and every byte compared, whatever the first difference.
bool same_token(std::string_view a, std::string_view b);

// Releasing it stops the bridge: the port refuses, and the discovery file
// goes when it still holds this bridge's token.
class AiBridgeHandle {
 public:
  AiBridgeHandle(std::unique_ptr<net::LoopbackServer> server, std::string token, std::filesystem::path file);
  ~AiBridgeHandle();
  AiBridgeHandle(const AiBridgeHandle&) = delete;
  AiBridgeHandle& operator=(const AiBridgeHandle&) = delete;

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& file() const { return file_; }
  // Idempotent.
  void stop();

 private:
  std::unique_ptr<net::LoopbackServer> server_;
  std::string token_;
  std::filesystem::path file_;
  std::uint16_t port_ = 0;
};

// Binds 127.0.0.1 on a port the system picks, makes a token and writes
// `ai-bridge.json` (0600) into `data_dir`, made 0700 when missing. The error
// is the system's text.
std::expected<std::unique_ptr<AiBridgeHandle>, std::string> start_ai_bridge(
    const std::filesystem::path& data_dir, std::shared_ptr<AiConfirmHost> host, Workers& workers,
    const net::LoopbackServer::LoopRunner& run_loop = {}, AiBridgeSettings settings = {});

// The discovery file's content, as an agent reads it.
struct BridgeInfo {
  std::uint16_t port = 0;
  std::string token;
  std::uint32_t pid = 0;
};
std::string bridge_info_text(const BridgeInfo& info);
// An object in any key order (other keys skipped) or [port, token, pid].
std::expected<BridgeInfo, std::string> parse_bridge_info(std::string_view text);

}  // namespace marlun::ai
