/*
 * Passes file calls on to the system's file operations after testing them against a list of
 * faults. Calls such as remove and make_folders are logged by note, then tested by hit; read and
 * write get the descriptor's path and offset from where, ask match for a fault and count the bytes
 * moved through advance. open_read and create_new enter each new descriptor in files_, which lets
 * a fault be aimed by path where the caller holds only a number. One mutex guards the shared state
 * and is free again while a callback or a real call runs.
 */
#pragma once
// A file system that fails on cue: wraps the real one, logs every call that
// could change a file, and injects the faults a test asks for.

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ingest/engine/file_ops.hpp"

namespace marlun::ingest::testing {

enum class Op { open_read, create_new, read, write, fsync, remove, rename, make_folders, fsync_folder, free_bytes };

struct Fault {
  // With only an operation and a path part, every matching call fails with EIO. The two flags and
  // vanish_root are set on the object afterwards.
  Fault(Op op, std::string path_part, int err = EIO, std::uint64_t at_byte = 0, int times = -1)
      : op(op), path_part(std::move(path_part)), err(err), at_byte(at_byte), times(times) {}
  Op op;
  std::string path_part;  // the call's path (or its file's) must contain this
  int err = EIO;
  // With 65536-byte reads and at_byte 100000, the calls at offsets 0 and 65536 pass and the one at
  // 131072 fails. Calls without an offset are tested as offset 0, so leave this at 0 for them.
  std::uint64_t at_byte = 0;  // reads and writes: fail once the file's offset reaches this
  int times = -1;             // how many calls fail; -1: all
  // Wins over corrupt when both are set.
  bool short_io = false;      // reads and writes: move at most 7 bytes, no error
  bool corrupt = false;       // reads and writes: flip a byte, no error
  std::string vanish_root;    // when set, the fault also takes this whole tree away
};

class FaultOps final : public FileOps {
 public:
  // Fill this before the run: match returns pointers into it that are used after the lock is
  // released, and growing the vector could move the elements.
  std::vector<Fault> faults;
  std::function<void(Op, const std::filesystem::path&)> before;  // runs before each call
  std::optional<std::uint64_t> free_space;

  struct Call {
    Op op;
    std::string path;
    std::string path2;
  };
  // Returns a copy, so the caller can walk it while other threads go on logging.
  std::vector<Call> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  std::expected<int, int> open_read(const std::filesystem::path& p) override {
    if (auto e = hit(Op::open_read, p)) return std::unexpected(e);
    auto fd = real().open_read(p);
    if (fd) remember(*fd, p);
    return fd;
  }
  std::expected<int, int> create_new(const std::filesystem::path& p) override {
    // Logged before the fault is tested, so the log holds failed attempts as well.
    note(Op::create_new, p);
    if (auto e = hit(Op::create_new, p)) return std::unexpected(e);
    auto fd = real().create_new(p);
    if (fd) remember(*fd, p);
    return fd;
  }
  std::expected<std::size_t, int> read(int fd, std::span<std::byte> into) override {
    const auto [path, offset] = where(fd);
    if (Fault* f = match(Op::read, path, offset)) {
      if (f->short_io) {
        into = into.subspan(0, std::min<std::size_t>(into.size(), 7));
      } else if (f->corrupt) {
        auto n = real().read(fd, into);
        // XOR with a nonzero value always changes the byte, for example 0x00 to 0x5a. The count
        // stays as it was, so the caller sees a normal read.
        if (n && *n > 0) into[0] ^= std::byte{0x5a};
        return advance(fd, n);
      } else {
        return std::unexpected(f->err);
      }
    }
    return advance(fd, real().read(fd, into));
  }
  std::expected<std::size_t, int> write(int fd, std::span<const std::byte> bytes) override {
    const auto [path, offset] = where(fd);
    note(Op::write, path);
    // write calls match directly, not through hit, so it has to run the callback itself.
    if (before) before(Op::write, path);
    if (Fault* f = match(Op::write, path, offset)) {
      if (f->short_io) {
        bytes = bytes.subspan(0, std::min<std::size_t>(bytes.size(), 7));
      } else if (f->corrupt) {
        // The caller's bytes are const, so the damage goes into a copy of the same length and only
        // the file ends up wrong.
        std::vector<std::byte> copy(bytes.begin(), bytes.end());
        if (!copy.empty()) copy[0] ^= std::byte{0x5a};
        return advance(fd, real().write(fd, copy));
      } else {
        return std::unexpected(f->err);
      }
    }
    return advance(fd, real().write(fd, bytes));
  }
  int fsync(int fd) override {
    const auto [path, offset] = where(fd);
    if (auto e = hit(Op::fsync, path)) return e;
    return real().fsync(fd);
  }
  int set_mtime(int fd, std::int64_t ms) override { return real().set_mtime(fd, ms); }
  void drop_cache(int fd) override { real().drop_cache(fd); }
  int close(int fd) override {
    {
      std::lock_guard lock(mutex_);
      // Erased before the real close: once closed, the number can be given to another thread's new
      // file, and a later erase would drop that entry.
      files_.erase(fd);
    }
    return real().close(fd);
  }
  std::expected<FileMeta, int> stat(const std::filesystem::path& p, bool follow) override {
    {
      std::lock_guard lock(mutex_);
      for (const auto& gone : gone_)
        if (p.string().starts_with(gone)) return std::unexpected(ENODEV);
    }
    return real().stat(p, follow);
  }
  int remove(const std::filesystem::path& p) override {
    note(Op::remove, p);
    if (auto e = hit(Op::remove, p)) return e;
    return real().remove(p);
  }
  int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    {
      std::lock_guard lock(mutex_);
      log_.push_back({Op::rename, from.string(), to.string()});
    }
    // Both the callback and the faults see the target path, so aim a rename fault at the final
    // name, not at the source.
    if (before) before(Op::rename, to);
    if (auto e = hit(Op::rename, to)) return e;
    return real().rename_no_replace(from, to);
  }
  int make_folders(const std::filesystem::path& p) override {
    note(Op::make_folders, p);
    if (auto e = hit(Op::make_folders, p)) return e;
    return real().make_folders(p);
  }
  int fsync_folder(const std::filesystem::path& p) override {
    note(Op::fsync_folder, p);
    if (auto e = hit(Op::fsync_folder, p)) return e;
    return real().fsync_folder(p);
  }
  std::expected<std::uint64_t, int> free_bytes(const std::filesystem::path& p) override {
    // A set value replaces the real figure, so a test can act out a full disk without filling one.
    if (free_space) return *free_space;
    return real().free_bytes(p);
  }
  // From now on every path under `root` reports the device gone.
  void vanish(const std::filesystem::path& root) {
    std::lock_guard lock(mutex_);
    gone_.push_back(root.string());
  }

 private:
  static FileOps& real() { return system_file_ops(); }
  void note(Op op, const std::filesystem::path& p) {
    std::lock_guard lock(mutex_);
    log_.push_back({op, p.string(), {}});
  }
  void remember(int fd, const std::filesystem::path& p) {
    std::lock_guard lock(mutex_);
    // Overwrites any older entry for a reused number and starts its offset at 0.
    files_[fd] = {p.string(), 0};
  }
  std::pair<std::string, std::uint64_t> where(int fd) {
    std::lock_guard lock(mutex_);
    auto it = files_.find(fd);
    // An unknown descriptor gives an empty path and offset 0, which only a fault with an empty
    // path_part can match.
    return it == files_.end() ? std::pair<std::string, std::uint64_t>{} : it->second;
  }
  // A failed call leaves the offset alone; a short one adds just the bytes moved, so at_byte
  // counts real progress.
  std::expected<std::size_t, int> advance(int fd, std::expected<std::size_t, int> n) {
    if (n) {
      std::lock_guard lock(mutex_);
      files_[fd].second += *n;
    }
    return n;
  }
  // The first fault in list order that fits wins and uses up one of its times; with times 2 the
  // third such call goes on to later faults.
  Fault* match(Op op, const std::string& path, std::uint64_t offset) {
    std::lock_guard lock(mutex_);
    for (const auto& gone : gone_)
      if ((op == Op::read) && path.starts_with(gone)) {
        // Static because its address is returned. It has neither flag set, so read takes the error
        // branch and reports ENODEV.
        static Fault device_gone(Op::read, {}, ENODEV);
        return &device_gone;
      }
    for (auto& f : faults) {
      if (f.op != op || path.find(f.path_part) == std::string::npos || offset < f.at_byte || f.times == 0) continue;
      if (f.times > 0) --f.times;
      // Pushed directly, since vanish would lock the mutex already held here.
      if (!f.vanish_root.empty()) gone_.push_back(f.vanish_root);
      return &f;
    }
    return nullptr;
  }
  int hit(Op op, const std::filesystem::path& p) {
    // Runs without the lock, so the callback may itself call log or vanish. Rename is left out
    // because rename_no_replace has already run it.
    if (before && op != Op::rename) before(op, p);
    Fault* f = match(op, p.string(), 0);
    return f ? f->err : 0;
  }

  std::mutex mutex_;
  std::vector<Call> log_;
  std::map<int, std::pair<std::string, std::uint64_t>> files_;
  std::vector<std::string> gone_;
};

}  // namespace marlun::ingest::testing
