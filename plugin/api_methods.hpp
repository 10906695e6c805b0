#pragma once
// The plugin API's methods, one row each: the name, the permission it needs,
// whether it writes, where it may be called from and whether the page's
// bridge offers it, its arguments as a typed record read by a field table,
// and its handlers: JSON, raw bytes where the caller takes them, or the
// calling window's own. The rows themselves stand beside their handlers in
// library_methods.cpp. The gate (dispatch.hpp), the page's method list and
// the inspector's rule all read the rows; past them only the gate's raw file
// reads name a method ("files.read"), and plugin_method_from_name the
// plugin window's own names ("window.*", "on", "off").

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/json/strict.hpp"
#include "plugin/api_args.hpp"
#include "plugin/manifest.hpp"
#include "plugin/text_counts.hpp"

namespace marlun::plugin {

// The window a call came from, for the methods of the window itself; used
// only inside PluginHost::on_window. Failures are the shell's own texts.
class PluginWindow {
 public:
  virtual ~PluginWindow() = default;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  virtual std::expected<void, std::string> close() = 0;
  virtual std::expected<void, std::string> set_title(std::string_view title) = 0;
  // An event with a null payload to the window's page; a page gone loses it.
  virtual void tell_page(std::string_view event) = 0;
};
using WindowWork = std::function<ApiResult<json::Value>(PluginWindow&)>;

// What the methods reach of the application's windows; safe from any thread.
// Nothing it does reports back: a lost event does not fail the call.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  // A copy taken when the call began, in selection order.
  virtual std::vector<std::int64_t> selected_ids() = 0;
  virtual void select_items(std::vector<std::int64_t> ids) = 0;
  virtual void open_item(std::int64_t item_id) = 0;
  virtual void notify(std::string_view plugin_id, std::string_view text) = 0;
  // An https address already checked.
  virtual void open_external(std::string_view url) = 0;
  virtual std::string language() = 0;
  virtual std::string theme() = 0;
  // kind "thumb" or "preview".
  virtual std::string image_url(std::string_view kind, std::int64_t item_id) = 0;
  // A writing method succeeded; told once the call has given back its slot.
  virtual void library_changed() = 0;
  // Runs `work` where the calling window lives and waits for its answer
  // ("window not found" once the window is gone); none when the call comes
  // from no window of the plugin.
  virtual std::optional<ApiResult<json::Value>> on_window(WindowWork) { return std::nullopt; }
};

class PluginRegistry;

// What a handler works on.
struct MethodContext {
  LibraryDb* db = nullptr;  // none: the methods that need a library are refused
  PluginHost& host;
  const PluginRegistry& registry;  // the calling plugin's storage
  std::string_view plugin_id;
};

// ---- Each method's arguments, read in position order by its table ----

struct NoArgs {};
struct IdArgs {  // thumbnailUrl, previewUrl, files.path, ui.open
  std::int64_t id = 0;
};
struct ItemIdArgs {  // comments.list
  std::int64_t item_id = 0;
};
struct IdsArgs {  // items.get, ui.select
  std::vector<std::int64_t> ids;
};
struct QueryArgs {
  records::ItemQuery query;
  std::optional<std::int64_t> offset, limit;
  QueryPage page;  // from offset and limit
};
struct CountArgs {
  records::ItemQuery query;
};
struct EventsArgs {
  std::int64_t item_id = 0;
  std::optional<std::int64_t> limit_arg;
  std::int64_t limit = 100;  // from limit_arg
};
struct RatingArgs {
  std::vector<std::int64_t> ids;
  std::uint8_t rating = 0;
};
struct LabelArgs {
  std::vector<std::int64_t> ids;
  std::optional<std::string> label;  // none removes it
};
struct TitleArgs {
  std::int64_t id = 0;
  std::optional<std::string> title;  // none clears it
};
struct NoteArgs {
  std::int64_t id = 0;
  std::string note;
};
struct UrlArgs {
  std::int64_t id = 0;
  std::string url;
  std::optional<std::string> kept;  // trimmed; none clears the link
};
struct TagsArgs {  // addTags, removeTags
  std::vector<std::int64_t> ids;
  std::vector<std::string> tags;
};
struct FolderItemsArgs {  // addItems, removeItems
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
struct KeyArgs {  // storage.get, storage.remove
  std::string key;
};
struct StoreArgs {
  std::string key;
  json::Value value;
};
struct FilesReadArgs {
  std::int64_t id = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // judged by the read
};
struct ExternalArgs {
  std::string url;
  std::string origin;  // normalised
};
struct NotifyArgs {
  std::string text;  // trimmed
};
struct WindowTitleArgs {
  std::string title;  // as sent; the handler keeps what a title may hold
};

template <auto Member, auto Read>
constexpr auto arg(std::string_view name) {
  return json::field<Member, Read>(name);
}

constexpr auto plugin_args(const NoArgs*) { return json::record<NoArgs>("no arguments"); }
constexpr auto plugin_args(const IdArgs*) { return json::record<IdArgs>("id", arg<&IdArgs::id, json::read_i64>("id")); }
constexpr auto plugin_args(const ItemIdArgs*) {
  return json::record<ItemIdArgs>("itemId", arg<&ItemIdArgs::item_id, json::read_i64>("itemId"));
}
constexpr auto plugin_args(const IdsArgs*) {
  return json::record<IdsArgs>("ids", arg<&IdsArgs::ids, json::read_list<json::read_i64>>("ids"));
}
constexpr auto plugin_args(const QueryArgs*) {
  using A = QueryArgs;
  return json::record<A>("query, offset, limit", arg<&A::query, records::deserialize_item_query>("query"),
                         arg<&A::offset, json::read_optional<json::read_i64>>("offset"),
                         arg<&A::limit, json::read_optional<json::read_i64>>("limit"));
}
constexpr auto plugin_args(const CountArgs*) {
  return json::record<CountArgs>("query", arg<&CountArgs::query, records::deserialize_item_query>("query"));
}
constexpr auto plugin_args(const EventsArgs*) {
  using A = EventsArgs;
  return json::record<A>("itemId, limit", arg<&A::item_id, json::read_i64>("itemId"),
                         arg<&A::limit_arg, json::read_optional<json::read_i64>>("limit"));
}
constexpr auto plugin_args(const RatingArgs*) {
  using A = RatingArgs;
  return json::record<A>("ids, rating", arg<&A::ids, json::read_list<json::read_i64>>("ids"),
                         arg<&A::rating, json::read_u8>("rating"));
}
constexpr auto plugin_args(const LabelArgs*) {
  using A = LabelArgs;
  return json::record<A>("ids, label", arg<&A::ids, json::read_list<json::read_i64>>("ids"),
                         arg<&A::label, json::read_optional<json::read_string>>("label"));
}
constexpr auto plugin_args(const TitleArgs*) {
  using A = TitleArgs;
  return json::record<A>("id, title", arg<&A::id, json::read_i64>("id"),
                         arg<&A::title, json::read_optional<json::read_string>>("title"));
}
constexpr auto plugin_args(const NoteArgs*) {
  using A = NoteArgs;
  return json::record<A>("id, note", arg<&A::id, json::read_i64>("id"), arg<&A::note, json::read_string>("note"));
}
constexpr auto plugin_args(const UrlArgs*) {
  using A = UrlArgs;
  return json::record<A>("id, url", arg<&A::id, json::read_i64>("id"), arg<&A::url, json::read_string>("url"));
}
constexpr auto plugin_args(const TagsArgs*) {
  using A = TagsArgs;
  return json::record<A>("ids, tags", arg<&A::ids, json::read_list<json::read_i64>>("ids"),
                         arg<&A::tags, json::read_list<json::read_string>>("tags"));
}
constexpr auto plugin_args(const FolderItemsArgs*) {
  using A = FolderItemsArgs;
  return json::record<A>("vfolderId, ids", arg<&A::vfolder_id, json::read_i64>("vfolderId"),
                         arg<&A::ids, json::read_list<json::read_i64>>("ids"));
}
constexpr auto plugin_args(const CreateVirtualArgs*) {
  using A = CreateVirtualArgs;
  return json::record<A>("parentId, name", arg<&A::parent_id, json::read_optional<json::read_i64>>("parentId"),
                         arg<&A::name, json::read_string>("name"));
}
constexpr auto plugin_args(const CommentArgs*) {
  using A = CommentArgs;
  return json::record<A>("itemId, text, rect", arg<&A::item_id, json::read_i64>("itemId"),
                         arg<&A::text, json::read_string>("text"), arg<&A::rect, read_rect>("rect"));
}
constexpr auto plugin_args(const KeyArgs*) {
  return json::record<KeyArgs>("key", arg<&KeyArgs::key, json::read_string>("key"));
}
constexpr auto plugin_args(const StoreArgs*) {
  using A = StoreArgs;
  return json::record<A>("key, value", arg<&A::key, json::read_string>("key"), arg<&A::value, json::read_any>("value"));
}
constexpr auto plugin_args(const FilesReadArgs*) {
  using A = FilesReadArgs;
  return json::record<A>("id, offset, length", arg<&A::id, json::read_i64>("id"),
                         arg<&A::offset, json::read_u64>("offset"), arg<&A::length, json::read_u64>("length"));
}
constexpr auto plugin_args(const ExternalArgs*) {
  return json::record<ExternalArgs>("url", arg<&ExternalArgs::url, json::read_string>("url"));
}
constexpr auto plugin_args(const NotifyArgs*) {
  return json::record<NotifyArgs>("text", arg<&NotifyArgs::text, json::read_string>("text"));
}
constexpr auto plugin_args(const WindowTitleArgs*) {
  return json::record<WindowTitleArgs>("title", arg<&WindowTitleArgs::title, json::read_string>("title"));
}

// The checks a record makes once all of its arguments are read, in order;
// some also fill in what the reading gives (a page, a trimmed text).
template <class A>
ApiResult<void> check_plugin_args(A&) {
  return {};
}
ApiResult<void> check_plugin_args(IdsArgs& a);
ApiResult<void> check_plugin_args(QueryArgs& a);
ApiResult<void> check_plugin_args(EventsArgs& a);
ApiResult<void> check_plugin_args(RatingArgs& a);
ApiResult<void> check_plugin_args(LabelArgs& a);
ApiResult<void> check_plugin_args(TitleArgs& a);
ApiResult<void> check_plugin_args(NoteArgs& a);
ApiResult<void> check_plugin_args(UrlArgs& a);
ApiResult<void> check_plugin_args(TagsArgs& a);
ApiResult<void> check_plugin_args(FolderItemsArgs& a);
ApiResult<void> check_plugin_args(CreateVirtualArgs& a);
ApiResult<void> check_plugin_args(CommentArgs& a);
ApiResult<void> check_plugin_args(ExternalArgs& a);
ApiResult<void> check_plugin_args(NotifyArgs& a);

// Reads the arguments in position order, a position past the end as null,
// stopping at the first that fails ("argument <name>: <reason>").
template <class A>
ApiResult<A> read_plugin_fields(ApiArgs args) {
  static constexpr auto kTable = plugin_args(static_cast<const A*>(nullptr));
  static const json::Value kNull;
  A out{};
  for (std::size_t i = 0; i < kTable.fields.size(); ++i) {
    const auto& field = kTable.fields[i];
    if (auto read = field.read(out, i < args.size() ? args[i] : kNull, kNoPlace); !read)
      return std::unexpected(
          PluginCallError::invalid("argument " + std::string(field.key) + ": " + read.error().reason));
  }
  return out;
}

// The reading, then the record's checks.
template <class A>
ApiResult<A> read_plugin_args(ApiArgs args) {
  A out = TRY(read_plugin_fields<A>(args));
  TRY_VOID(check_plugin_args(out));
  return out;
}

// ---- The rows ----

// Where a method may be called from.
enum class MethodReach : std::uint8_t {
  anyView,  // a plugin's windows and its inspector view
  window,   // its windows only: the methods of the window itself, run by the application
};

struct PluginMethodRow {
  std::string_view name;
  std::optional<PluginPermission> permission;
  bool writes = false;
  MethodReach reach = MethodReach::anyView;
  bool on_page = true;  // the page's bridge offers it
  bool needs_library = true;
  // Reads and checks the arguments alone.
  ApiResult<void> (*read)(ApiArgs) = nullptr;
  // Reads, checks, runs; none for the window's methods.
  ApiResult<json::Value> (*run)(MethodContext&, ApiArgs) = nullptr;
  // In place of `run` where the caller hands bytes on as they are.
  ApiResult<std::string> (*run_bytes)(MethodContext&, ApiArgs, std::string_view refusal) = nullptr;
  // The window's own methods, on the calling window.
  ApiResult<json::Value> (*run_window)(PluginWindow&, ApiArgs, std::string_view refusal) = nullptr;
  // Where `run_bytes` or `run_window` runs, the one text of every fault of
  // the arguments; those read arguments that are no list as none.
  std::string_view args_refusal;
  // The arguments' shape as `run_bytes` reads it, judged before the permission.
  ApiResult<void> (*read_bytes)(ApiArgs, std::string_view refusal) = nullptr;
  // A check of the call from the manifest, before its arguments are looked
  // at; `args` is empty when they are no list.
  ApiResult<void> (*admit)(const PluginManifest&, ApiArgs) = nullptr;
};

namespace detail {
template <class F>
struct handler_of;
template <class R, class On, class A>
struct handler_of<R (*)(On&, A&)> {
  using args = A;
};
template <auto Handle>
using args_of = typename handler_of<decltype(Handle)>::args;
template <class A>
ApiResult<void> read_only(ApiArgs args) {
  if (auto read = read_plugin_args<A>(args); !read) return std::unexpected(std::move(read.error()));
  return {};
}
template <class A>
ApiResult<A> read_refusing(ApiArgs args, std::string_view refusal) {
  auto read = read_plugin_fields<A>(args);
  if (!read && !refusal.empty()) return std::unexpected(PluginCallError::invalid(std::string(refusal)));
  if (!read) return std::unexpected(std::move(read.error()));
  TRY_VOID(check_plugin_args(*read));
  return read;
}
template <class A>
ApiResult<void> read_only_refusing(ApiArgs args, std::string_view refusal) {
  if (auto read = read_refusing<A>(args, refusal); !read) return std::unexpected(std::move(read.error()));
  return {};
}
template <auto Handle>
ApiResult<json::Value> read_and_run(MethodContext& ctx, ApiArgs args) {
  auto read = TRY(read_plugin_args<args_of<Handle>>(args));
  return Handle(ctx, read);
}
template <auto Handle>
ApiResult<std::string> read_and_run_bytes(MethodContext& ctx, ApiArgs args, std::string_view refusal) {
  auto read = TRY(read_refusing<args_of<Handle>>(args, refusal));
  return Handle(ctx, read);
}
template <auto Handle>
ApiResult<json::Value> read_and_run_window(PluginWindow& window, ApiArgs args, std::string_view refusal) {
  auto read = TRY(read_refusing<args_of<Handle>>(args, refusal));
  return Handle(window, read);
}
}  // namespace detail

enum class Writes : bool { no, yes };

// A row whose arguments are the handler's record.
template <auto Handle>
constexpr PluginMethodRow method_row(std::string_view name, std::optional<PluginPermission> permission,
                                     Writes writes = Writes::no) {
  PluginMethodRow row;
  row.name = name;
  row.permission = permission;
  row.writes = writes == Writes::yes;
  row.read = &detail::read_only<detail::args_of<Handle>>;
  row.run = &detail::read_and_run<Handle>;
  return row;
}

// The row also answers bytes, by `Handle` on the same record.
template <auto Handle>
constexpr PluginMethodRow with_bytes(PluginMethodRow row, std::string_view refusal) {
  row.run_bytes = &detail::read_and_run_bytes<Handle>;
  row.read_bytes = &detail::read_only_refusing<detail::args_of<Handle>>;
  row.args_refusal = refusal;
  return row;
}

// A method of the plugin's window itself, run on the calling window; never
// for an inspector view, and needing no library.
template <auto Handle>
constexpr PluginMethodRow window_row(std::string_view name, std::string_view refusal = {}) {
  PluginMethodRow row;
  row.name = name;
  row.reach = MethodReach::window;
  row.needs_library = false;
  row.read = &detail::read_only<detail::args_of<Handle>>;
  row.run_window = &detail::read_and_run_window<Handle>;
  row.args_refusal = refusal;
  return row;
}

// Every method, in the order the page's bridge lists them; a namespace's
// methods stand together.
std::span<const PluginMethodRow> plugin_method_rows();
const PluginMethodRow* find_plugin_method(std::string_view name);

// The refusal of a window method asked of a caller without a window.
PluginCallError handled_by_the_window(std::string_view name);

// The row a call names, for a caller that runs no window's methods.
// "window.*", "on" and "off" belong to the plugin window; any other unknown
// name is "unknown method \"…\"". Both invalid.
ApiResult<const PluginMethodRow*> plugin_method_from_name(std::string_view name);
// Whether the name lies in the namespace of the window's own methods.
bool in_window_namespace(std::string_view name);

// An inspector view may call a name in the namespace of a method it may
// call, known or not: an unknown one then fails as unknown.
bool inspector_may_call(std::string_view name);

// The page's bridge's methods, as the JSON the bridge reads: one
// [namespace, [name, ...], callable from an inspector] per namespace.
std::string page_method_list();

}  // namespace marlun::plugin
