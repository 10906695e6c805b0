#pragma once
// What the plugin API's positional arguments are read into, and the checks
// each method makes once all of its arguments are read (the reading itself
// is each method's record, plugin/api_methods.hpp). Every failure is the
// PluginCallError the plugin receives.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/library_db.hpp"
#include "core/json/strict.hpp"
#include "core/records/item_query.hpp"
#include "plugin/plugin_error.hpp"

namespace marlun::plugin {

// The call's "args"; a position past the end reads as null.
using ApiArgs = std::span<const json::Value>;
template <class T>
using ApiResult = std::expected<T, PluginCallError>;

// The argument kinds' own reader beside the JSON toolkit's: [x, y, w, h] as
// the nearest 32-bit floats; null gives none.
json::Decoded<std::optional<std::array<float, 4>>> read_rect(const json::Value& v, const json::Source& src);

// ---- The value readers the argument kinds share with the filter ----

json::Decoded<std::optional<std::int64_t>> value_to_opt_i64(const json::Value& v);
json::Decoded<std::vector<std::int64_t>> value_to_i64_list(const json::Value& v);
json::Decoded<std::vector<std::string>> value_to_string_list(const json::Value& v);
json::Decoded<records::RangeI64> value_to_range_i64(const json::Value& v);
json::Decoded<records::ItemFilter> value_to_item_filter(const json::Value& v);
json::Decoded<records::Scope> value_to_scope(const json::Value& v);
json::Decoded<records::SortField> value_to_sort_field(const json::Value& v);
json::Decoded<records::TextOp> value_to_text_op(const json::Value& v);

// ---- Checks after reading ----

inline constexpr std::size_t kMaxIdsPerCall = 5000;
inline constexpr std::size_t kMaxTagsPerCall = 100;
inline constexpr std::size_t kMaxTagChars = 200;
inline constexpr std::uint64_t kMaxReadBytes = 16'777'216;
inline constexpr std::size_t kMaxUrlBytes = 4096;

// Limit "at most 5000 items per call".
ApiResult<void> check_id_count(std::span<const std::int64_t> ids);
// Invalid "rating must be 0..5".
ApiResult<void> check_rating(std::uint8_t rating);
// Invalid "<name> is longer than <max> characters", counting Unicode scalar values.
ApiResult<void> check_text_length(std::string_view name, std::string_view text, std::size_t max);

struct QueryPage {
  std::int64_t offset = 0;
  std::int64_t limit = 100;
  friend bool operator==(const QueryPage&, const QueryPage&) = default;
};
// items.query: an offset below 1 is 0, no limit is 100; limit "limit must be 0..1000".
ApiResult<QueryPage> query_page(std::optional<std::int64_t> offset, std::optional<std::int64_t> limit);
// items.events: no limit is 100; limit "limit must be 1..1000".
ApiResult<std::int64_t> events_limit(std::optional<std::int64_t> limit);

// items.setUrl: the trimmed text to store, none to clear the link.
ApiResult<std::optional<std::string>> item_url_value(std::string_view text);
// comments.add's region: each value in 0..1 and x + w, y + h at most 1.0001, in f32.
ApiResult<void> check_comment_rect(const std::array<float, 4>& rect);
// ui.notify: the trimmed text the user sees.
ApiResult<std::string> notification_text(std::string_view text);
// window.setTitle: characters below U+0020 and U+007F..U+009F left out, at
// most 200 kept.
inline constexpr std::size_t kMaxWindowTitle = 200;
std::string plugin_window_title(std::string_view text);
// ui.openExternal: an https address without user info whose origin passes the
// network-origin rules; the normalised origin.
ApiResult<std::string> check_open_external_url(std::string_view text);
// items.addTags and items.removeTags, after the id count.
ApiResult<void> validate_tag_names(std::span<const std::string> tags);

// ---- files.read ----

struct PluginItemFile {
  std::filesystem::path path;
  bool missing = false;
};
// An unknown item, or one a locked virtual folder hides, is not found.
ApiResult<PluginItemFile> plugin_item_file_path(LibraryDb& db, std::int64_t item_id);
// Succeeds when the item exists and no locked virtual folder hides it.
ApiResult<void> ensure_plugin_item_visible(LibraryDb& db, std::int64_t item_id);
// Up to `length` bytes from `offset`; past the end gives none. The length is
// judged before any lookup, and the buffer is never larger than the bytes expected.
ApiResult<std::string> plugin_read_item_file(LibraryDb& db, std::int64_t item_id, std::uint64_t offset,
                                             std::uint64_t length);
// The reading part alone, for a file already found.
ApiResult<std::string> read_file_slice(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length);

}  // namespace marlun::plugin
