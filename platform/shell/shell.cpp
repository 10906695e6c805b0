/*
 * Holds the parts of the shell that need no window: the map of states by type, and the fan-out of
 * events. emit delivers to the pages first, then calls the back-end listeners it copied under the
 * lock.
 */
#include "platform/shell/shell.hpp"

#include <algorithm>

namespace marlun::platform::shell {

void StateRegistry::insert(const std::type_info& type, std::shared_ptr<void> value) {
  std::unique_lock lock(mutex_);
  // emplace leaves the value already there in place, so pointers handed out earlier stay good when
  // this throws.
  if (!values_.emplace(std::type_index(type), std::move(value)).second)
    throw DuplicateState(std::string("state already managed: ") + type.name());
}

void* StateRegistry::find(const std::type_info& type) const {
  std::shared_lock lock(mutex_);
  auto it = values_.find(std::type_index(type));
  // The raw pointer stays valid after the lock is released, since entries are neither removed nor
  // replaced.
  return it == values_.end() ? nullptr : it->second.get();
}

std::expected<void, std::string> Shell::emit(std::string_view name, std::string_view payload_json) {
  if (auto delivered = deliver_to_pages(name, payload_json); !delivered) return delivered;
  // Called outside the lock: a listener may subscribe or emit in turn.
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& s : listeners_)
      if (s.name == name) targets.push_back(s.listener);
  }
  // The copied shared_ptr keeps a listener alive if unlisten runs meanwhile, so it may still be
  // called once after that.
  for (const auto& l : targets) (*l)(payload_json);
  return {};
}

Shell::ListenerId Shell::listen(std::string name, Listener listener) {
  std::lock_guard lock(listeners_mutex_);
  const ListenerId id = next_listener_++;
  listeners_.push_back({id, std::move(name), std::make_shared<Listener>(std::move(listener))});
  return id;
}

void Shell::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  std::erase_if(listeners_, [id](const Subscription& s) { return s.id == id; });
}

}  // namespace marlun::platform::shell
