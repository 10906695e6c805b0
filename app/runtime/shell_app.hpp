#pragma once
// The application's view of a running shell: its managed AppState and the
// way to its pages.

#include "app/runtime/app_handle.hpp"
#include "app/runtime/dispatch.hpp"
#include "app/runtime/events.hpp"
#include "platform/shell/shell.hpp"

namespace marlun::app {

class ShellApp final : public AppHandle {
 public:
  explicit ShellApp(platform::shell::Shell& shell) : shell_(shell), sink_(shell) {}

  AppState* app_state() override;
  EventSink& event_sink() override { return sink_; }
  platform::shell::Shell& shell() { return shell_; }

 private:
  class Sink final : public EventSink {
   public:
    explicit Sink(platform::shell::Shell& shell) : shell_(shell) {}
    EmitResult emit(std::string_view name, std::string_view payload_json) override;

   private:
    platform::shell::Shell& shell_;
  };

  platform::shell::Shell& shell_;
  Sink sink_;
};

// The gate reads the managed AppLock at each call. The open library's key is
// offered only when AppState is managed, so build this after set-up.
DispatchEnv make_dispatch_env(platform::shell::Shell& shell);

}  // namespace marlun::app
