/*
 * Turns plugin call arguments into typed values, checks them against the API's bounds, and reads
 * slices of item files. JSON readers report decoding errors, while the later checks return a
 * PluginCallError of the invalid, limit or not-found kind. Addresses first pass through a scheme
 * parser, so that a relative reference, a foreign scheme and a malformed web address get different
 * messages. File reads go from the length check through the item lookup and its folder lock to the
 * bounded read, and the functions share no state.
 */
#include "plugin/api_args.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <initializer_list>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base/fd.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/items.hpp"
#include "core/net/url.hpp"
#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"
#include "plugin/network_origin.hpp"
#include "plugin/text_counts.hpp"

namespace marlun::plugin {

namespace {

std::unexpected<PluginCallError> invalid(std::string m) {
  return std::unexpected(PluginCallError::invalid(std::move(m)));
}
std::unexpected<PluginCallError> limit(std::string m) { return std::unexpected(PluginCallError::limit(std::move(m))); }

// RFC 3986's scheme before the first ":", lower-cased; none for a relative reference.
std::optional<std::string> scheme_of(std::string_view text) {
  // Plain ASCII ranges, so the result doesn't depend on the locale as std::isalpha would.
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !alpha(text.front())) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') {
      std::string scheme(text.substr(0, i));
      for (char& ch : scheme)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      return scheme;
    }
    // Any other character before the colon means there is no scheme: "a/b:c" stops at the slash,
    // while "localhost:80" does yield the scheme "localhost".
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

// An address of another scheme is judged by its scheme, not by how well
// libcurl, which knows web addresses only, can take it apart.
struct Absolute {
  // Test the scheme before reading `url`: for a scheme the caller didn't list, `url` is an error
  // that describes no parsing.
  std::string scheme;
  std::expected<net::Url, std::string> url;
};
std::optional<Absolute> parse_absolute(std::string_view text, std::initializer_list<std::string_view> schemes) {
  auto scheme = scheme_of(text);
  if (!scheme) return std::nullopt;
  for (std::string_view wanted : schemes)
    if (*scheme == wanted) return Absolute{*scheme, net::Url::parse(text)};
  return Absolute{*scheme, std::unexpected(std::string())};
}

}  // namespace

// Only the first four elements are read, so a fifth of the wrong type is reported as surplus, not
// as a type error.
json::Decoded<std::optional<std::array<float, 4>>> read_rect(const json::Value& v, const json::Source& src) {
  if (v.is_null()) return std::optional<std::array<float, 4>>{};
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, json::array_of_length(4), src));
  const auto& items = v.as_array();
  std::array<float, 4> out{};
  // Each element is looked at before the length, as a sequence reader meets them.
  for (std::size_t i = 0; i < std::min<std::size_t>(items.size(), 4); ++i) {
    auto f = json::read_f32(items[i], src);
    if (!f) return std::unexpected(std::move(f.error()));
    out[i] = *f;
  }
  if (items.size() < 4) return std::unexpected(json::invalid_length(items.size(), json::array_of_length(4), v, src));
  if (items.size() > 4) return std::unexpected(json::surplus_elements(v, 4, 4, src));
  return std::optional<std::array<float, 4>>(out);
}

// This reader and those below fix the source at kNoPlace, so a caller needs only the value.
json::Decoded<std::optional<std::int64_t>> value_to_opt_i64(const json::Value& v) {
  return json::read_optional<json::read_i64>(v, kNoPlace);
}
json::Decoded<std::vector<std::int64_t>> value_to_i64_list(const json::Value& v) {
  return json::read_list<json::read_i64>(v, kNoPlace);
}
json::Decoded<std::vector<std::string>> value_to_string_list(const json::Value& v) {
  return json::read_list<json::read_string>(v, kNoPlace);
}
json::Decoded<records::RangeI64> value_to_range_i64(const json::Value& v) {
  return json::Codec<records::RangeI64>::read(v, kNoPlace);
}
json::Decoded<records::ItemFilter> value_to_item_filter(const json::Value& v) {
  return records::deserialize_item_filter(v, kNoPlace);
}
json::Decoded<records::Scope> value_to_scope(const json::Value& v) { return records::deserialize_scope(v, kNoPlace); }
json::Decoded<records::SortField> value_to_sort_field(const json::Value& v) {
  return records::visit_sort_field(v, kNoPlace);
}
json::Decoded<records::TextOp> value_to_text_op(const json::Value& v) {
  return json::Codec<records::TextOp>::read(v, kNoPlace);
}

// Repeated ids count each time; exactly 5000 pass.
ApiResult<void> check_id_count(std::span<const std::int64_t> ids) {
  if (ids.size() > kMaxIdsPerCall) return limit(fmt::format("at most {} items per call", kMaxIdsPerCall));
  return {};
}

ApiResult<void> check_rating(std::uint8_t rating) {
  if (rating > 5) return invalid("rating must be 0..5");
  return {};
}

ApiResult<void> check_text_length(std::string_view name, std::string_view text, std::size_t max) {
  if (scalar_count(text) > max) return invalid(fmt::format("{} is longer than {} characters", name, max));
  return {};
}

// A negative offset is raised to 0, but a limit out of range is refused: offset -5 with no limit
// gives 0 and 100, and limit 1001 fails. The parameter is called `limit_arg` because `limit` would
// hide the error helper.
ApiResult<QueryPage> query_page(std::optional<std::int64_t> offset, std::optional<std::int64_t> limit_arg) {
  QueryPage page;
  page.offset = std::max<std::int64_t>(offset.value_or(0), 0);
  page.limit = limit_arg.value_or(100);
  if (page.limit < 0 || page.limit > 1000) return limit("limit must be 0..1000");
  return page;
}

// Unlike query_page, a limit of 0 is refused.
ApiResult<std::int64_t> events_limit(std::optional<std::int64_t> limit_arg) {
  const std::int64_t n = limit_arg.value_or(100);
  if (n < 1 || n > 1000) return limit("limit must be 1..1000");
  return n;
}

// Blank text succeeds with an empty optional, so callers must tell "no link" from an error.
ApiResult<std::optional<std::string>> item_url_value(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty()) return std::optional<std::string>{};
  auto parsed = parse_absolute(trimmed, {"http", "https"});
  if (!parsed) return invalid("url: relative URL without a base");
  const bool web = parsed->scheme == "http" || parsed->scheme == "https";
  if (web && !parsed->url) return invalid("url: " + parsed->url.error());
  // The length is counted in bytes after trimming, and the text is returned as typed rather than
  // rebuilt from the parsed address.
  if (!web || trimmed.size() > kMaxUrlBytes) return invalid("url must be http(s), \u2264 4096 bytes");
  return std::optional<std::string>(std::string(trimmed));
}

// With x 0.5, a width of 0.50005 passes (sum 1.00005) and 0.6 fails (sum 1.1). Zero width or
// height passes.
ApiResult<void> check_comment_rect(const std::array<float, 4>& rect) {
  // The bound as a float, the sums in float: what a region drawn at the edge adds up to.
  const float bound = 1.0001f;
  const auto in_unit = [](float f) { return f >= 0.0f && f <= 1.0f; };  // NaN fails both
  const bool ok =
      std::all_of(rect.begin(), rect.end(), in_unit) && rect[0] + rect[2] <= bound && rect[1] + rect[3] <= bound;
  if (!ok) return invalid("rect must be [x,y,w,h] within 0..1");
  return {};
}

// Trimming comes before counting, so surrounding white space doesn't use up the 500 characters.
ApiResult<std::string> notification_text(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty()) return invalid("empty notification");
  if (scalar_count(trimmed) > 500) return invalid("notification is longer than 500 characters");
  return std::string(trimmed);
}

std::string plugin_window_title(std::string_view text) {
  std::string out;
  std::size_t kept = 0;
  // The loop has no step of its own: decode_at moves `i` on. Skipped characters don't count, so
  // "A\nB" becomes "AB" with two kept.
  for (std::size_t i = 0; i < text.size() && kept < kMaxWindowTitle;) {
    const UChar32 c = utf8::decode_at(text, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    utf8::append(out, c);
    ++kept;
  }
  return out;
}

// The text isn't trimmed, so a leading space makes it a relative reference.
ApiResult<std::string> check_open_external_url(std::string_view text) {
  if (text.size() > kMaxUrlBytes) return invalid("URL too long");
  auto parsed = parse_absolute(text, {"https"});
  if (!parsed) return invalid("URL: relative URL without a base");
  if (parsed->scheme != "https") return invalid("only https URLs can be opened");
  if (!parsed->url) return invalid("URL: " + parsed->url.error());
  const net::Url& url = *parsed->url;
  if (!url.user().empty() || !url.password().empty()) return invalid("only https URLs can be opened");
  std::string origin = "https://" + url.host();
  if (auto port = url.explicit_port()) origin += ":" + std::to_string(*port);
  return normalize_network_origin(origin);
}

// The count is checked first, then the first name that is too long ends the check.
ApiResult<void> validate_tag_names(std::span<const std::string> tags) {
  if (tags.size() > kMaxTagsPerCall) return limit(fmt::format("at most {} tags per call", kMaxTagsPerCall));
  for (const std::string& tag : tags)
    if (auto r = check_text_length("tag", tag, kMaxTagChars); !r) return r;
  return {};
}

ApiResult<PluginItemFile> plugin_item_file_path(LibraryDb& db, std::int64_t item_id) {
  auto row = get_item_row(db, item_id);
  if (!row) return std::unexpected(plugin_error_from_core(row.error()));
  if (!*row) return std::unexpected(PluginCallError::not_found());
  auto locked = is_item_in_locked_folder(db, item_id);
  if (!locked) return std::unexpected(plugin_error_from_core(locked.error()));
  // A locked item gives the same error as an unknown one, so a plugin can't learn that it exists.
  if (*locked) return std::unexpected(PluginCallError::not_found());
  return PluginItemFile{(*row)->path, (*row)->missing};
}

// The missing flag is ignored: an item whose file is gone still counts as visible.
ApiResult<void> ensure_plugin_item_visible(LibraryDb& db, std::int64_t item_id) {
  auto file = plugin_item_file_path(db, item_id);
  if (!file) return std::unexpected(std::move(file.error()));
  return {};
}

ApiResult<std::string> plugin_read_item_file(LibraryDb& db, std::int64_t item_id, std::uint64_t offset,
                                             std::uint64_t length) {
  if (length > kMaxReadBytes) return limit("files.read reads at most 16 MB per call");
  auto file = plugin_item_file_path(db, item_id);
  if (!file) return std::unexpected(std::move(file.error()));
  // Only reading needs the file itself, so a missing one becomes not-found here.
  if (file->missing) return std::unexpected(PluginCallError::not_found());
  return read_file_slice(file->path, offset, length);
}

ApiResult<std::string> read_file_slice(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length) {
  // Takes the last system error, so it must run straight after the failing call.
  auto io = [] { return std::unexpected(core_error_from_io(IoError::last().display())); };
  // Non-blocking open: a pipe put in the item's place must not hold the call.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return io();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io();
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Clamping keeps `size - start` from wrapping below zero. For a 100-byte file, offset 90 and
  // length 50 read 10 bytes; offset 200 reads none.
  const std::uint64_t start = std::min(offset, size);
  if (::lseek(fd.get(), static_cast<off_t>(start), SEEK_SET) < 0) return io();
  // The cap is applied again because this function can be called without plugin_read_item_file's
  // check.
  const std::uint64_t want = std::min(std::min(length, kMaxReadBytes), size - start);
  std::string out(static_cast<std::size_t>(want), '\0');
  std::size_t got = 0;
  // One read may return fewer bytes than asked, so it repeats until the buffer is full, retrying
  // when a signal interrupts it.
  while (got < out.size()) {
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io();
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // If the file shrank after fstat, this cuts off the unread zero bytes.
  out.resize(got);
  return out;
}

}  // namespace marlun::plugin
