/*
 * Finds the OAuth client id and optional secret, from compiled-in settings or from a JSON file in
 * the data folder. Both routes trim the values and refuse a blank id, so a config built here has a
 * non-empty id. The file route reads the bytes, parses them, decodes the top level with every key
 * optional, and then picks the section or flat keys to use. Failures travel back as `CloudError`
 * values with a text to show.
 */
#include "cloud/oauth_client.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/base/fd.hpp"
#include "core/json/codec.hpp"
#include "core/json/strict.hpp"
#include "core/json/value.hpp"
#include "core/text/text_util.hpp"

namespace marlun::cloud {

// The values of the two CMake settings, compiled in from the build tree.
extern const char kGoogleClientIdSetting[];
// Declared outside the unnamed namespace because names inside it have internal linkage and could
// not refer to a definition elsewhere.
extern const char kGoogleClientSecretSetting[];

namespace {

// Any value, null included, so that a present member is told from a missing
// one; what it must be is checked after the read.
json::Decoded<std::optional<json::Value>> present(const json::Value& v, const json::Source&) {
  // A JSON null becomes an optional that holds a null value, not an empty optional. The presence
  // checks in `parse_oauth_client_json` depend on that difference.
  return std::optional<json::Value>(v);
}

struct ClientSection {
  std::optional<json::Value> client_id;
  std::optional<json::Value> client_secret;
};

// The top level: the sections of a download, or the client itself.
struct ClientFile {
  std::optional<json::Value> installed;
  std::optional<json::Value> web;
  // Presence decides between the two spellings, not usability: `{"client_id": "", "clientId":
  // "abc"}` is refused for want of an id. Id and secret are chosen separately, so their spellings
  // may differ.
  std::optional<json::Value> client_id;
  std::optional<json::Value> client_secret;
  std::optional<json::Value> camel_client_id;
  std::optional<json::Value> camel_client_secret;
};

using json::Missing;

constexpr json::Record<ClientSection, 2> kClientSection{
    "struct ClientSection",
    {{
        json::field<&ClientSection::client_id, present>("client_id", Missing::Absent),
        json::field<&ClientSection::client_secret, present>("client_secret", Missing::Absent),
    }}};

constexpr json::Record<ClientFile, 6> kClientFile{
    "struct ClientFile",
    {{
        json::field<&ClientFile::installed, present>("installed", Missing::Absent),
        json::field<&ClientFile::web, present>("web", Missing::Absent),
        json::field<&ClientFile::client_id, present>("client_id", Missing::Absent),
        json::field<&ClientFile::client_secret, present>("client_secret", Missing::Absent),
        json::field<&ClientFile::camel_client_id, present>("clientId", Missing::Absent),
        json::field<&ClientFile::camel_client_secret, present>("clientSecret", Missing::Absent),
    }}};

// Shared by three refusals: a top level that is not an object, an "installed" that is not an
// object, and an id that is absent, blank or not a string.
constexpr std::string_view kNoClientId = "thiếu client_id";

CloudError json_refused(const json::DecodeError& e) {
  return CloudError::config_invalid(fmt::format("không đọc được JSON ({})", e.display()));
}

// Absent, not a string, and blank all end as none. `client_of` turns that into an error for the id
// but accepts it for the secret, so a numeric `client_secret` reads as no secret.
std::optional<std::string> trimmed_string(const std::optional<json::Value>& v) {
  if (!v || !v->is_string()) return std::nullopt;
  const std::string_view text = trim_unicode_white_space(v->as_string());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

CloudResult<OAuthClientConfig> client_of(const std::optional<json::Value>& id,
                                         const std::optional<json::Value>& secret) {
  auto client_id = trimmed_string(id);
  if (!client_id) return fail(CloudError::config_invalid(std::string(kNoClientId)));
  return OAuthClientConfig{std::move(*client_id), trimmed_string(secret)};
}

CloudError unreadable(const std::filesystem::path& path, int e) {
  return CloudError::config_invalid(fmt::format("{}: {}", path_text_lossy(path), IoError::from_errno(e).display()));
}

CloudResult<std::string> read_whole_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // `errno` is saved first, since building the error may make calls that change it.
    const int e = errno;
    // Only `ENOENT` counts as a missing configuration; a file that exists but may not be opened is
    // reported as invalid, with its path and the system's reason.
    return fail(e == ENOENT ? CloudError::config_missing(path) : unreadable(path, e));
  }
  std::string text;
  char buf[16384];
  for (;;) {
    // One read may return less than the file holds, so the loop runs until a read gives 0. A
    // 20000-byte file needs at least two reads with data and one more for the end. A read
    // interrupted by a signal (`EINTR`) is tried again.
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) return text;
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      return fail(unreadable(path, errno));
    }
  }
}

}  // namespace

std::optional<OAuthClientConfig> oauth_client_from_settings(std::string_view id, std::string_view secret) {
  const std::string_view client_id = trim_unicode_white_space(id);
  if (client_id.empty()) return std::nullopt;
  const std::string_view client_secret = trim_unicode_white_space(secret);
  return OAuthClientConfig{std::string(client_id),
                           client_secret.empty() ? std::nullopt : std::optional<std::string>(client_secret)};
}

std::optional<OAuthClientConfig> builtin_google_oauth_client() {
  // The arrays become views by searching for the terminating zero, so their definitions must be
  // zero-terminated.
  return oauth_client_from_settings(kGoogleClientIdSetting, kGoogleClientSecretSetting);
}

CloudResult<OAuthClientConfig> parse_oauth_client_json(std::string_view text) {
  auto parsed = json::parse_document(text);
  // The parse error is repacked as a decode error so both kinds share one wording.
  if (!parsed) return fail(json_refused({parsed.error().message, parsed.error().line, parsed.error().column}));
  // Only an object has sections; an array would otherwise be read as a record.
  if (!parsed->is_object()) return fail(CloudError::config_invalid(std::string(kNoClientId)));
  const json::Source src(text);
  auto file = json::decode_record(*parsed, src, kClientFile);
  if (!file) return fail(json_refused(file.error()));
  // Once "installed" is present it alone decides, with no fall back to the flat keys:
  // `{"installed": {}, "client_id": "x"}` is refused for a missing id.
  if (file->installed) {
    if (!file->installed->is_object()) return fail(CloudError::config_invalid(std::string(kNoClientId)));
    auto section = json::decode_record(*file->installed, src, kClientSection);
    if (!section) return fail(json_refused(section.error()));
    return client_of(section->client_id, section->client_secret);
  }
  // Presence is enough, so even `"web": null` is refused, also when flat keys stand beside it. A
  // file with both sections never gets here, because "installed" has already returned.
  if (file->web) return fail(CloudError::config_invalid("đây là client loại Web; cần tạo client loại \"Desktop app\""));
  // The snake-case keys of the download win over the camel-case ones.
  return client_of(file->client_id ? file->client_id : file->camel_client_id,
                   file->client_secret ? file->client_secret : file->camel_client_secret);
}

CloudResult<OAuthClientConfig> read_google_oauth_file(const std::filesystem::path& data_dir) {
  auto text = read_whole_file(data_dir / kGoogleOAuthFileName);
  if (!text) return fail(std::move(text.error()));
  return parse_oauth_client_json(*text);
}

CloudResult<OAuthClientConfig> choose_google_oauth_client(const std::optional<OAuthClientConfig>& builtin,
                                                          const std::filesystem::path& data_dir) {
  if (builtin) return *builtin;
  return read_google_oauth_file(data_dir);
}

}  // namespace marlun::cloud
