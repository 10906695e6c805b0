/*
 * Gives the core quick-access types and the command arguments their JSON form, and declares the
 * commands that use them. The tables of the core types stand in marlun, not marlun::app, so that
 * lookup by argument type finds them.
 */
#pragma once
// The quick-access list of the open library: list, add or remove, reorder.

#include <cstdint>
#include <string>
#include <vector>

#include "app/runtime/command.hpp"
#include "core/database/quick_access.hpp"
#include "core/json/codec.hpp"

namespace marlun {

// {kind, id} or [kind, id]; other members skipped.
constexpr auto json_record(const QuickAccessKey*) {
  using K = QuickAccessKey;
  // The order of the fields matters for the array form: the kind is the first element and the id
  // the second.
  return json::record<K>("struct QuickAccessKey", json::field<&K::kind>("kind"), json::field<&K::id>("id"));
}

constexpr auto json_record(const QuickAccessLock*) {
  using L = QuickAccessLock;
  return json::record<L>("struct QuickAccessLock", json::field<&L::id>("id"), json::field<&L::name>("name"));
}

// As the list shows it: the target's id under "id".
constexpr auto json_record(const QuickAccessEntry*) {
  using E = QuickAccessEntry;
  return json::record<E>("struct QuickAccessEntry", json::field<&E::kind>("kind"), json::field<&E::target_id>("id"),
                         json::field<&E::name>("name"), json::field<&E::icon>("icon"), json::field<&E::color>("color"),
                         json::field<&E::locked_by>("lockedBy"));
}

}  // namespace marlun

namespace marlun::app {

// One kind applies to all the ids, so targets of two kinds take two calls. `on` chooses between
// adding and removing.
struct SetQuickAccessArgs {
  std::string kind;
  std::vector<std::int64_t> ids;
  bool on = false;
};
constexpr auto json_record(const SetQuickAccessArgs*) {
  using A = SetQuickAccessArgs;
  return json::record<A>("struct SetQuickAccessArgs", json::field<&A::kind>("kind"), json::field<&A::ids>("ids"),
                         json::field<&A::on>("on"));
}

// Each entry carries its own kind, so one call can order targets of different kinds together.
struct ReorderQuickAccessArgs {
  std::vector<QuickAccessKey> entries;
};
constexpr auto json_record(const ReorderQuickAccessArgs*) {
  return json::record<ReorderQuickAccessArgs>("struct ReorderQuickAccessArgs",
                                              json::field<&ReorderQuickAccessArgs::entries>("entries"));
}

CommandResult<std::vector<QuickAccessEntry>> list_quick_access(CallContext& ctx, const NoArgs& args);
CommandResult<Null> set_quick_access(CallContext& ctx, const SetQuickAccessArgs& args);
CommandResult<Null> reorder_quick_access(CallContext& ctx, const ReorderQuickAccessArgs& args);

}  // namespace marlun::app
