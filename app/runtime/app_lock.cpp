/*
 * Runs the application's password lock: reads its file at start, turns the lock on and off,
 * changes the password, unlocks, and hides or restores windows to match. An AppLock holds the
 * shared state: file_mutex_ guards changes to the hash and hint, windows_mutex_ guards the list of
 * hidden windows, and locked_ is switched atomically. Password changes reach the file before
 * memory. The functions that switch locked_ leave the windows alone; apply_app_lock_change follows
 * up with them and the event, as in lock_app_now.
 */
#include "app/runtime/app_lock.hpp"

#include <cerrno>
#include <cstdio>

#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "core/base/diag.hpp"
#include "core/base/error.hpp"
#include "core/database/lock_hint.hpp"
#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "platform/os/atomic_file.hpp"
#include "platform/shell/windows.hpp"

namespace marlun::app {

namespace {

constexpr json::Record<LockFile, 2> kLockFile{
    "struct LockFile",
    {{
        json::field<&LockFile::hash, json::read_optional<json::read_string>>("hash", json::Missing::Default),
        json::field<&LockFile::hint, json::read_string>("hint", json::Missing::Default),
    }}};

json::Decoded<LockFile> read_lock_file(const json::Value& v, const json::Source& src) {
  return json::decode_record(v, src, kLockFile);
}

}  // namespace

// The limit counts bytes, not characters, so an "é" in UTF-8 uses two. A password of exactly the
// maximum size is accepted.
std::expected<std::string, LockError> hash_new_password(const LockCrypto& crypto, std::string_view password) {
  if (password.empty()) return std::unexpected(LockError::Empty);
  if (password.size() > kMaxLockPasswordBytes) return std::unexpected(LockError::TooLong);
  return crypto.hash(password);
}

json::Decoded<LockFile> lock_file_from_json_text(std::string_view text) {
  return json::decode_document<LockFile>(text, read_lock_file);
}

// With no lock set this gives four lines holding a null hash and an empty hint, without a final
// newline.
std::string lock_file_text(const LockFile& file) {
  std::string out = "{\n  \"hash\": ";
  if (file.hash)
    json::append_quoted(out, *file.hash);
  else
    out += "null";
  out += ",\n  \"hint\": ";
  json::append_quoted(out, file.hint);
  out += "\n}";
  return out;
}

// Mode 0600 keeps the password hash readable by the file's owner alone. Whatever goes wrong in
// writing is reported as Io.
std::expected<void, LockError> write_lock_file(const std::filesystem::path& path, const LockFile& file) {
  if (!platform::write_file_replacing(path, lock_file_text(file), 0600)) return std::unexpected(LockError::Io);
  return {};
}

// A missing file is the normal case of a lock never set up and returns the start values as they
// are. Any other failure to open, read or parse counts as broken and starts the application
// locked, so damaging the file does not open it.
AppLockStart read_app_lock_file(const std::filesystem::path& data_dir) {
  AppLockStart start;
  start.path = data_dir / kAppLockFileName;
  auto broken = [&](const std::string& error) {
    start.fields = {};
    start.fields.broken = true;
    start.locked = true;
    start.diagnostic = start.path.string() + ": " + error;
    return start;
  };

  // Cleared so that a value left by an earlier call is not taken for the cause; if the failure
  // sets none, EIO stands in.
  errno = 0;
  std::FILE* f = std::fopen(start.path.c_str(), "rbe");
  if (f == nullptr) {
    const int err = errno;
    if (err == ENOENT) return start;
    return broken(IoError::from_errno(err != 0 ? err : EIO).display());
  }
  std::string text;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  // Taken before fclose, which may overwrite errno.
  const int read_err = std::ferror(f) ? (errno != 0 ? errno : EIO) : 0;
  std::fclose(f);
  if (read_err != 0) return broken(IoError::from_errno(read_err).display());

  auto file = lock_file_from_json_text(text);
  if (!file) return broken(file.error().display());
  start.fields.hint = std::move(file->hint);
  start.fields.hash = std::move(file->hash);
  // A readable file with a null hash is a lock that was turned off, so the application starts
  // open.
  start.locked = start.fields.hash.has_value();
  return start;
}

std::shared_ptr<AppLock> load_app_lock(const std::filesystem::path& data_dir) {
  AppLockStart start = read_app_lock_file(data_dir);
  if (!start.diagnostic.empty()) diag::warn("[applock]", start.diagnostic);
  return std::make_shared<AppLock>(std::move(start.path), std::move(start.fields), start.locked);
}

std::expected<void, LockError> enable_app_lock(AppLock& lock, std::string_view password, std::string_view hint,
                                               const LockCrypto& crypto) {
  // Held from the check of the hash to the update in memory, so two calls at once cannot both find
  // the lock off. Enabling does not lock: locked_ stays as it was.
  std::lock_guard guard(lock.file_mutex_);
  if (lock.fields_.hash) return std::unexpected(LockError::AlreadyOn);
  std::string hash = TRY(hash_new_password(crypto, password));
  LockFile next{std::move(hash), clean_lock_hint(hint)};
  // A failed write returns here with the fields in memory unchanged, so they still agree with what
  // was last stored.
  TRY_VOID(write_lock_file(lock.path_, next));
  lock.fields_.hash = std::move(next.hash);
  lock.fields_.hint = std::move(next.hint);
  return {};
}

std::expected<void, LockError> change_app_lock(AppLock& lock, std::string_view old_password, std::string_view password,
                                               std::string_view hint, const LockCrypto& crypto) {
  std::lock_guard guard(lock.file_mutex_);
  if (!lock.fields_.hash) return std::unexpected(LockError::NotOn);
  // The new password is checked before the old one is verified, so an empty new password reports
  // Empty even when the old one is wrong, and no verification is spent on it.
  if (password.empty()) return std::unexpected(LockError::Empty);
  if (password.size() > kMaxLockPasswordBytes) return std::unexpected(LockError::TooLong);
  if (!crypto.verify(*lock.fields_.hash, old_password)) return std::unexpected(LockError::Wrong);
  std::string hash = TRY(hash_new_password(crypto, password));
  LockFile next{std::move(hash), clean_lock_hint(hint)};
  TRY_VOID(write_lock_file(lock.path_, next));
  lock.fields_.hash = std::move(next.hash);
  lock.fields_.hint = std::move(next.hint);
  return {};
}

std::expected<void, LockError> disable_app_lock(AppLock& lock, std::string_view password, const LockCrypto& crypto) {
  std::lock_guard guard(lock.file_mutex_);
  if (!lock.fields_.hash) return std::unexpected(LockError::NotOn);
  if (!crypto.verify(*lock.fields_.hash, password)) return std::unexpected(LockError::Wrong);
  // The file is kept and rewritten with no hash, which the next start reads as an open
  // application.
  TRY_VOID(write_lock_file(lock.path_, LockFile{}));
  lock.fields_.hash.reset();
  lock.fields_.hint.clear();
  // Turning the lock off also unlocks, since no password remains to do it later.
  lock.locked_.store(false);
  return {};
}

std::expected<void, LockError> unlock_app_lock(AppLock& lock, std::string_view password, const LockCrypto& crypto) {
  // A broken file leaves no hash, and the test below lets any password through when there is none.
  // Without this line a damaged file could be unlocked with anything.
  if (lock.fields_.broken) return std::unexpected(LockError::Wrong);
  std::optional<std::string> hash;
  {
    // Only the copy is made under the mutex; the verification, which may be slow, runs without
    // holding up other users of the fields.
    std::lock_guard guard(lock.file_mutex_);
    hash = lock.fields_.hash;
  }
  if (hash && !crypto.verify(*hash, password)) return std::unexpected(LockError::Wrong);
  lock.locked_.store(false);
  return {};
}

// True only when this call did the locking. Without a hash it refuses, as there would be no
// password to unlock with.
bool lock_store_now(AppLock& lock) {
  {
    std::lock_guard guard(lock.file_mutex_);
    if (!lock.fields_.hash) return false;
  }
  // Setting and reading the old value is one step, so of two calls at once just one gets true and
  // goes on to hide the windows.
  return !lock.locked_.exchange(true);
}

AppLockStatus app_lock_status_of(const AppLock& lock) {
  AppLock::Fields fields = lock.fields();
  // A broken file counts as a lock that is on, although no hash was read from it.
  return AppLockStatus{fields.broken || fields.hash.has_value(), lock.locked(), std::move(fields.hint), fields.broken};
}

AppLockStatus read_app_lock_status(Application& app) {
  const AppLock* lock = app.states().try_get<AppLock>();
  if (lock == nullptr) return {};
  return app_lock_status_of(*lock);
}

std::string serialize_app_lock_status(const AppLockStatus& status) { return json::to_json(status); }

// The flag is set before windows are hidden and the event goes out, so a page that asks for the
// status on hearing the event already finds it locked.
void lock_app_now(Application& app) {
  AppLock* lock = app.states().try_get<AppLock>();
  if (lock == nullptr || !lock_store_now(*lock)) return;
  apply_app_lock_change(app, true);
}

namespace {

bool contains(const std::vector<std::string>& labels, std::string_view label) {
  for (const auto& l : labels)
    if (l == label) return true;
  return false;
}

// Records only what it managed to hide, and windows only if they were visible, so one that was
// already hidden does not appear on unlocking. With item-1 in its own window and pinterest-side
// inside main, the first pass takes item-1, the second pinterest-side, and the third finds nothing
// new. Labels are appended, so those from an earlier locking are kept.
void hide_others(platform::WindowControl& windows, std::vector<std::string>& hidden) {
  const std::vector<platform::WebviewPlace> views = windows.webview_places();
  // Web-view windows first, then web views inside the main window, then any
  // other window still on screen.
  for (const auto& v : views) {
    if (v.label == "main" || v.label != v.window) continue;
    auto visible = windows.is_visible(v.window);
    if (visible && *visible && windows.hide(v.window)) hidden.push_back(v.label);
  }
  for (const auto& v : views) {
    if (v.label == "main" || v.window != "main") continue;
    if (windows.hide_webview(v.label)) hidden.push_back(v.label);
  }
  for (const auto& w : windows.window_list()) {
    if (w == "main" || contains(hidden, w)) continue;
    auto visible = windows.is_visible(w);
    if (visible && *visible && windows.hide(w)) hidden.push_back(w);
  }
}

// Looks the labels up afresh, so a window closed in the meantime is skipped. A label is tried as a
// window with its own web view, then as a web view inside another window, then as a bare window. A
// failed show does not stop the rest.
void show_again(platform::WindowControl& windows, const std::vector<std::string>& hidden) {
  const std::vector<platform::WebviewPlace> views = windows.webview_places();
  const std::vector<std::string> window_labels = windows.window_list();
  for (const auto& label : hidden) {
    bool done = false;
    for (const auto& v : views) {
      if (v.label == label && v.window == label) {
        (void)windows.show(label);
        done = true;
        break;
      }
    }
    if (done) continue;
    for (const auto& v : views) {
      if (v.label == label) {
        (void)windows.show_webview(label);
        done = true;
        break;
      }
    }
    if (!done && contains(window_labels, label)) (void)windows.show(label);
  }
}

}  // namespace

void apply_app_lock_change(Application& app, bool locked) {
  const auto& windows = app.services().windows;
  if (AppLock* lock = app.states().try_get<AppLock>(); lock != nullptr && windows) {
    // Held through the hiding or showing, so a lock and an unlock cannot interleave on the list.
    // It is released before the event is sent, and the event goes out even when there is no lock
    // state or window control.
    std::lock_guard guard(lock->windows_mutex_);
    if (locked) {
      hide_others(*windows, lock->hidden_windows_);
    } else {
      // Empties the stored list, so the next locking starts from a fresh one.
      std::vector<std::string> hidden = std::exchange(lock->hidden_windows_, {});
      show_again(*windows, hidden);
    }
  }
  (void)emit<AppLockEvents, "app-lock-changed">(app, {.locked = locked});
}

// The services must carry lock_guards before the first call, as the pointer is followed without a
// test.
LockGuards& lock_guards(Application& app) { return *app.services().lock_guards; }

}  // namespace marlun::app
