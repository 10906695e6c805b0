// An export killed while it writes into a folder outside the library's
// folders leaves its working files where no scan walks. The folder is noted
// in the data folder while the export writes there, so the next export into
// any folder, and the next start, clear what the killed one left; a running
// export's files and note stay.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/items/item_frame.hpp"
#include "app/commands/items/item_services.hpp"
#include "app/runtime/side_states.hpp"
#include "platform/os/temp_files.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/self_child.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::testing {
namespace {

namespace fs = std::filesystem;

// Writes each item under its working name first, as the real engine does;
// with `die_mid_file` the process ends there, the file half written.
struct WorkingFilesEngine : app::ExportEngine {
  bool die_mid_file = false;
  std::string export_target_name(const app::ExportJob& job) override { return job.file_name; }
  std::expected<void, std::string> export_one_item(const app::ExportJob& job, const fs::path& dest) override {
    const fs::path working = dest / platform::working_file_name(job.file_name);
    write_file(working, "half of a picture");
    if (die_mid_file) ::raise(SIGKILL);
    fs::rename(working, dest / job.file_name);
    return {};
  }
};

std::unique_ptr<TestApp> open_with(std::shared_ptr<LibraryDb> db, const fs::path& data,
                                   std::shared_ptr<app::ExportEngine> engine) {
  app::Services services;
  services.export_engine = std::move(engine);
  auto app = std::make_unique<TestApp>(std::move(services));
  app->app.states().emplace<app::ItemWindows>();
  app->register_state(test_session(db), data);
  return app;
}

std::string export_into(TestApp& app, const fs::path& folder) {
  return app.call("export_items",
                  fmt::format(R"({{"ids":[1],"options":{{"format":"original","quality":90,"keepMetadata":true,)"
                              R"("stripGps":false}},"destDir":"{}","onConflict":"keepBoth"}})",
                              folder.string()));
}

// An export of item 1 of the library args[0] with the data folder args[1]
// into the folder args[2], which dies in the middle of its file.
MARLUN_CHILD_ROLE(export_killed_mid_file) {
  auto db = open_library(args.at(0));
  if (!db) return 2;
  auto engine = std::make_shared<WorkingFilesEngine>();
  engine->die_mid_file = true;
  // Never destroyed: the process ends by the kill.
  TestApp* app = open_with(*db, args.at(1), engine).release();
  if (export_into(*app, args.at(2)) != "ok null") return 3;
  (void)app->app.jobs().wait_idle(std::chrono::seconds(20));
  return 4;
}

struct Library {
  TempDir tmp;
  fs::path photos = tmp / "photos";
  fs::path data = tmp / "data";
  std::shared_ptr<LibraryDb> db;

  Library() {
    fs::create_directories(photos);
    fs::create_directories(data);
    write_file(photos / "a.jpg", "photo");
    auto opened = open_library(tmp / "lib.sqlite");
    EXPECT_TRUE(opened) << opened.error().display();
    db = *opened;
    auto made = db->write([&](db::Connection& c) -> Status {
      TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'photos',0)", photos.string()));
      TRY(
          c.execute("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) "
                    "VALUES(1,1,'a.jpg','a.jpg','jpg',5,0,0,'a.jpg')"));
      return {};
    });
    EXPECT_TRUE(made) << made.error().display();
  }

  std::unique_ptr<TestApp> open(std::shared_ptr<app::ExportEngine> engine) {
    return open_with(db, data, std::move(engine));
  }
  // An export into `folder` in a process of its own, killed in the middle of its file; its id.
  pid_t killed_export(const fs::path& folder) {
    Child child =
        start_child_role("export_killed_mid_file", {(tmp / "lib.sqlite").string(), data.string(), folder.string()},
                         {.what = "the export into " + folder.string()});
    const pid_t pid = child.pid();
    auto ended = child.wait(std::chrono::minutes(2));
    if (!ended) {
      ADD_FAILURE() << ended.error();
    } else {
      EXPECT_TRUE(ended->killed_by(SIGKILL)) << "the export " << ended->text();
    }
    return pid;
  }
  // A folder outside the library's, made.
  fs::path folder(const std::string& name) {
    const fs::path out = tmp / name;
    fs::create_directories(out);
    return out;
  }
  std::string noted() {
    return fs::exists(data / app::kExportFoldersFileName) ? read_file(data / app::kExportFoldersFileName) : "";
  }
};

std::vector<std::string> hidden_files(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename().string());
  return out;
}

TEST(ExportLeftovers, AKilledExportsWorkingFilesGoAtTheNextExportAnywhere) {
  Library lib;
  const fs::path outside = lib.folder("delivered");
  const fs::path elsewhere = lib.folder("other");
  const pid_t killed = lib.killed_export(outside);
  ASSERT_EQ(hidden_files(outside).size(), 1u) << "the killed export's working file";
  EXPECT_EQ(lib.noted(), fmt::format("{} {}\n", killed, outside.string()));

  auto app = lib.open(std::make_shared<WorkingFilesEngine>());
  ASSERT_EQ(export_into(*app, elsewhere), "ok null");
  ASSERT_TRUE(app->app.jobs().wait_idle(std::chrono::seconds(20)));
  EXPECT_TRUE(hidden_files(outside).empty()) << "cleared by an export into another folder";
  EXPECT_TRUE(fs::exists(elsewhere / "a.jpg"));
  EXPECT_EQ(lib.noted(), "") << "the killed export's folder is forgotten, and the ended export's own";
}

// What the start clears: the folders that exports now gone were writing
// into. A running export's note and files are neither removed nor forgotten.
TEST(ExportLeftovers, TheStartClearsWhatKilledExportsLeftAndKeepsARunningOnes) {
  Library lib;
  const fs::path outside = lib.folder("delivered");
  const fs::path running = lib.folder("running");
  const pid_t killed = lib.killed_export(outside);
  ASSERT_EQ(hidden_files(outside).size(), 1u);

  app::ExportFolders folders;
  folders.begin(lib.data, running);
  const std::string mine = platform::working_file_name("b.jpg");
  write_file(running / mine, "being written");
  EXPECT_EQ(lib.noted(), fmt::format("{} {}\n{} {}\n", killed, outside.string(), ::getpid(), running.string()));

  EXPECT_EQ(folders.clear_left(lib.data), 1u);
  EXPECT_TRUE(hidden_files(outside).empty());
  EXPECT_EQ(hidden_files(running), std::vector<std::string>{mine});
  EXPECT_EQ(lib.noted(), fmt::format("{} {}\n", ::getpid(), running.string()));
  folders.end(lib.data, running);
  EXPECT_EQ(lib.noted(), "");
}

}  // namespace
}  // namespace marlun::testing
