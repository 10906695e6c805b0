/*
 * Gives the tag and folder commands their typed arguments: JSON is read into a plain struct, which
 * the command's handler then takes by const reference along with the call context. Each Args
 * struct has a json_record overload, chosen by pointer type, that ties JSON keys to members and
 * names a special reader where a plain one will not do. Names about to be stored go through the
 * name reader, while most names that only look up an existing tag are read as plain strings. Some
 * records serve several commands, so changing a key or reader there changes all of them.
 */
#pragma once
// The tag, tag-group, virtual-folder and smart-folder commands' Args and
// Reply records and their handlers, one handler per command and named as the
// command. Tables list the arguments in the order they are read. The rows of
// the commands that change the library check `lib` against the open library;
// the lists and counts read whichever library is open.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/command.hpp"
#include "core/database/row_readers.hpp"
#include "core/editing/tags.hpp"
#include "core/editing/vfolders.hpp"
#include "core/json/codec.hpp"
#include "core/records/library_rows.hpp"
#include "core/records/smart_node.hpp"

namespace marlun::app {

using TagIdList = std::vector<std::int64_t>;
using NameList = std::vector<std::string>;

// Names of tags and folders as the user gives them (core/json/strict.hpp).
inline constexpr auto kReadNames = json::read_list<json::read_name>;
// The same name reader for a field that may hold no name; a name that is given still passes
// through read_name.
inline constexpr auto kReadOptionalName = json::read_optional<json::read_name>;
// A list whose entries are arrays of exactly two names, such as [["cat","cats"],["dog","dogs"]],
// which gives two renames. Both halves pass through read_name, so here the old name is read as
// strictly as the new one.
inline constexpr auto kReadRenames = json::read_list<json::read_fixed<json::read_name, 2>>;

// ---- Tags ----

struct TagItemsArgs {
  // Item ids, whatever the alias is called. The handlers drop unknown and hidden ids; if none is
  // left of a non-empty list, the call is refused as not found, naming the first id. An empty list
  // is not refused there and goes on to the edit.
  TagIdList ids;
  NameList tags;
};
constexpr auto json_record(const TagItemsArgs*) {
  using A = TagItemsArgs;
  // add_tags and remove_tags share this table, so the tags to take off pass through the name
  // reader just like those to put on.
  return json::record<A>("struct TagItemsArgs", json::field<&A::ids>("ids"), json::field<&A::tags, kReadNames>("tags"));
}

struct SetTagStarredArgs {
  NameList names;
  // One flag for the whole list: a call cannot star some names and unstar others.
  bool starred = false;
};
constexpr auto json_record(const SetTagStarredArgs*) {
  using A = SetTagStarredArgs;
  // The names only look up tags, so they are read as plain strings without kReadNames.
  return json::record<A>("struct SetTagStarredArgs", json::field<&A::names>("names"),
                         json::field<&A::starred>("starred"));
}

struct RenameTagArgs {
  // Looks up the tag as it is stored, so it is read as a plain string; only `to`, which becomes a
  // stored name, goes through read_name.
  std::string from;
  std::string to;
};
constexpr auto json_record(const RenameTagArgs*) {
  using A = RenameTagArgs;
  return json::record<A>("struct RenameTagArgs", json::field<&A::from>("from"),
                         json::field<&A::to, json::read_name>("to"));
}

struct DeleteTagArgs {
  std::string name;
};
constexpr auto json_record(const DeleteTagArgs*) {
  using A = DeleteTagArgs;
  // Read plainly, so that a stored name can be deleted even if read_name would not hand it over
  // unchanged.
  return json::record<A>("struct DeleteTagArgs", json::field<&A::name>("name"));
}

struct MergeTagsArgs {
  NameList sources;
  // The name the sources end up under. It is held to read_name as a new name would be, while the
  // sources are read as stored.
  std::string target;
};
constexpr auto json_record(const MergeTagsArgs*) {
  using A = MergeTagsArgs;
  return json::record<A>("struct MergeTagsArgs", json::field<&A::sources>("sources"),
                         json::field<&A::target, json::read_name>("target"));
}

// Each pair is [old name, new name].
struct RenameTagsBulkArgs {
  // Index 0 is the old name and index 1 the new one. The handler copies the pairs in list order
  // into the form the core edit takes.
  std::vector<std::array<std::string, 2>> renames;
};
constexpr auto json_record(const RenameTagsBulkArgs*) {
  using A = RenameTagsBulkArgs;
  return json::record<A>("struct RenameTagsBulkArgs", json::field<&A::renames, kReadRenames>("renames"));
}

CommandResult<std::vector<TagCount>> list_tags(CallContext& ctx, const NoArgs& args);
CommandResult<std::vector<TagInfo>> list_tag_infos(CallContext& ctx, const NoArgs& args);
// The count comes from the edit itself, not from the length of `ids`. Sidecar write-back covers
// every known, visible item, but the pages hear only of those whose tags changed.
CommandResult<std::uint64_t> add_tags(CallContext& ctx, const TagItemsArgs& args);
CommandResult<std::uint64_t> remove_tags(CallContext& ctx, const TagItemsArgs& args);
CommandResult<Null> set_tag_starred(CallContext& ctx, const SetTagStarredArgs& args);
// Renaming, deleting and merging each start write-back for the items the edit returns and then
// announce a library change, even when that list is empty. A failed edit returns before either
// step.
CommandResult<Null> rename_tag(CallContext& ctx, const RenameTagArgs& args);
CommandResult<Null> delete_tag(CallContext& ctx, const DeleteTagArgs& args);
CommandResult<Null> merge_tags(CallContext& ctx, const MergeTagsArgs& args);
// Returns how many renames the core reports as done, which is not simply the number of pairs sent.
CommandResult<std::uint64_t> rename_tags_bulk(CallContext& ctx, const RenameTagsBulkArgs& args);

// ---- Tag groups ----

struct CreateTagGroupArgs {
  std::string name;
  // Without a value the group is created with no color given; the text is passed to the core as it
  // came.
  std::optional<std::string> color;
};
constexpr auto json_record(const CreateTagGroupArgs*) {
  using A = CreateTagGroupArgs;
  return json::record<A>("struct CreateTagGroupArgs", json::field<&A::name, json::read_name>("name"),
                         json::field<&A::color>("color"));
}

struct RenameTagGroupArgs {
  std::int64_t id = 0;
  std::string name;
};
constexpr auto json_record(const RenameTagGroupArgs*) {
  using A = RenameTagGroupArgs;
  return json::record<A>("struct RenameTagGroupArgs", json::field<&A::id>("id"),
                         json::field<&A::name, json::read_name>("name"));
}

struct SetTagGroupColorArgs {
  std::int64_t id = 0;
  // An empty optional is handed on as it is, so the call can carry "no color" as well as a new
  // one.
  std::optional<std::string> color;
};
constexpr auto json_record(const SetTagGroupColorArgs*) {
  using A = SetTagGroupColorArgs;
  return json::record<A>("struct SetTagGroupColorArgs", json::field<&A::id>("id"), json::field<&A::color>("color"));
}

// A folder or group of the library the page believes open.
struct LibRowArgs {
  // Which table this id belongs to depends on the command: 7 is a tag group for delete_tag_group
  // and a virtual folder for delete_vfolder. Nothing in the record tells them apart.
  std::int64_t id = 0;
};
constexpr auto json_record(const LibRowArgs*) {
  using A = LibRowArgs;
  return json::record<A>("struct LibRowArgs", json::field<&A::id>("id"));
}

struct TagGroupNamesArgs {
  std::int64_t id = 0;
  NameList names;
};
constexpr auto json_record(const TagGroupNamesArgs*) {
  using A = TagGroupNamesArgs;
  // Serves both adding to and removing from a group, so both commands read their names through
  // kReadNames.
  return json::record<A>("struct TagGroupNamesArgs", json::field<&A::id>("id"),
                         json::field<&A::names, kReadNames>("names"));
}

CommandResult<std::vector<TagGroupRow>> list_tag_groups(CallContext& ctx, const NoArgs& args);
CommandResult<TagGroupRow> create_tag_group(CallContext& ctx, const CreateTagGroupArgs& args);
CommandResult<Null> rename_tag_group(CallContext& ctx, const RenameTagGroupArgs& args);
CommandResult<Null> set_tag_group_color(CallContext& ctx, const SetTagGroupColorArgs& args);
CommandResult<Null> delete_tag_group(CallContext& ctx, const LibRowArgs& args);
CommandResult<Null> add_tags_to_group(CallContext& ctx, const TagGroupNamesArgs& args);
CommandResult<Null> remove_tags_from_group(CallContext& ctx, const TagGroupNamesArgs& args);

// ---- Virtual folders ----

struct CreateVFolderArgs {
  // An optional keeps "no parent" apart from every id, 0 included.
  std::optional<std::int64_t> parent_id;
  std::string name;
};
constexpr auto json_record(const CreateVFolderArgs*) {
  using A = CreateVFolderArgs;
  return json::record<A>("struct CreateVFolderArgs", json::field<&A::parent_id>("parentId"),
                         json::field<&A::name, json::read_name>("name"));
}

struct RenameVFolderArgs {
  std::int64_t id = 0;
  std::string name;
};
constexpr auto json_record(const RenameVFolderArgs*) {
  using A = RenameVFolderArgs;
  return json::record<A>("struct RenameVFolderArgs", json::field<&A::id>("id"),
                         json::field<&A::name, json::read_name>("name"));
}

// A folder to its place among a parent's children (no parent: the top level).
struct MoveFolderArgs {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  // Signed and read without a special reader, so this record itself sets no bounds on the
  // position.
  std::int64_t index = 0;
};
// Shared by move_vfolder and move_smart_folder, so `id` and `parentId` mean virtual folders in one
// and smart folders in the other.
constexpr auto json_record(const MoveFolderArgs*) {
  using A = MoveFolderArgs;
  return json::record<A>("struct MoveFolderArgs", json::field<&A::id>("id"), json::field<&A::parent_id>("parentId"),
                         json::field<&A::index>("index"));
}

struct SortVFoldersArgs {
  std::optional<std::int64_t> parent_id;
  bool recursive = false;
  // The only flag in these records that starts true.
  bool asc = true;
};
constexpr auto json_record(const SortVFoldersArgs*) {
  using A = SortVFoldersArgs;
  return json::record<A>("struct SortVFoldersArgs", json::field<&A::parent_id>("parentId"),
                         json::field<&A::recursive>("recursive"), json::field<&A::asc>("asc"));
}

struct VFolderItemsArgs {
  std::int64_t id = 0;
  // Item ids again, while `id` above is the folder they are added to or removed from.
  TagIdList ids;
};
constexpr auto json_record(const VFolderItemsArgs*) {
  using A = VFolderItemsArgs;
  return json::record<A>("struct VFolderItemsArgs", json::field<&A::id>("id"), json::field<&A::ids>("ids"));
}

struct SetVFolderPropsArgs {
  std::int64_t id = 0;
  // A whole record from the core, read by its own table; a property added there needs no change
  // here.
  VFolderProps props;
};
constexpr auto json_record(const SetVFolderPropsArgs*) {
  using A = SetVFolderPropsArgs;
  return json::record<A>("struct SetVFolderPropsArgs", json::field<&A::id>("id"), json::field<&A::props>("props"));
}

CommandResult<std::vector<VFolderRow>> list_vfolders(CallContext& ctx, const NoArgs& args);
CommandResult<VFolderRow> create_vfolder(CallContext& ctx, const CreateVFolderArgs& args);
CommandResult<Null> rename_vfolder(CallContext& ctx, const RenameVFolderArgs& args);
CommandResult<Null> move_vfolder(CallContext& ctx, const MoveFolderArgs& args);
CommandResult<Null> sort_vfolders(CallContext& ctx, const SortVFoldersArgs& args);
CommandResult<VFolderRow> duplicate_vfolder(CallContext& ctx, const LibRowArgs& args);
CommandResult<Null> delete_vfolder(CallContext& ctx, const LibRowArgs& args);
CommandResult<std::uint64_t> add_to_vfolder(CallContext& ctx, const VFolderItemsArgs& args);
CommandResult<std::uint64_t> remove_from_vfolder(CallContext& ctx, const VFolderItemsArgs& args);
CommandResult<Null> set_vfolder_props(CallContext& ctx, const SetVFolderPropsArgs& args);

// ---- Smart folders ----

struct CreateSmartFolderArgs {
  std::optional<std::int64_t> parent_id;
  std::string name;
  bool is_group = false;
  // Optional because the record also describes groups, through `is_group`. The table does not tie
  // the two together, so it accepts any mix of them.
  std::optional<records::SmartNode> rules;
};
constexpr auto json_record(const CreateSmartFolderArgs*) {
  using A = CreateSmartFolderArgs;
  return json::record<A>("struct CreateSmartFolderArgs", json::field<&A::parent_id>("parentId"),
                         json::field<&A::name, json::read_name>("name"), json::field<&A::is_group>("isGroup"),
                         json::field<&A::rules>("rules"));
}

struct UpdateSmartFolderArgs {
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::optional<records::SmartNode> rules;
};
constexpr auto json_record(const UpdateSmartFolderArgs*) {
  using A = UpdateSmartFolderArgs;
  // Only the name is marked Missing::Absent, and it alone needs a reader that accepts no name;
  // `rules` relies on the codec's own handling of an optional.
  return json::record<A>("struct UpdateSmartFolderArgs", json::field<&A::id>("id"),
                         json::field<&A::name, kReadOptionalName>("name", json::Missing::Absent),
                         json::field<&A::rules>("rules"));
}

struct CountSmartRulesArgs {
  // Not optional, unlike in the create and update records: there is nothing to count without a
  // rule tree. No folder id is needed, so unsaved rules can be counted.
  records::SmartNode rules;
};
constexpr auto json_record(const CountSmartRulesArgs*) {
  return json::record<CountSmartRulesArgs>("struct CountSmartRulesArgs",
                                           json::field<&CountSmartRulesArgs::rules>("rules"));
}

CommandResult<std::vector<records::SmartFolderRow>> list_smart_folders(CallContext& ctx, const NoArgs& args);
CommandResult<records::SmartFolderRow> create_smart_folder(CallContext& ctx, const CreateSmartFolderArgs& args);
CommandResult<Null> update_smart_folder(CallContext& ctx, const UpdateSmartFolderArgs& args);
CommandResult<Null> move_smart_folder(CallContext& ctx, const MoveFolderArgs& args);
// Signed, unlike the counts of the tag and virtual-folder commands.
CommandResult<std::int64_t> count_smart_rules(CallContext& ctx, const CountSmartRulesArgs& args);
CommandResult<Null> delete_smart_folder(CallContext& ctx, const LibRowArgs& args);

}  // namespace marlun::app
