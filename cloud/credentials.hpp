#pragma once
// Entries of the desktop's credential store: where the drive session, the
// proof pairing and the albums' access codes live, never in the program's
// own files.
//
// Every call may wait for the user to unlock the keyring, so callers run them
// on the blocking pool (or a job of their own), never on the GTK thread, and
// pass the stop token of that work: a stop ends the wait with `Cancelled`.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "cloud/cloud_error.hpp"
#include "core/base/secret_text.hpp"
#include "platform/os/credentials.hpp"

namespace marlun::cloud {

// Secrets stay as small as a Windows generic credential must be, so that a
// session written here would fit there as well.
inline constexpr std::size_t kMaxSecretBytes = 2560;

inline constexpr std::string_view kDriveService = "com.marlun.quarn.google-drive";
inline constexpr std::string_view kProofService = "com.marlun.quarn.proof";
inline constexpr std::string_view kProofCodesService = "com.marlun.quarn.proof-codes";
inline constexpr std::string_view kDefaultAccount = "default";

// One service and account pair in one store. Building it touches nothing.
class CredentialEntry {
 public:
  CredentialEntry(std::shared_ptr<platform::CredentialStore> store, std::string service, std::string account)
      : store_(std::move(store)), service_(std::move(service)), account_(std::move(account)) {}
  platform::CredentialStore& store() const { return *store_; }
  const std::string& service() const { return service_; }
  const std::string& account() const { return account_; }

 private:
  std::shared_ptr<platform::CredentialStore> store_;
  std::string service_;
  std::string account_;
};

CredentialEntry new_credential_entry(std::shared_ptr<platform::CredentialStore> store, std::string service,
                                     std::string account);

// The entry that holds one album's access code: the codes' service, and the
// key the proof commands make for the album as the account.
CredentialEntry new_access_code_entry(std::shared_ptr<platform::CredentialStore> store, std::string_view account);

// The stored text, none when nothing is stored; an empty secret is an empty
// text. Bytes that are not UTF-8 are refused, not repaired.
CloudResult<std::optional<SecretText>> credential_store_read(const CredentialEntry& entry, std::stop_token stop = {});
// Creates or replaces; more than kMaxSecretBytes is refused before the store
// is asked, so the old secret stays.
CloudResult<void> credential_store_write(const CredentialEntry& entry, std::string_view secret,
                                         std::stop_token stop = {});
// Nothing stored counts as done.
CloudResult<void> credential_store_delete(const CredentialEntry& entry, std::stop_token stop = {});

using EntryMaker = std::function<CredentialEntry(std::string_view account)>;

// The secret of the maker's entry for `account`; an empty one counts as none.
CloudResult<std::optional<SecretText>> read_secret_entry(const EntryMaker& make, std::string_view account,
                                                         std::stop_token stop = {});
// Writes the text trimmed of white space at both ends; no text, or only white
// space, deletes the entry.
CloudResult<void> write_or_delete_secret_entry(const EntryMaker& make, std::string_view account,
                                               std::optional<std::string_view> text, std::stop_token stop = {});

}  // namespace marlun::cloud
