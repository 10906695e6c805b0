/*
 * Resolves the paired client, and keeps the access codes and the single job slot that the proof
 * commands and the publish job share through the `Proof` state. Codes are looked up in the cache
 * first and then in the credential store, under codes_mutex. The job slot has its own job_mutex: a
 * job claims it, others may ask for its album or raise its cancel flag, and it stays taken until
 * clear_proof_job runs.
 */
#include "app/commands/proof/proof_state.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "app/runtime/application.hpp"
#include "cloud/credentials.hpp"
#include "cloud/proof/client/addresses.hpp"
#include "cloud/proof/client/pairing.hpp"
#include "core/text/text_util.hpp"

namespace marlun::app {

namespace {

Proof& proof_state(Application& app) {
  Proof* proof = app.states().try_get<Proof>();
  if (proof == nullptr) throw std::logic_error("the Proof state is not managed");
  return *proof;
}

// The maker holds its own copy of the store handle, so it does not depend on `setup` staying
// alive.
cloud::EntryMaker code_entries(const cloud::CloudSetup& setup) {
  return [store = setup.credentials](std::string_view account) { return cloud::new_access_code_entry(store, account); };
}

}  // namespace

std::expected<PairedProof, std::string> require_proof_pairing(Application& app) {
  Proof& proof = proof_state(app);
  const auto& setup = app.services().cloud;
  if (!setup) return std::unexpected(std::string("proof-not-paired"));
  auto client = cloud::get_proof_client(proof.client, *setup);
  auto pairing = proof::current_proof_pairing(*client);
  // The result has two layers: an error means the pairing could not be read, while a good result
  // holding none means there is no pairing.
  if (!pairing) return std::unexpected(pairing.error().display());
  if (!*pairing) return std::unexpected(std::string("proof-not-paired"));
  return PairedProof{std::move(client), std::move(**pairing)};
}

std::expected<PairedProof, std::string> proof_client_for_request(Application& app) {
  return require_proof_pairing(app);
}

std::optional<std::string> check_album_server(const cloud::ProofAccount& pairing, std::string_view album_server_url) {
  if (proof::same_proof_server(pairing.server_url, album_server_url)) return std::nullopt;
  return fmt::format("Album này thuộc máy chủ Proof khác ({}); hãy ghép đôi lại với máy chủ đó.", album_server_url);
}

// The creation time is part of the key, so two albums with the same library and id but different
// times never share a code: ("lib", 12, 5000) gives "lib/12/5000".
std::string access_code_key(std::string_view library_key, std::int64_t album_id, std::int64_t created_ms) {
  return fmt::format("{}/{}/{}", library_key, album_id, created_ms);
}

std::optional<std::string> read_access_code_secret(Proof& proof, const cloud::CloudSetup& setup,
                                                   const std::string& key) {
  {
    std::lock_guard lock(proof.codes_mutex);
    if (auto hit = proof.access_codes.find(key); hit != proof.access_codes.end()) return hit->second;
  }
  std::optional<std::string> code;
  if (setup.credentials) {
    auto read = cloud::read_secret_entry(code_entries(setup), key);
    if (read && *read && !(*read)->view().empty()) code = std::string((*read)->view());
  }
  // The lock is not held during the store read above, so a slow store does not block other users
  // of the cache. A none is cached as well and answers the next call.
  std::lock_guard lock(proof.codes_mutex);
  proof.access_codes[key] = code;
  return code;
}

cloud::CloudResult<void> write_access_code_secret(Proof& proof, const cloud::CloudSetup& setup, const std::string& key,
                                                  std::optional<std::string_view> code) {
  std::optional<std::string> trimmed;
  if (code) {
    const std::string_view t = trim_unicode_white_space(*code);
    if (!t.empty()) trimmed = std::string(t);
  }
  if (!setup.credentials) return cloud::fail(cloud::CloudError::credential_store("no credential store"));
  auto written = cloud::write_or_delete_secret_entry(
      code_entries(setup), key, trimmed ? std::optional<std::string_view>(*trimmed) : std::nullopt);
  if (!written) return written;
  std::lock_guard lock(proof.codes_mutex);
  proof.access_codes[key] = std::move(trimmed);
  return {};
}

// The test and the claim happen under one lock, so two callers cannot both get the slot. The flag
// is shared, so the job can go on reading it after the slot is cleared.
std::expected<std::shared_ptr<std::atomic<bool>>, std::string> claim_proof_job(Proof& proof, std::int64_t album_id) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(proof.job_mutex);
  if (proof.job) return std::unexpected(std::string("proof-busy"));
  proof.job = ActiveProofJob{album_id, cancel};
  return cancel;
}

void clear_proof_job(Proof& proof) {
  std::lock_guard lock(proof.job_mutex);
  proof.job.reset();
}

std::optional<std::int64_t> busy_proof_album(Proof& proof) {
  std::lock_guard lock(proof.job_mutex);
  if (!proof.job) return std::nullopt;
  return proof.job->album_id;
}

// Only asks the job to stop: the slot stays busy until clear_proof_job.
bool cancel_proof_job(Proof& proof) {
  std::lock_guard lock(proof.job_mutex);
  if (!proof.job) return false;
  proof.job->cancel->store(true);
  return true;
}

}  // namespace marlun::app
