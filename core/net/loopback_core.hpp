#pragma once
// The loopback server's I/O core as its two files share it: the core, the
// connections it holds and their phases. Only core/net includes it; it is
// not part of the server's interface (loopback_server.hpp).
#include "core/net/loopback_server.hpp"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/net/loopback_accept.hpp"

namespace marlun::net {

using asio::ip::tcp;

// Named, not anonymous: the server's core, which has linkage, holds connections.
namespace loopback_parts {

struct Connection;
using ConnectionPtr = std::shared_ptr<Connection>;

// Large enough that a body of megabytes is judged in few steps.
constexpr std::size_t kReadPiece = 16384;
// Read from one connection at one wake-up, before the others get their turn.
constexpr std::size_t kReadTurn = 16 * kReadPiece;
constexpr std::chrono::milliseconds kDrainTime{50};
// Heads given up together for want of descriptors: room for the accepts
// that follow, without one refused accept each.
constexpr std::size_t kPushOutBatch = 64;
// Body bytes queued for a streaming handler before the I/O thread stops reading.
constexpr std::size_t kStreamWindow = 1024 * 1024;

// Between the I/O thread, which fills it, and the handler's worker, which empties it.
struct BodyPipe {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::deque<std::string> pieces;
  std::size_t front_used = 0;  // of pieces.front()
  std::size_t queued = 0;
  std::uint64_t to_receive = 0;
  bool peer_gone = false;
  bool paused = false;  // the I/O thread waits for room
};

}  // namespace loopback_parts

using namespace loopback_parts;

using Pool = LoopbackAdmission::Pool;

struct LoopbackServer::Core : std::enable_shared_from_this<LoopbackServer::Core> {
  Core(LoopbackSettings s, Workers& w) : settings(std::move(s)), admission(admission_settings(settings)), workers(w) {}
  ~Core();
  static AdmissionSettings admission_settings(const LoopbackSettings& s) {
    return {s.max_in_service, s.max_per_client,       s.max_waiting_per_client,
            s.max_unfinished, s.max_unfinished_bytes, s.open_file_limit};
  }

  // The accept threads' connections, on the I/O thread.
  void take_in(AcceptedBatch batch);
  void admit(const Accepted& accepted);
  // Someone waits to be accepted and the process has no descriptor for them.
  bool give_descriptors_back();
  // The port refuses from now on; the accept threads end.
  void stop_listening();
  void close_listener();
  void read_now(const ConnectionPtr& c);
  void read_more(const ConnectionPtr& c);
  void arm_reading_timer(const ConnectionPtr& c, std::chrono::milliseconds time);
  void wait_reading_timer(const ConnectionPtr& c);
  void judge(const ConnectionPtr& c, bool ended);
  // Past the checks of slots and shares: what the verdict says.
  void proceed(const ConnectionPtr& c, LoopbackVerdict verdict, bool ended);
  void park(const ConnectionPtr& c, LoopbackVerdict verdict, bool ended);
  void resume_waiting();
  void turn_away(const ConnectionPtr& c, std::string reply);
  // By value: the caller may pass the list entry that this removes.
  void push_out(ConnectionPtr c);
  // After a newcomer of `account`, or more bytes of one: the oldest give way
  // while the door's bounds are passed.
  void keep_unfinished_bounded(const PeerAccount& account);
  void give_way(LoopbackAdmission::GiveWay which);
  std::list<ConnectionPtr>& list_of(Pool pool, const PeerAccount& account);
  void move_to(const ConnectionPtr& c, Pool pool);
  void hand_off(const ConnectionPtr& c, std::move_only_function<std::string(std::stop_token)> work);
  void start_stream(const ConnectionPtr& c, LoopbackVerdict verdict);
  void stream_read(const ConnectionPtr& c);
  void stream_take(const ConnectionPtr& c);
  void write_interim(const ConnectionPtr& c, std::string bytes);
  // From a worker: runs `body` on the I/O thread unless the server is stopping.
  void post_from_worker(std::move_only_function<void()> body);
  void write(const ConnectionPtr& c, std::string reply, std::string body = {});
  // The rest of the answer, a piece at a time, as the peer takes it.
  void write_piece(const ConnectionPtr& c);
  void take_over(const ConnectionPtr& c, LoopbackVerdict verdict);
  void drain(const ConnectionPtr& c);
  void drop(const ConnectionPtr& c);
  void shut_down();
  // From any thread, once: no answer is handed back after it.
  void begin_shutdown();
  // The I/O thread's half of stop_after_answers.
  void finish_answers(std::chrono::milliseconds most);
  void shut_down_when_answered();
  void run_loop();
  void wait_loop_end();

  LoopbackSettings settings;
  // Before the I/O context: the connections it still holds at its end give
  // their places back.
  LoopbackAdmission admission;
  std::shared_ptr<LoopbackProtocol> protocol;
  Workers& workers;  // used on the I/O thread only, which ends before the server
  asio::io_context io{1};
  // The loop runs until the server stops, with or without connections.
  asio::executor_work_guard<asio::io_context::executor_type> keep_running = asio::make_work_guard(io);
  int listen_fd = -1;
  std::atomic<bool> listener_closed{false};
  // Each oldest first; a connection is in one of them from its admission to
  // its close: heads of this account's and of other accounts' apart.
  std::list<ConnectionPtr> own_unfinished, others_unfinished, served, waiting, leaving;
  bool resume_posted = false;
  // Every read lands here first, so a connection holds only what it was sent.
  std::array<char, kReadPiece> scratch{};
  std::list<std::shared_ptr<asio::steady_timer>> timers;
  bool closing = false;    // I/O thread only
  bool finishing = false;  // I/O thread only: no newcomer, the answers in service go out
  asio::steady_timer finish_timer{io};
  std::stop_source stop;
  std::mutex answer_mutex;  // between workers handing answers back and stop()
  bool answers_refused = false;
  std::mutex loop_mutex;
  std::condition_variable loop_ended;
  bool loop_running = false;
  // Last: its threads end before anything they hand over to goes.
  std::unique_ptr<AcceptThreads> accepts;
};

namespace loopback_parts {

enum class Phase { Reading, Waiting, Streaming, Working, Writing, Draining, Closed };

struct Connection : LoopbackAdmission::Entry {
  Connection(std::shared_ptr<LoopbackServer::Core> core, tcp::socket s)
      : core(std::move(core)), socket(std::move(s)), timer(socket.get_executor()) {}
  // First, so the socket goes before the I/O context it belongs to.
  std::shared_ptr<LoopbackServer::Core> core;
  tcp::socket socket;
  asio::steady_timer timer;
  std::string received;
  std::string reply;
  std::string reply_body;
  std::size_t reply_sent = 0;  // of reply, then reply_body (written a piece at a time)
  Phase phase = Phase::Reading;
  std::list<ConnectionPtr>::iterator in_pool;
  LoopbackPeer peer;
  std::size_t max_received = 0;
  bool past_gate = false;
  // Until a verdict other than More (receives may bring it nearer).
  std::chrono::steady_clock::time_point reading_until{};
  // Waiting only: its verdict, to follow once a slot is its.
  std::optional<LoopbackVerdict> parked;
  bool parked_ended = false;
  // Streaming only (I/O thread): the pipe, a read or an interim answer on
  // its way, and the final answer waiting behind that interim one.
  std::shared_ptr<BodyPipe> pipe;
  bool stream_reading = false;
  bool interim_writing = false;
  std::string interim;
  std::optional<std::string> reply_after_interim;
};

}  // namespace loopback_parts

}  // namespace marlun::net
