/*
 * Reads and rewrites the settings JSON stored with a proof album and manages the smart folders
 * tied to it. The writers follow one path inside a single write transaction: select the text,
 * parse it, change a member in place, then store the whole document again. The group id under
 * "quarn" links the parts: creating the group stores it, the final-changes folder needs it, and
 * deletion uses it to find what to remove. Text that does not parse stops a writer before it has
 * written anything.
 */
#include "core/proof/album_settings.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/database/row_readers.hpp"
#include "core/json/writer.hpp"
#include "core/proof/albums.hpp"
#include "core/query/smart_folders.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

using records::GroupMode;

constexpr std::string_view kSelectSettingsSql = "SELECT settings_json FROM proof_albums WHERE id=?";
constexpr std::string_view kUpdateSettingsSql = "UPDATE proof_albums SET settings_json=? WHERE id=?";

// The member of an object, kept sorted by name: replaced, or inserted in its place.
json::Value& set_member(json::Value& object, std::string_view key, json::Value value) {
  auto& members = object.as_object();
  // The binary search needs the members in name order already; inserting at the spot it finds
  // keeps that order for the next call.
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const json::Member& m, std::string_view k) { return m.key < k; });
  if (it != members.end() && it->key == key) {
    it->value = std::move(value);
  } else {
    // The insertion may invalidate the old iterator, so its result is what the return below must
    // read.
    it = members.insert(it, json::Member{std::string(key), std::move(value)});
  }
  return it->value;
}

// The member as an object: a missing or non-object member becomes {}.
json::Value& object_member(json::Value& object, std::string_view key) {
  // The cast only restores the write access that the non-const parameter already gives.
  json::Value* found = const_cast<json::Value*>(object.find(key));
  if (found != nullptr && found->is_object()) return *found;
  return set_member(object, key, json::Value(json::Object{}));
}

CoreError unreadable_settings(std::int64_t album_id, const json::ParseError& e) {
  return CoreError::invalid_argument(
      fmt::format("settings of proof album {} are not valid JSON, left as stored: {}", album_id, e.display()));
}

// The stored document of an album read on the writer, or none without a row.
Result<std::optional<std::string>> stored_settings(db::Connection& c, std::int64_t album_id) {
  auto st = TRY(c.prepare_cached(kSelectSettingsSql));
  TRY_VOID(st.bind_args(album_id));
  return st.query_optional([](db::Row r) { return r.text(0); });
}

Status store_settings(db::Connection& c, std::int64_t album_id, const json::Value& doc) {
  auto st = TRY(c.prepare_cached(kUpdateSettingsSql));
  // The number of changed rows is not looked at, because the callers have read the album's row
  // earlier in the same transaction.
  TRY(st.execute(json::to_text(doc), album_id));
  return {};
}

// A missing or wrongly typed step on the way to the id gives none, which callers take to mean that
// the album has no group yet.
std::optional<std::int64_t> smart_group_id_of(const json::Value& settings) {
  const json::Value* quarn = settings.find("quarn");
  if (quarn == nullptr || !quarn->is_object()) return std::nullopt;
  const json::Value* id = quarn->find("smartGroupId");
  return id == nullptr ? std::nullopt : id->to_i64();
}

// Both rules must hold, so a folder shows only what belongs to this album. The first rule uses the
// field and operator that rules_reference_proof_album looks for; changing them here alone would
// stop delete_local_proof_album from recognising the group.
records::SmartNode album_rule(std::int64_t album_id, records::SmartNode second) {
  records::SmartNode::Group g;
  g.mode = GroupMode::all;
  g.negate = false;
  g.children.push_back(records::SmartNode::Rule{"proofAlbum", "is", json::Value(album_id)});
  g.children.push_back(std::move(second));
  return records::SmartNode(std::move(g));
}

// Like the two readers below, this writes to out only when the type fits and reports a mismatch as
// false, so the caller can drop all the options at once.
bool read_text(const json::Value& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.as_string();
  return true;
}
// Null is a proper value for a label and clears it, whereas read_text and read_flag refuse null.
bool read_label(const json::Value& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_string()) return false;
  out = v.as_string();
  return true;
}
bool read_flag(const json::Value& v, bool& out) {
  if (!v.is_bool()) return false;
  out = v.as_bool();
  return true;
}

}  // namespace

AlbumFolderNames default_album_folder_names() {
  return AlbumFolderNames{"Kh\u00e1ch th\u1ea3 tim", "\u1ea2nh ph\u00f3ng", "C\u00f3 ghi ch\u00fa"};
}

std::string album_group_name(std::string_view title) {
  // The cut comes before the trim, and deletion compares the stored group name with this result. A
  // title of two spaces and 100 letters is cut to two spaces and 98 letters, then trimmed to 98
  // letters; trimming first would keep all 100.
  return std::string(trim_unicode_white_space(collect_first_chars(title, kAlbumGroupNameChars)));
}

ProofQuarnOpts read_album_apply_options(const json::Value& settings) {
  const ProofQuarnOpts defaults = default_proof_tag_names();
  const json::Value* quarn = settings.find("quarn");
  if (quarn == nullptr) return defaults;
  // Starting from the defaults lets absent options keep theirs: {"pickedTag":"a"} changes that tag
  // alone. A mistyped option discards the others too, so {"pickedTag":"a","hearts":1} gives the
  // defaults throughout.
  ProofQuarnOpts o = defaults;
  if (quarn->is_object()) {
    for (const json::Member& m : quarn->as_object()) {
      // This stays true for keys not listed below, such as smartGroupId and finalSmartId, which
      // live in the same object and must not spoil the options.
      bool ok = true;
      if (m.key == "pickedTag")
        ok = read_text(m.value, o.pickedTag);
      else if (m.key == "pickedLabel")
        ok = read_label(m.value, o.pickedLabel);
      else if (m.key == "printTag")
        ok = read_text(m.value, o.printTag);
      else if (m.key == "hearts")
        ok = read_flag(m.value, o.hearts);
      if (!ok) return defaults;
    }
    return o;
  }
  if (quarn->is_array()) {
    // Position decides the meaning, and a short array leaves the rest at their defaults: ["x",
    // null] sets the picked tag, clears the label and keeps the other two.
    const json::Array& a = quarn->as_array();
    if (a.size() > 4) return defaults;
    if (a.size() > 0 && !read_text(a[0], o.pickedTag)) return defaults;
    if (a.size() > 1 && !read_label(a[1], o.pickedLabel)) return defaults;
    if (a.size() > 2 && !read_text(a[2], o.printTag)) return defaults;
    if (a.size() > 3 && !read_flag(a[3], o.hearts)) return defaults;
    return o;
  }
  return defaults;
}

bool rules_reference_proof_album(const json::Value& rules, std::int64_t album_id) {
  if (rules.is_array()) {
    return std::any_of(rules.as_array().begin(), rules.as_array().end(),
                       [&](const json::Value& v) { return rules_reference_proof_album(v, album_id); });
  }
  if (!rules.is_object()) return false;
  const json::Value* field = rules.find("field");
  const json::Value* op = rules.find("op");
  const json::Value* value = rules.find("value");
  // An id that cannot be read as an integer gives an empty optional, which is unequal to every
  // album id, so such a rule does not match.
  if (field != nullptr && field->is_string() && field->as_string() == "proofAlbum" && op != nullptr &&
      op->is_string() && op->as_string() == "is" && value != nullptr && value->to_i64() == album_id)
    return true;
  // The object itself is no match, so the values of its members are searched in turn; this is how
  // rules nested inside groups are reached.
  return std::any_of(rules.as_object().begin(), rules.as_object().end(),
                     [&](const json::Member& m) { return rules_reference_proof_album(m.value, album_id); });
}

bool all_proof_entries_match(std::span<const std::optional<std::string>> rules_texts, std::int64_t album_id) {
  for (const auto& text : rules_texts) {
    // A child without rules text counts as not the album's, so a single one is enough to keep the
    // whole group from being deleted.
    if (!text) return false;
    auto parsed = json::parse_value(*text);
    if (!parsed || !rules_reference_proof_album(*parsed, album_id)) return false;
  }
  return true;
}

Status set_album_print_limit(LibraryDb& db, std::int64_t album_id, std::int64_t limit) {
  // Limits out of range are pulled in, not refused: -3 is stored as 0 and 9999 as 5000.
  const std::int64_t clamped = std::clamp<std::int64_t>(limit, 0, kMaxPrintLimit);
  return db.write_transaction([&](db::Connection& c) -> Status {
    const auto text = TRY(stored_settings(c, album_id));
    if (!text) return fail(proof_album_not_found(album_id));
    auto parsed = json::parse_value(*text);
    if (!parsed) return fail(unreadable_settings(album_id, parsed.error()));
    // Valid JSON that is not an object, such as [] or null, has no place for a member and gives
    // way to a new object.
    json::Value doc = parsed->is_object() ? std::move(*parsed) : json::Value(json::Object{});
    // object_member returns a reference into doc, so the limit lands directly in the document
    // stored next.
    set_member(object_member(doc, "album"), "printLimit", json::Value(clamped));
    return store_settings(c, album_id, doc);
  });
}

Result<std::optional<std::int64_t>> set_album_smart_group(LibraryDb& db, std::int64_t album_id,
                                                          const AlbumFolderNames& names) {
  // The test for a group, the folders and the stored id are one transaction:
  // two callers at once make one group, and a failure leaves no folder behind.
  return db.write_transaction([&](db::Connection& c) -> Result<std::optional<std::int64_t>> {
    struct Album {
      std::string title;
      std::string status;
      std::string settings_json;
    };
    auto st = TRY(c.prepare_cached("SELECT title, status, settings_json FROM proof_albums WHERE id=?"));
    TRY_VOID(st.bind_args(album_id));
    const auto album = TRY(st.query_optional([](db::Row r) -> Result<Album> {
      return Album{TRY(r.text(0)), TRY(r.text(1)), TRY(r.text(2))};
    }));
    if (!album) return fail(proof_album_not_found(album_id));
    // None here is a success that tells the caller no group was made; only a missing row or a
    // failed step is an error.
    if (album->status == "deleted") return std::optional<std::int64_t>();
    auto parsed = json::parse_value(album->settings_json);
    if (!parsed) return fail(unreadable_settings(album_id, parsed.error()));
    // Only the stored id is tested; the smart_folders table is not consulted.
    if (smart_group_id_of(*parsed)) return std::optional<std::int64_t>();

    const ProofQuarnOpts opts = read_album_apply_options(*parsed);
    // Trimming comes before the emptiness tests, so a tag of only spaces gets no folder. The notes
    // folder has no such condition, so a new group has one to three children and is never empty.
    const std::string picked_tag(trim_unicode_white_space(opts.pickedTag));
    const std::string print_tag(trim_unicode_white_space(opts.printTag));
    std::vector<std::pair<std::string, records::SmartNode>> children;
    auto tag_rule = [](const std::string& tag) {
      return records::SmartNode(records::SmartNode::Rule{"tags", "is", json::Value(tag)});
    };
    if (!picked_tag.empty()) children.emplace_back(names.picked, album_rule(album_id, tag_rule(picked_tag)));
    if (!print_tag.empty()) children.emplace_back(names.print, album_rule(album_id, tag_rule(print_tag)));
    children.emplace_back(
        names.notes,
        album_rule(album_id, records::SmartNode(records::SmartNode::Rule{"clientNote", "isNotEmpty", {}})));

    const std::int64_t now = proof_now_ms(db);
    // The group goes in first because its children need its id as their parent. It is a top-level
    // folder and has no rules of its own.
    const std::int64_t group_id = TRY(insert_smart_folder(
        c, std::nullopt, collect_first_chars(album->title, kAlbumGroupNameChars), true, std::nullopt, now));
    for (const auto& [name, rules] : children) TRY(insert_smart_folder(c, group_id, name, false, rules, now));

    json::Value doc = parsed->is_object() ? std::move(*parsed) : json::Value(json::Object{});
    // Once this id is stored, the next call returns early at the smart_group_id_of test.
    set_member(object_member(doc, "quarn"), "smartGroupId", json::Value(group_id));
    TRY_VOID(store_settings(c, album_id, doc));
    return std::optional<std::int64_t>(group_id);
  });
}

Status update_album_settings_json(LibraryDb& db, std::int64_t album_id, std::int64_t final_smart_id) {
  return db.write_transaction([&](db::Connection& c) -> Status {
    auto st = TRY(c.prepare_cached(kSelectSettingsSql));
    TRY_VOID(st.bind_args(album_id));
    // This reads with query_row, not through stored_settings, so a missing album is not turned
    // into proof_album_not_found here.
    const std::string text = TRY(st.query_row([](db::Row r) { return r.text(0); }));
    auto parsed = json::parse_value(text);
    if (!parsed) return fail(unreadable_settings(album_id, parsed.error()));
    json::Value doc = std::move(*parsed);
    if (doc.is_object()) {
      json::Value* quarn = const_cast<json::Value*>(doc.find("quarn"));
      if (quarn != nullptr && quarn->is_object()) set_member(*quarn, "finalSmartId", json::Value(final_smart_id));
    }
    return store_settings(c, album_id, doc);
  });
}

Result<std::optional<std::int64_t>> ensure_final_changes_smart_folder(LibraryDb& db, std::int64_t album_id,
                                                                      const std::string& name) {
  return db.write_transaction([&](db::Connection& c) -> Result<std::optional<std::int64_t>> {
    auto st = TRY(c.prepare_cached("SELECT status, settings_json FROM proof_albums WHERE id=?"));
    TRY_VOID(st.bind_args(album_id));
    const auto album = TRY(st.query_optional([](db::Row r) -> Result<std::pair<std::string, std::string>> {
      return std::pair(TRY(r.text(0)), TRY(r.text(1)));
    }));
    if (!album) return fail(proof_album_not_found(album_id));
    if (album->first == "deleted") return std::optional<std::int64_t>();
    auto parsed = json::parse_value(album->second);
    if (!parsed) return fail(unreadable_settings(album_id, parsed.error()));
    const json::Value* quarn = parsed->is_object() ? parsed->find("quarn") : nullptr;
    if (quarn == nullptr || !quarn->is_object()) return std::optional<std::int64_t>();
    if (const json::Value* linked = quarn->find("finalSmartId"); linked != nullptr && linked->to_i64())
      return std::optional<std::int64_t>();
    const auto group_id = smart_group_id_of(*parsed);
    if (!group_id) return std::optional<std::int64_t>();
    auto group_st = TRY(c.prepare_cached("SELECT is_group FROM smart_folders WHERE id=?"));
    TRY_VOID(group_st.bind_args(*group_id));
    // No value means the folder is gone, and false means it is an ordinary folder; in both cases
    // there is no group to hold the new one.
    const auto is_group = TRY(group_st.query_optional([](db::Row r) { return r.flag(0); }));
    if (!is_group || !*is_group) return std::optional<std::int64_t>();

    records::SmartNode::Group rules;
    rules.mode = GroupMode::all;
    rules.negate = false;
    rules.children.push_back(records::SmartNode::Rule{"finalChanges", "is", json::Value(album_id)});
    const std::int64_t folder =
        TRY(insert_smart_folder(c, *group_id, name, false, records::SmartNode(std::move(rules)), proof_now_ms(db)));
    // quarn and linked point into the parsed document, so neither may be used after this move;
    // group_id is a copy and stays usable.
    json::Value doc = std::move(*parsed);
    set_member(object_member(doc, "quarn"), "finalSmartId", json::Value(folder));
    TRY_VOID(store_settings(c, album_id, doc));
    return std::optional<std::int64_t>(folder);
  });
}

Status delete_local_proof_album(LibraryDb& db, std::int64_t album_id) {
  // The status is written in a step of its own, so the album stays deleted even when the group is
  // kept or its removal fails. The load that follows does not filter on status and still finds the
  // album.
  TRY_VOID(set_proof_album_status(db, album_id, "deleted"));
  const ProofAlbum album = TRY(load_proof_album(db, album_id));
  const auto group_id = smart_group_id_of(album.settings);
  if (!group_id) return {};
  const std::string expected = album_group_name(album.title);
  return db.write_transaction([&](db::Connection& c) -> Status {
    struct Group {
      std::string name;
      bool is_group;
    };
    auto top = TRY(c.prepare_cached("SELECT name, is_group FROM smart_folders WHERE id=? AND parent_id IS NULL"));
    TRY_VOID(top.bind_args(*group_id));
    const auto group = TRY(top.query_optional([](db::Row r) -> Result<Group> {
      return Group{TRY(r.text(0)), TRY(r.flag(1))};
    }));
    // This and the later early returns are successes that leave the folders alone, for example
    // when the group has been renamed.
    if (!group || !group->is_group || group->name != expected) return {};
    auto children_st = TRY(c.prepare_cached("SELECT rules_json FROM smart_folders WHERE parent_id=?"));
    TRY_VOID(children_st.bind_args(*group_id));
    const auto children = TRY(collect_child_rules_json(children_st));
    // all_proof_entries_match is true for an empty list, so a group without children has to be
    // turned away before it is asked.
    if (children.empty()) return {};
    if (!all_proof_entries_match(children, album_id)) return {};
    auto del = TRY(c.prepare_cached("DELETE FROM smart_folders WHERE id=?"));
    TRY(del.execute(*group_id));
    return {};
  });
}

}  // namespace marlun
