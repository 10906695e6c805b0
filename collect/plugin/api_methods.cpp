/*
 * Turns a plugin's call, given as a method name and positional arguments, into typed values that
 * later code can act on without parsing again. A name becomes a PluginMethod, the method tells
 * which permission it falls under, and its arguments are read into the struct for that method. The
 * three steps share no state and do not call one another, so the permission lookup neither reads
 * arguments nor is enforced by the argument reader. Failures come back as error values, and the
 * first one met ends the read.
 */
#include "collect/plugin/api_methods.hpp"

#include <fmt/format.h>

#include "core/json/strict.hpp"

namespace marlun::plugin {

namespace {

using M = PluginMethod;
using P = PluginPermission;

// Each step returns early with the first failure.
#define PLUGIN_TRY(var, expr)                                             \
  auto var##_read = (expr);                                               \
  if (!var##_read) return std::unexpected(std::move(var##_read.error())); \
  auto var = std::move(*var##_read)

// Expands to a single if statement whose result lives only inside it, so it can stand under
// another if and be repeated in one block. PLUGIN_TRY declares two variables instead, which is why
// the cases using it have braces of their own.
#define PLUGIN_CHECK(expr) \
  if (auto checked = (expr); !checked) return std::unexpected(std::move(checked.error()))

}  // namespace

// The enumerator's value is the index into the table, so names and enumerators must stay in the
// same order, counted from zero.
std::string_view plugin_method_name(PluginMethod m) { return kPluginMethodNames[static_cast<std::size_t>(m)]; }

// The inverse of plugin_method_name: the index of the matching name is cast back to the
// enumerator. The match is exact, including case.
ApiResult<PluginMethod> plugin_method_from_name(std::string_view name) {
  // Tested before the table, so these names get a message saying where they belong rather than
  // "unknown method".
  if (name.starts_with("window.") || name == "on" || name == "off")
    return std::unexpected(
        PluginCallError::invalid(fmt::format("{} is handled by the plugin window, not by plugin_call", name)));
  for (std::size_t i = 0; i < kPluginMethodNames.size(); ++i)
    if (kPluginMethodNames[i] == name) return static_cast<PluginMethod>(i);
  return std::unexpected(PluginCallError::invalid("unknown method " + json::debug_quoted(name)));
}

// An empty result stands for a method tied to no permission, as with appInfo and the plugin
// storage calls.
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
    // Learning a file's path and reading its bytes are separate permissions; neither is returned
    // for the other's method.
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

// Arguments are found by position; the names passed along do not select them. Where a case has
// several, types are generally read before limits are checked, so that order decides which error a
// doubly wrong call gets.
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
      // The arguments are not looked at here, so extra ones cause no error.
      return NoArgs{};
    case M::itemsGet:
    case M::uiSelect: {
      PLUGIN_TRY(ids, read_ids_arg(args, 0, "ids"));
      PLUGIN_CHECK(check_id_count(ids));
      return IdsArgs{std::move(ids)};
    }
    case M::itemsQuery: {
      PLUGIN_TRY(query, read_query_arg(args));
      PLUGIN_TRY(offset, read_opt_int_arg(args, 1, "offset"));
      PLUGIN_TRY(limit, read_opt_int_arg(args, 2, "limit"));
      // Offset and limit may each be absent; query_page settles both together or fails.
      PLUGIN_TRY(page, query_page(offset, limit));
      return QueryArgs{std::move(query), page};
    }
    case M::itemsCount: {
      PLUGIN_TRY(query, read_query_arg(args));
      // Shares QueryArgs with itemsQuery but leaves the page at its default, as no offset or limit
      // is read.
      return QueryArgs{std::move(query), {}};
    }
    case M::itemsEvents: {
      PLUGIN_TRY(item_id, read_int_arg(args, 0, "itemId"));
      PLUGIN_TRY(limit, read_opt_int_arg(args, 1, "limit"));
      PLUGIN_TRY(n, events_limit(limit));
      return EventsArgs{item_id, n};
    }
    case M::itemsSetRating: {
      PLUGIN_TRY(ids, read_ids_arg(args, 0, "ids"));
      PLUGIN_TRY(rating, read_rating_arg(args, 1, "rating"));
      // Runs after the rating is read: too many ids with a rating of the wrong type reports the
      // type.
      PLUGIN_CHECK(check_id_count(ids));
      PLUGIN_CHECK(check_rating(rating));
      return RatingArgs{std::move(ids), rating};
    }
    case M::itemsSetLabel: {
      PLUGIN_TRY(ids, read_ids_arg(args, 0, "ids"));
      PLUGIN_TRY(label, read_opt_text_arg(args, 1, "label"));
      PLUGIN_CHECK(check_id_count(ids));
      return LabelArgs{std::move(ids), std::move(label)};
    }
    case M::itemsSetTitle: {
      PLUGIN_TRY(id, read_int_arg(args, 0, "id"));
      PLUGIN_TRY(title, read_opt_text_arg(args, 1, "title"));
      // An absent title skips the length check and is passed on as an empty optional, distinct
      // from an empty text.
      if (title) PLUGIN_CHECK(check_text_length("title", *title, 1000));
      return TextArgs{id, std::move(title)};
    }
    case M::itemsSetNote: {
      PLUGIN_TRY(id, read_int_arg(args, 0, "id"));
      PLUGIN_TRY(note, read_text_arg(args, 1, "note"));
      PLUGIN_CHECK(check_text_length("note", note, 65536));
      return TextArgs{id, std::move(note)};
    }
    case M::itemsSetUrl: {
      PLUGIN_TRY(id, read_int_arg(args, 0, "id"));
      PLUGIN_TRY(url, read_text_arg(args, 1, "url"));
      // The value passed on is what item_url_value returns, not the text the plugin sent.
      PLUGIN_TRY(kept, item_url_value(url));
      return TextArgs{id, std::move(kept)};
    }
    case M::itemsAddTags:
    case M::itemsRemoveTags: {
      PLUGIN_TRY(ids, read_ids_arg(args, 0, "ids"));
      PLUGIN_TRY(tags, read_tags_arg(args, 1, "tags"));
      PLUGIN_CHECK(check_id_count(ids));
      PLUGIN_CHECK(validate_tag_names(tags));
      return TagsArgs{std::move(ids), std::move(tags)};
    }
    case M::itemsThumbnailUrl:
    case M::itemsPreviewUrl:
    case M::filesPath:
    case M::uiOpen: {
      PLUGIN_TRY(id, read_int_arg(args, 0, "id"));
      // These methods yield the same struct, so whoever runs the call still needs the method to
      // tell them apart.
      return IdArgs{id};
    }
    case M::commentsList: {
      PLUGIN_TRY(id, read_int_arg(args, 0, "itemId"));
      return IdArgs{id};
    }
    case M::foldersAddItems:
    case M::foldersRemoveItems: {
      PLUGIN_TRY(vfolder_id, read_int_arg(args, 0, "vfolderId"));
      PLUGIN_TRY(ids, read_ids_arg(args, 1, "ids"));
      PLUGIN_CHECK(check_id_count(ids));
      return FolderItemsArgs{vfolder_id, std::move(ids)};
    }
    case M::foldersCreateVirtual: {
      // The optional parent comes first, so the name stays at position 1 even when no parent is
      // given.
      PLUGIN_TRY(parent_id, read_opt_int_arg(args, 0, "parentId"));
      PLUGIN_TRY(name, read_text_arg(args, 1, "name"));
      PLUGIN_CHECK(check_text_length("name", name, 1000));
      return CreateVirtualArgs{parent_id, std::move(name)};
    }
    case M::commentsAdd: {
      PLUGIN_TRY(item_id, read_int_arg(args, 0, "itemId"));
      PLUGIN_TRY(text, read_text_arg(args, 1, "text"));
      PLUGIN_TRY(rect, read_rect_arg(args, 2, "rect"));
      // Without a rectangle the comment is still accepted, and the empty optional is passed on.
      if (rect) PLUGIN_CHECK(check_comment_rect(*rect));
      return CommentArgs{item_id, std::move(text), rect};
    }
    case M::storageGet:
    case M::storageRemove: {
      PLUGIN_TRY(key, read_text_arg(args, 0, "key"));
      // The value is left empty because only storageSet reads one.
      return StorageArgs{std::move(key), {}};
    }
    case M::storageSet: {
      PLUGIN_TRY(key, read_text_arg(args, 0, "key"));
      PLUGIN_TRY(value, read_value_arg(args, 1, "value"));
      return StorageArgs{std::move(key), std::move(value)};
    }
    case M::filesRead: {
      PLUGIN_TRY(id, read_int_arg(args, 0, "id"));
      PLUGIN_TRY(offset, read_uint_arg(args, 1, "offset"));
      PLUGIN_TRY(length, read_uint_arg(args, 2, "length"));
      return FilesReadArgs{id, offset, length};
    }
    case M::uiOpenExternal: {
      PLUGIN_TRY(url, read_text_arg(args, 0, "url"));
      // The check must come before url is moved into the result, and its return value travels with
      // the address as the origin.
      PLUGIN_TRY(origin, check_open_external_url(url));
      return ExternalArgs{std::move(url), std::move(origin)};
    }
    case M::uiNotify: {
      PLUGIN_TRY(text, read_text_arg(args, 0, "text"));
      // The notification carries the text returned by notification_text, not the raw argument.
      PLUGIN_TRY(shown, notification_text(text));
      return NotifyArgs{std::move(shown)};
    }
  }
  return NoArgs{};
}

#undef PLUGIN_TRY
#undef PLUGIN_CHECK

}  // namespace marlun::plugin
