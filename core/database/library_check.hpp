#pragma once
// Whether a library file is whole: SQLite's quick check of an open library,
// a library file that has gone empty, and the newest backup to point the
// user to when either is found.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"

namespace marlun {

// Above this size the quick check of a library reads for long enough
// (seconds on a spinning disk) that it runs after the window opens.
inline constexpr std::uintmax_t kQuickCheckInlineBytes = 64u << 20;

// "PRAGMA quick_check" on a read connection: nothing when the file is whole,
// else what SQLite found, on one line: its first few findings, each cut
// short, and how many more there are (or the error that stopped it when the
// damage is such that the check cannot even run). Other failures (a busy or
// unreadable file) are errors.
Result<std::optional<std::string>> quick_check_library(LibraryDb& db);

// A file that exists and holds nothing, with no write-ahead log beside it
// that SQLite could bring back: what is left of a library that was cut to
// 0 bytes, never a library SQLite made.
bool is_emptied_library_file(const std::filesystem::path& library);

// The newest copy of this library that the library layer made, by
// modification time: before an upgrade ("backup-*/<the library's file name>"
// beside it) or before a merge into it ("backup-merge-*.sqlite" beside it,
// which names no library: one marked as this library's, or an unmarked one
// where no other library lies in the folder); none when there is none.
std::optional<std::filesystem::path> newest_library_backup(const std::filesystem::path& library);

// The key of the settings row that says whose copy a merge's backup is: the
// library's file name.
inline constexpr std::string_view kBackupOfKey = "backup_of";

// Marks a copy just made of `library` as its backup, in the copy's own file.
Status mark_library_backup(const std::filesystem::path& copy, const std::filesystem::path& library);

// What a damaged library tells the user: the file, what is wrong with it,
// and where its newest backup is. An emptied file is the damage of a file
// cut to 0 bytes, whose detail says so.
struct LibraryDamage {
  enum class Kind { Damaged, Emptied };
  std::string path;
  std::string detail;
  std::optional<std::string> backup;
  Kind kind = Kind::Damaged;
  friend bool operator==(const LibraryDamage&, const LibraryDamage&) = default;
};
LibraryDamage describe_library_damage(const std::filesystem::path& library, std::string detail,
                                      LibraryDamage::Kind kind = LibraryDamage::Kind::Damaged);
// The detail of an emptied file.
inline constexpr std::string_view kEmptiedLibraryDetail = "the file is empty (0 bytes) and was left as it is";
// One line: "library damaged: <path>: <detail>; newest backup: <backup>"
// (or "; no backup of it was found").
std::string library_damage_text(const LibraryDamage& damage);
// The refusal of a damaged library's opening: SQLite's "not a database" for
// an emptied file, "corrupt" for another, with the line above.
CoreError library_damage_error(const LibraryDamage& damage);
// Whether SQLite's failure says the file is damaged (corrupt, or no database).
bool is_library_damage_error(const CoreError& error);

// The library file as it lies, before anything opens it to write: emptied,
// or damaged as the quick check finds it on a connection that only reads (a
// file of up to kQuickCheckInlineBytes; a larger one is checked once it is
// open). None for a whole file and for none at all. A check that cannot run
// (a busy or unreadable file) is an error, which says nothing of the file.
Result<std::optional<LibraryDamage>> inspect_library_file(const std::filesystem::path& library);

}  // namespace marlun
