/*
 * Small builders of SQL text for item conditions. Some return a fragment or a list for the caller
 * to place; text_cond_to_sql and push_range_conditions append to a SqlConditions, adding each "?"
 * together with its value so that the two lists stay aligned. Column names go into the text as
 * they are, so they must come from code, while user values are bound.
 */
#include "core/query/conditions.hpp"

#include <fmt/format.h>

#include "core/text/text_fold.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

using records::RangeI64;
using records::Shape;
using records::TextCond;
using records::TextOp;

// Ratios are compared by multiplying, which avoids integer division. 1050x1000 is still square,
// since 105000 is within the bound, and 2000x1000 is panoramaH because landscape stops short of
// twice the height.
std::string_view shape_predicate_sql(Shape shape) {
  switch (shape) {
    case Shape::square:
      return "(i.height>0 AND i.width*100 BETWEEN i.height*95 AND i.height*105)";
    case Shape::portrait:
      return "(i.width>0 AND i.height*100 > i.width*105 AND i.height < i.width*2)";
    case Shape::landscape:
      return "(i.height>0 AND i.width*100 > i.height*105 AND i.width < i.height*2)";
    case Shape::panoramaH:
      return "(i.height>0 AND i.width >= i.height*2)";
    case Shape::panoramaV:
      return "(i.width>0 AND i.height >= i.width*2)";
  }
  return "0";
}

std::string sql_placeholders(std::size_t n) {
  std::string s;
  // Three give "?,?,?"; zero gives empty text, and SQLite accepts the resulting "IN ()" as
  // matching nothing.
  for (std::size_t k = 0; k < n; ++k) s += k ? ",?" : "?";
  return s;
}

// The asked folders are included whatever their flag, but children are followed only below a
// folder with show_subfolder_content=1. If A has it and its child B does not, A yields A and B,
// without B's children. UNION drops repeated ids, so a loop of parents ends too.
std::string vfolder_subtree_sql(std::size_t placeholders) {
  return fmt::format(
      "WITH RECURSIVE d(id) AS (SELECT id FROM vfolders WHERE id IN ({})\n"
      "       UNION SELECT v.id FROM vfolders v JOIN d ON v.parent_id=d.id\n"
      "       JOIN vfolders p ON p.id=d.id AND p.show_subfolder_content=1)\n"
      "     SELECT id FROM d",
      sql_placeholders(placeholders));
}

std::vector<std::string> trimmed_nonempty(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) {
    auto t = trim_unicode_white_space(s);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

std::vector<std::string> normalize_extension_list(const std::vector<std::string>& list) {
  return normalized_extensions(list);
}

std::string id_list_json(const std::vector<std::int64_t>& ids) { return fmt::format("[{}]", fmt::join(ids, ",")); }

// Both sides are folded before comparing, the column by vfold and the value here. A NULL column
// satisfies none of the four, not even isEmpty.
void text_cond_to_sql(SqlConditions& out, std::string_view c, const TextCond& cond) {
  switch (cond.op) {
    case TextOp::contains:
      out.conds.push_back(fmt::format("({}<>'' AND instr(vfold({}),?)>0)", c, c));
      out.params.push_back(db::SqlValue{fold_search_text(cond.value)});
      break;
    case TextOp::notContains:
      out.conds.push_back(fmt::format("({}='' OR instr(vfold({}),?)=0)", c, c));
      out.params.push_back(db::SqlValue{fold_search_text(cond.value)});
      break;
    case TextOp::isEmpty:
      out.conds.push_back(fmt::format("{}=''", c));
      break;
    case TextOp::isNotEmpty:
      out.conds.push_back(fmt::format("{}<>''", c));
      break;
  }
}

// Both ends are inclusive and either may be absent; a min above the max matches nothing.
void push_range_conditions(SqlConditions& out, std::string_view column, const RangeI64& range) {
  if (range.min) {
    out.conds.push_back(fmt::format("{}>=?", column));
    out.params.push_back(db::SqlValue{*range.min});
  }
  if (range.max) {
    out.conds.push_back(fmt::format("{}<=?", column));
    out.params.push_back(db::SqlValue{*range.max});
  }
}

}  // namespace marlun
