#pragma once
// The application lock: its password hash and hint in `app-lock.json`, the
// locked flag the command gate and the image schemes read, and the store
// operations the lock commands run. While it is locked only the main window
// stays on screen.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/runtime/event.hpp"
#include "app/runtime/lock_password.hpp"
#include "core/json/codec.hpp"
#include "core/json/strict.hpp"

namespace marlun::app {

class Application;

inline constexpr const char* kAppLockFileName = "app-lock.json";

// The file's content: unknown keys ignored, a repeated key refused.
struct LockFile {
  std::optional<std::string> hash;  // PHC string
  std::string hint;
  friend bool operator==(const LockFile&, const LockFile&) = default;
};
json::Decoded<LockFile> lock_file_from_json_text(std::string_view text);
// Two-space indented, no line break after the closing brace.
std::string lock_file_text(const LockFile& file);
// Written whole through a temporary file that is flushed to disk before it
// replaces the old one, private to the user (0600): a crash leaves the old
// or the new lock, never a torn file that would lock the user out.
std::expected<void, LockError> write_lock_file(const std::filesystem::path& path, const LockFile& file);

// The password work of the lock operations; tests give cheaper or watched ones.
struct LockCrypto {
  std::function<std::expected<std::string, LockError>(std::string_view password)> hash = [](std::string_view password) {
    return hash_lock_password(password);
  };
  std::function<bool(std::string_view stored, std::string_view password)> verify = verify_password_hash;
};

// A new password's hash: empty and tooLong before any hashing.
std::expected<std::string, LockError> hash_new_password(const LockCrypto& crypto, std::string_view password);

class AppLock {
 public:
  struct Fields {
    std::string hint;
    std::optional<std::string> hash;
    bool broken = false;
  };

  AppLock(std::filesystem::path path, Fields fields, bool locked)
      : path_(std::move(path)), fields_(std::move(fields)), locked_(locked) {}

  const std::filesystem::path& path() const { return path_; }
  Fields fields() const {
    std::lock_guard lock(file_mutex_);
    return fields_;
  }
  bool locked() const { return locked_.load(); }

 private:
  friend std::expected<void, LockError> enable_app_lock(AppLock&, std::string_view, std::string_view,
                                                        const LockCrypto&);
  friend std::expected<void, LockError> change_app_lock(AppLock&, std::string_view, std::string_view, std::string_view,
                                                        const LockCrypto&);
  friend std::expected<void, LockError> disable_app_lock(AppLock&, std::string_view, const LockCrypto&);
  friend std::expected<void, LockError> unlock_app_lock(AppLock&, std::string_view, const LockCrypto&);
  friend bool lock_store_now(AppLock&);
  friend void apply_app_lock_change(Application&, bool);

  const std::filesystem::path path_;
  mutable std::mutex file_mutex_;
  Fields fields_;
  std::mutex windows_mutex_;
  std::vector<std::string> hidden_windows_;
  std::atomic<bool> locked_;
};

struct AppLockStart {
  std::filesystem::path path;
  AppLock::Fields fields;
  bool locked = false;
  // The text of the "[applock]" warning for an unreadable or broken file
  // ("<path>: <error>"), else empty.
  std::string diagnostic;
};

// A missing file: no password, unlocked. Unreadable or broken: locked and
// broken with no password, which no password opens. Valid: locked exactly
// when a hash is stored.
AppLockStart read_app_lock_file(const std::filesystem::path& data_dir);
// The store for `path`; an unreadable file is the warning
// "[applock] <path>: <error>" (never its content).
std::shared_ptr<AppLock> load_app_lock(const std::filesystem::path& data_dir);

// The store operations. Each changes memory only after the file was written.
std::expected<void, LockError> enable_app_lock(AppLock& lock, std::string_view password, std::string_view hint,
                                               const LockCrypto& crypto = {});
std::expected<void, LockError> change_app_lock(AppLock& lock, std::string_view old_password, std::string_view password,
                                               std::string_view hint, const LockCrypto& crypto = {});
std::expected<void, LockError> disable_app_lock(AppLock& lock, std::string_view password,
                                                const LockCrypto& crypto = {});
// Broken: always wrong. No lock set: unlocks whatever the password.
std::expected<void, LockError> unlock_app_lock(AppLock& lock, std::string_view password, const LockCrypto& crypto = {});
// Sets the flag when a lock is set; true only when it was clear before.
bool lock_store_now(AppLock& lock);

struct AppLockStatus {
  bool enabled = false;
  bool locked = false;
  std::string hint;
  bool broken = false;
  friend bool operator==(const AppLockStatus&, const AppLockStatus&) = default;
};
constexpr auto json_record(const AppLockStatus*) {
  using R = AppLockStatus;
  return json::record<R>("struct AppLockStatus", json::field<&R::enabled>("enabled"), json::field<&R::locked>("locked"),
                         json::field<&R::hint>("hint"), json::field<&R::broken>("broken"));
}
AppLockStatus app_lock_status_of(const AppLock& lock);

// All off without a registered AppLock.
AppLockStatus read_app_lock_status(Application& app);
std::string serialize_app_lock_status(const AppLockStatus& status);
struct AppLockChanged {
  bool locked = false;
};
constexpr auto json_record(const AppLockChanged*) {
  return json::record<AppLockChanged>("struct AppLockChanged", json::field<&AppLockChanged::locked>("locked"));
}
using AppLockEvents = EventList<EventDecl<"app-lock-changed", AppLockChanged, EventTo::MainWindow>>;

// Locks the application when a password is set and it was unlocked: hides
// the other windows and tells the main window.
void lock_app_now(Application& app);
// Hides (locking) or shows again (unlocking) every window and web view but
// the main ones, then sends "app-lock-changed" to the main window only.
void apply_app_lock_change(Application& app, bool locked);

// The brakes of the lock commands: one mutex per kind of lock, each held
// through the password work and the pause after a wrong password, so
// guesses are answered one after another.
struct LockGuards {
  using Sleep = std::function<void(std::chrono::milliseconds)>;
  std::mutex app_mutex;
  std::mutex folder_mutex;
  Sleep sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  LockCrypto crypto;
};
inline constexpr std::chrono::milliseconds kWrongPasswordPause{800};
// The application's guards (Services::lock_guards).
LockGuards& lock_guards(Application& app);

}  // namespace marlun::app
