// Saves aimed at folders a closed lock keeps: refused before anything is
// written, or kept out of the folders the lock hides in the words given for
// folders that do not exist, through the door and through the host alike.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/collect/collect_host.hpp"
#include "collect/items.hpp"
#include "collect/server.hpp"
#include "core/base/base64.hpp"
#include "core/base/threads.hpp"
#include "core/database/folder_locks.hpp"
#include "core/editing/item_detail.hpp"
#include "core/editing/vfolders.hpp"
#include "core/json/value.hpp"
#include "tests/app/collect_server_fixture.hpp"
#include "tests/support/fakes/http_fake.hpp"
#include "tests/support/jpeg_encoder.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

using marlun::testing::http_body;

// A closed folder "Riêng" with a child "Con" and a grandchild "Cháu", and an
// id no folder has.
struct ClosedTree {
  std::int64_t closed = 0, child = 0, grandchild = 0, unknown = 0;
};
void make_closed_tree(LibraryDb& db, ClosedTree& out) {
  auto closed = insert_vfolder(db, std::nullopt, "Riêng");
  ASSERT_TRUE(closed);
  auto child = insert_vfolder(db, closed->id, "Con");
  ASSERT_TRUE(child);
  auto grandchild = insert_vfolder(db, child->id, "Cháu");
  ASSERT_TRUE(grandchild);
  ASSERT_TRUE(set_folder_lock(db, closed->id, kClosedLock, ""));
  out = {closed->id, child->id, grandchild->id, grandchild->id + 1000};
}

// A folder a closed lock hides answers a new child as an unknown one does, so
// the answer tells nothing of the lock's folders; the closed folder itself is
// shown as locked and keeps its refusal.
TEST_F(CollectServerApp, ANewFolderUnderAHiddenOneIsRefusedInTheWordsOfAnUnknownOne) {
  start(false);
  AppCollectHost host(app_.app());
  LibraryDb& db = app_.app().app_state()->session()->db();
  ClosedTree tree;
  ASSERT_NO_FATAL_FAILURE(make_closed_tree(db, tree));
  for (std::int64_t parent : {tree.child, tree.grandchild, tree.unknown}) {
    auto made = host.create_collect_folder(parent, "Mới");
    ASSERT_FALSE(made) << parent;
    EXPECT_EQ(made.error(), fmt::format("not found: vfolder {}", parent));
  }
  auto at_lock = host.create_collect_folder(tree.closed, "Mới");
  ASSERT_FALSE(at_lock);
  EXPECT_EQ(at_lock.error(), "invalid argument: folderLocked");
  auto count = db.read([](db::Connection& c) -> Result<std::int64_t> {
    auto st = TRY(c.prepare("SELECT COUNT(*) FROM vfolders"));
    return st.query_row([](db::Row r) { return r.i64(0); });
  });
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 3);
}

// The extension names a folder whose lock is closed: the item is refused
// before its address is fetched, so neither a file nor an item is left behind
// an answer of failure. A folder that is open still takes its item.
TEST_F(CollectServerApp, AnItemForALockedFolderIsRefusedBeforeAnythingIsSaved) {
  testing::ScopedEnv loopback("MARLUN_COLLECT_FETCH_LOOPBACK", "1");
  pair_before_start();
  start(true);
  ASSERT_NE(port(), 0);
  SessionHandle session = app_.app().app_state()->session();
  auto open = insert_vfolder(session->db(), std::nullopt, "Mở");
  auto closed = insert_vfolder(session->db(), std::nullopt, "Riêng");
  ASSERT_TRUE(open && closed);
  ASSERT_TRUE(set_folder_lock(session->db(), closed->id, kClosedLock, ""));

  Threads threads;
  testing::fakes::FakeServer peer(threads);
  const auto jpeg = testing::encode_jpeg({.seed = 9});
  for (const char* path : {"/open.jpg", "/secret.jpg"})
    peer.on("GET", path, [&](const testing::fakes::RecordedRequest&) {
      return testing::fakes::CannedReply{200, {{"Content-Type", "image/jpeg"}}, std::string(jpeg.begin(), jpeg.end())};
    });
  const std::string reply = http_body(post_paired(
      "/api/v1/items/add-from-urls",
      fmt::format(
          R"({{"items":[{{"url":"{0}/secret.jpg","vfolderIds":[{1}]}},{{"url":"{0}/open.jpg","vfolderIds":[{2}]}}]}})",
          peer.base(), closed->id, open->id)));
  auto answer = json::parse_value(reply);
  ASSERT_TRUE(answer && answer->find("results")) << reply;
  const json::Array& results = answer->find("results")->as_array();
  ASSERT_EQ(results.size(), 2u) << reply;
  EXPECT_EQ(json::to_json(results[0]),
            fmt::format(R"x({{"error":"folder is locked in Marlun Studio (unlock it there first)","ok":false,)x"
                        R"("url":"{}/secret.jpg"}})",
                        peer.base()));
  EXPECT_EQ(results[1].find("fileName")->as_string(), "open.jpg") << reply;
  EXPECT_EQ(json::to_json(*answer->find("saved")), "1");
  EXPECT_EQ(json::to_json(*answer->find("failed")), "1");

  std::vector<std::string> asked;
  for (const auto& r : peer.requests()) asked.push_back(r.target);
  EXPECT_EQ(asked, std::vector<std::string>{"/open.jpg"});
  const std::filesystem::path downloads = ensure_default_download_folder(app_.app()).value();
  EXPECT_EQ(testing::names_in(downloads), std::vector<std::string>{"open.jpg"});
  EXPECT_EQ(item_count(), 1);
  auto detail = load_item_detail(session->db(), results[1].find("id")->to_i64().value_or(0));
  ASSERT_TRUE(detail && *detail);
  ASSERT_EQ((*detail)->vfolders.size(), 1u);
}

// Every save aimed at folders below a closed one (a child, a grandchild) puts
// the item outside them and says, per item, which folders it did not join, in
// the words it gives a folder that does not exist: the lock stays secret. An
// open folder of the same request takes the item.
TEST_F(CollectServerApp, EverySaveSaysWhichFoldersItDidNotJoinAlikeForHiddenAndUnknownOnes) {
  testing::ScopedEnv loopback("MARLUN_COLLECT_FETCH_LOOPBACK", "1");
  pair_before_start();
  start(true);
  ASSERT_NE(port(), 0);
  SessionHandle session = app_.app().app_state()->session();
  LibraryDb& db = session->db();
  auto open = insert_vfolder(db, std::nullopt, "Mở");
  ASSERT_TRUE(open);
  ClosedTree tree;
  ASSERT_NO_FATAL_FAILURE(make_closed_tree(db, tree));
  const std::vector<std::int64_t> asked{tree.child, open->id, tree.grandchild, tree.unknown};
  const std::string folders = fmt::format("[{},{},{},{}]", asked[0], asked[1], asked[2], asked[3]);
  std::string said = "[";
  for (std::int64_t id : {tree.child, tree.grandchild, tree.unknown})
    said += fmt::format(R"({}{{"error":"not found: vfolder {}","id":{}}})", said.size() > 1 ? "," : "", id, id);
  said += "]";

  Threads threads;
  testing::fakes::FakeServer peer(threads);
  auto jpeg = [](std::uint32_t seed) {
    const auto bytes = testing::encode_jpeg({.seed = seed});
    return std::string(bytes.begin(), bytes.end());
  };
  for (const auto& [path, seed] : {std::pair{"/url.jpg", 21u}, std::pair{"/site.jpg", 22u}})
    peer.on("GET", path, [bytes = jpeg(seed)](const testing::fakes::RecordedRequest&) {
      return testing::fakes::CannedReply{200, {{"Content-Type", "image/jpeg"}}, bytes};
    });
  auto first_result = [](const std::string& reply) {
    auto v = json::parse_value(reply);
    if (!v || !v->find("results") || v->find("results")->as_array().empty()) return json::Value();
    return v->find("results")->as_array()[0];
  };
  const std::string head = fmt::format(R"({{"mime":"image/jpeg","name":"bytes.jpg","vfolderIds":{}}})", folders);
  const auto n = static_cast<std::uint32_t>(head.size());
  const std::string framed = std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                                         static_cast<char>(n >> 8), static_cast<char>(n)} +
                             head + jpeg(23);
  struct Save {
    const char* path;
    std::function<json::Value()> run;
    bool duplicate = false;
  };
  const Save saves[] = {
      {"add-from-urls",
       [&] {
         return first_result(http_body(post_paired(
             "/api/v1/items/add-from-urls",
             fmt::format(R"({{"items":[{{"url":"{}/url.jpg","vfolderIds":{}}}]}})", peer.base(), folders))));
       }},
      {"add-from-data",
       [&] {
         return first_result(http_body(
             post_paired("/api/v1/items/add-from-data",
                         fmt::format(R"({{"dataBase64":"{}","mime":"image/jpeg","name":"data.jpg","vfolderIds":{}}})",
                                     base64_encode(jpeg(24)), folders))));
       }},
      {"add-from-bytes", [&] { return first_result(http_body(post_paired("/api/v1/items/add-from-bytes", framed))); }},
      {"add-bookmark",
       [&] {
         return json::parse_value(http_body(post_paired(
                                      "/api/v1/items/add-bookmark",
                                      fmt::format(R"({{"url":"https://news.example/x","vfolderIds":{}}})", folders))))
             .value_or(json::Value());
       }},
      {"the picture site's save",
       [&] {
         auto* collect = app_.app().states().try_get<CollectState>();
         std::shared_ptr<void> running;
         {
           std::lock_guard lock(collect->mutex);
           running = collect->server;
         }
         auto* handle = static_cast<collect::CollectHandle*>(running.get());
         collect::ItemMeta meta;
         meta.page_url = "https://site.example/pin/1";
         meta.vfolder_ids = asked;
         auto reply = collect::save_url_into_library(*handle->server(), {peer.base() + "/site.jpg"},
                                                     "https://site.example/", meta);
         return reply ? first_result(json::to_json(*reply)) : json::Value(reply.error());
       }},
      {"the same address again",
       [&] {
         return first_result(http_body(post_paired(
             "/api/v1/items/add-from-urls",
             fmt::format(R"({{"items":[{{"url":"{}/url.jpg","vfolderIds":{}}}]}})", peer.base(), folders))));
       },
       true},
  };
  std::set<std::int64_t> items;
  for (const Save& save : saves) {
    SCOPED_TRACE(save.path);
    const json::Value result = save.run();
    ASSERT_TRUE(result.is_object()) << json::to_json(result);
    ASSERT_TRUE(result.find("ok") && result.find("ok")->is_bool() && result.find("ok")->as_bool())
        << json::to_json(result);
    EXPECT_EQ(result.find("duplicate") && result.find("duplicate")->as_bool(), save.duplicate);
    const json::Value* errors = result.find("folderErrors");
    ASSERT_NE(errors, nullptr) << json::to_json(result);
    EXPECT_EQ(json::to_json(*errors), said);
    const std::int64_t id = result.find("id")->to_i64().value_or(0);
    items.insert(id);
    auto detail = load_item_detail(db, id);
    ASSERT_TRUE(detail && *detail);
    ASSERT_EQ((*detail)->vfolders.size(), 1u);
    EXPECT_EQ((*detail)->vfolders[0].id, open->id);
  }
  EXPECT_EQ(items.size(), 5u) << "the same address again is the first item";

  // An item aimed only at open folders says nothing more than before.
  const std::string plain = http_body(post_paired(
      "/api/v1/items/add-bookmark", fmt::format(R"({{"url":"https://news.example/y","vfolderIds":[{}]}})", open->id)));
  auto answer = json::parse_value(plain);
  ASSERT_TRUE(answer && answer->find("ok")) << plain;
  EXPECT_EQ(answer->find("folderErrors"), nullptr) << plain;
}

// The host judges the folders before its first write too (a lock closed while
// the file came in): nothing is registered for a refusal.
TEST_F(CollectServerApp, TheHostWritesNothingForAnItemItRefusesForALockedFolder) {
  start(false);
  AppCollectHost host(app_.app());
  auto dir = host.auto_collect_download_dir();
  ASSERT_TRUE(dir) << dir.error();
  SessionHandle session = app_.app().app_state()->session();
  auto closed = insert_vfolder(session->db(), std::nullopt, "Riêng");
  ASSERT_TRUE(closed);
  auto inside = insert_vfolder(session->db(), closed->id, "Bên trong");
  ASSERT_TRUE(inside);
  ASSERT_TRUE(set_folder_lock(session->db(), closed->id, kClosedLock, ""));
  const std::filesystem::path file = std::filesystem::path(dir->path) / "a.jpg";
  const auto bytes = testing::encode_jpeg({.seed = 5});
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string refused = "folder is locked in Marlun Studio (unlock it there first)";

  collect::CollectedMeta meta;
  meta.url = "https://site.example/a.jpg";
  meta.vfolder_ids = {closed->id};
  EXPECT_EQ(host.refuse_collect_folders(meta.vfolder_ids), refused);
  EXPECT_EQ(host.add_collected_file(file, meta).error(), refused);
  meta.url = "https://news.example/a";
  EXPECT_EQ(host.add_collected_bookmark(meta, std::nullopt).error(), refused);
  // The folder's watch may find the file by itself; the refusal gave it nothing of the item's.
  EXPECT_EQ(item_count("url IS NOT NULL AND url <> ''"), 0);

  // A folder the lock hides is passed over as one that does not exist.
  meta.vfolder_ids = {inside->id, 99999};
  EXPECT_EQ(host.refuse_collect_folders(meta.vfolder_ids), std::nullopt);
  EXPECT_EQ(host.refuse_collect_folders({}), std::nullopt);
  auto added = host.add_collected_file(file, meta);
  ASSERT_TRUE(added) << added.error();
  EXPECT_TRUE((*load_item_detail(session->db(), added->id))->vfolders.empty());
  EXPECT_EQ(added->folders_not_joined, (std::vector<std::int64_t>{inside->id, 99999}));
}

}  // namespace
}  // namespace marlun::app
