/*
 * Checks an edit request against the library and describes it for the user, then carries it out.
 * plan_ai_edit_request tests the request's own values first, then the target folder, then the
 * items, and returns the first refusal, so a request is allowed whole or not at all.
 * apply_ai_edit_request runs the same plan again before it edits, so both steps share one set of
 * rules. Requests are expected in the form normalize_edit_request gives: repeats are not dropped
 * here, and labels are matched exactly.
 */
#include "ai/plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/database/folder_locks.hpp"
#include "core/editing/edit.hpp"
#include "core/editing/item_detail.hpp"
#include "core/editing/ratings.hpp"
#include "core/editing/tags.hpp"
#include "core/editing/vfolders.hpp"
#include "core/json/strict.hpp"
#include "core/text/utf8.hpp"

namespace marlun::ai {

namespace {

constexpr std::array<std::string_view, 8> kLabels = {"red",  "orange", "yellow", "green",
                                                     "aqua", "blue",   "purple", "pink"};

// The C0 range, DEL and the C1 range; tab and line feed are among them.
bool is_tag_control(UChar32 c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Whether the tag is refused; the count is in code points.
bool tag_refused(std::string_view tag) {
  std::size_t i = 0;
  std::size_t chars = 0;
  while (i < tag.size()) {
    const UChar32 c = utf8::decode_at(tag, i);
    if (c < 0 || is_tag_control(c)) return true;
    // The 200th code point passes and the 201st refuses, so a very long tag is not read to its
    // end. An empty tag is not refused here; normalize_edit_request drops those.
    if (++chars > kMaxTagChars) return true;
  }
  return false;
}

// Cuts between code points, so the result does not end inside one: the first two of "éab" are
// three bytes. A shorter text comes back whole.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) utf8::decode_at(s, i);
  return std::string(s.substr(0, i));
}

bool blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size())
    if (!utf8::is_white_space(utf8::decode_at(s, i))) return false;
  return true;
}

// A title that is empty or only white space would show as nothing in the preview, so the item's
// name stands in.
std::string display_name(const records::ItemDetail& detail) {
  if (detail.item.title && !blank(*detail.item.title)) return *detail.item.title;
  return detail.item.name;
}

// One text for an id that is not there, a companion and an item in a locked folder, so the answer
// does not tell them apart.
std::string item_missing(std::int64_t id) { return fmt::format("item {} does not exist", id); }

}  // namespace

std::set<std::int64_t> add_locked_descendants(std::span<const std::int64_t> locked,
                                              std::span<const VFolderRow> folders) {
  std::set<std::int64_t> set(locked.begin(), locked.end());
  // Rows need not come parents first. With 1 locked and the rows 2 (parent 3) and 3 (parent 1),
  // the first pass adds 3, the second adds 2, and the third adds nothing and returns. The set only
  // grows and the ids are finite, so even parents in a ring end the loop.
  for (;;) {
    const std::size_t before = set.size();
    for (const VFolderRow& f : folders)
      if (f.parent_id && set.contains(*f.parent_id)) set.insert(f.id);
    if (set.size() == before) return set;
  }
}

Result<std::set<std::int64_t>> collect_locked_vfolders(LibraryDb& db) {
  auto locks = list_folder_locks(db);
  if (!locks) return std::unexpected(std::move(locks.error()));
  // Without locks there is nothing to extend, so the folders are not read.
  if (locks->empty()) return std::set<std::int64_t>{};
  std::vector<std::int64_t> ids;
  for (const FolderLockRow& lock : *locks) ids.push_back(lock.vfolder_id);
  // Every row: the folder tree leaves out what lies below a closed lock,
  // which is exactly what this set must hold.
  auto folders = db.read([](db::Connection& c) -> Result<std::vector<VFolderRow>> {
    // Only id and parent_id are filled, which is all that add_locked_descendants reads.
    auto st = TRY(c.prepare_cached("SELECT id, parent_id FROM vfolders ORDER BY id"));
    return st.collect([](db::Row r) -> Result<VFolderRow> {
      VFolderRow row;
      row.id = TRY(r.i64(0));
      row.parent_id = TRY(r.opt_i64(1));
      return row;
    });
  });
  if (!folders) return std::unexpected(std::move(folders.error()));
  return add_locked_descendants(ids, *folders);
}

std::expected<EditPlan, std::string> plan_ai_edit_request(LibraryDb& db, const std::string& library,
                                                          const EditRequest& request) {
  const std::size_t n = request.ids.size();
  // The size limits are tested before the library is read, so an oversized request costs little.
  if (n == 0) return std::unexpected(std::string("give at least one item id"));
  if (n > kMaxRequestIds) return std::unexpected(fmt::format("at most {} items per request; split it", kMaxRequestIds));
  EditPlan plan;
  plan.op = std::string(edit_op_name(request.op));
  plan.library = library;
  plan.count = n;
  switch (request.op) {
    case EditOp::AddTags:
    case EditOp::RemoveTags:
      if (request.tags.empty()) return std::unexpected(std::string("give at least one tag"));
      if (request.tags.size() > kMaxRequestTags)
        return std::unexpected(fmt::format("at most {} tags per request", kMaxRequestTags));
      for (const std::string& tag : request.tags)
        if (tag_refused(tag))
          return std::unexpected(fmt::format("tag {} is longer than {} characters or has control characters",
                                             json::debug_quoted(first_chars(tag, 40)), kMaxTagChars));
      plan.tags = request.tags;
      break;
    case EditOp::SetRating:
      // rating is unsigned, so only the top needs a test. 0 is put in the plan as well, which
      // tells "no stars" apart from an edit that has no rating.
      if (request.rating > 5) return std::unexpected(std::string("rating must be 0..5 (0 = no stars)"));
      plan.rating = request.rating;
      break;
    case EditOp::SetColorLabel:
      // No label is a valid request: plan.label stays empty and the edit removes the label.
      // kLabels is in lower case, so "Red" passes only once normalized.
      if (request.label) {
        if (std::find(kLabels.begin(), kLabels.end(), *request.label) == kLabels.end())
          return std::unexpected(
              std::string("label must be one of red, orange, yellow, green, aqua, blue, purple, pink or null"));
        plan.label = request.label;
      }
      break;
    // The folder can only be checked against the library, which happens below once the locks are
    // known.
    case EditOp::AddToFolder:
    case EditOp::RemoveFromFolder:
      break;
  }
  auto locked = collect_locked_vfolders(db);
  if (!locked) return std::unexpected(locked.error().display());
  if (request.op == EditOp::AddToFolder || request.op == EditOp::RemoveFromFolder) {
    auto folders = load_vfolder_tree(db);
    if (!folders) return std::unexpected(folders.error().display());
    // The tree can still list a folder whose lock is open for now, so the locked set is tested as
    // well. Both cases end in the same message.
    auto found = std::find_if(folders->begin(), folders->end(), [&](const VFolderRow& f) {
      return f.id == request.folder_id && !locked->contains(f.id);
    });
    if (found == folders->end())
      return std::unexpected(fmt::format("virtual folder {} does not exist (see list_folders)", request.folder_id));
    plan.folder = found->name;
  }
  // Ids are checked also after the five names are filled, so one bad id refuses the request before
  // anything is changed.
  for (std::int64_t id : request.ids) {
    auto detail = load_item_detail(db, id);
    // The outer result tells of a failed read, the inner one of an id without an item.
    if (!detail) return std::unexpected(detail.error().display());
    if (!*detail || (*detail)->item.companion_of) return std::unexpected(item_missing(id));
    // One locked folder is enough, even when the item is in open ones too.
    for (const records::VFolderRef& f : (*detail)->vfolders)
      if (locked->contains(f.id)) return std::unexpected(item_missing(id));
    // Has to follow the lock test: earlier, it would reveal that a trashed item under a lock
    // exists.
    if ((*detail)->item.trashed) return std::unexpected(fmt::format("item {} is in the Trash", id));
    if (plan.names.size() < kPreviewNames) plan.names.push_back(display_name(**detail));
  }
  return plan;
}

std::expected<std::uint64_t, std::string> apply_ai_edit_request(LibraryDb& db, const std::string& library,
                                                                const EditRequest& request) {
  // An item may have been trashed or a folder locked since the user was asked, and either refuses
  // the edit here. The plan itself is dropped.
  if (auto plan = plan_ai_edit_request(db, library, request); !plan) return std::unexpected(std::move(plan.error()));
  // A named object, so the actor holds until the function returns; a temporary would be gone
  // before the edit starts.
  const EditActorScope actor{std::string(kAiEditActor)};
  Result<std::uint64_t> changed = [&]() -> Result<std::uint64_t> {
    switch (request.op) {
      case EditOp::AddTags:
        return add_tags_to_items(db, request.ids, request.tags, SidecarAsk::Yes);
      case EditOp::RemoveTags:
        return remove_tags_from_items(db, request.ids, request.tags, SidecarAsk::Yes);
      case EditOp::SetRating:
        return set_items_rating(db, request.ids, request.rating, SidecarAsk::Yes);
      case EditOp::SetColorLabel:
        // The view points into request.label, which outlives the call.
        return set_items_label(db, request.ids,
                               request.label ? std::optional<std::string_view>(*request.label) : std::nullopt,
                               SidecarAsk::Yes);
      case EditOp::AddToFolder:
        // The flag is the wanted membership: true puts the items in, false below takes them out.
        return set_vfolder_membership(db, request.folder_id, request.ids, true, SidecarAsk::Yes);
      case EditOp::RemoveFromFolder:
        return set_vfolder_membership(db, request.folder_id, request.ids, false, SidecarAsk::Yes);
    }
    // Reached only by an op outside the six enumerators.
    return 0;
  }();
  if (!changed) return std::unexpected(changed.error().display());
  return *changed;
}

}  // namespace marlun::ai
