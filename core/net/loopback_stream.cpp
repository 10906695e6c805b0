// The loopback server's streaming requests: a body handed to a worker as it
// arrives, through a bounded pipe, and the interim answers sent meanwhile.
#include <algorithm>

#include "core/net/loopback_core.hpp"

namespace marlun::net {

namespace {

// The worker's end of the pipe. It shares ownership of the core, the connection and the pipe, so
// all three outlive a handler that is still reading after the connection was closed.
class StreamBody final : public LoopbackBody {
 public:
  StreamBody(std::shared_ptr<LoopbackServer::Core> core, ConnectionPtr c, std::stop_token stop)
      : core_(std::move(core)), c_(std::move(c)), pipe_(c_->pipe), stop_(std::move(stop)) {}

  std::expected<std::size_t, Failure> read(std::span<char> dest,
                                           std::chrono::steady_clock::time_point deadline) override;
  void send_interim(std::string bytes) override;

 private:
  std::shared_ptr<LoopbackServer::Core> core_;
  ConnectionPtr c_;
  std::shared_ptr<BodyPipe> pipe_;
  std::stop_token stop_;
};

}  // namespace

// Moves the body bytes that came with the head into the pipe, launches the worker, and only then
// waits on the socket for the rest. The pipe is filled without its lock because no worker knows it
// yet.
void LoopbackServer::Core::start_stream(const ConnectionPtr& c, LoopbackVerdict verdict) {
  c->phase = Phase::Streaming;
  c->past_gate = true;
  c->timer.cancel();
  c->pipe = std::make_shared<BodyPipe>();
  {
    BodyPipe& pipe = *c->pipe;
    // Both bounds are clamped to what is really there. With 500 bytes received, a body start of
    // 200 and a length of 1000, 300 bytes are queued and 700 are still to come; with a length of
    // 100, only 100 are queued and the surplus is dropped.
    const std::size_t start = std::min(verdict.body_start, c->received.size());
    const std::size_t have =
        static_cast<std::size_t>(std::min<std::uint64_t>(c->received.size() - start, verdict.body_length));
    if (have > 0) pipe.pieces.push_back(c->received.substr(start, have));
    pipe.queued = have;
    pipe.to_receive = verdict.body_length - have;
    pipe.peer_gone = false;
  }
  // Swapping with a fresh string gives the storage back, where clear() would keep its capacity for
  // the whole stream.
  std::string().swap(c->received);
  auto launched =
      workers.launch(settings.worker_name, [self = shared_from_this(), c, work = std::move(verdict.stream)]() mutable {
        std::string reply;
        {
          StreamBody body(self, c, self->stop.get_token());
          reply = work(body, self->stop.get_token());
        }
        // The worker never touches the socket: its answer goes back to the I/O thread, which
        // writes it.
        self->post_from_worker([self, c, reply = std::move(reply)]() mutable { self->write(c, std::move(reply)); });
      });
  // Without a worker nobody would read the body or answer, so the connection goes.
  if (!launched) {
    drop(c);
    return;
  }
  if (c->pipe->to_receive > 0) stream_read(c);
}

void LoopbackServer::Core::stream_read(const ConnectionPtr& c) {
  c->stream_reading = true;
  // Waits for readiness only; the bytes are read later into the shared scratch buffer, so a quiet
  // peer ties up no buffer of its own.
  c->socket.async_wait(tcp::socket::wait_read, [this, c](const asio::error_code& ec) {
    c->stream_reading = false;
    // The handler may have returned and its answer begun while this wait was pending; the body is
    // then no longer wanted.
    if (closing || c->phase != Phase::Streaming) return;
    if (ec) {
      {
        std::lock_guard lock(c->pipe->mutex);
        c->pipe->peer_gone = true;
      }
      c->pipe->changed.notify_all();
      return;
    }
    stream_take(c);
  });
}

// What has arrived of the body, into the pipe, up to its window.
void LoopbackServer::Core::stream_take(const ConnectionPtr& c) {
  BodyPipe& pipe = *c->pipe;
  bool gone = false;
  bool go_on = false;
  // The bound on one turn keeps a fast peer from holding the I/O thread. When it is reached, go_on
  // is still set if bytes remain, and the next wait lets other connections run first.
  for (std::size_t got = 0; got < kReadTurn;) {
    std::size_t want = 0;
    {
      std::lock_guard lock(pipe.mutex);
      // Tested before a read, not after, so the queue can pass the window by up to one scratch
      // buffer.
      if (pipe.queued >= kStreamWindow) {
        pipe.paused = true;  // the handler's reads resume it
        go_on = false;
        break;
      }
      // Never asks for more than the body still lacks, so bytes beyond its end stay in the socket.
      want = static_cast<std::size_t>(std::min<std::uint64_t>(scratch.size(), pipe.to_receive));
    }
    if (want == 0) break;
    asio::error_code ec;
    const std::size_t n = c->socket.read_some(asio::buffer(scratch.data(), want), ec);
    if (ec == asio::error::interrupted) continue;
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      go_on = true;
      break;
    }
    std::lock_guard lock(pipe.mutex);
    // The peer's close arrives here as an error too. Pieces already queued stay readable, since
    // read() looks at them first.
    if (ec) {
      pipe.peer_gone = true;
      gone = true;
      break;
    }
    pipe.pieces.emplace_back(scratch.data(), n);
    pipe.queued += n;
    pipe.to_receive -= n;
    got += n;
    go_on = pipe.to_receive > 0;
  }
  pipe.changed.notify_all();
  if (go_on && !gone) stream_read(c);
}

void LoopbackServer::Core::write_interim(const ConnectionPtr& c, std::string bytes) {
  if (closing || c->phase != Phase::Streaming || c->interim_writing) return;
  c->interim_writing = true;
  // The text is kept in the connection because the buffer must live until the write completes; a
  // second interim during that time is dropped rather than overwriting it.
  c->interim = std::move(bytes);
  asio::async_write(c->socket, asio::buffer(c->interim), [this, c](const asio::error_code& ec, std::size_t) {
    c->interim_writing = false;
    if (closing) return;
    // A failed write wakes the handler, which would otherwise wait for body bytes until its
    // deadline.
    if (ec && c->pipe) {
      {
        std::lock_guard lock(c->pipe->mutex);
        c->pipe->peer_gone = true;
      }
      c->pipe->changed.notify_all();
    }
    // A final answer that came during the interim write was held back, so that the two never mix
    // on the wire.
    if (c->reply_after_interim) {
      std::string reply = std::move(*c->reply_after_interim);
      c->reply_after_interim.reset();
      write(c, std::move(reply));
    }
  });
}

std::expected<std::size_t, LoopbackBody::Failure> StreamBody::read(std::span<char> dest,
                                                                   std::chrono::steady_clock::time_point deadline) {
  BodyPipe& pipe = *pipe_;
  std::unique_lock lock(pipe.mutex);
  // Wakes on data, the end of the body, a lost peer, a stop or the deadline. The tests below give
  // queued bytes precedence over every failure.
  pipe.changed.wait_until(lock, stop_, deadline,
                          [&] { return pipe.queued > 0 || pipe.peer_gone || pipe.to_receive == 0; });
  if (pipe.queued > 0) {
    std::size_t n = 0;
    while (n < dest.size() && !pipe.pieces.empty()) {
      const std::string& front = pipe.pieces.front();
      // With pieces of 5 and 2 bytes and room for 6, this takes 5, drops that piece, then takes 1
      // and leaves front_used at 1 for the next call.
      const std::size_t take = std::min(dest.size() - n, front.size() - pipe.front_used);
      std::copy_n(front.data() + pipe.front_used, take, dest.data() + n);
      n += take;
      pipe.front_used += take;
      if (pipe.front_used == front.size()) {
        pipe.pieces.pop_front();
        pipe.front_used = 0;
      }
    }
    pipe.queued -= n;
    // Resuming at half the window rather than just below it avoids a trip to the I/O thread for
    // every small read.
    if (pipe.paused && pipe.queued <= kStreamWindow / 2) {
      pipe.paused = false;
      lock.unlock();
      core_->post_from_worker([core = core_, c = c_] {
        // Checked on the I/O thread, when the post runs: the stream may have ended by then, and a
        // second wait must not join one already pending.
        if (c->phase == Phase::Streaming && !c->stream_reading && c->pipe->to_receive > 0) core->stream_read(c);
      });
    }
    return n;
  }
  // Comes before the peer test, so a peer that closes right after its last byte still counts as a
  // complete body.
  if (pipe.to_receive == 0) return 0;
  if (pipe.peer_gone) return std::unexpected(Failure::Ended);
  if (stop_.stop_requested()) return std::unexpected(Failure::Stopped);
  return std::unexpected(Failure::TimedOut);
}

void StreamBody::send_interim(std::string bytes) {
  core_->post_from_worker(
      [core = core_, c = c_, bytes = std::move(bytes)]() mutable { core->write_interim(c, std::move(bytes)); });
}

}  // namespace marlun::net
