#pragma once
// The fixed vocabulary of the back end: every command name the dispatcher
// accepts, with how it runs. Nothing is added at run time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace marlun::app {

enum class CommandKind : std::uint8_t {
  Sync,   // answered on the main thread
  Async,  // run as a task
};

// The subsystem whose code holds the command's body.
enum class CommandOwner : std::uint8_t {
  Shell,                // window, job, preference, open/reveal and clipboard commands
  Libraries,            // libraries, source folders, quick access
  Items,                // item lists, queries and edits
  TagsAndFolders,       // tags, tag groups, virtual and smart folders
  Scanning,             // auto import
  XmpAndDevelop,        // sidecars and develop settings
  ExportAndConversion,  // conversion jobs
  Maintenance,          // cache, library files, similar groups
  Locks,                // app lock and folder locks
  Ingest,               // card ingest
  Cull,                 // AI cull
  Drive,                // cloud-drive upload
  Proof,                // proofing albums
  ProofFinals,          // final delivery and client messages
  Collect,              // browser-extension collect server
  Plugins,              // plugin host
  SideWindows,          // pin and picture-site windows, screen capture
};

// Whether a given `lib` must name the open library.
enum class LibCheck : std::uint8_t { Ignored, Checked };

enum class BodyPlace : std::uint8_t {
  OnCaller,      // synchronous: on the thread that delivered the call
  BlockingPool,  // asynchronous, body may block on disk, database or decoding
  InTask,        // asynchronous, short body run in the task itself
};

struct CommandInfo {
  std::string_view name;
  CommandKind kind;
  CommandOwner owner;
  LibCheck lib;
  BodyPlace place;
};

inline constexpr std::size_t kCommandCount = 243;
inline constexpr std::size_t kMinCommandNameLength = 7;
inline constexpr std::size_t kMaxCommandNameLength = 27;

// All commands, grouped by owner.
std::span<const CommandInfo> command_table();

// Exact, case-sensitive match of the whole name; nullptr for any other name.
const CommandInfo* find_command(std::string_view name);

// Position of the row in command_table().
std::size_t command_index(const CommandInfo& info);

}  // namespace marlun::app
