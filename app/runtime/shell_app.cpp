/*
 * Reaches the application's managed state and pages through the shell, and builds the dispatcher's
 * view of the lock and the open library.
 */
#include "app/runtime/shell_app.hpp"

#include "app/runtime/app_lock.hpp"
#include "app/runtime/state.hpp"

namespace marlun::app {

AppState* ShellApp::app_state() { return shell_.states().try_get<AppState>(); }

EmitResult ShellApp::Sink::emit(std::string_view name, std::string_view payload_json) {
  auto delivered = shell_.emit(name, payload_json);
  if (!delivered) return std::unexpected(EmitError{EmitError::Kind::Delivery, std::move(delivered.error())});
  return {};
}

DispatchEnv make_dispatch_env(platform::shell::Shell& shell) {
  DispatchEnv env;
  env.app_locked = [&shell] {
    const AppLock* lock = shell.states().try_get<AppLock>();
    return lock != nullptr && lock->locked();
  };
  // Decided once: an env built before AppState is managed keeps an empty `open_library_key`, even
  // if a library is opened later.
  if (shell.states().has<AppState>()) {
    env.open_library_key = [&shell]() -> std::expected<std::string, std::string> {
      return shell.states().try_get<AppState>()->session()->key();
    };
  }
  return env;
}

}  // namespace marlun::app
