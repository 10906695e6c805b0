#pragma once
// The application lock as read from `app-lock.json` at start. The commands
// that set, change and open the lock build on this state.

#include <atomic>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/strict.hpp"

namespace marlun::app {

inline constexpr const char* kAppLockFileName = "app-lock.json";

// The file's content: unknown keys ignored, a repeated key refused.
struct LockFile {
  std::optional<std::string> hash;  // PHC string
  std::string hint;
  friend bool operator==(const LockFile&, const LockFile&) = default;
};
json::Decoded<LockFile> lock_file_from_json_text(std::string_view text);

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
    std::lock_guard lock(mutex_);
    return fields_;
  }
  bool locked() const { return locked_.load(); }
  // Locks only when a password is set; true when the flag was off before.
  bool lock_now() {
    std::lock_guard lock(mutex_);
    if (!fields_.hash) return false;
    return !locked_.exchange(true);
  }

 private:
  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  Fields fields_;
  std::atomic<bool> locked_;
};

struct AppLockStart {
  std::filesystem::path path;
  AppLock::Fields fields;
  bool locked = false;
  // The standard-error line for an unreadable or broken file, else empty.
  std::string diagnostic;
};

// A missing file: no password, unlocked. Unreadable or broken: locked and
// broken with no password, which only the lock commands can mend. Valid:
// locked exactly when a hash is stored.
AppLockStart read_app_lock_file(const std::filesystem::path& data_dir);

class Application;
// Locks the application when a password is set, sending "app-lock-changed"
// with `locked` true when it was unlocked.
void lock_app_now(Application& app, AppLock* lock);

}  // namespace marlun::app
