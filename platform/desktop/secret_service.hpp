#pragma once
// The credential store of this desktop: the Secret Service (GNOME Keyring,
// KWallet's bridge, KeePassXC) through libsecret, one item per service and
// account in the default collection. Without a Secret Service on the session
// bus every call fails with libsecret's text; secrets never go to a file.
//
// The calls block, for as long as the user takes to unlock a locked keyring:
// run them on the blocking pool. On the thread that runs the default main
// loop (the GTK thread) they fail at once.

#include <memory>

#include "platform/os/credentials.hpp"

namespace marlun::platform {

std::shared_ptr<CredentialStore> make_secret_service_store();

}  // namespace marlun::platform
