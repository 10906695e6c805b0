/*
 * Serves a one-line protocol on a loopback port and turns each accepted line into one question to
 * the confirmation host. start_ai_bridge makes the token, starts the server and then publishes
 * port, token and process id in the discovery file; the handle it returns undoes this in stop. For
 * a connection, judge_since gathers bytes up to the line feed, checks encoding, shape, token and
 * version in that order, and hands the request to a worker, where reply_for asks the host under
 * request_lock. Protocol objects and handed-off tasks hold BridgeShared by shared_ptr, so it lives
 * as long as the last of them.
 */
#include "ai/bridge.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "core/base/whole_file.hpp"
#include "core/json/codec.hpp"
#include "core/json/strict.hpp"
#include "core/json/writer.hpp"
#include "core/text/utf8.hpp"
#include "platform/os/atomic_file.hpp"
#include "platform/os/open_files.hpp"
#include "platform/os/random.hpp"
#include "platform/os/socket_peer.hpp"

namespace marlun::ai {

namespace {

// The longest line plus its line feed, 65,537 bytes. One less, and a line of exactly 65,536 bytes
// would be closed before its line feed could arrive.
constexpr std::size_t kMaxReceived = kMaxLineBytes + 1;
// What the requests in service have to answer in when the bridge stops.
constexpr std::chrono::seconds kAnswersAtStop{2};

using I = BridgeInfo;
// One table serves writing and reading, so stop can read back what start_ai_bridge wrote. The
// field order is that of the array form.
constexpr auto kInfoRecord = json::record<I>("struct BridgeInfo", json::field<&I::port>("port"),
                                             json::field<&I::token>("token"), json::field<&I::pid>("pid"));

// decode_at moves i past one code point and gives a negative value for a malformed one. An empty
// string passes.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size())
    if (utf8::decode_at(s, i) < 0) return false;
  return true;
}

// Unicode white space off the end only: the JSON reader judges the start.
std::string_view trim_end(std::string_view s) {
  // keep is the end of the last code point that is not white space, so white space inside the line
  // stays. "{} \r\n" gives keep = 2 and returns "{}". The text must be valid UTF-8, which
  // judge_since checks first.
  std::size_t i = 0;
  std::size_t keep = 0;
  while (i < s.size()) {
    const UChar32 c = utf8::decode_at(s, i);
    if (!utf8::is_white_space(c)) keep = i;
  }
  return s.substr(0, keep);
}

// Runs with request_lock held. The request may have spent its whole time waiting for that lock, so
// the deadline is tested before the host is asked. Normalizing happens here so that the host gets
// distinct ids and tags.
std::string reply_for(const std::shared_ptr<BridgeShared>& shared, const Envelope& envelope,
                      std::chrono::steady_clock::time_point deadline) {
  if (std::chrono::steady_clock::now() >= deadline)
    return bridge_reply_line(BridgeReply::declined("no answer in time (another request was waiting for the user)"));
  return bridge_reply_line(
      shared->host->confirm_ai_edit_request(envelope.library, normalize_edit_request(envelope.request), deadline));
}

}  // namespace

std::string bridge_reply_line(const BridgeReply& reply) {
  json::Writer w;
  w.begin_object();
  switch (reply.kind) {
    case BridgeReply::Kind::Done:
      w.field("status", "done");
      w.field("changed", reply.changed);
      break;
    case BridgeReply::Kind::Declined:
      w.field("status", "declined");
      w.field("reason", reply.text);
      break;
    case BridgeReply::Kind::Error:
      w.field("status", "error");
      w.field("message", reply.text);
      break;
  }
  w.end_object();
  std::string line = w.take();
  line += '\n';
  return line;
}

bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // OR only ever sets bits, so one unequal byte leaves diff nonzero to the end: 'a' against 'b'
  // gives 0x61 ^ 0x62 = 3.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  return diff == 0;
}

// Without an accept time from the caller, the request's time starts at this call.
net::LoopbackVerdict AiBridgeProtocol::judge(std::string& received, bool ended) {
  return judge_since(received, ended, std::chrono::steady_clock::now());
}

net::LoopbackVerdict AiBridgeProtocol::judge_since(std::string& received, bool ended,
                                                   std::chrono::steady_clock::time_point accepted) {
  const std::size_t eol = received.find('\n');
  // eol equals the number of bytes before the line feed, so 65,536 is still allowed. When it is
  // larger, received holds at least 65,538 bytes and the next test closes.
  if (eol == std::string::npos || eol > kMaxLineBytes) {
    if (ended || received.size() >= kMaxReceived) return net::LoopbackVerdict::close();
    return net::LoopbackVerdict::more();
  }
  // A second line on the same connection is never read.
  const std::string_view line(received.data(), eol + 1);
  if (!valid_utf8(line)) return net::LoopbackVerdict::close();
  auto envelope = decode_envelope(trim_end(line));
  // The agent cannot tell a malformed line from a wrong token.
  if (!envelope || !same_token(envelope->token, shared_->token)) return net::LoopbackVerdict::close();
  // Tested only after the token, so a caller without it learns nothing of the version. The
  // envelope is already decoded strictly by then: another version gets this message only if its
  // line still has this shape.
  if (envelope->v != 1)
    return net::LoopbackVerdict::answer(
        bridge_reply_line(BridgeReply::error(fmt::format("protocol {} not supported; update Marlun", envelope->v))));
  // Counted from accept, so a slow line and the wait for request_lock both use it up. With 50 s, a
  // request accepted 10 s after one that holds the lock for its full time has 10 s left when its
  // turn comes.
  const auto deadline = accepted + shared_->settings.request_time;
  return net::LoopbackVerdict::hand_off(
      [shared = shared_, envelope = std::move(*envelope), deadline](std::stop_token stop) -> std::string {
        // Keeps the host to one call at a time. The stop test has to follow it, because the
        // program may begin to end while a request queues here.
        std::lock_guard lock(shared->request_lock);
        // The program is ending: no dialog may open, and the agent hears so
        // as it would have from the one that the end closed.
        if (stop.stop_requested()) return bridge_reply_line(BridgeReply::declined(std::string(kDeclinedAtExit)));
        return reply_for(shared, envelope, deadline);
      });
}

std::string AiBridgeProtocol::busy_reply() {
  return bridge_reply_line(BridgeReply::error("Marlun is busy with other AI requests; try again"));
}

std::string bridge_info_text(const BridgeInfo& info) {
  json::Writer w;
  json::write_fields(w, kInfoRecord, info);
  return w.take();
}

std::expected<BridgeInfo, std::string> parse_bridge_info(std::string_view text) {
  auto parsed = json::parse_document(text);
  if (!parsed) return std::unexpected(parsed.error().display());
  auto info = json::decode_record<BridgeInfo>(*parsed, json::Source(text), kInfoRecord);
  if (!info) return std::unexpected(info.error().display());
  return std::move(*info);
}

AiBridgeHandle::AiBridgeHandle(std::unique_ptr<net::LoopbackServer> server, std::string token,
                               std::filesystem::path file)
    : server_(std::move(server)), token_(std::move(token)), file_(std::move(file)) {
  // Copied because stop drops the server, while port() can still be asked afterwards.
  port_ = server_ ? server_->port() : 0;
}

AiBridgeHandle::~AiBridgeHandle() { stop(); }

void AiBridgeHandle::stop() {
  // The first stop resets server_, so the destructor's call after an explicit one does nothing.
  if (!server_) return;
  // A request the end declined is answered before its connection closes.
  server_->stop_after_answers(kAnswersAtStop);
  server_.reset();
  // Another run may have replaced the file with its own: that one stays.
  const auto text = file_contents(file_);
  if (!text) return;
  auto info = parse_bridge_info(*text);
  // A file that cannot be parsed cannot be shown to be this bridge's, so it stays too.
  if (!info || !same_token(info->token, token_)) return;
  std::error_code ignored;
  // The destructor comes through here, so a failure goes into an error code and is not thrown.
  std::filesystem::remove(file_, ignored);
}

std::expected<std::unique_ptr<AiBridgeHandle>, std::string> start_ai_bridge(
    const std::filesystem::path& data_dir, std::shared_ptr<AiConfirmHost> host, Workers& workers,
    const net::LoopbackServer::LoopRunner& run_loop, AiBridgeSettings settings) {
  auto token = platform::random_hex(32);
  if (!token) return std::unexpected(token.error());
  auto shared = std::make_shared<BridgeShared>();
  shared->token = *token;
  shared->host = std::move(host);
  shared->settings = settings;

  net::LoopbackSettings loop;
  // Port 0 lets the system choose, so one attempt is enough; the port really bound is read from
  // the server below.
  loop.first_port = 0;
  loop.port_count = 1;
  loop.max_in_service = settings.max_in_service;
  // The agent's line comes at once and is judged as it arrives; idlers that
  // have shown no token only crowd each other out.
  loop.max_unfinished = settings.max_unfinished;
  loop.open_file_limit = platform::open_file_limit;
  loop.account_of = platform::door_peer_account;
  // A line that arrives slowly spends the request's own time.
  loop.judge_time = settings.request_time;
  loop.receive_time = settings.receive_time;
  loop.max_received = kMaxReceived;
  loop.reply_time = std::chrono::seconds(5);
  loop.thread_name = "ai-bridge";
  loop.worker_name = "ai-bridge-req";
  auto server = net::LoopbackServer::start(
      loop,
      [&shared](std::uint16_t, net::LoopbackServer::Timers) { return std::make_shared<AiBridgeProtocol>(shared); },
      workers, run_loop);
  if (!server) {
    if (auto* text = std::get_if<std::string>(&server.error())) return std::unexpected(*text);
    return std::unexpected(std::string("no free port on 127.0.0.1"));
  }
  const std::uint16_t port = (*server)->port();

  // A failure from here on returns without a handle, and the local server is destroyed with the
  // return.
  if (auto made = platform::create_private_folders(data_dir); !made) return std::unexpected(made.error());
  const std::filesystem::path file = data_dir / kBridgeFileName;
  // Written once the server is started: the port is not known earlier, and an agent that finds the
  // file should find the port bound.
  const std::string text = bridge_info_text(BridgeInfo{port, *token, static_cast<std::uint32_t>(::getpid())});
  if (auto written = platform::write_file_replacing(file, text, 0600); !written)
    return std::unexpected(written.error());
  return std::make_unique<AiBridgeHandle>(std::move(*server), std::move(*token), file);
}

}  // namespace marlun::ai
