#pragma once
// The plugin API's methods: their names, the permission each needs, and each
// method's arguments read in order and checked, before any work is done.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plugin/api_args.hpp"
#include "plugin/manifest.hpp"

namespace marlun::plugin {

enum class PluginMethod : std::uint8_t {
  appInfo,
  itemsGet,
  itemsQuery,
  itemsCount,
  itemsEvents,
  itemsGetSelected,
  itemsSetRating,
  itemsSetLabel,
  itemsSetTitle,
  itemsSetNote,
  itemsSetUrl,
  itemsAddTags,
  itemsRemoveTags,
  itemsThumbnailUrl,
  itemsPreviewUrl,
  tagsList,
  tagsGroups,
  foldersSources,
  foldersVirtual,
  foldersSmart,
  foldersAddItems,
  foldersRemoveItems,
  foldersCreateVirtual,
  commentsAdd,
  commentsList,
  storageGet,
  storageSet,
  storageRemove,
  storageKeys,
  filesPath,
  filesRead,
  uiSelect,
  uiOpen,
  uiOpenExternal,
  uiNotify,
};
inline constexpr std::array<std::string_view, 35> kPluginMethodNames{"app.info",
                                                                     "items.get",
                                                                     "items.query",
                                                                     "items.count",
                                                                     "items.events",
                                                                     "items.getSelected",
                                                                     "items.setRating",
                                                                     "items.setLabel",
                                                                     "items.setTitle",
                                                                     "items.setNote",
                                                                     "items.setUrl",
                                                                     "items.addTags",
                                                                     "items.removeTags",
                                                                     "items.thumbnailUrl",
                                                                     "items.previewUrl",
                                                                     "tags.list",
                                                                     "tags.groups",
                                                                     "folders.sources",
                                                                     "folders.virtual",
                                                                     "folders.smart",
                                                                     "folders.addItems",
                                                                     "folders.removeItems",
                                                                     "folders.createVirtual",
                                                                     "comments.add",
                                                                     "comments.list",
                                                                     "storage.get",
                                                                     "storage.set",
                                                                     "storage.remove",
                                                                     "storage.keys",
                                                                     "files.path",
                                                                     "files.read",
                                                                     "ui.select",
                                                                     "ui.open",
                                                                     "ui.openExternal",
                                                                     "ui.notify"};
std::string_view plugin_method_name(PluginMethod m);

// The method a call names. "window.*", "on" and "off" belong to the plugin
// window; any other unknown name is "unknown method \"…\"". Both invalid.
ApiResult<PluginMethod> plugin_method_from_name(std::string_view name);
// None for app.info and the storage methods.
std::optional<PluginPermission> method_permission(PluginMethod m);

// Each method's arguments once read and checked, one record per shape.
struct NoArgs {};
struct IdArgs {  // thumbnailUrl, previewUrl, comments.list, files.path, ui.open
  std::int64_t id = 0;
};
struct IdsArgs {  // items.get, ui.select
  std::vector<std::int64_t> ids;
};
struct QueryArgs {  // items.query, and items.count without the page
  records::ItemQuery query;
  QueryPage page;
};
struct EventsArgs {
  std::int64_t item_id = 0;
  std::int64_t limit = 100;
};
struct RatingArgs {
  std::vector<std::int64_t> ids;
  std::uint8_t rating = 0;
};
struct LabelArgs {
  std::vector<std::int64_t> ids;
  std::optional<std::string> label;  // none removes it
};
struct TextArgs {  // setTitle (none clears), setNote, setUrl (none clears)
  std::int64_t id = 0;
  std::optional<std::string> text;
};
struct TagsArgs {
  std::vector<std::int64_t> ids;
  std::vector<std::string> tags;
};
struct FolderItemsArgs {
  std::int64_t vfolder_id = 0;
  std::vector<std::int64_t> ids;
};
struct CreateVirtualArgs {
  std::optional<std::int64_t> parent_id;
  std::string name;
};
struct CommentArgs {
  std::int64_t item_id = 0;
  std::string text;
  std::optional<std::array<float, 4>> rect;
};
struct StorageArgs {  // get, remove; set with its value
  std::string key;
  json::Value value;
};
struct FilesReadArgs {
  std::int64_t id = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
struct ExternalArgs {
  std::string url;
  std::string origin;  // normalised
};
struct NotifyArgs {
  std::string text;  // trimmed
};

using MethodArgs =
    std::variant<NoArgs, IdArgs, IdsArgs, QueryArgs, EventsArgs, RatingArgs, LabelArgs, TextArgs, TagsArgs,
                 FolderItemsArgs, CreateVirtualArgs, CommentArgs, StorageArgs, FilesReadArgs, ExternalArgs, NotifyArgs>;

// Reads the method's arguments in order, stopping at the first that fails,
// then makes its checks in order. The files.read length is judged by the read.
ApiResult<MethodArgs> read_method_args(PluginMethod m, ApiArgs args);

}  // namespace marlun::plugin
