#pragma once
// What an item's XMP said when the library last took it in, by a read or by
// its own write: the sidecar's text (by hash) and its rating, colour label
// and keywords in the form the read-back compares them. A later read then
// tells what the sidecar changed since from what the library changed since,
// field by field and keyword by keyword, whatever the files' times say.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/sqlite.hpp"
#include "core/xmp/xmp_reader.hpp"

namespace marlun {

// Rating, label and keywords as the read-back compares them. A value the
// sidecar leaves out is none: it says nothing of it (an empty label or an
// empty keyword list is a statement, and is kept apart from none).
struct XmpSays {
  std::optional<std::int64_t> rating;                // 0..5
  std::optional<std::string> label;                  // a library code; "?name" for a name that has none; "": no label
  std::optional<std::vector<std::string>> tag_keys;  // tag_lookup_key forms, sorted, each once
  friend bool operator==(const XmpSays&, const XmpSays&) = default;
};

XmpSays says_of_record(const XmpRecord& record);
// The library's side of a text the library wrote: what it leaves out is what
// the library held as none (0 stars, no label, no keywords).
XmpSays as_held(XmpSays says);
XmpSays says_of_values(std::int64_t rating, const std::optional<std::string>& label, std::span<const std::string> tags);
// The key of an XMP label text: its code, "?name" without one, empty for no label.
std::string xmp_label_key(const std::optional<std::string>& text);

// One text for a column: the rating, the label and the keys, apart by
// separators that no key holds; a value said is marked so, apart from none.
std::string encode_says(const XmpSays& says);
std::optional<XmpSays> decode_says(std::string_view text);

// Both sides of the ground: what the sidecar said, and what the library
// held of it then. They differ where the library kept a value the sidecar
// does not have: one its first read left alone, or an edit the sidecar has
// yet to receive.
struct XmpTaken {
  std::optional<std::int64_t> text_hash;  // none for a packet inside the photo
  XmpSays says;
  XmpSays library;
  friend bool operator==(const XmpTaken&, const XmpTaken&) = default;
};

// A stored row's two texts (the library's none where it is the sidecar's); none when unreadable.
std::optional<XmpTaken> decode_taken(std::optional<std::int64_t> hash, std::string_view says,
                                     std::optional<std::string_view> library);

// Inside the caller's transaction, or on a read connection.
Result<std::optional<XmpTaken>> load_xmp_taken(db::Connection& c, std::int64_t item_id);
Status store_xmp_taken(db::Connection& c, std::int64_t item_id, const XmpTaken& taken);

}  // namespace marlun
