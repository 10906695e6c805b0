/*
 * Sends the cloud requests and decides after each attempt whether to finish, retry or fail. Each
 * `send_*` function hands `send_with_retry` a step that builds a new request, sends it, sorts the
 * result with `read_http_reply` and passes that to the `judge_*` function for its kind of service.
 * A retry verdict leads to `wait_before_retry`, which sleeps for the time `retry_delay` works out
 * while watching the cancel flag and the stop token. State that must survive between attempts,
 * such as `renewed`, lives outside the step.
 */
#include "cloud/retry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <thread>

#include "core/base/diag.hpp"
#include "core/json/writer.hpp"
#include "core/text/text_util.hpp"
#include "platform/os/random.hpp"

namespace marlun::cloud {

namespace {

constexpr std::size_t kDriveMessageChars = 200;
constexpr std::size_t kProofMessageChars = 300;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string http_status_text(std::uint16_t status) { return fmt::format("HTTP {}", status); }

// The pointer reaches into the parsed tree and is valid only while that tree lives.
const std::string* string_at(const json::Value* v) { return v && v->is_string() ? &v->as_string() : nullptr; }

// Accepts null and non-objects, so calls can be nested: the first absent step makes the whole
// chain null.
const json::Value* member(const json::Value* v, std::string_view key) {
  return v && v->is_object() ? v->find(key) : nullptr;
}

CloudError body_read_error(const http::HttpError& e) {
  return CloudError::network(fmt::format("đọc phản hồi lỗi: {}", e.message));
}

// Both spellings are needed: the search is case-sensitive, and "userRateLimitExceeded" has a
// capital R, so the first text is not found inside it.
bool names_rate_limit(std::string_view body) {
  return body.find("rateLimitExceeded") != std::string_view::npos ||
         body.find("userRateLimitExceeded") != std::string_view::npos;
}

// Whether a Google error status is worth another attempt, apart from 401.
template <class T>
std::optional<AttemptOutcome<T>> judge_google_retry(const ErrorStatus& e) {
  // A 403 is retried only when its body names a rate limit; for another 403 the empty result
  // leaves the caller to fail it.
  if (e.status == 429 || e.status >= 500 || (e.status == 403 && names_rate_limit(e.body)))
    return AttemptOutcome<T>::retry(CloudError::drive_http(e.status, drive_error_message(e.status, e.body)),
                                    e.retry_after);
  return std::nullopt;
}

}  // namespace

HttpReply read_http_reply(std::expected<http::Reply, http::HttpError> outcome) {
  if (!outcome)
    return TransportFailure{std::move(outcome.error().message),
                            outcome.error().kind == http::HttpError::Kind::Cancelled};
  http::Reply& reply = *outcome;
  // Redirect statuses also count as answers here, and the body stays unread for the judge or the
  // final caller.
  if (reply.status() < 400) return std::move(reply);
  ErrorStatus e;
  // Clamped before the cast, as 65536 would otherwise wrap to 0.
  e.status = static_cast<std::uint16_t>(std::min(reply.status(), 65535));
  if (auto header = reply.header("Retry-After")) e.retry_after = parse_retry_after(*header);
  e.body = reply.read_error_body(http::kErrorBodyLimit);
  // An emptied body makes the later message lookups fall back to "HTTP <status>", and the searches
  // for rate limits and "invalid_grant" find nothing. A 403 with such a body is therefore not
  // retried.
  if (utf8_error_offset(e.body)) e.body.clear();
  return e;
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
  // One leading plus is accepted: "+5" gives 5, while "+" alone and "+ 5" give none.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `seconds * 10 + digit` cannot wrap. At 1844674407370955161 a
    // next digit of 5 still fits the 64 bits exactly, and 6 gives none.
    if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    seconds = seconds * 10 + digit;
  }
  return seconds;
}

RetryClock system_retry_clock(std::stop_token stop) {
  return RetryClock{
      [] { return std::chrono::steady_clock::now(); },
      [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); },
      [] {
        // Two bytes cover 0 to 65535, the range `retry_delay` divides by.
        std::array<unsigned char, 2> bytes{};
        // Without the random source the wait only loses its jitter.
        if (!platform::fill_random(bytes)) return std::uint16_t{0};
        return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
      },
      std::move(stop),
  };
}

std::chrono::nanoseconds retry_delay(const HttpSettings& settings, std::uint32_t attempt,
                                     std::optional<std::uint64_t> retry_after, std::uint16_t draw) {
  using std::chrono::nanoseconds;
  // Caps the factor at 65536 and keeps the shifts below within the width of the type.
  const std::uint32_t n = std::min<std::uint32_t>(attempt, 16);
  const auto base = settings.retry_base.count();
  const auto largest = nanoseconds::max().count();
  // Compares with the shifted-down maximum because `base << n` could itself overflow; a base too
  // large becomes the longest duration and is then cut to `retry_max`.
  nanoseconds exp = base > (largest >> n) ? nanoseconds::max() : nanoseconds(base << n);
  exp = std::min(exp, settings.retry_max);
  const double half_base = std::chrono::duration<double>(settings.retry_base).count() / 2;
  const auto jitter = std::chrono::duration_cast<nanoseconds>(
      std::chrono::duration<double>(half_base * (static_cast<double>(draw) / 65535.0)));
  // Jitter is added after the cap, so the sum can pass `retry_max` by up to half the base. With a
  // base of 500 ms, a maximum of 30 s, attempt 3 and draw 65535, the wait is 4 s + 250 ms; a
  // Retry-After of 10 raises it to 10 s, and one of 90 to 30 s.
  nanoseconds total = exp + jitter;
  if (retry_after) {
    const auto max_seconds = std::chrono::duration_cast<std::chrono::seconds>(settings.retry_max).count();
    // The comparison is made unsigned and before the conversion, so a huge header value takes the
    // maximum and never reaches the signed cast.
    const nanoseconds honoured = *retry_after >= static_cast<std::uint64_t>(max_seconds)
                                     ? settings.retry_max
                                     : nanoseconds(std::chrono::seconds(static_cast<std::int64_t>(*retry_after)));
    total = std::max(total, honoured);
  }
  return total;
}

namespace detail {

// A default-made stop token never asks for a stop, which leaves the cancel flag as the only
// signal.
bool stopped(const std::atomic<bool>& cancel, const RetryClock& clock) {
  return cancel.load(std::memory_order_acquire) || clock.stop.stop_requested();
}

Waited wait_before_retry(const HttpSettings& settings, const std::atomic<bool>& cancel, const RetryClock& clock,
                         std::uint32_t attempt, const RetryAttempt& retry, RetryDeadline deadline) {
  // The end is fixed once, with a single jitter draw, so the slices below add up to the one
  // planned wait.
  const auto until = clock.now() + retry_delay(settings, attempt, retry.retry_after, clock.draw());
  if (deadline && until >= *deadline) return Waited::PastDeadline;
  diag::emit(diag::Level::Debug, fmt::format("quarn_cloud::http: quarn-cloud: retrying attempt={} error={}", attempt,
                                             retry.error.display()));
  for (;;) {
    // Looked at before the time, so a cancel seen as the wait ends still stops the next attempt.
    if (stopped(cancel, clock)) return Waited::Cancelled;
    const auto now = clock.now();
    if (now >= until) return Waited::Done;
    // Sleeps in slices so that a cancel is noticed soon: a wait of 120 ms takes about 50, 50 and
    // 20 ms.
    clock.sleep(std::min<std::chrono::nanoseconds>(until - now, kCancelSlice));
  }
}

}  // namespace detail

// Handles both shapes of error: {"error":"invalid_grant"} gives "invalid_grant", and
// {"error":{"message":"Not found"}} gives "Not found". `found` points into `parsed`, so its text
// is copied out before the return.
std::string drive_error_message(std::uint16_t status, std::string_view body) {
  auto parsed = json::parse_value(body);
  const json::Value* error = parsed ? member(&*parsed, "error") : nullptr;
  const std::string* found = nullptr;
  if (error && error->is_string()) {
    found = &error->as_string();
  } else if (error && error->is_object()) {
    found = string_at(member(error, "message"));
    if (!found) {
      // Only the first entry of `errors` is looked at, and only when there is no message string.
      const json::Value* errors = member(error, "errors");
      if (errors && errors->is_array() && !errors->as_array().empty())
        found = string_at(member(&errors->as_array().front(), "reason"));
    }
  }
  return found ? collect_first_chars(*found, kDriveMessageChars) : http_status_text(status);
}

CloudResult<json::Value> read_drive_json(http::Reply& reply) {
  auto text = reply.read_text(http::kReplyLimit);
  if (!text) return fail(body_read_error(text.error()));
  auto value = json::parse_value(*text);
  if (!value) return fail(CloudError::invalid_data("phản hồi Google không phải JSON"));
  return std::move(*value);
}

// Needs no valid JSON: with a body that does not parse, each lookup gives null, the code stays
// empty and the message becomes, for example, "HTTP 502".
CloudError parse_proof_error_body(std::uint16_t status, std::string_view body) {
  auto parsed = json::parse_value(body);
  const json::Value* root = parsed ? &*parsed : nullptr;
  const json::Value* error = member(root, "error");
  const std::string* code_text = string_at(member(error, "code"));
  std::string code = code_text ? *code_text : std::string();
  // Both quota codes turn into "quota_studio" when `details.scope` is "studio"; with another
  // scope, or none, the code stays as sent.
  if (code == "quota_bytes" || code == "quota_albums") {
    const std::string* scope = string_at(member(member(error, "details"), "scope"));
    if (scope && *scope == "studio") code = "quota_studio";
  }
  const std::string* message = string_at(member(error, "message"));
  return CloudError::proof_server(
      std::move(code), message ? collect_first_chars(*message, kProofMessageChars) : http_status_text(status), status);
}

std::string sanitize_oauth_error_code(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Counts kept characters, not those read; dropped ones leave no gap, so "bad request" becomes
    // "badrequest".
    if (out.size() == 64) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') out.push_back(c);
  }
  return out.empty() ? std::string("unknown") : out;
}

AttemptOutcome<std::optional<json::Value>> judge_proof_reply(HttpReply reply, bool retry_server_errors) {
  using Outcome = AttemptOutcome<std::optional<json::Value>>;
  if (auto* t = std::get_if<TransportFailure>(&reply)) {
    if (t->cancelled) return Outcome::fail(CloudError::cancelled());
    CloudError e = CloudError::network(std::move(t->message));
    // After a transport failure it is unknown whether the server acted on the request, so the
    // caller's flag decides if it may be sent again.
    return retry_server_errors ? Outcome::retry(std::move(e)) : Outcome::fail(std::move(e));
  }
  if (auto* s = std::get_if<ErrorStatus>(&reply)) {
    CloudError e = parse_proof_error_body(s->status, s->body);
    // 429 and 503 are retried whatever the flag says; a 500 or 502 needs `retry_server_errors`.
    if (s->status == 429 || s->status == 503 || (retry_server_errors && s->status >= 500))
      return Outcome::retry(std::move(e), s->retry_after);
    return Outcome::fail(std::move(e));
  }
  http::Reply& ok = std::get<http::Reply>(reply);
  // Must come before the parse, since an empty body is not JSON and would turn this success into
  // invalid data.
  if (ok.status() == 204) return Outcome::done(std::nullopt);
  auto text = ok.read_text(http::kReplyLimit);
  // A body that breaks off is final even with `retry_server_errors` set, as is one that does not
  // parse.
  if (!text) return Outcome::fail(body_read_error(text.error()));
  auto value = json::parse_value(*text);
  if (!value)
    return Outcome::fail(CloudError::invalid_data(
        fmt::format("phản hồi máy chủ Proof không đúng hợp đồng ({})", value.error().display())));
  return Outcome::done(std::move(*value));
}

AttemptOutcome<http::Reply> judge_drive_reply(HttpReply reply, Unauthorized rule, bool& renewed,
                                              const std::function<void()>& forget_token) {
  using Outcome = AttemptOutcome<http::Reply>;
  if (auto* t = std::get_if<TransportFailure>(&reply)) {
    if (t->cancelled) return Outcome::fail(CloudError::cancelled());
    return Outcome::retry(CloudError::network(std::move(t->message)));
  }
  if (auto* s = std::get_if<ErrorStatus>(&reply)) {
    // Comes before the general rules, which do not retry a 401. Once `renewed` is set, a second
    // 401 falls through to the `drive_http` failure below.
    if (s->status == 401 && rule == Unauthorized::RenewOnce && !renewed) {
      if (forget_token) forget_token();
      renewed = true;
      // Counts and waits like other retries; when `max_attempts` is used up, this expired-session
      // error is what the caller gets.
      return Outcome::retry(CloudError::session_expired());
    }
    if (auto retry = judge_google_retry<http::Reply>(*s)) return std::move(*retry);
    return Outcome::fail(CloudError::drive_http(s->status, drive_error_message(s->status, s->body)));
  }
  return Outcome::done(std::move(std::get<http::Reply>(reply)));
}

AttemptOutcome<http::Reply> judge_token_reply(HttpReply reply) {
  using Outcome = AttemptOutcome<http::Reply>;
  if (auto* t = std::get_if<TransportFailure>(&reply)) {
    if (t->cancelled) return Outcome::fail(CloudError::cancelled());
    return Outcome::retry(CloudError::network(std::move(t->message)));
  }
  if (auto* s = std::get_if<ErrorStatus>(&reply)) {
    // Checked first and for every error status, so even a 500 whose body holds "invalid_grant"
    // ends the call instead of being retried.
    if (s->body.find("invalid_grant") != std::string::npos) return Outcome::fail(CloudError::session_expired());
    if (auto retry = judge_google_retry<http::Reply>(*s)) return std::move(*retry);
    // A body without a message yields "HTTP 400", which the filter shortens to "HTTP400".
    return Outcome::fail(CloudError::refused(sanitize_oauth_error_code(drive_error_message(s->status, s->body))));
  }
  return Outcome::done(std::move(std::get<http::Reply>(reply)));
}

CloudResult<std::optional<json::Value>> send_with_retry_json_value(
    const http::Client& client, const HttpSettings& settings, const SecretText& bearer, http::Method method,
    const std::string& url, const std::optional<json::Value>& body, bool retry_server_errors,
    const std::atomic<bool>& cancel, const RetryClock& clock) {
  // Serialized once and outside the step, so each attempt sends the same text; the request itself
  // is moved into `send` and has to be rebuilt.
  const std::optional<std::string> body_text = body ? std::optional(json::to_text(*body)) : std::nullopt;
  return send_with_retry<std::optional<json::Value>>(settings, cancel, clock, [&] {
    http::Request request(method, url);
    request.header("Accept", "application/json").header("Authorization", bearer).cancel_on(cancel);
    if (body_text) request.header("Content-Type", "application/json").body(*body_text);
    return judge_proof_reply(read_http_reply(client.send(std::move(request))), retry_server_errors);
  });
}

CloudResult<http::Reply> send_drive_request(const http::Client& client, const HttpSettings& settings,
                                            AccessTokens& tokens, const std::function<http::Request()>& make,
                                            const std::atomic<bool>& cancel, const RetryClock& clock) {
  // Kept outside the step: reset on each attempt, it would let every 401 renew the token again.
  bool renewed = false;
  const std::function<void()> forget = [&tokens] { tokens.forget_access_token(); };
  return send_with_retry<http::Reply>(settings, cancel, clock, [&]() -> AttemptOutcome<http::Reply> {
    // Asked for on each attempt, so that after `forget_access_token` the retry does not reuse the
    // token held from the attempt before.
    auto token = tokens.access_token(cancel);
    if (!token) return AttemptOutcome<http::Reply>::fail(std::move(token.error()));
    http::Request request = make();
    request.header("Authorization", SecretText::joined("Bearer ", token->view())).cancel_on(cancel);
    return judge_drive_reply(read_http_reply(client.send(std::move(request))), Unauthorized::RenewOnce, renewed,
                             forget);
  });
}

CloudResult<http::Reply> send_userinfo_request(const http::Client& client, const HttpSettings& settings,
                                               const SecretText& access_token, const std::string& url,
                                               const std::atomic<bool>& cancel, const RetryClock& clock) {
  const SecretText bearer = SecretText::joined("Bearer ", access_token.view());
  bool renewed = false;
  return send_with_retry<http::Reply>(settings, cancel, clock, [&] {
    http::Request request(http::Method::Get, url);
    request.header("Authorization", bearer).cancel_on(cancel);
    // With `Final` a 401 fails at once, so `renewed` is never set and the empty callback is never
    // called.
    return judge_drive_reply(read_http_reply(client.send(std::move(request))), Unauthorized::Final, renewed, {});
  });
}

CloudResult<http::Reply> send_token_request(const http::Client& client, const HttpSettings& settings,
                                            const std::string& url,
                                            std::span<const std::pair<std::string, std::string>> fields,
                                            const std::atomic<bool>& cancel, const RetryClock& clock) {
  // Each attempt posts the same fields, so `fields` must stay valid until the call returns, waits
  // included.
  return send_with_retry<http::Reply>(settings, cancel, clock, [&] {
    http::Request request(http::Method::Post, url);
    request.form(fields).cancel_on(cancel);
    return judge_token_reply(read_http_reply(client.send(std::move(request))));
  });
}

}  // namespace marlun::cloud
