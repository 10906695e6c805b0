/*
 * Splits a content security policy into directives that can be edited and joins them back into
 * text. Order and repeated directives survive the round trip, while runs of blanks shrink to one
 * space.
 */
#include "app/context/context.hpp"

namespace marlun::context {

std::vector<PolicyDirective> parse_policy(std::string_view policy) {
  std::vector<PolicyDirective> out;
  auto words = [](std::string_view text) {
    std::vector<std::string> list;
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      size_t j = i;
      while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
      if (j > i) list.emplace_back(text.substr(i, j - i));
      i = j;
    }
    return list;
  };
  size_t start = 0;
  // After the last directive, end is the policy's size and start goes one past it, which ends the
  // loop. Empty parts, as after a trailing semicolon, are dropped, so "a b; c;" gives a with
  // source b, and c without sources.
  while (start <= policy.size()) {
    size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    auto parts = words(policy.substr(start, end - start));
    if (!parts.empty()) {
      PolicyDirective d{parts.front(), {}};
      d.sources.assign(parts.begin() + 1, parts.end());
      out.push_back(std::move(d));
    }
    start = end + 1;
  }
  return out;
}

std::string policy_text(const std::vector<PolicyDirective>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

}  // namespace marlun::context
