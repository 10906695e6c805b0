#pragma once
// Every file operation of the copy engine goes through one interface, so that
// tests can put a failing disk, a vanishing card or silent corruption under
// the engine and watch what it touches. Errors are errno values.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

namespace marlun::ingest {

struct FileMeta {
  bool is_dir = false;
  bool is_regular = false;
  bool is_link = false;
  std::uint64_t size = 0;
};

class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual std::expected<int, int> open_read(const std::filesystem::path& path) = 0;
  // Creates the file new; EEXIST when the name is taken.
  virtual std::expected<int, int> create_new(const std::filesystem::path& path) = 0;
  // One read call: may return fewer bytes, 0 at the end, or EINTR.
  virtual std::expected<std::size_t, int> read(int fd, std::span<std::byte> into) = 0;
  // One write call: may write fewer bytes than asked.
  virtual std::expected<std::size_t, int> write(int fd, std::span<const std::byte> bytes) = 0;
  virtual int fsync(int fd) = 0;
  virtual int set_mtime(int fd, std::int64_t mtimeMs) = 0;
  virtual void drop_cache(int fd) = 0;
  virtual int close(int fd) = 0;
  virtual std::expected<FileMeta, int> stat(const std::filesystem::path& path, bool follow_links) = 0;
  virtual int remove(const std::filesystem::path& path) = 0;
  // EEXIST when `to` is taken; never replaces.
  virtual int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual int make_folders(const std::filesystem::path& path) = 0;
  virtual int fsync_folder(const std::filesystem::path& path) = 0;
  virtual std::expected<std::uint64_t, int> free_bytes(const std::filesystem::path& path) = 0;
};

// The operating system's files.
FileOps& system_file_ops();

// Every read of a card file, and the engine's reads of its copies: a file is
// opened only as itself (never through a link: ELOOP), never waiting (a named
// pipe without a writer), and only when it is a regular file (EINVAL
// otherwise). The descriptor, or the errno.
std::expected<int, int> open_file_to_read(const std::filesystem::path& path);

// Reads until `into` is full or the file ends, repeating interrupted reads.
std::expected<std::size_t, int> read_full(FileOps& ops, int fd, std::span<std::byte> into);
// Writes all of `bytes`, going on after short writes and interruptions.
int write_all(FileOps& ops, int fd, std::span<const std::byte> bytes);

}  // namespace marlun::ingest
