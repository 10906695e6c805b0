#pragma once
// A smart folder's rule tree: groups that combine their children with "all"
// or "any" (optionally negated) and rules that test one field with one
// operator and one value. The record takes any field, operator and value;
// the rule compiler decides what they mean.
//
// The written form is the one form of the tree: the commands' `rules`
// argument, the listed smart folders and the stored rules text all use it,
// and whatever is written reads back to an equal tree.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/args.hpp"
#include "core/json/codec.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/records/item_filter.hpp"

namespace marlun::records {

enum class GroupMode : std::uint8_t { all, any };
inline constexpr std::array<std::string_view, 2> kGroupModeNames{"all", "any"};
constexpr std::span<const std::string_view> json_enum_names(const GroupMode*) { return kGroupModeNames; }

struct SmartNode {
  struct Group {
    GroupMode mode = GroupMode::all;
    std::vector<SmartNode> children;
    bool negate = false;
    friend bool operator==(const Group&, const Group&);
  };
  struct Rule {
    std::string field;
    std::string op;
    json::Value value;  // carried as received
    friend bool operator==(const Rule&, const Rule&) = default;
  };

  SmartNode() : value(Group{}) {}
  SmartNode(Group g) : value(std::move(g)) {}
  SmartNode(Rule r) : value(std::move(r)) {}

  std::variant<Group, Rule> value;  // alternatives in the order of kSmartNodeKinds
  friend bool operator==(const SmartNode&, const SmartNode&) = default;
};
inline constexpr std::array<std::string_view, 2> kSmartNodeKinds{"group", "rule"};

// From a parsed value. Inside `children` the kind may also be 0 (group) or 1
// (rule); `mode` may also be an object whose only key names it with null.
json::Decoded<SmartNode> deserialize_smart_node(const json::Value& v, const json::Source& src);
// From a whole JSON text (the stored rules); failures met while scanning end
// with " at line L column C".
json::Decoded<SmartNode> smart_node_from_json_text(std::string_view text);

// The `rules` argument of a command that needs a tree.
std::expected<SmartNode, std::string> deserialize_smart_node_arg(const json::CommandArgs& args,
                                                                 std::string_view command,
                                                                 std::string_view key = "rules");
// The `rules` argument where a tree is optional: missing, null, or arguments
// that are not an object give none.
std::expected<std::optional<SmartNode>, std::string> deserialize_optional_smart_node_arg(
    const json::CommandArgs& args, std::string_view command, std::string_view key = "rules");

// Compact text, keys in written order, every key present.
void serialize_smart_node(const SmartNode& node, std::string& out);
void write_smart_node(json::Writer& w, const SmartNode& node);
std::string smart_node_to_json(const SmartNode& node);

// The shape that a rule's value names: the name as a string, or an object
// whose only key is the name with null.
json::Decoded<Shape> shape_from_json_value(const json::Value& v);

}  // namespace marlun::records

template <>
struct marlun::json::Codec<marlun::records::SmartNode> {
  static Decoded<records::SmartNode> read(const Value& v, const Source& s) {
    return records::deserialize_smart_node(v, s);
  }
  static void write(Writer& w, const records::SmartNode& n) { records::write_smart_node(w, n); }
  static std::string ts(TsTypes& t);
};
