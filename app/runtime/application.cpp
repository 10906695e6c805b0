#include "app/runtime/application.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "app/runtime/app_lock.hpp"
#include "app/runtime/job_states.hpp"
#include "app/runtime/lifo.hpp"
#include "app/runtime/side_states.hpp"
#include "app/runtime/state.hpp"
#include "platform/os/volumes.hpp"

namespace marlun::app {

namespace {

// Pages get the events through the shell; its listeners run after them.
class ShellEventSink final : public EventSink {
 public:
  explicit ShellEventSink(platform::shell::Shell& shell) : shell_(shell) {}
  EmitResult emit(std::string_view name, std::string_view payload_json) override {
    auto delivered = shell_.emit(name, payload_json);
    if (!delivered) return std::unexpected(EmitError{EmitError::Kind::Delivery, std::move(delivered.error())});
    return {};
  }

 private:
  platform::shell::Shell& shell_;
};

}  // namespace

Application::Application(platform::shell::Shell& shell, Services services, const CommandTable& commands)
    : Application(shell, std::move(services), commands, Options{}) {}

Application::Application(platform::shell::Shell& shell, Services services, const CommandTable& commands,
                         Options options)
    : shell_(shell),
      threads_(options.threads ? std::move(options.threads) : std::make_unique<Threads>()),
      services_(std::move(services)),
      commands_(commands),
      options_(std::move(options)),
      events_(options_.events ? options_.events : std::make_shared<ShellEventSink>(shell)),
      jobs_(*threads_) {
  if (!services_.lock_guards) services_.lock_guards = std::make_shared<LockGuards>();
}

Application::~Application() {
  closing_ = true;
  // An agent's request waiting for the user is declined, and its line written,
  // while the bridge's threads still run: the jobs' stop below ends its I/O
  // loop with the connection. The shell's end of run did so already in the
  // program; marlun-invoke and every other end come here first.
  if (AiBridgeState* ai = states().try_get<AiBridgeState>()) end_ai_bridge(*ai);
  stopping_.request_stop();
  AppState* state = app_state();
  // A start whose library was never opened holds the same pools, unused.
  const LibraryNotOpened* waiting = state == nullptr ? states().try_get<LibraryNotOpened>() : nullptr;
  const AppStateParts* unused = waiting != nullptr ? &waiting->parts : nullptr;
  // Image jobs hold this object: those running end, those waiting are answered.
  if (state != nullptr) {
    if (state->view) state->view->shutdown();
    if (state->view_net) state->view_net->shutdown();
    // Their events would start jobs that can no longer start.
    stop_watchers(*state->session());
  } else if (unused != nullptr) {
    if (unused->view) unused->view->shutdown();
    if (unused->view_net) unused->view_net->shutdown();
  }
  jobs_.drain();
  // Calls still in flight answer into the shell, which outlives the pools.
  dispatcher_.reset();
  blocking_.reset();
  tasks_.reset();
  // Nothing runs in the warm-up pools any more: they give their workers back.
  if (state != nullptr) {
    if (state->warm) state->warm->shutdown();
    if (state->warm_net) state->warm_net->shutdown();
  } else if (unused != nullptr) {
    if (unused->warm) unused->warm->shutdown();
    if (unused->warm_net) unused->warm_net->shutdown();
  }
}

std::expected<void, std::string> Application::start(const SetupOptions& options) {
  if (dispatcher_) throw std::logic_error("the application starts once");
  manage_early_states(states());
  SetupOptions with_clock = options;
  with_clock.clock = services_.wall_clock;
  with_clock.volumes = services_.volumes;
  with_clock.threads = threads_.get();
  auto ready = shell_.start([this, &with_clock](platform::shell::Shell& shell) {
    return setup_app(
        shell, with_clock,
        [this] {
          if (options_.start_background) options_.start_background(*this);
        },
        services_.bookmark_cover);
  });
  if (!ready) return ready;
  open_channel();
  return {};
}

void Application::open_channel() {
  if (dispatcher_) throw std::logic_error("the command channel opens once");
  tasks_ = std::make_unique<ThreadPool>(*threads_, kTaskPoolName, options_.task_threads);
  blocking_ =
      std::make_unique<ThreadPool>(*threads_, kBlockingPoolName, options_.blocking_threads, options_.blocking_most);
  DispatchEnv env;
  env.app = this;
  env.app_locked = [this] {
    const AppLock* lock = states().try_get<AppLock>();
    return lock != nullptr && lock->locked();
  };
  // Looked up at each call: a start whose library could not be opened
  // manages AppState once the user opens one from the window. An empty error
  // says that it is not managed (yet).
  env.open_session = [this]() -> std::expected<SessionHandle, std::string> {
    const AppState* state = states().try_get<AppState>();
    if (state == nullptr) return std::unexpected(std::string());
    return state->session();
  };
  dispatcher_ = std::make_unique<Dispatcher>(commands_, std::move(env), *tasks_, *blocking_);
}

bool Application::post_blocking(Executor::Job job) {
  if (!blocking_) return false;
  blocking_->post(std::move(job));
  return true;
}

void Application::run_parallel(std::string_view name, unsigned threads, const std::function<void()>& body) {
  parallel_.run(name, threads, body);
}

void Application::handle(Invocation inv) {
  if (!dispatcher_) return inv.responder.answer(reject("command channel not ready"));
  dispatcher_->handle(std::move(inv));
}

AppState* Application::app_state() { return states().try_get<AppState>(); }

namespace {

class UnknownVolumes final : public platform::VolumeProvider {
 public:
  std::optional<platform::VolumeFacts> volume_of(const std::filesystem::path&) const override { return std::nullopt; }
};

}  // namespace

const platform::VolumeProvider& volumes_of(Application& app) {
  static const UnknownVolumes none;
  const auto& volumes = app.services().volumes;
  return volumes ? *volumes : none;
}

// ---- CallContext ----

std::string state_not_managed(std::string_view param, std::string_view command) {
  return fmt::format("state not managed for field `{}` on command `{}`", param, command);
}

Services& CallContext::services() const { return app_.services(); }

CommandResult<AppState*> CallContext::state() const {
  AppState* state = app_.app_state();
  if (state == nullptr) return refuse(state_not_managed("state", command()));
  return state;
}

CommandResult<SessionHandle> CallContext::session() const {
  if (pinned_) return pinned_;
  AppState* state = app_.app_state();
  if (state == nullptr) return refuse(std::string(kLibraryNotOpen));
  return state->session();
}

}  // namespace marlun::app
