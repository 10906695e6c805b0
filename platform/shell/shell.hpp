#pragma once
// What the application calls of its shell: managed states (one per type), the
// main loop, events to pages and back-end listeners, message boxes and exit.
// The headless shell implements it without windows; the windowed shell adds
// windows, web views and URL schemes behind the same interface.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

namespace marlun::platform::shell {

// A second value of one type is a programming error.
class DuplicateState : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// One value per type, kept until the registry dies (the shell's life); any
// thread may look values up while others are added.
class StateRegistry {
 public:
  template <class T>
  T& manage(std::shared_ptr<T> value) {
    T& ref = *value;
    insert(typeid(T), std::shared_ptr<void>(std::move(value)));
    return ref;
  }
  template <class T, class... Args>
  T& emplace(Args&&... args) {
    return manage(std::make_shared<T>(std::forward<Args>(args)...));
  }
  // Null when no value of the type is managed.
  template <class T>
  T* try_get() const {
    return static_cast<T*>(find(typeid(T)));
  }
  template <class T>
  bool has() const {
    return try_get<T>() != nullptr;
  }

 private:
  void insert(const std::type_info& type, std::shared_ptr<void> value);
  void* find(const std::type_info& type) const;

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

struct MessageBox {
  enum class Kind { Info, Warning, Error };
  std::string title;
  Kind kind = Kind::Info;
  std::string text;
  // A box shown in a slot takes the place of the one still open there: its
  // text changes where it stands, and it is not raised again. Empty: a box of
  // its own.
  std::string slot = {};
};

using Task = std::move_only_function<void()>;

enum class WindowEventKind { Destroyed, Focused, FocusLost };
struct WindowEvent {
  std::string label;  // the window's
  WindowEventKind kind;
};

enum class RunEvent {
  ExitRequested,  // the last window closed, or exit() was called; the exit goes on
  Exit,           // the main loop is ending
};

class Shell {
 public:
  using Listener = std::function<void(std::string_view payload_json)>;
  using ListenerId = std::uint64_t;
  using SetupFn = std::function<std::expected<void, std::string>(Shell&)>;
  // Both run on the main loop.
  using WindowEventHandler = std::function<void(Shell&, const WindowEvent&)>;
  using RunEventHandler = std::function<void(Shell&, RunEvent)>;

  Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  virtual ~Shell() = default;

  StateRegistry& states() { return states_; }

  // Any thread: every open page gets the event (through the main loop), then
  // the back-end listeners of the name run on the calling thread. Listeners
  // are not called when page delivery failed.
  std::expected<void, std::string> emit(std::string_view name, std::string_view payload_json);
  ListenerId listen(std::string name, Listener listener);
  void unlisten(ListenerId id);

  // Runs the set-up once on the main thread; the windowed shell makes its
  // main window first.
  virtual std::expected<void, std::string> start(const SetupFn& setup) = 0;

  // Any thread: runs the task on the main loop, after the tasks posted before it.
  virtual void post(Task task) = 0;
  // Handed to the main loop; the caller does not wait for the user.
  virtual void show_message(MessageBox box) = 0;
  // The box still open in the box's slot shows its title and text; when the
  // user has closed it, nothing opens.
  virtual void update_message(MessageBox box) = 0;
  // Closes the box open in this slot, if any.
  virtual void close_message(std::string slot) = 0;
  // Ends the main loop with this exit status.
  virtual void exit(int code) = 0;

  // Before the main loop runs.
  void set_window_event_handler(WindowEventHandler handler) { window_events_ = std::move(handler); }
  void set_run_event_handler(RunEventHandler handler) { run_events_ = std::move(handler); }

  // Main thread: the labels of the open windows, and closing one without
  // asking its page (false when there is no such window).
  virtual std::vector<std::string> window_labels() const { return {}; }
  virtual bool destroy_window(std::string_view label) {
    (void)label;
    return false;
  }

 protected:
  virtual std::expected<void, std::string> deliver_to_pages(std::string_view name, std::string_view payload_json) = 0;
  void report_window_event(const WindowEvent& event) {
    if (window_events_) window_events_(*this, event);
  }
  void report_run_event(RunEvent event) {
    if (run_events_) run_events_(*this, event);
  }

 private:
  struct Subscription {
    ListenerId id;
    std::string name;
    std::shared_ptr<Listener> listener;
  };

  StateRegistry states_;
  WindowEventHandler window_events_;
  RunEventHandler run_events_;
  std::mutex listeners_mutex_;
  std::vector<Subscription> listeners_;
  ListenerId next_listener_ = 1;
};

}  // namespace marlun::platform::shell
