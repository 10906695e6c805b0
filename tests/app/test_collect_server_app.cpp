// The collect server as the application starts it: set-up's line on stderr,
// the port in the preferences' status, pairing through the real door with the
// code the page is told, revoking from the preferences, and the host's
// answers on a library the test builds.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "app/assembly/headless_app.hpp"
#include "app/commands/collect/collect_commands.hpp"
#include "app/commands/collect/collect_host.hpp"
#include "app/commands/libraries/folder_commands.hpp"
#include "app/runtime/app_lock.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/side_states.hpp"
#include "app/runtime/state.hpp"
#include "collect/auth.hpp"
#include "collect/items.hpp"
#include "collect/server.hpp"
#include "core/base/base64.hpp"
#include "core/base/sha256.hpp"
#include "core/base/threads.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/items.hpp"
#include "core/editing/item_detail.hpp"
#include "core/editing/vfolders.hpp"
#include "core/json/value.hpp"
#include "core/proof/albums.hpp"
#include "core/scan/bookmarks.hpp"
#include "core/scan/register_file.hpp"
#include "platform/desktop/notify.hpp"
#include "platform/os/temp_files.hpp"
#include "tests/app/recording_windows.hpp"
#include "tests/support/fakes/http_fake.hpp"
#include "tests/support/image_writers.hpp"
#include "tests/support/jpeg_encoder.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

using marlun::testing::http_body;

constexpr std::string_view kTestOrigin = "chrome-extension://testtesttesttesttesttesttesttest";
constexpr std::string_view kPairedToken = "tok-paired-0123456789";
constexpr std::string_view kClosedLock = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";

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

struct Seen {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
};

class CollectServerApp : public ::testing::Test {
 protected:
  void start(bool servers) {
    SetupOptions options{tmp_ / "data"};
    options.servers = servers;
    options.test_settings = true;
    ::testing::internal::CaptureStderr();
    auto started = app_.start(options);
    stderr_ = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started.has_value()) << started.error();
  }
  std::string line(const std::string& text) { return app_.call_line(text); }
  // Events reach the pages through the main loop.
  std::vector<std::pair<std::string, std::string>> events() {
    app_.shell().run_pending();
    return seen_.take();
  }
  std::uint16_t port() {
    auto* collect = app_.app().states().try_get<CollectState>();
    return collect && collect->port ? *collect->port : 0;
  }
  // A client paired in an earlier run, kept in the data folder.
  void pair_before_start() {
    std::filesystem::create_directories(tmp_ / "data");
    std::ofstream(tmp_ / "data" / collect::kTokensFileName)
        << collect::token_file_text({{sha256_hex_of_bytes(kPairedToken), "Chrome", 1}});
  }
  std::string post_paired(std::string_view path, const std::string& body) {
    return testing::exchange(port(), fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n"
                                                 "Authorization: Bearer {}\r\nContent-Length: {}\r\n\r\n{}",
                                                 path, port(), kTestOrigin, kPairedToken, body.size(), body))
        .value_or("");
  }
  std::int64_t item_count(std::string_view where = "1") {
    SessionHandle session = app_.app().app_state()->session();
    const std::string sql = fmt::format("SELECT COUNT(*) FROM items WHERE {}", where);
    auto n = session->db().read([&](db::Connection& c) { return c.query_scalar<std::int64_t>(sql); });
    return n.value_or(-1);
  }
  // Whether the library's opening (which watches the folders it finds) ended within 30 s.
  bool opened() {
    for (int i = 0; i < 3000; ++i) {
      const auto running = app_.app().jobs().running();
      if (std::find(running.begin(), running.end(), "open-library") == running.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string post(std::string_view path, const std::string& body) {
    return testing::exchange(port(), fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n"
                                                 "Content-Length: {}\r\n\r\n{}",
                                                 path, port(), kTestOrigin, body.size(), body))
        .value_or("");
  }

  testing::TempDir tmp_;
  // The default download folder lies under the test's own Pictures.
  bool pictures_ = std::filesystem::create_directories(tmp_ / "home" / "Pictures");
  testing::ScopedEnv home_{"HOME", (tmp_ / "home").string()};
  testing::ScopedEnv config_{"XDG_CONFIG_HOME", (tmp_ / "home" / ".config").string()};
  testing::ScopedEnv origins_{"MARLUN_COLLECT_ORIGINS",
                              std::string(" https://nope.example , ") + std::string(kTestOrigin)};
  Seen seen_;
  HeadlessApp app_{[this](std::string_view name, std::string_view payload) {
    std::lock_guard lock(seen_.mutex);
    seen_.events.emplace_back(name, payload);
  }};
  std::string stderr_;
};

TEST_F(CollectServerApp, PairsWithTheCodeThePageIsToldThenRevokingLocksTheDoor) {
  start(true);
  ASSERT_NE(port(), 0);
  EXPECT_NE(stderr_.find(fmt::format("[collect] 127.0.0.1:{}\n", port())), std::string::npos) << stderr_;
  EXPECT_EQ(line(R"({"cmd":"collect_status"})"),
            fmt::format(R"({{"ok":{{"port":{},"folderId":null,"downloadDir":null}}}})", port()));
  events();

  const std::string started = http_body(post("/api/v1/pair", R"({"clientName":"Chrome\u202e Linux"})"));
  auto id = json::parse_value(started);
  ASSERT_TRUE(id && id->find("pairingId")) << started;
  std::string code;
  for (const auto& [name, payload] : events())
    if (name == "collect-pairing") {
      auto p = json::parse_value(payload);
      ASSERT_TRUE(p);
      EXPECT_EQ(p->find("client")->as_string(), "Chrome Linux");
      // The page is told no more: the box alone shows the code and who asks.
      EXPECT_EQ(p->find("program"), nullptr);
      code = p->find("code")->as_string();
    }
  ASSERT_EQ(code.size(), 6u);
  const std::string confirmed =
      http_body(post("/api/v1/pair/confirm",
                     R"({"pairingId":")" + id->find("pairingId")->as_string() + R"(","code":")" + code + "\"}"));
  auto token = json::parse_value(confirmed);
  ASSERT_TRUE(token && token->find("token")) << confirmed;
  bool done = false;
  for (const auto& [name, payload] : events()) done = done || (name == "collect-pairing-done" && payload == "null");
  EXPECT_TRUE(done);

  const std::string status =
      fmt::format("GET /api/v1/status HTTP/1.1\r\nHost: localhost:{}\r\nAuthorization: Bearer {}\r\n\r\n", port(),
                  token->find("token")->as_string());
  const std::string fallback = ensure_default_download_folder(app_.app()).value().string();
  EXPECT_EQ(
      http_body(testing::exchange(port(), status).value_or("")),
      R"({"appVersion":"0.1.0","downloadDir":")" + fallback + R"(","downloadDirAuto":true,"libraryName":"Marlun"})");
  EXPECT_EQ(line(R"({"cmd":"revoke_collect_tokens"})"), R"({"ok":null})");
  EXPECT_TRUE(testing::exchange(port(), status).value_or("").starts_with("HTTP/1.1 401 Unauthorized"));
  // The origin given only as a test setting's first entry was never admitted.
  EXPECT_TRUE(testing::exchange(port(), fmt::format("GET /api/v1/ping HTTP/1.1\r\nHost: localhost\r\nOrigin: "
                                                    "https://nope.example\r\n\r\n"))
                  .value_or("")
                  .starts_with("HTTP/1.1 200 OK"));
}

// Another program listening on the first port of the range before the start
// (or one that already was): the door opens on the next port and says which.
TEST_F(CollectServerApp, AProgramOnTheFirstPortMovesTheDoorToTheNextAndSaysSo) {
  // Other tests' servers open and close this port while we run: wait until we
  // hold it ourselves, or someone keeps it, so it is surely taken at the start.
  std::unique_ptr<testing::PortBlocker> other;
  for (int tries = 0; tries < 200; ++tries) {
    other = std::make_unique<testing::PortBlocker>(41620, testing::PortBlocker::Options{.reuse_address = true});
    if (other->ok()) break;
    other.reset();
    if (tries >= 100 && testing::RawClient(41620).connected()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!other && !testing::RawClient(41620).connected()) GTEST_SKIP() << "41620 neither free nor held for long";
  start(true);
  if (stderr_.find("[collect] no free port") != std::string::npos) GTEST_SKIP() << "41620..41629 all taken here";
  ASSERT_NE(port(), 0) << stderr_;
  EXPECT_GT(port(), 41620);
  EXPECT_LT(port(), 41630);
  EXPECT_NE(stderr_.find(fmt::format("[collect] 127.0.0.1:{}\n", port())), std::string::npos) << stderr_;
  EXPECT_EQ(stderr_.find("[collect] 127.0.0.1:41620\n"), std::string::npos) << stderr_;
  const std::string pong =
      testing::exchange(port(), fmt::format("GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port()))
          .value_or("");
  EXPECT_TRUE(pong.starts_with("HTTP/1.1 200 OK")) << pong;
  EXPECT_EQ(http_body(pong), R"({"app":"marlun-quarn"})");
}

// The server lets in the extension the data folder names as it starts, in
// place of the program's own; the test setting's origins still come beside.
TEST_F(CollectServerApp, TheServerAdmitsTheExtensionTheDataFolderNames) {
  std::filesystem::create_directories(tmp_ / "data");
  std::ofstream(tmp_ / "data" / "collect-extension.json") << R"({"id":"abcdefghijklmnopponmlkjihgfedcba"})";
  start(true);
  ASSERT_NE(port(), 0);
  auto ping_from = [&](std::string_view origin) {
    return testing::exchange(port(),
                             fmt::format("GET /api/v1/ping HTTP/1.1\r\nHost: localhost\r\nOrigin: {}\r\n\r\n", origin))
        .value_or("");
  };
  EXPECT_TRUE(ping_from("chrome-extension://abcdefghijklmnopponmlkjihgfedcba").starts_with("HTTP/1.1 200 OK"));
  EXPECT_TRUE(ping_from("chrome-extension://mfbnkpiceigdkhhoajelcpdlnfonhbkc").starts_with("HTTP/1.1 403"));
  EXPECT_TRUE(ping_from(kTestOrigin).starts_with("HTTP/1.1 200 OK"));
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

TEST_F(CollectServerApp, WithoutServersNothingListens) {
  start(false);
  EXPECT_EQ(port(), 0);
  EXPECT_EQ(stderr_.find("[collect]"), std::string::npos);
  EXPECT_EQ(line(R"({"cmd":"revoke_collect_tokens"})"), R"({"err":"collect server not running"})");
}

TEST_F(CollectServerApp, TheHostListsFoldersAndTagsAndAnnouncesBatches) {
  start(false);
  AppCollectHost host(app_.app());
  SessionHandle session = app_.app().app_state()->session();
  auto top = insert_vfolder(session->db(), std::nullopt, "Web");
  ASSERT_TRUE(top);
  auto made = host.create_collect_folder(top->id, "Cats");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->parent_id, top->id);
  const std::vector<collect::CollectFolderNode> want{{top->id, std::nullopt, "Web"}, {made->id, top->id, "Cats"}};
  EXPECT_EQ(host.list_collect_folders(), want);
  EXPECT_EQ(host.create_collect_folder(9999, "x").error(), "not found: vfolder 9999");

  events();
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
  auto again = host.auto_collect_download_dir();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  EXPECT_FALSE(host.report_collect_status().download_dir_auto);
}

TEST_F(CollectServerApp, ADefaultFolderThatOverlapsASourceFolderIsRefusedWithItsName) {
  start(false);
  auto candidate = ensure_default_download_folder(app_.app());
  ASSERT_TRUE(candidate);
  const std::string pictures_dir = candidate->parent_path().parent_path().string();
  const std::string added = line(R"({"cmd":"add_folder","args":{"path":")" + pictures_dir + R"("}})");
  ASSERT_TRUE(added.starts_with(R"({"ok":)")) << added;
  auto refused = ensure_default_download_folder(app_.app());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("cannot create the default download folder " + candidate->string() +
                                          " because it overlaps "))
      << refused.error();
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
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto item = register_file_path(session->db(), file);
    EXPECT_TRUE(item) << item.error().display();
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
  EXPECT_EQ(host.report_collect_status().download_dir_proof, "Older");
  const std::int64_t newest = album("Newest", in_folder);
  EXPECT_EQ(host.report_collect_status().download_dir_proof, "Newest");
  ASSERT_TRUE(set_proof_album_status(session->db(), newest, "deleted"));
  EXPECT_EQ(host.report_collect_status().download_dir_proof, "Older");
}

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
  std::filesystem::create_directories(fallback);

  const std::string dead_pid = std::to_string(testing::ended_process_id());
  const std::string dead = ".clip.mp4.marlun-" + dead_pid + "-0.tmp";
  const std::string live = platform::working_file_name("photo.jpg");
  for (const std::string& name : {dead, live, std::string("photo.jpg"), std::string("film.mp4.part")})
    testing::write_file(chosen / name, "bytes");
  testing::write_file(fallback / (".a.png.marlun-" + dead_pid + "-7.tmp"), "bytes");
  sweep_download_leftovers(app_.app());
  for (int i = 0; i < 1000 && !testing::names_in(fallback).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(testing::names_in(fallback).empty());
  std::vector<std::string> want{live, "film.mp4.part", "photo.jpg"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(testing::names_in(chosen), want);
}

// The main window's requests in order, as the shell would get them.
class PresentedWindows final : public testing::RecordingWindows {
 public:
  PresentedWindows() { add_app_window("main"); }
  Result unminimize(std::string_view window) override { return logged("unminimize", window); }
  Result show(std::string_view window) override { return logged("show", window); }
  Result focus(std::string_view window) override { return logged("focus", window); }
  std::vector<std::string> requests;

 private:
  Result logged(std::string_view what, std::string_view window) {
    requests.push_back(fmt::format("{} {}", what, window));
    return {};
  }
};

// Notifications come from a worker thread.
class WaitedNotifier final : public platform::Notifier {
 public:
  std::expected<void, std::string> show(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex_);
    shown_.push_back({title, body});
    arrived_.notify_all();
    return {};
  }
  // What came once `count` have, or after ten seconds.
  std::vector<platform::RecordingNotifier::Shown> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return shown_.size() >= count; });
    return shown_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<platform::RecordingNotifier::Shown> shown_;
};

// A prompt for `code`, asked for by the program at `path` of this account
// (none: one that cannot be seen).
collect::PairingPrompt prompt_for(std::string client, std::string code, std::string path, bool others) {
  platform::PeerProgram asker;
  asker.account = platform::PeerProgram::Account::Own;
  asker.identity = path.empty() ? std::string(platform::kUnseenProgram) : path;
  asker.path = std::move(path);
  return {std::move(client), std::move(code), std::move(asker), others};
}

class CollectPairingShown : public ::testing::Test {
 protected:
  Services services() {
    Services s;
    s.windows = windows_;
    s.notifier = notifier_;
    return s;
  }
  void start(bool locked) {
    if (locked) {
      std::filesystem::create_directories(tmp_ / "data");
      std::ofstream(tmp_ / "data" / kAppLockFileName) << lock_file_text(LockFile{std::string(kClosedLock), ""});
    }
    ::testing::internal::CaptureStderr();
    auto started = app_.start(SetupOptions{tmp_ / "data"});
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started.has_value()) << started.error();
    app_.shell().run_pending();
    windows_->requests.clear();
  }

  testing::TempDir tmp_;
  testing::ScopedEnv home_{"HOME", (tmp_ / "home").string()};
  testing::ScopedEnv config_{"XDG_CONFIG_HOME", (tmp_ / "home" / ".config").string()};
  std::shared_ptr<PresentedWindows> windows_ = std::make_shared<PresentedWindows>();
  std::shared_ptr<WaitedNotifier> notifier_ = std::make_shared<WaitedNotifier>();
  HeadlessApp app_{{}, {}, services()};
};

// A minimised window or another workspace hid the code inside the page. The
// window comes forward when the prompt opens, not for every code after; one
// box follows the code shown, and the desktop, which any program of the user
// may read, is told that a code waits but never the code.
TEST_F(CollectPairingShown, OneBoxFollowsTheShownCodeAndTheNotificationsCarryNoCode) {
  start(false);
  AppCollectHost host(app_.app());
  host.close_pairing_prompt();
  app_.shell().run_pending();
  EXPECT_TRUE(windows_->requests.empty());
  EXPECT_TRUE(app_.shell().messages().empty());

  const std::string asked =
      "“ChromeLinux” muốn kết nối với Marlun Studio.\n\nNhập mã này vào tiện ích trình duyệt:\n\n123456\n\nBỏ "
      "qua nếu bạn không bấm Kết nối trong tiện ích trình duyệt.\n\nChương trình xin kết nối: /opt/browser/chrome — "
      "không phải chương trình của hệ thống";
  const std::string warning =
      "Một chương trình khác cũng đã xin kết nối. Chỉ nhập mã vào tiện ích mà bạn đã bấm Kết nối.";
  host.show_pairing_code(prompt_for("Chrome\tLinux", "12-34 56x7", "/opt/browser/chrome", false));
  app_.shell().run_pending();
  EXPECT_EQ(windows_->requests, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  auto boxes = app_.shell().open_messages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Tiện ích trình duyệt");
  EXPECT_EQ(boxes[0].kind, platform::shell::MessageBox::Kind::Info);
  EXPECT_EQ(boxes[0].text, asked);
  const std::string told =
      "“ChromeLinux” muốn kết nối với Marlun Studio. Mã ghép đôi hiện trong cửa sổ Marlun Studio.\nChương trình xin "
      "kết nối: /opt/browser/chrome — không phải chương trình của hệ thống";
  EXPECT_EQ(notifier_->wait_for(1), (std::vector<platform::RecordingNotifier::Shown>{{"Tiện ích trình duyệt", told}}));

  // Another program's code takes the box's place, the window stays where it is.
  windows_->requests.clear();
  host.show_pairing_code(prompt_for("Chrome", "654321", "", false));
  app_.shell().run_pending();
  EXPECT_TRUE(windows_->requests.empty());
  EXPECT_EQ(app_.shell().messages().size(), 1u);
  boxes = app_.shell().open_messages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("\n\n654321\n\n"), std::string::npos);
  EXPECT_TRUE(boxes[0].text.ends_with("Chương trình xin kết nối: không rõ")) << boxes[0].text;
  // Only the warning comes: the same box says it, and the desktop is told once.
  host.show_pairing_code(prompt_for("Chrome", "654321", "", true));
  app_.shell().run_pending();
  EXPECT_EQ(app_.shell().messages().size(), 1u);
  boxes = app_.shell().open_messages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text.ends_with("không rõ\n\n" + warning)) << boxes[0].text;
  // (From worker threads, in any order.)
  const auto notes = notifier_->wait_for(3);
  ASSERT_EQ(notes.size(), 3u);
  for (const auto& n : notes) EXPECT_EQ(n.body.find("654321"), std::string::npos) << n.body;
  EXPECT_EQ(std::count_if(notes.begin(), notes.end(), [&](const auto& n) { return n.body.ends_with("\n" + warning); }),
            1);

  // Closed by the user: codes shown before (taking turns) bring no box back;
  // the desktop hears of a code's warning once, and of nothing twice.
  app_.shell().dismiss_message("collect-pairing");
  host.show_pairing_code(prompt_for("Chrome\tLinux", "123456", "/opt/browser/chrome", true));
  host.show_pairing_code(prompt_for("Chrome", "654321", "", true));
  app_.shell().run_pending();
  EXPECT_TRUE(app_.shell().open_messages().empty());
  EXPECT_EQ(app_.shell().messages().size(), 1u);
  EXPECT_EQ(notifier_->wait_for(4).size(), 4u);
  // A code new to the prompt opens it again, in place of nothing.
  host.show_pairing_code(prompt_for("Chrome", "111111", "", true));
  app_.shell().run_pending();
  EXPECT_EQ(app_.shell().messages().size(), 2u);
  EXPECT_TRUE(windows_->requests.empty());
  // The prompt's end closes the box: no code that no longer pairs is left up.
  host.close_pairing_prompt();
  app_.shell().run_pending();
  EXPECT_TRUE(app_.shell().open_messages().empty());
  // The next prompt brings the window forward again.
  host.show_pairing_code(prompt_for("Chrome", "222222", "", false));
  app_.shell().run_pending();
  EXPECT_EQ(windows_->requests, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  EXPECT_EQ(app_.shell().open_messages().size(), 1u);
  EXPECT_EQ(notifier_->wait_for(6).size(), 6u);
}

TEST_F(CollectPairingShown, ALockedApplicationShowsNothing) {
  start(true);
  AppCollectHost host(app_.app());
  host.show_pairing_code(prompt_for("Chrome", "123456", "/opt/browser/chrome", false));
  app_.shell().run_pending();
  EXPECT_TRUE(windows_->requests.empty());
  EXPECT_TRUE(app_.shell().messages().empty());
  EXPECT_TRUE(notifier_->wait_for(0).empty());
}

// In the English window the box speaks English, with its one OK button
// (the shell's), and its last line tells who asks: the program's path without
// what shows as nothing, whether it was shortened, whether it is a program of
// the system; another account by its name and number; else "unknown".
TEST_F(CollectPairingShown, TheBoxSpeaksTheWindowsLanguageAndTellsWhoAsks) {
  start(false);
  AppCollectHost host(app_.app());
  // What set_menu_lang keeps of the windows' language (this shell has no tray to tell).
  app_.app().states().try_get<Preferences>()->menu_english = true;
  platform::PeerProgram system_program;
  system_program.account = platform::PeerProgram::Account::Own;
  system_program.path = "/usr/lib/firefox-esr/firefox-esr";
  system_program.identity = "file 1:2";
  platform::PeerProgram other;
  other.account = platform::PeerProgram::Account::Other;
  other.uid = 1001;
  other.account_name = "bob";
  other.identity = "account 1001";
  platform::PeerProgram nameless = other;
  nameless.account_name.clear();
  // Soft hyphens before a path, and joiners inside it, that show as nothing.
  std::string hyphened;
  for (int i = 0; i < 87; ++i) hyphened += "\u00AD";
  hyphened += "/home/u/.cache/fire\u200Bfox-esr\u2060";
  const std::string deep = "/home/u/" + std::string(200, 'd') + "/chrome";
  struct Case {
    platform::PeerProgram asker;
    std::string line;
  };
  const Case cases[] = {
      {system_program, "Program asking: /usr/lib/firefox-esr/firefox-esr — a program of the system"},
      {prompt_for("", "", hyphened, false).asker,
       "Program asking: /home/u/.cache/firefox-esr — not a program of the system"},
      {prompt_for("", "", deep, false).asker,
       "Program asking: …" + deep.substr(deep.size() - 119) + " (path shortened) — not a program of the system"},
      {other, "Program asking: a program of another account, bob (uid 1001)"},
      {nameless, "Program asking: a program of another account (uid 1001)"},
      {prompt_for("", "", "", false).asker, "Program asking: unknown"},
  };
  std::uint32_t code = 100000;
  for (const Case& c : cases) {
    host.show_pairing_code({"Chrome", std::to_string(code++), c.asker, false});
    app_.shell().run_pending();
    auto boxes = app_.shell().open_messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Browser extension");
    EXPECT_EQ(boxes[0].text,
              "“Chrome” wants to connect to Marlun Studio.\n\nType this code in the browser extension:\n\n" +
                  std::to_string(code - 1) +
                  "\n\nIgnore this if you did not press Connect in the browser extension.\n\n" + c.line);
  }
  const auto notes = notifier_->wait_for(std::size(cases));
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes[0].title, "Browser extension");
  EXPECT_TRUE(
      notes[0].body.starts_with("“Chrome” wants to connect to Marlun Studio. The pairing code is shown in the "
                                "Marlun Studio window.\n"))
      << notes[0].body;
}

TEST(CollectPairingDisplay, NamesAndCodesAreCutToWhatTheBoxShows) {
  EXPECT_EQ(pairing_client_for_display(std::string(70, 'a')), std::string(60, 'a'));
  EXPECT_EQ(pairing_client_for_display("a\x07\u2067b\u0090c"), "abc");
  EXPECT_EQ(pairing_code_for_display("12a34567 8"), "123456");
  EXPECT_EQ(pairing_program_for_display("/usr/bin/py\nthon\u202e3"), (ShownProgram{"/usr/bin/python3", false}));
  EXPECT_EQ(pairing_program_for_display("\u00AD\u00AD/usr/bin/f\uFEFFire\U000E0041fox\u180E"),
            (ShownProgram{"/usr/bin/firefox", false}));
  const std::string deep = "/home/u/" + std::string(200, 'd') + "/chrome";
  EXPECT_EQ(pairing_program_for_display(deep), (ShownProgram{"…" + deep.substr(deep.size() - 119), true}));
}

}  // namespace
}  // namespace marlun::app
