#pragma once
// The one rule for a plugin's id, shared by everything that names a plugin:
// its manifest, its windows' labels, its qplugin:// pages and the command
// channel's origin check.

#include <string_view>

namespace marlun {

// 3 to 64 characters of a-z, 0-9, "." and "-", the first a letter or a
// digit, and not "localhost" (a page of that host would be taken for the
// application's).
constexpr bool is_valid_plugin_id(std::string_view id) {
  if (id.size() < 3 || id.size() > 64 || id == "localhost") return false;
  auto letter_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!letter_or_digit(id.front())) return false;
  for (char c : id)
    if (!letter_or_digit(c) && c != '.' && c != '-') return false;
  return true;
}

}  // namespace marlun
