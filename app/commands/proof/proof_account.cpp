/*
 * Answers for the device's pairing with the proofing server: reads it, makes it from an invite
 * code, or removes it. The pairing itself is reached through the shared proof client, which needs
 * the cloud setup of the services, while the server address is also kept in the settings of the
 * open library. Pairing and unpairing first refuse while a job is busy and announce the change
 * once they succeed. Pairing also restarts the stars and deliveries that were kept unsent.
 */
#include "app/commands/proof/proof_account.hpp"

#include "app/commands/proof/account_refresh.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <stop_token>

#include "app/commands/items/item_services.hpp"
#include "app/commands/proof/proof_events.hpp"
#include "app/commands/proof/proof_frame.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/drive_finals.hpp"
#include "app/runtime/services.hpp"
#include "cloud/proof/client/addresses.hpp"
#include "cloud/proof/client/pairing.hpp"
#include "core/base/diag.hpp"
#include "core/proof/proof_settings.hpp"
#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"
#include "platform/os/host_name.hpp"

namespace marlun::app {

namespace {

// decode_at moves i forward itself, so the loop has no step of its own; a negative answer means
// bytes that are not UTF-8. Empty text passes.
bool is_valid_text(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (utf8::decode_at(s, i) < 0) return false;
  return true;
}

// A variable set to nothing gives an empty string, not none, and default_device_name tells the two
// apart.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

ProofPairingSummary summary_of(const cloud::ProofAccount& a) { return {a.server_url, a.device_id, a.studio_name}; }

}  // namespace

std::string default_device_name(const std::optional<std::string>& host_env,
                                const std::optional<std::string>& host_name) {
  std::optional<std::string> candidate;
  if (host_env && is_valid_text(*host_env))
    candidate = host_env;
  else if (host_name && is_valid_text(*host_name))
    candidate = host_name;
  // Trimming serves only the blank test; the name is appended with its own spaces.
  if (!candidate || trim_unicode_white_space(*candidate).empty()) return "Marlun Studio";
  return "Marlun Studio – " + *candidate;
}

std::string map_pair_error(const cloud::CloudError& error) {
  std::string code;
  if (error.is(cloud::CloudError::Kind::ProofServer)) {
    const std::string& c = error.code();
    // The code is looked at before the status, so a 429 that carries invite_used still answers
    // proof-invite-used.
    if (c == "invite_used")
      code = "proof-invite-used";
    else if (c == "invite_invalid")
      code = "proof-invite-invalid";
    else if (c == "invite_expired")
      code = "proof-invite-expired";
    else if (c == "invite_revoked")
      code = "proof-invite-revoked";
    else if (error.status() == 429)
      code = "proof-pair-rate-limited";
    else if (error.status() == 400)
      code = "proof-pair-name";
  }
  // Errors of another kind, and server errors without a mapping, keep their display text and are
  // not logged here.
  if (code.empty()) return error.display();
  diag::warn("proof:", fmt::format("pair by invite refused: {}", code));
  return code;
}

CommandResult<ProofStatusReply> proof_status(CallContext& ctx, const NoArgs&) {
  Proof* proof = TRY(proof_of(ctx));
  SessionHandle session = TRY(ctx.session());
  const ProofSettings settings = TRY(read_proof_settings(session->db()));
  ProofStatusReply reply;
  reply.server_url = settings.server_url.value_or(std::string(kDefaultProofServerUrl));
  reply.busy_album = busy_proof_album(*proof);
  const auto& setup = ctx.services().cloud;
  // Without a cloud setup the reply has neither an account nor an error, only the address and the
  // busy album.
  if (!setup) return reply;
  auto pairing = proof::current_proof_pairing(*cloud::get_proof_client(proof->client, *setup));
  // A pairing that can't be read does not fail the command: the error travels in the reply, next
  // to the library's own address.
  if (!pairing) {
    reply.account_error = pairing.error().display();
    if (!pairing.error().system_text().empty()) reply.account_error_system = pairing.error().system_text();
  } else if (*pairing) {
    reply.account = summary_of(**pairing);
    // The setting lives in one library and the pairing in the keyring: after
    // a switch the library's own address would name a server this device is
    // not paired with.
    reply.server_url = (*pairing)->server_url;
    Application& app = ctx.app();
    // The refresh runs on its own and the reply does not wait for it. Its callback holds app by
    // reference, so the application must outlive it.
    spawn_proof_account_refresh(app, (*pairing)->studio_name,
                                [&app] { (void)emit<ProofEvents, "proof-account-changed">(app); });
  }
  return reply;
}

CommandResult<ProofPairingSummary> proof_pair_invite(CallContext& ctx, const ProofPairInviteArgs& args) {
  Proof* proof = TRY(proof_of(ctx));
  SessionHandle session = TRY(ctx.session());
  TRY_VOID(refuse_when_busy(*proof));
  // The format and address checks come before the pairing request, so a mistyped code or address
  // is refused without contacting the server.
  if (!proof::is_invite_code(args.invite_code.view())) return refuse("proof-invite-format");
  auto server = proof::validate_proof_server_url(args.server_url);
  if (!server) return refuse(server.error().display());
  std::string device;
  if (args.device_name && !trim_unicode_white_space(*args.device_name).empty())
    device = *args.device_name;
  else
    device = default_device_name(env_text("HOST"), platform::system_host_name());
  const auto& setup = ctx.services().cloud;
  if (!setup) return refuse(cloud::CloudError::credential_store("no credential store").display());
  auto client = cloud::get_proof_client(proof->client, *setup);
  // The client wipes this copy; the argument's own is wiped when the call ends.
  std::string code(args.invite_code.view());
  auto account = proof::proof_api_pair_device(*client, *server, std::move(code), device);
  // A moved-from string may still hold its characters, above all a short one, so what is left here
  // is wiped too.
  wipe_string(code);
  if (!account) return refuse(map_pair_error(account.error()));
  // The settings are read again and only the address is replaced, which keeps the library's other
  // proof settings.
  ProofSettings settings = TRY(read_proof_settings(session->db()));
  settings.server_url = *server;
  TRY_VOID(write_proof_settings(session->db(), settings));
  // Stars kept for this server's albums while another (or none) was paired go now.
  if (const auto& stars = ctx.services().proof_stars) stars->resume_unsent_proof_stars(ctx.app(), session);
  if (const auto& finals = ctx.services().drive_finals) finals->resume_unsent_deliveries(ctx.app(), session);
  (void)emit<ProofEvents, "proof-account-changed">(ctx.app());
  return summary_of(*account);
}

CommandResult<bool> proof_unpair(CallContext& ctx, const NoArgs&) {
  Proof* proof = TRY(proof_of(ctx));
  TRY_VOID(refuse_when_busy(*proof));
  // Stays false when there is no cloud setup; otherwise it is the answer of the unpair call. The
  // event goes out in both cases.
  bool acknowledged = false;
  if (const auto& setup = ctx.services().cloud) {
    auto removed = proof::proof_api_unpair_device(*cloud::get_proof_client(proof->client, *setup));
    if (!removed) return refuse(removed.error().display());
    acknowledged = *removed;
  }
  (void)emit<ProofEvents, "proof-account-changed">(ctx.app());
  return acknowledged;
}

namespace {

using Body = BodyPlace;
using Lib = LibCheck;

// Each of these may wait for the database, the credential store or the server, hence the blocking
// pool.
constexpr CommandUnit kProofAccountUnits[] = {
    COMMAND(proof_pair_invite, Body::BlockingPool, Lib::Ignored),
    COMMAND(proof_status, Body::BlockingPool, Lib::Ignored),
    COMMAND(proof_unpair, Body::BlockingPool, Lib::Ignored),
};

}  // namespace

const CommandGroup kProofAccountCommands{CommandOwner::Proof, kProofAccountUnits};

}  // namespace marlun::app
