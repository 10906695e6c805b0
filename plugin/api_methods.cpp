#include "plugin/api_methods.hpp"

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/json/strict.hpp"

namespace marlun::plugin {

namespace {

using M = PluginMethod;
using P = PluginPermission;

}  // namespace

std::string_view plugin_method_name(PluginMethod m) { return kPluginMethodNames[static_cast<std::size_t>(m)]; }

ApiResult<PluginMethod> plugin_method_from_name(std::string_view name) {
  if (name.starts_with("window.") || name == "on" || name == "off")
    return std::unexpected(
        PluginCallError::invalid(fmt::format("{} is handled by the plugin window, not by plugin_call", name)));
  for (std::size_t i = 0; i < kPluginMethodNames.size(); ++i)
    if (kPluginMethodNames[i] == name) return static_cast<PluginMethod>(i);
  return std::unexpected(PluginCallError::invalid("unknown method " + json::debug_quoted(name)));
}

std::optional<PluginPermission> method_permission(PluginMethod m) {
  switch (m) {
    case M::appInfo:
    case M::storageGet:
    case M::storageSet:
    case M::storageRemove:
    case M::storageKeys:
      return std::nullopt;
    case M::itemsGet:
    case M::itemsQuery:
    case M::itemsCount:
    case M::itemsEvents:
    case M::itemsGetSelected:
    case M::itemsThumbnailUrl:
    case M::itemsPreviewUrl:
    case M::commentsList:
    case M::uiSelect:
    case M::uiOpen:
      return P::itemsRead;
    case M::foldersSources:
    case M::foldersVirtual:
    case M::foldersSmart:
      return P::foldersRead;
    case M::tagsList:
    case M::tagsGroups:
      return P::tagsRead;
    case M::itemsSetRating:
    case M::itemsSetLabel:
    case M::itemsSetTitle:
    case M::itemsSetNote:
    case M::itemsSetUrl:
    case M::itemsAddTags:
    case M::itemsRemoveTags:
    case M::commentsAdd:
      return P::itemsWriteMeta;
    case M::foldersAddItems:
    case M::foldersRemoveItems:
    case M::foldersCreateVirtual:
      return P::foldersOrganize;
    case M::filesPath:
      return P::filesPath;
    case M::filesRead:
      return P::filesRead;
    case M::uiOpenExternal:
      return P::openExternal;
    case M::uiNotify:
      return P::notifications;
  }
  return std::nullopt;
}

ApiResult<MethodArgs> read_method_args(PluginMethod m, ApiArgs args) {
  switch (m) {
    case M::appInfo:
    case M::itemsGetSelected:
    case M::tagsList:
    case M::tagsGroups:
    case M::foldersSources:
    case M::foldersVirtual:
    case M::foldersSmart:
    case M::storageKeys:
      return NoArgs{};
    case M::itemsGet:
    case M::uiSelect: {
      auto ids = TRY(read_ids_arg(args, 0, "ids"));
      TRY_VOID(check_id_count(ids));
      return IdsArgs{std::move(ids)};
    }
    case M::itemsQuery: {
      auto query = TRY(read_query_arg(args));
      auto offset = TRY(read_opt_int_arg(args, 1, "offset"));
      auto limit = TRY(read_opt_int_arg(args, 2, "limit"));
      auto page = TRY(query_page(offset, limit));
      return QueryArgs{std::move(query), page};
    }
    case M::itemsCount: {
      auto query = TRY(read_query_arg(args));
      return QueryArgs{std::move(query), {}};
    }
    case M::itemsEvents: {
      auto item_id = TRY(read_int_arg(args, 0, "itemId"));
      auto limit = TRY(read_opt_int_arg(args, 1, "limit"));
      auto n = TRY(events_limit(limit));
      return EventsArgs{item_id, n};
    }
    case M::itemsSetRating: {
      auto ids = TRY(read_ids_arg(args, 0, "ids"));
      auto rating = TRY(read_rating_arg(args, 1, "rating"));
      TRY_VOID(check_id_count(ids));
      TRY_VOID(check_rating(rating));
      return RatingArgs{std::move(ids), rating};
    }
    case M::itemsSetLabel: {
      auto ids = TRY(read_ids_arg(args, 0, "ids"));
      auto label = TRY(read_opt_text_arg(args, 1, "label"));
      TRY_VOID(check_id_count(ids));
      return LabelArgs{std::move(ids), std::move(label)};
    }
    case M::itemsSetTitle: {
      auto id = TRY(read_int_arg(args, 0, "id"));
      auto title = TRY(read_opt_text_arg(args, 1, "title"));
      if (title) TRY_VOID(check_text_length("title", *title, 1000));
      return TextArgs{id, std::move(title)};
    }
    case M::itemsSetNote: {
      auto id = TRY(read_int_arg(args, 0, "id"));
      auto note = TRY(read_text_arg(args, 1, "note"));
      TRY_VOID(check_text_length("note", note, 65536));
      return TextArgs{id, std::move(note)};
    }
    case M::itemsSetUrl: {
      auto id = TRY(read_int_arg(args, 0, "id"));
      auto url = TRY(read_text_arg(args, 1, "url"));
      auto kept = TRY(item_url_value(url));
      return TextArgs{id, std::move(kept)};
    }
    case M::itemsAddTags:
    case M::itemsRemoveTags: {
      auto ids = TRY(read_ids_arg(args, 0, "ids"));
      auto tags = TRY(read_tags_arg(args, 1, "tags"));
      TRY_VOID(check_id_count(ids));
      TRY_VOID(validate_tag_names(tags));
      return TagsArgs{std::move(ids), std::move(tags)};
    }
    case M::itemsThumbnailUrl:
    case M::itemsPreviewUrl:
    case M::filesPath:
    case M::uiOpen: {
      auto id = TRY(read_int_arg(args, 0, "id"));
      return IdArgs{id};
    }
    case M::commentsList: {
      auto id = TRY(read_int_arg(args, 0, "itemId"));
      return IdArgs{id};
    }
    case M::foldersAddItems:
    case M::foldersRemoveItems: {
      auto vfolder_id = TRY(read_int_arg(args, 0, "vfolderId"));
      auto ids = TRY(read_ids_arg(args, 1, "ids"));
      TRY_VOID(check_id_count(ids));
      return FolderItemsArgs{vfolder_id, std::move(ids)};
    }
    case M::foldersCreateVirtual: {
      auto parent_id = TRY(read_opt_int_arg(args, 0, "parentId"));
      auto name = TRY(read_text_arg(args, 1, "name"));
      TRY_VOID(check_text_length("name", name, 1000));
      return CreateVirtualArgs{parent_id, std::move(name)};
    }
    case M::commentsAdd: {
      auto item_id = TRY(read_int_arg(args, 0, "itemId"));
      auto text = TRY(read_text_arg(args, 1, "text"));
      auto rect = TRY(read_rect_arg(args, 2, "rect"));
      if (rect) TRY_VOID(check_comment_rect(*rect));
      return CommentArgs{item_id, std::move(text), rect};
    }
    case M::storageGet:
    case M::storageRemove: {
      auto key = TRY(read_text_arg(args, 0, "key"));
      return StorageArgs{std::move(key), {}};
    }
    case M::storageSet: {
      auto key = TRY(read_text_arg(args, 0, "key"));
      auto value = TRY(read_value_arg(args, 1, "value"));
      return StorageArgs{std::move(key), std::move(value)};
    }
    case M::filesRead: {
      auto id = TRY(read_int_arg(args, 0, "id"));
      auto offset = TRY(read_uint_arg(args, 1, "offset"));
      auto length = TRY(read_uint_arg(args, 2, "length"));
      return FilesReadArgs{id, offset, length};
    }
    case M::uiOpenExternal: {
      auto url = TRY(read_text_arg(args, 0, "url"));
      auto origin = TRY(check_open_external_url(url));
      return ExternalArgs{std::move(url), std::move(origin)};
    }
    case M::uiNotify: {
      auto text = TRY(read_text_arg(args, 0, "text"));
      auto shown = TRY(notification_text(text));
      return NotifyArgs{std::move(shown)};
    }
  }
  return NoArgs{};
}

}  // namespace marlun::plugin
