// The read-only views of the final delivery through the real dispatcher: the
// album a folder belongs to, the summary of its finished-photos folders, and
// the news the change feed last reported, with the library check first.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "app/commands/finals/final_views.hpp"
#include "app/runtime/side_states.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/library_fixture.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;

// Drives the read-only final delivery commands by name and compares their replies as text: "ok "
// with JSON, or "err " with a JSON string. Each test starts from one published album whose two
// photos lie in sibling day folders, then adds directories, albums or feed entries before asking
// again. The folder and summary answers follow from the album's photo paths and the directories on
// disk. The news instead joins the feed state held in memory with the album rows, by server and
// remote id.
struct FinalViews : ::testing::Test {
  testing::TestLibrary lib;
  testing::TestApp app;
  fs::path root;
  std::int64_t album = 0;

  void SetUp() override {
    app.register_state(testing::test_session(lib.db));
    root = lib.dir / "photos";
    fs::create_directories(root / "Show/Day1");
    fs::create_directories(root / "Show/Day2");
    const std::int64_t folder = lib.folder(root.string());
    // Only rows are inserted: no A.CR3 or B.CR3 is written, so the expected answers rest on
    // rel_path and the directories made above.
    lib.sql(
        fmt::format("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES"
                    "(1,{0},'Show/Day1/A.CR3','A.CR3','cr3',1,1,1),(2,{0},'Show/Day2/B.CR3','B.CR3','cr3',1,1,1)",
                    folder));
    // Created at 10, earlier than the albums the tests add at 20 and 40, so this one loses
    // wherever the newest comes first.
    album = add_album("Cưới An", 10, "published", "remote-1");
    lib.sql(
        fmt::format("INSERT INTO proof_photos(album_id,item_id,quick_hash,file_name,sort_order,state,updated_ms) VALUES"
                    "({0},1,'h','A.CR3',0,'ready',1),({0},2,'h','B.CR3',1,'ready',1)",
                    album));
  }
  std::int64_t add_album(const std::string& title, std::int64_t created_ms, const std::string& status,
                         std::optional<std::string> remote_id) {
    auto r = lib.db->write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY(
          c.execute("INSERT INTO proof_albums(server_url,title,settings_json,status,created_ms,remote_id) "
                    "VALUES('https://p',?,'{}',?,?,?)",
                    title, status, created_ms, remote_id));
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : 0;
  }
  // The path as a quoted, escaped JSON string, so it can be placed unchanged in both arguments and
  // expected replies.
  std::string text(const fs::path& p) { return json::to_text(json::Value(p.string())); }
};

TEST_F(FinalViews, SummarySuggestsTheShowFolderUntilOneExists) {
  const std::string before = app.call("proof_final_summary", fmt::format(R"({{"albumId":{}}})", album));
  // Show/Day1 and Show/Day2 meet in Show, so the suggestion is "Hoàn thiện" inside it. The whole
  // text is compared, which also pins the order of the keys.
  EXPECT_EQ(before, fmt::format("ok {{\"albumId\":{},\"albumTitle\":\"Cưới An\",\"hasCode\":false,\"total\":0,"
                                "\"unmatched\":0,\"newCount\":0,\"changedCount\":0,\"settlingCount\":0,\"byDir\":[],"
                                "\"changed\":[],\"foreignCount\":0,\"foreign\":[],\"roots\":[],\"suggested\":{}}}",
                                album, text(root / "Show/Hoàn thiện")));

  // Making the directory is enough, with no row added for it: it moves from suggested to roots.
  fs::create_directories(root / "Show/Hoàn thiện");
  const std::string after = app.call("proof_final_summary", fmt::format(R"({{"albumId":{}}})", album));
  EXPECT_NE(after.find(fmt::format("\"roots\":[{}],\"suggested\":null", text(root / "Show/Hoàn thiện"))),
            std::string::npos)
      << after;
}

TEST_F(FinalViews, RefusalsComeFromTheLibraryCheckAndTheStore) {
  // The album id and the path are valid here, so only the foreign lib value can cause the refusal.
  const std::pair<std::string, std::string> cases[] = {
      {"proof_final_summary", fmt::format(R"({{"albumId":{},"lib":"other"}})", album)},
      {"proof_final_album", fmt::format(R"({{"path":{},"lib":"other"}})", text(root))},
  };
  for (const auto& [name, args] : cases)
    EXPECT_EQ(app.call(name, args), "err \"Kho ảnh vừa đổi, thao tác bị huỷ\"") << name;
  EXPECT_EQ(app.call("proof_final_summary", R"({"albumId":99})"), "err \"not found: proof album 99\"");
  // A fractional id is refused too; only the prefix is compared, leaving the wording open.
  EXPECT_EQ(app.call("proof_final_summary", R"({"albumId":1.5})").substr(0, 4), "err ");
}

TEST_F(FinalViews, AFolderFindsTheNewestAlbumOwningIt) {
  fs::create_directories(root / "Show/Hoàn thiện/Ngày 1");
  const std::string want = fmt::format("ok {{\"albumId\":{},\"albumTitle\":\"Cưới An\"}}", album);
  for (const std::string rel : {"Show", "Show/", "Show/Hoàn thiện", "Show/Hoàn thiện/Ngày 1/"})
    EXPECT_EQ(app.call("proof_final_album", fmt::format(R"({{"path":{}}})", text(root / rel))), want) << rel;
  // Day1 holds one of the album's photos, yet a photo's own day folder does not lead to the album.
  EXPECT_EQ(app.call("proof_final_album", fmt::format(R"({{"path":{}}})", text(root / "Show/Day1"))), "ok null");

  // This album shares only photo 2, but that still makes Show its folder, and 20 beats 10.
  const std::int64_t newer = add_album("Mới", 20, "published", "remote-2");
  lib.sql(
      fmt::format("INSERT INTO proof_photos(album_id,item_id,quick_hash,file_name,sort_order,state,updated_ms) "
                  "VALUES({},2,'h','B.CR3',0,'ready',1)",
                  newer));
  EXPECT_EQ(app.call("proof_final_album", fmt::format(R"({{"path":{}}})", text(root / "Show"))),
            fmt::format("ok {{\"albumId\":{},\"albumTitle\":\"Mới\"}}", newer));
}

TEST_F(FinalViews, NewsListsFinalPhaseAlbumsAsTheFeedLastSawThem) {
  EXPECT_EQ(app.call("proof_final_news", R"({"lib":"anything"})"), "ok []");
  // It does not check the library, so not even a key of the wrong shape is read.
  EXPECT_EQ(app.call("proof_final_news", R"({"lib":5})"), "ok []");

  const std::int64_t quiet = add_album("Khác pha", 30, "published", "remote-3");
  const std::int64_t newer = add_album("Mới", 40, "published", "remote-4");
  // The feed gets a busy entry for this draft below, yet the draft stays out of the news.
  add_album("Nháp", 50, "draft", "remote-5");
  Proof& proof = *app.app.states().try_get<Proof>();
  {
    std::lock_guard lock(proof.feed.mutex);
    proof.feed.server_url = "https://p";
    // Final activity that is present but empty still lists its album, with zero counts and null
    // times.
    FeedAlbumActivity bare;
    bare.final_activity = FeedFinalActivity{};
    FeedAlbumActivity busy;
    busy.final_activity = FeedFinalActivity{3, 2, 1700, 1800, std::nullopt};
    proof.feed.albums["remote-1"] = bare;
    proof.feed.albums["remote-3"] = FeedAlbumActivity{};  // another phase
    proof.feed.albums["remote-4"] = busy;
    proof.feed.albums["remote-5"] = busy;
  }
  (void)quiet;
  // Remote ids are each server's own: another server's album of a known id
  // is no album of this feed.
  lib.sql(
      "INSERT INTO proof_albums(server_url,title,settings_json,status,created_ms,remote_id) "
      "VALUES('https://q','Máy khác','{}','published',60,'remote-4')");
  EXPECT_EQ(app.call("proof_final_news"),
            fmt::format("ok [{{\"albumId\":{},\"remoteId\":\"remote-4\",\"title\":\"Mới\",\"unread\":3,\"changes\":2,"
                        "\"approvedAt\":1700,\"lastMessageAt\":1800,\"lastReviewAt\":null}},"
                        "{{\"albumId\":{},\"remoteId\":\"remote-1\",\"title\":\"Cưới An\",\"unread\":0,\"changes\":0,"
                        "\"approvedAt\":null,\"lastMessageAt\":null,\"lastReviewAt\":null}}]",
                        newer, album));
}

}  // namespace
}  // namespace marlun::app
