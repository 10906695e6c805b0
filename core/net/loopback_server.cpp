#include "core/net/loopback_core.hpp"

namespace marlun::net {

namespace {

// One try, without waiting: the answer for a connection pushed out must not
// hold up the newcomer behind it.
void answer_at_once(tcp::socket& socket, std::string_view reply) {
  asio::error_code ec;
  if (!reply.empty()) socket.write_some(asio::buffer(reply.data(), reply.size()), ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace

LoopbackServer::Core::~Core() {
  accepts.reset();
  close_listener();
}

void LoopbackServer::Core::stop_listening() {
  // Not closed yet: the accept threads may still be looking at it.
  if (listen_fd >= 0 && !listener_closed.load()) ::shutdown(listen_fd, SHUT_RDWR);
}

void LoopbackServer::Core::close_listener() {
  if (listen_fd >= 0 && !listener_closed.exchange(true)) ::close(listen_fd);
}

void LoopbackServer::Core::take_in(AcceptedBatch batch) {
  const std::size_t n = batch.items.size();
  for (Accepted& a : batch.items) {
    if (closing || finishing) break;
    const Accepted one = std::exchange(a, Accepted{});
    admit(one);
  }
  // What was not taken in closes with the batch.
  if (accepts) accepts->taken_in(n);
}

void LoopbackServer::Core::admit(const Accepted& accepted) {
  asio::error_code ec;
  tcp::socket socket(io);
  socket.assign(tcp::v4(), accepted.fd, ec);
  if (ec) {
    ::close(accepted.fd);
    admission.release(accepted.account);
    return;
  }
  // Its reads return at once when nothing has come.
  socket.non_blocking(true, ec);
  // Every slot in service: told at once, nothing read.
  if (admission.all_slots_taken()) {
    answer_at_once(socket, protocol->busy_reply());
    socket.close(ec);
    admission.release(accepted.account);
    return;
  }
  auto c = std::make_shared<Connection>(shared_from_this(), std::move(socket));
  c->account = accepted.account;
  c->counted = true;
  c->peer.accepted = settings.clock ? settings.clock() : std::chrono::steady_clock::now();
  c->peer.address = accepted.address;
  c->peer.port = accepted.port;
  c->peer.account = accepted.account;
  c->max_received = settings.max_received;
  move_to(c, Pool::Unfinished);
  arm_reading_timer(c, settings.judge_time);
  // What came with the connect is judged before any newcomer can push it out.
  read_now(c);
  keep_unfinished_bounded(accepted.account);
}

// The oldest unfinished heads of other accounts give up their descriptors
// first, then those answered and closing, then this account's: a few, so
// that the accepts that follow find descriptors too.
bool LoopbackServer::Core::give_descriptors_back() {
  if (closing || finishing) return false;
  bool freed = false;
  for (std::size_t n = 0; n < kPushOutBatch; ++n) {
    const auto which = admission.give_way_for_descriptors();
    if (which == LoopbackAdmission::GiveWay::None) break;
    give_way(which);
    freed = true;
  }
  return freed;
}

std::list<ConnectionPtr>& LoopbackServer::Core::list_of(Pool pool, const PeerAccount& account) {
  switch (pool) {
    case Pool::Unfinished:
      return account.is_own() ? own_unfinished : others_unfinished;
    case Pool::Served:
      return served;
    case Pool::Waiting:
      return waiting;
    default:
      return leaving;
  }
}

void LoopbackServer::Core::give_way(LoopbackAdmission::GiveWay which) {
  using GiveWay = LoopbackAdmission::GiveWay;
  std::list<ConnectionPtr>& list = which == GiveWay::OwnUnfinished      ? own_unfinished
                                   : which == GiveWay::OthersUnfinished ? others_unfinished
                                                                        : leaving;
  if (list.empty()) return;
  // Answered already: it only closes sooner.
  if (which == GiveWay::Leaving)
    drop(ConnectionPtr(list.front()));
  else
    push_out(list.front());
}

void LoopbackServer::Core::move_to(const ConnectionPtr& c, Pool pool) {
  if (c->pool == pool) return;
  if (c->pool != Pool::None) {
    list_of(c->pool, c->account).erase(c->in_pool);
    // A slot given back may be the turn of a request waiting for one.
    if (c->pool == Pool::Served && !waiting.empty() && !resume_posted && !closing) {
      resume_posted = true;
      asio::post(io, [self = shared_from_this()] {
        self->resume_posted = false;
        if (!self->closing) self->resume_waiting();
      });
    }
  }
  admission.move(*c, pool);
  if (pool == Pool::None) return;
  auto& list = list_of(pool, c->account);
  c->in_pool = list.insert(list.end(), c);
}

void LoopbackServer::Core::keep_unfinished_bounded(const PeerAccount& account) {
  // Each turn gives one way, so no more turns than connections.
  std::size_t turns = own_unfinished.size() + others_unfinished.size() + leaving.size();
  for (bool giving_way = false; turns-- > 0; giving_way = true) {
    const auto which = admission.give_way(account, giving_way);
    if (which == LoopbackAdmission::GiveWay::None) return;
    give_way(which);
  }
}

void LoopbackServer::Core::push_out(ConnectionPtr c) {
  answer_at_once(c->socket, protocol->late_reply());
  drop(c);
}

void LoopbackServer::Core::arm_reading_timer(const ConnectionPtr& c, std::chrono::milliseconds time) {
  c->reading_until = std::chrono::steady_clock::now() + time;
  wait_reading_timer(c);
}

// Until the reading time is up, or, before the verdict, until the receive
// time passes without a byte.
void LoopbackServer::Core::wait_reading_timer(const ConnectionPtr& c) {
  auto until = c->reading_until;
  if (settings.receive_time.count() > 0 && !c->past_gate)
    until = std::min(until, std::chrono::steady_clock::now() + settings.receive_time);
  c->timer.expires_at(until);
  c->timer.async_wait([this, c](const asio::error_code& tec) {
    if (tec || closing || c->phase != Phase::Reading) return;
    asio::error_code ignored;
    c->socket.cancel(ignored);  // the wait still pending; the answer's drain reads next
    turn_away(c, protocol->late_reply());
  });
}

// Reads what has arrived, without waiting, and judges it; waits for more
// only when nothing had come.
void LoopbackServer::Core::read_now(const ConnectionPtr& c) {
  bool ended = false;
  std::size_t got = 0;
  while (got < kReadTurn) {
    const std::size_t room = c->max_received > c->received.size() ? c->max_received - c->received.size() : 0;
    if (room == 0) break;
    asio::error_code ec;
    const std::size_t n = c->socket.read_some(asio::buffer(scratch.data(), std::min(room, scratch.size())), ec);
    if (ec == asio::error::interrupted) continue;
    if (ec == asio::error::would_block || ec == asio::error::try_again) break;
    if (ec == asio::error::eof) {
      ended = true;
      break;
    }
    if (ec) {
      drop(c);
      return;
    }
    c->received.append(scratch.data(), n);
    admission.received(*c, static_cast<std::ptrdiff_t>(n));
    got += n;
  }
  if (got == 0 && !ended) {
    read_more(c);
    return;
  }
  // Bytes came: the wait for the next starts again, within the reading time.
  if (got > 0 && settings.receive_time.count() > 0 && !c->past_gate) wait_reading_timer(c);
  judge(c, ended);
  keep_unfinished_bounded(c->account);
}

void LoopbackServer::Core::read_more(const ConnectionPtr& c) {
  if (c->received.size() >= c->max_received) {
    drop(c);
    return;
  }
  c->socket.async_wait(tcp::socket::wait_read, [this, c](const asio::error_code& ec) {
    if (closing || c->phase != Phase::Reading) return;
    if (ec)
      drop(c);
    else
      read_now(c);
  });
}

void LoopbackServer::Core::turn_away(const ConnectionPtr& c, std::string reply) {
  move_to(c, Pool::Leaving);
  if (reply.empty())
    drop(c);
  else
    write(c, std::move(reply));
}

void LoopbackServer::Core::judge(const ConnectionPtr& c, bool ended) {
  const std::size_t before = c->received.size();
  LoopbackVerdict verdict = protocol->judge_from(c->received, ended, c->peer);
  // The protocol may take from what it was shown.
  admission.received(*c, static_cast<std::ptrdiff_t>(c->received.size()) - static_cast<std::ptrdiff_t>(before));
  if (verdict.kind == LoopbackVerdict::Kind::Close) {
    drop(c);
    return;
  }
  const bool judged = verdict.kind != LoopbackVerdict::Kind::More || (verdict.allow_received > 0 && !ended);
  if (judged && c->pool == Pool::Unfinished) {
    // Written by this thread at once: it costs no slot, and is never busy.
    if (verdict.kind == LoopbackVerdict::Kind::Reply) {
      move_to(c, Pool::Leaving);
      write(c, std::move(verdict.reply));
      return;
    }
    switch (admission.slot_for(verdict.client, verdict.shares)) {
      case LoopbackAdmission::Slot::Busy:
        turn_away(c, protocol->busy_reply());
        return;
      case LoopbackAdmission::Slot::ShareFull:
        turn_away(c, verdict.crowded_reply.empty() ? protocol->busy_reply() : std::move(verdict.crowded_reply));
        return;
      case LoopbackAdmission::Slot::NoRoomToWait:
        turn_away(c, std::move(verdict.crowded_reply));
        return;
      case LoopbackAdmission::Slot::Wait:
        park(c, std::move(verdict), ended);
        return;
      case LoopbackAdmission::Slot::Serve:
        break;
    }
    c->client = std::move(verdict.client);
    for (const LoopbackShare& share : verdict.shares) c->shares.push_back(share.key);
    move_to(c, Pool::Served);
  }
  proceed(c, std::move(verdict), ended);
}

// Its client holds all its slots: nothing more is read of it until one is
// given back, and no time of its own runs out meanwhile.
void LoopbackServer::Core::park(const ConnectionPtr& c, LoopbackVerdict verdict, bool ended) {
  c->phase = Phase::Waiting;
  c->timer.cancel();
  c->client = verdict.client;
  c->parked = std::move(verdict);
  c->parked_ended = ended;
  move_to(c, Pool::Waiting);
}

// The oldest waiting first, each as soon as its client and the slots in
// service have room.
void LoopbackServer::Core::resume_waiting() {
  for (auto it = waiting.begin(); it != waiting.end() && !admission.all_slots_taken();) {
    const ConnectionPtr c = *it++;
    if (!admission.may_resume(c->client)) continue;
    LoopbackVerdict verdict = std::move(*c->parked);
    c->parked.reset();
    c->phase = Phase::Reading;
    for (const LoopbackShare& share : verdict.shares) c->shares.push_back(share.key);
    move_to(c, Pool::Served);
    proceed(c, std::move(verdict), c->parked_ended);
  }
}

void LoopbackServer::Core::proceed(const ConnectionPtr& c, LoopbackVerdict verdict, bool ended) {
  switch (verdict.kind) {
    case LoopbackVerdict::Kind::More:
      if (!ended && verdict.allow_received > 0 && !c->past_gate) {
        c->past_gate = true;
        c->max_received = std::max(c->max_received, verdict.allow_received);
        arm_reading_timer(c, verdict.body_time);
      }
      if (ended) {
        drop(c);
      } else if (!verdict.reply.empty()) {
        c->reply = std::move(verdict.reply);
        asio::async_write(c->socket, asio::buffer(c->reply), [this, c](const asio::error_code& ec, std::size_t) {
          if (closing || c->phase != Phase::Reading) return;
          if (ec)
            drop(c);
          else
            read_more(c);
        });
      } else {
        read_more(c);
      }
      return;
    case LoopbackVerdict::Kind::Reply:
      write(c, std::move(verdict.reply));
      return;
    case LoopbackVerdict::Kind::HandOff:
      hand_off(c, std::move(verdict.work));
      return;
    case LoopbackVerdict::Kind::Close:
      return;
    case LoopbackVerdict::Kind::Stream:
      start_stream(c, std::move(verdict));
      return;
    case LoopbackVerdict::Kind::Later:
      c->phase = Phase::Working;
      c->timer.cancel();
      verdict.later(LoopbackAnswer(std::make_shared<LoopbackAnswer::State>(shared_from_this(), c)));
      return;
    case LoopbackVerdict::Kind::Take:
      take_over(c, std::move(verdict));
      return;
  }
}

void LoopbackServer::Core::take_over(const ConnectionPtr& c, LoopbackVerdict verdict) {
  std::string rest = verdict.body_start < c->received.size() ? c->received.substr(verdict.body_start) : std::string();
  c->timer.cancel();
  asio::error_code ec;
  const int fd = c->socket.release(ec);
  c->phase = Phase::Closed;
  move_to(c, Pool::None);
  if (ec) {
    asio::error_code ignored;
    c->socket.close(ignored);
    return;
  }
  verdict.take(fd, std::move(rest));
}

void LoopbackServer::Core::post_from_worker(std::move_only_function<void()> body) {
  std::lock_guard lock(answer_mutex);
  if (answers_refused) return;
  asio::post(io, [self = shared_from_this(), body = std::move(body)]() mutable {
    if (!self->closing) body();
  });
}

struct LoopbackAnswer::State {
  State(std::shared_ptr<LoopbackServer::Core> core, ConnectionPtr c) : core(std::move(core)), c(std::move(c)) {}
  ~State() {
    // Never answered: the connection goes without one.
    if (!sent.exchange(true)) core->post_from_worker([core = core, c = c] { core->drop(c); });
  }
  std::shared_ptr<LoopbackServer::Core> core;
  ConnectionPtr c;
  std::atomic<bool> sent{false};
};

LoopbackAnswer& LoopbackAnswer::operator=(LoopbackAnswer&& other) noexcept {
  state_ = std::move(other.state_);
  return *this;
}

LoopbackAnswer::~LoopbackAnswer() = default;

void LoopbackAnswer::send(std::string head, std::string body) {
  if (!state_ || state_->sent.exchange(true)) return;
  state_->core->post_from_worker(
      [core = state_->core, c = state_->c, head = std::move(head), body = std::move(body)]() mutable {
        core->write(c, std::move(head), std::move(body));
      });
}

void LoopbackServer::Core::hand_off(const ConnectionPtr& c,
                                    std::move_only_function<std::string(std::stop_token)> work) {
  c->phase = Phase::Working;
  c->timer.cancel();
  auto launched =
      workers.launch(settings.worker_name, [self = shared_from_this(), c, work = std::move(work)]() mutable {
        std::string reply = work(self->stop.get_token());
        std::lock_guard lock(self->answer_mutex);
        if (self->answers_refused) return;
        asio::post(self->io, [self, c, reply = std::move(reply)]() mutable {
          if (!self->closing) self->write(c, std::move(reply));
        });
      });
  if (!launched) drop(c);
}

void LoopbackServer::Core::write(const ConnectionPtr& c, std::string reply, std::string body) {
  if (c->phase == Phase::Closed) return;
  if (c->phase == Phase::Streaming) {
    if (c->interim_writing) {
      c->reply_after_interim = std::move(reply);
      return;
    }
    // The rest of the body is not read: the answer closes the connection.
    asio::error_code ignored;
    if (c->stream_reading) c->socket.cancel(ignored);
  }
  c->phase = Phase::Writing;
  c->reply = std::move(reply);
  c->reply_body = std::move(body);
  c->reply_sent = 0;
  if (settings.reply_stall_time.count() > 0) {
    write_piece(c);
    return;
  }
  c->timer.expires_after(settings.reply_time);
  c->timer.async_wait([this, c](const asio::error_code& ec) {
    if (!ec && !closing) drop(c);
  });
  const std::array<asio::const_buffer, 2> pieces{asio::buffer(c->reply), asio::buffer(c->reply_body)};
  asio::async_write(c->socket, pieces, [this, c](const asio::error_code& ec, std::size_t) {
    if (closing || c->phase != Phase::Writing) return;
    if (ec)
      drop(c);
    else
      drain(c);
  });
}

void LoopbackServer::Core::write_piece(const ConnectionPtr& c) {
  c->timer.expires_after(settings.reply_stall_time);
  c->timer.async_wait([this, c](const asio::error_code& ec) {
    if (!ec && !closing) drop(c);
  });
  const std::size_t head_left = c->reply_sent < c->reply.size() ? c->reply.size() - c->reply_sent : 0;
  const std::size_t body_from = c->reply_sent - (c->reply.size() - head_left);
  const std::array<asio::const_buffer, 2> pieces{
      asio::buffer(c->reply.data() + (c->reply.size() - head_left), head_left),
      asio::buffer(c->reply_body.data() + body_from, c->reply_body.size() - body_from)};
  c->socket.async_write_some(pieces, [this, c](const asio::error_code& ec, std::size_t n) {
    if (closing || c->phase != Phase::Writing) return;
    if (ec) {
      drop(c);
      return;
    }
    c->reply_sent += n;
    if (c->reply_sent < c->reply.size() + c->reply_body.size())
      write_piece(c);
    else
      drain(c);
  });
}

// The peer reads the answer before the close: closing with its unread bytes
// still queued would reset the connection under the answer.
void LoopbackServer::Core::drain(const ConnectionPtr& c) {
  c->phase = Phase::Draining;
  // Answered: its slot is free for the next.
  if (c->pool == Pool::Served) move_to(c, Pool::Leaving);
  asio::error_code ignored;
  c->socket.shutdown(tcp::socket::shutdown_send, ignored);
  c->timer.expires_after(kDrainTime);
  c->timer.async_wait([this, c](const asio::error_code& ec) {
    if (!ec && !closing) drop(c);
  });
  c->socket.async_wait(tcp::socket::wait_read, [this, c](const asio::error_code& ec) {
    if (closing || c->phase != Phase::Draining) return;
    asio::error_code read_ec;
    if (!ec) c->socket.read_some(asio::buffer(scratch.data(), scratch.size()), read_ec);
    drop(c);
  });
}

void LoopbackServer::Core::drop(const ConnectionPtr& c) {
  asio::error_code ignored;
  c->phase = Phase::Closed;
  c->timer.cancel();
  c->socket.close(ignored);
  move_to(c, Pool::None);
  if (finishing) shut_down_when_answered();
}

void LoopbackServer::Core::finish_answers(std::chrono::milliseconds most) {
  if (closing || finishing) return;
  finishing = true;
  stop_listening();
  // Only those in service have an answer coming; the rest close unanswered.
  for (auto* list : {&own_unfinished, &others_unfinished, &waiting})
    while (!list->empty()) drop(ConnectionPtr(list->front()));
  finish_timer.expires_after(most);
  finish_timer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (!ec) self->begin_shutdown();
  });
  shut_down_when_answered();
}

void LoopbackServer::Core::shut_down_when_answered() {
  if (!closing && served.empty() && leaving.empty()) begin_shutdown();
}

void LoopbackServer::Core::shut_down() {
  closing = true;
  stop_listening();
  asio::error_code ignored;
  for (auto* list : {&own_unfinished, &others_unfinished, &served, &waiting, &leaving}) {
    for (const ConnectionPtr& c : *list) {
      c->timer.cancel();
      c->socket.close(ignored);
      c->pool = Pool::None;
    }
    list->clear();
  }
  for (const auto& t : timers) t->cancel();
  timers.clear();
  finish_timer.cancel();
  keep_running.reset();
}

namespace {
LoopbackServer::Timers timers_of(const std::shared_ptr<LoopbackServer::Core>& strong) {
  std::weak_ptr<LoopbackServer::Core> weak = strong;
  return [weak](std::chrono::milliseconds delay, std::function<void()> body) {
    auto core = weak.lock();
    if (!core) return;
    std::lock_guard lock(core->answer_mutex);
    if (core->answers_refused) return;
    asio::post(core->io, [core, delay, body = std::move(body)]() mutable {
      if (core->closing) return;
      auto timer = std::make_shared<asio::steady_timer>(core->io, delay);
      core->timers.push_back(timer);
      timer->async_wait([core, timer, body = std::move(body)](const asio::error_code& ec) {
        core->timers.remove(timer);
        if (!ec && !core->closing) body();
      });
    });
  };
}
}  // namespace

void LoopbackServer::Core::begin_shutdown() {
  {
    std::lock_guard lock(answer_mutex);
    if (answers_refused) return;
    answers_refused = true;
  }
  stop.request_stop();
  asio::post(io, [self = shared_from_this()] { self->shut_down(); });
}

void LoopbackServer::Core::run_loop() {
  io.run();
  std::lock_guard lock(loop_mutex);
  loop_running = false;
  loop_ended.notify_all();
}

void LoopbackServer::Core::wait_loop_end() {
  std::unique_lock lock(loop_mutex);
  loop_ended.wait(lock, [&] { return !loop_running; });
}

std::expected<std::unique_ptr<LoopbackServer>, LoopbackStartError> LoopbackServer::start(
    LoopbackSettings settings, const ProtocolMaker& make_protocol, Workers& workers, const LoopRunner& run_loop) {
  const std::uint16_t first = settings.first_port;
  const std::uint32_t end =
      std::min<std::uint32_t>(65535, std::uint32_t{first} + std::max<std::uint32_t>(settings.port_count, 1));
  auto core = std::make_shared<Core>(std::move(settings), workers);
  std::optional<std::uint16_t> bound;
  for (std::uint32_t port = first; port < std::max<std::uint32_t>(end, std::uint32_t{first} + 1) && !bound; ++port) {
    // Close-on-exec from its first instant: no program this one starts may
    // hold the door open after it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connections this port closed wait out their time on it; without this a
    // restarted program lost its port for a minute. Linux still refuses a
    // port that another socket listens on.
    const int on = 1;
    bool ok = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
              ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
              // Room for a crowd of connects: one the queue drops is tried
              // again only a second later.
              ::listen(fd, SOMAXCONN) == 0;
    // A connect that sends nothing waits with the system, not in the queue
    // the accepts empty: a flood of them holds up no one that sends.
    const LoopbackSettings& set = core->settings;
    const std::chrono::milliseconds patience =
        set.receive_time.count() > 0 ? std::min(set.judge_time, set.receive_time) : set.judge_time;
    const std::chrono::seconds silent =
        set.silent_connect_time.value_or(std::chrono::ceil<std::chrono::seconds>(patience));
    // A system without it accepts every connect at once, as before.
    if (ok && silent.count() > 0) {
      const int seconds = static_cast<int>(std::min<std::int64_t>(silent.count(), 3600));
      (void)::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ok = ok && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    if (!ok) {
      ::close(fd);
      continue;
    }
    core->listen_fd = fd;
    bound = ntohs(local.sin_port);
  }
  if (!bound) return std::unexpected(LoopbackStartError(NoFreePort{first, end}));

  core->protocol = make_protocol(*bound, timers_of(core));
  Core* raw = core.get();
  AcceptThreads::Hooks hooks;
  // The I/O thread runs while the accept threads do: the core is there.
  hooks.hand_over = [raw](AcceptedBatch batch) {
    asio::post(raw->io, [raw, batch = std::move(batch)]() mutable { raw->take_in(std::move(batch)); });
  };
  hooks.want_descriptors = [raw](std::function<void(bool)> done) {
    asio::post(raw->io, [raw, done = std::move(done)] { done(raw->give_descriptors_back()); });
  };
  core->accepts = std::make_unique<AcceptThreads>(core->listen_fd, *bound, core->settings.account_of, core->admission,
                                                  std::move(hooks), workers, core->settings.thread_name + "-accept");
  core->loop_running = true;
  std::expected<void, std::string> started;
  if (run_loop) {
    started = run_loop(core->settings.thread_name, [core](std::stop_token token) {
      std::stop_callback on_stop(token, [&core] { core->begin_shutdown(); });
      core->run_loop();
    });
  } else {
    started = workers.launch(core->settings.thread_name, [core] { core->run_loop(); });
  }
  if (!started) {
    core->loop_running = false;
    core->answers_refused = true;
    core->shut_down();
    core->io.poll();
    return std::unexpected(LoopbackStartError(std::move(started.error())));
  }
  if (auto accepting = core->accepts->start(); !accepting) {
    core->begin_shutdown();
    core->wait_loop_end();
    return std::unexpected(LoopbackStartError(std::move(accepting.error())));
  }
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(core, *bound));
}

void LoopbackServer::stop() {
  core_->begin_shutdown();
  core_->wait_loop_end();
  // The listener no longer listens; once no thread looks at it, it closes.
  core_->accepts->stop();
  core_->close_listener();
}

void LoopbackServer::stop_after_answers(std::chrono::milliseconds most) {
  {
    std::lock_guard lock(core_->answer_mutex);
    if (!core_->answers_refused) {
      core_->stop.request_stop();
      asio::post(core_->io, [core = core_, most] { core->finish_answers(most); });
    }
  }
  core_->wait_loop_end();
  core_->accepts->stop();
  core_->close_listener();
}

LoopbackServer::~LoopbackServer() { stop(); }

}  // namespace marlun::net
