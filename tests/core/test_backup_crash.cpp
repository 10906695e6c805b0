// The copy of a library taken before its schema is upgraded, killed while it
// is written: no backup's name ever holds a cut-short copy, and the next open
// clears what the killed one left and takes a whole copy under that name.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/database/library_db.hpp"
#include "core/database/migrate.hpp"
#include "tests/support/library_files.hpp"
#include "tests/support/self_child.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;
using testing::kFixedClock;
using testing::TempDir;
using testing::writer_connection;

// The default file system of SQLite, counting the writes to files whose path
// holds "/backup-" and killing the process at the one numbered `kill_at`.
namespace killing_vfs {

sqlite3_vfs* real = nullptr;
sqlite3_vfs vfs{};
sqlite3_io_methods methods{};
int kill_at = 0;  // 0: never
int writes = 0;

struct File {
  sqlite3_file base;
  bool watched;
  sqlite3_file* inner() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* inner(sqlite3_file* f) { return of(f)->inner(); }

int write(sqlite3_file* f, const void* data, int n, sqlite3_int64 at) {
  if (of(f)->watched && ++writes == kill_at) ::kill(::getpid(), SIGKILL);
  return inner(f)->pMethods->xWrite(inner(f), data, n, at);
}

int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
  File* file = of(f);
  file->watched = name != nullptr && std::strstr(name, "/backup-") != nullptr;
  const int rc = real->xOpen(real, name, file->inner(), flags, out);
  file->base.pMethods = file->inner()->pMethods != nullptr ? &methods : nullptr;
  return rc;
}

// Every other call goes to the real file as it is.
void install(int at) {
  kill_at = at;
  real = sqlite3_vfs_find(nullptr);
  vfs = *real;
  vfs.zName = "killing";
  vfs.szOsFile = static_cast<int>(sizeof(File)) + real->szOsFile;
  vfs.xOpen = open;
  methods.iVersion = 3;
  methods.xClose = [](sqlite3_file* f) { return inner(f)->pMethods->xClose(inner(f)); };
  methods.xRead = [](sqlite3_file* f, void* d, int n, sqlite3_int64 at) {
    return inner(f)->pMethods->xRead(inner(f), d, n, at);
  };
  methods.xWrite = write;
  methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return inner(f)->pMethods->xTruncate(inner(f), n); };
  methods.xSync = [](sqlite3_file* f, int flags) { return inner(f)->pMethods->xSync(inner(f), flags); };
  methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) { return inner(f)->pMethods->xFileSize(inner(f), n); };
  methods.xLock = [](sqlite3_file* f, int l) { return inner(f)->pMethods->xLock(inner(f), l); };
  methods.xUnlock = [](sqlite3_file* f, int l) { return inner(f)->pMethods->xUnlock(inner(f), l); };
  methods.xCheckReservedLock = [](sqlite3_file* f, int* r) {
    return inner(f)->pMethods->xCheckReservedLock(inner(f), r);
  };
  methods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
    return inner(f)->pMethods->xFileControl(inner(f), op, arg);
  };
  methods.xSectorSize = [](sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); };
  methods.xDeviceCharacteristics = [](sqlite3_file* f) { return inner(f)->pMethods->xDeviceCharacteristics(inner(f)); };
  methods.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** p) {
    return inner(f)->pMethods->xShmMap(inner(f), page, size, extend, p);
  };
  methods.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
    return inner(f)->pMethods->xShmLock(inner(f), offset, n, flags);
  };
  methods.xShmBarrier = [](sqlite3_file* f) { inner(f)->pMethods->xShmBarrier(inner(f)); };
  methods.xShmUnmap = [](sqlite3_file* f, int del) { return inner(f)->pMethods->xShmUnmap(inner(f), del); };
  methods.xFetch = [](sqlite3_file* f, sqlite3_int64 at, int n, void** p) {
    return inner(f)->pMethods->xFetch(inner(f), at, n, p);
  };
  methods.xUnfetch = [](sqlite3_file* f, sqlite3_int64 at, void* p) {
    return inner(f)->pMethods->xUnfetch(inner(f), at, p);
  };
  sqlite3_vfs_register(&vfs, 1);
}

}  // namespace killing_vfs

constexpr int kItems = 3000;

// A library at version 7, the version before this one, with enough rows for
// its copy to take many writes.
void make_version_7(const fs::path& p) {
  auto c = writer_connection(p);
  ASSERT_TRUE(upgrade_schema_to(c, 7));
  std::string sql = "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p','p',1);\n";
  for (int i = 1; i <= kItems; ++i)
    sql += fmt::format(
        "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,note) "
        "VALUES(1,'IMG_{0:05}.jpg','IMG_{0:05}.jpg','jpg',{0},1,1,'ghi chú {0}');\n",
        i);
  ASSERT_TRUE(c.execute_batch(sql));
}

// Opens the library args[0] with the backup's writes counted, killed at the
// one numbered args[1] (0: never); the count of writes into the file args[2]
// when it ends on its own.
MARLUN_CHILD_ROLE(open_killed_at_a_write) {
  killing_vfs::install(std::stoi(args.at(1)));
  auto lib = open_library(args.at(0), kFixedClock);
  std::ofstream(args.at(2)) << killing_vfs::writes;
  return lib ? 0 : 3;
}

// Opens the library in a child process that counts the writes of its
// backup and is killed at the one numbered `at` (0: never). The count of
// writes when it ends on its own.
int open_in_child(const fs::path& library, int at) {
  const fs::path count = library.parent_path() / "writes";
  testing::Child child =
      testing::start_child_role("open_killed_at_a_write", {library.string(), std::to_string(at), count.string()},
                                {.what = fmt::format("the opening killed at write {}", at)});
  auto ended = child.wait(std::chrono::minutes(2));
  if (!ended) {
    ADD_FAILURE() << ended.error();
    return 0;
  }
  if (at > 0) {
    EXPECT_TRUE(ended->killed_by(SIGKILL)) << "the child " << ended->text();
    return 0;
  }
  EXPECT_TRUE(ended->exited_with(0)) << "the child " << ended->text();
  int n = 0;
  std::ifstream(count) >> n;
  fs::remove(count);
  return n;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(BackupKilled, NoBackupNameHoldsACutShortCopyAndTheNextOpenTakesAWholeOne) {
  TempDir tmp;
  const fs::path pristine = tmp / "pristine" / "lib.db";
  fs::create_directories(pristine.parent_path());
  ASSERT_NO_FATAL_FAILURE(make_version_7(pristine));
  auto trial_copy = [&](const std::string& name) {
    const fs::path dir = tmp / name;
    fs::create_directories(dir);
    fs::copy_file(pristine, dir / "lib.db");
    return dir / "lib.db";
  };
  const int writes = open_in_child(trial_copy("whole"), 0);
  ASSERT_GT(writes, 20);
  // The first and the last write, and moments between them from a seed.
  std::set<int> moments{1, writes};
  std::mt19937 rng(20260309);
  while (moments.size() < 6) moments.insert(std::uniform_int_distribution<int>(2, writes - 1)(rng));

  for (int at : moments) {
    SCOPED_TRACE(fmt::format("killed at write {} of {}", at, writes));
    const fs::path library = trial_copy(fmt::format("kill{}", at));
    const fs::path dir = library.parent_path();
    open_in_child(library, at);
    for (const std::string& name : names_in(dir)) {
      if (name.starts_with("backup-")) {
        EXPECT_FALSE(fs::exists(dir / name / "lib.db")) << name << " holds a copy";
      }
    }

    {
      auto lib = open_library(library, kFixedClock);
      ASSERT_TRUE(lib) << lib.error().display();
    }
    std::set<std::string> backups;
    for (const std::string& name : names_in(dir))
      if (name.starts_with("backup-")) backups.insert(name);
    EXPECT_EQ(backups, std::set<std::string>{"backup-v7-2026-03-09"});
    const fs::path backup = dir / "backup-v7-2026-03-09";
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_EQ(names_in(backup), std::set<std::string>{"lib.db"});
    auto copy = open_readonly_source(backup / "lib.db");
    ASSERT_TRUE(copy) << copy.error().display();
    EXPECT_EQ(copy->query_scalar<std::string>("PRAGMA integrity_check").value_or("?"), "ok");
    EXPECT_EQ(copy->query_scalar<std::int64_t>("PRAGMA user_version").value_or(-1), 7);
    EXPECT_EQ(copy->query_scalar<std::int64_t>("SELECT COUNT(*) FROM items").value_or(-1), kItems);
    copy->close();
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace marlun
