/*
 * Turns the manifest in a plugin's folder into a checked PluginManifest, or into a refusal whose
 * text says what is wrong. Control runs one way: the bytes are read under a size limit, tested as
 * UTF-8, parsed as JSON, decoded by the codec and then validated. Validation also rewrites the
 * manifest into normal form, so later code can compare permissions, origins and extensions
 * directly. It stops at the first problem, and no state is kept between calls. The small
 * converters in the middle let single values be decoded by the same codecs as a whole manifest.
 */
#include "plugin/manifest.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/base/fd.hpp"
#include "core/json/strict.hpp"
#include "core/text/list_order.hpp"
#include "core/text/text_util.hpp"
#include "plugin/network_origin.hpp"
#include "plugin/plugin_paths.hpp"
#include "plugin/text_counts.hpp"

namespace marlun::plugin {

namespace {

// The common way out for a failed check: the text becomes an invalid-call error that converts to
// any of the result types used here.
std::unexpected<PluginCallError> refuse(std::string message) {
  return std::unexpected(PluginCallError::invalid(std::move(message)));
}

// Puts the manifest's file name before a reason that would not make clear by itself which file it
// is about.
std::string file_reason(std::string_view reason) { return fmt::format("{}: {}", kManifestFileName, reason); }

// The characters allowed from the first '-' or '+' of a version to its end, that sign included.
bool is_version_rest_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The bytes of the manifest: no link, no other file put in its place between
// the look and the open, and never more than the limit however it grows.
std::expected<std::string, PluginCallError> read_manifest_bytes(const std::filesystem::path& path) {
  // lstat looks at the entry itself and does not follow a link, so a symbolic link fails the
  // regular-file test below.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return refuse(fmt::format("{} not found", kManifestFileName));
  if (!S_ISREG(st.st_mode)) return refuse(fmt::format("{} is not a regular file", kManifestFileName));
  auto too_large = [] { return refuse(fmt::format("{} is larger than 256 KB", kManifestFileName)); };
  // Turns away a file that is already too large before it is opened. The size may still change
  // afterwards, so the read below keeps its own limit.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxManifestBytes) return too_large();
  // O_NOFOLLOW makes the open fail if a link has taken the file's place since the lstat, and
  // O_NONBLOCK keeps it from hanging on a pipe put there.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return refuse(file_reason(IoError::last().display()));
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return refuse(file_reason(IoError::last().display()));
  // The same device and inode as before mean that the open file is the one that was looked at.
  if (!S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
    return refuse(fmt::format("{} is not a regular file", kManifestFileName));
  // One byte more than the limit, so that a file of exactly the limit can be told from a longer
  // one. If the extra byte gets filled, the file is too large.
  std::string bytes(kMaxManifestBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      // A signal broke off the read before any data came, so it is tried again.
      if (errno == EINTR) continue;
      return refuse(file_reason(IoError::last().display()));
    }
    // Zero bytes means the end of the file; a short read just goes round the loop again.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxManifestBytes) return too_large();
  bytes.resize(got);
  return bytes;
}

// Used only to warn about keys that are not known, which does not fail the manifest. A key newly
// added to the manifest must be listed here too, or each use of it logs a warning.
constexpr std::array<std::string_view, 14> kManifestKeys{
    "manifestVersion", "id",        "name",        "version", "description", "author",    "icon",
    "minAppVersion",   "platforms", "permissions", "network", "window",      "inspector", "preview"};

// The full size is checked before the minimum, which may not exceed it: with a width of 800, a
// minWidth of 100 or 800 passes, while 99 and 801 are refused. A minimum left out is not checked.
std::expected<void, PluginCallError> check_window(WindowSpec& w, const std::filesystem::path& folder) {
  if (auto r = check_plugin_relative_path(folder, "window.entry", w.entry); !r) return r;
  auto in_range = [](std::uint32_t v) { return v >= 100 && v <= 8192; };
  if (!in_range(w.width) || !in_range(w.height)) return refuse("window width/height must be 100..8192");
  if ((w.min_width && (!in_range(*w.min_width) || *w.min_width > w.width)) ||
      (w.min_height && (!in_range(*w.min_height) || *w.min_height > w.height)))
    return refuse("window minWidth/minHeight must be 100..width/height");
  return {};
}

// Besides checking, this rewrites the extension list into its normal form.
std::expected<void, PluginCallError> check_inspector(InspectorSpec& in, const std::filesystem::path& folder) {
  if (auto r = check_plugin_relative_path(folder, "inspector.entry", in.entry); !r) return r;
  if (auto r = normalize_plugin_extensions("inspector", in.extensions); !r) return r;
  if (in.height < 20 || in.height > 2000) return refuse("inspector height must be 20..2000");
  return {};
}

// A preview must name a thumbnail page, a viewer page or both, and each one named has its path
// checked.
std::expected<void, PluginCallError> check_preview(PreviewSpec& p, const std::filesystem::path& folder) {
  if (auto r = normalize_plugin_extensions("preview", p.extensions); !r) return r;
  if (!p.thumbnail && !p.viewer) return refuse("preview needs thumbnail or viewer");
  if (p.thumbnail)
    if (auto r = check_plugin_relative_path(folder, "preview.thumbnail", *p.thumbnail); !r) return r;
  if (p.viewer)
    if (auto r = check_plugin_relative_path(folder, "preview.viewer", *p.viewer); !r) return r;
  return {};
}

}  // namespace

// The enum value is the index, so kPermissionNames must list the names in the order of the enum.
std::string_view permission_name(PluginPermission p) { return kPermissionNames[static_cast<std::size_t>(p)]; }

bool PluginManifest::has(PluginPermission p) const {
  return std::find(permissions.begin(), permissions.end(), p) != permissions.end();
}

json::Decoded<std::uint32_t> value_to_u32(const json::Value& v) { return json::read_u32(v, kNoPlace); }

json::Decoded<std::optional<WindowSpec>> value_to_window_spec(const json::Value& v) {
  return json::Codec<std::optional<WindowSpec>>::read(v, kNoPlace);
}
json::Decoded<std::optional<InspectorSpec>> value_to_inspector_spec(const json::Value& v) {
  return json::Codec<std::optional<InspectorSpec>>::read(v, kNoPlace);
}
json::Decoded<std::optional<PreviewSpec>> value_to_preview_spec(const json::Value& v) {
  return json::Codec<std::optional<PreviewSpec>>::read(v, kNoPlace);
}
json::Decoded<std::vector<PluginPermission>> value_to_permission_list(const json::Value& v) {
  return json::Codec<std::vector<PluginPermission>>::read(v, kNoPlace);
}

// Builds the JSON a manifest would hold and lets the codec judge it: the bare name as a string,
// or, with beside given, an object whose single member is the name with that value. So the rules
// for both forms stay in the codec.
json::Decoded<PluginPermission> permission_from_name(std::string_view name, const json::Value* beside) {
  if (beside == nullptr) return json::Codec<PluginPermission>::read(json::Value(name), kNoPlace);
  json::Object one;
  one.push_back(json::Member{std::string(name), *beside});
  return json::Codec<PluginPermission>::read(json::Value(std::move(one)), kNoPlace);
}

// An empty list gives false here. The rule that no list means no restriction is kept by
// validate_plugin_manifest, which tests for emptiness first.
bool platform_list_has_linux(std::span<const std::string> platforms) {
  return std::find(platforms.begin(), platforms.end(), kPlatformName) != platforms.end();
}

// Reads the three numbers and leaves out the rest: "1.20.3-beta+5" is cut at position 6, and the
// core "1.20.3" gives 1, 20 and 3. What follows the cut is only checked for allowed characters, so
// 1.0.0-beta and 1.0.0 give the same result.
std::optional<SemverCore> parse_semver_core(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  const std::size_t cut = text.find_first_of("-+");
  const std::string_view core = text.substr(0, cut);
  if (cut != std::string_view::npos && !std::all_of(text.begin() + cut, text.end(), is_version_rest_char))
    return std::nullopt;
  std::array<std::uint64_t, 3> parts{};
  std::string_view rest = core;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view piece = rest.substr(0, dot);
    if (piece.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tests for overflow before it can happen. When n is 1844674407370955161, a digit 5 still
      // fits in 64 bits, while a 6 is refused.
      if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
      n = n * 10 + digit;
    }
    parts[i] = n;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return SemverCore{parts[0], parts[1], parts[2]};
}

// Rewrites each entry in place: " .JPG " becomes "jpg", while "tar.gz" is refused because a dot
// inside is not allowed. Duplicates are kept. If one entry is bad, those before it have already
// been changed.
std::expected<void, PluginCallError> normalize_plugin_extensions(std::string_view label,
                                                                 std::vector<std::string>& extensions) {
  if (extensions.empty() || extensions.size() > 200)
    return refuse(fmt::format("{}.extensions must list 1..200 extensions", label));
  for (std::string& entry : extensions) {
    std::string_view text = trim_unicode_white_space(entry);
    while (text.starts_with('.')) text.remove_prefix(1);
    // Works on a copy, because text is a view into entry and the refusal below quotes the entry as
    // the author wrote it.
    std::string ext(text);
    for (char& c : ext)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool ok = !ext.empty() && ext.size() <= 16 && std::all_of(ext.begin(), ext.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    if (!ok) return refuse(fmt::format("{}.extensions: bad extension {}", label, json::debug_quoted(entry)));
    entry = std::move(ext);
  }
  return {};
}

std::expected<PluginManifest, PluginCallError> read_plugin_manifest(const std::filesystem::path& folder) {
  auto bytes = read_manifest_bytes(folder / kManifestFileName);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return plugin_manifest_from_bytes(*bytes, folder);
}

// Takes the text apart from the file it came from; the folder is still needed, as the paths named
// in the manifest are checked against it.
std::expected<PluginManifest, PluginCallError> plugin_manifest_from_bytes(std::string_view text,
                                                                          const std::filesystem::path& folder) {
  // Tested before parsing, so that bad bytes are reported by their position.
  if (auto bad = utf8_error_offset(text)) return refuse(file_reason(fmt::format("invalid UTF-8 at byte {}", *bad)));
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Keys in byte order, the last of a repeated key kept.
  auto parsed = json::parse_value(text);
  if (!parsed) return refuse(file_reason(parsed.error().display()));
  if (!parsed->is_object()) return refuse(fmt::format("{} must be a JSON object", kManifestFileName));
  for (const json::Member& m : parsed->as_object())
    if (std::find(kManifestKeys.begin(), kManifestKeys.end(), m.key) == kManifestKeys.end())
      diag::warn(fmt::format("plugin manifest: unknown key ignored key={} dir={}", json::debug_quoted(m.key),
                             json::debug_quoted(folder.native())));
  auto manifest = json::Codec<PluginManifest>::read(*parsed, kNoPlace);
  if (!manifest) return refuse(file_reason(manifest.error().reason));
  if (auto ok = validate_plugin_manifest(*manifest, folder); !ok) return std::unexpected(std::move(ok.error()));
  return std::move(*manifest);
}

// Checks and normalises in one pass, changing m as it goes, so after a refusal m may be half
// rewritten and should be dropped, as plugin_manifest_from_bytes does.
std::expected<void, PluginCallError> validate_plugin_manifest(PluginManifest& m, const std::filesystem::path& folder) {
  if (m.manifest_version != 1)
    return refuse(fmt::format("manifestVersion {} is not supported (expected 1)", m.manifest_version));
  if (!is_valid_plugin_id(m.id))
    return refuse(fmt::format("id {} must match [a-z0-9][a-z0-9.-]{{2,63}}", json::debug_quoted(m.id)));
  // Trimmed before it is counted, so a name of nothing but spaces has length 0 and is refused.
  m.name = std::string(trim_unicode_white_space(m.name));
  if (const std::size_t n = scalar_count(m.name); n < 1 || n > 100) return refuse("name must be 1..100 characters");
  if (!parse_semver_core(m.version))
    return refuse(fmt::format("version {} is not semver", json::debug_quoted(m.version)));
  if (m.description && scalar_count(*m.description) > 2000) return refuse("description is longer than 2000 characters");
  if (m.author && scalar_count(*m.author) > 2000) return refuse("author is longer than 2000 characters");
  if (m.min_app_version) {
    const auto wanted = parse_semver_core(*m.min_app_version);
    if (!wanted) return refuse(fmt::format("minAppVersion {} is not semver", json::debug_quoted(*m.min_app_version)));
    // Only the three numbers are compared, so a minimum of 2.0.0-beta asks for the same as 2.0.0.
    // The dereference needs kAppVersion itself to be a version this parser accepts.
    if (*wanted > *parse_semver_core(kAppVersion))
      return refuse(fmt::format("needs Marlun Studio {} or newer (this is {})", *m.min_app_version, kAppVersion));
  }
  for (const std::string& p : m.platforms)
    if (p != "win" && p != "mac" && p != "linux") return refuse("unknown platform " + json::debug_quoted(p));
  if (!m.platforms.empty() && !platform_list_has_linux(m.platforms))
    return refuse(fmt::format("plugin does not support this platform ({})", kPlatformName));
  // Drops repeated permissions and keeps the first of each in its original order.
  std::vector<PluginPermission> kept;
  for (PluginPermission p : m.permissions)
    if (std::find(kept.begin(), kept.end(), p) == kept.end()) kept.push_back(p);
  m.permissions = std::move(kept);
  // Counted before duplicates are removed, so a list that is too long is refused even if it
  // repeats one origin.
  if (m.network.size() > kMaxNetworkOrigins) return refuse("more than 20 network origins");
  for (std::string& origin : m.network) {
    auto normal = normalize_network_origin(origin);
    if (!normal) return std::unexpected(std::move(normal.error()));
    origin = std::move(*normal);
  }
  // unique drops only equal neighbours, so the sort must come first; and origins written
  // differently become equal only once normalised above.
  sort_string_list(m.network);
  m.network.erase(std::unique(m.network.begin(), m.network.end()), m.network.end());
  // Both sides true means the permission without any origin, both false means origins without the
  // permission; each is refused.
  if (m.has(PluginPermission::network) == m.network.empty())
    return refuse("\"network\" permission and the \"network\" origin list must go together");
  // A plugin with none of the three would have nothing to show.
  if (!m.window && !m.inspector && !m.preview) return refuse("manifest needs window, inspector or preview");
  if (m.icon)
    if (auto r = check_plugin_relative_path(folder, "icon", *m.icon); !r) return r;
  if (m.window)
    if (auto r = check_window(*m.window, folder); !r) return r;
  if (m.inspector)
    if (auto r = check_inspector(*m.inspector, folder); !r) return r;
  if (m.preview)
    if (auto r = check_preview(*m.preview, folder); !r) return r;
  return {};
}

std::string serialize_plugin_manifest(const PluginManifest& manifest) { return json::to_json(manifest, 512); }

bool inspector_spec_eq(const InspectorSpec& a, const InspectorSpec& b) { return a == b; }
bool preview_spec_eq(const PreviewSpec& a, const PreviewSpec& b) { return a == b; }

}  // namespace marlun::plugin
