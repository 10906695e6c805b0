/*
 * Builds the TypeScript text for the codec tables. TsTypes collects named declarations while
 * codecs describe their members, and text() prints them once that is done. The free functions
 * return fragments that codecs nest inside each other.
 */
#include "core/json/codec.hpp"

#include <stdexcept>

namespace marlun::json {

namespace {

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    const bool digit = c >= '0' && c <= '9';
    // A digit may not come first: `a1` stays bare as a key, `1a` gets quoted.
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

std::string ts_string_literal(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string TsTypes::declare(std::string_view name, const void* identity,
                             const std::function<std::string(TsTypes&)>& make, Kind kind) {
  if (auto it = by_name_.find(name); it != by_name_.end()) {
    // The identity is compared by address only, so a repeated request returns the name without
    // running make again.
    if (decls_[it->second].identity != identity)
      throw std::logic_error("two TypeScript types are both named " + std::string(name));
    return std::string(name);
  }
  // Kept as an index because make may declare further types, and growing decls_ would invalidate a
  // reference to this entry.
  const std::size_t index = decls_.size();
  decls_.push_back(Decl{std::string(name), identity, {}, kind});
  by_name_.emplace(std::string(name), index);
  std::string body = make(*this);
  decls_[index].body = std::move(body);
  return std::string(name);
}

std::string TsTypes::text() const {
  std::string out;
  for (const auto& d : decls_) {
    if (d.kind == Kind::Interface)
      out += "export interface " + d.name + " " + d.body + "\n\n";
    else
      out += "export type " + d.name + " = " + d.body + ";\n\n";
  }
  return out;
}

std::string ts_key(std::string_view key) { return is_identifier(key) ? std::string(key) : ts_string_literal(key); }

std::string ts_array_of(std::string_view element) {
  // Only a union at the outermost level needs the parentheses.
  int depth = 0;
  // Brackets and bars inside a string literal are text, not structure. `"a" | "b"` becomes `("a" |
  // "b")[]`, while the bar in `Record<string, number | null>` sits at depth 1 and adds no
  // parentheses.
  bool quoted = false;
  bool wrap = false;
  for (std::size_t i = 0; i < element.size(); ++i) {
    const char c = element[i];
    if (quoted) {
      // Steps over the escaped character, so that `\"` does not end the literal.
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '{' || c == '(' || c == '[' || c == '<') {
      ++depth;
    } else if (c == '}' || c == ')' || c == ']' || c == '>') {
      --depth;
    } else if (c == '|' && depth == 0) {
      wrap = true;
    }
  }
  return wrap ? "(" + std::string(element) + ")[]" : std::string(element) + "[]";
}

std::string ts_string_union(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += " | ";
    out += ts_string_literal(names[i]);
  }
  // With no names there is no value to allow, which `never` expresses.
  return out.empty() ? "never" : out;
}

std::string ts_tagged_object(std::string_view tag, std::string_view name, std::string_view members_object) {
  std::string out = "{\n  " + ts_key(tag) + ": " + ts_string_literal(name) + ";";
  // The members' object without its braces.
  std::string_view inner = members_object;
  if (inner.starts_with("{")) inner.remove_prefix(1);
  if (inner.ends_with("}")) inner.remove_suffix(1);
  out += inner;
  // Members made by ts_object already end in a newline; the default "{}" leaves nothing after the
  // tag, so the closing brace needs one.
  if (!out.ends_with("\n")) out += "\n";
  return out + "}";
}

std::optional<std::string_view> ts_interface_name(std::string_view expecting) {
  constexpr std::string_view kStruct = "struct ";
  if (!expecting.starts_with(kStruct)) return std::nullopt;
  std::string_view name = expecting.substr(kStruct.size());
  if (!is_identifier(name)) return std::nullopt;
  // The result is a view into expecting and is valid only as long as that text: "struct Entry"
  // gives `Entry`.
  return name;
}

}  // namespace marlun::json
