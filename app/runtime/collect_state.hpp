#pragma once
// The running collect server, as the commands that reach it see it: the
// preferences page and the picture site's saves.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace marlun::app {

// Managed by set-up while the collect server runs.
struct CollectState {
  std::mutex mutex;
  std::optional<std::uint16_t> port;  // none once the server stopped
  // Forgets every paired client's token and deletes the token file.
  std::function<std::expected<void, std::string>()> revoke_all_tokens;
  // Keeps the server; the last holder stops it.
  std::shared_ptr<void> server;
};

}  // namespace marlun::app
