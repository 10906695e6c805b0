#pragma once
// Google sign-in as an installed application: the browser is sent to the
// authorization page with a PKCE challenge, comes back to a listener on
// 127.0.0.1, and the code it brings is exchanged for tokens. Nothing is
// stored until the session is whole; a failed sign-in leaves the earlier
// session where it was.
//
// The listener is open to every local process. Only a GET of "/" naming this
// listener's own address in its Host header and carrying this sign-in's state
// with a code or an error ends the wait; anything else, a wrong or missing
// state included, is answered 400 or 404 and the wait goes on to the same
// deadline, so another process can neither take a sign-in over nor end it.
// The state is compared in constant time.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/clients.hpp"
#include "cloud/cloud_error.hpp"
#include "cloud/retry.hpp"
#include "core/base/secret_text.hpp"

namespace marlun::cloud {

inline constexpr std::size_t kMaxCallbackHead = 16384;
inline constexpr std::chrono::seconds kCallbackSocketTimeout{5};

class LoopbackListener;

struct PendingDriveSignIn {
  PendingDriveSignIn();
  ~PendingDriveSignIn();
  PendingDriveSignIn(PendingDriveSignIn&&) noexcept;
  PendingDriveSignIn& operator=(PendingDriveSignIn&&) noexcept;

  std::string browser_url;
  std::string redirect_uri;  // "http://127.0.0.1:<port>", nothing after it
  SecretText state;          // 16 random bytes in base64url
  SecretText code_verifier;  // 32 random bytes in base64url
  std::unique_ptr<LoopbackListener> listener;
};

// `n` bytes of the system's random source in base64url without padding.
CloudResult<SecretText> random_urlsafe_token(std::size_t n);
// base64url(SHA-256(verifier)).
std::string pkce_challenge(std::string_view verifier);

// Opens the listener and builds the authorization address.
CloudResult<PendingDriveSignIn> begin_drive_sign_in(const DriveClient& client);

// Waits for the browser (until `cancel`, the clock's stop or the client's
// sign-in time-out), exchanges the code, checks that Drive access was
// granted, learns the e-mail address and stores the session. The e-mail.
CloudResult<std::string> finish_drive_sign_in(DriveClient& client, PendingDriveSignIn pending,
                                              const std::atomic<bool>& cancel, const RetryClock& clock);

// What one request to the listener comes to.
struct CallbackVerdict {
  // WrongState: a callback without this sign-in's state, answered as a bad
  // request.
  enum class Kind { BadRequest, NotCallback, WrongState, Failed, Code };
  Kind kind = Kind::BadRequest;
  std::optional<CloudError> error;  // Failed
  SecretText code;                  // Code
};
// `head` is what arrived up to the blank line (or the peer's end).
CallbackVerdict judge_callback_request(std::string_view head, std::uint16_t port, std::string_view state);

// The page the browser is shown, as one HTTP reply.
std::string loopback_reply(std::string_view status, std::string_view body);
extern const std::string_view kSignInSuccessPage;
extern const std::string_view kSignInFailurePage;

}  // namespace marlun::cloud
