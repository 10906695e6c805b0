#pragma once
// Virtual folders: their records, membership with auto tags, the tree with
// live counts, moves, sorts and copies, and the rule by which a closed lock
// guards them.
//
// A folder under a closed lock (its own or an ancestor's) cannot be renamed,
// moved, moved into, given new children or given or relieved of items, or
// have its properties changed; deleting or duplicating also looks at the
// locks below it. The tree leaves out what lies below a closed lock, and its
// counts leave out items that a closed lock hides, so a closed folder shows
// neither children nor a count.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/row_readers.hpp"
#include "core/database/sidecar_asks.hpp"
#include "core/json/codec.hpp"

namespace marlun {

// A property a call may leave alone (not given), clear (null) or set.
struct ClearableText {
  bool given = false;
  std::optional<std::string> value;
  friend bool operator==(const ClearableText&, const ClearableText&) = default;
};

}  // namespace marlun

template <>
struct marlun::json::Codec<marlun::ClearableText> {
  static Decoded<ClearableText> read(const Value& v, const Source& s) {
    if (v.is_null()) return ClearableText{true, std::nullopt};
    auto text = Codec<std::string>::read(v, s);
    if (!text) return std::unexpected(std::move(text.error()));
    return ClearableText{true, std::move(*text)};
  }
  static void write(Writer& w, const ClearableText& t) { Codec<std::optional<std::string>>::write(w, t.value); }
  static std::string ts(TsTypes&) { return "string | null"; }
};

namespace marlun {

class ItemIndex;

// The changes of set_vfolder_props; a field not given leaves its column.
struct VFolderProps {
  ClearableText color;
  ClearableText icon;
  std::optional<std::string> description;
  std::optional<bool> quick_access;
  std::optional<std::vector<std::string>> auto_tags;
  std::optional<bool> show_subfolder_content;
};
constexpr auto json_record(const VFolderProps*) {
  using P = VFolderProps;
  return json::record<P>(
      "struct VFolderProps", json::field<&P::color>("color", json::Missing::Absent),
      json::field<&P::icon>("icon", json::Missing::Absent),
      json::field<&P::description, json::read_optional<json::read_free_text>>("description", json::Missing::Absent),
      json::field<&P::quick_access>("quickAccess"),
      json::field<&P::auto_tags, json::read_optional<json::read_list<json::read_name>>>("autoTags",
                                                                                        json::Missing::Absent),
      json::field<&P::show_subfolder_content>("showSubfolderContent"));
}

inline constexpr std::string_view kFolderLockedText = "folderLocked";

// Whether a closed lock guards the folder: one on an ancestor always; its own
// and its descendants' when asked. On the caller's connection or transaction.
Result<bool> vfolder_lock_applies(db::Connection& c, std::int64_t id, bool own_lock, bool descendant_locks);

// Last among its siblings; the parent must exist and no closed lock guard it.
Result<VFolderRow> insert_vfolder(LibraryDb& db, std::optional<std::int64_t> parent_id, std::string_view name);
Status set_vfolder_name(LibraryDb& db, std::int64_t id, std::string_view name);
Status update_vfolder_props(LibraryDb& db, std::int64_t id, const VFolderProps& props);
// With everything below it; items stay in the library.
Status remove_vfolder(LibraryDb& db, std::int64_t id);

// Adds (with the auto tags of the folder and its ancestors) or removes items;
// gives the items whose membership changed. Asks for the given items'
// sidecars in the same transaction when told.
Result<std::uint64_t> set_vfolder_membership(LibraryDb& db, std::int64_t id, std::span<const std::int64_t> item_ids,
                                             bool add, SidecarAsk ask = SidecarAsk::No);
// Every folder but those below a closed lock: top level first, then by parent
// id; siblings by order, then id.
Result<std::vector<VFolderRow>> load_vfolder_tree(LibraryDb& db);
// The same with the item counts from the item index when it is ready.
Result<std::vector<VFolderRow>> load_vfolder_tree(LibraryDb& db, ItemIndex* index);

// Moves (or reorders) the folder to the clamped index among the new parent's
// other children, which are renumbered from 0.
Status place_vfolder(LibraryDb& db, std::int64_t id, std::optional<std::int64_t> parent_id, std::int64_t index);
// Natural order of the folded names; equal names keep their manual order.
Status sort_vfolder_children(LibraryDb& db, std::optional<std::int64_t> parent_id, bool recursive, bool asc);
// The folder and its sub-folders, without items, right after the source.
Result<VFolderRow> duplicate_vfolder_tree(LibraryDb& db, std::int64_t id);

}  // namespace marlun
