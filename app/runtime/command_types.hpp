#pragma once
// The front end's view of the command and event tables: one TypeScript file
// with the named types the declared units' Args and Reply and the declared
// events' payloads use, then `Events`, which maps each event's name to its
// payload type, and `Commands`, which maps each unit's name to its argument
// and reply types.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/runtime/command_table.hpp"
#include "app/runtime/event.hpp"

namespace marlun::app {

// The whole file, units and events in table order; commands still to come
// are left out. Without an event table the file has no `Events`.
std::string commands_typescript(const CommandTable& table);
std::string commands_typescript(const CommandTable& table, const EventTable& events);

// Writes `text` unless the file already holds exactly that, so a build that
// depends on the file is not run again for nothing; true when it wrote.
std::expected<bool, std::string> write_if_changed(const std::filesystem::path& path, std::string_view text);

}  // namespace marlun::app
