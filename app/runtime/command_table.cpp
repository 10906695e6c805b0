#include "app/runtime/command_table.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "app/runtime/command.hpp"

namespace marlun::app {

CommandTable::CommandTable(std::span<const CommandGroup> groups) {
  std::vector<std::pair<CommandInfo, const CommandUnit*>> all;
  for (const auto& g : groups)
    for (const auto& u : g.units)
      all.push_back({CommandInfo{u.spec.name, g.owner, u.spec.lib, u.spec.place, u.spec.callers, u.spec.lock}, &u});
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    if (a.first.owner != b.first.owner) return a.first.owner < b.first.owner;
    return a.first.name < b.first.name;
  });
  std::vector<std::string_view> names;
  for (const auto& [row, unit] : all) {
    rows_.push_back(row);
    units_.push_back(unit);
    names.push_back(row.name);
  }
  for (auto n : names) {
    shortest_ = std::min(shortest_, n.size());
    longest_ = std::max(longest_, n.size());
  }
  std::sort(names.begin(), names.end());
  if (auto twice = std::adjacent_find(names.begin(), names.end()); twice != names.end())
    throw std::logic_error("command `" + std::string(*twice) + "` is declared twice");
}

std::vector<context::CommandGrant> CommandTable::grants() const {
  std::vector<context::CommandGrant> out;
  out.reserve(rows_.size());
  for (const CommandInfo& row : rows_) out.push_back({row.name, row.callers});
  return out;
}

const CommandInfo* CommandTable::find(std::string_view name) const {
  if (name.size() < shortest_ || name.size() > longest_) return nullptr;
  // Lengths first: most rows are skipped without touching their text.
  for (const auto& row : rows_)
    if (row.name.size() == name.size() && row.name == name) return &row;
  return nullptr;
}

}  // namespace marlun::app
