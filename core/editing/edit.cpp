#include "core/editing/edit.hpp"

#include <utility>

namespace marlun {

namespace {
thread_local std::optional<std::string> t_actor_override;
}  // namespace

std::string current_edit_actor() {
  if (t_actor_override) return *t_actor_override;
  return "local";
}

void set_edit_actor(std::optional<std::string> actor) { t_actor_override = std::move(actor); }

EditActorScope::EditActorScope(std::string actor) : previous_(std::exchange(t_actor_override, std::move(actor))) {}

EditActorScope::~EditActorScope() { t_actor_override = std::move(previous_); }

}  // namespace marlun
