/*
 * An in-memory map answers in place of a real keyring. Read, write and remove lock the one mutex,
 * then answer a requested stop first and a set failure text second, so neither touches an entry,
 * and last work on the pair's key.
 */
#include "platform/os/credentials.hpp"

namespace marlun::platform {

namespace {

// The key owns copies of both names, so an entry outlives the views the caller passed in.
std::pair<std::string, std::string> key_of(std::string_view service, std::string_view account) {
  return {std::string(service), std::string(account)};
}

}  // namespace

CredentialResult<bool> FakeCredentialStore::read(std::string_view service, std::string_view account,
                                                 const SecretSink& take, std::stop_token stop) {
  std::lock_guard lock(mutex);
  // Counted ahead of the checks below, so a cancelled read counts too.
  ++reads_;
  if (stop.stop_requested()) return std::unexpected(CredentialFailure{true, "cancelled"});
  if (!fail_with.empty()) return std::unexpected(CredentialFailure{false, fail_with});
  auto it = entries.find(key_of(service, account));
  if (it == entries.end()) return false;
  // The sink runs under the lock and sees the map's own bytes, so it must not call back into this
  // store: std::mutex is not recursive.
  take(it->second);
  return true;
}

CredentialResult<void> FakeCredentialStore::write(std::string_view service, std::string_view account,
                                                  std::string_view secret, std::stop_token stop) {
  std::lock_guard lock(mutex);
  if (stop.stop_requested()) return std::unexpected(CredentialFailure{true, "cancelled"});
  if (!fail_with.empty()) return std::unexpected(CredentialFailure{false, fail_with});
  entries[key_of(service, account)] = std::string(secret);
  return {};
}

CredentialResult<void> FakeCredentialStore::remove(std::string_view service, std::string_view account,
                                                   std::stop_token stop) {
  std::lock_guard lock(mutex);
  if (stop.stop_requested()) return std::unexpected(CredentialFailure{true, "cancelled"});
  if (!fail_with.empty()) return std::unexpected(CredentialFailure{false, fail_with});
  entries.erase(key_of(service, account));
  return {};
}

std::size_t FakeCredentialStore::reads() const {
  std::lock_guard lock(mutex);
  return reads_;
}

}  // namespace marlun::platform
