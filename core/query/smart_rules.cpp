/*
 * Compiles a tree of rules and groups into one SQL condition over items i, with the rule values
 * bound rather than written into the text. smart_node_to_sql walks the tree depth first and hands
 * each rule to rule_to_sql, which checks field and operator against a table and picks the SQL form
 * by the field's kind. One SmartSqlContext is shared by the whole walk: it collects the values,
 * counts the nodes, and supplies the current time and the connection. Placeholders are positional,
 * so values must be pushed in the order in which their question marks appear in the final text.
 * The same walk without a connection serves as validation before rules are stored.
 */
#include "core/query/smart_rules.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "core/database/library_db.hpp"
#include "core/query/colour_match.hpp"
#include "core/query/conditions.hpp"
#include "core/text/text_fold.hpp"
#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"

namespace marlun {

namespace {

// Selects the branch in rule_to_sql. Fields of the same kind share one SQL form and differ only in
// their column.
enum class FieldKind {
  Text,
  Numeric,
  Date,
  Ext,
  Name,
  Tags,
  Label,
  Shape,
  Color,
  Folders,
  Comment,
  ProofAlbum,
  ClientNote,
  FinalChanges
};

// column is used by the Text, Numeric and Date branches, which splice it into the SQL; the other
// kinds write their own expressions. ops lists the operators that rule_to_sql lets through for the
// field.
struct FieldSpec {
  std::string_view name;
  std::string_view column;
  FieldKind kind;
  std::initializer_list<std::string_view> ops;
};

constexpr std::string_view kIs = "is", kIsNot = "isNot", kGt = "gt", kLt = "lt", kBetween = "between",
                           kWithinDays = "withinDays", kContains = "contains", kNotContains = "notContains",
                           kIsEmpty = "isEmpty", kIsNotEmpty = "isNotEmpty";

// The operator lists are more than input checks: several branches end in a return without a test
// that stands for the one operator left over. Adding an operator to a list without adding its
// branch would silently compile it as that last case.
const std::array<FieldSpec, 24>& field_table() {
  static const std::array<FieldSpec, 24> table{{
      {"ext", "i.ext", FieldKind::Ext, {kIs, kIsNot}},
      {"iso", "i.iso", FieldKind::Numeric, {kIs, kIsNot, kGt, kLt, kBetween}},
      {"url", "i.url", FieldKind::Text, {kIs, kIsNot, kContains, kNotContains, kIsEmpty, kIsNotEmpty}},
      {"name", "", FieldKind::Name, {kIs, kIsNot, kContains, kNotContains}},
      {"tags", "", FieldKind::Tags, {kIs, kIsNot, kContains, kNotContains, kIsEmpty, kIsNotEmpty}},
      {"size", "i.size", FieldKind::Numeric, {kIs, kIsNot, kGt, kLt, kBetween}},
      {"note", "i.note", FieldKind::Text, {kIs, kIsNot, kContains, kNotContains, kIsEmpty, kIsNotEmpty}},
      {"lens", "i.lens", FieldKind::Text, {kIs, kIsNot, kContains, kNotContains, kIsEmpty, kIsNotEmpty}},
      {"label", "i.label", FieldKind::Label, {kIs, kIsNot, kIsEmpty, kIsNotEmpty}},
      {"shape", "", FieldKind::Shape, {kIs, kIsNot}},
      {"width", "i.width", FieldKind::Numeric, {kIs, kIsNot, kGt, kLt, kBetween}},
      {"color", "", FieldKind::Color, {kIs, kIsNot}},
      {"rating", "i.rating", FieldKind::Numeric, {kIs, kIsNot, kGt, kLt, kBetween}},
      {"height", "i.height", FieldKind::Numeric, {kIs, kIsNot, kGt, kLt, kBetween}},
      {"camera", "i.camera", FieldKind::Text, {kIs, kIsNot, kContains, kNotContains, kIsEmpty, kIsNotEmpty}},
      {"folders", "", FieldKind::Folders, {kIs, kIsNot, kIsEmpty, kIsNotEmpty}},
      {"comment", "", FieldKind::Comment, {kIs, kIsNot, kContains, kNotContains, kIsEmpty, kIsNotEmpty}},
      {"duration", "i.duration_ms", FieldKind::Numeric, {kIs, kIsNot, kGt, kLt, kBetween}},
      {"dateAdded", "i.added_at_ms", FieldKind::Date, {kGt, kLt, kBetween, kWithinDays}},
      {"proofAlbum", "", FieldKind::ProofAlbum, {kIs, kIsNot}},
      {"clientNote", "", FieldKind::ClientNote, {kIsEmpty, kIsNotEmpty}},
      {"focalLength", "i.focal_mm", FieldKind::Numeric, {kIs, kIsNot, kGt, kLt, kBetween}},
      {"dateModified", "i.mtime_ms", FieldKind::Date, {kGt, kLt, kBetween, kWithinDays}},
      {"finalChanges", "", FieldKind::FinalChanges, {kIs, kIsNot, kIsEmpty, kIsNotEmpty}},
  }};
  return table;
}

// Label values are compared with these exactly, without folding, so "Red" is refused while "red"
// passes.
constexpr std::array<std::string_view, 8> kColourNames{"red",  "orange", "yellow", "green",
                                                       "aqua", "blue",   "purple", "pink"};

CoreError invalid(std::string msg) { return CoreError::invalid_argument(std::move(msg)); }

// Clamps to the nearest limit instead of overflowing, which is undefined for signed integers.
// 200,000,000,000 days times 86,400,000 exceeds the 64-bit range and gives the maximum; factors of
// opposite sign give the minimum.
std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r))
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return r;
}
// On overflow the sign of b decides the limit: subtracting a positive number can only run below
// the minimum, subtracting a negative one only above the maximum.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return r;
}

// c is a column expression from the field table and goes into the SQL as text; only the rule's
// value is bound. The empty tests return before the value is read, so it may be anything there,
// and they treat NULL and '' alike.
Result<std::string> text_rule_to_sql(SmartSqlContext& ctx, std::string_view c, const std::string& field,
                                     const std::string& op, const json::Value& value) {
  if (op == kIsEmpty) return fmt::format("({} IS NULL OR {}='')", c, c);
  if (op == kIsNotEmpty) return fmt::format("({} IS NOT NULL AND {}<>'')", c, c);
  // The value is folded here and the column by vfold in the statement, so both sides are compared
  // in folded form. instr takes the value literally, so % and _ are ordinary characters, unlike in
  // LIKE.
  const std::string text = fold_search_text(TRY(rule_text_value(field, op, value)));
  ctx.params.push_back(text_value(text));
  if (op == kIs) return fmt::format("vfold({})=?", c);
  if (op == kIsNot) return fmt::format("vfold({})<>?", c);
  if (op == kContains) return fmt::format("instr(vfold({}),?)>0", c);
  return fmt::format("instr(vfold({}),?)=0", c);
}

// Serves plain numbers as well as dates; allow_within_days is what separates the two. NULL columns
// fail is, gt, lt, between and withinDays, because a comparison with NULL is not true.
Result<std::string> date_rule_to_sql(SmartSqlContext& ctx, std::string_view c, const std::string& field,
                                     const std::string& op, const json::Value& value, bool allow_within_days) {
  if (op == kBetween) {
    if (!value.is_array() || value.as_array().size() != 2)
      return fail(invalid(fmt::format("{} between: value must be [min, max]", field)));
    std::array<std::optional<std::int64_t>, 2> ends;
    for (std::size_t k = 0; k < 2; ++k) {
      // A null end leaves that side open: [3, null] on rating gives (i.rating>=?) with the single
      // value 3. Both limits are inclusive, and at least one must be given.
      const json::Value& v = value.as_array()[k];
      if (!v.is_null()) ends[k] = TRY(rule_number_value(field, op, v));
    }
    if (!ends[0] && !ends[1]) return fail(invalid(fmt::format("{} between: both ends are empty", field)));
    std::vector<std::string> parts;
    if (ends[0]) {
      parts.push_back(fmt::format("{}>=?", c));
      ctx.params.push_back(int_value(*ends[0]));
    }
    if (ends[1]) {
      parts.push_back(fmt::format("{}<=?", c));
      ctx.params.push_back(int_value(*ends[1]));
    }
    return fmt::format("({})", fmt::join(parts, " AND "));
  }
  if (op == kWithinDays) {
    if (!allow_within_days) return fail(invalid(fmt::format("operator {} is not valid for field {}", op, field)));
    const std::int64_t days = TRY(rule_number_value(field, op, value));
    if (days < 0) return fail(invalid(fmt::format("{} withinDays: days must be >= 0", field)));
    // 86,400,000 is the number of milliseconds in a day, so 7 days put the cutoff 604,800,000
    // before now_ms. The saturating steps let a huge day count mean a cutoff far in the past
    // instead of wrapping into the future.
    const std::int64_t cutoff = saturating_sub(ctx.now_ms, saturating_mul(days, 86'400'000));
    ctx.params.push_back(int_value(cutoff));
    return fmt::format("{}>=?", c);
  }
  const std::int64_t n = TRY(rule_number_value(field, op, value));
  ctx.params.push_back(int_value(n));
  if (op == kIs) return fmt::format("{}=?", c);
  // NULL<>? is NULL and would drop the row, so items without a value are let in explicitly: rating
  // isNot 3 also selects items with a NULL rating.
  if (op == kIsNot) return fmt::format("({} IS NULL OR {}<>?)", c, c);
  if (op == kGt) return fmt::format("{}>?", c);
  return fmt::format("{}<?", c);
}

// Outer white space goes first, then all leading dots, then case: " .JPG" becomes "jpg". Dots
// further in stay.
std::string normalized_ext_value(std::string_view text) {
  std::string_view t = trim_unicode_white_space(text);
  while (!t.empty() && t.front() == '.') t.remove_prefix(1);
  return lowercase_text(t);
}

// Holds two placeholders, both for the same album id, since an item counts as in the album through
// its photo or through a photo's twin. The first SELECT drops NULL item ids because a NULL in the
// list would keep NOT IN from ever being true.
constexpr std::string_view kProofAlbumSql =
    "IN (SELECT pp.item_id FROM proof_photos pp JOIN proof_albums pa ON pa.id=pp.album_id "
    "WHERE pp.album_id=? AND pa.status<>'deleted' AND pp.item_id IS NOT NULL "
    "UNION SELECT t.item_id FROM proof_photo_twins t JOIN proof_photos pp ON pp.id=t.photo_id "
    "JOIN proof_albums pa ON pa.id=pp.album_id WHERE pp.album_id=? AND pa.status<>'deleted')";

// Unknown fields and operators not listed for the field are refused before any value is pushed. A
// branch that pushes values must push exactly as many as its SQL has placeholders, or every later
// rule in the tree would be bound to the wrong ones.
Result<std::string> rule_to_sql(SmartSqlContext& ctx, const SmartNode::Rule& rule) {
  const auto& table = field_table();
  const auto spec = std::find_if(table.begin(), table.end(), [&](const FieldSpec& f) { return f.name == rule.field; });
  if (spec == table.end()) return fail(invalid("unknown field " + rule.field));
  if (std::find(spec->ops.begin(), spec->ops.end(), rule.op) == spec->ops.end())
    return fail(invalid(fmt::format("operator {} is not valid for field {}", rule.op, rule.field)));
  const std::string& field = rule.field;
  const std::string& op = rule.op;
  const json::Value& value = rule.value;
  switch (spec->kind) {
    case FieldKind::Text:
      return text_rule_to_sql(ctx, spec->column, field, op, value);
    case FieldKind::Numeric:
      return date_rule_to_sql(ctx, spec->column, field, op, value, false);
    case FieldKind::Date:
      return date_rule_to_sql(ctx, spec->column, field, op, value, true);
    case FieldKind::Ext: {
      ctx.params.push_back(text_value(normalized_ext_value(TRY(rule_text_value(field, op, value)))));
      return std::string(op == kIs ? "i.ext=?" : "i.ext<>?");
    }
    case FieldKind::Name: {
      const std::string folded = fold_search_text(TRY(rule_text_value(field, op, value)));
      // Pushed twice because the name and the title are each compared with it. COALESCE makes a
      // missing title count as empty text, so the negated forms do not turn on a NULL title.
      ctx.params.push_back(text_value(folded));
      ctx.params.push_back(text_value(folded));
      if (op == kIs || op == kIsNot) {
        std::string sql = "(vfold(i.name)=? OR vfold(COALESCE(i.title,''))=?)";
        return op == kIs ? sql : "NOT " + sql;
      }
      std::string sql = "(instr(vfold(i.name),?)>0 OR instr(vfold(COALESCE(i.title,'')),?)>0)";
      return op == kContains ? sql : "NOT " + sql;
    }
    case FieldKind::Tags: {
      if (op == kIsEmpty) return std::string("NOT EXISTS (SELECT 1 FROM item_tags it WHERE it.item_id=i.id)");
      if (op == kIsNotEmpty) return std::string("EXISTS (SELECT 1 FROM item_tags it WHERE it.item_id=i.id)");
      const std::string text = TRY(rule_text_value(field, op, value));
      if (op == kIs || op == kIsNot) {
        // is and isNot look up one tag by its trimmed name, without the folding that contains
        // uses. If no tag has that name the inner SELECT yields NULL and the list is empty, so is
        // selects nothing and isNot everything.
        ctx.params.push_back(text_value(std::string(trim_unicode_white_space(text))));
        return fmt::format(
            "i.id {}IN (SELECT it.item_id FROM item_tags it WHERE it.tag_id=(SELECT id FROM tags WHERE name=?))",
            op == kIs ? "" : "NOT ");
      }
      ctx.params.push_back(text_value(fold_search_text(text)));
      return fmt::format(
          "i.id {}IN (SELECT it.item_id FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE "
          "instr(vfold(t.name),?)>0)",
          op == kContains ? "" : "NOT ");
    }
    case FieldKind::Label: {
      if (op == kIsEmpty) return std::string("i.label IS NULL");
      if (op == kIsNotEmpty) return std::string("i.label IS NOT NULL");
      std::string text = TRY(rule_text_value(field, op, value));
      if (std::find(kColourNames.begin(), kColourNames.end(), text) == kColourNames.end())
        return fail(invalid("label: unknown colour " + text));
      ctx.params.push_back(text_value(std::move(text)));
      // isNot names NULL explicitly so that unlabelled items are selected too.
      return std::string(op == kIs ? "i.label=?" : "(i.label IS NULL OR i.label<>?)");
    }
    case FieldKind::Shape: {
      auto shape = records::shape_from_json_value(value);
      if (!shape) return fail(invalid("shape: unknown shape"));
      const std::string_view pred = shape_predicate_sql(*shape);
      // A predicate that comes out NULL counts as not having the shape, so isNot selects such
      // items instead of losing them.
      return op == kIs ? std::string(pred) : fmt::format("NOT COALESCE({}, 0)", pred);
    }
    case FieldKind::Color: {
      // The colour is parsed before the connection is looked at, so validation without a
      // connection still refuses a malformed value.
      const records::ColorCond cond = TRY(parse_color_cond_value(value));
      // Matching colours needs the database. Without a connection a constant stands in and no
      // value is pushed, so the resulting SQL is good for validation only and must not be run as
      // the rule's condition.
      if (!ctx.conn) return std::string("1");
      // The matching runs now, while the SQL is being built, and its ids travel as one bound JSON
      // array. The condition therefore reflects the items as they were at compile time.
      ctx.params.push_back(text_value(TRY(match_items_by_color(*ctx.conn, cond))));
      return std::string(op == kIs ? "i.id IN (SELECT value FROM json_each(?))"
                                   : "i.id NOT IN (SELECT value FROM json_each(?))");
    }
    case FieldKind::Folders: {
      if (op == kIsEmpty) return std::string("NOT EXISTS (SELECT 1 FROM vfolder_items vi WHERE vi.item_id=i.id)");
      if (op == kIsNotEmpty) return std::string("EXISTS (SELECT 1 FROM vfolder_items vi WHERE vi.item_id=i.id)");
      // One folder id is pushed, so the text from vfolder_subtree_sql(1) has to contain exactly
      // one placeholder.
      ctx.params.push_back(int_value(TRY(rule_number_value(field, op, value))));
      return fmt::format("i.id {}IN (SELECT item_id FROM vfolder_items WHERE vfolder_id IN ({}))",
                         op == kIs ? "" : "NOT ", vfolder_subtree_sql(1));
    }
    case FieldKind::Comment: {
      if (op == kIsEmpty) return std::string("NOT EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id)");
      if (op == kIsNotEmpty) return std::string("EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id)");
      // The negated operators exclude an item as soon as one of its comments matches, and they
      // select items that have no comments at all.
      ctx.params.push_back(text_value(fold_search_text(TRY(rule_text_value(field, op, value)))));
      if (op == kIs || op == kIsNot)
        return fmt::format("i.id {}IN (SELECT item_id FROM comments WHERE vfold(text)=?)", op == kIs ? "" : "NOT ");
      return fmt::format("i.id {}IN (SELECT item_id FROM comments WHERE instr(vfold(text),?)>0)",
                         op == kContains ? "" : "NOT ");
    }
    case FieldKind::ProofAlbum: {
      const std::int64_t album = TRY(rule_number_value(field, op, value));
      ctx.params.push_back(int_value(album));
      ctx.params.push_back(int_value(album));
      return fmt::format("i.id {}{}", op == kIs ? "" : "NOT ", kProofAlbumSql);
    }
    case FieldKind::ClientNote:
      return std::string(op == kIsEmpty
                             ? "NOT EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id AND cm.source='proof')"
                             : "EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id AND cm.source='proof')");
    case FieldKind::FinalChanges: {
      // Two flags cover the four operators: is and isNot look at one album, isEmpty and isNotEmpty
      // at all of them. isNot and isEmpty negate the list, so isEmpty selects items for which no
      // album has a final in state 'changes'.
      const bool with_album = op == kIs || op == kIsNot;
      const bool negated = op == kIsNot || op == kIsEmpty;
      std::string_view a = with_album ? " AND album_id=?" : "";
      if (with_album) {
        const std::int64_t album = TRY(rule_number_value(field, op, value));
        // The album filter a is inserted into both halves of the UNION, hence one value for each.
        ctx.params.push_back(int_value(album));
        ctx.params.push_back(int_value(album));
      }
      return fmt::format(
          "i.id {}IN (SELECT item_id FROM proof_finals WHERE client_state='changes' AND item_id IS NOT NULL{} "
          "UNION SELECT source_item_id FROM proof_finals WHERE client_state='changes' AND source_item_id IS NOT "
          "NULL{})",
          negated ? "NOT " : "", a, a);
    }
  }
  return fail(invalid("unknown field " + rule.field));
}

}  // namespace

// Length is counted in characters, not bytes, and a text of exactly kMaxRuleTextChars still
// passes. Empty text is accepted.
Result<std::string> rule_text_value(const std::string& field, const std::string& op, const json::Value& value) {
  if (!value.is_string()) return fail(invalid(fmt::format("{} {}: value must be text", field, op)));
  const std::string& s = value.as_string();
  if (utf8::char_count(s) > kMaxRuleTextChars)
    return fail(invalid(fmt::format("{} {}: text longer than {} characters", field, op, kMaxRuleTextChars)));
  return s;
}

Result<std::int64_t> rule_number_value(const std::string& field, const std::string& op, const json::Value& value) {
  if (value.is_number()) {
    if (auto whole = value.to_i64()) return *whole;
    double d = 0;
    if (value.kind() == json::Value::Kind::Float)
      d = value.as_float();
    else if (value.kind() == json::Value::Kind::UInt)
      d = static_cast<double>(value.as_uint());
    // Fractions are rounded down, so -2.5 becomes -3, not -2. The finite and range checks come
    // first because converting a double that does not fit into an integer is undefined; larger
    // values are refused like non-numbers.
    if (std::isfinite(d) && std::fabs(d) < 9e15) return static_cast<std::int64_t>(std::floor(d));
  }
  return fail(invalid(fmt::format("{} {}: value must be a number", field, op)));
}

// Callers start at depth 1, and a node at exactly kMaxRuleDepth is still allowed. ctx.nodes counts
// groups as well as rules and is never reset here, so each tree needs a fresh context.
Result<std::string> smart_node_to_sql(SmartSqlContext& ctx, const SmartNode& node, std::uint32_t depth) {
  if (depth > kMaxRuleDepth) return fail(invalid(fmt::format("rules nested deeper than {} levels", kMaxRuleDepth)));
  if (++ctx.nodes > kMaxRuleNodes) return fail(invalid(fmt::format("more than {} rules", kMaxRuleNodes)));
  if (const auto* rule = std::get_if<SmartNode::Rule>(&node.value)) return rule_to_sql(ctx, *rule);
  const auto& group = std::get<SmartNode::Group>(node.value);
  // An empty group sets no condition and matches every item whatever its mode; negated it matches
  // none. Without this case the SQL would be an empty pair of parentheses.
  if (group.children.empty()) return std::string(group.negate ? "0" : "1");
  std::vector<std::string> parts;
  parts.reserve(group.children.size());
  // Children are compiled left to right and joined in the same order, which keeps the pushed
  // values in line with the placeholders.
  for (const auto& child : group.children) parts.push_back(TRY(smart_node_to_sql(ctx, child, depth + 1)));
  std::string sql = "(" + join_string_list(parts, group.mode == records::GroupMode::all ? " AND " : " OR ") + ")";
  // NOT NULL is still NULL, so an unknown result is first turned into 0. For an item with NULL
  // rating, rating gt 3 is NULL, and the negated group selects the item.
  if (group.negate) sql = "NOT COALESCE(" + sql + ", 0)";
  return sql;
}

// A dry run: the SQL and its values are thrown away and only the error matters. The context has no
// connection, so colour rules are checked but not matched.
Status compile_smart_rules(const SmartNode& node) {
  SmartSqlContext ctx;
  TRY(smart_node_to_sql(ctx, node, 1));
  return {};
}

// Validates before serializing, so text returned from here comes from a tree that compiled.
Result<std::string> rules_to_json(const SmartNode& node) {
  TRY_VOID(compile_smart_rules(node));
  std::string out;
  out.reserve(128);
  records::serialize_smart_node(node, out);
  return out;
}

Status ensure_tag_group_exists(db::Connection& c, std::int64_t tag_group_id) {
  auto st = TRY(c.prepare_cached("SELECT EXISTS(SELECT 1 FROM tag_groups WHERE id=?)"));
  TRY_VOID(st.bind_args(tag_group_id));
  const bool exists = TRY(st.query_row([](db::Row r) { return r.flag(0); }));
  if (!exists) return fail(CoreError::not_found(fmt::format("tag group {}", tag_group_id)));
  return {};
}

// Whatever kind of error e was, the result is an invalid argument error; the original survives
// only as text after the folder id.
CoreError wrap_smart_folder_error(std::int64_t folder_id, const CoreError& e) {
  return invalid(fmt::format("smart folder {}: {}", folder_id, e.display()));
}

}  // namespace marlun
