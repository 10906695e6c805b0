// A library whose file SQLite finds damaged, or that was cut to 0 bytes, is
// refused at the start before anything writes to it, and the window is told
// by a code and the facts (what the check found, the newest backup), which it
// words itself; its backup opens as a library of its own, finishing the
// start. A large library found damaged only after it opened is told the same
// way, and nothing more is written to it.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/database/library_check.hpp"
#include "tests/app/library_commands_fixture.hpp"
#include "tests/support/damaged_library.hpp"
#include "tests/support/diag_lines.hpp"

// A namespace of its own: a unity batch holds the other library tests' helpers.
namespace marlun::app::library_test::refused_start {
namespace {

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text_at(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (v == nullptr) return "(absent)";
  return v->is_string() ? v->as_string() : json::to_text(*v);
}

std::string quoted_path(const fs::path& p) { return json::to_text(json::Value(p.string())); }

// The events the application sent, as its loop hands them on.
struct Events {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> seen;
  HeadlessApp::EventCallback sink() {
    return [this](std::string_view name, std::string_view payload) {
      std::lock_guard lock(mutex);
      seen.emplace_back(name, payload);
    };
  }
  std::vector<std::string> named(std::string_view name) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [n, p] : seen)
      if (n == name) out.push_back(p);
    return out;
  }
};

class LibraryRefusedAtStart : public ::testing::Test {
 protected:
  Answer start(HeadlessApp& app) {
    testing::DiagLines lines;
    auto started = app.start(SetupOptions{data_.path()});
    stderr_ = lines.stderr_text();
    EXPECT_TRUE(started) << started.error();
    return app.call("library_not_opened", json::Value(json::Object{}));
  }
  static Answer call(HeadlessApp& app, std::string name, std::string args = "{}") {
    return app.call(std::move(name), parse(args));
  }
  // The default library, made with its rows, and its backup beside it as an upgrade leaves one.
  std::pair<std::int64_t, std::int64_t> make_with_backup() {
    const auto sizes = testing::make_library(refused_);
    fs::create_directories(backup_.parent_path());
    fs::copy_file(refused_, backup_);
    return sizes;
  }
  TempDir data_;
  const fs::path refused_ = data_ / "library.sqlite";
  const fs::path backup_ = data_ / "backup-v8-2026-05-01" / "library.sqlite";
  std::string stderr_;
};

TEST_F(LibraryRefusedAtStart, TheWindowIsToldTheCodeAndTheFactsAndTheBackupOpensAsALibraryOfItsOwn) {
  struct Case {
    const char* what;
    const char* code;
    bool detail;  // what SQLite found is told
  } cases[] = {
      {"cut to 0 bytes", "library-emptied", false},
      {"pages of garbage", "library-damaged", true},
      {"a header of garbage", "library-damaged", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data_.path());
    fs::create_directories(data_.path());
    const auto [page_size, pages] = make_with_backup();
    if (std::string_view(c.code) == "library-emptied")
      fs::resize_file(refused_, 0);
    else if (std::string_view(c.what) == "pages of garbage")
      testing::write_garbage(refused_, page_size, pages / 2, 10, 20270502);
    else
      testing::write_garbage(refused_, page_size, 1, 1, 20270503);
    const std::string before = bytes_of(refused_);
    const std::string backup_before = bytes_of(backup_);

    HeadlessApp app;
    const Answer told = start(app);
    ASSERT_TRUE(told) << error_of(told);
    const json::Value info = parse(*told);
    EXPECT_EQ(text_at(info, "name"), "Marlun");
    EXPECT_EQ(text_at(info, "path"), refused_.string());
    EXPECT_EQ(text_at(info, "code"), c.code);
    EXPECT_EQ(text_at(info, "backup"), backup_.string());
    if (c.detail) {
      EXPECT_NE(text_at(info, "detail"), "null");
      EXPECT_FALSE(text_at(info, "detail").empty());
    } else {
      EXPECT_EQ(text_at(info, "detail"), "null");
    }
    EXPECT_NE(stderr_.find("[startup] sqlite: library damaged: " + refused_.string()), std::string::npos) << stderr_;
    EXPECT_EQ(error_of(call(app, "list_folders")), "library not open");
    EXPECT_EQ(bytes_of(refused_), before) << "nothing was written to it";

    // Refused unless it is a library the program has, or one with a backup.
    EXPECT_EQ(error_of(call(app, "open_library_backup",
                            fmt::format(R"({{"path":{},"name":"X"}})", quoted_path(data_ / "elsewhere.sqlite")))),
              "library not found");
    const Answer opened = call(app, "open_library_backup",
                               fmt::format(R"x({{"path":{},"name":"Marlun (backup)"}})x", quoted_path(refused_)));
    ASSERT_TRUE(opened) << error_of(opened);
    const fs::path copy = data_ / "libraries" / "Marlun (backup).sqlite";
    EXPECT_EQ(text_at(parse(*opened), "path"), copy.string());
    EXPECT_EQ(text_at(parse(*opened), "current"), "true");
    ASSERT_NE(app.app().app_state(), nullptr) << "opening the backup finishes the start";
    const SessionHandle session = app.app().app_state()->session();
    EXPECT_EQ(session->path(), copy);
    const auto items = session->db().read(
        [](db::Connection& conn) { return conn.query_scalar<std::int64_t>("SELECT count(*) FROM items"); });
    ASSERT_TRUE(items) << items.error().display();
    EXPECT_EQ(*items, testing::kDamagedLibraryItems) << "the backup's rows";
    EXPECT_EQ(*call(app, "library_not_opened"), "null");
    EXPECT_EQ(load_library_registry(data_.path()).current, copy);

    // Again, from the library open now: a copy of its own name, the backup and the damaged file as they were.
    const Answer again = call(app, "open_library_backup",
                              fmt::format(R"x({{"path":{},"name":"Marlun (backup)"}})x", quoted_path(refused_)));
    ASSERT_TRUE(again) << error_of(again);
    EXPECT_EQ(text_at(parse(*again), "name"), "Marlun (backup) 2");
    EXPECT_EQ(app.app().app_state()->session()->path(), data_ / "libraries" / "Marlun (backup) 2.sqlite");
    EXPECT_EQ(error_of(call(app, "open_library_backup", fmt::format(R"({{"path":{},"name":"Y"}})", quoted_path(copy)))),
              "library-no-backup");
    EXPECT_EQ(bytes_of(refused_), before) << "the damaged file is left as it is";
    EXPECT_EQ(bytes_of(backup_), backup_before) << "the backup is only read";
  }
}

// A switch to a damaged library is refused before it writes to the file,
// and the library open stays open.
TEST_F(LibraryRefusedAtStart, ASwitchToADamagedLibraryIsRefusedAndWritesNothing) {
  const fs::path other = data_ / "libraries" / "Other.sqlite";
  fs::create_directories(other.parent_path());
  const auto [page_size, pages] = testing::make_library(other);
  testing::write_garbage(other, page_size, pages / 2, 10, 20270504);
  records::Registry reg = load_library_registry(data_.path());
  reg.libraries.push_back({"Other", other});
  ASSERT_TRUE(save_library_registry(data_.path(), reg));
  const std::string before = bytes_of(other);

  HeadlessApp app;
  ASSERT_EQ(*start(app), "null");
  const std::string refused =
      error_of(call(app, "switch_library", fmt::format(R"({{"path":{}}})", quoted_path(other))));
  EXPECT_TRUE(refused.starts_with("sqlite: library damaged: " + other.string())) << refused;
  EXPECT_EQ(app.app().app_state()->session()->path(), refused_);
  EXPECT_EQ(load_library_registry(data_.path()).current.value_or(refused_), refused_);
  EXPECT_EQ(bytes_of(other), before);
}

// A library larger than the start checks before opening is checked once it
// is open: the damage found is told, and from then on nothing is written to
// the file, not even its log at the end.
TEST_F(LibraryRefusedAtStart, ALargeLibraryFoundDamagedOnceOpenIsToldAndWrittenNoMore) {
  const auto [page_size, pages] = testing::make_library(refused_);
  {
    auto db = open_library(refused_);
    ASSERT_TRUE(db) << db.error().display();
    auto padded = (*db)->write([](db::Connection& c) -> Status {
      TRY(c.execute("INSERT INTO settings(key,value) VALUES('padding', printf('%.*c', ?, 'x'))",
                    static_cast<std::int64_t>(kQuickCheckInlineBytes) + (1 << 20)));
      return c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE);");
    });
    ASSERT_TRUE(padded) << padded.error().display();
  }
  ASSERT_GT(fs::file_size(refused_), kQuickCheckInlineBytes);
  // The items' pages, which lie before the padding.
  testing::write_garbage(refused_, page_size, pages / 2, 10, 20270505);
  const std::string before = bytes_of(refused_);

  Events events;
  {
    HeadlessApp app(events.sink());
    ASSERT_EQ(*start(app), "null") << "opened: too large to check before";
    // Each call runs the loop that hands the events on.
    Answer asked = call(app, "library_damage");
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         asked && *asked == "null" && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(50)))
      asked = call(app, "library_damage");
    ASSERT_TRUE(asked) << error_of(asked);
    ASSERT_NE(*asked, "null") << "the check after opening found nothing";
    (void)call(app, "library_damage");
    const auto told = events.named("library-damaged");
    ASSERT_EQ(told.size(), 1u);
    const json::Value payload = parse(told[0]);
    EXPECT_EQ(parse(*asked), payload);
    EXPECT_EQ(text_at(payload, "path"), refused_.string());
    EXPECT_EQ(text_at(payload, "backup"), "null");
    // A table the garbage missed: the write is refused all the same.
    const std::string made = error_of(call(app, "create_vfolder", R"({"name":"After"})"));
    EXPECT_TRUE(made.find("readonly") != std::string::npos) << made;
  }
  EXPECT_EQ(bytes_of(refused_), before) << "nothing was written to the damaged file";
}

}  // namespace
}  // namespace marlun::app::library_test::refused_start
