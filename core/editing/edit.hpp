#pragma once
// Who is making an edit: every event-log record names its actor.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/database/library_db.hpp"

namespace marlun {

// The calling thread's actor override, or "local" when none is set.
std::string current_edit_actor();

// Replaces the calling thread's override; nullopt makes edits "local" again.
void set_edit_actor(std::optional<std::string> actor);

// Edits on behalf of someone else (an agent, a plug-in) run inside a scope,
// which gives the thread its previous actor back when it ends, also on failure.
class EditActorScope {
 public:
  explicit EditActorScope(std::string actor);
  ~EditActorScope();
  EditActorScope(const EditActorScope&) = delete;
  EditActorScope& operator=(const EditActorScope&) = delete;

 private:
  std::optional<std::string> previous_;
};

// What an editor acting for someone else opens its scope with.
struct EditContext {
  std::string actor;
  std::shared_ptr<LibraryDb> db;
};

// The name trimmed of white space; "local" when nothing is left.
EditContext editor_for_actor(std::shared_ptr<LibraryDb> db, std::string_view name);

}  // namespace marlun
