#include "app/commands/ai/ai_host.hpp"

#include <fmt/format.h>

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "ai/plan.hpp"
#include "app/commands/items/item_frame.hpp"
#include "app/runtime/app_lock.hpp"
#include "app/runtime/state.hpp"
#include "core/base/diag.hpp"
#include "platform/shell/windows.hpp"

namespace marlun::app {

namespace {

// One boolean from the main thread to the waiting request thread; the first
// answer counts. Dropping the sending end unused ends the wait without one.
struct AnswerChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> answer;
  bool closed = false;

  void send(bool approve) {
    std::lock_guard lock(mutex);
    if (!answer) answer = approve;
    changed.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    changed.notify_all();
  }
};

struct AnswerSender {
  std::shared_ptr<AnswerChannel> channel;
  explicit AnswerSender(std::shared_ptr<AnswerChannel> c) : channel(std::move(c)) {}
  ~AnswerSender() { channel->close(); }
  AnswerSender(const AnswerSender&) = delete;
  AnswerSender& operator=(const AnswerSender&) = delete;
};

// Slices short enough that the end of the application is seen at once.
constexpr auto kClosingPoll = std::chrono::milliseconds(100);

std::optional<bool> wait_for_answer(Application& app, AnswerChannel& channel, std::chrono::nanoseconds left) {
  const auto until = std::chrono::steady_clock::now() + left;
  std::unique_lock lock(channel.mutex);
  for (;;) {
    if (channel.answer) return channel.answer;
    // The application ends: the request is declined, as the shell's end of
    // run declines it when it comes first.
    if (app.closing()) return false;
    if (channel.closed) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return std::nullopt;
    channel.changed.wait_until(lock, std::min(until, now + kClosingPoll));
  }
}

bool app_locked(Application& app) {
  const AppLock* lock = app.states().try_get<AppLock>();
  return lock != nullptr && lock->locked();
}

void follow_up_ai_edit(Application& app, const SessionHandle& session, const ai::EditRequest& request) {
  if (request.op == ai::EditOp::SetRating) start_proof_stars_sync(app, session, request.ids);
  start_xmp_write_back(app, session, request.ids);
  send_detail_changed(app, request.ids);
  send_library_changed(app);
}

}  // namespace

ai::BridgeReply AppAiConfirmHost::confirm_ai_edit_request(const std::string& library, const ai::EditRequest& request,
                                                          std::chrono::steady_clock::time_point deadline) {
  using ai::BridgeReply;
  if (app_locked(app_)) return BridgeReply::error("Marlun Studio is locked. Ask the user to unlock it first.");
  AppState* state = app_.app_state();
  if (state == nullptr) return BridgeReply::error("Marlun Studio has no library open yet.");
  const SessionHandle session = state->session();
  if (library != session->name())
    return BridgeReply::error(
        fmt::format("the library open in Marlun Studio is \"{}\", not \"{}\". Ask the user to switch library.",
                    session->name(), library));
  auto plan = ai::plan_ai_edit_request(session->db(), session->name(), request);
  if (!plan) return BridgeReply::error(std::move(plan.error()));

  const std::uint64_t id = next_id_.fetch_add(1) + 1;
  const auto now = app_.services().clock();
  const auto left = deadline > now ? std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now)
                                   : std::chrono::nanoseconds(0);
  const std::int64_t wall = std::max<std::int64_t>(app_.services().wall_clock(), 0);
  PendingAiRequest pending{id, std::move(*plan),
                           wall + std::chrono::duration_cast<std::chrono::milliseconds>(left).count()};

  auto channel = std::make_shared<AnswerChannel>();
  std::function<void(bool)> replaced;
  {
    std::lock_guard lock(state_.mutex);
    // The end has declined the waiting request already: none may open after it.
    if (state_.ending) return BridgeReply::declined(std::string(ai::kDeclinedAtExit));
    state_.pending = pending;
    replaced = std::exchange(state_.answer, [sender = std::make_shared<AnswerSender>(channel)](bool approve) {
      sender->channel->send(approve);
    });
  }
  // Outside the lock: the replaced request's waiter wakes without an answer.
  replaced = nullptr;
  (void)emit<AiEvents, "ai-confirm">(app_, pending);
  if (const auto& windows = app_.services().windows) (void)windows->request_attention("main");

  const std::optional<bool> answer = wait_for_answer(app_, *channel, left);
  std::function<void(bool)> unused;
  bool ending = false;
  {
    std::lock_guard lock(state_.mutex);
    ending = state_.ending;
    if (state_.pending && state_.pending->id == id) {
      state_.pending.reset();
      unused = std::exchange(state_.answer, nullptr);
    }
  }
  unused = nullptr;
  // The end declined it: the window goes with the program, whose main loop
  // waits for this answer before the bridge closes. A word to the window
  // waits for that loop, and would hold the agent's line back until the
  // bridge gave up on it.
  if (!ending) (void)emit<AiEvents, "ai-confirm-closed">(app_, id);

  if (!answer) return BridgeReply::declined("the user did not answer in time");
  if (!*answer) return BridgeReply::declined(std::string(ai::kDeclinedAtExit));
  if (state->session() != session)
    return BridgeReply::error("the user switched library before answering; nothing was changed");
  auto changed = ai::apply_ai_edit_request(session->db(), session->name(), request);
  if (!changed) return BridgeReply::error(std::move(changed.error()));
  follow_up_ai_edit(app_, session, request);
  (void)emit<AiEvents, "ai-edit-done">(app_, {id, *changed});
  return BridgeReply::done(*changed);
}

namespace {

// The request threads run as the application's jobs, so its end waits for them.
class JobWorkers final : public Workers {
 public:
  explicit JobWorkers(Application& app) : app_(app) {}
  std::expected<void, std::string> launch(std::string name, ThreadBody body) override {
    return app_.jobs().spawn(std::move(name), [body = std::move(body)](std::stop_token) mutable { body(); });
  }

 private:
  Application& app_;
};

}  // namespace

void manage_ai_bridge_settings(Application& app, bool servers, bool test_settings) {
  AiBridgeStart& start = app.states().emplace<AiBridgeStart>();
  start.enabled = servers;
  if (!test_settings) return;
  if (const char* text = test_setting("MARLUN_AI_BRIDGE_DEADLINE_MS")) {
    std::int64_t ms = 0;
    const std::string_view v(text);
    if (std::from_chars(v.data(), v.data() + v.size(), ms).ec == std::errc{} && ms > 0)
      start.request_time = std::chrono::milliseconds(ms);
  }
}

void start_ai_bridge_service(Application& app) {
  AiBridgeState& state = app.states().emplace<AiBridgeState>();
  const AiBridgeStart* start = app.states().try_get<AiBridgeStart>();
  AppState* app_state = app.app_state();
  if (start == nullptr || !start->enabled || app_state == nullptr) return;
  ai::AiBridgeSettings settings;
  settings.request_time = start->request_time;
  // Kept with the bridge: its I/O thread launches the request jobs.
  auto workers = std::make_shared<JobWorkers>(app);
  auto run_loop = [&app](std::string name, std::move_only_function<void(std::stop_token)> body) {
    return app.jobs().spawn(std::move(name), std::move(body));
  };
  auto started = ai::start_ai_bridge(app_state->data_dir, std::make_shared<AppAiConfirmHost>(app, state), *workers,
                                     run_loop, settings);
  if (!started) {
    diag::error("[ai-bridge]", started.error());
    return;
  }
  std::lock_guard lock(state.bridge_mutex);
  state.workers = std::move(workers);
  state.bridge = std::move(*started);
}

}  // namespace marlun::app
