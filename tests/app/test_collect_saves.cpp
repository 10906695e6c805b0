// What the host makes of a collected file or bookmark: an item with its
// metadata, the same one again as a duplicate, a bookmark's cover and the
// library's bookmarks folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/collect/collect_host.hpp"
#include "collect/items.hpp"
#include "collect/server.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/items.hpp"
#include "core/editing/item_detail.hpp"
#include "core/editing/vfolders.hpp"
#include "core/scan/bookmarks.hpp"
#include "tests/app/collect_server_fixture.hpp"
#include "tests/support/image_writers.hpp"
#include "tests/support/jpeg_encoder.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

TEST_F(CollectServerApp, ACollectedFileBecomesAnItemWithItsMetadataAndAgainIsADuplicate) {
  start(false);
  AppCollectHost host(app_.app());
  auto dir = host.auto_collect_download_dir();
  ASSERT_TRUE(dir) << dir.error();
  SessionHandle session = app_.app().app_state()->session();
  auto web = insert_vfolder(session->db(), std::nullopt, "Web");
  ASSERT_TRUE(web);
  const std::filesystem::path downloads(dir->path);
  auto write_jpeg = [](const std::filesystem::path& file, std::uint32_t seed) {
    const auto bytes = testing::encode_jpeg({.seed = seed});
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  write_jpeg(downloads / "a.jpg", 1);
  collect::CollectedMeta meta;
  meta.url = "https://site.example/a.jpg";
  meta.page_url = "https://site.example/page";
  meta.title = " Mèo ";
  meta.note = "đẹp";
  meta.tags = {"web", "mèo"};
  meta.vfolder_ids = {web->id, 99999};
  meta.rating = 4;
  events();
  auto saved = host.add_collected_file(downloads / "a.jpg", meta);
  ASSERT_TRUE(saved) << saved.error();
  const std::int64_t* id = &saved->id;
  EXPECT_EQ(saved->folders_not_joined, std::vector<std::int64_t>{99999});
  auto detail = load_item_detail(session->db(), *id);
  ASSERT_TRUE(detail && *detail);
  EXPECT_EQ((*detail)->url, "https://site.example/a.jpg");
  EXPECT_EQ((*detail)->note, "đẹp\nhttps://site.example/page");
  EXPECT_EQ((*detail)->item.title, "Mèo");
  EXPECT_EQ((*detail)->item.rating, 4);
  std::vector<std::string> tags = (*detail)->tags;
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<std::string>{"mèo", "web"}));
  ASSERT_EQ((*detail)->vfolders.size(), 1u);
  bool added = false;
  for (const auto& [name, payload] : events())
    added = added || (name == "collect-added" && payload == std::to_string(*id));
  EXPECT_TRUE(added);

  // The same bytes again under another name: the first item, given the new tag.
  write_jpeg(downloads / "a (2).jpg", 1);
  collect::CollectedMeta again;
  again.url = "https://other.example/b.jpg";
  again.tags = {"lại"};
  auto duplicate = host.check_collect_duplicate(downloads / "a (2).jpg", again);
  ASSERT_TRUE(duplicate);
  EXPECT_EQ(duplicate->id, *id);
  EXPECT_TRUE(duplicate->folders_not_joined.empty());
  auto after = load_item_detail(session->db(), *id);
  EXPECT_NE(std::find((*after)->tags.begin(), (*after)->tags.end(), "lại"), (*after)->tags.end());
  write_jpeg(downloads / "c.jpg", 3);
  EXPECT_FALSE(host.check_collect_duplicate(downloads / "c.jpg", again).has_value());

  // Only files of the download folder, named without "..".
  write_jpeg(tmp_ / "outside.jpg", 4);
  EXPECT_EQ(host.add_collected_file(tmp_ / "outside.jpg", meta).error(), "file is outside the download folder");
  EXPECT_EQ(host.add_collected_file(downloads / ".." / "outside.jpg", meta).error(),
            "file is outside the download folder");
  EXPECT_EQ(host.add_collected_file(downloads, meta).error(), "file is outside the download folder");
}

TEST_F(CollectServerApp, ABookmarkIsSavedOnceInTheLibrarysBookmarksFolder) {
  start(false);
  AppCollectHost host(app_.app());
  collect::CollectedMeta meta;
  meta.url = "https://news.example/a";
  meta.page_url = meta.url;
  meta.title = "Tin hay";
  meta.tags = {"đọc sau"};
  meta.rating = 2;
  meta.note = "xem";
  const std::string gif = std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00,", 13);
  auto saved = host.add_collected_bookmark(meta, collect::CollectCover{gif, "gif"});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(saved->duplicate);
  SessionHandle session = app_.app().app_state()->session();
  auto detail = load_item_detail(session->db(), saved->id);
  ASSERT_TRUE(detail && *detail);
  EXPECT_EQ((*detail)->url, "https://news.example/a");
  EXPECT_EQ((*detail)->note, "xem");
  EXPECT_EQ((*detail)->item.rating, 2);
  EXPECT_EQ((*detail)->tags, (std::vector<std::string>{"đọc sau"}));
  const std::filesystem::path file = (*detail)->item.path;
  EXPECT_EQ(file.parent_path().filename(), session->key()) << file;
  EXPECT_EQ(file.parent_path().parent_path().filename(), "bookmarks") << file;

  meta.tags = {"khác"};
  auto again = host.add_collected_bookmark(meta, std::nullopt);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->duplicate);
  EXPECT_EQ(again->id, saved->id);
  std::vector<std::string> tags = (*load_item_detail(session->db(), saved->id))->tags;
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<std::string>{"khác", "đọc sau"}));
}

// The same page sent again is a duplicate that takes the new tags and
// folders, as a picture sent again does, and nothing else: its rating and
// note stay, and the host tells nothing (the server announces the duplicate).
TEST_F(CollectServerApp, ABookmarkSavedAgainTakesItsNewTagsAndFoldersOnly) {
  start(false);
  // An opening still under way would find the bookmarks folder the first
  // save makes and scan it, and that scan's announcement would come late.
  ASSERT_TRUE(opened());
  AppCollectHost host(app_.app());
  SessionHandle session = app_.app().app_state()->session();
  auto reading = insert_vfolder(session->db(), std::nullopt, "Đọc");
  auto later = insert_vfolder(session->db(), std::nullopt, "Để sau");
  ASSERT_TRUE(reading && later);
  collect::CollectedMeta meta;
  meta.url = "https://news.example/b";
  meta.tags = {"tin"};
  meta.vfolder_ids = {reading->id};
  meta.rating = 2;
  meta.note = "lần đầu";
  auto first = host.add_collected_bookmark(meta, std::nullopt);
  ASSERT_TRUE(first) << first.error();

  meta.tags = {"hay", "tin"};
  meta.vfolder_ids = {later->id, 99999};
  meta.rating = 5;
  meta.note = "lần hai";
  events();
  auto again = host.add_collected_bookmark(meta, std::nullopt);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->duplicate);
  EXPECT_EQ(again->id, first->id);
  for (const auto& [name, payload] : events())
    EXPECT_TRUE(name != "collect-added" && name != "library-changed") << name;
  auto detail = load_item_detail(session->db(), first->id);
  ASSERT_TRUE(detail && *detail);
  std::vector<std::string> tags = (*detail)->tags;
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<std::string>{"hay", "tin"}));
  EXPECT_EQ((*detail)->vfolders.size(), 2u);
  EXPECT_EQ((*detail)->item.rating, 2);
  EXPECT_EQ((*detail)->note, "lần đầu");
  EXPECT_EQ(item_count("ext = 'url'"), 1);

  // Once a closed lock hides it, a save again changes it no more.
  ASSERT_TRUE(set_folder_lock(session->db(), reading->id, kClosedLock, ""));
  meta.tags = {"riêng"};
  meta.vfolder_ids = {};
  auto hidden = host.add_collected_bookmark(meta, std::nullopt);
  ASSERT_TRUE(hidden) << hidden.error();
  EXPECT_EQ(hidden->id, first->id);
  auto tagged = session->db().read([&](db::Connection& c) {
    return c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM tags WHERE name = 'riêng'");
  });
  EXPECT_EQ(tagged.value_or(-1), 0);
}

// A cover's pixel size is the bookmark's, kept in the library: a later start
// reads it back. A cover that does not decode leaves no size, and the item
// is still marked as checked.
TEST_F(CollectServerApp, ABookmarkKeepsItsCoversSizeAndIsCheckedEvenWhenTheCoverDoesNotDecode) {
  start(false);
  AppCollectHost host(app_.app());
  testing::PngSpec spec;
  spec.width = 40;
  spec.height = 30;
  spec.color_type = PNG_COLOR_TYPE_RGB;
  spec.samples.assign(std::size_t{40} * 30 * 3, 0x7f);
  const testing::Bytes png = testing::png_bytes(spec);
  const std::string good(png.begin(), png.end());
  const std::string broken = good.substr(0, 8) + std::string(64, '\x55');
  struct Case {
    const char* url;
    std::string bytes;
    std::optional<std::uint32_t> width, height;
  };
  const Case cases[] = {{"https://news.example/cover", good, 40, 30},
                        {"https://news.example/broken", broken, std::nullopt, std::nullopt}};
  std::vector<std::int64_t> ids;
  for (const Case& c : cases) {
    collect::CollectedMeta meta;
    meta.url = c.url;
    auto saved = host.add_collected_bookmark(meta, collect::CollectCover{c.bytes, "png"});
    ASSERT_TRUE(saved) << saved.error();
    ids.push_back(saved->id);
  }
  EXPECT_EQ(item_count(fmt::format("media_checked = 1 AND id IN ({}, {})", ids[0], ids[1])), 2);

  HeadlessApp later;
  ::testing::internal::CaptureStderr();
  auto restarted = later.start(SetupOptions{tmp_ / "data"});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(restarted.has_value()) << restarted.error();
  SessionHandle session = later.app().app_state()->session();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto row = get_item_row(session->db(), ids[i]);
    ASSERT_TRUE(row && *row) << cases[i].url;
    EXPECT_EQ((*row)->width, cases[i].width) << cases[i].url;
    EXPECT_EQ((*row)->height, cases[i].height) << cases[i].url;
  }
}

// The first bookmark makes the library's bookmarks folder: it is watched
// from then on, as a folder the user adds is.
TEST_F(CollectServerApp, TheBookmarksFolderTheFirstBookmarkMakesIsWatched) {
  start(false);
  ASSERT_TRUE(opened());
  AppCollectHost host(app_.app());
  SessionHandle session = app_.app().app_state()->session();
  collect::CollectedMeta meta;
  meta.url = "https://news.example/first";
  auto saved = host.add_collected_bookmark(meta, std::nullopt);
  ASSERT_TRUE(saved) << saved.error();
  auto folder = find_bookmarks_folder(session->db());
  ASSERT_TRUE(folder && *folder);
  EXPECT_TRUE(session->folder_watchers.with([&](auto& m) { return m.contains((*folder)->id); }));
}

}  // namespace
}  // namespace marlun::app
