#pragma once
// Named, optionally coloured groups of tags for the tag view. Groups change
// nothing on items: no search row and no event record.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/row_readers.hpp"

namespace marlun {

// By position, then id.
Result<std::vector<TagGroupRow>> load_tag_groups(LibraryDb& db);
// Trimmed name (empty refused), a colour among the eight names; goes last.
Result<TagGroupRow> insert_tag_group(LibraryDb& db, std::string_view name, const std::optional<std::string>& color);
Status set_tag_group_name(LibraryDb& db, std::int64_t id, std::string_view name);
// No colour clears it.
Status update_tag_group_color(LibraryDb& db, std::int64_t id, const std::optional<std::string>& color);
// Memberships go with the group; the tags stay.
Status remove_tag_group(LibraryDb& db, std::int64_t id);
// Names that match no tag create it (with no items).
Status add_tag_group_members(LibraryDb& db, std::int64_t id, std::span<const std::string> names);
Status remove_tag_group_members(LibraryDb& db, std::int64_t id, std::span<const std::string> names);

}  // namespace marlun
