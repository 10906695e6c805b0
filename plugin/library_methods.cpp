// The plugin API's handlers, one per method, and the rows that name them. A
// plugin sees the library as the user does with the locks closed: what a
// closed lock hides is missing, never refused as hidden.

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
#include "plugin/api_methods.hpp"
#include "plugin/api_results.hpp"
#include "plugin/registry.hpp"
#include "plugin/storage.hpp"

namespace marlun::plugin {

namespace {

using json::Value;
using P = PluginPermission;
using Ctx = MethodContext;

// Moves the value out of a core result, or turns the core's error into the plugin API's own kind.
// Handlers wrap each core call in this so that TRY can hand the error straight back to the page.
template <class T>
ApiResult<T> from_core(Result<T> r) {
  if (!r) return std::unexpected(plugin_error_from_core(r.error()));
  return std::move(*r);
}

// The same translation for core calls that report only success or failure.
ApiResult<void> from_core(Status r) {
  if (!r) return std::unexpected(plugin_error_from_core(r.error()));
  return {};
}

// A folder under a closed lock is as absent to a plugin as an item it hides:
// the library's "folderLocked" must not tell the two apart.
ApiResult<std::uint64_t> folder_change(Result<std::uint64_t> r) {
  // The kind alone is not enough, since InvalidArgument also covers ordinary bad input, so the
  // text is compared too. The match rests on the core using kFolderLockedText word for word; any
  // other error keeps its own meaning through from_core below.
  if (!r && r.error().is(CoreError::Kind::InvalidArgument) && r.error().text() == kFolderLockedText)
    return std::unexpected(PluginCallError::not_found());
  return from_core(std::move(r));
}

// Methods that take a list of ids filter it here and carry on with what is left, while methods on
// a single item call ensure_plugin_item_visible and fail. A list that ends up empty is not an
// error at this point.
ApiResult<std::vector<std::int64_t>> visible_ids(LibraryDb& db, std::span<const std::int64_t> ids) {
  return from_core(filter_unlocked_item_ids(db, ids));
}

// items.get, items.query and items.getSelected all build their answer here, so an item has the
// same shape in all three. The loader already fails with a plugin error, so from_core is not
// needed.
ApiResult<Value> items_value(LibraryDb& db, std::span<const std::int64_t> ids) {
  auto items = load_plugin_items(db, ids);
  if (!items) return std::unexpected(std::move(items.error()));
  return items_to_json(std::move(*items));
}

// JSON integers are held as signed 64-bit numbers, hence the cast from the core's unsigned count.
Value count_value(std::uint64_t n) { return Value(static_cast<std::int64_t>(n)); }

// ---- Reading ----

ApiResult<Value> app_info(Ctx& ctx, NoArgs&) {
  // The row for this method is marked as needing no library, so ctx.db may be null here and must
  // not be touched.
  return Value::object({{"version", std::string(kAppVersion)},
                        {"platform", std::string(kPlatformName)},
                        {"locale", ctx.host.language()},
                        {"theme", ctx.host.theme()}});
}

ApiResult<Value> items_get(Ctx& ctx, IdsArgs& a) { return items_value(*ctx.db, a.ids); }

ApiResult<Value> items_query(Ctx& ctx, QueryArgs& a) {
  // The query is used only for its ids and their order. The items themselves are loaded a second
  // time through items_value, so a page never sees the raw rows.
  auto rows = TRY(from_core(query_item_rows(*ctx.db, a.query, a.page.offset, a.page.limit)));
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (const ItemRow& row : rows) ids.push_back(row.id);
  return items_value(*ctx.db, ids);
}

// Takes no page, so the number is the total for the query, not the size of one items.query answer.
ApiResult<Value> items_count(Ctx& ctx, CountArgs& a) {
  auto n = TRY(from_core(run_count_query(*ctx.db, a.query)));
  return Value(n);
}

ApiResult<Value> items_events(Ctx& ctx, EventsArgs& a) {
  // The check comes before the load, so the history of an item behind a closed lock is never read
  // for the plugin. The other methods on one item follow the same order.
  TRY_VOID(ensure_plugin_item_visible(*ctx.db, a.item_id));
  auto events = TRY(from_core(load_item_events(*ctx.db, a.item_id, a.limit)));
  return events_to_json(std::move(events));
}

ApiResult<Value> items_get_selected(Ctx& ctx, NoArgs&) {
  std::vector<std::int64_t> ids = ctx.host.selected_ids();
  // A selection over the limit is cut, not refused: the first kMaxIdsPerCall ids stay, and one
  // that is 5 too long loses its last 5 without any sign in the answer.
  if (ids.size() > kMaxIdsPerCall) ids.resize(kMaxIdsPerCall);
  return items_value(*ctx.db, ids);
}

// Shared by the thumbnail and preview methods, which differ only in the kind they pass. The host
// builds the address from the id alone, so visibility has to be settled before it is asked.
ApiResult<Value> image_url(Ctx& ctx, std::string_view kind, std::int64_t id) {
  TRY_VOID(ensure_plugin_item_visible(*ctx.db, id));
  return Value(ctx.host.image_url(kind, id));
}
ApiResult<Value> items_thumbnail_url(Ctx& ctx, IdArgs& a) { return image_url(ctx, "thumb", a.id); }
ApiResult<Value> items_preview_url(Ctx& ctx, IdArgs& a) { return image_url(ctx, "preview", a.id); }

ApiResult<Value> comments_list(Ctx& ctx, ItemIdArgs& a) {
  TRY_VOID(ensure_plugin_item_visible(*ctx.db, a.item_id));
  auto comments = TRY(from_core(load_item_comments(*ctx.db, a.item_id, false)));
  return comments_to_json(std::move(comments));
}

// This and the next four methods follow one pattern: load the list, translate a core error, move
// the rows into JSON. None takes arguments or pages its answer, so the answer grows with the
// library.
ApiResult<Value> folders_sources(Ctx& ctx, NoArgs&) {
  auto rows = TRY(from_core(list_source_folders(*ctx.db)));
  return folder_sources_to_json(std::move(rows));
}

ApiResult<Value> folders_virtual(Ctx& ctx, NoArgs&) {
  auto rows = TRY(from_core(load_vfolder_tree(*ctx.db)));
  return vfolders_to_json(std::move(rows));
}

ApiResult<Value> folders_smart(Ctx& ctx, NoArgs&) {
  auto rows = TRY(from_core(load_smart_folders(*ctx.db)));
  return smart_folders_to_json(std::move(rows));
}

ApiResult<Value> tags_list(Ctx& ctx, NoArgs&) {
  auto rows = TRY(from_core(load_tag_infos(*ctx.db)));
  return tags_to_json(std::move(rows));
}

ApiResult<Value> tags_groups(Ctx& ctx, NoArgs&) {
  auto rows = TRY(from_core(load_tag_groups(*ctx.db)));
  return tag_groups_to_json(std::move(rows));
}

// ---- Writing ----

ApiResult<Value> items_set_rating(Ctx& ctx, RatingArgs& a) {
  // Only visible ids reach the write, and the count returned is what the core reports for those.
  // With 5 ids sent and 2 of them behind a closed lock, the core is handed 3, and the plugin is
  // not told about the other 2.
  auto ids = TRY(visible_ids(*ctx.db, a.ids));
  auto n = TRY(from_core(set_items_rating(*ctx.db, ids, a.rating)));
  return count_value(n);
}

ApiResult<Value> items_set_label(Ctx& ctx, LabelArgs& a) {
  auto ids = TRY(visible_ids(*ctx.db, a.ids));
  // The view points into a.label, which outlives the core call. A missing label is passed on as
  // nullopt rather than as an empty text, so the core can tell the two apart.
  std::optional<std::string_view> label;
  if (a.label) label = *a.label;
  auto n = TRY(from_core(set_items_label(*ctx.db, ids, label)));
  return count_value(n);
}

ApiResult<Value> items_set_title(Ctx& ctx, TitleArgs& a) {
  // One item, so a hidden one fails the call instead of being dropped as in the list methods. The
  // optional title is then passed on as a view, as for the label.
  TRY_VOID(ensure_plugin_item_visible(*ctx.db, a.id));
  std::optional<std::string_view> title;
  if (a.title) title = *a.title;
  TRY_VOID(from_core(set_item_title(*ctx.db, a.id, title)));
  return Value();
}

ApiResult<Value> items_set_note(Ctx& ctx, NoteArgs& a) {
  TRY_VOID(ensure_plugin_item_visible(*ctx.db, a.id));
  TRY_VOID(from_core(set_item_text_field(*ctx.db, a.id, ItemTextField::Note, a.note)));
  return Value();
}

ApiResult<Value> items_set_url(Ctx& ctx, UrlArgs& a) {
  TRY_VOID(ensure_plugin_item_visible(*ctx.db, a.id));
  // When a.kept holds nothing, an empty text is still written, so the call replaces the stored
  // address and does not leave the old one standing.
  TRY_VOID(from_core(set_item_text_field(*ctx.db, a.id, ItemTextField::Url, a.kept.value_or(std::string()))));
  return Value();
}

ApiResult<Value> items_add_tags(Ctx& ctx, TagsArgs& a) {
  // Adding and removing tags both filter the ids first, so a plugin cannot change the tags of an
  // item it cannot see.
  auto ids = TRY(visible_ids(*ctx.db, a.ids));
  auto n = TRY(from_core(add_tags_to_items(*ctx.db, ids, a.tags)));
  return count_value(n);
}

ApiResult<Value> items_remove_tags(Ctx& ctx, TagsArgs& a) {
  auto ids = TRY(visible_ids(*ctx.db, a.ids));
  auto n = TRY(from_core(remove_tags_from_items(*ctx.db, ids, a.tags)));
  return count_value(n);
}

ApiResult<Value> comments_add(Ctx& ctx, CommentArgs& a) {
  TRY_VOID(ensure_plugin_item_visible(*ctx.db, a.item_id));
  std::optional<CommentRegion> region;
  // The four numbers of the rectangle go into the region in the order they were given. Without a
  // rectangle the region stays empty and the comment is stored without one.
  if (a.rect) region = CommentRegion{(*a.rect)[0], (*a.rect)[1], (*a.rect)[2], (*a.rect)[3]};
  auto id = TRY(from_core(insert_comment(*ctx.db, a.item_id, a.text, region)));
  // Unlike the other item writes, which answer with a count or nothing, this one answers with the
  // id the insert returned.
  return Value(id);
}

// Serves both adding and removing, chosen by the flag. The membership result goes through
// folder_change, not from_core, so a locked folder reads as not found.
ApiResult<Value> folder_items(Ctx& ctx, FolderItemsArgs& a, bool add) {
  auto ids = TRY(visible_ids(*ctx.db, a.ids));
  auto n = TRY(folder_change(set_vfolder_membership(*ctx.db, a.vfolder_id, ids, add)));
  return count_value(n);
}
ApiResult<Value> folders_add_items(Ctx& ctx, FolderItemsArgs& a) { return folder_items(ctx, a, true); }
ApiResult<Value> folders_remove_items(Ctx& ctx, FolderItemsArgs& a) { return folder_items(ctx, a, false); }

ApiResult<Value> folders_create_virtual(Ctx& ctx, CreateVirtualArgs& a) {
  auto made = insert_vfolder(*ctx.db, a.parent_id, a.name);
  // The same rule as in folder_change, written out because this result carries a folder row and
  // not a count. The two must change together, and the error has to be looked at before made is
  // moved from.
  if (!made && made.error().is(CoreError::Kind::InvalidArgument) && made.error().text() == kFolderLockedText)
    return std::unexpected(PluginCallError::not_found());
  auto row = TRY(from_core(std::move(made)));
  return vfolder_result_to_json(std::move(row));
}

// ---- Files ----

ApiResult<Value> files_path(Ctx& ctx, IdArgs& a) {
  auto file = TRY(plugin_item_file_path(*ctx.db, a.id));
  return Value(file.path.string());
}

// The form used when the caller takes raw bytes. files_read below wraps it, so both forms read the
// same range in the same way.
ApiResult<std::string> files_read_bytes(Ctx& ctx, FilesReadArgs& a) {
  return plugin_read_item_file(*ctx.db, a.id, a.offset, a.length);
}

ApiResult<Value> files_read(Ctx& ctx, FilesReadArgs& a) {
  auto bytes = TRY(files_read_bytes(ctx, a));
  // The length counts the raw bytes, not the encoded text: 6 bytes read give a length of 6 and 8
  // characters of base64.
  return Value::object({{"length", static_cast<std::int64_t>(bytes.size())}, {"base64", base64_encode(bytes)}});
}

// ---- The main window ----

ApiResult<Value> ui_select(Ctx& ctx, IdsArgs& a) {
  // Hidden ids are dropped first. If none remain, the host is still called with an empty list.
  auto ids = TRY(visible_ids(*ctx.db, a.ids));
  ctx.host.select_items(std::move(ids));
  return Value();
}

ApiResult<Value> ui_open(Ctx& ctx, IdArgs& a) {
  TRY_VOID(ensure_plugin_item_visible(*ctx.db, a.id));
  ctx.host.open_item(a.id);
  return Value();
}

ApiResult<Value> ui_notify(Ctx& ctx, NotifyArgs& a) {
  // The id comes from the call's context and not from the arguments, so a plugin cannot notify
  // under another plugin's name.
  ctx.host.notify(ctx.plugin_id, a.text);
  return Value();
}

// The permissions that let library content reach a page. A new permission of that sort must be
// added here, or its holders will skip the address rule below.
bool reads_library(const PluginManifest& m) {
  return m.has(P::itemsRead) || m.has(P::foldersRead) || m.has(P::tagsRead) || m.has(P::filesPath) ||
         m.has(P::filesRead);
}

// A page that reads the library may only open addresses of origins the user
// approved, so what it read cannot leave in an address. Arguments that are no
// list hold no address.
ApiResult<void> check_address_rule(const PluginManifest& m, ApiArgs args) {
  // A plugin with none of the reading permissions is not bound to its origin list; ui.openExternal
  // still needs its own permission and valid arguments.
  if (!reads_library(m)) return {};
  const PluginCallError denied = PluginCallError::permission_denied("network");
  // Each refusal in this function gives the same "network" error, whatever the cause. The
  // arguments have not been parsed yet, so emptiness and type are tested before args[0] is read as
  // a string.
  if (args.empty() || !args[0].is_string() || !m.has(P::network)) return std::unexpected(denied);
  auto origin = check_open_external_url(args[0].as_string());
  if (!origin) return std::unexpected(denied);
  // The comparison is exact. It works because validation stores the approved origins in normal
  // form, so the origin of the address must come in that form too.
  for (const auto& approved : m.network)
    if (approved == *origin) return {};
  return std::unexpected(denied);
}

ApiResult<Value> ui_open_external(Ctx& ctx, ExternalArgs& a) {
  // The argument check parsed it already; the browser gets its normal form.
  auto url = net::Url::parse(a.url);
  if (!url) return std::unexpected(PluginCallError::invalid("URL: " + url.error()));
  ctx.host.open_external(url->text());
  return Value();
}

// ---- The plugin's own storage ----

ApiResult<Value> storage_get(Ctx& ctx, KeyArgs& a) {
  // The store is picked by the calling plugin's id, so the key can only name an entry of that
  // plugin. The storage methods use the registry and not ctx.db, which is why their rows work
  // without a library.
  return plugin_storage_get(ctx.registry.kv_for(ctx.plugin_id), a.key);
}

ApiResult<Value> storage_set(Ctx& ctx, StoreArgs& a) {
  // The value is moved out of the arguments, so a.value must not be used after this line.
  TRY_VOID(plugin_storage_set(ctx.registry.kv_for(ctx.plugin_id), a.key, std::move(a.value)));
  return Value();
}

ApiResult<Value> storage_remove(Ctx& ctx, KeyArgs& a) {
  TRY_VOID(plugin_storage_remove(ctx.registry.kv_for(ctx.plugin_id), a.key));
  return Value();
}

ApiResult<Value> storage_keys(Ctx& ctx, NoArgs&) {
  auto keys = TRY(plugin_storage_keys(ctx.registry.kv_for(ctx.plugin_id)));
  json::Array out;
  for (auto& k : keys) out.emplace_back(std::move(k));
  return Value(std::move(out));
}

// ---- The calling window itself ----

ApiResult<Value> shell_said(std::expected<void, std::string> done) {
  // The window reports a failure as plain text, which becomes the message of an invalid-call
  // error. Success answers with an empty value.
  if (!done) return std::unexpected(PluginCallError::invalid(std::move(done).error()));
  return Value();
}

ApiResult<Value> window_show(PluginWindow& w, NoArgs&) {
  auto done = w.show();
  // The page is told only if the window really was shown, and before done is moved from in the
  // return. window_hide keeps the same order.
  if (done) w.tell_page("pluginShow");
  return shell_said(std::move(done));
}

ApiResult<Value> window_hide(PluginWindow& w, NoArgs&) {
  auto done = w.hide();
  if (done) w.tell_page("pluginHide");
  return shell_said(std::move(done));
}

// The page hears of it first, even when the close then fails.
ApiResult<Value> window_close(PluginWindow& w, NoArgs&) {
  w.tell_page("beforeExit");
  return shell_said(w.close());
}

ApiResult<Value> window_set_title(PluginWindow& w, WindowTitleArgs& a) {
  // The title passes through plugin_window_title first, so the window never gets the page's text
  // directly.
  return shell_said(w.set_title(plugin_window_title(a.title)));
}

// Served without the library.
constexpr PluginMethodRow without_library(PluginMethodRow row) {
  // The row is taken by value and handed back changed, so these wrappers can be nested, as for
  // storage.keys, and the table can still be built at compile time.
  row.needs_library = false;
  return row;
}
constexpr PluginMethodRow not_on_page(PluginMethodRow row) {
  row.on_page = false;
  return row;
}
// Judged from the manifest before the arguments.
constexpr PluginMethodRow admitted_by(ApiResult<void> (*admit)(const PluginManifest&, ApiArgs), PluginMethodRow row) {
  // run_plugin_call runs this hook after the row's permission check and before it takes a call
  // slot, so a refusal here does not count against the plugin's limit. The hook gets the arguments
  // unparsed.
  row.admit = admit;
  return row;
}

// Marks a row as writing to the library; after such a call succeeds, run_plugin_call tells the
// host that the library changed.
constexpr Writes W = Writes::yes;

// A handler can be reached only through its row here. The row sets the public name and the
// permission, where std::nullopt means any active plugin may call it. Rows for storage and ui
// methods carry no W because they leave the library's content alone.
constexpr PluginMethodRow kRows[] = {
    without_library(method_row<app_info>("app.info", std::nullopt)),
    method_row<items_get_selected>("items.getSelected", P::itemsRead),
    method_row<items_get>("items.get", P::itemsRead),
    method_row<items_query>("items.query", P::itemsRead),
    method_row<items_count>("items.count", P::itemsRead),
    method_row<items_thumbnail_url>("items.thumbnailUrl", P::itemsRead),
    method_row<items_preview_url>("items.previewUrl", P::itemsRead),
    method_row<items_events>("items.events", P::itemsRead),
    method_row<items_set_rating>("items.setRating", P::itemsWriteMeta, W),
    method_row<items_set_label>("items.setLabel", P::itemsWriteMeta, W),
    method_row<items_set_title>("items.setTitle", P::itemsWriteMeta, W),
    method_row<items_set_note>("items.setNote", P::itemsWriteMeta, W),
    method_row<items_set_url>("items.setUrl", P::itemsWriteMeta, W),
    method_row<items_add_tags>("items.addTags", P::itemsWriteMeta, W),
    method_row<items_remove_tags>("items.removeTags", P::itemsWriteMeta, W),
    method_row<comments_list>("comments.list", P::itemsRead),
    method_row<comments_add>("comments.add", P::itemsWriteMeta, W),
    method_row<folders_virtual>("folders.virtual", P::foldersRead),
    method_row<folders_smart>("folders.smart", P::foldersRead),
    method_row<folders_sources>("folders.sources", P::foldersRead),
    method_row<folders_create_virtual>("folders.createVirtual", P::foldersOrganize, W),
    method_row<folders_add_items>("folders.addItems", P::foldersOrganize, W),
    method_row<folders_remove_items>("folders.removeItems", P::foldersOrganize, W),
    method_row<tags_list>("tags.list", P::tagsRead),
    method_row<tags_groups>("tags.groups", P::tagsRead),
    method_row<files_path>("files.path", P::filesPath),
    with_bytes<files_read_bytes>(method_row<files_read>("files.read", P::filesRead), "files.read(id, offset, length)"),
    method_row<ui_select>("ui.select", P::itemsRead),
    method_row<ui_open>("ui.open", P::itemsRead),
    method_row<ui_notify>("ui.notify", P::notifications),
    admitted_by(&check_address_rule, method_row<ui_open_external>("ui.openExternal", P::openExternal)),
    without_library(method_row<storage_get>("storage.get", std::nullopt)),
    without_library(method_row<storage_set>("storage.set", std::nullopt)),
    without_library(method_row<storage_remove>("storage.remove", std::nullopt)),
    // Answered, but not offered by the page's bridge.
    not_on_page(without_library(method_row<storage_keys>("storage.keys", std::nullopt))),
    window_row<window_show>("window.show"),
    window_row<window_hide>("window.hide"),
    window_row<window_close>("window.close"),
    window_row<window_set_title>("window.setTitle", "setTitle(title)"),
};

}  // namespace

// The table is a constant with static storage, so the span stays valid for the whole run of the
// program.
std::span<const PluginMethodRow> plugin_method_rows() { return kRows; }

}  // namespace marlun::plugin
