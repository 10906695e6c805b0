#pragma once
// The signed-in drive account, kept between runs as one small JSON text in
// the credential store and in memory behind the drive client's session lock.
// The store is read on first need; while nobody is signed in every access
// asks it again, so a session another path wrote is seen at once.

#include <mutex>
#include <optional>
#include <string>

#include "cloud/clients.hpp"
#include "cloud/cloud_error.hpp"
#include "cloud/secret_json.hpp"
#include "core/base/secret_text.hpp"
#include "core/json/value.hpp"

namespace marlun::cloud {

// The name a remembered folder gets when its record has none.
inline constexpr std::string_view kDefaultRootFolderName = "Marlun Quarn";
// What the status shows for the drive folder when none is remembered.
inline constexpr std::string_view kFallbackFolderName = "Marlun";

// The stored form: compact, its keys in byte order, "v" always 1; "ended"
// (true) only when Google ended the sign-in.
SecretText serialize_drive_session(const DriveSession& session);
// None when the text is not an object with a non-empty "refresh_token".
std::optional<DriveSession> read_drive_session_text(std::string_view text);

// The held session lock; `client.session` may be empty (nobody signed in).
// A store that cannot be read, or a corrupt entry, fails and caches nothing.
CloudResult<std::unique_lock<std::mutex>> load_drive_session(DriveClient& client);

// A copy of the refresh token; `NotSignedIn` without a session.
CloudResult<SecretText> drive_refresh_token(DriveClient& client);
// The e-mail of the loaded session (perhaps empty); none when not signed in.
CloudResult<std::optional<std::string>> signed_in_drive_email(DriveClient& client);
CloudResult<std::optional<std::string>> saved_drive_folder_name(DriveClient& client);
// The saved name, else "Marlun"; never fails.
std::string drive_folder_name_or_default(DriveClient& client);

// Whether Google ended the loaded session's sign-in; false when nobody is
// signed in. Kept with the stored session, so a restart still knows it, and
// gone with it: a new sign-in stores a session without it, a sign-out none.
CloudResult<bool> drive_sign_in_ended(DriveClient& client);
// Google refused `refused` as a refresh token: the session marks its sign-in
// ended, in memory and in the store, while it still holds that token (a new
// sign-in may have replaced it meanwhile). A failed write is a warning.
void mark_drive_sign_in_ended(DriveClient& client, const SecretText& refused);

// Remembers the root folder of uploads, writing only on a change. A failed
// write is a warning: the memory keeps the new values for this run.
void save_drive_root_folder(DriveClient& client, const std::string& id, const std::string& name);
// Drops a remembered root folder that no longer exists.
void forget_drive_root_folder(DriveClient& client);

}  // namespace marlun::cloud
