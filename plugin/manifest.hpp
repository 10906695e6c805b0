#pragma once
// A plugin's manifest, "marlun-plugin.json" at the top of its folder: what
// the plugin is, what it may do, and which pages it brings. A manifest that
// read_plugin_manifest returns has passed every rule and holds the
// normalised values; nothing else in the plugin code sees another.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/plugin_id.hpp"
#include "core/json/codec.hpp"
#include "plugin/plugin_error.hpp"

namespace marlun::plugin {

inline constexpr std::string_view kManifestFileName = "marlun-plugin.json";
inline constexpr std::uint64_t kMaxManifestBytes = 262'144;
// The application version that minAppVersion is held against.
inline constexpr std::string_view kAppVersion = "0.1.0";
// The platform this build runs on, as manifests and app.info name it.
inline constexpr std::string_view kPlatformName = "linux";
inline constexpr std::size_t kMaxNetworkOrigins = 20;

// The index is the permission's number wherever sets of them are kept.
enum class PluginPermission : std::uint8_t {
  itemsRead,
  foldersRead,
  tagsRead,
  itemsWriteMeta,
  foldersOrganize,
  filesPath,
  filesRead,
  network,
  openExternal,
  notifications,
};
inline constexpr std::array<std::string_view, 10> kPermissionNames{
    "items.read", "folders.read", "tags.read", "items.writeMeta", "folders.organize",
    "files.path", "files.read",   "network",   "openExternal",    "notifications"};
constexpr std::span<const std::string_view> json_enum_names(const PluginPermission*) { return kPermissionNames; }
std::string_view permission_name(PluginPermission p);

struct WindowSpec {
  std::string entry;
  std::uint32_t width = 800;
  std::uint32_t height = 600;
  std::optional<std::uint32_t> min_width;
  std::optional<std::uint32_t> min_height;
  bool resizable = true;
  bool always_on_top = false;
  bool multiple = false;  // kept with the section; nothing here depends on it
  bool service = false;
  friend bool operator==(const WindowSpec&, const WindowSpec&) = default;
};

struct InspectorSpec {
  std::string entry;
  std::vector<std::string> extensions;
  std::uint32_t height = 120;
  bool multi_select = false;
  friend bool operator==(const InspectorSpec&, const InspectorSpec&) = default;
};

struct PreviewSpec {
  std::vector<std::string> extensions;
  std::optional<std::string> thumbnail;
  std::optional<std::string> viewer;
  friend bool operator==(const PreviewSpec&, const PreviewSpec&) = default;
};

struct PluginManifest {
  std::uint32_t manifest_version = 0;
  std::string id;
  std::string name;
  std::string version;
  std::optional<std::string> description;
  std::optional<std::string> author;
  std::optional<std::string> icon;
  std::optional<std::string> min_app_version;
  std::vector<std::string> platforms;
  std::vector<PluginPermission> permissions;
  std::vector<std::string> network;
  std::optional<WindowSpec> window;
  std::optional<InspectorSpec> inspector;
  std::optional<PreviewSpec> preview;
  bool has(PluginPermission p) const;
  friend bool operator==(const PluginManifest&, const PluginManifest&) = default;
};

constexpr auto json_record(const WindowSpec*) {
  using W = WindowSpec;
  constexpr auto kept = json::Missing::Default;
  return json::record<W>("struct WindowSpec", json::field<&W::entry>("entry"), json::field<&W::width>("width", kept),
                         json::field<&W::height>("height", kept), json::field<&W::min_width>("minWidth", kept),
                         json::field<&W::min_height>("minHeight", kept), json::field<&W::resizable>("resizable", kept),
                         json::field<&W::always_on_top>("alwaysOnTop", kept),
                         json::field<&W::multiple>("multiple", kept), json::field<&W::service>("service", kept));
}

constexpr auto json_record(const InspectorSpec*) {
  using I = InspectorSpec;
  constexpr auto kept = json::Missing::Default;
  return json::record<I>("struct InspectorSpec", json::field<&I::entry>("entry"),
                         json::field<&I::extensions>("extensions"), json::field<&I::height>("height", kept),
                         json::field<&I::multi_select>("multiSelect", kept));
}

constexpr auto json_record(const PreviewSpec*) {
  using P = PreviewSpec;
  constexpr auto kept = json::Missing::Default;
  return json::record<P>("struct PreviewSpec", json::field<&P::extensions>("extensions"),
                         json::field<&P::thumbnail>("thumbnail", kept), json::field<&P::viewer>("viewer", kept));
}

// Declared order is the order of the echo to the front end.
constexpr auto json_record(const PluginManifest*) {
  using M = PluginManifest;
  constexpr auto kept = json::Missing::Default;
  return json::record<M>("struct PluginManifest", json::field<&M::manifest_version>("manifestVersion"),
                         json::field<&M::id>("id"), json::field<&M::name>("name"), json::field<&M::version>("version"),
                         json::field<&M::description>("description", kept), json::field<&M::author>("author", kept),
                         json::field<&M::icon>("icon", kept), json::field<&M::min_app_version>("minAppVersion", kept),
                         json::field<&M::platforms>("platforms", kept),
                         json::field<&M::permissions>("permissions", kept), json::field<&M::network>("network", kept),
                         json::field<&M::window>("window", kept), json::field<&M::inspector>("inspector", kept),
                         json::field<&M::preview>("preview", kept));
}

// ---- Readers of one JSON value; a failure is the JSON reader's reason ----

json::Decoded<std::uint32_t> value_to_u32(const json::Value& v);
json::Decoded<std::optional<WindowSpec>> value_to_window_spec(const json::Value& v);
json::Decoded<std::optional<InspectorSpec>> value_to_inspector_spec(const json::Value& v);
json::Decoded<std::optional<PreviewSpec>> value_to_preview_spec(const json::Value& v);
// Names, or objects of one name whose value is null; repeats are kept here.
json::Decoded<std::vector<PluginPermission>> value_to_permission_list(const json::Value& v);
// The name and the value written beside it, if any.
json::Decoded<PluginPermission> permission_from_name(std::string_view name, const json::Value* beside);

// ---- The manifest ----

// The plugin id rule ("localhost" refused as well: window labels and the page
// scheme could never address such a plugin), shared with the shell.
using marlun::is_valid_plugin_id;
bool platform_list_has_linux(std::span<const std::string> platforms);

struct SemverCore {
  std::uint64_t major = 0, minor = 0, patch = 0;
  friend auto operator<=>(const SemverCore&, const SemverCore&) = default;
};
// "1.2.3", "1.2.3-beta.1", "01.2.3+b5"; pre-release and build parts are not compared.
std::optional<SemverCore> parse_semver_core(std::string_view text);

// Trims, drops leading dots and lower-cases each entry in place; `label` is
// "inspector" or "preview".
std::expected<void, PluginCallError> normalize_plugin_extensions(std::string_view label,
                                                                 std::vector<std::string>& extensions);

// Reads and checks the manifest of `folder`. An unknown top-level key is
// reported as a warning diagnostic and otherwise ignored.
std::expected<PluginManifest, PluginCallError> read_plugin_manifest(const std::filesystem::path& folder);
// The same from the file's bytes, once they are read.
std::expected<PluginManifest, PluginCallError> plugin_manifest_from_bytes(std::string_view bytes,
                                                                          const std::filesystem::path& folder);
// Every rule in its order, the first failure ending the check; normalises the
// name, the permissions, the origins and the extension lists in place.
std::expected<void, PluginCallError> validate_plugin_manifest(PluginManifest& manifest,
                                                              const std::filesystem::path& folder);
// The manifest for the front end: all 14 keys in declared order, absent values null.
std::string serialize_plugin_manifest(const PluginManifest& manifest);

// Whether an update leaves a section as it was; texts compare byte for byte,
// extension lists in order.
bool inspector_spec_eq(const InspectorSpec& a, const InspectorSpec& b);
bool preview_spec_eq(const PreviewSpec& a, const PreviewSpec& b);

}  // namespace marlun::plugin
