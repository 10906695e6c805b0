#pragma once
// The `qplugin` scheme: an installed plugin's files, to that plugin's own web
// views only, each answer with the plugin page's content security policy.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/scheme.hpp"
#include "plugin/plugin_error.hpp"

namespace marlun::app {

class Application;

// The host under which plugin pages are addressed: "http://" host "/" id "/" file.
inline constexpr std::string_view kPluginAssetHost = "qplugin.localhost";
// The largest plugin file served, inclusive.
inline constexpr std::uint64_t kPluginFileLimit = 52'428'800;

// Each plugin's pages are an origin of their own: "qplugin://<id>".
std::string plugin_page_origin(std::string_view plugin_id);
bool is_plugin_page_origin(std::string_view origin);

// The plugin back end's one error type, which the scheme's answers carry.
using plugin::format_plugin_call_error;
using plugin::PluginCallError;

// What the scheme needs to know of an installed plugin.
struct PluginFileInfo {
  bool manifest_loaded = false;
  bool enabled = false;
  // Every permission, network origin, service and inspector right the manifest asks for is granted.
  bool approved = false;
};

// The plugin host's side of the scheme; managed by the plugin host when it
// runs. Without it every plugin file answers 503 "plugins unavailable".
class PluginFiles {
 public:
  virtual ~PluginFiles() = default;
  // None when no plugin of that id is installed.
  virtual std::optional<PluginFileInfo> plugin_info(std::string_view id) = 0;
  // The page policy of the plugin, its grants taken as approved.
  virtual std::string content_security_policy(std::string_view id) = 0;
  // The canonical path of a file inside the plugin's folder; links are refused on the way.
  virtual std::expected<std::filesystem::path, PluginCallError> resolve_asset_path(std::string_view id,
                                                                                   std::string_view relative) = 0;
  // Whether the plugin is active now and its manifest asks for "items.read".
  virtual bool may_read_items(std::string_view) { return false; }
};

// The plugin and the file a request names.
struct PluginFileUrl {
  std::string plugin_id;
  std::string file;  // inside the plugin's folder; empty means "index.html"
  friend bool operator==(const PluginFileUrl&, const PluginFileUrl&) = default;
};
// The address form (the asset host, the id as first segment), the "localhost"
// form (the same), and the form with the id as host (the whole path is the
// file). The path is percent-decoded strictly and must be UTF-8; none for a
// bad URL, no host, or an invalid id.
std::optional<PluginFileUrl> parse_plugin_file_url(std::string_view uri);

// The media type by the file's extension; "application/octet-stream" for the rest.
std::string_view plugin_file_mime_type(const std::filesystem::path& path);
// The status, plain text, nosniff and no DNS prefetch.
platform::shell::SchemeResponse plugin_protocol_text_response(int status, std::string_view text);
// 200 with the file, its media type and the policy; 500 "response" when a
// header value could not be sent.
platform::shell::SchemeResponse build_plugin_file_response(std::string_view policy, std::string_view mime,
                                                           std::string bytes);

enum class PluginFileReadError { NotFound, NotAFile, TooLarge, Unreadable };
// The file a path named when it was examined (without following a link).
struct ExaminedPluginFile {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
};
// NotFound when it cannot be examined; NotAFile for a folder, a link or any
// other file that is not regular; TooLarge above kPluginFileLimit.
std::expected<ExaminedPluginFile, PluginFileReadError> examine_plugin_file(const std::filesystem::path& path);
// The whole file, opened without following a link at its end and only when
// the opened file is the one examined: a link or another file put in its
// place since is never read (Unreadable). TooLarge when it grew past the limit.
std::expected<std::string, PluginFileReadError> read_examined_plugin_file(const std::filesystem::path& path,
                                                                          const ExaminedPluginFile& examined);

// No check on the receiving thread; all of it runs on the blocking pool.
void handle_plugin_file_request(Application& app, std::string_view label, platform::shell::SchemeRequest request,
                                platform::shell::SchemeResponder responder);
void serve_plugin_file_request(Application& app, std::string_view label, const platform::shell::SchemeRequest& request,
                               platform::shell::SchemeResponder responder);

}  // namespace marlun::app
