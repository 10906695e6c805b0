/*
 * Keeps a locked queue of tasks that run, run_until and run_pending take out and call on their
 * caller's thread. Event deliveries and newly opened message boxes pass through the same queue, so
 * their callbacks take their turn among the posted tasks. One mutex guards the queue, the exit
 * status and both lists of boxes; it is released before a task runs, so a task may call the shell
 * again.
 */
#include "platform/shell/headless.hpp"

#include <algorithm>

#include <string>
#include <utility>

namespace marlun::platform::shell {

HeadlessShell::HeadlessShell(EventCallback on_event, MessageCallback on_message)
    : on_event_(std::move(on_event)), on_message_(std::move(on_message)) {}

HeadlessShell::~HeadlessShell() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
  }
  // Destroyed outside the lock: a dropped task may post again.
  dropped.clear();
}

std::expected<void, std::string> HeadlessShell::start(const SetupFn& setup) {
  if (started_) throw std::logic_error("the shell's set-up runs once");
  // Set before the set-up runs, so one that fails has still used up the only start.
  started_ = true;
  if (!setup) return {};
  return setup(*this);
}

void HeadlessShell::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void HeadlessShell::show_message(MessageBox box) {
  {
    std::lock_guard lock(mutex_);
    // A box whose slot is already open takes that box's place in the open list, without a new
    // entry in messages_ or a callback. An empty slot matches nothing, so two boxes without a slot
    // both stay open.
    if (!box.slot.empty()) {
      auto open = std::find_if(open_.begin(), open_.end(), [&](const MessageBox& b) { return b.slot == box.slot; });
      if (open != open_.end()) {
        *open = std::move(box);
        return;
      }
    }
    messages_.push_back(box);
    open_.push_back(box);
  }
  post([this, box = std::move(box)] {
    if (on_message_) on_message_(box);
  });
}

void HeadlessShell::update_message(MessageBox box) {
  std::lock_guard lock(mutex_);
  auto open = std::find_if(open_.begin(), open_.end(), [&](const MessageBox& b) { return b.slot == box.slot; });
  if (!box.slot.empty() && open != open_.end()) *open = std::move(box);
}

void HeadlessShell::close_message(std::string slot) { dismiss_message(slot); }

void HeadlessShell::dismiss_message(std::string_view slot) {
  std::lock_guard lock(mutex_);
  std::erase_if(open_, [&](const MessageBox& b) { return !slot.empty() && b.slot == slot; });
}

void HeadlessShell::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first status wins: exit(2) and then exit(0) leaves 2.
    if (!exit_code_) exit_code_ = code;
  }
  wake_.notify_all();
}

std::expected<void, std::string> HeadlessShell::deliver_to_pages(std::string_view name, std::string_view payload_json) {
  // Copied, because the views may be gone by the time the task runs.
  post([this, name = std::string(name), payload = std::string(payload_json)] {
    if (on_event_) on_event_(name, payload);
  });
  return {};
}

std::optional<Task> HeadlessShell::next(bool wait) {
  std::unique_lock lock(mutex_);
  if (wait) wake_.wait(lock, [this] { return exit_code_ || !queue_.empty(); });
  // Exit is tested before the queue, so tasks still queued then stay unrun.
  if (exit_code_ || queue_.empty()) return std::nullopt;
  Task task = std::move(queue_.front());
  queue_.pop_front();
  return task;
}

int HeadlessShell::run() {
  while (auto task = next(true)) (*task)();
  report_run_event(RunEvent::ExitRequested);
  report_run_event(RunEvent::Exit);
  // A waiting next gives none only once a status is set, so there is a value here.
  return *exit_code();
}

bool HeadlessShell::run_until(const std::function<bool()>& done) {
  while (!done()) {
    auto task = next(true);
    // Asked again, since it may have come true during the wait.
    if (!task) return done();
    (*task)();
  }
  return true;
}

std::size_t HeadlessShell::run_pending() {
  std::size_t ran = 0;
  while (auto task = next(false)) {
    (*task)();
    ++ran;
  }
  return ran;
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::vector<MessageBox> HeadlessShell::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<MessageBox> HeadlessShell::open_messages() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace marlun::platform::shell
