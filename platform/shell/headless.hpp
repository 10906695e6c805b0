#pragma once
// The shell without windows, for tests and command-line tools: events and
// message boxes go to callbacks, and the main loop is a queue of tasks that
// the owning thread runs.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/shell/shell.hpp"

namespace marlun::platform::shell {

class HeadlessShell final : public Shell {
 public:
  // Both run on the main loop.
  using EventCallback = std::function<void(std::string_view name, std::string_view payload_json)>;
  using MessageCallback = std::function<void(const MessageBox&)>;

  explicit HeadlessShell(EventCallback on_event = {}, MessageCallback on_message = {});
  // Tasks still queued are dropped unrun.
  ~HeadlessShell() override;

  // Runs the set-up once, on the calling thread, which owns the main loop from
  // then on. A second call is a programming error.
  std::expected<void, std::string> start(const SetupFn& setup) override;

  void post(Task task) override;
  void show_message(MessageBox box) override;
  void update_message(MessageBox box) override;
  void close_message(std::string slot) override;
  void exit(int code) override;

  // Runs tasks until exit() is called; the exit status.
  int run();
  // Runs tasks, waiting for more, until `done` holds (checked after each task)
  // or exit() is called; whether `done` holds.
  bool run_until(const std::function<bool()>& done);
  // Runs what is queued, and what that posts, without waiting; how many ran.
  std::size_t run_pending();

  std::optional<int> exit_code() const;
  // Every message box opened so far, as it was opened.
  std::vector<MessageBox> messages() const;
  // The boxes open now, as they read now, oldest first.
  std::vector<MessageBox> open_messages() const;
  // As the user's press of its button: the box of this slot closes.
  void dismiss_message(std::string_view slot);

 protected:
  std::expected<void, std::string> deliver_to_pages(std::string_view name, std::string_view payload_json) override;

 private:
  // Null when exit was requested or (without wait) nothing is queued.
  std::optional<Task> next(bool wait);

  EventCallback on_event_;
  MessageCallback on_message_;
  bool started_ = false;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  std::optional<int> exit_code_;
  std::vector<MessageBox> messages_;
  std::vector<MessageBox> open_;
};

}  // namespace marlun::platform::shell
