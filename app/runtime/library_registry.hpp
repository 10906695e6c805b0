#pragma once
// The library registry `libraries.json`: reading it, changing it safely
// beside other processes, and the key that names a library on the wire.

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/base/wall_clock.hpp"
#include "core/records/library_rows.hpp"
#include "core/records/registry.hpp"
#include "platform/os/file_lock.hpp"

namespace marlun::app {

inline constexpr const char* kRegistryFileName = "libraries.json";
inline constexpr const char* kDefaultLibraryFileName = "library.sqlite";
inline constexpr const char* kDefaultLibraryName = "Marlun";
inline constexpr const char* kLibrariesFolderName = "libraries";

// The default library, or a file under the data folder's `libraries` folder
// with no ".." component.
bool is_registry_path_allowed(const std::filesystem::path& data_dir, const std::filesystem::path& path);

// Never fails: a missing or unreadable file is an empty registry, completed
// by the library files of the `libraries` folder that pass
// check_library_file (named by their file stem). The result lists the default
// library, keeps only allowed paths, and its `current` always names a listed
// library.
records::Registry load_library_registry(const std::filesystem::path& data_dir);

// One change of `libraries.json` that no other thread or process can
// interleave with: begin() waits for the lock on "libraries.json.lock" and
// reads the file afresh under it; the caller changes `registry`; commit()
// writes it. Dropped without a commit, the file stays as it was. A file that
// could not be read is kept beside as "libraries.json.bad-<unix seconds>"
// (then "-2", "-3", ...) before the first write over it. Errors are the
// display texts that callers pass on.
class RegistryChange {
 public:
  static std::expected<RegistryChange, std::string> begin(const std::filesystem::path& data_dir,
                                                          WallClock clock = system_unix_ms);
  // Two-space indent, `current` then `libraries`, through a temporary file of
  // its own name, flushed and renamed over the old file. A path that is not
  // valid UTF-8 fails before any file is touched.
  std::expected<void, std::string> commit();

  records::Registry registry;

 private:
  RegistryChange(platform::FileLock lock, std::filesystem::path data_dir, records::Registry reg, bool keep_old,
                 WallClock clock)
      : registry(std::move(reg)),
        lock_(std::move(lock)),
        data_dir_(std::move(data_dir)),
        keep_old_(keep_old),
        clock_(std::move(clock)) {}

  platform::FileLock lock_;
  std::filesystem::path data_dir_;
  bool keep_old_;
  WallClock clock_;
};

// 16 lower-case hexadecimal digits of SipHash-1-3 (zero key) over the path's
// non-empty components and their length counter; stable across runs.
std::string library_key_for_path(const std::filesystem::path& path);

// Writes `reg` as the whole registry, as one RegistryChange.
std::expected<void, std::string> save_library_registry(const std::filesystem::path& data_dir,
                                                       const records::Registry& reg);
// The file text that save_library_registry writes.
std::expected<std::string, std::string> registry_to_json_text(const records::Registry& reg);

std::vector<records::LibraryListEntry> list_library_entries(const records::Registry& reg);

// Trimmed, without control characters and `"*/:<>?\|`, at most 64
// characters, no leading dots; "Tên kho ảnh không hợp lệ" when nothing is left.
std::expected<std::string, std::string> sanitize_library_name(std::string_view raw);

// Sanitises the name, refuses a taken name (ASCII letters without case) or an
// existing "<name>.sqlite" in the `libraries` folder (which it creates), and
// appends the entry. Gives the name and the new file's path.
std::expected<std::pair<std::string, std::filesystem::path>, std::string> add_library_entry(
    const std::filesystem::path& data_dir, std::vector<records::Registry::Entry>& entries, std::string_view raw_name);

// The name as given: an entry of that name (ASCII letters without case), or a
// "<name>.sqlite" in `folder`.
bool is_library_name_taken(const records::Registry& reg, const std::filesystem::path& folder, std::string_view name);

// A `.sqlite` file found in the `libraries` folder joins the registry only
// when it opens as a library (schema version 1 or more); the file is only read.
std::expected<void, std::string> check_library_file(const std::filesystem::path& path);

}  // namespace marlun::app
