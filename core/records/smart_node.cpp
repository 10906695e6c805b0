/*
 * Converts smart folder trees between JSON and SmartNode. Reading picks the variant from the kind
 * tag, then fills a group or a rule from its field table; the children of a group come back into
 * the same reader one level deeper. Writing and the type declaration use the same two tables, so a
 * field changed there changes in all three. The text, argument and value entry points for trees
 * share that one reader.
 */
#include "core/records/smart_node.hpp"

namespace marlun::records {

using json::Missing;

// Defined here because Group holds a vector of SmartNode, which is still incomplete where Group is
// declared. Comparing the children recurses through SmartNode's own comparison, so order matters
// and the whole subtree is visited.
bool operator==(const SmartNode::Group& a, const SmartNode::Group& b) {
  return a.mode == b.mode && a.negate == b.negate && a.children == b.children;
}

namespace {

constexpr std::string_view kKindTag = "kind";
constexpr std::size_t kMaxNodeDepth = 128;  // parsed text cannot nest deeper anyway

// Declared ahead to break a cycle: kGroup needs it as a template argument, and read_node, which it
// calls, needs kGroup.
json::Decoded<SmartNode> read_child(const json::Value& v, const json::Source& src);

using G = SmartNode::Group;
using R = SmartNode::Rule;
constexpr json::Record<G, 3> kGroup{"struct variant SmartNode::Group",
                                    {{
                                        json::field<&G::mode>("mode"),
                                        json::field<&G::children, json::read_list<read_child>>("children"),
                                        json::field<&G::negate>("negate", Missing::Default),
                                    }}};
constexpr json::Record<R, 3> kRule{"struct variant SmartNode::Rule",
                                   {{
                                       json::field<&R::field>("field"),
                                       json::field<&R::op>("op"),
                                       json::field<&R::value>("value", Missing::Default),
                                   }}};

// Per thread, so trees read at the same time on different threads do not add to each other's
// depth.
thread_local std::size_t node_depth = 0;

// Counts one level for as long as it lives. The destructor undoes the count on early error returns
// too, so a failed read leaves the depth at zero for the next one; copying would unbalance it and
// is deleted.
struct DepthGuard {
  DepthGuard() { ++node_depth; }
  ~DepthGuard() { --node_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

json::Decoded<SmartNode> read_node(const json::Value& v, const json::Source& src) {
  DepthGuard guard;
  // The guard has already counted this node, so the root is at depth 1: a node at depth 128 is
  // read and one at 129 fails.
  if (node_depth > kMaxNodeDepth) return std::unexpected(json::DecodeError{"recursion limit exceeded"});
  auto kind = json::read_internal_tag(v, src, kKindTag, kSmartNodeKinds, "internally tagged enum SmartNode");
  if (!kind) return std::unexpected(std::move(kind.error()));
  // Everything but the kind was set aside until the kind was known.
  json::Source aside = src.set_aside();
  // The kind is a position in kSmartNodeKinds: 0 for group, 1 for rule.
  if (*kind == 0) {
    G group;
    auto r = json::decode_fields(group, kGroup, v, aside, kKindTag, 1);
    if (!r) return std::unexpected(std::move(r.error()));
    return SmartNode{std::move(group)};
  }
  R rule;
  auto r = json::decode_fields(rule, kRule, v, aside, kKindTag, 1);
  if (!r) return std::unexpected(std::move(r.error()));
  return SmartNode{std::move(rule)};
}

json::Decoded<SmartNode> read_child(const json::Value& v, const json::Source& src) { return read_node(v, src); }

}  // namespace

json::Decoded<SmartNode> deserialize_smart_node(const json::Value& v, const json::Source& src) {
  return read_node(v, src);
}

json::Decoded<SmartNode> smart_node_from_json_text(std::string_view text) {
  return json::decode_document<SmartNode>(text, deserialize_smart_node);
}

std::expected<SmartNode, std::string> deserialize_smart_node_arg(const json::CommandArgs& args,
                                                                 std::string_view command, std::string_view key) {
  return json::read_arg<deserialize_smart_node>(args, command, key);
}

std::expected<std::optional<SmartNode>, std::string> deserialize_optional_smart_node_arg(const json::CommandArgs& args,
                                                                                         std::string_view command,
                                                                                         std::string_view key) {
  return json::read_optional_arg<deserialize_smart_node>(args, command, key);
}

void write_smart_node(json::Writer& w, const SmartNode& node) {
  w.begin_object();
  w.key(kKindTag);
  // The variant's index picks the name, so the alternatives and kSmartNodeKinds must be reordered
  // together.
  w.value(kSmartNodeKinds[node.value.index()]);
  if (const auto* g = std::get_if<G>(&node.value))
    json::write_members(w, kGroup, *g);
  else
    json::write_members(w, kRule, std::get<R>(node.value));
  w.end_object();
}

void serialize_smart_node(const SmartNode& node, std::string& out) {
  // The writer takes over the caller's string and take() hands it back; out must not be used in
  // between.
  json::Writer w(std::move(out));
  write_smart_node(w, node);
  out = w.take();
}

std::string smart_node_to_json(const SmartNode& node) {
  json::Writer w;
  write_smart_node(w, node);
  return w.take();
}

json::Decoded<Shape> shape_from_json_value(const json::Value& v) { return visit_shape(v, json::Source()); }

}  // namespace marlun::records

std::string marlun::json::Codec<marlun::records::SmartNode>::ts(TsTypes& t) {
  using namespace marlun::records;
  // Its address is what gets passed, and being static it is the same on every call.
  static constexpr int kIdentity = 0;
  return t.declare(
      "SmartNode", &kIdentity,
      [](TsTypes& types) {
        return json::ts_tagged_object(kKindTag, kSmartNodeKinds[0], json::ts_object(kGroup, types)) + " | " +
               json::ts_tagged_object(kKindTag, kSmartNodeKinds[1], json::ts_object(kRule, types));
      },
      TsTypes::Kind::Alias);
}
