/*
 * Checks and completes the typed arguments of plugin calls, and answers questions about method
 * names from the row table. read_plugin_args fills a record first and then calls the matching
 * check here, so the checks can count on every field having been read. The name functions scan
 * plugin_method_rows in table order, and page_method_list also depends on that order for its
 * grouping.
 */
#include "plugin/api_methods.hpp"

#include <fmt/format.h>

#include "core/json/writer.hpp"

namespace marlun::plugin {

namespace {

// "items." of "items.get"; empty for a name without a namespace.
std::string_view namespace_of(std::string_view name) {
  // The dot stays in the result, so "items." matches "items.get" but not "itemsets.get". Only the
  // first dot counts: "a.b.c" gives "a.".
  const std::size_t dot = name.find('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(0, dot + 1);
}

// Whether the name lies in the namespace of a method of that reach.
bool in_namespace_of(std::string_view name, MethodReach reach) {
  for (const PluginMethodRow& row : plugin_method_rows()) {
    if (row.reach != reach) continue;
    // Every string starts with an empty prefix, so without the empty test a single row with no dot
    // would match all names.
    const std::string_view space = namespace_of(row.name);
    if (!space.empty() && name.starts_with(space)) return true;
  }
  return false;
}

}  // namespace

// As an exact non-template match, this overload is chosen over the header's template, which
// accepts any record unchecked.
ApiResult<void> check_plugin_args(IdsArgs& a) { return check_id_count(a.ids); }

ApiResult<void> check_plugin_args(QueryArgs& a) {
  a.page = TRY(query_page(a.offset, a.limit));
  return {};
}

ApiResult<void> check_plugin_args(EventsArgs& a) {
  a.limit = TRY(events_limit(a.limit_arg));
  return {};
}

ApiResult<void> check_plugin_args(RatingArgs& a) {
  // The ids are judged first, so a call with both a bad count and a bad rating reports the count.
  TRY_VOID(check_id_count(a.ids));
  return check_rating(a.rating);
}

ApiResult<void> check_plugin_args(LabelArgs& a) { return check_id_count(a.ids); }

ApiResult<void> check_plugin_args(TitleArgs& a) {
  // An absent title means clearing it, so there is no length to check.
  if (a.title) return check_text_length("title", *a.title, 1000);
  return {};
}

ApiResult<void> check_plugin_args(NoteArgs& a) { return check_text_length("note", a.note, 65536); }

ApiResult<void> check_plugin_args(UrlArgs& a) {
  // The url field stays as sent; the checked form goes into kept.
  a.kept = TRY(item_url_value(a.url));
  return {};
}

ApiResult<void> check_plugin_args(TagsArgs& a) {
  TRY_VOID(check_id_count(a.ids));
  return validate_tag_names(a.tags);
}

ApiResult<void> check_plugin_args(FolderItemsArgs& a) { return check_id_count(a.ids); }

ApiResult<void> check_plugin_args(CreateVirtualArgs& a) { return check_text_length("name", a.name, 1000); }

ApiResult<void> check_plugin_args(CommentArgs& a) {
  if (a.rect) return check_comment_rect(*a.rect);
  return {};
}

ApiResult<void> check_plugin_args(ExternalArgs& a) {
  a.origin = TRY(check_open_external_url(a.url));
  return {};
}

ApiResult<void> check_plugin_args(NotifyArgs& a) {
  a.text = TRY(notification_text(a.text));
  return {};
}

const PluginMethodRow* find_plugin_method(std::string_view name) {
  for (const PluginMethodRow& row : plugin_method_rows())
    if (row.name.size() == name.size() && row.name == name) return &row;
  return nullptr;
}

PluginCallError handled_by_the_window(std::string_view name) {
  return PluginCallError::invalid(fmt::format("{} is handled by the plugin window, not by plugin_call", name));
}

ApiResult<const PluginMethodRow*> plugin_method_from_name(std::string_view name) {
  // Tested before the lookup, so a window method gets this refusal even when the table has a row
  // for it.
  if (name.starts_with("window.") || name == "on" || name == "off") return std::unexpected(handled_by_the_window(name));
  // The pointer refers to the table's own row, not a copy.
  if (const PluginMethodRow* row = find_plugin_method(name)) return row;
  return std::unexpected(PluginCallError::invalid("unknown method " + json::debug_quoted(name)));
}

bool in_window_namespace(std::string_view name) { return in_namespace_of(name, MethodReach::window); }

bool inspector_may_call(std::string_view name) { return in_namespace_of(name, MethodReach::anyView); }

// With listed anyView rows "items.get", "items.query" and "ui.open", the result is
// [["items",["get","query"],true],["ui",["open"],true]].
std::string page_method_list() {
  json::Array groups;
  std::string_view open;
  for (const PluginMethodRow& row : plugin_method_rows()) {
    if (!row.on_page) continue;
    const std::string_view space = namespace_of(row.name);
    // Only the previous group is compared, so a namespace split up in the table would appear
    // twice. The empty test starts the first group even when its namespace equals the initial
    // empty one. The inspector flag comes from the group's first listed row.
    if (groups.empty() || space != open) {
      open = space;
      groups.push_back(
          json::Value(json::Array{json::Value(std::string(space.substr(0, space.size() - 1))),
                                  json::Value(json::Array{}), json::Value(row.reach == MethodReach::anyView)}));
    }
    // Index 1 is the name array of the three-part group built above.
    groups.back().as_array()[1].as_array().emplace_back(std::string(row.name.substr(space.size())));
  }
  return json::to_text(json::Value(std::move(groups)));
}

}  // namespace marlun::plugin
