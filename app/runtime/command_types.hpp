#pragma once
// The front end's view of the command and event tables: one TypeScript file
// with the named types the declared units' Args and Reply and the declared
// events' payloads use, then `Events`, which maps each event's name to its
// payload type, the names of the units that check `lib`, and `Commands`,
// which maps each unit's name to its argument and reply types; and beside it
// the client's methods, one per unit.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/runtime/command_table.hpp"
#include "app/runtime/event.hpp"

namespace marlun::app {

// The whole file, units and events in table order. Without an event table
// the file has no `Events`.
std::string commands_typescript(const CommandTable& table);
std::string commands_typescript(const CommandTable& table, const EventTable& events);

// The generated client methods, one per unit and named as its command:
// `plain` those that do not check `lib` (sent without it), `keyed` those that
// do (sent with it). The shell's own routes are left to the bridge.
struct CommandMethods {
  std::string plain;
  std::string keyed;
};
CommandMethods command_methods_typescript(const CommandTable& table);

// Writes `text` unless the file already holds exactly that, so a build that
// depends on the file is not run again for nothing; true when it wrote.
std::expected<bool, std::string> write_if_changed(const std::filesystem::path& path, std::string_view text);

}  // namespace marlun::app
