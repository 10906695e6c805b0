/*
 * Serves a plugin's files to that plugin's own window. A request goes to the blocking pool, where
 * plugin_file_answer checks method, URL, asking window and plugin state in that order, then asks
 * the PluginFiles host for the policy and the real path. The file is taken in two steps:
 * examine_plugin_file records which file the path names, and read_examined_plugin_file reads it if
 * the opened file is still that one. Refusals and file contents each have their own response
 * builder, which sets the fixed headers.
 */
#include "app/commands/schemes/plugin_scheme.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/commands/schemes/file_extension.hpp"
#include "app/commands/schemes/window_checks.hpp"
#include "app/runtime/application.hpp"
#include "core/base/fd.hpp"
#include "core/base/plugin_id.hpp"
#include "core/text/text_fold.hpp"

namespace marlun::app {

using platform::shell::SchemeRequest;
using platform::shell::SchemeResponder;
using platform::shell::SchemeResponse;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every "%" takes exactly two hexadecimal digits; "+" stays "+".
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two more characters must follow the sign. In "%41" the index is 0 and the size 3, so
    // position 2 is still inside; "%4" ends too early and the whole text is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "%2F" the digits are 2 and 15, so the byte is 2 * 16 + 15 = 47, a slash.
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// What an HTTP header value may hold.
bool is_sendable_header_value(std::string_view value) {
  for (char ch : value) {
    // Where char is signed, bytes from 0x80 up would be negative without this cast and be refused
    // as control characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c == 0x7f)) return false;
  }
  return true;
}

SchemeResponse plugin_file_answer(Application& app, std::string_view label, const SchemeRequest& request) {
  if (request.method != "GET" && request.method != "HEAD")
    return plugin_protocol_text_response(405, "method not allowed");
  const std::optional<PluginFileUrl> url = parse_plugin_file_url(request.uri);
  if (!url) return plugin_protocol_text_response(400, "bad plugin url");
  // The id in the URL must be the one behind the asking window's label. This comes before the host
  // is consulted, so the answer to another window does not depend on the plugin's state.
  const std::optional<std::string> asking = plugin_id_from_window_label(label);
  if (!asking || *asking != url->plugin_id)
    return plugin_protocol_text_response(403, "plugin files are served to that plugin's own window only");
  PluginFiles* host = app.states().try_get<PluginFiles>();
  if (host == nullptr) return plugin_protocol_text_response(503, "plugins unavailable");
  const std::optional<PluginFileInfo> info = host->plugin_info(url->plugin_id);
  // A plugin that is not installed gets the same answer as one that is disabled or not approved.
  if (!info || !info->manifest_loaded || !info->enabled || !info->approved)
    return plugin_protocol_text_response(403, "plugin not enabled");
  const std::string policy = host->content_security_policy(url->plugin_id);
  auto resolved = host->resolve_asset_path(url->plugin_id, url->file.empty() ? "index.html" : url->file);
  if (!resolved) return plugin_protocol_text_response(404, format_plugin_call_error(resolved.error()));

  const auto examined = examine_plugin_file(*resolved);
  // A failed examination is carried over as the error of `bytes`, so one switch answers for both
  // steps.
  auto bytes = examined ? read_examined_plugin_file(*resolved, *examined)
                        : std::expected<std::string, PluginFileReadError>(std::unexpect, examined.error());
  if (!bytes) {
    switch (bytes.error()) {
      case PluginFileReadError::NotFound:
        return plugin_protocol_text_response(404, "not found");
      case PluginFileReadError::NotAFile:
        return plugin_protocol_text_response(404, "not a file");
      case PluginFileReadError::TooLarge:
        return plugin_protocol_text_response(413, "file too large");
      case PluginFileReadError::Unreadable:
        return plugin_protocol_text_response(404, "unreadable");
    }
  }
  return build_plugin_file_response(policy, plugin_file_mime_type(*resolved), std::move(*bytes));
}

}  // namespace

std::string plugin_page_origin(std::string_view plugin_id) { return "qplugin://" + std::string(plugin_id); }

bool is_plugin_page_origin(std::string_view origin) {
  constexpr std::string_view kScheme = "qplugin://";
  return origin.starts_with(kScheme) && is_valid_plugin_id(origin.substr(kScheme.size()));
}

std::optional<PluginFileUrl> parse_plugin_file_url(std::string_view uri) {
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || uri.substr(colon + 1, 2) != "//") return std::nullopt;
  std::string_view rest = uri.substr(colon + 3);
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view host = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // User information ends at the last "@" and is dropped before the port is looked for, since it
  // may hold a colon itself.
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  // A bracketed IPv6 address contains colons, so it is cut after the "]" and not at the first
  // colon.
  if (host.starts_with('[')) {
    host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return std::nullopt;

  std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  // Query and fragment are cut off before decoding, so an encoded "?" or "#" stays part of the
  // file name. An encoded slash is decoded before the split below and separates id and file like a
  // plain one.
  const std::optional<std::string> decoded = percent_decode(path.empty() ? std::string_view("/") : path);
  if (!decoded || !utf8_text_or_none(*decoded)) return std::nullopt;
  std::string_view text = *decoded;
  while (text.starts_with('/')) text.remove_prefix(1);

  PluginFileUrl url;
  if (host == kPluginAssetHost || host == "localhost") {
    // Without a slash after the id the file stays empty, so "/demo" and "/demo/" both ask for the
    // index page.
    const std::size_t slash = text.find('/');
    url.plugin_id = std::string(text.substr(0, slash));
    if (slash != std::string_view::npos) url.file = std::string(text.substr(slash + 1));
  } else {
    url.plugin_id = std::string(host);
    url.file = std::string(text);
  }
  if (!is_valid_plugin_id(url.plugin_id)) return std::nullopt;
  return url;
}

std::string_view plugin_file_mime_type(const std::filesystem::path& path) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"md", "text/plain; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"ico", "image/x-icon"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"wasm", "application/wasm"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
  };
  if (const std::optional<std::string> ext = lower_file_extension(path.native())) {
    for (const auto& [name, mime] : kTable)
      if (name == *ext) return mime;
  }
  return "application/octet-stream";
}

// A status out of range leads to one more call with 500, which is in range, so the recursion ends
// there.
SchemeResponse plugin_protocol_text_response(int status, std::string_view text) {
  // A code no reply can carry is a fault of ours: said as one, never as a bare 200.
  if (status < 100 || status > 999) return plugin_protocol_text_response(500, "response");
  return {status,
          {{"content-type", "text/plain; charset=utf-8"},
           {"x-content-type-options", "nosniff"},
           {"X-DNS-Prefetch-Control", "off"}},
          std::string(text)};
}

SchemeResponse build_plugin_file_response(std::string_view policy, std::string_view mime, std::string bytes) {
  if (!is_sendable_header_value(policy) || !is_sendable_header_value(mime))
    return plugin_protocol_text_response(500, "response");
  return {200,
          {{"content-type", std::string(mime)},
           {"content-security-policy", std::string(policy)},
           {"x-content-type-options", "nosniff"},
           {"cache-control", "no-store"},
           {"X-DNS-Prefetch-Control", "off"}},
          std::move(bytes)};
}

std::expected<ExaminedPluginFile, PluginFileReadError> examine_plugin_file(const std::filesystem::path& path) {
  struct stat st {};
  // lstat looks at the link itself, so a link is refused as not regular instead of being judged by
  // its target.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(PluginFileReadError::NotFound);
  // Pipes and devices are no more files to serve than folders and links: reading one could block.
  if (!S_ISREG(st.st_mode)) return std::unexpected(PluginFileReadError::NotAFile);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kPluginFileLimit) return std::unexpected(PluginFileReadError::TooLarge);
  return ExaminedPluginFile{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), size};
}

std::expected<std::string, PluginFileReadError> read_examined_plugin_file(const std::filesystem::path& path,
                                                                          const ExaminedPluginFile& examined) {
  // O_NOFOLLOW makes the open fail on a link put there since the examination; O_NONBLOCK keeps it
  // from waiting for a writer if a pipe was put there.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::unexpected(PluginFileReadError::Unreadable);
  struct stat st {};
  // These tests look at the open descriptor, not the path, so the file they accept is the one that
  // gets read. Device and inode together identify it; the size is not compared, so a file that
  // changed length in place is still read, up to the limit.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != examined.device ||
      static_cast<std::uint64_t>(st.st_ino) != examined.inode)
    return std::unexpected(PluginFileReadError::Unreadable);
  std::string out;
  out.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), kPluginFileLimit)));
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PluginFileReadError::Unreadable);
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
    // Checked again as bytes arrive, since the file may grow after fstat. Exactly 52,428,800 bytes
    // pass; the buffer goes over by at most one chunk before the read is given up.
    if (out.size() > kPluginFileLimit) return std::unexpected(PluginFileReadError::TooLarge);
  }
  return out;
}

void handle_plugin_file_request(Application& app, std::string_view label, SchemeRequest request,
                                SchemeResponder responder) {
  // The task owns copies of what it needs except `app`, which is held by reference and must
  // outlive it.
  app.post_blocking(
      [&app, label = std::string(label), request = std::move(request), responder = std::move(responder)]() mutable {
        serve_plugin_file_request(app, label, request, std::move(responder));
      });
}

void serve_plugin_file_request(Application& app, std::string_view label, const SchemeRequest& request,
                               SchemeResponder responder) {
  responder.answer(plugin_file_answer(app, label, request));
}

}  // namespace marlun::app
