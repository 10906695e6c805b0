/*
 * Sends JSON command lines to a headless application and compares the replies, and the settings
 * files in its data folder, byte for byte. The commands choose a download folder per library,
 * report the collect status, revoke tokens and store an extension identifier. Tests often write a
 * settings file first, sound or damaged, and then follow it through a read and a save: a read of a
 * damaged file falls back to the default, and the next save moves the old content to a ".bad-"
 * file. The last test leaves the application out and has two processes save into one file at the
 * same time.
 */
#include "app/commands/collect/collect_commands.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/assembly/headless_app.hpp"
#include "app/runtime/library_registry.hpp"
#include "app/runtime/state.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/self_child.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;

class CollectCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::internal::CaptureStderr();
    // Standard error is captured just for the start. The capture is ended before the assertion,
    // because GoogleTest allows one stderr capture at a time and an early return would leave it
    // open for the next test.
    auto started = app_.start(SetupOptions{tmp_ / "data"});
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started.has_value()) << started.error();
  }
  std::string line(const std::string& text) { return app_.call_line(text); }
  // The key under which this library's choice stands in the file, computed from the database path,
  // so it differs from run to run with the temporary folder.
  std::string key() const { return library_key_for_path(tmp_ / "data" / "library.sqlite"); }
  fs::path dirs_file() const { return tmp_ / "data" / "collect-dirs.json"; }
  // A source folder of the open library; its id.
  std::int64_t add_folder(const std::string& name) {
    fs::create_directories(tmp_ / name);
    // The path goes into the JSON unescaped, which holds as long as it contains no quotes or
    // backslashes.
    const std::string reply = line(R"({"cmd":"add_folder","args":{"path":")" + (tmp_ / name).string() + R"("}})");
    EXPECT_TRUE(reply.starts_with(R"({"ok":{"id":)")) << reply;
    // Skips the fixed start of the reply and lets the number parser stop at the first character
    // that is not a digit: a reply starting {"ok":{"id":12, gives 12.
    return std::stoll(reply.substr(std::string(R"({"ok":{"id":)").size()));
  }

  // Whether the folder's scan job ended within 30 s; its watcher runs on.
  bool scan_over(std::int64_t id) {
    const std::string name = "scan-" + std::to_string(id);
    for (int i = 0; i < 3000; ++i) {
      const auto running = app_.app().jobs().running();
      // A job that is not in the list counts as over, even if it never started, so call this after
      // the folder has been added.
      if (std::find(running.begin(), running.end(), name) == running.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  TempDir tmp_;
  HeadlessApp app_;
};

TEST_F(CollectCommandsTest, NothingRunningAndNothingChosenIsAllNull) {
  EXPECT_EQ(line(R"({"cmd":"collect_status"})"),
            R"({"ok":{"port":null,"folderId":null,"downloadDir":null,"closed":null,"pairing":null,"heldBelow":null}})");
  EXPECT_EQ(line(R"({"cmd":"revoke_collect_tokens"})"), R"({"err":"collect server not running"})");
}

TEST_F(CollectCommandsTest, ChoiceIsKeptPerLibraryAndReportedWhileTheFolderIsOnline) {
  // An entry of some other library, planted to show that setting and clearing this library's
  // choice leaves it alone.
  write_file(dirs_file(), R"({"ffffffffffffffff": 9})");
  const std::int64_t id = add_folder("Downloads");
  EXPECT_EQ(line(R"({"cmd":"set_collect_dir","args":{"folderId":)" + std::to_string(id) + "}}"), R"({"ok":null})");
  EXPECT_EQ(read_file(dirs_file()),
            "{\n  \"ffffffffffffffff\": 9,\n  \"" + key() + "\": " + std::to_string(id) + "\n}");
  EXPECT_EQ(line(R"({"cmd":"collect_status"})"), R"({"ok":{"port":null,"folderId":)" + std::to_string(id) +
                                                     R"(,"downloadDir":")" + (tmp_ / "Downloads").string() +
                                                     R"(","closed":null,"pairing":null,"heldBelow":null}})");

  // Gone offline (as the volume watch finds it): reported as none, still stored.
  // The folder's first scan marks it online when it starts, so it must be over.
  ASSERT_TRUE(scan_over(id));
  app_.app().app_state()->session()->db().set_folder_online(id, false);
  EXPECT_EQ(line(R"({"cmd":"collect_status"})"),
            R"({"ok":{"port":null,"folderId":null,"downloadDir":null,"closed":null,"pairing":null,"heldBelow":null}})");
  EXPECT_NE(read_file(dirs_file()).find(key()), std::string::npos);

  // Cleared: only this library's entry goes.
  EXPECT_EQ(line(R"({"cmd":"set_collect_dir","args":{"folderId":null}})"), R"({"ok":null})");
  EXPECT_EQ(read_file(dirs_file()), "{\n  \"ffffffffffffffff\": 9\n}");
  // A missing argument means the same as null, and clearing a choice that is already gone
  // succeeds.
  EXPECT_EQ(line(R"({"cmd":"set_collect_dir","args":{}})"), R"({"ok":null})");
}

TEST_F(CollectCommandsTest, OnlyAnOnlineDirectoryOfThisLibraryCanBeChosen) {
  const std::int64_t id = add_folder("Photos");
  write_file(dirs_file(), "not json");
  // One id is beyond the folder just added, the other is negative; both get the same refusal as an
  // offline folder would.
  for (const std::string& bad : {std::to_string(id + 100), std::string("-1")}) {
    EXPECT_EQ(line(R"({"cmd":"set_collect_dir","args":{"folderId":)" + bad + "}}"),
              R"({"err":"folder is not an online source folder of this library"})")
        << bad;
  }
  // A refused choice must not touch the file, not even to move the unreadable content aside. That
  // happens only when something is saved.
  EXPECT_EQ(read_file(dirs_file()), "not json");
  // A number in quotes is not converted; it fails as a type error before any folder is looked up.
  EXPECT_EQ(
      line(R"({"cmd":"set_collect_dir","args":{"folderId":"1"}})"),
      R"({"err":"invalid args `folderId` for command `set_collect_dir`: invalid type: string \"1\", expected i64"})");
  // An unreadable file counts as empty and is replaced whole.
  EXPECT_EQ(line(R"({"cmd":"set_collect_dir","args":{"folderId":)" + std::to_string(id) + "}}"), R"({"ok":null})");
  EXPECT_EQ(read_file(dirs_file()), "{\n  \"" + key() + "\": " + std::to_string(id) + "\n}");
  EXPECT_EQ(std::count_if(fs::directory_iterator(tmp_ / "data"), fs::directory_iterator(),
                          [](const fs::directory_entry& e) {
                            return e.path().filename().string().starts_with("collect-dirs.json.bad-");
                          }),
            1);
}

TEST_F(CollectCommandsTest, AFileWithANulByteIsUnreadableAndKeptAsideAtTheNextSave) {
  using namespace std::string_literals;
  const std::int64_t id = add_folder("Downloads");
  // The s suffix keeps the bytes after the NUL, which a plain literal would lose. Up to the NUL
  // the text is valid JSON naming a real folder, so a reader that stopped there would report that
  // folder instead of null.
  const std::string bad = "{\"" + key() + "\": " + std::to_string(id) + "}\0garbage"s;
  write_file(dirs_file(), bad);
  EXPECT_EQ(line(R"({"cmd":"collect_status"})"),
            R"({"ok":{"port":null,"folderId":null,"downloadDir":null,"closed":null,"pairing":null,"heldBelow":null}})");
  EXPECT_EQ(line(R"({"cmd":"set_collect_dir","args":{"folderId":null}})"), R"({"ok":null})");
  // Clearing starts from an empty set because the old content was unreadable, so no entry is left
  // to write.
  EXPECT_EQ(read_file(dirs_file()), "{}");
  // What stood in it is still there to be looked at.
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(tmp_ / "data"))
    if (e.path().filename().string().starts_with("collect-dirs.json.bad-")) kept.push_back(read_file(e.path()));
  EXPECT_EQ(kept, std::vector<std::string>{bad});
}

TEST_F(CollectCommandsTest, ARepeatedKeyKeepsItsLastValue) {
  const std::int64_t id = add_folder("Downloads");
  // The first value, id + 50, belongs to no folder here. If the first one won, the status would
  // show null instead of the folder.
  write_file(dirs_file(),
             "{\"" + key() + "\": " + std::to_string(id + 50) + ", \"" + key() + "\": " + std::to_string(id) + "}");
  EXPECT_EQ(line(R"({"cmd":"collect_status"})"), R"({"ok":{"port":null,"folderId":)" + std::to_string(id) +
                                                     R"(,"downloadDir":")" + (tmp_ / "Downloads").string() +
                                                     R"(","closed":null,"pairing":null,"heldBelow":null}})");
  EXPECT_EQ(line(R"({"cmd":"set_collect_dir","args":{"folderId":null}})"), R"({"ok":null})");
  // Both occurrences are gone: the repeated key was merged on reading, so clearing cannot bring
  // the earlier value back.
  EXPECT_EQ(read_file(dirs_file()), "{}");
}

TEST_F(CollectCommandsTest, RevokingGoesThroughTheRunningServer) {
  int revoked = 0;
  auto& collect = app_.shell().states().emplace<CollectState>();
  collect.revoke_all_tokens = [&]() -> std::expected<void, std::string> {
    ++revoked;
    return {};
  };
  // The port decides whether a server counts as running. The hook is already set here but must not
  // be called, which the count of 1 after the second command confirms.
  EXPECT_EQ(line(R"({"cmd":"revoke_collect_tokens"})"), R"({"err":"collect server not running"})");
  collect.port = 41621;
  EXPECT_EQ(line(R"({"cmd":"revoke_collect_tokens"})"), R"({"ok":null})");
  EXPECT_EQ(revoked, 1);
  EXPECT_EQ(
      line(R"({"cmd":"collect_status"})"),
      R"({"ok":{"port":41621,"folderId":null,"downloadDir":null,"closed":null,"pairing":null,"heldBelow":null}})");
  collect.revoke_all_tokens = []() -> std::expected<void, std::string> {
    return std::unexpected("Permission denied (os error 13)");
  };
  // The custom raw-string delimiter is needed because the text itself contains a closing
  // parenthesis followed by a quote, which would end a plain raw string.
  EXPECT_EQ(line(R"({"cmd":"revoke_collect_tokens"})"), R"j({"err":"Permission denied (os error 13)"})j");
}

// The extension the collect server lets in is a setting of the data folder:
// the program's own until another is stored, back to it on null.
TEST_F(CollectCommandsTest, TheExtensionIdentifierIsStoredUntilSetBackToTheDefault) {
  const fs::path file = tmp_ / "data" / "collect-extension.json";
  const std::string own =
      R"({"ok":{"id":"mfbnkpiceigdkhhoajelcpdlnfonhbkc","defaultId":"mfbnkpiceigdkhhoajelcpdlnfonhbkc"}})";
  EXPECT_EQ(line(R"({"cmd":"collect_extension_get"})"), own);
  // Runs from a to p and back, so it has 32 letters and uses each permitted letter twice.
  const std::string other = "abcdefghijklmnopponmlkjihgfedcba";
  const std::string stored = R"({"ok":{"id":")" + other + R"(","defaultId":"mfbnkpiceigdkhhoajelcpdlnfonhbkc"}})";
  EXPECT_EQ(line(R"({"cmd":"collect_extension_set","args":{"id":")" + other + "\"}}"), stored);
  EXPECT_EQ(read_file(file), R"({"id":")" + other + "\"}");
  EXPECT_EQ(line(R"({"cmd":"collect_extension_get"})"), stored);

  // Only the browser's form: 32 letters from a to p.
  for (const std::string& bad : {std::string(31, 'a'), std::string(33, 'a'), "q" + std::string(31, 'a'),
                                 "A" + std::string(31, 'a'), " " + std::string(31, 'a'), std::string()})
    EXPECT_EQ(line(R"({"cmd":"collect_extension_set","args":{"id":")" + bad + "\"}}"),
              R"({"err":"an extension identifier is 32 letters from a to p"})")
        << bad;
  EXPECT_EQ(read_file(file), R"({"id":")" + other + "\"}");

  EXPECT_EQ(line(R"({"cmd":"collect_extension_set","args":{"id":null}})"), own);
  // Going back to the default deletes the file and does not store the default in it.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(line(R"({"cmd":"collect_extension_set","args":{}})"), own);
}

// A damaged file counts as the default and is kept beside it by the next
// change, as the other settings files are.
TEST_F(CollectCommandsTest, ADamagedExtensionFileReadsAsTheDefaultAndIsKeptAside) {
  const fs::path file = tmp_ / "data" / "collect-extension.json";
  const std::string own =
      R"({"ok":{"id":"mfbnkpiceigdkhhoajelcpdlnfonhbkc","defaultId":"mfbnkpiceigdkhhoajelcpdlnfonhbkc"}})";
  // Three kinds of damage: an object cut off before its closing brace, sound JSON with an
  // identifier of the wrong form, and a valid object followed by stray text. The last holds an
  // acceptable identifier and still must not count.
  for (const std::string& damaged : {std::string(R"({"id":"abc")"), std::string(R"({"id":"QQQQ"})"),
                                     std::string(R"({"id":"abcdefghijklmnopponmlkjihgfedcba"} x)")}) {
    write_file(file, damaged);
    EXPECT_EQ(line(R"({"cmd":"collect_extension_get"})"), own) << damaged;
  }
  const std::string last = read_file(file);
  // The letters are all permitted, so this fails on length alone. It must set nothing aside, as
  // exactly one kept copy is expected after the successful change.
  EXPECT_EQ(line(R"({"cmd":"collect_extension_set","args":{"id":"ppppppppppppppppppppppppppppppppp"}})"),
            R"({"err":"an extension identifier is 32 letters from a to p"})");
  EXPECT_EQ(line(R"({"cmd":"collect_extension_set","args":{"id":"pppppppppppppppppppppppppppppppp"}})"),
            R"({"ok":{"id":"pppppppppppppppppppppppppppppppp","defaultId":"mfbnkpiceigdkhhoajelcpdlnfonhbkc"}})");
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(tmp_ / "data"))
    if (e.path().filename().string().starts_with("collect-extension.json.bad-")) kept.push_back(read_file(e.path()));
  EXPECT_EQ(kept, std::vector<std::string>{last});
}

// Each process re-reads the file under the lock before it writes, so neither
// writes back a copy that lacks the other's latest choice.
constexpr int kSaves = 15;

// Saves kSaves choices of its own into the data folder args[0], as process args[1].
MARLUN_CHILD_ROLE(save_collect_dir_choices) {
  const int who = std::stoi(args.at(1));
  // Stops at the first save that fails and reports it through the exit code. The number k serves
  // as both the end of the key and the value, so each entry can be checked on its own.
  for (int k = 0; k < kSaves; ++k)
    if (!save_collect_dir_choice(args.at(0), fmt::format("lib{}-{}", who, k), k, system_unix_ms())) return 1;
  return 0;
}

TEST(CollectDirChoices, TwoProcessesSavingAtOnceKeepEveryChoice) {
  TempDir tmp;
  const std::vector<int> codes =
      marlun::testing::run_role_in_processes("save_collect_dir_choices", 2, {tmp.path().string()});
  EXPECT_EQ(codes, (std::vector<int>{0, 0}));
  const std::string text = read_file(tmp / "collect-dirs.json");
  // Expects all 2 × 15 = 30 entries, up to "lib1-14": 14. A process that wrote back a stale copy
  // would have dropped some of the other's.
  for (int who = 0; who < 2; ++who)
    for (int k = 0; k < kSaves; ++k)
      EXPECT_NE(text.find(fmt::format("\"lib{}-{}\": {}", who, k, k)), std::string::npos) << who << " " << k;
}

}  // namespace
}  // namespace marlun::app
