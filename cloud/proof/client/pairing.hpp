#pragma once
// The pairing record in the desktop keyring and its cache in the client,
// and the three calls that make, check and end a pairing.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/clients.hpp"
#include "cloud/proof/messages.hpp"
#include "core/base/secret_text.hpp"

namespace marlun::proof {

using cloud::CloudError;
using cloud::CloudResult;
using cloud::ProofAccount;
using cloud::ProofClient;
using cloud::ProofPairing;

// The stored text: compact JSON of "deviceId", "serverUrl", "studioName",
// "token" and "v": 1, in that order; it holds the token.
SecretText serialize_proof_pairing(const ProofPairing& pairing);
// A stored text read back: "token" and "serverUrl" must be strings (the
// token not empty), the other two are empty unless strings, "v" is not
// looked at. `CredentialStore` "dữ liệu ghép đôi Marlun Proof hỏng" else.
CloudResult<ProofPairing> read_proof_pairing(std::string_view text);
ProofAccount copy_proof_pairing(const ProofPairing& pairing);

// The cache, filled from the store when empty, with its lock held; empty
// when nothing is stored, so the store is asked again next time.
CloudResult<std::unique_lock<std::mutex>> load_proof_pairing(const ProofClient& client);
CloudResult<std::optional<ProofAccount>> current_proof_pairing(const ProofClient& client);
// `NotPaired` when there is no pairing.
CloudResult<std::string> proof_server_url(const ProofClient& client);

struct ApiBase {
  std::string base;  // the server address and "/api/v1"
  SecretText token;
};
CloudResult<ApiBase> proof_api_base(const ProofClient& client);

// Redeems an invite code (wiped here) at `server_address`; the new pairing
// is stored, then cached. The request is sent once, without a token.
CloudResult<ProofAccount> proof_api_pair_device(const ProofClient& client, std::string_view server_address,
                                                std::string&& invite_code, std::string_view device_name);
// Whether the server acknowledged; the local pairing goes either way
// unless the store refuses to delete it.
CloudResult<bool> proof_api_unpair_device(const ProofClient& client);
// The paired studio and device; a new studio name is stored.
CloudResult<StudioMe> proof_api_get_me(const ProofClient& client);

}  // namespace marlun::proof
