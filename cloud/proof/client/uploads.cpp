/*
 * Sends photo bytes to ticket addresses, one at a time or from several threads. A single upload
 * checks size, ticket and cancellation before anything is sent, then checks the ticket's time
 * again on each attempt and lets judge_upload decide whether to go on. The group call runs that
 * same upload from workers sharing one context, and gathers the results once all of them have
 * ended.
 */
#include <algorithm>
#include <variant>

#include "cloud/proof/client/addresses.hpp"
#include "cloud/proof/client/api.hpp"
#include "cloud/proof/client/pairing.hpp"
#include "cloud/proof/client/request.hpp"
#include "cloud/transfer.hpp"

namespace marlun::proof {

namespace http = cloud::http;

namespace {

using UploadOutcome = cloud::AttemptOutcome<std::monostate>;

// At most this many threads, whatever the settings ask for.
constexpr std::size_t kMaxUploadWorkers = 16;

// Transport failures and 5xx answers are retried without a flag to turn that off, unlike the
// studio requests.
UploadOutcome judge_upload(cloud::HttpReply reply, const std::atomic<bool>& cancel) {
  if (auto* t = std::get_if<cloud::TransportFailure>(&reply)) {
    // The body reader stops the transfer when the flag goes up; that is a
    // cancellation, not a network failure.
    if (t->cancelled || cancel.load()) return UploadOutcome::fail(CloudError::cancelled());
    return UploadOutcome::retry(CloudError::network(std::move(t->message)));
  }
  if (auto* s = std::get_if<cloud::ErrorStatus>(&reply)) {
    // Tested before the body is parsed: a 403 is reported as an expired ticket and not retried,
    // since a retry would send the same ticket.
    if (s->status == 403) return UploadOutcome::fail(CloudError::upload_ticket_expired());
    CloudError e = cloud::parse_proof_error_body(s->status, s->body);
    if (s->status == 429 || s->status >= 500) return UploadOutcome::retry(std::move(e), s->retry_after);
    return UploadOutcome::fail(std::move(e));
  }
  // A redirect would say nothing of whether the bytes arrived.
  const int status = std::get<http::Reply>(reply).status();
  if (status >= 300)
    return UploadOutcome::fail(proof_contract_error("redirect (HTTP " + std::to_string(status) + ") not followed"));
  return UploadOutcome::done({});
}

}  // namespace

CloudResult<void> proof_api_upload_to_ticket(const ProofClient& client, const Upload& ticket,
                                             std::span<const std::uint8_t> bytes, const ByteProgress& progress,
                                             const std::atomic<bool>& cancel) {
  if (bytes.size() > kMaxVariantBytes) return cloud::fail(CloudError::invalid_data("biến thể quá 8 MB"));
  // Ticket times are held against the wall clock, while retry waits run on client.clock.
  if (ticket_expired(ticket, Attempt::first, client.wall_clock()))
    return cloud::fail(CloudError::upload_ticket_expired());
  auto server = proof_server_url(client);
  if (!server) return cloud::fail(std::move(server.error()));
  // The ticket's address is checked against the paired server before any byte leaves.
  auto content_type = validate_upload_ticket(*server, ticket);
  if (!content_type) return cloud::fail(std::move(content_type.error()));
  if (cancel.load()) return cloud::fail(CloudError::cancelled());
  // An empty callback is replaced by one that does nothing, so the reader is given something it
  // can call.
  const ByteProgress report = progress ? progress : [](std::uint64_t) {};
  auto sent = cloud::send_with_retry<std::monostate>(client.settings, cancel, client.clock, [&]() -> UploadOutcome {
    // The waits between attempts can outlast the ticket, so its time is looked at again.
    if (ticket_expired(ticket, Attempt::again, client.wall_clock()))
      return UploadOutcome::fail(CloudError::upload_ticket_expired());
    // A new reader for each attempt starts again at the first byte; it must live until send
    // returns.
    cloud::ProofUploadReader reader(bytes, cancel, report);
    // Neither Accept nor Authorization: the ticket is the credential.
    http::Request request(http::Method::Put, ticket.url);
    // The first star opens the result, the second the optional type; a ticket without a type sends
    // no Content-Type.
    if (*content_type) request.header("Content-Type", **content_type);
    request.body_from(reader, bytes.size()).cancel_on(cancel).stop_on(client.clock.stop);
    return judge_upload(cloud::read_http_reply(client.agent.send(std::move(request))), cancel);
  });
  if (!sent) return cloud::fail(std::move(sent.error()));
  return {};
}

std::vector<CloudResult<void>> proof_run_upload_workers(const ProofClient& client, Workers& workers,
                                                        std::span<const TicketUpload> items,
                                                        const ByteProgress& progress, const std::atomic<bool>& cancel) {
  cloud::ProofWorkerContext context(items.size());
  context.cancel = &cancel;
  // Called on the worker threads, so progress may be entered by several at once.
  context.upload = [&](std::size_t i) {
    return proof_api_upload_to_ticket(client, *items[i].ticket, items[i].bytes, progress, cancel);
  };
  const std::size_t parallel = client.settings.parallel_uploads;
  // A setting of 0 gives 1 thread, 4 with two items gives 2, and 40 with a hundred items gives 16.
  // With no items one thread still starts.
  const std::size_t count =
      parallel == 0 ? 1 : std::min({parallel, std::max<std::size_t>(items.size(), 1), kMaxUploadWorkers});
  {
    WorkerGroup group(workers);
    for (std::size_t w = 0; w < count; ++w)
      group.start("proof-upload", [&context] { cloud::proof_upload_worker(context); });
    // The threads refer to the context on this stack, so the slots are read only after they have
    // ended.
    group.wait();
  }
  std::vector<CloudResult<void>> out;
  out.reserve(items.size());
  // A slot without a result belongs to an item no worker finished, and is reported as cancelled.
  for (auto& slot : context.slots)
    out.push_back(slot.result ? std::move(*slot.result) : cloud::fail(CloudError::cancelled()));
  return out;
}

}  // namespace marlun::proof
