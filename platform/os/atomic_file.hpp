#pragma once
// Small settings files written whole: a temporary file of its own name in the
// same folder, flushed to disk, then renamed over the old one, so a crash
// leaves either the old or the new content and two writers never share a
// temporary file. And the private folders that hold them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace marlun::platform {

// The file gets `mode` whatever the umask says; the default is private,
// files meant for other programs pass 0644. The error is
// "<strerror> (os error N)".
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& path, std::string_view text,
                                                      unsigned mode = 0600);

// Keeps a damaged settings file beside itself before it is written again, as
// "<file>.bad-<unix seconds of now_ms>", else the first of "-2", "-3", ...
// not taken: a copy kept earlier, even in the same second, is never replaced.
// A hard link where the file system has them, else a copy of its bytes
// flushed to disk; the file itself stays, for a write that replaces it by
// renaming (write_file_replacing; a write in place would change a link too).
// Answers the name it is kept under, or an empty path when there is no file
// left to keep. The error is "<strerror> (os error N)", or "no free name to
// keep <file>" past "-1000".
std::expected<std::filesystem::path, std::string> keep_damaged_file(const std::filesystem::path& file,
                                                                    std::int64_t now_ms);

// Reads the open file from where it stands to its end, into `out` (cleared
// first); the errno of a failed read. The descriptor stays open.
std::expected<void, int> read_to_end(int fd, std::string& out);

// Makes `path` and every missing parent with mode 0700; folders that already
// exist keep their mode. The error is "<strerror> (os error N)".
std::expected<void, std::string> create_private_folders(const std::filesystem::path& path);

// The folder of the running program file.
std::expected<std::filesystem::path, std::string> program_dir();
std::expected<std::filesystem::path, std::string> program_path();

}  // namespace marlun::platform
