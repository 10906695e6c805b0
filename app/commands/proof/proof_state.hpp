#pragma once
// The gate every proof body and worker passes for the paired client, the
// guard that keeps an album on its own server, and the albums' access codes
// in the credential store with their cache in the `Proof` state.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/side_states.hpp"
#include "cloud/clients.hpp"

namespace marlun::app {

class Application;

// The shared client and a copy of its pairing; the device token stays inside the client.
struct PairedProof {
  std::shared_ptr<cloud::ProofClient> client;
  cloud::ProofAccount pairing;
};

// "proof-not-paired", or the display text of a pairing that cannot be read.
// Without a Proof state (a programming error) it throws std::logic_error.
std::expected<PairedProof, std::string> require_proof_pairing(Application& app);
// The same gate, for the bodies that send the publish family's requests.
std::expected<PairedProof, std::string> proof_client_for_request(Application& app);

// Refuses, before any request, an album made on another server than the
// paired one: "Album này thuộc máy chủ Proof khác ({url}); hãy ghép đôi lại
// với máy chủ đó." The addresses are compared as servers, not as typed.
std::optional<std::string> check_album_server(const cloud::ProofAccount& pairing, std::string_view album_server_url);

// "<libraryKey>/<albumId>/<createdMs>".
std::string access_code_key(std::string_view library_key, std::int64_t album_id, std::int64_t created_ms);

// The album's code, none when there is none or the store cannot be read.
std::optional<std::string> read_access_code_secret(Proof& proof, const cloud::CloudSetup& setup,
                                                   const std::string& key);
// Stores the trimmed code, or deletes the entry for none or a blank code;
// the cache changes only when the store did.
cloud::CloudResult<void> write_access_code_secret(Proof& proof, const cloud::CloudSetup& setup, const std::string& key,
                                                  std::optional<std::string_view> code);

// Claims the job slot for the album: "proof-busy" when a job holds it.
std::expected<std::shared_ptr<std::atomic<bool>>, std::string> claim_proof_job(Proof& proof, std::int64_t album_id);
void clear_proof_job(Proof& proof);
// The album of the running job, none when idle.
std::optional<std::int64_t> busy_proof_album(Proof& proof);
// Raises the running job's cancel flag; false when none runs.
bool cancel_proof_job(Proof& proof);

}  // namespace marlun::app
