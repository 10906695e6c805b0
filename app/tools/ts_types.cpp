// Writes the front end's command and event types, and its client methods
// beside them (plain.ts and keyed.ts in the same folder), and the plugin
// page's method list (pluginMethods.ts):
//   marlun-ts-types OUTPUT.ts
// The build runs it before the front end is type-checked and bundled.

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/all.hpp"
#include "app/runtime/command_types.hpp"
#include "plugin/api_methods.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: marlun-ts-types OUTPUT.ts\n";
    return 2;
  }
  const std::filesystem::path types = argv[1];
  std::vector<std::pair<std::filesystem::path, std::string>> files;
  try {
    const auto& table = marlun::app::app_commands();
    auto methods = marlun::app::command_methods_typescript(table);
    files.emplace_back(types, marlun::app::commands_typescript(table, marlun::app::app_events()));
    files.emplace_back(types.parent_path() / "plain.ts", std::move(methods.plain));
    files.emplace_back(types.parent_path() / "keyed.ts", std::move(methods.keyed));
    // The list the host puts into a plugin page's bridge, for the bridge's own tests.
    files.emplace_back(types.parent_path() / "pluginMethods.ts",
                       "// Written by marlun-ts-types from the plugin API's rows: [group, methods, every view].\n"
                       "export const PLUGIN_METHODS: [string, string[], boolean][] = " +
                           marlun::plugin::page_method_list() + ";\n");
  } catch (const std::exception& e) {
    // Two records giving the same TypeScript name, or a name given twice in a table.
    std::cerr << "marlun-ts-types: " << e.what() << "\n";
    return 1;
  }
  for (const auto& [path, text] : files) {
    const auto written = marlun::app::write_if_changed(path, text);
    if (!written) {
      std::cerr << "marlun-ts-types: " << written.error() << "\n";
      return 1;
    }
  }
  return 0;
}
