#pragma once
// The program's one HTTP client, over libcurl: the cloud requests, the model
// pack download, later the collect server's fetches. A redirect is never
// followed (a 3xx comes back as the reply), only http and https are spoken,
// certificates and host names are checked, and nothing is logged: token and
// revocation addresses and "Authorization" values stay out of every text.
//
// An address whose host is 127.0.0.1 or localhost never goes through a proxy, and its
// connection must end on a loopback address; other hosts follow the proxy
// variables of the environment.
//
// Only a GET is ever sent twice by the transport. Every other request is
// sent at most once: it opens a connection of its own, because libcurl
// silently resends a request whose kept-alive connection closed before the
// answer, and the peer may have acted on the first. A connection lost after
// such a request was written is a transport error; whether to try again is
// the caller's rule.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/secret_text.hpp"

struct sockaddr;

namespace marlun::cloud::http {

using marlun::SecretText;

inline constexpr std::string_view kUserAgent = "MarlunStudio/0.1.0";
// How much of an error reply is read, and the longest reply read whole.
inline constexpr std::size_t kErrorBodyLimit = 65536;
inline constexpr std::size_t kReplyLimit = 10 * 1024 * 1024;

struct HttpError {
  enum class Kind {
    Transport,  // no reply: connection, name resolution, TLS, silence
    Cancelled,  // the request's cancel flag, or its body reader, stopped it
    Body,       // the body reader failed; `message` is its text
    TooLong,    // a reply longer than the reader asked for
    NotText,    // a reply that is not UTF-8
  };
  Kind kind = Kind::Transport;
  std::string message;
  // The exchange ran out of time: its deadline, or a silence too long.
  bool timed_out = false;

  static HttpError cancelled() { return {Kind::Cancelled, "cancelled"}; }
};

struct ClientSettings {
  std::chrono::milliseconds connect_timeout{15000};
  // The longest silence, sending or receiving, before a request fails.
  std::chrono::milliseconds io_timeout{60000};
  // Certificates trusted besides the system's (PEM), for test servers.
  std::optional<std::filesystem::path> extra_ca_file;
  std::string user_agent{kUserAgent};
  // Judges every address a connection is about to open, so the address
  // connected is the one judged (a second name lookup could be rebound). A
  // request whose every address is refused fails with `refused_text`.
  std::function<bool(const sockaddr*)> address_allowed{};
  std::string refused_text{};
  // Off where a web page names the address: a proxy would reach whatever
  // address it resolves, past `address_allowed`.
  bool environment_proxy = true;
};

enum class Method { Get, Post, Put, Patch, Delete };

// A request body pulled as the transfer needs it. Whoever reads a file or
// reports upload progress does it here; an error stops the request (a
// Cancelled one as cancelled).
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Bytes placed in `dest`; 0 only once all have been given.
  virtual std::expected<std::size_t, HttpError> read(std::span<char> dest) = 0;
};

class Request {
 public:
  Request(Method method, std::string url) : method_(method), url_(std::move(url)) {}

  // Headers go out in the order they are set.
  Request& header(std::string name, std::string value);
  Request& header(std::string name, SecretText value);
  // A body sent as it is, with no content type unless a header sets one.
  Request& body(std::string text);
  // A JSON text; "Content-Type: application/json" unless a header sets one.
  Request& json(std::string text);
  // Form fields, encoded; "Content-Type: application/x-www-form-urlencoded"
  // unless a header sets one.
  Request& form(std::span<const std::pair<std::string, std::string>> fields);
  // `size` bytes pulled from `reader`, which must outlive the request.
  Request& body_from(BodyReader& reader, std::uint64_t size);
  // Watched while the request runs, at least every 50 ms.
  Request& cancel_on(const std::atomic<bool>& flag);
  // Ends the request like the cancel flag once a stop is requested.
  Request& stop_on(std::stop_token stop);
  // No part of the exchange, the body's reading included, runs past it.
  Request& deadline(std::chrono::steady_clock::time_point at);
  // False for every request that must reach the peer at most once.
  bool replayable() const { return method_ == Method::Get; }

 private:
  struct Header {
    std::string name;
    std::variant<std::string, SecretText> value;
  };
  struct ReaderBody {
    BodyReader* reader;
    std::uint64_t size;
  };
  bool has_header(std::string_view name) const;

  Method method_;
  std::string url_;
  std::vector<Header> headers_;
  // Bodies are wiped too: a token request's form carries the refresh token.
  std::variant<std::monostate, SecretText, ReaderBody> body_;
  std::optional<std::string> default_content_type_;
  const std::atomic<bool>* cancel_ = nullptr;
  std::stop_token stop_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;

  friend class Client;
};

// A reply whose head is in; its body is read as it arrives. Ending the reply
// before its body is read ends the transfer.
class Reply {
 public:
  struct Transfer;
  explicit Reply(std::unique_ptr<Transfer> transfer);
  ~Reply();
  Reply(Reply&&) noexcept;
  Reply& operator=(Reply&&) noexcept;

  int status() const;
  // The first value of the header, its name compared without case.
  std::optional<std::string> header(std::string_view name) const;

  // Body bytes placed in `dest`, 0 at the end.
  std::expected<std::size_t, HttpError> read(std::span<std::uint8_t> dest);
  // The whole body as UTF-8, failing (TooLong) past `max` bytes.
  std::expected<std::string, HttpError> read_text(std::size_t max = kReplyLimit);
  // The first `max` bytes of an error reply, the rest left unread; a failed
  // read keeps what came before it.
  std::string read_error_body(std::size_t max = kErrorBodyLimit);

 private:
  std::unique_ptr<Transfer> transfer_;
};

// One client per remote party: its settings and its pool of kept-alive
// connections. Any thread may send through it at the same time.
class Client {
 public:
  explicit Client(ClientSettings settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Returns once the reply's head is in, or with the reason none came.
  std::expected<Reply, HttpError> send(Request request) const;

  struct Pool;

 private:
  std::shared_ptr<Pool> pool_;
};

}  // namespace marlun::cloud::http
