// The host's answers on a library the test builds: its folders and batches,
// the default download folder, the status of that folder, and the sweep of
// what killed downloads left in it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/collect/collect_commands.hpp"
#include "app/commands/collect/collect_host.hpp"
#include "app/commands/libraries/folder_commands.hpp"
#include "collect/server.hpp"
#include "core/editing/vfolders.hpp"
#include "core/json/value.hpp"
#include "core/proof/albums.hpp"
#include "core/scan/register_file.hpp"
#include "platform/os/temp_files.hpp"
#include "tests/app/collect_server_fixture.hpp"
#include "tests/support/jpeg_encoder.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

TEST_F(CollectServerApp, TheHostListsFoldersAndTagsAndAnnouncesBatches) {
  start(false);
  AppCollectHost host(app_.app());
  SessionHandle session = app_.app().app_state()->session();
  // The parent goes straight into the database and the child through the host, so the listing has
  // to show both whichever way they were made.
  auto top = insert_vfolder(session->db(), std::nullopt, "Web");
  ASSERT_TRUE(top);
  auto made = host.create_collect_folder(top->id, "Cats");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->parent_id, top->id);
  const std::vector<collect::CollectFolderNode> want{{top->id, std::nullopt, "Web"}, {made->id, top->id, "Cats"}};
  EXPECT_EQ(host.list_collect_folders(), want);
  EXPECT_EQ(host.create_collect_folder(9999, "x").error(), "not found: vfolder 9999");

  // Discards the events raised so far, because the names collected below are compared as a
  // complete list.
  events();
  // A batch with nothing added and no duplicates must stay silent: two announcements are made, yet
  // one "collect-batch" event is expected.
  host.announce_collect_batch({}, {});
  host.announce_collect_batch({5, 6}, {7});
  std::vector<std::string> names;
  for (const auto& [name, payload] : events()) {
    names.push_back(name);
    if (name == "collect-batch") {
      EXPECT_EQ(payload, R"({"added":[5,6],"duplicates":[7],"folderId":null})");
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"collect-batch", "library-changed"}));

  EXPECT_TRUE(host.reveal_collected_items({5}));
  names.clear();
  for (const auto& [name, payload] : events())
    if (name == "collect-reveal") {
      EXPECT_EQ(payload, R"({"folderId":null,"ids":[5]})");
    }
}

TEST_F(CollectServerApp, TheDefaultFolderIsMadeOnceAndChosenWhenNoneIs) {
  start(false);
  AppCollectHost host(app_.app());
  auto expected_dir = ensure_default_download_folder(app_.app());
  ASSERT_TRUE(expected_dir) << expected_dir.error();
  EXPECT_EQ(expected_dir->filename(), "Tải về");
  const collect::CollectServerInfo before = host.report_collect_status();
  EXPECT_EQ(before.download_dir, expected_dir->string());
  EXPECT_TRUE(before.download_dir_auto);
  // Asking for the path or the status only names the folder; nothing is created on disk until the
  // host needs it for a download.
  EXPECT_FALSE(std::filesystem::exists(*expected_dir));
  events();

  auto made = host.auto_collect_download_dir();
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(made->created);
  EXPECT_EQ(made->path, expected_dir->string());
  EXPECT_TRUE(std::filesystem::is_directory(*expected_dir));
  bool told = false;
  for (const auto& [name, payload] : events())
    if (name == "collect-dir-auto") told = payload.find("\"path\":") != std::string::npos;
  EXPECT_TRUE(told);
  // By now the folder is the library's stored choice, so the second call finds it and creates
  // nothing, and the status no longer marks it as automatic.
  auto again = host.auto_collect_download_dir();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  EXPECT_FALSE(host.report_collect_status().download_dir_auto);
}

// The library's folders cannot be listed (chosen folder or none): the host
// cannot tell where a download goes, and says the application is not ready.
TEST_F(CollectServerApp, TheDownloadFolderIsNotReadyWhileTheFoldersCannotBeListed) {
  start(false);
  AppCollectHost host(app_.app());
  SessionHandle session = app_.app().app_state()->session();
  auto folder = add_folder_from_path(*session, volumes_of(app_.app()), (tmp_ / "home" / "Pictures").string());
  ASSERT_TRUE(folder) << folder.error();
  // Renaming the table makes every query on it fail while the library stays open, which imitates a
  // listing error without closing anything.
  const auto rename = [&](std::string_view from, std::string_view to) {
    return session->db().write(
        [&](db::Connection& c) { return c.execute_batch(fmt::format("ALTER TABLE {} RENAME TO {}", from, to)); });
  };
  for (const bool chosen : {false, true}) {
    SCOPED_TRACE(chosen);
    // Saved before the table goes away. The first round clears the choice and the second stores
    // the folder's id, so both ways of finding the download folder meet the error.
    ASSERT_TRUE(save_collect_dir_choice(tmp_ / "data", session->key(),
                                        chosen ? std::optional<std::int64_t>(folder->id) : std::nullopt, 0));
    ASSERT_TRUE(rename("folders", "folders_away"));
    auto dir = host.auto_collect_download_dir();
    // The table is put back before the result is checked, so a failed check does not leave the
    // library broken and the next round can rename it again.
    ASSERT_TRUE(rename("folders_away", "folders"));
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), "app not ready");
  }
}

TEST_F(CollectServerApp, ADefaultFolderThatOverlapsASourceFolderIsRefusedWithItsName) {
  start(false);
  auto candidate = ensure_default_download_folder(app_.app());
  ASSERT_TRUE(candidate);
  // Two levels above the default folder. Once that directory is a source folder, the default one
  // would lie inside it, which is the overlap to be refused.
  const std::string pictures_dir = candidate->parent_path().parent_path().string();
  const std::string added = line(R"({"cmd":"add_folder","args":{"path":")" + pictures_dir + R"("}})");
  ASSERT_TRUE(added.starts_with(R"({"ok":)")) << added;
  auto refused = ensure_default_download_folder(app_.app());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("cannot create the default download folder " + candidate->string() +
                                          " because it overlaps "))
      << refused.error();
  // With the default refused and nothing chosen, the status must offer no folder, not one that
  // cannot be created.
  EXPECT_FALSE(AppCollectHost(app_.app()).report_collect_status().download_dir.has_value());
}

TEST_F(CollectServerApp, StatusNamesTheNewestLiveProofAlbumWithAPhotoInTheDownloadFolder) {
  start(false);
  AppCollectHost host(app_.app());
  auto made = host.auto_collect_download_dir();
  ASSERT_TRUE(made) << made.error();
  const std::filesystem::path inside(made->path);
  // Its name starts with the download folder's: a text prefix, not a component one.
  const std::filesystem::path beside = inside.string() + " cũ";
  std::filesystem::create_directories(beside);
  const std::string added = line(R"({"cmd":"add_folder","args":{"path":")" + beside.string() + R"("}})");
  ASSERT_TRUE(added.starts_with(R"({"ok":)")) << added;
  SessionHandle session = app_.app().app_state()->session();
  auto item_at = [&](const std::filesystem::path& file, std::uint32_t seed) {
    const auto bytes = testing::encode_jpeg({.seed = seed});
    // The stream is a temporary that closes at the end of this statement, so the bytes are on file
    // before the registration reads them.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto item = register_file_path(session->db(), file);
    EXPECT_TRUE(item) << item.error().display();
    // Zero stands for a failed registration; the test is already marked as failed by then and
    // carries on.
    return item ? item->id : 0;
  };
  const std::int64_t in_folder = item_at(inside / "a.jpg", 1);
  const std::int64_t next_door = item_at(beside / "b.jpg", 2);
  auto album = [&](std::string_view title, std::int64_t item) {
    const std::int64_t ids[] = {item};
    auto id = create_proof_album(session->db(), "https://proof.example", title, json::Value(json::Object{}), ids);
    EXPECT_TRUE(id) << id.error().display();
    return id.value_or(0);
  };
  EXPECT_FALSE(host.report_collect_status().download_dir_proof.has_value());
  album("Older", in_folder);
  album("Next door", next_door);
  // "Next door" is the newer album, but its photo lies in the neighbouring directory, so the older
  // album is the right answer.
  EXPECT_EQ(host.report_collect_status().download_dir_proof, "Older");
  const std::int64_t newest = album("Newest", in_folder);
  EXPECT_EQ(host.report_collect_status().download_dir_proof, "Newest");
  // The album stays in the database with a status of deleted. It must drop out of the choice,
  // which then falls back to the next newest one that qualifies.
  ASSERT_TRUE(set_proof_album_status(session->db(), newest, "deleted"));
  EXPECT_EQ(host.report_collect_status().download_dir_proof, "Older");
}

// Downloads cut short by a killed run leave hidden working files; the sweep
// takes those of dead processes from the download folder and leaves a
// running one's (this process stands for it), the saved files and the rest.
TEST_F(CollectServerApp, TheSweepTakesOnlyTheLeftoversOfDeadProcesses) {
  start(false);
  // A chosen download folder that no scan has looked at, and the default one.
  SessionHandle session = app_.app().app_state()->session();
  const std::filesystem::path chosen = tmp_ / "Tải xuống";
  std::filesystem::create_directories(chosen);
  auto row = add_folder_from_path(*session, volumes_of(app_.app()), chosen.string());
  ASSERT_TRUE(row) << row.error();
  ASSERT_TRUE(save_collect_dir_choice(app_.app().app_state()->data_dir, session->key(), row->id, system_unix_ms()));
  const std::filesystem::path fallback = ensure_default_download_folder(app_.app()).value();
  // The call above returns a path without creating it, so the directory is made by hand before a
  // file can be put there.
  std::filesystem::create_directories(fallback);

  // The id of a process that has already ended, so files carrying it count as left behind.
  const std::string dead_pid = std::to_string(testing::ended_process_id());
  const std::string dead = ".clip.mp4.marlun-" + dead_pid + "-0.tmp";
  // Built by the platform's own naming function in this running process, so the sweep has to
  // recognise its owner as alive.
  const std::string live = platform::working_file_name("photo.jpg");
  for (const std::string& name : {dead, live, std::string("photo.jpg"), std::string("film.mp4.part")})
    testing::write_file(chosen / name, "bytes");
  testing::write_file(fallback / (".a.png.marlun-" + dead_pid + "-7.tmp"), "bytes");
  sweep_download_leftovers(app_.app());
  // The sweep finishes in the background, so this polls for up to 1000 × 10 ms = 10 s. It watches
  // only the default folder; the check of the chosen folder below therefore relies on that one
  // being swept no later.
  for (int i = 0; i < 1000 && !testing::names_in(fallback).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(testing::names_in(fallback).empty());
  // Of the four files planted in the chosen folder only the dead process's one may go. The live
  // name is known only at run time, so the list is sorted before the comparison.
  std::vector<std::string> want{live, "film.mp4.part", "photo.jpg"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(testing::names_in(chosen), want);
}

}  // namespace
}  // namespace marlun::app
