/*
 * Checks how start-up turns a data folder into a running application. The registry file picks the
 * current library, the lock file decides whether the application starts locked, and setup_app puts
 * the results into the shell's states as AppLock and AppState. A library or cache that cannot be
 * opened does not make setup_app fail: it returns success, writes one "[startup]" line, shows one
 * message box and leaves AppState out, so callers have to look for AppState. What a failure leaves
 * behind shows the order of the steps: the lock state is there without a library, and a failed
 * cache folder means that no library file is made.
 */
#include "app/runtime/setup.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/runtime/app_lock.hpp"
#include "app/runtime/library_registry.hpp"
#include "app/runtime/lifo.hpp"
#include "app/runtime/state.hpp"
#include "core/database/folders.hpp"
#include "core/database/library_db.hpp"
#include "core/database/sqlite.hpp"
#include "decode/thumbs/image_cache.hpp"
#include "platform/os/volumes.hpp"
#include "platform/shell/headless.hpp"
#include "tests/support/diag_lines.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::write_file;
using platform::shell::HeadlessShell;
using platform::shell::MessageBox;

// ---- library key and registry ----

TEST(LibraryKey, MatchesReferenceDigests) {
  // Reference values from an independent SipHash-1-3 over the same stream.
  struct Case {
    const char* path;
    const char* key;
  };
  // The keys are fixed digests, so a change to the hash or to how a path is split shows up here.
  // Relative paths are hashed as given, without the working directory; otherwise the key of "a/b"
  // would depend on where the test runs.
  const Case cases[] = {
      {"/home/u/.local/share/com.marlun.quarn/library.sqlite", "a92d2cd3038a14ad"},
      {"/a/b/c", "da512403de630c20"},
      {"/a//b/./c", "da512403de630c20"},  // same components, same key
      {"a/b", "e5f5d81d1bcc96f1"},
      {"./a/b", "688796aecf15b483"},  // a leading "." counts
      {"/", "bd60acb658c79e45"},
      {"/x/y\\z", "d5f161a29f3e87ae"},  // a backslash is a plain character here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(library_key_for_path(c.path), c.key);
  }
}

class RegistryTest : public ::testing::Test {
 protected:
  // This folder is not created by the fixture. Tests that write a file into it rely on write_file
  // to make the missing parent.
  fs::path data() const { return tmp_.path() / "data"; }
  void write_registry(const std::string& text) { write_file(data() / "libraries.json", text); }
  TempDir tmp_;
};

TEST_F(RegistryTest, MissingOrBrokenFileGivesTheDefaultLibraryAlone) {
  // The cast gives the list one element type, since a bare nullptr beside string literals would
  // not compile. The texts are an absent file, an empty one, cut-off JSON, a repeated key, a
  // missing "libraries" and a leading byte order mark. None of them is repaired in part: the
  // result is the same as with no file.
  for (const char* text : {static_cast<const char*>(nullptr), "", "{", "{\"libraries\":[],\"libraries\":[]}",
                           "{\"current\":null}", "\xEF\xBB\xBF{\"libraries\":[]}"}) {
    SCOPED_TRACE(text ? text : "(no file)");
    // Removes the file of the previous round. On the first round there is none, and fs::remove
    // then just returns false.
    fs::remove(data() / "libraries.json");
    if (text) write_registry(text);
    const auto reg = load_library_registry(data());
    // Has to be an ASSERT, because the next lines index the first element.
    ASSERT_EQ(reg.libraries.size(), 1u);
    EXPECT_EQ(reg.libraries[0].name, "Marlun");
    EXPECT_EQ(reg.libraries[0].path, data() / "library.sqlite");
    EXPECT_EQ(reg.current, data() / "library.sqlite");
  }
}

TEST_F(RegistryTest, KeepsAllowedEntriesAndAValidCurrent) {
  const std::string lib = (data() / "libraries").string();
  // Four entries, two kept. "Work" lies under data/libraries, and its unknown "extra" is ignored.
  // "Escape" starts with that folder too, but its ".." parts lead out of the data folder.
  // "Elsewhere" is outside from the start. "Home" is the default library written with a doubled
  // slash, so paths have to be compared by their parts and not as text.
  write_registry("{\"current\":\"" + lib + "/Work.sqlite\",\"libraries\":[" + "{\"name\":\"Work\",\"path\":\"" + lib +
                 "/Work.sqlite\",\"extra\":1}," + "{\"name\":\"Escape\",\"path\":\"" + lib + "/../../etc/x.sqlite\"}," +
                 "{\"name\":\"Elsewhere\",\"path\":\"/tmp/other.sqlite\"}," + "{\"name\":\"Home\",\"path\":\"" +
                 data().string() + "//library.sqlite\"}]}");
  const auto reg = load_library_registry(data());
  ASSERT_EQ(reg.libraries.size(), 2u);
  EXPECT_EQ(reg.libraries[0].name, "Work");
  EXPECT_EQ(reg.libraries[1].name, "Home");  // the default keeps its place and name
  EXPECT_EQ(reg.current, fs::path(lib + "/Work.sqlite"));
}

// The single entry is dropped for its place, so "current" no longer names a listed library. The
// list is then filled with the default, and current points to it.
TEST_F(RegistryTest, CurrentOutsideTheListFallsBackToTheDefault) {
  write_registry(
      "{\"current\":\"/tmp/other.sqlite\",\"libraries\":[{\"name\":\"Elsewhere\","
      "\"path\":\"/tmp/other.sqlite\"}]}");
  const auto reg = load_library_registry(data());
  ASSERT_EQ(reg.libraries.size(), 1u);
  EXPECT_EQ(reg.current, data() / "library.sqlite");
}

// ---- app lock ----

TEST(AppLockFile, StartStateByFileContent) {
  struct Case {
    const char* label;
    std::optional<std::string> text;  // none: no file
    std::optional<std::string> hash;
    std::string hint;
    // True when a file is there but cannot be understood. A missing file is not broken.
    bool broken;
    // Follows from a hash or from a broken file. A file that cannot be read does not show that no
    // password was set, so it counts as locked.
    bool locked;
  };
  // A null hash is the same as no hash, and unknown keys are ignored, but a repeated key or a
  // wrong type breaks the whole file. In the last row the length 26 is 12 + 1 + 13 bytes; without
  // it the string would end at the NUL and leave valid JSON.
  const Case cases[] = {
      {"missing", std::nullopt, std::nullopt, "", false, false},
      {"empty", "", std::nullopt, "", true, true},
      {"not json", "locked!", std::nullopt, "", true, true},
      {"only hint", "{\"hint\":\"cat\"}", std::nullopt, "cat", false, false},
      {"null hash", "{\"hash\":null,\"hint\":\"h\"}", std::nullopt, "h", false, false},
      {"hash and unknown key", "{\"hash\":\"$argon2id$x\",\"extra\":[1]}", "$argon2id$x", "", false, true},
      {"repeated key", "{\"hash\":\"a\",\"hash\":\"b\"}", std::nullopt, "", true, true},
      {"wrong type", "{\"hint\":5}", std::nullopt, "", true, true},
      {"trailing text", "{\"hint\":\"x\"} x", std::nullopt, "", true, true},
      {"NUL byte", std::string("{\"hint\":\"x\"}\0{\"hash\":null}", 26), std::nullopt, "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new folder for each case, so a file from an earlier row cannot reach the "missing" one.
    TempDir tmp;
    if (c.text) write_file(tmp / "app-lock.json", *c.text);
    const AppLockStart s = read_app_lock_file(tmp.path());
    // The path is filled in even when there is no file.
    EXPECT_EQ(s.path, tmp / "app-lock.json");
    EXPECT_EQ(s.fields.hash, c.hash);
    EXPECT_EQ(s.fields.hint, c.hint);
    EXPECT_EQ(s.fields.broken, c.broken);
    EXPECT_EQ(s.locked, c.locked);
    if (c.broken) {
      EXPECT_TRUE(s.diagnostic.starts_with((tmp / "app-lock.json").string() + ": ")) << s.diagnostic;
      // Something has to follow the "path: " prefix, so a diagnostic without a reason fails.
      EXPECT_GT(s.diagnostic.size(), ((tmp / "app-lock.json").string() + ": ").size());
    } else {
      EXPECT_EQ(s.diagnostic, "");
    }
  }
}

TEST(AppLockFile, UnreadableFileIsBrokenWithTheOsText) {
  TempDir tmp;
  fs::create_directories(tmp / "app-lock.json");  // a folder cannot be read as the file
  // A missing file means that no password is set, but any other read error must not be taken for
  // that. Here the name exists and reading it fails, so the start is locked.
  const AppLockStart s = read_app_lock_file(tmp.path());
  EXPECT_TRUE(s.fields.broken);
  EXPECT_TRUE(s.locked);
  EXPECT_NE(s.diagnostic.find("(os error "), std::string::npos) << s.diagnostic;
}

// ---- set-up ----

TEST(WarmPool, ThreadsByProcessors) {
  // The rows fit half the processors, at least 1 and at most 4: 3 gives 1, 4 gives 2, 12 would
  // give 6 and is cut to 4. The standard library reports 0 for an unknown count, and that gives 2
  // and not the lower bound.
  const std::pair<unsigned, unsigned> cases[] = {{1, 1}, {3, 1}, {4, 2}, {12, 4}, {64, 4}, {0, 2}};
  for (auto [n, want] : cases) EXPECT_EQ(warm_pool_thread_count(n), want) << n;
  // The view pool keeps to a range of its own: 1 processor is raised to 2 threads, 3 stay 3, and
  // 12 are cut to 8.
  EXPECT_EQ(view_pool_thread_count(1), 2u);
  EXPECT_EQ(view_pool_thread_count(3), 3u);
  EXPECT_EQ(view_pool_thread_count(12), 8u);
}

class SetupTest : public ::testing::Test {
 protected:
  fs::path data() const { return tmp_.path() / "data"; }
  // Names the data folder alone; the other options keep their defaults unless a test sets them.
  SetupOptions options() const { return SetupOptions{data()}; }
  marlun::Threads threads_;
  TempDir tmp_;
  // Declared last and so destroyed first: the states it holds, with the open library among them,
  // go before the temporary folder is deleted.
  HeadlessShell shell_;
};

TEST_F(SetupTest, FreshDataFolderOpensTheDefaultLibrary) {
  ASSERT_TRUE(setup_app(shell_, options()).has_value());
  EXPECT_TRUE(fs::is_directory(data() / "thumbs"));
  EXPECT_TRUE(fs::is_directory(data() / "large"));
  EXPECT_TRUE(fs::is_regular_file(data() / "library.sqlite"));

  // The lock state is registered even though there is no lock file. It is then unlocked but
  // already knows the path.
  const AppLock* lock = shell_.states().try_get<AppLock>();
  ASSERT_NE(lock, nullptr);
  EXPECT_FALSE(lock->locked());
  EXPECT_EQ(lock->path(), data() / "app-lock.json");

  AppState* state = shell_.states().try_get<AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->data_dir, data());
  SessionHandle session = state->session();
  EXPECT_EQ(session->name(), "Marlun");
  EXPECT_EQ(session->path(), data() / "library.sqlite");
  // The session's key comes from the library's path and not from its name.
  EXPECT_EQ(session->key(), library_key_for_path(data() / "library.sqlite"));
  ASSERT_NE(state->view, nullptr);
  EXPECT_EQ(state->view->capacity(), kViewPoolCapacity);
  ASSERT_NE(state->view_net, nullptr);
  EXPECT_EQ(state->view_net->thread_count(), kViewNetPoolThreads);
  ASSERT_NE(state->thumbs, nullptr);
  ASSERT_NE(state->large, nullptr);
  EXPECT_EQ(state->thumbs->root(), data() / "thumbs");
  EXPECT_EQ(state->large->root(), data() / "large");
  EXPECT_FALSE(state->thumbs->touch_on_read());
  EXPECT_TRUE(state->large->touch_on_read());
  // Opening the large cache writes this marker. A later test makes that write fail to provoke a
  // start-up error.
  EXPECT_TRUE(fs::is_regular_file(data() / "large" / "layout-2"));
  // The subfolders are there before any thumbnail has been stored.
  EXPECT_TRUE(fs::is_directory(data() / "thumbs" / "ff"));
  EXPECT_TRUE(shell_.messages().empty());
}

// The library opened ahead on its own thread: set-up takes it as if it had
// opened it itself, its failure included.
TEST_F(SetupTest, LibraryOpenedAheadIsTakenAsSetUpsOwn) {
  const fs::path lib = data() / "libraries" / "Studio.sqlite";
  write_file(data() / "libraries.json", "{\"current\":\"" + lib.string() +
                                            "\",\"libraries\":[{\"name\":\"Studio\","
                                            "\"path\":\"" +
                                            lib.string() + "\"}]}");
  SetupOptions opts = options();
  // The thread ahead gets the same data folder as set-up, so both pick the same current library
  // from the registry.
  opts.opening = open_library_ahead(threads_, options());
  ASSERT_NE(opts.opening, nullptr);
  ASSERT_TRUE(setup_app(shell_, opts).has_value());
  AppState* state = shell_.states().try_get<AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->session()->name(), "Studio");
  EXPECT_EQ(state->session()->path(), lib);
  EXPECT_TRUE(shell_.messages().empty());

  // A second shell is needed because the first already holds the states of the start that worked.
  HeadlessShell failed;
  {
    // The block closes this connection before the library is opened ahead again. Version 99 makes
    // the schema look newer than the program knows.
    auto c = db::Connection::open(lib.string(), kWriterOpenFlags);
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->execute_batch("PRAGMA user_version=99;").has_value());
  }
  SetupOptions again = options();
  again.opening = open_library_ahead(threads_, options());
  marlun::testing::DiagLines lines;
  ASSERT_TRUE(setup_app(failed, again).has_value());
  const std::string err = lines.stderr_text();
  EXPECT_EQ(failed.states().try_get<AppState>(), nullptr);
  EXPECT_NE(failed.states().try_get<AppLock>(), nullptr);
  // The whole text is compared, so the failure from the other thread has to be reported once, in
  // the same words as when set-up opens the library itself.
  EXPECT_EQ(err, "[startup] " + CoreError::schema_too_new(99).display() + "\n");
  EXPECT_EQ(failed.messages().size(), 1u);
}

TEST_F(SetupTest, OpensTheRegistrysCurrentLibraryUnderItsName) {
  const fs::path lib = data() / "libraries" / "Đám cưới.sqlite";
  write_file(data() / "libraries.json", "{\"current\":\"" + lib.string() +
                                            "\",\"libraries\":[{\"name\":\"Đám cưới\","
                                            "\"path\":\"" +
                                            lib.string() + "\"}]}");
  ASSERT_TRUE(setup_app(shell_, options()).has_value());
  AppState* state = shell_.states().try_get<AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->session()->name(), "Đám cưới");
  EXPECT_EQ(state->session()->path(), lib);
  // The test wrote only libraries.json, so the folder "libraries" had to be made on the way to
  // this file. The accented name must come through JSON and the file system unchanged.
  EXPECT_TRUE(fs::is_regular_file(lib));
}

TEST_F(SetupTest, LibraryGivenOnTheCommandLineWinsOverTheRegistry) {
  const fs::path listed = data() / "libraries" / "Studio.sqlite";
  write_file(data() / "libraries.json", "{\"current\":\"" + listed.string() +
                                            "\",\"libraries\":[{\"name\":\"Studio\","
                                            "\"path\":\"" +
                                            listed.string() + "\"}]}");
  const fs::path wanted = tmp_.path() / "elsewhere" / "wedding.sqlite";
  fs::create_directories(wanted.parent_path());
  SetupOptions opts = options();
  opts.library = wanted;
  ASSERT_TRUE(setup_app(shell_, opts).has_value());
  AppState* state = shell_.states().try_get<AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->session()->path(), wanted);
  // The registry does not list this path, so the name is the file name without its extension.
  EXPECT_EQ(state->session()->name(), "wedding");
  EXPECT_EQ(state->session()->key(), library_key_for_path(wanted));
  // The registry's current library was not opened, or its file would exist by now.
  EXPECT_FALSE(fs::exists(listed));

  // A listed library keeps its registry name.
  HeadlessShell again;
  opts.library = listed;
  ASSERT_TRUE(setup_app(again, opts).has_value());
  EXPECT_EQ(again.states().try_get<AppState>()->session()->name(), "Studio");
}

TEST_F(SetupTest, LibraryThatCannotOpenShowsTheErrorAndLeavesNoAppState) {
  {
    fs::create_directories(data());
    // Makes a database that is valid for SQLite but whose version is too new, which is the
    // simplest way to have the library refused.
    auto c = db::Connection::open((data() / "library.sqlite").string(), kWriterOpenFlags);
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->execute_batch("PRAGMA user_version=99;").has_value());
  }
  // With a hash in the file the application starts locked, so the test can tell a real lock state
  // from a default one.
  write_file(data() / "app-lock.json", "{\"hash\":\"$argon2id$h\"}");
  marlun::testing::DiagLines lines;
  auto r = setup_app(shell_, options());
  const std::string err = lines.stderr_text();
  // Success although the library did not open; the missing AppState below is the sign of the
  // failure.
  ASSERT_TRUE(r.has_value());

  EXPECT_EQ(shell_.states().try_get<AppState>(), nullptr);
  const AppLock* lock = shell_.states().try_get<AppLock>();
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(lock->locked());  // the gate still has its state

  const std::string display = CoreError::schema_too_new(99).display();
  EXPECT_EQ(err, "[startup] " + display + "\n");
  ASSERT_EQ(shell_.messages().size(), 1u);
  const MessageBox box = shell_.messages()[0];
  EXPECT_EQ(box.title, "Marlun Studio");
  EXPECT_EQ(box.kind, MessageBox::Kind::Error);
  EXPECT_EQ(box.text,
            "Không mở được kho ảnh của Marlun Studio.\n\n" + display + "\n\nẢnh gốc của anh không bị ảnh hưởng.");
}

// A library cut to 0 bytes is damaged, never a new one: set-up refuses it,
// names its newest backup and leaves the file as it is.
TEST_F(SetupTest, AnEmptiedLibraryIsDamagedAndNeverReplacedByANewOne) {
  const fs::path lib = data() / "library.sqlite";
  {
    // A real library with a row in it. The block has to end before the copy: closing the last
    // connection moves the write-ahead log into the main file, so copying that one file is enough.
    auto db = open_library(lib);
    ASSERT_TRUE(db) << db.error().display();
    ASSERT_TRUE((*db)->write([](db::Connection& c) {
      return c.execute_batch("INSERT INTO folders(path,name,added_at_ms) VALUES('/photos','photos',0)");
    }));
  }
  const fs::path backup = data() / "backup-v5-2026-02-01" / "library.sqlite";
  fs::create_directories(backup.parent_path());
  fs::copy_file(lib, backup);
  // SQLite takes a file of 0 bytes for a new, empty database. Without a check of its own, opening
  // would build a fresh library here and hide the loss.
  fs::resize_file(lib, 0);
  marlun::testing::DiagLines lines;
  ASSERT_TRUE(setup_app(shell_, options()).has_value());
  const std::string err = lines.stderr_text();
  EXPECT_EQ(err, fmt::format("[startup] sqlite: library damaged: {}: the file is empty (0 bytes) and was left as it "
                             "is; newest backup: {}\n",
                             lib.string(), backup.string()));
  EXPECT_EQ(shell_.states().try_get<AppState>(), nullptr);
  ASSERT_EQ(shell_.messages().size(), 1u);
  EXPECT_NE(shell_.messages()[0].text.find(backup.string()), std::string::npos);
  EXPECT_EQ(fs::file_size(lib), 0u) << "no new library was made in its place";
  // A write-ahead log beside the file would show that SQLite had already been let in to write.
  EXPECT_FALSE(fs::exists(lib.string() + "-wal"));
}

TEST_F(SetupTest, SqliteFileThatIsNotALibraryIsLeftAsItWas) {
  const fs::path foreign = tmp_.path() / "notes.sqlite";
  {
    auto c = db::Connection::open(foreign.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->execute_batch("CREATE TABLE notes(t); INSERT INTO notes VALUES('keep');").has_value());
  }
  // The bytes are kept for a comparison at the end. Switching the file to write-ahead logging, for
  // one, would change its header even if the table stayed the same.
  const std::string before = marlun::testing::read_file(foreign);
  SetupOptions opts = options();
  opts.library = foreign;
  marlun::testing::DiagLines lines;
  ASSERT_TRUE(setup_app(shell_, opts).has_value());
  const std::string err = lines.stderr_text();
  EXPECT_EQ(err, "[startup] invalid argument: not a Marlun Studio library\n");
  EXPECT_EQ(shell_.states().try_get<AppState>(), nullptr);
  EXPECT_EQ(marlun::testing::read_file(foreign), before);
  EXPECT_FALSE(fs::exists(foreign.string() + "-wal"));
}

TEST_F(SetupTest, CacheFolderThatCannotBeMadeIsAStartupError) {
  // A plain file takes the name of the cache folder, so creating the folder fails. This also works
  // for a user whom permissions would not stop.
  write_file(data() / "thumbs", "a file where the folder belongs");
  marlun::testing::DiagLines lines;
  ASSERT_TRUE(setup_app(shell_, options()).has_value());
  const std::string err = lines.stderr_text();
  EXPECT_TRUE(err.starts_with("[startup] ")) << err;
  EXPECT_EQ(shell_.states().try_get<AppState>(), nullptr);
  EXPECT_NE(shell_.states().try_get<AppLock>(), nullptr);
  EXPECT_EQ(shell_.messages().size(), 1u);
  EXPECT_FALSE(fs::exists(data() / "library.sqlite"));  // later steps were skipped
}

TEST_F(SetupTest, CacheThatCannotBeOpenedIsAStartupError) {
  // The marker cannot be written through a link into a folder that is not there.
  fs::create_directories(data() / "large");
  // The link points into a folder that does not exist. Writing the marker follows the link and
  // fails with "No such file or directory", although the "large" folder itself is fine.
  fs::create_symlink(data() / "nowhere" / "marker", data() / "large" / "layout-2");
  marlun::testing::DiagLines lines;
  ASSERT_TRUE(setup_app(shell_, options()).has_value());
  const std::string err = lines.stderr_text();
  EXPECT_EQ(err, "[startup] No such file or directory (os error 2)\n");
  EXPECT_EQ(shell_.states().try_get<AppState>(), nullptr);
  EXPECT_EQ(shell_.messages().size(), 1u);
}

TEST_F(SetupTest, FoldersItMakesArePrivateAndFoldersThereKeepTheirMode) {
  const marlun::testing::ScopedEnv home("HOME", (tmp_ / "home").string());
  const marlun::testing::ScopedEnv data_home("XDG_DATA_HOME", (tmp_ / "xdg" / "data").string());
  const marlun::testing::ScopedEnv cache_home("XDG_CACHE_HOME", (tmp_ / "cache").string());
  fs::create_directories(tmp_ / "cache");
  ::chmod((tmp_ / "cache").c_str(), 0755);
  // With this mask an ordinary mkdir would give 0755, so a result of 0700 has to come from set-up
  // asking for it.
  const mode_t old_umask = ::umask(022);
  auto r = setup_app(shell_);
  ::umask(old_umask);
  // Checked after the old mask is back: the mask belongs to the whole process, and a failed ASSERT
  // would leave the test before restoring it.
  ASSERT_TRUE(r.has_value());
  ASSERT_NE(shell_.states().try_get<AppState>(), nullptr);
  const auto mode_of = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Keeps the permission bits and drops the file type, which stat returns in the same field.
    return st.st_mode & 07777;
  };
  // The parents made on the way, "xdg" and "xdg/data", have to be private as well, not just the
  // last folder.
  for (const fs::path& made :
       {tmp_ / "xdg", tmp_ / "xdg/data", tmp_ / "xdg/data/com.marlun.quarn", tmp_ / "cache/com.marlun.quarn",
        tmp_ / "cache/com.marlun.quarn/thumbs", tmp_ / "cache/com.marlun.quarn/large"})
    EXPECT_EQ(mode_of(made), 0700u) << made;
  // This folder was there with 0755 before set-up ran, so its mode must not be tightened.
  EXPECT_EQ(mode_of(tmp_ / "cache"), 0755u);

  // A data folder the user made keeps its mode.
  HeadlessShell again;
  fs::create_directories(data());
  ::chmod(data().c_str(), 0750);
  ASSERT_TRUE(setup_app(again, options()).has_value());
  EXPECT_EQ(mode_of(data()), 0750u);
  EXPECT_EQ(mode_of(data() / "thumbs"), 0700u);
}

TEST_F(SetupTest, AFolderThatIsGoneIsOfflineFromTheStart) {
  const fs::path photos = tmp_.path() / "photos";
  for (const char* dir : {"here", "gone keyed", "gone keyless"}) fs::create_directories(photos / dir);
  // One mount holds every path, as "/" does on a real machine.
  auto volumes = std::make_shared<platform::FakeVolumeProvider>();
  // With "/" mounted, the volume of a deleted folder still counts as present. Whether a folder is
  // online therefore has to come from looking at the folder itself.
  volumes->mount({platform::VolumeKind::Local, "/", "ext4", "/dev/sda1", 8, 1, "disk-1", std::nullopt});
  {
    auto db = open_library(data() / "library.sqlite");
    ASSERT_TRUE(db);
    ASSERT_TRUE(add_source_folder(**db, *volumes, photos / "here", "dir"));
    ASSERT_TRUE(add_source_folder(**db, *volumes, photos / "gone keyed", "dir"));
    // The empty provider knows no volume, so this folder is stored without a volume key. The other
    // two are stored with one.
    ASSERT_TRUE(add_source_folder(**db, platform::FakeVolumeProvider(), photos / "gone keyless", "dir"));
  }
  // Removed after the library was closed, so nothing but the next start can notice it.
  fs::remove(photos / "gone keyed");
  fs::remove(photos / "gone keyless");
  SetupOptions opts = options();
  opts.volumes = volumes;
  // No background opening runs here: the states are what set-up found.
  ASSERT_TRUE(setup_app(shell_, opts).has_value());
  AppState* state = shell_.states().try_get<AppState>();
  ASSERT_NE(state, nullptr);
  const auto folders = list_source_folders(state->session()->db());
  ASSERT_TRUE(folders);
  // Collected by name, so the check does not depend on the order of the rows.
  std::map<std::string, bool> online;
  for (const FolderRow& f : *folders) online[f.name] = f.online;
  EXPECT_EQ(online, (std::map<std::string, bool>{{"here", true}, {"gone keyed", false}, {"gone keyless", false}}));
}

TEST_F(SetupTest, WithoutADataOptionUsesTheXdgFolders) {
  const char* vars[] = {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"};
  // An absent value means that the variable was not set, which is different from set and empty.
  // The text is copied because the pointer from getenv need not survive the setenv calls below.
  std::vector<std::optional<std::string>> saved;
  for (const char* v : vars)
    saved.push_back(std::getenv(v) ? std::optional<std::string>(std::getenv(v)) : std::nullopt);
  setenv("HOME", (tmp_ / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (tmp_ / "xdg-data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (tmp_ / "xdg-cache").c_str(), 1);

  auto r = setup_app(shell_);
  // Put back before the first ASSERT: a failing one returns at once and would leave later tests
  // with folders that are gone.
  for (std::size_t i = 0; i < std::size(vars); ++i) {
    if (saved[i])
      setenv(vars[i], saved[i]->c_str(), 1);
    else
      unsetenv(vars[i]);
  }
  ASSERT_TRUE(r.has_value());
  AppState* state = shell_.states().try_get<AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->data_dir, tmp_ / "xdg-data" / "com.marlun.quarn");
  EXPECT_TRUE(fs::is_regular_file(tmp_ / "xdg-data" / "com.marlun.quarn" / "library.sqlite"));
  EXPECT_TRUE(fs::is_directory(tmp_ / "xdg-cache" / "com.marlun.quarn" / "thumbs"));
  EXPECT_TRUE(fs::is_directory(tmp_ / "xdg-cache" / "com.marlun.quarn" / "large"));
}

}  // namespace
}  // namespace marlun::app
