/*
 * Keeps one optional actor name per thread. A scope swaps its own name in and puts the saved one
 * back when destroyed, so nested scopes must end in reverse order.
 */
#include "core/editing/edit.hpp"

#include <utility>

#include "core/text/text_util.hpp"

namespace marlun {

namespace {
// Work handed to another thread does not see this thread's override.
thread_local std::optional<std::string> t_actor_override;
}  // namespace

std::string current_edit_actor() {
  if (t_actor_override) return *t_actor_override;
  return "local";
}

void set_edit_actor(std::optional<std::string> actor) { t_actor_override = std::move(actor); }

EditActorScope::EditActorScope(std::string actor) : previous_(std::exchange(t_actor_override, std::move(actor))) {}

EditActorScope::~EditActorScope() { t_actor_override = std::move(previous_); }

EditContext editor_for_actor(std::shared_ptr<LibraryDb> db, std::string_view name) {
  std::string_view trimmed = trim_unicode_white_space(name);
  return EditContext{trimmed.empty() ? std::string("local") : std::string(trimmed), std::move(db)};
}

}  // namespace marlun
