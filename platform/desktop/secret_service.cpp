/*
 * Reads, writes and removes credentials in the Secret Service through libsecret's blocking calls,
 * with service and account as the lookup attributes. Each operation first refuses to run on the
 * main loop's thread, then ties the stop token to a GCancellable for the length of the call. A
 * GError ends up as a CredentialFailure that tells a cancelled call from other errors. The store
 * keeps no state of its own between calls.
 */
#include "platform/desktop/secret_service.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <stop_token>
#include <string>

#include "platform/desktop/gerror.hpp"

namespace marlun::platform {

namespace {

// The schema's name is stored with each item, so ours are told apart from
// other programs' items with the same attributes.
const SecretSchema kSchema = {"com.marlun.quarn.Credential",
                              SECRET_SCHEMA_NONE,
                              {
                                  {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                              },
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// A GCancellable that the stop token cancels, from whichever thread asks.
class StopCancellable {
 public:
  // If a stop was requested before this point, the callback runs right here in the constructor, so
  // the libsecret call starts with a cancelled object and fails as cancelled.
  explicit StopCancellable(std::stop_token stop)
      : cancellable_(g_cancellable_new()), on_stop_(std::move(stop), Cancel{cancellable_.get()}) {}
  GCancellable* get() const { return cancellable_.get(); }

 private:
  struct Unref {
    void operator()(GCancellable* c) const { g_object_unref(c); }
  };
  // Borrows the pointer; cancellable_ holds the reference.
  struct Cancel {
    GCancellable* cancellable;
    void operator()() const { g_cancellable_cancel(cancellable); }
  };
  // Declared first, so the callback is gone (and done) before the object goes.
  std::unique_ptr<GCancellable, Unref> cancellable_;
  std::stop_callback<Cancel> on_stop_;
};

// Takes ownership of the error. The cancellation test must come first, because take_error frees
// it. A null error gives cancelled = false and the text "unknown error".
CredentialFailure failure_of(GError* error) {
  const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  return CredentialFailure{cancelled, take_error(error)};
}

// A call here would hold up every window until the keyring answers.
bool on_main_loop_thread() { return g_main_context_is_owner(g_main_context_default()) != 0; }

// The cancelled flag is false, so a caller does not mistake this refusal for its own stop request.
const CredentialFailure kOnMainLoop{false, "not called on the main loop's thread"};

class SecretServiceStore final : public CredentialStore {
 public:
  CredentialResult<bool> read(std::string_view service, std::string_view account, const SecretSink& take,
                              std::stop_token stop) override {
    if (on_main_loop_thread()) return std::unexpected(kOnMainLoop);
    // The C calls need null-terminated strings, which a string_view does not promise.
    const std::string s(service), a(account);
    StopCancellable cancel(std::move(stop));
    GError* error = nullptr;
    // The attributes follow as name and value pairs up to the null pointer, and the names must be
    // ones that kSchema declares.
    SecretValue* value = secret_password_lookup_binary_sync(&kSchema, cancel.get(), &error, "service", s.c_str(),
                                                            "account", a.c_str(), static_cast<const char*>(nullptr));
    if (error != nullptr) {
      if (value != nullptr) secret_value_unref(value);
      return std::unexpected(failure_of(error));
    }
    // No value and no error means that no such item is stored: the result is false, not a failure,
    // and take is not called.
    if (value == nullptr) return false;
    gsize length = 0;
    // The bytes belong to value, so the view handed to take ends with the unref below; a sink that
    // needs the secret longer has to copy it.
    const gchar* bytes = secret_value_get(value, &length);
    // libsecret keeps the value in its secure memory, which it wipes on release.
    take(std::string_view(bytes, length));
    secret_value_unref(value);
    return true;
  }

  CredentialResult<void> write(std::string_view service, std::string_view account, std::string_view secret,
                               std::stop_token stop) override {
    if (on_main_loop_thread()) return std::unexpected(kOnMainLoop);
    const std::string s(service), a(account);
    // Service "mail" and account "work" give the label "mail/work". It is for people to read;
    // lookups go by the attributes.
    const std::string label = s + "/" + a;
    // The explicit length means the secret needs no terminator and may contain zero bytes. The
    // bytes are copied into the value.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    StopCancellable cancel(std::move(stop));
    GError* error = nullptr;
    // An item with the same attributes in the collection is updated, so writing twice leaves one
    // item with the newer secret.
    const gboolean stored = secret_password_store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                              cancel.get(), &error, "service", s.c_str(), "account",
                                                              a.c_str(), static_cast<const char*>(nullptr));
    secret_value_unref(value);
    if (!stored || error != nullptr) return std::unexpected(failure_of(error));
    return {};
  }

  CredentialResult<void> remove(std::string_view service, std::string_view account, std::stop_token stop) override {
    if (on_main_loop_thread()) return std::unexpected(kOnMainLoop);
    const std::string s(service), a(account);
    StopCancellable cancel(std::move(stop));
    GError* error = nullptr;
    // False without an error: nothing matched, which is done as well.
    secret_password_clear_sync(&kSchema, cancel.get(), &error, "service", s.c_str(), "account", a.c_str(),
                               static_cast<const char*>(nullptr));
    if (error != nullptr) return std::unexpected(failure_of(error));
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace marlun::platform
