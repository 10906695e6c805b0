#include "app/runtime/app_lock.hpp"
#include "app/runtime/application.hpp"

#include <cerrno>
#include <cstdio>

#include "app/runtime/events.hpp"
#include "core/base/error.hpp"
#include "core/json/codec.hpp"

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

// The payload of "app-lock-changed".
struct AppLockChanged {
  bool locked = false;
};
constexpr auto json_record(const AppLockChanged*) {
  return json::record<AppLockChanged>("struct AppLockChanged", json::field<&AppLockChanged::locked>("locked"));
}

void emit_lock_changed(Application& app, const AppLockChanged& payload) {
  (void)emit_app_event_json(app, "app-lock-changed", json::to_json(payload));
}

}  // namespace

json::Decoded<LockFile> lock_file_from_json_text(std::string_view text) {
  return json::decode_document<LockFile>(text, read_lock_file);
}

AppLockStart read_app_lock_file(const std::filesystem::path& data_dir) {
  AppLockStart start;
  start.path = data_dir / kAppLockFileName;
  auto broken = [&](const std::string& error) {
    start.fields = {};
    start.fields.broken = true;
    start.locked = true;
    start.diagnostic = "[applock] " + start.path.string() + ": " + error;
    return start;
  };

  errno = 0;
  std::FILE* f = std::fopen(start.path.c_str(), "rb");
  if (f == nullptr) {
    const int err = errno;
    if (err == ENOENT) return start;
    return broken(IoError::from_errno(err != 0 ? err : EIO).display());
  }
  std::string text;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  const int read_err = std::ferror(f) ? (errno != 0 ? errno : EIO) : 0;
  std::fclose(f);
  if (read_err != 0) return broken(IoError::from_errno(read_err).display());

  auto file = lock_file_from_json_text(text);
  if (!file) return broken(file.error().display());
  start.fields.hint = std::move(file->hint);
  start.fields.hash = std::move(file->hash);
  start.locked = start.fields.hash.has_value();
  return start;
}

void lock_app_now(Application& app, AppLock* lock) {
  if (lock == nullptr || !lock->lock_now()) return;
  emit_lock_changed(app, AppLockChanged{.locked = true});
}

}  // namespace marlun::app
