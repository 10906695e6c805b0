#pragma once
// The one way this program serves HTTP on the loopback interface. Threads of
// their own accept (loopback_accept.hpp), and a single I/O thread does every
// read and write asynchronously, so a peer that sends slowly or never reads
// back holds only its own connection, never the accept. Who comes in and who
// gives way is the admission policy's (loopback_admission.hpp): another
// account's connections hold only their share and never push out this
// account's. The owner's protocol judges the bytes received so far, as soon
// as they are read: read more, answer now, or hand the request to a worker
// thread whose answer the I/O thread writes. Only requests handed to a
// worker (or reading a body the protocol allowed) take one of the slots in
// service; an answer the I/O thread writes at once takes none, and those
// still arriving are kept apart, in far greater number, and the oldest of
// them gives way to a newcomer. Every connection carries one request and is
// closed after its answer (or, for a protocol that goes on with it on its
// own, handed over once its head was judged). A connect that sends nothing
// costs no accept until it does.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "core/base/threads.hpp"
#include "core/net/loopback_admission.hpp"

namespace marlun::net {

// The body of one request read as it arrives, for a handler that writes it
// somewhere instead of holding it. The I/O thread keeps at most a window of
// bytes queued for the handler, so a fast peer waits for a slow disk.
class LoopbackBody {
 public:
  enum class Failure { Ended, TimedOut, Stopped };
  virtual ~LoopbackBody() = default;
  // Up to dest.size() bytes, 0 once the whole body has been read; Ended when
  // the peer closed before it, Stopped when the server stops.
  virtual std::expected<std::size_t, Failure> read(std::span<char> dest,
                                                   std::chrono::steady_clock::time_point deadline) = 0;
  // An interim answer ("100 Continue"), written before the final one.
  virtual void send_interim(std::string bytes) = 0;
};

// The answer to a request the protocol hands on (`answer_later`), given
// once, from any thread. One dropped unanswered closes the connection.
class LoopbackAnswer {
 public:
  struct State;
  explicit LoopbackAnswer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  LoopbackAnswer(LoopbackAnswer&&) noexcept = default;
  LoopbackAnswer& operator=(LoopbackAnswer&& other) noexcept;
  LoopbackAnswer(const LoopbackAnswer&) = delete;
  LoopbackAnswer& operator=(const LoopbackAnswer&) = delete;
  ~LoopbackAnswer();

  // The answer's head and its body, kept apart so that a large body is
  // never copied behind its head. Later answers are ignored.
  void send(std::string head, std::string body = {});

 private:
  std::shared_ptr<State> state_;
};

struct LoopbackVerdict {
  enum class Kind { More, Reply, HandOff, Close, Stream, Later, Take };
  Kind kind = Kind::More;
  // Reply: the whole answer, head and body. More: an interim answer written
  // before reading on ("100 Continue"), or nothing.
  std::string reply;
  // HandOff: runs on a worker thread; the text it returns is the answer. The
  // token is set when the server stops.
  std::move_only_function<std::string(std::stop_token)> work;
  // More: a request past the protocol's own checks may bring a body beyond
  // the head's bound: up to `allow_received` bytes in all, within
  // `body_time` from now.
  std::size_t allow_received = 0;
  std::chrono::milliseconds body_time{0};
  // Stream: the body of `body_length` bytes begins at `body_start` of the
  // bytes received; `stream` runs on a worker thread, reading it.
  std::size_t body_start = 0;
  std::uint64_t body_length = 0;
  std::move_only_function<std::string(LoopbackBody&, std::stop_token)> stream;
  // Later: runs on the I/O thread once the request holds its slot, which it
  // keeps until the answer has been written; no thread waits for it.
  std::move_only_function<void(LoopbackAnswer)> later;
  // Take: the connection leaves the server once its head was judged: its
  // descriptor (which the callee closes) and the bytes received from
  // `body_start` on, on the I/O thread.
  std::move_only_function<void(int fd, std::string rest)> take;
  // More, HandOff, Stream, Later: the client the protocol has recognised (a key of
  // its own, such as a token's hash). It holds at most `max_per_client` of
  // the slots in service; one more waits, untouched, for one of them to be
  // given back, and one past `max_waiting_per_client` such is answered
  // `crowded_reply` at once.
  std::string client;
  std::string crowded_reply;
  // More, HandOff, Stream, Later: the shares it counts in; one beyond any of them is
  // answered `crowded_reply` (else the busy reply) at once.
  std::vector<LoopbackShare> shares;

  LoopbackVerdict from_client(std::string key, std::string crowded) && {
    client = std::move(key);
    crowded_reply = std::move(crowded);
    return std::move(*this);
  }
  LoopbackVerdict in_shares(std::vector<LoopbackShare> of, std::string crowded) && {
    shares = std::move(of);
    crowded_reply = std::move(crowded);
    return std::move(*this);
  }

  static LoopbackVerdict more(std::string interim = {}) {
    LoopbackVerdict v;
    v.reply = std::move(interim);
    return v;
  }
  static LoopbackVerdict more_body(std::string interim, std::size_t allow_received,
                                   std::chrono::milliseconds body_time) {
    LoopbackVerdict v = more(std::move(interim));
    v.allow_received = allow_received;
    v.body_time = body_time;
    return v;
  }
  static LoopbackVerdict answer(std::string bytes) {
    LoopbackVerdict v;
    v.kind = Kind::Reply;
    v.reply = std::move(bytes);
    return v;
  }
  static LoopbackVerdict hand_off(std::move_only_function<std::string(std::stop_token)> work) {
    LoopbackVerdict v;
    v.kind = Kind::HandOff;
    v.work = std::move(work);
    return v;
  }
  static LoopbackVerdict close() {
    LoopbackVerdict v;
    v.kind = Kind::Close;
    return v;
  }
  static LoopbackVerdict stream_body(std::size_t body_start, std::uint64_t body_length,
                                     std::move_only_function<std::string(LoopbackBody&, std::stop_token)> work) {
    LoopbackVerdict v;
    v.kind = Kind::Stream;
    v.body_start = body_start;
    v.body_length = body_length;
    v.stream = std::move(work);
    return v;
  }
  static LoopbackVerdict answer_later(std::move_only_function<void(LoopbackAnswer)> start) {
    LoopbackVerdict v;
    v.kind = Kind::Later;
    v.later = std::move(start);
    return v;
  }
  static LoopbackVerdict take_over(std::size_t rest_start, std::move_only_function<void(int, std::string)> take) {
    LoopbackVerdict v;
    v.kind = Kind::Take;
    v.body_start = rest_start;
    v.take = std::move(take);
    return v;
  }
};

// The other end of a connection, as the accept saw it.
struct LoopbackPeer {
  std::chrono::steady_clock::time_point accepted;
  std::uint32_t address = 0;  // IPv4, in host order (127.x.x.x)
  std::uint16_t port = 0;
  PeerAccount account;  // as the door's look-up told it (this account's without one)
};

// Called on the I/O thread only, so it needs no lock of its own.
class LoopbackProtocol {
 public:
  virtual ~LoopbackProtocol() = default;
  // Every byte received so far on one connection; `ended` once the peer has
  // closed its side (no more will come).
  virtual LoopbackVerdict judge(std::string& received, bool ended) = 0;
  // The same, for protocols whose deadlines run from the accept.
  virtual LoopbackVerdict judge_since(std::string& received, bool ended,
                                      std::chrono::steady_clock::time_point accepted) {
    (void)accepted;
    return judge(received, ended);
  }
  // The same, for protocols that ask who is at the other end.
  virtual LoopbackVerdict judge_from(std::string& received, bool ended, const LoopbackPeer& peer) {
    return judge_since(received, ended, peer.accepted);
  }
  // For a connection still unjudged when its time ran out, or pushed out by
  // newer ones (see `max_unfinished`); empty closes it unanswered.
  virtual std::string late_reply() = 0;
  // For a judged request beyond `max_in_service`.
  virtual std::string busy_reply() = 0;
};

struct LoopbackSettings {
  std::uint16_t first_port = 0;  // 0: a port the system picks
  std::uint16_t port_count = 1;  // 0 counts as 1; the range ends at 65535
  // Requests past their verdict (handed off, streaming, or reading a body
  // the protocol allowed) served at once. While all are taken a newcomer is
  // told busy at its accept, and so is a request judged beyond them. A
  // request still arriving holds none of them, nor one answered at once.
  std::size_t max_in_service = 32;
  // Of those, what one recognised client may hold at once, and how many more
  // of its requests may wait for them.
  std::size_t max_per_client = 32;
  std::size_t max_waiting_per_client = 32;
  // Connections before their verdict, and the bytes they hold: they cost no
  // thread, and a newcomer beyond either bound pushes out the oldest of them
  // (answered late), whatever their age, a few at once so that the next
  // newcomers find room. A request sent whole with its connect is judged at
  // once and never pushed out.
  std::size_t max_unfinished = 1024;
  std::size_t max_unfinished_bytes = 32 * 1024 * 1024;
  // The descriptors the process may open (0 or empty: unknown), asked as
  // bounds are weighed: the unfinished connections are at most the door's
  // share of them (door_unfinished_bound), and so are those with those
  // answered and still closing, whenever the program raised its limit.
  std::function<std::uint64_t()> open_file_limit;
  // Who holds the other end of each connection, asked at its accept; empty:
  // every one counts as this account's.
  AccountLookup account_of;
  // The accept time told to the protocol; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // From accept to a verdict other than More; not renewed by each receive,
  // so a trickle of bytes cannot keep a connection.
  std::chrono::milliseconds judge_time{10'000};
  // Before that verdict, the longest wait for the next bytes (0: only
  // judge_time bounds it).
  std::chrono::milliseconds receive_time{0};
  // What a connection may send before its verdict.
  std::size_t max_received = 64 * 1024;
  std::chrono::milliseconds reply_time{5'000};
  // When set, the answer has no time of its own: it is written as the peer
  // takes it (a film played as it comes), and this is the longest wait for
  // the peer to take more.
  std::chrono::milliseconds reply_stall_time{0};
  // A connect that sends nothing stays with the system (TCP_DEFER_ACCEPT)
  // until its first bytes come or about this long has passed: it takes no
  // place in the listen queue, no accept and no descriptor meanwhile. None:
  // the judge time (or the receive time when shorter) in whole seconds, so a
  // silent connect is turned away about when it would have been anyway; 0:
  // every connect is accepted at once.
  std::optional<std::chrono::seconds> silent_connect_time;
  std::string thread_name = "loopback";
  std::string worker_name = "loopback-req";
};

struct NoFreePort {
  std::uint16_t first = 0;
  std::uint32_t end = 0;  // exclusive
};
// A range with no port to bind, or the system's text.
using LoopbackStartError = std::variant<NoFreePort, std::string>;

class LoopbackServer {
 public:
  using Timers = std::function<void(std::chrono::milliseconds delay, std::function<void()> body)>;
  // The protocol made once the port is bound, before the first accept; the
  // timers run a body on the I/O thread after a delay unless the server has
  // stopped by then, and may be called from any thread, even after the stop.
  using ProtocolMaker = std::function<std::shared_ptr<LoopbackProtocol>(std::uint16_t port, Timers timers)>;

  // Runs the I/O loop on a thread of its owner's (an application job); the
  // loop ends when the token is set or the server stops.
  using LoopRunner =
      std::function<std::expected<void, std::string>(std::string name, std::move_only_function<void(std::stop_token)>)>;

  // Binds 127.0.0.1 at the first free port of the range and starts the I/O
  // thread, through `run_loop` when given, else through `workers`, which
  // lends the request workers in any case.
  static std::expected<std::unique_ptr<LoopbackServer>, LoopbackStartError> start(LoopbackSettings settings,
                                                                                  const ProtocolMaker& make_protocol,
                                                                                  Workers& workers,
                                                                                  const LoopRunner& run_loop = {});
  // stop().
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Closes the port and every connection, sets the workers' stop token and
  // returns once the I/O thread has ended; a worker still running finishes
  // without answering. Idempotent.
  void stop();
  // The same, but first the requests in service have their answers written:
  // the port closes and those still arriving or waiting for a slot close at
  // once, the workers' stop token is set, and what a worker returns within
  // `most` is written before the connections close.
  void stop_after_answers(std::chrono::milliseconds most);

  struct Core;

 private:
  LoopbackServer(std::shared_ptr<Core> core, std::uint16_t port) : core_(std::move(core)), port_(port) {}
  std::shared_ptr<Core> core_;
  std::uint16_t port_;
};

}  // namespace marlun::net
