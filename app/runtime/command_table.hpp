#pragma once
// The fixed vocabulary of the back end: every command name the dispatcher
// accepts, with where it runs, whether it checks the library, who may call it
// and whether it passes the app lock. Nothing is added at run time; the shell's permissions and the gate
// read the same rows.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "app/context/permissions.hpp"

namespace marlun::app {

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
  ProofFinals,          // final delivery, review, views and client messages
  Collect,              // browser-extension collect server
  Plugins,              // plugin host
  SideWindows,          // pin and picture-site windows, screen capture
};

// Whether the call carries the library key `lib`, which must then name the
// open library. The dispatcher takes it off a checked call's arguments before
// they are read; a command that does not check ignores it. A malformed key is
// the call's rejection before any argument, or after them all for the
// commands whose handlers never read the key themselves (`CheckedAfterArgs`).
enum class LibCheck : std::uint8_t { Ignored, Checked, CheckedAfterArgs };

constexpr bool checks_lib(LibCheck check) { return check != LibCheck::Ignored; }

// Where the body runs, and with it how the call is answered: on the caller
// at once, or later from a task.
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
  CommandOwner owner;
  LibCheck lib;
  BodyPlace place;
  Callers callers = Callers::Main;
  LockGate lock = LockGate::Gated;
};

struct CommandUnit;
struct CommandGroup;

// Every command the dispatcher accepts: the declared units, one row each.
class CommandTable {
 public:
  // Throws std::logic_error for a name two units give.
  explicit CommandTable(std::span<const CommandGroup> groups);
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // Grouped by owner, in name order within a group.
  std::span<const CommandInfo> rows() const { return rows_; }
  // Exact, case-sensitive match of the whole name; nullptr for any other name.
  const CommandInfo* find(std::string_view name) const;
  // The unit the row was made from.
  const CommandUnit& unit(const CommandInfo& row) const { return *units_[index(row)]; }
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
