/*
 * Sends studio requests and sorts each answer into done, retry or fail. The JSON and byte entry
 * points meet in send_body, which takes the address and token from the pairing and hands exchange
 * a function that builds the request. Exchange runs the attempts, and a success goes through
 * read_body, or is passed on unread for proof_request_raw. proof_send_once stays outside the retry
 * loop and shares only the judging and the body reading. Nothing is kept between calls.
 */
#include "cloud/proof/client/request.hpp"

#include <fmt/format.h>

#include <utility>

#include "cloud/proof/client/pairing.hpp"
#include "core/json/writer.hpp"

namespace marlun::proof {

namespace http = cloud::http;
template <class T>
using Outcome = cloud::AttemptOutcome<T>;

namespace {

// Stands in where a caller gives no cancel flag; being static, it outlives any request that refers
// to it.
const std::atomic<bool> kNeverCancelled{false};

CloudError body_read_error(const http::HttpError& e) {
  return CloudError::network(fmt::format("đọc phản hồi lỗi: {}", e.message));
}

// Everything but a usable success, judged alike for every studio request;
// none leaves the success in `reply`.
template <class T>
std::optional<Outcome<T>> judge_failure(cloud::HttpReply& reply, bool retry_server_errors) {
  if (auto* t = std::get_if<cloud::TransportFailure>(&reply)) {
    // Settled before the retry choice, so a cancelled transfer ends the call even when
    // retry_server_errors is set.
    if (t->cancelled) return Outcome<T>::fail(CloudError::cancelled());
    CloudError e = CloudError::network(std::move(t->message));
    return retry_server_errors ? Outcome<T>::retry(std::move(e)) : Outcome<T>::fail(std::move(e));
  }
  if (auto* s = std::get_if<cloud::ErrorStatus>(&reply)) {
    CloudError e = cloud::parse_proof_error_body(s->status, s->body);
    // 429 and 503 are retried whatever the caller asked for. With retry_server_errors false, a 500
    // therefore fails at once while a 503 is tried again, after the server's retry_after if it
    // gave one.
    if (s->status == 429 || s->status == 503 || (retry_server_errors && s->status >= 500))
      return Outcome<T>::retry(std::move(e), s->retry_after);
    return Outcome<T>::fail(std::move(e));
  }
  // The bearer token must never follow a redirect off the paired origin.
  const int status = std::get<http::Reply>(reply).status();
  if (status >= 300)
    return Outcome<T>::fail(proof_contract_error(fmt::format("redirect (HTTP {}) not followed", status)));
  return std::nullopt;
}

// On the client's retry clock, which the waits between attempts run on.
using Deadline = cloud::RetryDeadline;

template <class T, class Make, class Success>
CloudResult<T> exchange(const ProofClient& client, const Make& make, bool retry_server_errors,
                        const std::atomic<bool>& cancel, const Success& on_success, Deadline deadline = {}) {
  return cloud::send_with_retry<T>(
      client.settings, cancel, client.clock,
      [&]() -> Outcome<T> {
        // Built anew for each attempt, because send consumes the request. With a 10 s timeout of
        // which 4 s went on earlier attempts and waits, this one gets 6 s.
        http::Request request = make();
        request.stop_on(client.clock.stop);
        // The transfer's own limit is on the system's clock: what is left of the deadline, from now.
        if (deadline) request.deadline(std::chrono::steady_clock::now() + (*deadline - client.clock.now()));
        cloud::HttpReply reply = cloud::read_http_reply(client.agent.send(std::move(request)));
        // Must come before on_success: past this point the reply is known to hold an http::Reply
        // below 300, so the std::get cannot throw.
        if (auto failed = judge_failure<T>(reply, retry_server_errors)) return std::move(*failed);
        return on_success(std::get<http::Reply>(reply));
      },
      deadline);
}

// A read that breaks off gives fail, not retry, so a request already answered with success is not
// sent again. Only a 204 gives an empty optional; a 200 with no bytes gives a present, empty
// string.
Outcome<ProofBody> read_body(http::Reply& ok) {
  if (ok.status() == 204) return Outcome<ProofBody>::done(std::nullopt);
  auto text = ok.read_text(http::kReplyLimit);
  if (!text) return Outcome<ProofBody>::fail(body_read_error(text.error()));
  return Outcome<ProofBody>::done(std::move(*text));
}

}  // namespace

CloudError proof_empty_reply_error() { return CloudError::invalid_data("máy chủ Proof trả phản hồi rỗng"); }

CloudError proof_contract_error(std::string_view reason) {
  return CloudError::invalid_data(fmt::format("phản hồi máy chủ Proof không đúng hợp đồng ({})", reason));
}

namespace {

CloudResult<ProofBody> send_body(const ProofClient& client, http::Method method, std::string_view path,
                                 std::string_view content_type, const std::optional<std::string>& text,
                                 bool retry_server_errors, const std::atomic<bool>& cancel, Deadline deadline = {}) {
  // The pairing is read once per call, so every attempt uses the same address and token.
  auto base = proof_api_base(client);
  if (!base) return cloud::fail(std::move(base.error()));
  const std::string url = base->base + std::string(path);
  const SecretText bearer = SecretText::joined("Bearer ", base->token.view());
  // From here the token is held in this function only inside the bearer text.
  base->token.clear();
  // The lambda refers to locals of this function, which is sound because exchange finishes all
  // attempts before returning.
  return exchange<ProofBody>(
      client,
      [&] {
        http::Request request(method, url);
        request.header("Accept", "application/json").header("Authorization", bearer).cancel_on(cancel);
        // The text is const and stays whole, so a retry carries the same body as the first
        // attempt.
        if (text) request.header("Content-Type", std::string(content_type)).body(*text);
        return request;
      },
      retry_server_errors, cancel, read_body, deadline);
}

}  // namespace

CloudResult<ProofBody> proof_request(const ProofClient& client, http::Method method, std::string_view path,
                                     const std::optional<json::Value>& body, bool retry_server_errors,
                                     const std::atomic<bool>* cancel,
                                     std::optional<std::chrono::milliseconds> timeout) {
  // The deadline is fixed before the body is encoded and the pairing loaded, so that work counts
  // against the timeout too.
  Deadline deadline;
  if (timeout) deadline = client.clock.now() + *timeout;
  const std::optional<std::string> text = body ? std::optional(json::to_text(*body)) : std::nullopt;
  return send_body(client, method, path, "application/json", text, retry_server_errors,
                   cancel ? *cancel : kNeverCancelled, deadline);
}

CloudResult<ProofBody> proof_request_bytes(const ProofClient& client, http::Method method, std::string_view path,
                                           std::string_view content_type, std::span<const std::uint8_t> bytes,
                                           bool retry_server_errors) {
  // Built from pointer and length, so zero bytes inside the data are kept. The optional is always
  // present, so Content-Type is sent even for an empty span.
  const std::optional<std::string> text(std::in_place, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return send_body(client, method, path, content_type, text, retry_server_errors, kNeverCancelled);
}

CloudResult<ProofBody> proof_send_once(const ProofClient& client, http::Request request) {
  cloud::HttpReply reply = cloud::read_http_reply(client.agent.send(std::move(request)));
  if (auto failed = judge_failure<ProofBody>(reply, false)) {
    // Index 1 is a retry and index 2 a failure. A 429 or 503 is still judged a retry here, so its
    // error is taken out and the suggested wait dropped.
    if (failed->v.index() == 1) return cloud::fail(std::move(std::get<1>(failed->v).error));
    return cloud::fail(std::move(std::get<2>(failed->v).error));
  }
  Outcome<ProofBody> read = read_body(std::get<http::Reply>(reply));
  // read_body gives only done or fail, so index 1 needs no check.
  if (read.v.index() == 2) return cloud::fail(std::move(std::get<2>(read.v).error));
  return std::move(std::get<0>(read.v));
}

CloudResult<std::optional<json::Value>> decode_proof_value(const ProofBody& body, bool allow_empty) {
  // An empty result stands for a 204 alone; a body holding the JSON text null comes back as a
  // present value.
  if (!body) {
    if (allow_empty) return std::optional<json::Value>();
    return cloud::fail(proof_empty_reply_error());
  }
  auto value = json::parse_value(*body);
  if (!value) return cloud::fail(proof_contract_error(value.error().display()));
  return std::optional<json::Value>(std::move(*value));
}

CloudResult<http::Reply> proof_request_raw(const ProofClient& client, std::string_view path, std::string_view accept,
                                           bool retry_server_errors) {
  auto base = proof_api_base(client);
  if (!base) return cloud::fail(std::move(base.error()));
  const std::string url = base->base + std::string(path);
  const SecretText bearer = SecretText::joined("Bearer ", base->token.view());
  base->token.clear();
  // The retries cover the exchange up to the reply's status. The body is read later by the caller,
  // who also has to expect a 204 here.
  return exchange<http::Reply>(
      client,
      [&] {
        http::Request request(http::Method::Get, url);
        request.header("Authorization", bearer).header("Accept", std::string(accept)).cancel_on(kNeverCancelled);
        return request;
      },
      retry_server_errors, kNeverCancelled, [](http::Reply& ok) { return Outcome<http::Reply>::done(std::move(ok)); });
}

}  // namespace marlun::proof
