#pragma once
// The fixed vocabulary of the back end: every command name the dispatcher
// accepts, with how it runs, who may call it and whether it passes the app
// lock. Nothing is added at run time; the shell's permissions and the gate
// read the same rows.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "app/context/permissions.hpp"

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

// Whether the command still answers while the application is locked.
enum class LockGate : std::uint8_t { Gated, Passes };

// The pages that may call a command: the main window unless the row says otherwise.
using context::Callers;

struct CommandInfo {
  std::string_view name;
  CommandKind kind;
  CommandOwner owner;
  LibCheck lib;
  BodyPlace place;
  Callers callers = Callers::Main;
  LockGate lock = LockGate::Gated;
};

// The application's commands; the shell's own window and dialog routes
// ("plugin:window|close", ...) come on top.
inline constexpr std::size_t kCommandCount = 245;
inline constexpr std::size_t kShellRouteCount = 10;
inline constexpr std::size_t kMinCommandNameLength = 7;
inline constexpr std::size_t kMaxCommandNameLength = 27;

struct CommandUnit;
struct CommandGroup;

// Every command the dispatcher accepts: the declared units, and the rows of
// the commands whose subsystems are still to come (answered as not found).
class CommandTable {
 public:
  // Throws std::logic_error for a name given twice (by two units, or by a
  // unit and a row still to come).
  CommandTable(std::span<const CommandGroup> groups, std::span<const CommandInfo> pending);
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // Grouped by owner, in name order within a group.
  std::span<const CommandInfo> rows() const { return rows_; }
  // Exact, case-sensitive match of the whole name; nullptr for any other name.
  const CommandInfo* find(std::string_view name) const;
  // The row's unit; nullptr for a command still to come.
  const CommandUnit* unit(const CommandInfo& row) const { return units_[index(row)]; }
  std::size_t index(const CommandInfo& row) const { return static_cast<std::size_t>(&row - rows_.data()); }
  // Each row's name with the callers it admits, for the shell's permissions.
  std::vector<context::CommandGrant> grants() const;

 private:
  std::vector<CommandInfo> rows_;
  std::vector<const CommandUnit*> units_;  // by row
  std::size_t shortest_ = SIZE_MAX;
  std::size_t longest_ = 0;
};

}  // namespace marlun::app
