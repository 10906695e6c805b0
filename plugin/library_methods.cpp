#include "plugin/library_methods.hpp"

#include <utility>

#include "core/base/base64.hpp"
#include "core/base/error.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/folders.hpp"
#include "core/editing/catalog_services.hpp"
#include "core/editing/item_comments.hpp"
#include "core/editing/item_edits.hpp"
#include "core/editing/ratings.hpp"
#include "core/editing/tag_groups.hpp"
#include "core/editing/tags.hpp"
#include "core/editing/vfolders.hpp"
#include "core/net/url.hpp"
#include "core/query/query.hpp"
#include "core/query/smart_folders.hpp"
#include "plugin/api_results.hpp"
#include "plugin/dispatch.hpp"

namespace marlun::plugin {

namespace {

using M = PluginMethod;
using json::Value;

template <class T>
ApiResult<T> from_core(Result<T> r) {
  if (!r) return std::unexpected(plugin_error_from_core(r.error()));
  return std::move(*r);
}

ApiResult<void> from_core(Status r) {
  if (!r) return std::unexpected(plugin_error_from_core(r.error()));
  return {};
}

// A folder under a closed lock is as absent to a plugin as an item it hides:
// the library's "folderLocked" must not tell the two apart.
ApiResult<std::uint64_t> folder_change(Result<std::uint64_t> r) {
  if (!r && r.error().is(CoreError::Kind::InvalidArgument) && r.error().text() == kFolderLockedText)
    return std::unexpected(PluginCallError::not_found());
  return from_core(std::move(r));
}

ApiResult<std::vector<std::int64_t>> visible_ids(LibraryDb& db, std::span<const std::int64_t> ids) {
  return from_core(filter_unlocked_item_ids(db, ids));
}

ApiResult<Value> items_value(LibraryDb& db, std::span<const std::int64_t> ids) {
  auto items = load_plugin_items(db, ids);
  if (!items) return std::unexpected(std::move(items.error()));
  return items_to_json(std::move(*items));
}

Value count_value(std::uint64_t n) { return Value(static_cast<std::int64_t>(n)); }

ApiResult<Value> run_method(LibraryDb& db, PluginHost& host, std::string_view plugin_id, M method, MethodArgs& read) {
  switch (method) {
    case M::appInfo:
      return Value::object({{"version", std::string(kAppVersion)},
                            {"platform", std::string(kPlatformName)},
                            {"locale", host.language()},
                            {"theme", host.theme()}});
    case M::itemsGet:
      return items_value(db, std::get<IdsArgs>(read).ids);
    case M::itemsQuery: {
      auto& a = std::get<QueryArgs>(read);
      auto rows = TRY(from_core(query_item_rows(db, a.query, a.page.offset, a.page.limit)));
      std::vector<std::int64_t> ids;
      ids.reserve(rows.size());
      for (const ItemRow& row : rows) ids.push_back(row.id);
      return items_value(db, ids);
    }
    case M::itemsCount: {
      auto n = TRY(from_core(run_count_query(db, std::get<QueryArgs>(read).query)));
      return Value(n);
    }
    case M::itemsEvents: {
      auto& a = std::get<EventsArgs>(read);
      TRY_VOID(ensure_plugin_item_visible(db, a.item_id));
      auto events = TRY(from_core(load_item_events(db, a.item_id, a.limit)));
      return events_to_json(std::move(events));
    }
    case M::itemsGetSelected: {
      std::vector<std::int64_t> ids = host.selected_ids();
      if (ids.size() > kMaxIdsPerCall) ids.resize(kMaxIdsPerCall);
      return items_value(db, ids);
    }
    case M::itemsThumbnailUrl:
    case M::itemsPreviewUrl: {
      const std::int64_t id = std::get<IdArgs>(read).id;
      TRY_VOID(ensure_plugin_item_visible(db, id));
      return Value(host.image_url(method == M::itemsThumbnailUrl ? "thumb" : "preview", id));
    }
    case M::commentsList: {
      const std::int64_t id = std::get<IdArgs>(read).id;
      TRY_VOID(ensure_plugin_item_visible(db, id));
      auto comments = TRY(from_core(load_item_comments(db, id, false)));
      return comments_to_json(std::move(comments));
    }
    case M::foldersSources: {
      auto rows = TRY(from_core(list_source_folders(db)));
      return folder_sources_to_json(std::move(rows));
    }
    case M::foldersVirtual: {
      auto rows = TRY(from_core(load_vfolder_tree(db)));
      return vfolders_to_json(std::move(rows));
    }
    case M::foldersSmart: {
      auto rows = TRY(from_core(load_smart_folders(db)));
      return smart_folders_to_json(std::move(rows));
    }
    case M::tagsList: {
      auto rows = TRY(from_core(load_tag_infos(db)));
      return tags_to_json(std::move(rows));
    }
    case M::tagsGroups: {
      auto rows = TRY(from_core(load_tag_groups(db)));
      return tag_groups_to_json(std::move(rows));
    }

    case M::itemsSetRating: {
      auto& a = std::get<RatingArgs>(read);
      auto ids = TRY(visible_ids(db, a.ids));
      auto n = TRY(from_core(set_items_rating(db, ids, a.rating)));
      return count_value(n);
    }
    case M::itemsSetLabel: {
      auto& a = std::get<LabelArgs>(read);
      auto ids = TRY(visible_ids(db, a.ids));
      std::optional<std::string_view> label;
      if (a.label) label = *a.label;
      auto n = TRY(from_core(set_items_label(db, ids, label)));
      return count_value(n);
    }
    case M::itemsSetTitle:
    case M::itemsSetNote:
    case M::itemsSetUrl: {
      auto& a = std::get<TextArgs>(read);
      TRY_VOID(ensure_plugin_item_visible(db, a.id));
      if (method == M::itemsSetTitle) {
        std::optional<std::string_view> title;
        if (a.text) title = *a.text;
        TRY_VOID(from_core(set_item_title(db, a.id, title)));
      } else {
        const ItemTextField field = method == M::itemsSetNote ? ItemTextField::Note : ItemTextField::Url;
        TRY_VOID(from_core(set_item_text_field(db, a.id, field, a.text.value_or(std::string()))));
      }
      return Value();
    }
    case M::itemsAddTags:
    case M::itemsRemoveTags: {
      auto& a = std::get<TagsArgs>(read);
      auto ids = TRY(visible_ids(db, a.ids));
      auto n = TRY(from_core(method == M::itemsAddTags ? add_tags_to_items(db, ids, a.tags)
                                                       : remove_tags_from_items(db, ids, a.tags)));
      return count_value(n);
    }
    case M::commentsAdd: {
      auto& a = std::get<CommentArgs>(read);
      TRY_VOID(ensure_plugin_item_visible(db, a.item_id));
      std::optional<CommentRegion> region;
      if (a.rect) region = CommentRegion{(*a.rect)[0], (*a.rect)[1], (*a.rect)[2], (*a.rect)[3]};
      auto id = TRY(from_core(insert_comment(db, a.item_id, a.text, region)));
      return Value(id);
    }
    case M::foldersAddItems:
    case M::foldersRemoveItems: {
      auto& a = std::get<FolderItemsArgs>(read);
      auto ids = TRY(visible_ids(db, a.ids));
      auto n = TRY(folder_change(set_vfolder_membership(db, a.vfolder_id, ids, method == M::foldersAddItems)));
      return count_value(n);
    }
    case M::foldersCreateVirtual: {
      auto& a = std::get<CreateVirtualArgs>(read);
      auto made = insert_vfolder(db, a.parent_id, a.name);
      if (!made && made.error().is(CoreError::Kind::InvalidArgument) && made.error().text() == kFolderLockedText)
        return std::unexpected(PluginCallError::not_found());
      auto row = TRY(from_core(std::move(made)));
      return vfolder_result_to_json(std::move(row));
    }

    case M::filesPath: {
      auto file = TRY(plugin_item_file_path(db, std::get<IdArgs>(read).id));
      return Value(file.path.string());
    }
    case M::filesRead: {
      auto& a = std::get<FilesReadArgs>(read);
      auto bytes = TRY(plugin_read_item_file(db, a.id, a.offset, a.length));
      return Value::object({{"length", static_cast<std::int64_t>(bytes.size())}, {"base64", base64_encode(bytes)}});
    }

    case M::uiSelect: {
      auto ids = TRY(visible_ids(db, std::get<IdsArgs>(read).ids));
      host.select_items(std::move(ids));
      return Value();
    }
    case M::uiOpen: {
      const std::int64_t id = std::get<IdArgs>(read).id;
      TRY_VOID(ensure_plugin_item_visible(db, id));
      host.open_item(id);
      return Value();
    }
    case M::uiNotify:
      host.notify(plugin_id, std::get<NotifyArgs>(read).text);
      return Value();
    case M::uiOpenExternal: {
      // The argument check parsed it already; the browser gets its normal form.
      auto url = net::Url::parse(std::get<ExternalArgs>(read).url);
      if (!url) return std::unexpected(PluginCallError::invalid("URL: " + url.error()));
      host.open_external(url->text());
      return Value();
    }

    case M::storageGet:
    case M::storageSet:
    case M::storageRemove:
    case M::storageKeys:
      break;
  }
  return std::unexpected(PluginCallError::invalid("unknown method " + std::string(plugin_method_name(method))));
}

}  // namespace

ApiResult<json::Value> run_plugin_library_method(LibraryDb& db, PluginHost& host, std::string_view plugin_id,
                                                 PluginMethod method, ApiArgs args) {
  auto read = TRY(read_method_args(method, args));
  return run_method(db, host, plugin_id, method, read);
}

ApiResult<json::Value> dispatch_plugin_call(LibraryDb& db, PluginRegistry& registry, PluginHost& host,
                                            std::string_view plugin_id, std::string_view method,
                                            const json::Value& args) {
  return dispatch_plugin_call(registry, plugin_id, method, args,
                              [&](const PluginManifest&, PluginMethod m, ApiArgs list) {
                                return run_plugin_library_method(db, host, plugin_id, m, list);
                              });
}

ApiResult<std::string> plugin_files_read(LibraryDb& db, PluginRegistry& registry, std::string_view plugin_id,
                                         std::int64_t item_id, std::uint64_t offset, std::uint64_t length) {
  auto manifest = TRY(registry.get_active(plugin_id));
  if (!manifest.has(PluginPermission::filesRead))
    return std::unexpected(
        PluginCallError::permission_denied(std::string(permission_name(PluginPermission::filesRead))));
  TRY_VOID(registry.begin_call(plugin_id));
  struct Release {
    PluginRegistry& registry;
    std::string_view id;
    ~Release() { registry.end_call(id); }
  } release{registry, plugin_id};
  return plugin_read_item_file(db, item_id, offset, length);
}

}  // namespace marlun::plugin
