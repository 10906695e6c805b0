/*
 * Exercises the ways files reach a library: a merge into another library, the sorting of dropped
 * paths, their registration, and the copy into a folder with its progress events. Merging and
 * registering are handed to the application as hooks, so a test can record what a step is given,
 * or hold it midway while it makes a second call. The copy tests share one fixture whose clock
 * stands still, which makes the progress events predictable. The test of killed copies runs the
 * same copy in a child process, because only a real kill leaves a partial file behind.
 */
#include "app/commands/libraries/copy_import.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/libraries/drop_import.hpp"
#include "app/commands/libraries/merge_commands.hpp"
#include "core/base/threads.hpp"
#include "core/scan/rescan.hpp"
#include "tests/app/library_commands_fixture.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/self_child.hpp"

namespace marlun::app::library_test {
namespace {

TEST_F(LibraryCommandsTest, AddToOtherLibraryCopiesThroughAPrivateFolder) {
  ASSERT_TRUE(call("create_library", R"({"name":"Target"})"));
  const fs::path target = tmp_ / "libraries/Target.sqlite";
  fs::path seen_copy;
  unsigned seen_mode = 0;
  OtherLibraryScope seen_scope;
  // The first hook stays empty; the second takes the place of the merge and records its arguments.
  // The captures are by reference, so the recorded values can be checked after the command has
  // returned.
  merging() = LibraryMergeHooks{
      {},
      [&](LibraryDb&, const fs::path& t, const OtherLibraryScope& scope, const fs::path& copy) -> Result<MergeReport> {
        EXPECT_EQ(t, target);
        seen_copy = copy;
        seen_scope = scope;
        // Puts a real file in the folder, so the later check that the folder is gone also covers
        // one that isn't empty.
        write_file(copy, "a copy with lock hashes");
        // The mode has to be read here, inside the hook: once the command returns, the folder no
        // longer exists. The mask 07777 keeps the setuid, setgid and sticky bits too, so equality
        // with 0700 rules those out as well.
        struct stat st {};
        ::stat(copy.parent_path().c_str(), &st);
        seen_mode = st.st_mode & 07777;
        MergeReport r;
        // The report and the JSON answer differ on purpose in two places: the 9 smart folders
        // don't show up in the answer, and the list of source folders is answered as its length,
        // so {1} becomes 1.
        r.items_added = 2;
        r.smart_folders = 9;
        r.source_folders = {1};
        return r;
      }};
  auto a = call("add_to_other_library", R"({"target":)" + quoted(target) + R"(,"scope":{"kind":"items","ids":[1,2]}})");
  ASSERT_TRUE(a) << error_of(a);
  EXPECT_EQ(*a, R"({"itemsAdded":2,"itemsMerged":0,"vfolders":0,"tags":0,"sourceFolders":1,"errors":[]})");
  EXPECT_EQ(seen_scope, (OtherLibraryScope{OtherLibraryScope::Kind::Items, 0, {1, 2}}));
  EXPECT_EQ(seen_mode, 0700u);
  EXPECT_TRUE(seen_copy.filename().string().starts_with("marlun-quarn-export-"));
  EXPECT_FALSE(fs::exists(seen_copy.parent_path()));

  // The target is the library that is open in this fixture, so the command refuses before any
  // merge.
  EXPECT_EQ(error_of(call("add_to_other_library", R"({"target":)" + quoted(tmp_ / "library.sqlite") +
                                                      R"(,"scope":{"kind":"vFolder","id":3}})")),
            "same library");
  EXPECT_EQ(
      error_of(call("add_to_other_library", R"({"target":"/tmp/x.sqlite","scope":{"kind":"tagGroups","ids":[]}})")),
      "library not found");
  // Same unknown target as in the call before, but now the scope is wrong too. The scope message
  // wins, so the arguments are read before the library is looked up.
  EXPECT_EQ(error_of(call("add_to_other_library", R"({"target":"/tmp/x.sqlite","scope":{"kind":"folder","id":3}})")),
            "invalid args `scope` for command `add_to_other_library`: unknown variant `folder`, expected one of "
            "`vFolder`, `tagGroups`, `items`");
}

// ---- Single functions ----

TEST(AddToOtherLibrary, OneRunAtATime) {
  TempDir data;
  auto db = open_library(data / "library.sqlite");
  ASSERT_TRUE(db);
  // Guards `inside` and `release`. The hook raises the first and waits for the second, so the
  // second call below surely meets a run in progress, with no sleep to guess at.
  std::mutex m;
  std::condition_variable cv;
  bool inside = false;
  bool release = false;
  TestApp test(with_merging(
      {{}, [&](LibraryDb&, const fs::path&, const OtherLibraryScope&, const fs::path&) -> Result<MergeReport> {
         std::unique_lock lock(m);
         inside = true;
         cv.notify_all();
         cv.wait(lock, [&] { return release; });
         // The run ends in a failure, so the last check can tell whether the mark of a running
         // merge is cleared on the error path too.
         return fail(CoreError::invalid_argument("no item"));
       }}));
  test.register_state(marlun::testing::test_session(*db, library_key_for_path(data / "library.sqlite")), data.path());
  Application& app = test.app;
  records::Registry reg = load_library_registry(data.path());
  // The target must be in the registry. Otherwise the run would end with "library not found"
  // before it reached the hook, and the wait for `inside` would not return.
  reg.libraries.push_back({"T", data / "libraries/T.sqlite"});
  ASSERT_TRUE(save_library_registry(data.path(), reg));
  const OtherLibraryScope scope{OtherLibraryScope::Kind::Items, 0, {1}};
  // Written on the runner's thread and read only after `runner.wait()`. It's declared before the
  // runner so that it outlives the thread that writes it.
  std::expected<MergeReport, std::string> first;
  Threads threads;
  WorkerGroup runner(threads);
  ASSERT_TRUE(runner.try_start("test-runner",
                               [&] { first = add_alone_to_other_library(app, data / "libraries/T.sqlite", scope); }));
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return inside; });
  }
  // The same arguments as the run that is held in the hook. This call has to come back at once: if
  // it waited its turn, the test would hang, as `release` is set only further down.
  EXPECT_EQ(add_alone_to_other_library(app, data / "libraries/T.sqlite", scope).error(), "already running");
  {
    // Set under the mutex, so the change can't fall between the hook's test of `release` and its
    // going to sleep, where the notification would be lost.
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  runner.wait();
  EXPECT_EQ(first.error(), "invalid argument: no item");
  // Cleared after the failure: the next run gets to the registry check.
  EXPECT_EQ(add_alone_to_other_library(app, data / "libraries/Other.sqlite", scope).error(), "library not found");
}

TEST(OtherLibraryScopes, ReadBackWhatTheyWrite) {
  // Paired by index with `written` below. A vFolder carries the single `id`, the other two kinds
  // carry `ids`, and the 0 in their number field does not appear in the JSON.
  const OtherLibraryScope scopes[] = {{OtherLibraryScope::Kind::VFolder, 3, {}},
                                      {OtherLibraryScope::Kind::TagGroups, 0, {}},
                                      {OtherLibraryScope::Kind::Items, 0, {1, 2}}};
  const char* written[] = {R"({"kind":"vFolder","id":3})", R"({"kind":"tagGroups","ids":[]})",
                           R"({"kind":"items","ids":[1,2]})"};
  for (std::size_t i = 0; i < std::size(scopes); ++i) {
    EXPECT_EQ(json::to_json(scopes[i]), written[i]);
    // Reads the expected text and not the text just written, so a mistake made alike in writing
    // and reading can't cancel itself out.
    auto back = json::Codec<OtherLibraryScope>::read(parse(written[i]), json::Source());
    ASSERT_TRUE(back) << written[i];
    EXPECT_EQ(*back, scopes[i]);
  }
  // Array form: the tag, then the members in order.
  auto array = json::Codec<OtherLibraryScope>::read(parse(R"(["items",[4]])"), json::Source());
  ASSERT_TRUE(array);
  EXPECT_EQ(array->ids, std::vector<std::int64_t>{4});
}

// Seven paths go in, and each is counted once: one known folder, one new folder, one file in a
// source folder, one new file, and three ignored.
TEST(DropClassification, SortsTheDroppedPaths) {
  AppWithState w;
  TempDir t;
  fs::create_directories(t / "lib/sub");
  fs::create_directories(t / "Downloads");
  fs::create_directories(t / "outside");
  write_file(t / "lib/sub/in.JPG", "1");
  write_file(t / "Downloads/new.jpg", "12345");
  write_file(t / "outside/notes.txt", "x");
  write_file(t / "outside/.jpg", "x");
  // Only `lib` is registered. `lib/sub` and the file in it count as known because they lie beneath
  // it.
  w.lib.folder((t / "lib").string());
  const char* old_home = std::getenv("HOME");
  // Copied into a string before HOME changes, since a later `setenv` may invalidate the pointer
  // that `getenv` returned.
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", t.path().c_str(), 1);
  auto d = classify_dropped_paths(*w.lib.db, kNoVolumes,
                                  {(t / "lib/sub").string(), (t / "outside").string(), (t / "lib/sub/in.JPG").string(),
                                   (t / "Downloads/new.jpg").string(), (t / "outside/notes.txt").string(),
                                   (t / "outside/.jpg").string(), (t / "missing.jpg").string()},
                                  kClassifyBudget);
  // Put back before the first ASSERT, because a failing ASSERT leaves the function at once and
  // later tests in this process would see the temporary HOME.
  if (old_home) ::setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(d->known_dirs, std::vector<std::string>{(t / "lib/sub").string()});
  EXPECT_EQ(d->new_dirs, std::vector<std::string>{(t / "outside").string()});
  EXPECT_EQ(d->in_source, std::vector<std::string>{(t / "lib/sub/in.JPG").string()});
  EXPECT_EQ(d->new_files, std::vector<std::string>{(t / "Downloads/new.jpg").string()});
  // Only the new file counts: "12345" is 5 bytes. The 1-byte file already in the library adds
  // nothing.
  EXPECT_EQ(d->new_bytes, 5u);
  // The three are notes.txt, which is no media file, .jpg, which is a bare dot name without an
  // extension, and missing.jpg, which does not exist.
  EXPECT_EQ(d->ignored, 3u);
  EXPECT_EQ(d->parent, (t / "Downloads").string());
  EXPECT_EQ(d->parent_name, "Downloads");
  EXPECT_EQ(d->parent_media, 1u);
  EXPECT_TRUE(d->downloads_or_desktop);
  // A single media file is far below the count that matters in the next test, so the suggestion
  // here comes from the parent being Downloads under HOME.
  EXPECT_EQ(d->suggest, "copy");
}

TEST(DropClassification, ManyMediaFilesSuggestACopy) {
  AppWithState w;
  TempDir t;
  // Names 0.jpg to 500.jpg make 501 files, one above the last count that still suggests "inplace".
  // The hidden file added next must not raise it to 502.
  for (int i = 0; i < 501; ++i) write_file(t / ("big/" + std::to_string(i) + ".jpg"), "");
  write_file(t / "big/.hidden.jpg", "");
  // Removes one numbered file and classifies again. The dropped path stays 0.jpg, so `n` must not
  // be 0.
  auto at = [&](int n) {
    fs::remove(t / ("big/" + std::to_string(n) + ".jpg"));
    return classify_dropped_paths(*w.lib.db, kNoVolumes, {(t / "big/0.jpg").string()}, kClassifyBudget);
  };
  auto many = classify_dropped_paths(*w.lib.db, kNoVolumes, {(t / "big/0.jpg").string()}, kClassifyBudget);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->parent_media, 501u);
  EXPECT_EQ(many->suggest, "copy");
  // Removing 500.jpg leaves 0 to 499, exactly 500 files, and the suggestion changes to "inplace".
  auto fewer = at(500);
  ASSERT_TRUE(fewer);
  EXPECT_EQ(fewer->parent_media, 500u);
  EXPECT_FALSE(fewer->parent_capped);
  EXPECT_EQ(fewer->suggest, "inplace");

  // A clock past the deadline stops the count at the 64th entry.
  auto start = std::chrono::steady_clock::now();
  // The first reading returns `start`, from which the deadline is taken; each later one is a
  // second on, which is past the budget. No real time has to pass.
  int calls = 0;
  auto late = classify_dropped_paths(*w.lib.db, kNoVolumes, {(t / "big/0.jpg").string()}, kClassifyBudget,
                                     [&] { return calls++ == 0 ? start : start + std::chrono::seconds(1); });
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->parent_capped);
  // An upper bound and not an exact number: directory order isn't fixed, so the hidden file, which
  // isn't counted, may or may not be among the entries read.
  EXPECT_LT(late->parent_media, 64u);
  // A count that was cut short suggests a copy even though fewer than 500 files were seen, since
  // the rest of the folder is unknown.
  EXPECT_EQ(late->suggest, "copy");

  // With no new file there is no parent to look at, so its fields stay null or zero and the
  // suggestion stays "inplace".
  auto nothing = classify_dropped_paths(*w.lib.db, kNoVolumes, {(t / "big/none.txt").string()}, kClassifyBudget);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(json::to_json(*nothing),
            R"({"newDirs":[],"knownDirs":[],"inSource":[],"newFiles":[],"newBytes":0,"ignored":1,"parent":null,)"
            R"("parentName":null,"parentMedia":0,"parentCapped":false,"volumeKind":"","downloadsOrDesktop":false,)"
            R"("suggest":"inplace"})");
}

TEST(DropImport, RegistersEachFileOnceAndSkipsFailures) {
  AppWithState w;
  TempDir t;
  write_file(t / "lib/a.jpg", "a");
  write_file(t / "elsewhere/b.jpg", "b");
  w.lib.folder((t / "lib").string());
  const auto ids = register_dropped_files(
      register_for_test, *w.session,
      {(t / "lib/a.jpg").string(), (t / "elsewhere/b.jpg").string(), (t / "lib/a.jpg").string()});
  // Three paths give one id: a.jpg is named twice but registered once, and b.jpg lies outside the
  // source folder, so its failure is skipped without ending the run.
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_TRUE(register_dropped_files(register_for_test, *w.session, {}).empty());
  // Without a registrar nothing is registered.
  EXPECT_TRUE(register_dropped_files({}, *w.session, {(t / "lib/a.jpg").string()}).empty());
}

// Sets up one application whose library has `lib` as its source folder, with the usual destination
// `lib/dest` already inside it, so a copy there needs no new source folder.
class CopyTest : public ::testing::Test {
 protected:
  // The hooks for scanning and watching stay empty, so no background scan interferes. The third
  // registers a copied file, which is where the ids in the report come from.
  CopyTest() : w_(with_scanning({{}, {}, register_for_test})) {
    fs::create_directories(t_ / "lib/dest");
    w_.lib.folder((t_ / "lib").string());
  }
  // Leaving `ids` empty copies the given paths; a list of ids copies items of the library instead,
  // and the tests pass `copies` as true with it.
  std::expected<CopyReport, std::string> copy(std::vector<std::string> paths, bool copies = false,
                                              std::optional<std::vector<std::int64_t>> ids = std::nullopt) {
    return copy_sources_into_library(w_.app, w_.session, (t_ / "lib/dest").string(), paths, copies, ids,
                                     [this] { return clock_; });
  }
  AppWithState w_;
  TempDir t_;
  // Stands still unless a test moves it, so no progress interval passes and only the last event of
  // a copy is sent.
  std::chrono::steady_clock::time_point clock_{};
};

TEST_F(CopyTest, FreeNamesDuplicatesAndErrorsNamedByFile) {
  // Same name and same length, 11 bytes, as the files to be copied, so neither can be used to call
  // them duplicates: the content has to be compared.
  write_file(t_ / "lib/dest/IMG_1.jpg", "old content");
  write_file(t_ / "card/IMG_1.jpg", "new content");
  write_file(t_ / "card2/IMG_1.jpg", "new content");  // same content: a duplicate of the first copy
  write_file(t_ / "card/README", "x");
  write_file(t_ / "card/notes.txt", "x");
  // The order matters. The first IMG_1.jpg finds its name taken and becomes "IMG_1 (2).jpg"; the
  // second then has the content of that fresh copy and is reported as a duplicate.
  auto r = copy({(t_ / "card/IMG_1.jpg").string(), (t_ / "card2/IMG_1.jpg").string(), (t_ / "card/notes.txt").string(),
                 (t_ / "card/gone.jpg").string()});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->copied, std::vector<std::string>{(t_ / "lib/dest/IMG_1 (2).jpg").string()});
  EXPECT_EQ(r->duplicates, std::vector<std::string>{(t_ / "card2/IMG_1.jpg").string()});
  ASSERT_EQ(r->item_ids.size(), 1u);
  // Counts what was copied, the 11 bytes of "new content" once; the duplicate and the failed files
  // add nothing.
  EXPECT_EQ(r->bytes, 11u);
  EXPECT_EQ(r->errors, (std::vector<std::string>{"notes.txt: not a media file",
                                                 "gone.jpg: No such file or directory (os error 2)"}));
  EXPECT_EQ(w_.events().size(), 1u);  // one "copy-progress": the last, the clock never moved
  // Duplicates and failures count as done too, so the number reaches the total of 4 although one
  // file was copied.
  EXPECT_EQ(w_.events()[0].payload, R"({"done":4,"total":4})");

  // Without `copies` the library's own content is a duplicate; a file already
  // in the destination is registered where it lies.
  auto again = copy({(t_ / "card/IMG_1.jpg").string(), (t_ / "lib/dest/IMG_1.jpg").string()});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->copied.empty());
  EXPECT_EQ(again->duplicates, std::vector<std::string>{(t_ / "card/IMG_1.jpg").string()});
  // One id for each source: the duplicate from the card gives the item of the earlier copy "IMG_1
  // (2).jpg", and the file in the destination gets an item of its own.
  EXPECT_EQ(again->item_ids.size(), 2u);
  EXPECT_EQ(again->item_ids[0], r->item_ids[0]);
}

TEST_F(CopyTest, CopiesOfItemsSkipLockedOnesAndCheckOnlyTheDestination) {
  write_file(t_ / "lib/a.jpg", "aaa");
  write_file(t_ / "lib/secret.jpg", "sss");
  const auto a = register_for_test(*w_.lib.db, t_ / "lib/a.jpg");
  const auto s = register_for_test(*w_.lib.db, t_ / "lib/secret.jpg");
  ASSERT_TRUE(a && s);
  // Puts the second item in a folder whose lock is closed (`unlocked` is 0), which hides the item.
  // It was registered beforehand, so its id is known here.
  w_.lib.sql(
      "INSERT INTO vfolders(id, name, created_ms) VALUES(1, 'Private', 0);"
      "INSERT INTO vfolder_items(vfolder_id, item_id) VALUES(1, " +
      std::to_string(s->id) +
      ");"
      "INSERT INTO vfolder_locks(vfolder_id, hash, hint, unlocked) VALUES(1, '$argon2id$x', '', 0);");
  // Of the three ids only the first is copied. The locked item and the unknown 999 are left out
  // without an error line. The content of a.jpg is already in the library, yet with `copies` set
  // that doesn't make it a duplicate.
  auto r = copy({}, true, std::vector<std::int64_t>{a->id, s->id, 999});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->copied, std::vector<std::string>{(t_ / "lib/dest/a.jpg").string()});
  EXPECT_FALSE(fs::exists(t_ / "lib/dest/secret.jpg"));
  EXPECT_TRUE(r->errors.empty());
  // Now the destination itself holds the content, so the second copy is a duplicate, reported by
  // the path of its source.
  auto twice = copy({}, true, std::vector<std::int64_t>{a->id});
  ASSERT_TRUE(twice);
  EXPECT_TRUE(twice->copied.empty());
  EXPECT_EQ(twice->duplicates, std::vector<std::string>{(t_ / "lib/a.jpg").string()});
}

TEST_F(CopyTest, DestinationStep) {
  write_file(t_ / "plain", "x");
  fs::create_directories(t_ / "new/inner");
  auto inside = ensure_copy_destination(*w_.session, kNoVolumes, (t_ / "lib/dest").string());
  ASSERT_TRUE(inside) << inside.error();
  // The result has two layers: an error, or an optional folder. An empty optional means the
  // destination already lies in a source folder and nothing was added.
  EXPECT_FALSE(inside->has_value());
  EXPECT_EQ(ensure_copy_destination(*w_.session, kNoVolumes, "/no/dir").error(),
            "/no/dir: No such file or directory (os error 2)");
  EXPECT_EQ(ensure_copy_destination(*w_.session, kNoVolumes, (t_ / "plain").string()).error(),
            "không phải thư mục: " + (t_ / "plain").string());
  // This folder lies above `lib`; adding it would make one source folder contain another.
  EXPECT_EQ(ensure_copy_destination(*w_.session, kNoVolumes, t_.path().string()).error(),
            "invalid argument: overlaps a folder already in the library: " + (t_ / "lib").string());
  auto added = ensure_copy_destination(*w_.session, kNoVolumes, (t_ / "new/inner/..").string());
  ASSERT_TRUE(added && *added);
  // The stored path is the resolved one: "new/inner/.." becomes "new".
  EXPECT_EQ((*added)->path, (t_ / "new").string());
  // An empty list is a success with an empty report, and it sends no progress event, not even one
  // of 0 out of 0.
  auto empty = copy({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, CopyReport{});
  EXPECT_TRUE(w_.events().empty());
}

// Names the partial files in a folder, sorted because directory order is unspecified. With the
// error code, a folder that can't be opened reads as empty instead of throwing.
std::vector<std::string> partials_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().ends_with(".mqpart")) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The copy of the file args[3] into the folder args[2] of the library args[0]
// with the data folder args[1], as the application makes it.
MARLUN_CHILD_ROLE(copy_into_library) {
  // Runs in a process of its own, started by the test below. The outcome of the copy is dropped
  // because the parent judges by the files on disk and by how the child ended.
  TestApp test(with_scanning({{}, {}, register_for_test}));
  auto db = open_library(args.at(0));
  if (!db) return 2;
  test.register_state(marlun::testing::test_session(*db, library_key_for_path(args.at(0))), args.at(1));
  (void)copy_sources_into_library(test.app, test.state()->session(), args.at(2), {args.at(3)}, false, std::nullopt,
                                  [] { return std::chrono::steady_clock::time_point{}; });
  return 0;
}

// A copy killed while it writes leaves its hidden partial file; the next copy
// into that folder, or the folder's next scan, clears what dead processes
// left, and never the partial file of a copy still running.
TEST_F(CopyTest, PartialFilesOfKilledCopiesGoAtTheNextCopyOrScan) {
  // A fixed seed repeats the same series of delays; where a kill lands still depends on the
  // machine.
  std::mt19937 rng(20270301);
  std::vector<fs::path> left;  // the folders where a kill left a partial file
  // A trial counts only where the kill came while the copy wrote: a child on
  // a loaded machine may be slow to start, and a quick one may finish first.
  for (int trial = 0; trial < 12 && left.size() < 3; ++trial) {
    // Each trial has its own destination, since a second copy into the same folder would clear
    // what the earlier kill had left.
    const fs::path dest = t_ / fmt::format("lib/k{}", trial);
    fs::create_directories(dest);
    const fs::path big = t_ / fmt::format("card/big{}.jpg", trial);
    // A different head for each trial keeps the files from being duplicates of one another.
    // Growing the file to 256 MiB gives the copy enough work to be caught while writing.
    write_file(big, fmt::format("head {}", trial));
    fs::resize_file(big, 256u << 20);
    marlun::testing::Child child = marlun::testing::start_child_role(
        "copy_into_library", {w_.lib.path().string(), w_.data.path().string(), dest.string(), big.string()},
        {.what = fmt::format("trial {}'s copy", trial)});
    ASSERT_TRUE(child.started()) << child.error();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits up to 10 seconds for the partial file to appear, the sign that the child has begun to
    // write.
    while (partials_in(dest).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool writing = !partials_in(dest).empty();
    // Up to 20 ms more, so the kills fall at different points of the writing.
    if (writing) std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 20)(rng)));
    auto ended = child.kill();
    ASSERT_TRUE(ended) << ended.error();
    // Counts a trial only if the copy was seen writing, the child died of the signal and did not
    // exit by itself, and the file had not yet got its final name.
    if (writing && ended->killed_by(SIGKILL) && !fs::exists(dest / big.filename())) {
      EXPECT_EQ(partials_in(dest).size(), 1u) << "the kill left its partial file";
      left.push_back(dest);
    }
  }
  // Two are needed: the copy clears the first folder and the scan has to clear the second.
  ASSERT_GE(left.size(), 2u);
  // The name carries a process id. This one is of the running test process, so neither the copy
  // nor the scan may remove the file.
  const std::string running = fmt::format(".a.jpg.{}-0.mqpart", ::getpid());
  write_file(left[0] / running, "a copy of this process still writing");

  // The next copy clears its own destination.
  write_file(t_ / "card/small.jpg", "small");
  auto r = copy_sources_into_library(w_.app, w_.session, left[0].string(), {(t_ / "card/small.jpg").string()}, false,
                                     std::nullopt, [] { return std::chrono::steady_clock::time_point{}; });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->copied.size(), 1u);
  EXPECT_EQ(partials_in(left[0]), std::vector<std::string>{running});
  EXPECT_EQ(partials_in(left[1]).size(), 1u) << "another folder waits for its own copy or scan";

  // The scan of the source folder clears those left in any of its folders.
  const std::string dead = fmt::format(".b.jpg.{}-3.mqpart", marlun::testing::ended_process_id());
  // A partial file of an ended process in the source folder itself, so the scan must clear its
  // root as well as the folders beneath.
  write_file(t_ / "lib" / dead, "cut short");
  auto folders = list_source_folders(*w_.lib.db);
  ASSERT_TRUE(folders && folders->size() == 1u);
  Threads threads;
  ASSERT_TRUE(rescan_library_folder(threads, *w_.lib.db, kNoVolumes, folders->front().id, {}));
  EXPECT_EQ(partials_in(left[0]), std::vector<std::string>{running});
  // Starts at 1 because the first folder rightly keeps the file of the running process.
  for (std::size_t i = 1; i < left.size(); ++i) EXPECT_TRUE(partials_in(left[i]).empty()) << left[i];
  EXPECT_TRUE(partials_in(t_ / "lib").empty());
  EXPECT_TRUE(fs::exists(left[0] / "small.jpg"));
}

TEST(CopyProgress, AtMostOnePer150msAndTheLastAlways) {
  AppWithState w;
  auto now = std::chrono::steady_clock::time_point{};
  CopyProgressReporter report(w.app, w.session, [&] { return now; });
  // Silent: the interval runs from the reporter's construction, so even the first call must wait
  // 150 ms. The call at 149 ms is silent as well, and the one at 150 ms sends 3 of 5.
  report(1, 5);
  now += std::chrono::milliseconds(149);
  report(2, 5);
  now += std::chrono::milliseconds(1);
  report(3, 5);
  // No time has passed since the last event, so 4 of 5 is dropped, while 5 of 5 goes out at the
  // same instant because it is the last.
  report(4, 5);
  report(5, 5);
  std::vector<std::string> got;
  for (const auto& e : w.events()) got.push_back(e.payload);
  EXPECT_EQ(got, (std::vector<std::string>{R"({"done":3,"total":5})", R"({"done":5,"total":5})"}));
  // A switched library stays silent.
  w.state().replace_session(marlun::testing::test_session(w.lib.db, "ffffffffffffffff"));
  // A finished count would be sent whatever the time, so the silence can come only from the
  // session no longer being the application's current one.
  report(5, 5);
  EXPECT_EQ(w.events().size(), 2u);
}

}  // namespace
}  // namespace marlun::app::library_test
