#include "app/runtime/dispatch.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/json/strict.hpp"

namespace marlun::app {

namespace {

json::Value locked_rejection(std::string_view name) {
  if (name == "plugin_call") return json::Value::object({{"code", "locked"}, {"message", kLockedText}});
  return json::Value(kLockedText);
}

// How the runtime describes a body that threw.
std::string panic_description(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return fmt::format("panicked: {}", ex.what());
  } catch (...) {
    return "panicked";
  }
}

Answer panic_answer(const CommandInfo& info, const std::exception_ptr& e) {
  std::string description = panic_description(e);
  if (info.name == "third_party_notices") return reject(std::move(description));
  return reject(fmt::format("task: {}", description));
}

// Runs the work so that a throw becomes the call's answer instead of ending
// the process with the page left waiting.
Answer run_guarded(const CommandInfo& info, CommandUnit::Work& work, CallContext& ctx) {
  try {
    return work(ctx);
  } catch (...) {
    return panic_answer(info, std::current_exception());
  }
}

std::expected<CommandUnit::Work, json::Value> decode_guarded(const CommandInfo& info, const CommandUnit& unit,
                                                             const json::CommandArgs& args) {
  try {
    return unit.decode(args, info.name);
  } catch (...) {
    return std::unexpected(panic_answer(info, std::current_exception()).error());
  }
}

}  // namespace

Answer reply_null() { return std::string("null"); }

Answer reject(std::string text) { return std::unexpected(json::Value(std::move(text))); }

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

// ---- Responder ----

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_) answer(reject("task: cancelled"));
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) answer(reject("task: cancelled"));
}

void Responder::answer(Answer a) {
  if (!sink_) return;
  Sink sink = std::exchange(sink_, nullptr);
  sink(std::move(a));
}

// ---- ThreadPool ----

ThreadPool::ThreadPool(Workers& threads, std::string_view name, std::size_t count, std::size_t most,
                       std::chrono::milliseconds linger)
    : threads_(threads),
      name_(name),
      count_(std::max<std::size_t>(count, 1)),
      most_(std::max(most, count_)),
      linger_(linger) {
  for (std::size_t i = 0; i < count_; ++i) {
    std::string thread_name;
    {
      std::lock_guard lock(mutex_);
      ++working_;
      thread_name = fmt::format("{}-{}", name_, named_++);
    }
    if (auto launched = threads_.launch(thread_name, [this, thread_name] { work(thread_name, false); }); !launched) {
      std::lock_guard lock(mutex_);
      --working_;
      // The pool serves with the workers it has; none at all would never answer.
      if (working_ == 0)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), launched.error());
      break;
    }
  }
}

ThreadPool::~ThreadPool() {
  std::deque<Job> dropped;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    wake_.notify_all();
    ended_.wait(lock, [this] { return working_ == 0; });
  }
  // Destroyed outside the lock: a dropped job may answer its call.
  dropped.clear();
}

std::optional<std::string> ThreadPool::claim_worker_locked() {
  // Workers already waiting take the queued jobs first.
  if (stopping_ || queue_.size() <= idle_ || working_ >= most_) return std::nullopt;
  ++working_;
  return fmt::format("{}-{}", name_, named_++);
}

void ThreadPool::start_worker(std::string thread_name, bool extra) {
  if (threads_.launch(thread_name, [this, thread_name, extra] { work(thread_name, extra); })) return;
  // Without a thread the job waits for a worker there is.
  std::lock_guard lock(mutex_);
  --working_;
  ended_.notify_all();
}

void ThreadPool::post(Job job) {
  std::optional<std::string> extra;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(job));
      job = nullptr;
      extra = claim_worker_locked();
    }
  }
  if (job) return;  // pool ending: the job is dropped here, outside the lock
  wake_.notify_one();
  if (extra) start_worker(std::move(*extra), true);
}

void ThreadPool::work(const std::string& thread_name, bool extra) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      const auto ready = [this] { return stopping_ || !queue_.empty(); };
      const bool woken = extra ? wake_.wait_for(lock, linger_, ready) : (wake_.wait(lock, ready), true);
      --idle_;
      if (stopping_ || !woken) {
        // Notified under the lock: the pool's end may free it once this is released.
        --working_;
        ended_.notify_all();
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // A job that throws must not take its worker, which the pool's end waits for.
    try {
      job();
    } catch (...) {
      diag::error("[thread]", fmt::format("{}: panic", thread_name));
    }
  }
}

// ---- Dispatcher ----

bool Dispatcher::gate_locked_commands(Invocation& inv) {
  const CommandInfo* info = table_.find(inv.name);
  const bool passes = info != nullptr && info->lock == LockGate::Passes;
  if (passes || !env_->app_locked || !env_->app_locked()) return dispatch_command(inv);
  inv.responder.answer(std::unexpected(locked_rejection(inv.name)));
  return true;
}

namespace {

// The library key of a call whose row checks it, taken off its arguments so
// no Args record reads it. Any other command ignores a `lib` it is sent, as
// it ignores every key it does not declare: the page sends one on most calls.
std::expected<std::optional<std::string>, json::Value> take_lib(const CommandInfo& info, json::Value& args) {
  if (!checks_lib(info.lib)) return std::nullopt;
  auto lib = json::read_optional_arg<json::read_string>(json::CommandArgs(args), info.name, "lib");
  if (!lib) return std::unexpected(json::Value(std::move(lib.error())));
  if (args.is_object()) std::erase_if(args.as_object(), [](const json::Member& m) { return m.key == "lib"; });
  return std::move(*lib);
}

// The one library check: a `lib` that names another library than the open one
// refuses the call. Gives the session the call acts on (none for commands
// that do not check).
std::expected<SessionHandle, json::Value> check_lib(const DispatchEnv& env, const CommandInfo& info,
                                                    const std::optional<std::string>& lib) {
  if (!checks_lib(info.lib)) return SessionHandle{};
  if (!env.open_session) {
    if (!lib) return SessionHandle{};
    return std::unexpected(json::Value(state_not_managed("AppState", info.name)));
  }
  auto session = env.open_session();
  if (!session) {
    if (!lib) return SessionHandle{};
    if (session.error().empty()) return std::unexpected(json::Value(state_not_managed("AppState", info.name)));
    return std::unexpected(json::Value(std::move(session.error())));
  }
  if (lib && *lib != (*session)->key()) return std::unexpected(json::Value(kLibraryChangedText));
  return std::move(*session);
}

// A call made ready for its body: its work and the session it acts on.
struct PreparedCall {
  CommandUnit::Work work;
  SessionHandle session;
};

// The steps every call takes before its body runs, wherever that is: the
// library key taken off the arguments, the arguments decoded, the library
// checked. A row that checks the library after its arguments reports a bad
// `lib` only once they have decoded. A refusal answers the call here.
std::optional<PreparedCall> prepare_call(const CommandInfo& info, const CommandUnit& unit, const DispatchEnv& env,
                                         Invocation& inv) {
  auto lib = take_lib(info, inv.args);
  if (!lib && info.lib != LibCheck::CheckedAfterArgs) {
    inv.responder.answer(std::unexpected(std::move(lib.error())));
    return std::nullopt;
  }
  auto work = decode_guarded(info, unit, json::CommandArgs(inv.args));
  if (!work) {
    inv.responder.answer(std::unexpected(std::move(work.error())));
    return std::nullopt;
  }
  if (!lib) {
    inv.responder.answer(std::unexpected(std::move(lib.error())));
    return std::nullopt;
  }
  auto session = check_lib(env, info, *lib);
  if (!session) {
    inv.responder.answer(std::unexpected(std::move(session.error())));
    return std::nullopt;
  }
  return PreparedCall{std::move(*work), std::move(*session)};
}

}  // namespace

bool Dispatcher::dispatch_command(Invocation& inv) {
  const CommandInfo* info = table_.find(inv.name);
  if (info == nullptr) return false;
  run_unit(*info, table_.unit(*info), std::move(inv));
  return true;
}

void Dispatcher::handle(Invocation inv) {
  if (gate_locked_commands(inv)) return;
  inv.responder.answer(reject(command_not_found(inv.name)));
}

namespace {

// Runs a declared command's work with its context, on the thread it is called on.
void run_work(const CommandInfo& info, const DispatchEnv& env, CommandUnit::Work& work, Invocation& inv,
              const json::CommandArgs& args, SessionHandle session) {
  CallContext ctx(*env.app, info, inv.webview_label, inv.window_label.empty() ? inv.webview_label : inv.window_label,
                  args, std::move(session));
  inv.responder.answer(run_guarded(info, work, ctx));
}

}  // namespace

void Dispatcher::run_unit(const CommandInfo& info, const CommandUnit& unit, Invocation inv) {
  if (info.place == BodyPlace::OnCaller) {
    auto call = prepare_call(info, unit, *env_, inv);
    if (!call) return;
    json::CommandArgs args(inv.args);
    run_work(info, *env_, call->work, inv, args, std::move(call->session));
    return;
  }
  // The task owns its copy of the call; `info` and `unit` live as long as the table.
  tasks_.post([env = env_, &blocking = blocking_, &info, &unit, inv = std::move(inv)]() mutable {
    auto call = prepare_call(info, unit, *env, inv);
    if (!call) return;
    if (info.place == BodyPlace::InTask) {
      json::CommandArgs args(inv.args);
      return run_work(info, *env, call->work, inv, args, std::move(call->session));
    }
    blocking.post([env, &info, call = std::move(*call), inv = std::move(inv)]() mutable {
      json::CommandArgs args(inv.args);
      run_work(info, *env, call.work, inv, args, std::move(call.session));
    });
  });
}

}  // namespace marlun::app
