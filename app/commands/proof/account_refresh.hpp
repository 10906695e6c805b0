#pragma once
// Asking the service again for the studio behind the pairing, at most once a
// minute however often the status is shown, on the application's job "proof-me".

#include <cstdint>
#include <functional>
#include <string>

namespace marlun::app {

class Application;

inline constexpr std::uint64_t kAccountRefreshSeconds = 60;

// Whether a refresh was started. `renamed` runs on the job when the service
// names the studio otherwise than `shown_name` (a blank name is no change);
// the status command sends "proof-account-changed" from it.
bool spawn_proof_account_refresh(Application& app, std::string shown_name, std::function<void()> renamed);

}  // namespace marlun::app
