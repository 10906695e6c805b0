/*
 * Runs one libcurl transfer per response and hands its body out in pieces as the caller asks for
 * them. get and post_json build a State, and start adds its easy handle to its own multi handle
 * and pumps until the first bytes or the end. From then on the transfer moves forward only inside
 * read, which calls pump when nothing is pending. on_write, called by libcurl from within pump,
 * fills the pending buffer that read empties. An HTTP error status is not a failure here, so
 * callers have to look at status themselves.
 */
#include "cull/pack/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace marlun::cull::pack {

namespace {
void global_init() {
  static std::once_flag once;
  // curl_global_init has to come before other libcurl use, and call_once makes concurrent first
  // requests wait until it has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
}  // namespace

struct HttpResponse::State {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  std::string post_body;
  // libcurl keeps a pointer to this buffer, which stays valid because State lives on the heap and
  // is not moved while the handle exists.
  char errbuf[CURL_ERROR_SIZE] = {};
  HttpSettings settings{};
  // One delivery of the transfer at a time: further ones pause it, which
  // keeps memory bounded however fast the peer sends.
  std::vector<std::uint8_t> pending;
  std::size_t pending_pos = 0;
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  std::chrono::steady_clock::time_point last_activity;

  ~State() {
    // The easy handle leaves the multi handle before either is cleaned up, the order libcurl asks
    // for. The header list goes last because the easy handle refers to it. Null members are fine,
    // as after a failed make_state.
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }

  bool has_data() const { return pending_pos < pending.size(); }

  static size_t on_write(char* ptr, size_t size, size_t nmemb, void* user) {
    auto* s = static_cast<State*>(user);
    if (s->has_data()) {
      s->paused = true;
      // A paused delivery is not consumed: libcurl keeps these bytes and offers them again after
      // the transfer is resumed.
      return CURL_WRITEFUNC_PAUSE;
    }
    std::size_t n = size * nmemb;
    s->pending.assign(reinterpret_cast<std::uint8_t*>(ptr), reinterpret_cast<std::uint8_t*>(ptr) + n);
    s->pending_pos = 0;
    s->last_activity = std::chrono::steady_clock::now();
    return n;
  }

  std::string error_text() const {
    // The buffer holds the more detailed message when there is one; otherwise the general text for
    // the result code is used.
    if (errbuf[0] != '\0') return errbuf;
    return curl_easy_strerror(result);
  }

  // Drives the transfer until there are bytes to hand out or it is over.
  // A silence longer than the read timeout ends it.
  void pump() {
    while (!has_data() && !done) {
      if (paused) {
        paused = false;
        curl_easy_pause(easy, CURLPAUSE_CONT);
        // Resuming may call on_write at once, from inside curl_easy_pause, so bytes can already be
        // here.
        if (has_data()) break;
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      // The last bytes and the end can come from the same perform call. Both are recorded, and
      // read gives out the bytes before it reports the end.
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      if (has_data() || done) break;
      if (std::chrono::steady_clock::now() - last_activity > settings.read_timeout) {
        done = true;
        result = CURLE_OPERATION_TIMEDOUT;
        std::snprintf(errbuf, sizeof errbuf, "no data received for %lld ms",
                      static_cast<long long>(settings.read_timeout.count()));
        break;
      }
      // Waits for socket activity, but at most 100 ms, so a silent peer is noticed soon after the
      // read timeout has passed.
      curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
  }
};

namespace {

std::unique_ptr<HttpResponse::State> make_state(const std::string& url, const HttpSettings& settings) {
  global_init();
  auto s = std::make_unique<HttpResponse::State>();
  s->settings = settings;
  s->easy = curl_easy_init();
  s->multi = curl_multi_init();
  // If only one handle was made, the State destructor frees it.
  if (!s->easy || !s->multi) return nullptr;
  CURL* e = s->easy;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s->errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_USERAGENT, "marlun-studio");
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpResponse::State::on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, s.get());
  return s;
}

}  // namespace

HttpResponse::HttpResponse(std::unique_ptr<State> s) : state_(std::move(s)) {}
HttpResponse::~HttpResponse() = default;

// make is passed in by the members because the HttpResponse constructor is private and only their
// lambdas may call it.
static std::expected<std::unique_ptr<HttpResponse>, std::string> start(std::unique_ptr<HttpResponse::State> s,
                                                                       auto make) {
  // Starts the silence clock. Without this the first check would measure from the clock's epoch;
  // the time spent connecting counts too.
  s->last_activity = std::chrono::steady_clock::now();
  curl_multi_add_handle(s->multi, s->easy);
  s->pump();
  if (s->done && s->result != CURLE_OK) return std::unexpected(s->error_text());
  return make(std::move(s));
}

std::expected<std::unique_ptr<HttpResponse>, std::string> HttpResponse::get(const std::string& url,
                                                                            const HttpSettings& settings) {
  auto s = make_state(url, settings);
  if (!s) return std::unexpected(std::string("cannot start the HTTP client"));
  return start(std::move(s), [](auto st) { return std::unique_ptr<HttpResponse>(new HttpResponse(std::move(st))); });
}

std::expected<std::unique_ptr<HttpResponse>, std::string> HttpResponse::post_json(const std::string& url,
                                                                                  const std::string& body,
                                                                                  const HttpSettings& settings) {
  auto s = make_state(url, settings);
  if (!s) return std::unexpected(std::string("cannot start the HTTP client"));
  // CURLOPT_POSTFIELDS does not copy the data, so the body is kept in State for as long as the
  // transfer may send it.
  s->post_body = body;
  s->headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(s->easy, CURLOPT_HTTPHEADER, s->headers);
  curl_easy_setopt(s->easy, CURLOPT_POSTFIELDS, s->post_body.data());
  curl_easy_setopt(s->easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s->post_body.size()));
  return start(std::move(s), [](auto st) { return std::unique_ptr<HttpResponse>(new HttpResponse(std::move(st))); });
}

long HttpResponse::status() const {
  long code = 0;
  curl_easy_getinfo(state_->easy, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

ReadResult HttpResponse::read(std::span<std::uint8_t> dest) {
  State& s = *state_;
  // A result of 0 otherwise means the end of the body, so callers should not pass an empty span in
  // a read loop.
  if (dest.empty()) return std::size_t{0};
  s.pump();
  if (s.has_data()) {
    std::size_t n = std::min(dest.size(), s.pending.size() - s.pending_pos);
    std::memcpy(dest.data(), s.pending.data() + s.pending_pos, n);
    s.pending_pos += n;
    return n;
  }
  if (s.result != CURLE_OK) return std::unexpected(ReadError{s.error_text()});
  return std::size_t{0};
}

std::expected<std::string, std::string> HttpResponse::read_all(std::size_t max) {
  std::string out;
  std::vector<std::uint8_t> buf(8192);
  for (;;) {
    auto n = read(buf);
    if (!n) return std::unexpected(n.error().message);
    if (*n == 0) return out;
    // Checked before appending, so out never exceeds max: with max 10, a body of 10 bytes passes
    // and one of 11 is refused.
    if (out.size() + *n > max) return std::unexpected(fmt::format("answer longer than {} bytes", max));
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

}  // namespace marlun::cull::pack
