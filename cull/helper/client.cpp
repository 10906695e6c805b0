/*
 * Drives a child process that measures photos, exchanging lines over pipes. start_cull_helper
 * spawns it, starts the reader thread, sends the init line and waits for Ready;
 * measure_with_helper then sends requests and passes on results, and finish_helper closes the
 * input and drains the output. The reader thread decodes lines into a ReplyChannel, which the
 * calling thread empties through await_reply.
 */
#include "cull/helper/client.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/text/text_util.hpp"

namespace marlun::cull::helper {

namespace {

// finish_helper compares an error with text built here, so the detail "stopped unexpectedly" must
// stay the same in await_reply and there.
std::string failed(std::string_view detail) { return fmt::format("cull-helper-failed: {}", detail); }

void log_bad_line(std::string_view why) { diag::warn("cull helper:", fmt::format("bad line: {}", why)); }

}  // namespace

void ReplyChannel::send(Message m) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(m));
  }
  // Notifying after the lock is released lets the woken thread take the mutex at once.
  cv_.notify_one();
}

std::optional<ReplyChannel::Message> ReplyChannel::receive(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before waiting, so a queued message is returned even when the deadline
  // has already passed.
  if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return std::nullopt;
  Message m = std::move(queue_.front());
  // The end stays for every later wait.
  if (!std::holds_alternative<End>(m)) queue_.pop_front();
  return m;
}

void read_helper_replies(int fd, ReplyChannel& channel) {
  char buf[8192];
  // Holds the unfinished line between reads: "ab\ncd" followed by "e\n" gives the lines "ab" and
  // "cde".
  std::string pending;
  auto handle = [&](std::string_view line) -> bool {
    // Invalid UTF-8 ends the reading altogether, while a line that merely fails to decode is
    // logged and passed over.
    if (utf8_error_offset(line)) return false;
    auto reply = decode_reply_line(line);
    if (!reply) {
      log_bad_line(reply.error());
      return true;
    }
    channel.send(std::move(*reply));
    return true;
  };
  bool going = true;
  while (going) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the output; a read error other than an interruption is treated the same
    // way.
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (!handle(std::string_view(pending).substr(start, nl - start))) {
        going = false;
        break;
      }
    }
    // Consumed lines are removed once per read, not once per line, which saves moving the rest
    // each time.
    pending.erase(0, start);
  }
  // A last line without its line feed still counts.
  if (going && !pending.empty()) handle(pending);
  ::close(fd);
  // Sent last, so replies already queued are delivered first and a waiting receiver wakes without
  // running into its deadline.
  channel.send(ReplyChannel::End{});
}

CullHelper::CullHelper(platform::PipedChild child, std::shared_ptr<ReplyChannel> channel, Workers& workers,
                       std::chrono::steady_clock::duration deadline)
    : child_(std::move(child)), channel_(std::move(channel)), deadline_(deadline), reader_(workers) {}

// Its death closes the output, which ends the reader.
CullHelper::~CullHelper() { child_.kill(); }

// Takes over fd: the reader closes it, or this method does when no thread starts. The lambda holds
// its own share of the channel, which therefore lives as long as the thread uses it.
std::expected<void, std::string> CullHelper::read_replies(int fd) {
  auto started = reader_.try_start("cull-helper-read", [fd, channel = channel_] { read_helper_replies(fd, *channel); });
  if (!started) ::close(fd);
  return started;
}

// Accepts the encoder's result as it is, so an encoding error becomes an ordinary failure and
// nothing is written.
std::expected<void, std::string> CullHelper::write_line(const std::expected<std::string, std::string>& line) {
  if (!line) return std::unexpected(failed(line.error()));
  if (child_.input() < 0) return std::unexpected(failed("input closed"));
  std::string_view rest = *line;
  // A pipe may take only part of a line, so the loop goes on with the rest.
  while (!rest.empty()) {
    const ssize_t n = ::write(child_.input(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    // EPIPE among them: the helper is gone.
    if (n <= 0) return std::unexpected(failed("stopped unexpectedly"));
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<Reply, std::string> CullHelper::await_reply() {
  const auto now = std::chrono::steady_clock::now();
  // Comparing by subtraction avoids overflow: with a huge deadline now + deadline_ would pass the
  // clock's maximum, so the wait is capped there.
  const auto deadline = now > std::chrono::steady_clock::time_point::max() - deadline_
                            ? std::chrono::steady_clock::time_point::max()
                            : now + deadline_;
  auto m = channel_->receive(deadline);
  if (!m) return std::unexpected(failed("does not answer"));
  if (std::holds_alternative<ReplyChannel::End>(*m)) return std::unexpected(failed("stopped unexpectedly"));
  return std::get<Reply>(std::move(*m));
}

std::expected<std::unique_ptr<CullHelper>, std::string> start_cull_helper(Workers& workers,
                                                                          const std::filesystem::path& program,
                                                                          const std::string& pack_folder,
                                                                          std::uint64_t threads,
                                                                          const HelperOptions& options) {
  if (!program.is_absolute()) return std::unexpected(failed("helper path must be absolute: " + program.string()));
  // Must come before the first write, so that writing to a dead child returns an error instead of
  // raising a signal that ends the application.
  platform::ignore_broken_pipes();
  auto child = platform::spawn_piped(program, options.args);
  if (!child) return std::unexpected(failed(fmt::format("cannot start {}: {}", program.string(), child.error())));
  const int out = child->take_output();
  if (out < 0) return std::unexpected(failed("no helper stdout"));
  // From here a failure ends the child with the helper.
  auto helper = std::make_unique<CullHelper>(std::move(*child), std::make_shared<ReplyChannel>(), workers,
                                             options.reply_deadline);
  // The reader runs before the first line is written, so the answer has someone to take it. An
  // early return from here on destroys the helper, which kills the child.
  if (auto reading = helper->read_replies(out); !reading) return std::unexpected(failed(reading.error()));
  if (auto w = helper->write_line(init_line(InitRequest{pack_folder, threads})); !w)
    return std::unexpected(std::move(w.error()));
  auto reply = helper->await_reply();
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (auto* ready = std::get_if<Ready>(&*reply)) {
    // The versions must be equal; there is no fallback to an older protocol.
    if (ready->protocol != kProtocol)
      return std::unexpected(failed(fmt::format("helper speaks protocol {}, the app {}", ready->protocol, kProtocol)));
    helper->set_models(ready->models);
    return helper;
  }
  if (auto* error = std::get_if<HelperError>(&*reply)) return std::unexpected(error->text);
  return std::unexpected(failed("unexpected reply"));
}

std::expected<void, std::string> measure_with_helper(CullHelper& helper, std::span<const MeasureRequest> requests,
                                                     std::size_t window, const std::function<bool()>& keep_going,
                                                     const ResultSink& sink) {
  if (window == 0) window = 1;
  std::size_t next = 0;
  std::size_t in_flight = 0;
  for (;;) {
    // With a window of 2 and three requests, two are written, and the third follows after the
    // first result. When keep_going turns false nothing new is sent, but results in flight are
    // still collected.
    while (next < requests.size() && in_flight < window && keep_going()) {
      if (auto w = helper.write_line(measure_line(requests[next])); !w) return w;
      ++next;
      ++in_flight;
    }
    if (in_flight == 0) return {};
    auto reply = helper.await_reply();
    if (!reply) return std::unexpected(std::move(reply.error()));
    // A further Ready answers no request, so in_flight stays as it is.
    if (std::holds_alternative<Ready>(*reply)) continue;
    if (auto* error = std::get_if<HelperError>(&*reply)) return std::unexpected(error->text);
    auto& result = std::get<JobResult>(*reply);
    // Only the number is tracked; the id tells the sink which request a result belongs to, so the
    // order of replies does not matter.
    --in_flight;
    // A failed photo goes to the sink as an error and the run continues; only failures of the
    // helper itself end it.
    if (result.ok)
      sink(result.id, std::move(*result.ok));
    else
      sink(result.id, std::unexpected(result.err.value_or("unknown error")));
  }
}

std::expected<void, std::string> finish_helper(CullHelper& helper) {
  helper.close_input();
  // Each wait gets a fresh deadline, so a helper that keeps replying is not cut off. A timeout has
  // a different text from the end of output and is returned as a failure.
  for (;;) {
    auto reply = helper.await_reply();
    if (!reply) {
      // The end of its output after its input closed is the good end.
      if (reply.error() == failed("stopped unexpectedly")) return {};
      return std::unexpected(std::move(reply.error()));
    }
    if (auto* error = std::get_if<HelperError>(&*reply)) return std::unexpected(error->text);
  }
}

}  // namespace marlun::cull::helper
