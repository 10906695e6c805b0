#pragma once
// The application's side of the cull helper: the child started with piped
// input and output, the handshake, measure requests pipelined up to a window,
// replies read by the thread "cull-helper-read" under a deadline per wait.
// Every failure but the helper's own error text reads
// "cull-helper-failed: <detail>".

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/base/threads.hpp"
#include "cull/helper/protocol.hpp"
#include "platform/os/piped_child.hpp"

namespace marlun::cull::helper {

inline constexpr std::chrono::seconds kReplyDeadline{180};

struct HelperOptions {
  std::vector<std::string> args;  // after the program's path
  std::chrono::steady_clock::duration reply_deadline = kReplyDeadline;
};

// Replies in order, then the end of the helper's output.
class ReplyChannel {
 public:
  struct End {};
  using Message = std::variant<Reply, End>;
  void send(Message m);
  // None when the deadline passes first.
  std::optional<Message> receive(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Message> queue_;
};

// Reads reply lines from `fd` (closed at the end) into the channel; a line
// that does not decode is logged ("cull helper: bad line: {}") and skipped.
void read_helper_replies(int fd, ReplyChannel& channel);

class CullHelper {
 public:
  // The replies are read on one of `workers`, once read_replies() starts it.
  CullHelper(platform::PipedChild child, std::shared_ptr<ReplyChannel> channel, Workers& workers,
             std::chrono::steady_clock::duration deadline);
  CullHelper(const CullHelper&) = delete;
  CullHelper& operator=(const CullHelper&) = delete;
  // Closes its input, ends the child and waits for it and its reader.
  ~CullHelper();

  // Reads the child's output `fd` (closed at its end) into the channel; the
  // system's text when no thread can be had, and the descriptor closed.
  std::expected<void, std::string> read_replies(int fd);

  const std::string& models() const { return models_; }
  void set_models(std::string m) { models_ = std::move(m); }
  pid_t pid() const { return child_.pid(); }

  std::expected<void, std::string> write_line(const std::expected<std::string, std::string>& line);
  void close_input() { child_.close_input(); }
  std::expected<Reply, std::string> await_reply();

 private:
  platform::PipedChild child_;
  std::shared_ptr<ReplyChannel> channel_;
  std::chrono::steady_clock::duration deadline_;
  std::string models_;
  WorkerGroup reader_;  // last: waited for once the child is ended
};

std::expected<std::unique_ptr<CullHelper>, std::string> start_cull_helper(Workers& workers,
                                                                          const std::filesystem::path& program,
                                                                          const std::string& pack_folder,
                                                                          std::uint64_t threads,
                                                                          const HelperOptions& options = {});

using ResultSink = std::function<void(std::int64_t id, std::expected<WireMeasured, std::string> outcome)>;

// Keeps up to `window` requests (0 counts as 1) in flight while `keep_going`
// says yes, and hands every result to `sink`; returns once nothing is awaited.
std::expected<void, std::string> measure_with_helper(CullHelper& helper, std::span<const MeasureRequest> requests,
                                                     std::size_t window, const std::function<bool()>& keep_going,
                                                     const ResultSink& sink);

// Closes the helper's input and reads what it still says up to the end of
// its output: the model set starts after "ready", so an error line there
// fails the call. Results still coming are dropped.
std::expected<void, std::string> finish_helper(CullHelper& helper);

}  // namespace marlun::cull::helper
