// Writes the front end's command and event types:
//   marlun-ts-types OUTPUT.ts
// The build runs it before the front end is type-checked and bundled.

#include <exception>
#include <iostream>
#include <string>

#include "app/commands/all.hpp"
#include "app/runtime/command_types.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: marlun-ts-types OUTPUT.ts\n";
    return 2;
  }
  std::string text;
  try {
    text = marlun::app::commands_typescript(marlun::app::app_commands(), marlun::app::app_events());
  } catch (const std::exception& e) {
    // Two records giving the same TypeScript name, or a name given twice in a table.
    std::cerr << "marlun-ts-types: " << e.what() << "\n";
    return 1;
  }
  const auto written = marlun::app::write_if_changed(argv[1], text);
  if (!written) {
    std::cerr << "marlun-ts-types: " << written.error() << "\n";
    return 1;
  }
  return 0;
}
