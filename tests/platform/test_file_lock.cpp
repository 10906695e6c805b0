/*
 * Checks file locks, the replacement of files and the making of private folders on real files in a
 * temporary folder, and reads the outcome back through modes, lock attempts and listings. FileLock
 * guards a target through a lock file beside it, so the target itself can be replaced while the
 * lock is held. Where modes matter the umask is set first, since it belongs to the whole process
 * and would otherwise shape the result.
 */
#include "platform/os/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/threads.hpp"
#include "platform/os/atomic_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::platform {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;

// lstat looks at the entry itself and does not follow a link. The mask drops the file type and
// keeps the permission bits with set-id and sticky, so an unexpected special bit shows up too.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Whether another open file description could take the lock on `lock_file` now.
bool lock_is_free(const fs::path& lock_file) {
  // flock ties a lock to the open file description, so a fresh open conflicts even with a lock
  // held by this same process.
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(fd, 0) << lock_file;
  // LOCK_NB turns the wait into an answer. If the probe does get the lock, the close below gives
  // it back, so asking changes nothing.
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  // Kept at once, since later calls may overwrite errno.
  const int e = errno;
  if (!free) {
    EXPECT_EQ(e, EWOULDBLOCK);
  }
  ::close(fd);
  return free;
}

// Sets the umask for the life of the value.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  // A copy would restore the mask a second time, possibly after another value has set its own.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

TEST(FileLock, HoldsThePrivateLockFileBesideUntilReleased) {
  TempDir tmp;
  const fs::path target = tmp / "libraries.json";
  const fs::path lock_file = tmp / "libraries.json.lock";
  {
    // With nothing masked, 0600 on the lock file must be asked for by the code.
    const ScopedUmask open_umask(0);
    auto lock = FileLock::lock_beside(target);
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_EQ(mode_of(lock_file), 0600u);
    EXPECT_FALSE(lock_is_free(lock_file));
    // Moved, the lock goes with the value.
    FileLock moved = std::move(*lock);
    // The emptied `lock` is still alive here; only the end of the block, where `moved` goes, may
    // free the file.
    EXPECT_FALSE(lock_is_free(lock_file));
  }
  EXPECT_TRUE(lock_is_free(lock_file));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::exists(lock_file));  // never removed: another process may wait on it
}

TEST(FileLock, ThreadsOfOneProcessTakeTurns) {
  TempDir tmp;
  const fs::path counter = tmp / "counter";
  write_file(counter, "0");
  Threads threads;
  WorkerGroup callers(threads);
  for (int t = 0; t < 4; ++t)
    callers.start("test-caller", [&] {
      // Reading, adding and writing back must all happen under the lock. 4 threads x 20 rounds
      // make 80; if two callers read the same number, one step is lost and the sum falls short.
      for (int i = 0; i < 20; ++i) {
        auto lock = FileLock::lock_beside(counter);
        ASSERT_TRUE(lock) << lock.error();
        const int n = std::stoi(read_file(counter));
        ASSERT_TRUE(write_file_replacing(counter, std::to_string(n + 1)));
      }
    });
  callers.wait();
  EXPECT_EQ(read_file(counter), "80");
}

TEST(FileLock, AMissingFolderIsAnOsError) {
  TempDir tmp;
  auto lock = FileLock::lock_beside(tmp / "missing" / "x.json");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), "No such file or directory (os error 2)");
}

TEST(AtomicFile, IsPrivateUnlessAModeIsGivenAndLeavesNoTemporaryFile) {
  TempDir tmp;
  const ScopedUmask open_umask(0);
  write_file(tmp / "old.json", "old");
  fs::permissions(tmp / "old.json",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(write_file_replacing(tmp / "old.json", "new"));
  EXPECT_EQ(read_file(tmp / "old.json"), "new");
  // The file was 0644 before: the old mode is not carried over to the new content.
  EXPECT_EQ(mode_of(tmp / "old.json"), 0600u);
  ASSERT_TRUE(write_file_replacing(tmp / "shared.desktop", "x", 0644));
  EXPECT_EQ(mode_of(tmp / "shared.desktop"), 0644u);
  {
    // A mode given only at creation would be cut by this umask, 0644 to 0600, so the code has to
    // set it regardless of the mask.
    const ScopedUmask strict(077);
    ASSERT_TRUE(write_file_replacing(tmp / "read-by-others", "x", 0644));
    EXPECT_EQ(mode_of(tmp / "read-by-others"), 0644u);
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
  // A directory is listed in no fixed order. The exact list then shows that no temporary file is
  // left.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"old.json", "read-by-others", "shared.desktop"}));
}

TEST(AtomicFile, WritersAtOnceNeverShareATemporaryFile) {
  TempDir tmp;
  const fs::path file = tmp / "settings.json";
  // The texts differ in letter and length, so a mixture, or a short text with the tail of a long
  // one, equals neither.
  const std::string texts[] = {std::string(200000, 'a'), std::string(100000, 'b')};
  Threads threads;
  WorkerGroup callers(threads);
  for (const std::string& text : texts)
    callers.start("test-caller", [&] {
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(write_file_replacing(file, text));
    });
  callers.wait();
  const std::string now = read_file(file);
  EXPECT_TRUE(now == texts[0] || now == texts[1]) << now.size();
}

// The chmod is needed because under a umask of 0 create_directories leaves 0777, which would not
// show whether a usual 0755 survives.
TEST(PrivateFolders, NewFoldersAreOwnerOnlyAndFoldersThereKeepTheirMode) {
  TempDir tmp;
  const ScopedUmask open_umask(0);
  fs::create_directories(tmp / "shared");
  ::chmod((tmp / "shared").c_str(), 0755);
  ASSERT_TRUE(create_private_folders(tmp / "shared" / "a" / "b"));
  EXPECT_EQ(mode_of(tmp / "shared"), 0755u);
  EXPECT_EQ(mode_of(tmp / "shared" / "a"), 0700u);
  EXPECT_EQ(mode_of(tmp / "shared" / "a" / "b"), 0700u);
  ASSERT_TRUE(create_private_folders(tmp / "shared" / "a" / "b"));  // there already

  write_file(tmp / "file", "x");
  // A plain file in the way gives the same error whether it is the last part of the path or a
  // parent of it.
  for (const fs::path& p : {tmp / "file", tmp / "file" / "sub"}) {
    auto blocked = create_private_folders(p);
    ASSERT_FALSE(blocked) << p;
    EXPECT_EQ(blocked.error(), "File exists (os error 17)") << p;
  }
}

}  // namespace
}  // namespace marlun::platform
