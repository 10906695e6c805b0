/*
 * Sends HTTP requests over libcurl and hands each reply back as a stream that the caller pulls.
 * Client::send checks the request, borrows a channel from the client's Pool, sets the curl options
 * and runs Transfer::pump until the head is in. The Reply it returns owns that Transfer, and
 * Reply::read pumps it again for more of the body. curl's callbacks run while pump drives curl, on
 * the caller's thread, and leave what they saw in the Transfer's fields, from which pump decides
 * whether to go on and error() words a failure. Ending the Reply gives the channel back to the
 * Pool, which is what threads sharing a Client have in common.
 */
#include "cloud/http/client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>

#include "core/net/url.hpp"
#include "core/text/text_util.hpp"

namespace marlun::cloud::http {

namespace {

// curl's global set-up has to come before its handles are made; call_once lets several Pools be
// constructed at the same time, the later ones waiting for the first.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Folds ASCII letters only, so the locale plays no part. The sizes are compared first because
// std::equal reads as many characters of `b` as `a` has.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Idle channels kept per client; more requests at once than this open fresh ones.
constexpr std::size_t kIdleChannels = 16;
// How often a waiting request looks at its cancel flag and its silence.
constexpr int kPollMs = 50;

bool is_loopback(const sockaddr* a) {
  if (a->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(a);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (a->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

// Takes numeric addresses only; a host name fails both inet_pton calls and counts as not loopback.
bool is_loopback_text(std::string_view ip) {
  in_addr v4{};
  in6_addr v6{};
  std::string s(ip);
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = v4;
    return is_loopback(reinterpret_cast<const sockaddr*>(&a));
  }
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = v6;
    return is_loopback(reinterpret_cast<const sockaddr*>(&a));
  }
  return false;
}

std::string address_text(const sockaddr* a) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, buf, sizeof buf);
  else if (a->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, buf, sizeof buf);
  return buf;
}

// Header lines may hold a secret, and curl frees its copies unwiped.
void free_header_list(curl_slist* list) {
  // A null list passes through untouched, so ~Transfer can call this for a request that never got
  // as far as its headers.
  for (curl_slist* n = list; n; n = n->next) OPENSSL_cleanse(n->data, std::strlen(n->data));
  curl_slist_free_all(list);
}

curl_slist* append_line(curl_slist* list, const char* line) {
  curl_slist* next = curl_slist_append(list, line);
  if (!next) {
    free_header_list(list);
    throw std::bad_alloc();
  }
  return next;
}

}  // namespace

// Shared by the Client and its running transfers, each holding a shared_ptr, so a Reply may
// outlive its Client. `mutex` guards `idle`; `share_locks` belong to curl's shared caches;
// `settings` is only read after construction.
struct Client::Pool {
  // One reusable transfer of a client: the multi handle keeps the connections
  // of its requests alive for the next one.
  struct Channel {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
  };
  static void close_channel(Channel& c) {
    // The easy handle goes first; ~Transfer has already taken it out of the multi handle by the
    // time a channel gets here.
    if (c.easy) curl_easy_cleanup(c.easy);
    if (c.multi) curl_multi_cleanup(c.multi);
    c = {};
  }

  ClientSettings settings;
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by curl's own number for it, so a name lookup
  // does not wait for the TLS session cache.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  std::mutex mutex;
  std::vector<Channel> idle;

  explicit Pool(ClientSettings s) : settings(std::move(s)) {
    global_init();
    share = curl_share_init();
    if (!share) throw std::bad_alloc();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    // Connections stay with their channel: libcurl cannot share a
    // connection cache between threads safely.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Pool() {
    // Idle handles still refer to the share, and curl refuses to clean up a share that is in use,
    // so they are closed first. Channels on loan cannot exist here, as their Transfer keeps the
    // Pool alive.
    for (Channel& c : idle) close_channel(c);
    curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->share_locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->share_locks[static_cast<std::size_t>(data)].unlock();
  }

  // Hands the caller sole use of a channel until give(). The one returned last is taken first,
  // since its connections are the likeliest to be still open.
  Channel take() {
    {
      std::lock_guard guard(mutex);
      if (!idle.empty()) {
        Channel c = idle.back();
        idle.pop_back();
        return c;
      }
    }
    // Made outside the lock, so other threads can take and give meanwhile. If only one of the two
    // handles could be made, close_channel frees that one.
    Channel c{curl_easy_init(), curl_multi_init()};
    if (!c.easy || !c.multi) {
      close_channel(c);
      throw std::bad_alloc();
    }
    return c;
  }
  void give(Channel c) {
    // Every option is back at its default after this, so send() sets them all anew, but the share
    // stays attached. It must come before the Transfer's memory goes, because the options point
    // into it.
    curl_easy_reset(c.easy);  // drops every pointer into the ended transfer, keeps the connections
    std::lock_guard guard(mutex);
    if (idle.size() < kIdleChannels)
      idle.push_back(c);
    else
      close_channel(c);
  }
};

// The state of one exchange, handed to curl's callbacks as their user pointer. It therefore lives
// on the heap and never moves, even when the Reply owning it does.
struct Reply::Transfer {
  // Declared first and so destroyed last: the Pool must still be there when the destructor gives
  // the channel back.
  std::shared_ptr<Client::Pool> pool;
  Client::Pool::Channel channel;
  bool added = false;
  curl_slist* headers = nullptr;
  SecretText body_text;
  // Not owned. Like `cancel`, it may be used as long as the Reply is read, since a peer can answer
  // before the upload is complete, so both must outlive the Reply and not just send().
  BodyReader* reader = nullptr;
  std::uint64_t reader_size = 0;
  std::uint64_t reader_given = 0;
  std::optional<HttpError> reader_error;
  const std::atomic<bool>* cancel = nullptr;
  std::stop_token stop;
  bool needs_loopback = false;
  std::optional<std::string> refused_peer;
  int refused_addresses = 0;
  int opened_sockets = 0;
  std::optional<std::string> ca_problem;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::chrono::milliseconds io_timeout{};

  // One delivery of the transfer at a time: further ones pause it, which
  // keeps memory bounded however fast the peer sends.
  std::vector<std::uint8_t> pending;
  std::size_t pending_pos = 0;
  bool paused = false;
  // Chooses what ready() waits for: the head while send() runs, body bytes afterwards.
  bool reading_head = true;
  bool head_done = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  std::chrono::steady_clock::time_point last_activity;
  curl_off_t seen_down = 0, seen_up = 0;

  ~Transfer() {
    // The order matters: the easy handle leaves its multi handle, then give() resets it, and only
    // then is the header list freed, which curl uses without a copy until the reset. `body_text`
    // goes later still, with the other members.
    if (added) curl_multi_remove_handle(channel.multi, channel.easy);
    if (channel.easy) pool->give(channel);
    free_header_list(headers);
  }

  bool has_data() const { return pending_pos < pending.size(); }
  void moved() { last_activity = std::chrono::steady_clock::now(); }

  // Holds one delivery in `pending`. If the last one is not used up, nothing is taken and curl
  // keeps the bytes, delivering them again once pump() lifts the pause.
  static size_t on_write(char* ptr, size_t size, size_t nmemb, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->has_data()) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    std::size_t n = size * nmemb;
    t->pending.assign(reinterpret_cast<std::uint8_t*>(ptr), reinterpret_cast<std::uint8_t*>(ptr) + n);
    t->pending_pos = 0;
    t->moved();
    return n;
  }

  // Finds the end of the final head. A reply of 100 and then 200 brings two blocks: the blank line
  // after the first sees code 100 and is passed over, the one after the second sees 200 and sets
  // `head_done`.
  static size_t on_header(char* ptr, size_t size, size_t nmemb, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(ptr, size * nmemb);
    t->moved();
    if (line.starts_with("HTTP/")) {
      t->head_done = false;
    } else if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(t->channel.easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) t->head_done = true;  // not a 1xx interim reply
    }
    return size * nmemb;
  }

  // Feeds curl from the BodyReader, never asking for more than the announced size: with 100 bytes
  // left and room for 65536, the reader is offered 100. At the full size it returns 0 without
  // calling the reader.
  static size_t on_read(char* buf, size_t size, size_t nitems, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t room = size * nitems;
    std::uint64_t left = t->reader_size - t->reader_given;
    if (left == 0) return 0;
    std::span<char> dest(buf, static_cast<std::size_t>(std::min<std::uint64_t>(room, left)));
    auto got = t->reader->read(dest);
    if (!got) {
      // Kept because curl reports a mere abort; error() gives this one back unchanged, so a
      // reader's own Cancelled stays Cancelled.
      t->reader_error = std::move(got.error());
      return CURL_READFUNC_ABORT;
    }
    // The size was announced to the peer, so a reader that runs dry early cannot be treated as a
    // normal end; a count larger than the space offered is refused as well.
    if (*got == 0 || *got > dest.size()) {
      t->reader_error = HttpError{HttpError::Kind::Body,
                                  fmt::format("the body ended after {} of {} bytes", t->reader_given, t->reader_size)};
      return CURL_READFUNC_ABORT;
    }
    t->reader_given += *got;
    t->moved();
    return *got;
  }

  // curl calls this regularly, even with nothing moving, so only a changed byte count restarts the
  // silence clock. A non-zero return aborts the transfer from inside curl_multi_perform, without
  // waiting for pump() to look at the flag.
  static int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (dlnow != t->seen_down || ulnow != t->seen_up) {
      t->seen_down = dlnow;
      t->seen_up = ulnow;
      t->moved();
    }
    return t->halted() ? 1 : 0;
  }

  bool halted() const { return (cancel && cancel->load()) || stop.stop_requested(); }

  // Runs for each address curl is about to connect to. CURL_SOCKET_BAD fails that address alone,
  // and curl may go on to the next. A reused connection does not come through here, which is why
  // send() also calls check_peer().
  static curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    if (t->needs_loopback && !is_loopback(&address->addr)) {
      t->refused_peer = address_text(&address->addr);
      return CURL_SOCKET_BAD;
    }
    // Sending threads may run this function at the same time, so it has to cope with concurrent
    // calls.
    if (const auto& allowed = t->pool->settings.address_allowed; allowed && !allowed(&address->addr)) {
      ++t->refused_addresses;
      return CURL_SOCKET_BAD;
    }
    ++t->opened_sockets;
    // SOCK_CLOEXEC keeps the connection from being inherited by programs this process starts.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  // Adds the extra certificates to the store curl has prepared, next to those already in it. It is
  // installed only when `extra_ca_file` is set, so the dereference holds.
  static CURLcode on_ssl_context(CURL*, void* context, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const auto& file = *t->pool->settings.extra_ca_file;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
    if (X509_STORE_load_file(store, file.c_str()) != 1) {
      t->ca_problem = file.string();
      return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
  }

  // Ends the exchange from our side or with curl's result. A `why` goes into `errbuf`, which
  // error() prefers to curl's general text for the code.
  void finish(CURLcode code, std::string_view why = {}) {
    done = true;
    result = code;
    if (!why.empty()) fmt::format_to_n(errbuf, sizeof errbuf - 1, "{}", why);
  }

  // The peer of a 127.0.0.1 address, also on a connection kept from before.
  void check_peer() {
    char* ip = nullptr;
    curl_easy_getinfo(channel.easy, CURLINFO_PRIMARY_IP, &ip);
    if (!ip || !is_loopback_text(ip)) {
      refused_peer = ip ? ip : "";
      // Replaces even a good result, so send() returns the error and the reply is never seen.
      finish(CURLE_COULDNT_CONNECT);
    }
  }

  // Words a failed result, the most specific cause first. An abort comes from a callback or from
  // pump(): the reader's error if there is one, otherwise a cancel.
  HttpError error() const {
    if (result == CURLE_ABORTED_BY_CALLBACK) {
      if (reader_error) return *reader_error;
      return HttpError::cancelled();
    }
    if (refused_peer)
      return {HttpError::Kind::Transport,
              fmt::format("refusing the connection to {}: a 127.0.0.1 address needs a loopback peer", *refused_peer)};
    // Only if no socket was opened at all: with one address refused and another allowed but
    // unreachable, the connection error is the one worth reporting.
    if (refused_addresses > 0 && opened_sockets == 0) return {HttpError::Kind::Transport, pool->settings.refused_text};
    if (ca_problem) return {HttpError::Kind::Transport, fmt::format("cannot load the certificates in {}", *ca_problem)};
    const bool timed_out = result == CURLE_OPERATION_TIMEDOUT;
    if (errbuf[0] != '\0') return {HttpError::Kind::Transport, errbuf, timed_out};
    return {HttpError::Kind::Transport, curl_easy_strerror(result), timed_out};
  }

  // While the head is awaited, ready once it is in; then, once there are
  // body bytes to hand out.
  bool ready() const { return reading_head ? head_done : has_data(); }

  // Drives the transfer until it is ready or over. A cancel, or a silence
  // longer than the time-out, ends it.
  void pump() {
    while (!ready() && !done) {
      // Reached only when the held bytes are used up; lifting the pause earlier would make
      // on_write pause again at once.
      if (paused) {
        paused = false;
        moved();  // the silence was ours
        curl_easy_pause(channel.easy, CURLPAUSE_CONT);
        // curl_easy_pause can deliver the kept bytes before it returns, so `pending` may already
        // be filled.
        if (ready()) break;
      }
      if (halted()) {
        finish(CURLE_ABORTED_BY_CALLBACK);
        break;
      }
      int running = 0;
      curl_multi_perform(channel.multi, &running);
      int left = 0;
      // Empties curl's message queue. The first result stands, and a transfer that ended may still
      // have bytes in `pending` for read().
      while (CURLMsg* msg = curl_multi_info_read(channel.multi, &left))
        if (msg->msg == CURLMSG_DONE && !done) finish(msg->data.result);
      if (done || ready()) break;
      if (std::chrono::steady_clock::now() - last_activity > io_timeout) {
        // Says "sent" only while a pulled body is incomplete; a text body is always reported as
        // "received".
        bool sending = reader != nullptr && reader_given < reader_size;
        finish(CURLE_OPERATION_TIMEDOUT,
               fmt::format("no data {} for {} ms", sending ? "sent" : "received", io_timeout.count()));
        break;
      }
      // Sleeps until a socket is ready, or at most kPollMs, so that a quiet connection still gets
      // its cancel and silence checks.
      curl_multi_poll(channel.multi, nullptr, 0, kPollMs, nullptr);
    }
  }
};

// Adds and never replaces: the same name set twice goes out as two lines.
Request& Request::header(std::string name, std::string value) {
  headers_.push_back({std::move(name), std::move(value)});
  return *this;
}
Request& Request::header(std::string name, SecretText value) {
  headers_.push_back({std::move(name), std::move(value)});
  return *this;
}
Request& Request::body(std::string text) {
  body_ = SecretText(std::move(text));
  // Drops the type a former json() or form() left behind, which would not fit the new body.
  default_content_type_.reset();
  return *this;
}
Request& Request::json(std::string text) {
  body(std::move(text));
  // Set after body(), which clears it.
  default_content_type_ = "application/json";
  return *this;
}
Request& Request::form(std::span<const std::pair<std::string, std::string>> fields) {
  body(net::form_encode(fields));
  default_content_type_ = "application/x-www-form-urlencoded";
  return *this;
}
Request& Request::body_from(BodyReader& reader, std::uint64_t size) {
  body_ = ReaderBody{&reader, size};
  default_content_type_.reset();
  return *this;
}
Request& Request::cancel_on(const std::atomic<bool>& flag) {
  cancel_ = &flag;
  return *this;
}
Request& Request::stop_on(std::stop_token stop) {
  stop_ = std::move(stop);
  return *this;
}
Request& Request::deadline(std::chrono::steady_clock::time_point at) {
  deadline_ = at;
  return *this;
}
bool Request::has_header(std::string_view name) const {
  return std::any_of(headers_.begin(), headers_.end(), [&](const Header& h) { return same_name(h.name, name); });
}

Client::Client(ClientSettings settings) : pool_(std::make_shared<Pool>(std::move(settings))) {}
Client::~Client() = default;

// Refuses a bad address or header before a channel is taken, then sets up the Transfer, starts it
// and waits for the head. A reply of any status, 404 or 500 included, is a success here; an error
// means the exchange itself failed.
std::expected<Reply, HttpError> Client::send(Request request) const {
  auto url = net::Url::parse(request.url_);
  if (!url) return std::unexpected(HttpError{HttpError::Kind::Transport, "bad address: " + url.error()});
  for (const auto& h : request.headers_) {
    std::string_view v = std::holds_alternative<std::string>(h.value) ? std::string_view(std::get<std::string>(h.value))
                                                                      : std::get<SecretText>(h.value).view();
    // A line break inside a name or value would begin a header of its own on the wire, and a colon
    // in the name would shift where the value starts.
    if (h.name.find_first_of(":\r\n") != std::string::npos || v.find_first_of("\r\n") != std::string_view::npos)
      return std::unexpected(HttpError{HttpError::Kind::Transport, "refusing a malformed header"});
  }

  // Owns the channel from here on, so an early return gives it back through ~Transfer.
  auto t = std::make_unique<Reply::Transfer>();
  t->pool = pool_;
  t->channel = pool_->take();
  t->cancel = request.cancel_;
  t->stop = request.stop_;
  t->io_timeout = pool_->settings.io_timeout;
  // "localhost" too: a proxy or a resolver must never take such a request
  // off this machine.
  t->needs_loopback = url->host() == "127.0.0.1" || url->host() == "localhost";
  CURL* e = t->channel.easy;
  Reply::Transfer* self = t.get();

  // curl copies string options such as this one, so the text may go right away. It does not copy
  // the body or the header list, which therefore live in the Transfer.
  curl_easy_setopt(e, CURLOPT_URL, url->text().c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(pool_->settings.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_USERAGENT, pool_->settings.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_SHARE, pool_->share);
  // Keeps a proxy's answer to CONNECT out of on_header, which takes the lines it sees for the
  // peer's head.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // libcurl resends a request only when its connection was reused; a fresh
  // one makes a lost answer an error instead of a second request.
  if (!request.replayable()) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Reply::Transfer::on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, self);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Reply::Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, self);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Reply::Transfer::on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, self);
  if (t->needs_loopback) curl_easy_setopt(e, CURLOPT_NOPROXY, url->host().c_str());
  if (!pool_->settings.environment_proxy) curl_easy_setopt(e, CURLOPT_PROXY, "");
  // Installed only when there is something to judge. Otherwise `opened_sockets` stays 0, which
  // does no harm as `refused_addresses` does too.
  if (t->needs_loopback || pool_->settings.address_allowed) {
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Reply::Transfer::on_open_socket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, self);
  }
  // The limit covers the exchange to the end of the body, reading included. With 1500.2 ms left
  // curl gets 1501; a deadline already 20 ms past becomes 1.
  if (request.deadline_) {
    // Rounded up: a limit cut short would end the transfer before the
    // deadline, and a caller would take it for time still left.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*request.deadline_ - std::chrono::steady_clock::now());
    // 0 would mean "no limit" to curl.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
  }
  if (pool_->settings.extra_ca_file) {
    // The store is changed per connection, so it must not come from the cache.
    curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Reply::Transfer::on_ssl_context);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, self);
  }

  bool has_body = !std::holds_alternative<std::monostate>(request.body_);
  // POST, PUT and PATCH send a body even when none was set, with a length of 0; GET and DELETE
  // only when one was given.
  bool sends_body =
      has_body || request.method_ == Method::Post || request.method_ == Method::Put || request.method_ == Method::Patch;
  // Indexed by Method's value, so the order must match the enum: Patch is 3 and yields "PATCH".
  static constexpr const char* kNames[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
  const char* name = kNames[static_cast<int>(request.method_)];
  if (sends_body) {
    if (auto* reader = std::get_if<Request::ReaderBody>(&request.body_)) {
      t->reader = reader->reader;
      t->reader_size = reader->size;
      // Makes curl pull the body through on_read. For methods other than POST,
      // CURLOPT_CUSTOMREQUEST below changes just the method word.
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &Reply::Transfer::on_read);
      curl_easy_setopt(e, CURLOPT_READDATA, self);
      // Pulled bodies are megabytes from memory: larger pulls, fewer sends.
      curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(reader->size));
    } else {
      // Moved before its address is taken: curl keeps the pointer and reads from it during the
      // transfer, so `body_text` must not change afterwards.
      if (auto* text = std::get_if<SecretText>(&request.body_)) t->body_text = std::move(*text);
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body_text.view().data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body_text.view().size()));
    }
    if (request.method_ != Method::Post) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, name);
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (request.method_ != Method::Get) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, name);
  }

  // The caller's headers in order; then what keeps curl from adding its own:
  // no "Accept: */*", no "Expect: 100-continue" wait, no form type on a body
  // that is not a form.
  for (const auto& h : request.headers_) {
    std::string_view v = std::holds_alternative<std::string>(h.value) ? std::string_view(std::get<std::string>(h.value))
                                                                      : std::get<SecretText>(h.value).view();
    // "Name;" is curl's way to send a header with an empty value.
    SecretText line = v.empty() ? SecretText::joined(h.name, ";") : SecretText::joined(h.name + ": ", v);
    // curl_slist_append copies the line, so `line` may end with this turn of the loop.
    t->headers = append_line(t->headers, line.c_str());
  }
  // With no default type the line stays "Content-Type:", which tells curl to leave the header out;
  // after json() it reads "Content-Type: application/json".
  if (!request.has_header("Content-Type") && sends_body) {
    std::string line = "Content-Type:";
    if (request.default_content_type_) line += " " + *request.default_content_type_;
    t->headers = append_line(t->headers, line.c_str());
  }
  if (!request.has_header("Accept")) t->headers = append_line(t->headers, "Accept:");
  if (!request.has_header("Expect")) t->headers = append_line(t->headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);

  // Starts the silence clock; left at its initial value, it would let pump() time out on its first
  // check.
  t->moved();
  if (curl_multi_add_handle(t->channel.multi, e) != CURLM_OK)
    return std::unexpected(HttpError{HttpError::Kind::Transport, "cannot start the HTTP client"});
  // Set only on success, as ~Transfer takes the handle out of the multi handle by this flag.
  t->added = true;
  t->pump();
  t->reading_head = false;
  // Skipped after a failure, which keeps its own cause. A short reply may already be complete
  // here, with `done` set and a good result, and is still checked.
  if (t->needs_loopback && !(t->done && t->result != CURLE_OK)) t->check_peer();
  // A transfer that broke after its head but within the same pump() fails here too, and no Reply
  // is made.
  if (t->done && t->result != CURLE_OK) return std::unexpected(t->error());
  return Reply(std::move(t));
}

Reply::Reply(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Reply::~Reply() = default;
Reply::Reply(Reply&&) noexcept = default;
Reply& Reply::operator=(Reply&&) noexcept = default;

// Asks the curl handle, which the Transfer keeps for as long as the Reply lives. A moved-from
// Reply has no Transfer and must not be used.
int Reply::status() const {
  long code = 0;
  curl_easy_getinfo(transfer_->channel.easy, CURLINFO_RESPONSE_CODE, &code);
  return static_cast<int>(code);
}

std::optional<std::string> Reply::header(std::string_view name) const {
  curl_header* h = nullptr;
  // Index 0 is the first value of that name and -1 the last request made; CURLH_HEADER leaves out
  // trailers and 1xx heads. The result belongs to curl, so the value is copied out.
  if (curl_easy_header(transfer_->channel.easy, std::string(name).c_str(), 0, CURLH_HEADER, -1, &h) != CURLHE_OK ||
      h == nullptr)
    return std::nullopt;
  return std::string(h->value);
}

std::expected<std::size_t, HttpError> Reply::read(std::span<std::uint8_t> dest) {
  Transfer& t = *transfer_;
  // Returns without driving the transfer, and looks the same as the end of the body.
  if (dest.empty()) return std::size_t{0};
  t.pump();
  // Bytes that came before a failure are handed out first; the error follows once they are used
  // up, and again on each later call.
  if (t.has_data()) {
    std::size_t n = std::min(dest.size(), t.pending.size() - t.pending_pos);
    std::memcpy(dest.data(), t.pending.data() + t.pending_pos, n);
    t.pending_pos += n;
    return n;
  }
  if (t.result != CURLE_OK) return std::unexpected(t.error());
  return std::size_t{0};
}

std::expected<std::string, HttpError> Reply::read_text(std::size_t max) {
  std::string out;
  std::vector<std::uint8_t> buf(16384);
  for (;;) {
    auto n = read(buf);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    // Checked before appending, so `out` never passes `max`: with a `max` of 10, a body of 10
    // bytes is returned and one of 11 fails.
    if (out.size() + *n > max)
      return std::unexpected(HttpError{HttpError::Kind::TooLong, fmt::format("reply longer than {} bytes", max)});
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  // Checked on the whole text, since a character of several bytes can be split between two reads.
  if (utf8_error_offset(out)) return std::unexpected(HttpError{HttpError::Kind::NotText, "reply is not UTF-8"});
  return out;
}

std::string Reply::read_error_body(std::size_t max) {
  std::string out;
  std::vector<std::uint8_t> buf(16384);
  while (out.size() < max) {
    // Never asks for more than is still wanted: with a `max` of 20000 and a full first read of
    // 16384, the next asks for 3616.
    std::size_t want = std::min(buf.size(), max - out.size());
    auto n = read(std::span(buf.data(), want));
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  return out;
}

}  // namespace marlun::cloud::http
