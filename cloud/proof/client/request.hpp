#pragma once
// The frame of every studio request: the API base and device token of the
// pairing, the headers, the retry classes, the error body, and the two
// errors of a success reply the endpoint cannot use.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cloud/clients.hpp"
#include "cloud/proof/reply.hpp"
#include "cloud/retry.hpp"
#include "core/json/value.hpp"

namespace marlun::proof {

using cloud::CloudError;
using cloud::CloudResult;
using cloud::ProofClient;

// A 204 where the endpoint needs a body.
CloudError proof_empty_reply_error();
// A success body that is not the endpoint's record; `reason` is the reader's.
CloudError proof_contract_error(std::string_view reason);

// The body of a success reply; none for a 204.
using ProofBody = std::optional<std::string>;

// A request to `path` under the API base: "Accept: application/json", the
// bearer token, and the JSON body (with its type) when there is one. The
// failures `retry_server_errors` names are retried as the client's settings
// say; a 3xx is never followed and counts as a broken contract. With a
// `timeout` the call ends within that long (on the client's clock): no
// attempt runs past it, and a retry that could not start before it is not
// waited for.
CloudResult<ProofBody> proof_request(const ProofClient& client, cloud::http::Method method, std::string_view path,
                                     const std::optional<json::Value>& body, bool retry_server_errors,
                                     const std::atomic<bool>* cancel = nullptr,
                                     std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// The same with a body of `content_type` that is not JSON (the logo).
CloudResult<ProofBody> proof_request_bytes(const ProofClient& client, cloud::http::Method method, std::string_view path,
                                           std::string_view content_type, std::span<const std::uint8_t> bytes,
                                           bool retry_server_errors);

// The reply's record, read by the records' rules; a 204 is the empty-reply error.
template <json::Codable T>
CloudResult<T> decode_proof_body(const ProofBody& body) {
  if (!body) return cloud::fail(proof_empty_reply_error());
  auto record = read_reply<T>(*body);
  if (!record) return cloud::fail(proof_contract_error(record.error().display()));
  return std::move(*record);
}

// Any one JSON value; a 204 is the empty-reply error unless `allow_empty`.
CloudResult<std::optional<json::Value>> decode_proof_value(const ProofBody& body, bool allow_empty = false);

// One exchange judged as the frame judges it and never retried: the
// pairing request, which carries no token.
CloudResult<ProofBody> proof_send_once(const ProofClient& client, cloud::http::Request request);

// A success reply left unread, for the bodies that are not JSON; `accept` is
// the request's Accept header.
CloudResult<cloud::http::Reply> proof_request_raw(const ProofClient& client, std::string_view path,
                                                  std::string_view accept, bool retry_server_errors);

}  // namespace marlun::proof
