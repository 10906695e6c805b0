#pragma once
// The one way a repeatable cloud request is sent: built afresh per attempt,
// its failure judged by the request's own rules, retried after a capped
// exponential backoff with jitter (raised by Retry-After), and given up the
// moment the caller's cancel flag or the worker's stop is seen.
//
// The driver lives here rather than in cloud/http because its outcomes are
// CloudErrors; the HTTP client below knows nothing of them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "cloud/cloud_error.hpp"
#include "cloud/http/client.hpp"
#include "cloud/http_settings.hpp"
#include "core/base/secret_text.hpp"
#include "core/json/value.hpp"

namespace marlun::cloud {

// The longest a wait sleeps before it looks at the cancel flag again.
inline constexpr std::chrono::milliseconds kCancelSlice{50};

// An answer with a status of 400 or more.
struct ErrorStatus {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> retry_after;  // whole seconds
  std::string body;                          // empty when not UTF-8
};

// No answer at all. `cancelled` when the request's own cancel flag ended it,
// which is never reported as a network failure.
struct TransportFailure {
  std::string message;
  bool cancelled = false;
};

// What one exchange gave: an answer below 400 with its body unread, an error
// status, or nothing.
using HttpReply = std::variant<http::Reply, ErrorStatus, TransportFailure>;

HttpReply read_http_reply(std::expected<http::Reply, http::HttpError> outcome);

// The Retry-After header's whole seconds; none for a date or anything else.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

struct RetryAttempt {
  CloudError error;
  std::optional<std::uint64_t> retry_after;
};
struct FailAttempt {
  CloudError error;
};

// What one attempt tells the driver.
template <class T>
struct AttemptOutcome {
  std::variant<T, RetryAttempt, FailAttempt> v;

  static AttemptOutcome done(T value) {
    return {std::variant<T, RetryAttempt, FailAttempt>(std::in_place_index<0>, std::move(value))};
  }
  static AttemptOutcome retry(CloudError e, std::optional<std::uint64_t> retry_after = std::nullopt) {
    return {
        std::variant<T, RetryAttempt, FailAttempt>(std::in_place_index<1>, RetryAttempt{std::move(e), retry_after})};
  }
  static AttemptOutcome fail(CloudError e) {
    return {std::variant<T, RetryAttempt, FailAttempt>(std::in_place_index<2>, FailAttempt{std::move(e)})};
  }
};

// The clock, the sleep and the jitter draw of the waits, injected so a test
// runs a call's minutes of backoff in no time. `stop` is the worker's: a stop
// ends a wait like the cancel flag.
struct RetryClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::nanoseconds)> sleep;
  std::function<std::uint16_t()> draw;
  std::stop_token stop;
};

// The monotonic clock, a real sleep and the system's random source.
RetryClock system_retry_clock(std::stop_token stop = {});

// The wait before retry number `attempt` + 1: base x 2^attempt capped at the
// maximum, plus up to half the base scaled by `draw` / 65535, raised (never
// lowered) to Retry-After as far as the maximum.
std::chrono::nanoseconds retry_delay(const HttpSettings& settings, std::uint32_t attempt,
                                     std::optional<std::uint64_t> retry_after, std::uint16_t draw);

// The moment on the request's RetryClock after which no attempt starts.
using RetryDeadline = std::optional<std::chrono::steady_clock::time_point>;

namespace detail {
bool stopped(const std::atomic<bool>& cancel, const RetryClock& clock);
enum class Waited { Done, Cancelled, PastDeadline };
// Emits the retry event and waits. A wait that would end at or after
// `deadline` is not begun: the next attempt could not start in time.
Waited wait_before_retry(const HttpSettings& settings, const std::atomic<bool>& cancel, const RetryClock& clock,
                         std::uint32_t attempt, const RetryAttempt& retry, RetryDeadline deadline = std::nullopt);
}  // namespace detail

// Runs `step` (a callable returning AttemptOutcome<T>) until it is done or
// fails, at most max_attempts + 1 times; with a deadline, a retry that could
// not start before it ends the call with the failure at once.
template <class T, class Step>
CloudResult<T> send_with_retry(const HttpSettings& settings, const std::atomic<bool>& cancel, const RetryClock& clock,
                               Step&& step, RetryDeadline deadline = std::nullopt) {
  for (std::uint32_t attempt = 0;; ++attempt) {
    if (detail::stopped(cancel, clock)) return fail(CloudError::cancelled());
    AttemptOutcome<T> outcome = step();
    if (outcome.v.index() == 0) return std::move(std::get<0>(outcome.v));
    if (outcome.v.index() == 2) return fail(std::move(std::get<2>(outcome.v).error));
    RetryAttempt& retry = std::get<1>(outcome.v);
    if (attempt >= settings.max_attempts) return fail(std::move(retry.error));
    switch (detail::wait_before_retry(settings, cancel, clock, attempt, retry, deadline)) {
      case detail::Waited::Done:
        break;
      case detail::Waited::Cancelled:
        return fail(CloudError::cancelled());
      case detail::Waited::PastDeadline:
        return fail(std::move(retry.error));
    }
  }
}

// The message of a Google error body: "error" as a string, else its
// "message", else its first reason; "HTTP <status>" when there is none.
std::string drive_error_message(std::uint16_t status, std::string_view body);
// A Google success body as JSON.
CloudResult<json::Value> read_drive_json(http::Reply& reply);
// The proofing service's error body as a `ProofServer` error.
CloudError parse_proof_error_body(std::uint16_t status, std::string_view body);
// An identity provider's error code as shown to the user: its letters,
// digits and "_", at most 64; "unknown" when none is left.
std::string sanitize_oauth_error_code(std::string_view text);

// The outcome of one proofing exchange. A 204 is done with no value.
AttemptOutcome<std::optional<json::Value>> judge_proof_reply(HttpReply reply, bool retry_server_errors);

// How a Google request of the drive kinds treats a 401.
enum class Unauthorized {
  RenewOnce,  // drive requests: the first drops the access token and retries
  Final,      // the user information request after sign-in
};
// The outcome of one Google exchange; `renewed` carries the 401 rule across
// the attempts of one call, `forget_token` drops the cached access token.
AttemptOutcome<http::Reply> judge_drive_reply(HttpReply reply, Unauthorized rule, bool& renewed,
                                              const std::function<void()>& forget_token);
// The outcome of one token endpoint exchange.
AttemptOutcome<http::Reply> judge_token_reply(HttpReply reply);

// A proofing request: `bearer` is "Bearer <device token>", `body` the JSON
// sent, if any. No value stands for a 204.
CloudResult<std::optional<json::Value>> send_with_retry_json_value(
    const http::Client& client, const HttpSettings& settings, const SecretText& bearer, http::Method method,
    const std::string& url, const std::optional<json::Value>& body, bool retry_server_errors,
    const std::atomic<bool>& cancel, const RetryClock& clock);

// Where a drive request gets its access token; the drive client keeps it.
class AccessTokens {
 public:
  virtual ~AccessTokens() = default;
  // The cached token, or a new one; its error ends the request unretried.
  virtual CloudResult<SecretText> access_token(const std::atomic<bool>& cancel) = 0;
  virtual void forget_access_token() = 0;
};

// A drive request made by `make` per attempt, with the access token set as
// its bearer; the successful reply goes back unread.
CloudResult<http::Reply> send_drive_request(const http::Client& client, const HttpSettings& settings,
                                            AccessTokens& tokens, const std::function<http::Request()>& make,
                                            const std::atomic<bool>& cancel, const RetryClock& clock);
// The user information request with the token the code exchange just gave.
CloudResult<http::Reply> send_userinfo_request(const http::Client& client, const HttpSettings& settings,
                                               const SecretText& access_token, const std::string& url,
                                               const std::atomic<bool>& cancel, const RetryClock& clock);
// A form POST to the token endpoint.
CloudResult<http::Reply> send_token_request(const http::Client& client, const HttpSettings& settings,
                                            const std::string& url,
                                            std::span<const std::pair<std::string, std::string>> fields,
                                            const std::atomic<bool>& cancel, const RetryClock& clock);

}  // namespace marlun::cloud
