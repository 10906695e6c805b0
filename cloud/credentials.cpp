/*
 * Reads, writes and deletes secrets in the desktop's store and turns its failures into CloudError.
 * The credential_store functions work on a given entry and keep an empty secret apart from none.
 * The secret_entry functions make the entry from an account name and treat the two alike. The
 * caller's stop token is handed down to the store each time.
 */
#include "cloud/credentials.hpp"

#include <fmt/format.h>

#include "core/text/text_util.hpp"

namespace marlun::cloud {

namespace {

// Cancellation is tested first, so a stopped wait is not reported as a store failure. Otherwise
// the store's message goes in twice: inside the sentence, and alone as the system text.
CloudError store_error(std::string_view operation, const platform::CredentialFailure& failure) {
  if (failure.cancelled) return CloudError::cancelled();
  return CloudError::credential_store_refused(fmt::format("Secret Service {} lỗi: {}", operation, failure.message),
                                              failure.message);
}

}  // namespace

CredentialEntry new_credential_entry(std::shared_ptr<platform::CredentialStore> store, std::string service,
                                     std::string account) {
  return CredentialEntry(std::move(store), std::move(service), std::move(account));
}

CredentialEntry new_access_code_entry(std::shared_ptr<platform::CredentialStore> store, std::string_view account) {
  return new_credential_entry(std::move(store), std::string(kProofCodesService), std::string(account));
}

CloudResult<std::optional<SecretText>> credential_store_read(const CredentialEntry& entry, std::stop_token stop) {
  // Filled by the callback through a reference, so it is looked at only after the read has
  // returned.
  SecretText copy;
  auto found = entry.store().read(
      entry.service(), entry.account(), [&copy](std::string_view bytes) { copy = SecretText(bytes); }, std::move(stop));
  if (!found) return fail(store_error("đọc", found.error()));
  // The call worked but nothing is stored. An empty secret does not stop here: it goes on and
  // comes back as a present, empty text.
  if (!*found) return std::optional<SecretText>();
  // The message quotes none of the bytes, since they belong to a secret.
  if (utf8_error_offset(copy.view())) return fail(CloudError::credential_store("dữ liệu không phải UTF-8"));
  return std::optional<SecretText>(std::move(copy));
}

CloudResult<void> credential_store_write(const CredentialEntry& entry, std::string_view secret, std::stop_token stop) {
  // Counts bytes, not letters: 2560 pass, 2561 are refused, and an accented letter can take two or
  // three.
  if (secret.size() > kMaxSecretBytes) return fail(CloudError::credential_store("dữ liệu quá lớn"));
  auto written = entry.store().write(entry.service(), entry.account(), secret, std::move(stop));
  if (!written) return fail(store_error("ghi", written.error()));
  return {};
}

CloudResult<void> credential_store_delete(const CredentialEntry& entry, std::stop_token stop) {
  auto removed = entry.store().remove(entry.service(), entry.account(), std::move(stop));
  if (!removed) return fail(store_error("xoá", removed.error()));
  return {};
}

CloudResult<std::optional<SecretText>> read_secret_entry(const EntryMaker& make, std::string_view account,
                                                         std::stop_token stop) {
  auto text = credential_store_read(make(account), std::move(stop));
  // Three tests in order: the read succeeded, something is stored, and it is empty. Failures pass
  // through unchanged.
  if (text && *text && (*text)->empty()) return std::optional<SecretText>();
  return text;
}

CloudResult<void> write_or_delete_secret_entry(const EntryMaker& make, std::string_view account,
                                               std::optional<std::string_view> text, std::stop_token stop) {
  const CredentialEntry entry = make(account);
  // A view into the caller's text: no plain copy of the secret is made here.
  const std::string_view trimmed = text ? trim_unicode_white_space(*text) : std::string_view();
  // Missing and blank text meet here as an empty view: " 12 " stores "12", while a lone space
  // deletes the entry. The size limit applies to the trimmed text.
  if (trimmed.empty()) return credential_store_delete(entry, std::move(stop));
  return credential_store_write(entry, trimmed, std::move(stop));
}

}  // namespace marlun::cloud
