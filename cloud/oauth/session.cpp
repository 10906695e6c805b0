/*
 * Keeps the signed-in drive session in step between memory and the credential store.
 * load_drive_session fills client.session on demand and hands back the held session mutex; the
 * accessors and changers below keep that lock until they return. A change is made in memory first
 * and then written out whole as JSON, and one that would alter nothing causes no write. The mutex
 * is not recursive, so a thread that already holds it must not call a function that loads the
 * session.
 */
#include "cloud/oauth/session.hpp"

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace marlun::cloud {

namespace {

// An absent value becomes a bare null, which string_member reads back as absent because it is not
// a string.
void append_optional(std::string& out, const std::optional<std::string>& s) {
  if (s)
    json::append_quoted(out, *s);
  else
    out += "null";
}

// The result points into `object`, so it must be used before the parsed value is wiped or
// destroyed. A missing key and a value of another type both give null.
const std::string* string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

// Writes the session while the caller holds the session lock.
void write_back_locked(DriveClient& client, std::string_view what = "root folder id") {
  // The session must be present, which the callers check before they change it. `what` only names
  // the data in the warning.
  const SecretText text = serialize_drive_session(*client.session);
  if (auto written = credential_store_write(client.credentials, text.view()); !written)
    diag::warn(fmt::format("quarn_cloud: quarn-cloud: could not save {} error={}", what, written.error().display()));
}

}  // namespace

SecretText serialize_drive_session(const DriveSession& session) {
  std::string out;
  // One buffer for the whole text: a reallocation would leave a copy of the
  // token behind unwiped. Each byte escapes to at most six.
  const std::size_t strings = session.email.size() + session.refresh_token.size() +
                              session.root_folder_id.value_or("").size() + session.root_folder_name.value_or("").size();
  // The 128 covers the fixed text: keys, punctuation and the "ended" member come to 84 bytes, and
  // quotes and nulls add at most 12, so 96. A new member has to be counted in here.
  out.reserve(strings * 6 + 128);
  out += "{\"email\":";
  json::append_quoted(out, session.email);
  if (session.sign_in_ended) out += ",\"ended\":true";
  out += ",\"refresh_token\":";
  json::append_quoted(out, session.refresh_token.view());
  out += ",\"root_folder_id\":";
  append_optional(out, session.root_folder_id);
  out += ",\"root_folder_name\":";
  append_optional(out, session.root_folder_name);
  out += ",\"v\":1}";
  return SecretText(std::move(out));
}

std::optional<DriveSession> read_drive_session_text(std::string_view text) {
  auto parsed = json::parse_value(text);
  if (!parsed) return std::nullopt;
  std::optional<DriveSession> out;
  if (parsed->is_object()) {
    const std::string* token = string_member(*parsed, "refresh_token");
    // An empty token counts as no session at all, while a missing e-mail only leaves that field
    // empty.
    if (token && !token->empty()) {
      DriveSession s;
      s.refresh_token = SecretText(*token);
      if (const std::string* email = string_member(*parsed, "email")) s.email = *email;
      if (const json::Value* ended = parsed->find("ended"); ended && ended->is_bool())
        s.sign_in_ended = ended->as_bool();
      if (const std::string* id = string_member(*parsed, "root_folder_id")) s.root_folder_id = *id;
      // A folder id without a usable name gets the default name; with neither, the name stays
      // absent.
      const std::string* name = string_member(*parsed, "root_folder_name");
      if (name && !name->empty())
        s.root_folder_name = *name;
      else if (s.root_folder_id)
        s.root_folder_name = std::string(kDefaultRootFolderName);
      out = std::move(s);
    }
  }
  // The parsed tree holds the token in plain strings, so it is wiped whether or not a session came
  // out. By now the result has its own copies.
  wipe_json_strings(*parsed);
  return out;
}

CloudResult<std::unique_lock<std::mutex>> load_drive_session(DriveClient& client) {
  std::unique_lock lock(client.session_mutex);
  if (client.session) return lock;
  auto stored = credential_store_read(client.credentials);
  if (!stored) return fail(std::move(stored.error()));
  // An empty store is a success and is not cached, so the next call reads the store again.
  if (!*stored) return lock;
  auto session = read_drive_session_text((*stored)->view());
  if (!session) return fail(CloudError::credential_store("dữ liệu phiên đăng nhập hỏng"));
  client.session = std::move(*session);
  return lock;
}

CloudResult<SecretText> drive_refresh_token(DriveClient& client) {
  auto lock = load_drive_session(client);
  if (!lock) return fail(std::move(lock.error()));
  if (!client.session) return fail(CloudError::not_signed_in());
  // The copy is made before `lock` is destroyed, so a sign-in on another thread cannot replace the
  // token midway.
  return client.session->refresh_token;
}

CloudResult<std::optional<std::string>> signed_in_drive_email(DriveClient& client) {
  auto lock = load_drive_session(client);
  if (!lock) return fail(std::move(lock.error()));
  if (!client.session) return std::optional<std::string>();
  return std::optional<std::string>(client.session->email);
}

CloudResult<bool> drive_sign_in_ended(DriveClient& client) {
  auto lock = load_drive_session(client);
  if (!lock) return fail(std::move(lock.error()));
  return client.session && client.session->sign_in_ended;
}

void mark_drive_sign_in_ended(DriveClient& client, const SecretText& refused) {
  auto lock = load_drive_session(client);
  if (!lock || !client.session) return;
  DriveSession& s = *client.session;
  // A second report about the same token stops here too, without another write.
  if (s.sign_in_ended || !same_secret_bytes(s.refresh_token.view(), refused.view())) return;
  s.sign_in_ended = true;
  write_back_locked(client, "the ended sign-in");
}

CloudResult<std::optional<std::string>> saved_drive_folder_name(DriveClient& client) {
  auto lock = load_drive_session(client);
  if (!lock) return fail(std::move(lock.error()));
  if (!client.session) return std::optional<std::string>();
  return client.session->root_folder_name;
}

std::string drive_folder_name_or_default(DriveClient& client) {
  auto name = saved_drive_folder_name(client);
  // A store error, no sign-in and no remembered name all end in the same fallback text.
  if (name && *name) return **name;
  return std::string(kFallbackFolderName);
}

void save_drive_root_folder(DriveClient& client, const std::string& id, const std::string& name) {
  auto lock = load_drive_session(client);
  if (!lock || !client.session) return;
  DriveSession& s = *client.session;
  // An absent optional never equals a string, so the first folder is always written.
  if (s.root_folder_id == id && s.root_folder_name == name) return;
  s.root_folder_id = id;
  s.root_folder_name = name;
  write_back_locked(client);
}

void forget_drive_root_folder(DriveClient& client) {
  auto lock = load_drive_session(client);
  if (!lock || !client.session) return;
  DriveSession& s = *client.session;
  if (!s.root_folder_id && !s.root_folder_name) return;
  s.root_folder_id.reset();
  s.root_folder_name.reset();
  write_back_locked(client);
}

}  // namespace marlun::cloud
