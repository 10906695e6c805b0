#pragma once
// The desktop's credential store: one secret per service and account name.
// The store's own implementation (the Secret Service) is in platform/desktop;
// the fake here is for tests.
//
// A call may wait for the user: a locked keyring asks for its password. So
// callers run these on the blocking pool, never on the GTK thread, and pass
// the stop token of the work they do; a stop ends the wait as `cancelled`.

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace marlun::platform {

struct CredentialFailure {
  bool cancelled = false;  // the stop token asked, or the user dismissed a prompt
  std::string message;     // the store's own text
  friend bool operator==(const CredentialFailure&, const CredentialFailure&) = default;
};

template <class T>
using CredentialResult = std::expected<T, CredentialFailure>;

class CredentialStore {
 public:
  // Given the stored bytes for the length of the call only, so that the one
  // copy the caller keeps is its own (a buffer it wipes).
  using SecretSink = std::function<void(std::string_view bytes)>;

  virtual ~CredentialStore() = default;
  // False when nothing is stored under the pair; then `take` is not called.
  virtual CredentialResult<bool> read(std::string_view service, std::string_view account, const SecretSink& take,
                                      std::stop_token stop = {}) = 0;
  // Creates the entry or replaces its secret.
  virtual CredentialResult<void> write(std::string_view service, std::string_view account, std::string_view secret,
                                       std::stop_token stop = {}) = 0;
  // Nothing stored counts as done.
  virtual CredentialResult<void> remove(std::string_view service, std::string_view account,
                                        std::stop_token stop = {}) = 0;
};

// Entries in memory. Fails every call with `fail_with` when it is set, and
// answers a requested stop as cancelled. `entries` may hold any bytes, as
// another program could have stored.
class FakeCredentialStore final : public CredentialStore {
 public:
  CredentialResult<bool> read(std::string_view service, std::string_view account, const SecretSink& take,
                              std::stop_token stop = {}) override;
  CredentialResult<void> write(std::string_view service, std::string_view account, std::string_view secret,
                               std::stop_token stop = {}) override;
  CredentialResult<void> remove(std::string_view service, std::string_view account, std::stop_token stop = {}) override;

  // Reads asked for, failed ones included: how often a cache went to the store.
  std::size_t reads() const;

  mutable std::mutex mutex;  // guards the members below, which tests may set directly
  std::map<std::pair<std::string, std::string>, std::string> entries;
  std::string fail_with;

 private:
  std::size_t reads_ = 0;
};

}  // namespace marlun::platform
