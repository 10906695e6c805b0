/*
 * Finds, creates and remembers the program's root folder on Drive. A lookup first asks for the
 * folder id kept in the session, and searches by name when there is none or that folder is gone or
 * in the trash. Both public entry points start with this lookup and save what it finds; they
 * differ when it finds nothing, where one creates the folder and the other forgets the saved one.
 * Requests go through drive_json, which carries the caller's cancel flag and clock.
 */
#include "cloud/drive/folders.hpp"

#include <fmt/format.h>

#include <vector>

#include "cloud/oauth/session.hpp"
#include "cloud/oauth/tokens.hpp"
#include "core/json/writer.hpp"
#include "core/net/url.hpp"

namespace marlun::cloud {

namespace {

// Drive filters by these names before the loop in search_root_folder picks among them, so a
// changed folder name must be changed here too or its folder will not be found.
constexpr std::string_view kSearchQuery =
    "(name = 'Marlun Quarn' or name = 'Marlun') and mimeType = 'application/vnd.google-apps.folder' and 'root' in "
    "parents and trashed = false";

// Null when `v` is no object, or the member is absent or not a string. The pointer leads into `v`
// and is valid only as long as it is.
const std::string* string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.is_object() ? v.find(key) : nullptr;
  return m && m->is_string() ? &m->as_string() : nullptr;
}

CloudResult<json::Value> drive_json(DriveClient& client, const std::function<http::Request()>& make,
                                    const std::atomic<bool>& cancel, const RetryClock& clock) {
  DriveAccessTokens tokens(client, clock);
  auto reply = send_drive_request(client.agent, client.settings, tokens, make, cancel, clock);
  if (!reply) return fail(std::move(reply.error()));
  return read_drive_json(*reply);
}

CloudResult<std::optional<FoundDriveFolder>> search_root_folder(DriveClient& client, const std::atomic<bool>& cancel,
                                                                const RetryClock& clock) {
  // Ascending creation time puts the oldest folder first, which lets the loop below take the first
  // match of a name.
  const std::string url = with_query(drive_files_url(client), {{"q", kSearchQuery},
                                                               {"spaces", "drive"},
                                                               {"fields", "files(id,name)"},
                                                               {"orderBy", "createdTime"},
                                                               {"pageSize", "10"}});
  auto reply = drive_json(
      client, [&] { return http::Request(http::Method::Get, url); }, cancel, clock);
  if (!reply) return fail(std::move(reply.error()));
  // Stands in when the reply has no "files" array, so such a reply counts as nothing found, not as
  // an error.
  static const json::Array kNone;
  const json::Value* files = reply->is_object() ? reply->find("files") : nullptr;
  const json::Array& list = files && files->is_array() ? files->as_array() : kNone;
  // The oldest of each name wins, and the older default name before the new.
  for (const std::string& name : {default_drive_root_folder_name(), std::string(kDriveRootFolderName)}) {
    // Starts again for each name, so name order beats age: with a newer-name folder created first
    // and a default-name folder second, the second is chosen.
    std::size_t pos = 0;
    if (auto found = next_drive_file_id_name(list, pos, name)) return found;
  }
  return std::optional<FoundDriveFolder>();
}

}  // namespace

std::string default_drive_root_folder_name() { return std::string(kDefaultRootFolderName); }

CloudError drive_error_no_file_id() { return CloudError::invalid_data("Drive không trả id file"); }

// Works byte by byte, so a letter of two UTF-8 bytes such as C3 A9 becomes "%C3%A9". A "/" becomes
// "%2F" and cannot split the id into two path segments.
std::string encode_drive_id(std::string_view id) {
  std::string out;
  // Unsigned, so that bytes from 0x80 up format as two hex digits and not as negative numbers.
  for (unsigned char c : id) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string drive_files_url(const DriveClient& client) { return client.endpoints.api_url + "/files"; }

// Adds the "?" itself, so `url` must not have a query yet.
std::string with_query(std::string url, std::initializer_list<std::pair<std::string_view, std::string_view>> query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [k, v] : query) pairs.emplace_back(k, v);
  return url + "?" + net::form_encode(pairs);
}

// `pos` is left just past the entry returned, so a further call goes on from there. For target "B"
// in A, B, B, the first call returns index 1 and leaves 2, the second returns index 2 and leaves
// 3, and the third returns none. Entries without a text id and name are skipped.
std::optional<FoundDriveFolder> next_drive_file_id_name(const json::Array& files, std::size_t& pos,
                                                        std::string_view target) {
  while (pos < files.size()) {
    const json::Value& entry = files[pos++];
    const std::string* id = string_member(entry, "id");
    const std::string* name = string_member(entry, "name");
    if (id && name && *name == target) return FoundDriveFolder{*id, std::string(target)};
  }
  return std::nullopt;
}

CloudResult<std::optional<FoundDriveFolder>> find_drive_folder(DriveClient& client, const std::atomic<bool>& cancel,
                                                               const RetryClock& clock) {
  std::optional<std::string> remembered;
  {
    // The id is copied out and the block closed before any request. Fetching an access token with
    // the session still locked would reverse the lock order stated in DriveClient.
    auto lock = load_drive_session(client);
    if (!lock) return fail(std::move(lock.error()));
    if (client.session) remembered = client.session->root_folder_id;
  }
  if (remembered) {
    const std::string url =
        with_query(drive_files_url(client) + "/" + encode_drive_id(*remembered), {{"fields", "id,name,trashed"}});
    auto reply = drive_json(
        client, [&] { return http::Request(http::Method::Get, url); }, cancel, clock);
    // Only a 404 means the folder is gone and lets the search run. Any other failure, such as a
    // lost connection, is returned, so ensure_drive_root_folder does not create a second folder
    // because of it.
    if (!reply && !(reply.error().is(CloudError::Kind::DriveHttp) && reply.error().status() == 404))
      return fail(std::move(reply.error()));
    const json::Value* trashed = reply && reply->is_object() ? reply->find("trashed") : nullptr;
    // Only an explicit true counts as trashed; a reply without the member keeps the remembered
    // folder.
    if (reply && !(trashed && trashed->is_bool() && trashed->as_bool())) {
      auto saved = saved_drive_folder_name(client);
      if (!saved) return fail(std::move(saved.error()));
      const std::string* name = string_member(*reply, "name");
      // Drive's current name comes first, so a folder renamed there is still recognised by its id
      // and takes its new name. The saved name and then the default fill in when the reply has
      // none.
      std::string chosen = name && !name->empty() ? *name : saved->value_or(default_drive_root_folder_name());
      return std::optional<FoundDriveFolder>(FoundDriveFolder{*remembered, std::move(chosen)});
    }
  }
  // Reached with no remembered id, after a 404, or with the folder in the trash.
  return search_root_folder(client, cancel, clock);
}

CloudResult<DriveFolder> create_drive_folder(DriveClient& client, const std::string& name,
                                             const std::optional<std::string>& parent, const std::atomic<bool>& cancel,
                                             const RetryClock& clock) {
  // The name and parent go through append_quoted, so quotes or backslashes in them cannot break
  // the JSON. Without a parent the member is left out, and Drive puts the folder at the top of My
  // Drive.
  std::string body = "{\"mimeType\":";
  json::append_quoted(body, kDriveFolderMime);
  body += ",\"name\":";
  json::append_quoted(body, name);
  if (parent) {
    body += ",\"parents\":[";
    json::append_quoted(body, *parent);
    body += "]";
  }
  body += "}";
  const std::string url = with_query(drive_files_url(client), {{"fields", "id,webViewLink"}});
  auto reply = drive_json(
      client,
      [&] {
        // Built from `url` and `body` by reference and without moving them, so each call of the
        // maker yields the same request.
        http::Request r(http::Method::Post, url);
        r.header("Content-Type", "application/json; charset=UTF-8").body(body);
        return r;
      },
      cancel, clock);
  if (!reply) return fail(std::move(reply.error()));
  const std::string* id = string_member(*reply, "id");
  if (!id || id->empty()) return fail(CloudError::invalid_data("Drive không trả id thư mục"));
  const std::string* link = string_member(*reply, "webViewLink");
  return DriveFolder{*id, link ? *link : client.endpoints.web_url + "/drive/folders/" + *id};
}

CloudResult<std::string> ensure_drive_root_folder(DriveClient& client, const std::atomic<bool>& cancel,
                                                  const RetryClock& clock) {
  auto found = find_drive_folder(client, cancel, clock);
  if (!found) return fail(std::move(found.error()));
  if (*found) {
    // Saved even when the id was already remembered, which brings the stored name up to date.
    save_drive_root_folder(client, (*found)->id, (*found)->name);
    return (*found)->id;
  }
  auto made = create_drive_folder(client, std::string(kDriveRootFolderName), std::nullopt, cancel, clock);
  if (!made) return fail(std::move(made.error()));
  save_drive_root_folder(client, made->id, std::string(kDriveRootFolderName));
  return made->id;
}

// Never creates a folder. When none is found it drops the remembered one and returns the name that
// ensure_drive_root_folder would give a new folder.
CloudResult<std::string> select_drive_folder_by_name(DriveClient& client, const std::atomic<bool>& cancel,
                                                     const RetryClock& clock) {
  auto found = find_drive_folder(client, cancel, clock);
  if (!found) return fail(std::move(found.error()));
  if (*found) {
    save_drive_root_folder(client, (*found)->id, (*found)->name);
    return (*found)->name;
  }
  forget_drive_root_folder(client);
  return std::string(kDriveRootFolderName);
}

}  // namespace marlun::cloud
