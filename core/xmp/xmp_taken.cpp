/*
 * Reduces ratings, colour labels and keywords to one comparable form, packs that form into a
 * single text, and keeps it per item in the xmp_taken table. says_of_record and says_of_values
 * build the form from a sidecar and from library values; both go through keys_of and the same
 * clamp, so equal content compares equal. On the way out encode_says feeds store_xmp_taken; on the
 * way back load_xmp_taken passes the columns to decode_taken, which parses them with decode_says.
 * The text format relies on its two separators having been taken out of the keys beforehand.
 */
#include "core/xmp/xmp_taken.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "core/editing/tags.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

constexpr char kFieldSeparator = '\x1e';
constexpr char kKeySeparator = '\x1f';

// The separators never reach a column inside a key.
std::string without_separators(std::string text) {
  std::ranges::replace(text, kFieldSeparator, ' ');
  std::ranges::replace(text, kKeySeparator, ' ');
  return text;
}

// Names made only of white space give no key. Sorting comes first because unique drops only
// neighbouring repeats; it also makes two lists with the same names in another order compare
// equal.
std::vector<std::string> keys_of(std::span<const std::string> names) {
  std::vector<std::string> keys;
  keys.reserve(names.size());
  for (const std::string& n : names) {
    std::string key = without_separators(tag_lookup_key(trim_unicode_white_space(n)));
    if (!key.empty()) keys.push_back(std::move(key));
  }
  std::ranges::sort(keys);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

}  // namespace

std::string xmp_label_key(const std::optional<std::string>& text) {
  if (!text) return {};
  const std::string_view trimmed = trim_unicode_white_space(*text);
  if (trimmed.empty()) return {};
  if (auto code = label_from_xmp(trimmed)) return std::string(*code);
  // The "?" keeps a free label name apart from a library code, even if its lowercased text happens
  // to spell one.
  std::string key(1, '?');
  key += without_separators(lowercase_text(trimmed));
  return key;
}

XmpSays says_of_record(const XmpRecord& record) {
  XmpSays out;
  // Out-of-range ratings are pulled in: -1 becomes 0 and 7 becomes 5.
  if (record.rating) out.rating = std::clamp<std::int64_t>(*record.rating, 0, 5);
  // The check matters: xmp_label_key gives an empty string for a missing label, and that would
  // turn "says nothing" into "says there is no label".
  if (record.label) out.label = xmp_label_key(record.label);
  if (auto tags = collect_sidecar_tags(record)) out.tag_keys = keys_of(*tags);
  return out;
}

XmpSays as_held(XmpSays says) {
  if (!says.rating) says.rating = 0;
  if (!says.label) says.label = std::string();
  if (!says.tag_keys) says.tag_keys.emplace();
  return says;
}

XmpSays says_of_values(std::int64_t rating, const std::optional<std::string>& label,
                       std::span<const std::string> tags) {
  XmpSays out;
  out.rating = std::clamp<std::int64_t>(rating, 0, 5);
  // A code without an XMP name counts as no label, just as update_xmp_packet writes none for it.
  out.label = label && label_to_xmp(*label) ? *label : std::string();
  out.tag_keys = keys_of(tags);
  return out;
}

// "<rating>" RS "[=<label>]" RS "[=<key> US <key> ...]": empty where none is said.
std::string encode_says(const XmpSays& says) {
  // Rating 3, an empty label and the keys a and b give "3" RS "=" RS "=a" US "b". With no label
  // said, nothing stands between the two RS. The number is written unchecked, so it must already
  // lie in 0..5.
  std::string out = says.rating ? std::to_string(*says.rating) : std::string();
  out += kFieldSeparator;
  if (says.label) out += "=" + *says.label;
  out += kFieldSeparator;
  if (says.tag_keys) {
    out += '=';
    for (std::size_t i = 0; i < says.tag_keys->size(); ++i) {
      if (i > 0) out += kKeySeparator;
      out += (*says.tag_keys)[i];
    }
  }
  return out;
}

std::optional<XmpSays> decode_says(std::string_view text) {
  const std::size_t first = text.find(kFieldSeparator);
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find(kFieldSeparator, first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  XmpSays out;
  const std::string_view rating = text.substr(0, first);
  if (!rating.empty()) {
    // Exactly one digit is accepted. A rating stored as "10" would make the whole text unreadable,
    // label and keys included.
    if (rating.size() != 1 || rating[0] < '0' || rating[0] > '5') return std::nullopt;
    out.rating = rating[0] - '0';
  }
  const std::string_view label = text.substr(first + 1, second - first - 1);
  if (!label.empty()) {
    if (label.front() != '=') return std::nullopt;
    out.label = std::string(label.substr(1));
  }
  std::string_view keys = text.substr(second + 1);
  if (!keys.empty()) {
    if (keys.front() != '=') return std::nullopt;
    keys.remove_prefix(1);
    // Set before the loop, so that a lone "=" comes back as an empty list and not as none.
    out.tag_keys.emplace();
    while (!keys.empty()) {
      const std::size_t end = std::min(keys.find(kKeySeparator), keys.size());
      if (end > 0) out.tag_keys->emplace_back(keys.substr(0, end));
      // The last key has no separator after it, so end + 1 would step past the text; the min stops
      // at its end.
      keys.remove_prefix(std::min(end + 1, keys.size()));
    }
  }
  return out;
}

std::optional<XmpTaken> decode_taken(std::optional<std::int64_t> hash, std::string_view says,
                                     std::optional<std::string_view> library) {
  auto sidecar = decode_says(says);
  // A row this build cannot read says nothing: the item is read as one without.
  if (!sidecar) return std::nullopt;
  // Without a library text both sides are the same, and held becomes a copy of sidecar, taken
  // before sidecar is moved from below.
  std::optional<XmpSays> held = library ? decode_says(*library) : sidecar;
  if (!held) return std::nullopt;
  return XmpTaken{hash, std::move(*sidecar), std::move(*held)};
}

Result<std::optional<XmpTaken>> load_xmp_taken(db::Connection& c, std::int64_t item_id) {
  auto st = TRY(c.prepare_cached("SELECT text_hash, says, library_says FROM xmp_taken WHERE item_id=?"));
  TRY_VOID(st.bind_args(item_id));
  using Row = std::tuple<std::optional<std::int64_t>, std::string, std::optional<std::string>>;
  auto row = TRY(st.query_optional([](db::Row r) -> Result<Row> {
    return Row{TRY(r.opt_i64(0)), TRY(r.text(1)), TRY(r.opt_text(2))};
  }));
  // A missing row and an unreadable one both come back as none, so the caller treats them alike.
  if (!row) return std::optional<XmpTaken>();
  const auto& [hash, says, library] = *row;
  return decode_taken(hash, says, library ? std::optional<std::string_view>(*library) : std::nullopt);
}

Status store_xmp_taken(db::Connection& c, std::int64_t item_id, const XmpTaken& taken) {
  // Mostly the two sides agree, and one text says it.
  const std::optional<std::string> library =
      taken.library == taken.says ? std::nullopt : std::optional<std::string>(encode_says(taken.library));
  const std::string says = encode_says(taken.says);
  // An update, else an insert, each of one row: an upsert would open a
  // statement journal, and with it make the search index flush what the
  // transaction has put into it so far, item after item.
  auto update = TRY(c.prepare_cached("UPDATE xmp_taken SET text_hash=?, says=?, library_says=? WHERE item_id=?"));
  // A count of zero means the item has no row yet, and only then does the insert run.
  if (TRY(update.execute(taken.text_hash, says, library, item_id)) > 0) return {};
  auto insert =
      TRY(c.prepare_cached("INSERT INTO xmp_taken(text_hash, says, library_says, item_id) VALUES(?, ?, ?, ?)"));
  TRY(insert.execute(taken.text_hash, says, library, item_id));
  return {};
}

}  // namespace marlun
