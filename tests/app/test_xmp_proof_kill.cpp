// The program killed right inside or right after the commit of a proofing
// edit, with XMP writing on: a client round's results applied to the items,
// the trim of an album's hearts and its undo, the move of the hearts onto the
// picked tag, and the client's stars taken after a conflict. Whatever the
// library then holds that an item's sidecar does not is still asked for, and
// the next opening writes it. Each edit starts with every sidecar written, so
// no earlier ask stands in for its own.
#include <signal.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/commands/items/item_frame.hpp"
#include "app/commands/proof/heart_move.hpp"
#include "app/commands/proof/trim.hpp"
#include "app/commands/xmp/xmp_service.hpp"
#include "core/database/library_db.hpp"
#include "core/editing/ratings.hpp"
#include "core/proof/round_sync.hpp"
#include "core/proof/trim_items.hpp"
#include "core/xmp/sidecar_journal.hpp"
#include "core/xmp/sidecar_writer.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/self_child.hpp"
#include "tests/support/sidecar_kill.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLib = "00000000000000aa";
constexpr std::string_view kHeart = "Khách thả tim";
constexpr std::string_view kMarked = R"({"quarn":{"hearts":true,"pickedTag":"Khách thả tim","printTag":"Ảnh phóng"}})";
// An album from before the hearts: its picked tag has the old name.
constexpr std::string_view kUnmarked = R"({"quarn":{"pickedTag":"Khách chọn","printTag":"Ảnh phóng"}})";

// The album's photos 1..4; photo 4 has the twin 40, of another stem.
struct Member {
  std::int64_t id;
  const char* name;
};
constexpr Member kAlbumItems[] = {{1, "p1.jpg"}, {2, "p2.jpg"}, {3, "p3.jpg"}, {4, "p4.jpg"}, {40, "t40.dng"}};

fs::path sidecar_of(const fs::path& photos, const Member& m) {
  return photos / (fs::path(m.name).stem().string() + ".xmp");
}

// Hearts on 1, 2 and 4, a print of 3, and stars on all but 3.
ProofSubmission client_round() {
  ProofSubmission s;
  s.id = "s1";
  s.seq = 1;
  s.submittedAt = 1718000000000;
  s.client = ProofClientRef{"c1", "Lan"};
  const struct {
    int photo;
    bool heart;
    bool print;
    std::int64_t rating;
  } marks[] = {{1, true, false, 4}, {2, true, false, 2}, {3, false, true, 0}, {4, true, false, 3}};
  for (const auto& m : marks) {
    ProofResultPhoto p;
    p.photoId = fmt::format("ph{}", m.photo);
    p.quarnItemId = m.photo;
    p.fileName = fmt::format("p{}.jpg", m.photo);
    p.heart = m.heart;
    p.print = m.print;
    p.rating = m.rating;
    s.photos.push_back(std::move(p));
  }
  return s;
}

Status apply_round(LibraryDb& db, std::int64_t album) {
  const ProofSubmission round[] = {client_round()};
  TRY(apply_proof_results(db, album, round, {}, ProofApplyPolicy{false, true}));
  return {};
}

std::string album_args(std::int64_t album, std::string_view more = "") {
  return fmt::format(R"({{"lib":"{}","albumId":{}{}}})", kLib, album, more);
}

struct Case {
  const char* name;
  std::string_view settings;
  // In the parent: the library just before the edit.
  std::function<Status(LibraryDb&, std::int64_t album)> before;
  // In the child, as the program makes it: false when it failed.
  std::function<bool(TestApp&, LibraryDb&, std::int64_t album)> edit;
};

const Case kCases[] = {
    {"the round's results applied", kMarked, [](LibraryDb&, std::int64_t) -> Status { return {}; },
     // What the update does with the rounds it fetched.
     [](TestApp&, LibraryDb& db, std::int64_t album) { return apply_round(db, album).has_value(); }},
    {"the trim", kMarked, apply_round,
     [](TestApp& app, LibraryDb&, std::int64_t album) {
       // The twin's id chooses its photo: items 2, 4 and 40 move.
       return app.call("proof_trim_apply", album_args(album, R"(,"dropIds":[2,40])")) == "ok 2";
     }},
    {"the trim's undo", kMarked,
     [](LibraryDb& db, std::int64_t album) -> Status {
       TRY_VOID(apply_round(db, album));
       const std::int64_t dropped[] = {2, 4, 40};
       return move_items_between_tags(db, dropped, kHeart, app::kTrimmedTag);
     },
     [](TestApp& app, LibraryDb&, std::int64_t album) {
       return app.call("proof_trim_undo", album_args(album)) == "ok 2";
     }},
    {"the hearts' move", kUnmarked, apply_round,
     // What the update runs before it applies a round.
     [](TestApp&, LibraryDb& db, std::int64_t) { return app::run_heart_tag_move(db); }},
    {"the client's stars after a conflict", kMarked,
     [](LibraryDb& db, std::int64_t album) -> Status {
       TRY_VOID(apply_round(db, album));
       return set_item_rating(db, 1, 2);  // the studio's own stars
     },
     [](TestApp& app, LibraryDb&, std::int64_t album) {
       return app.call("proof_resolve_conflicts", album_args(album)) == "ok [1]";
     }},
};

// The edit of case args[0] on album args[3] of the library args[1] with the
// data folder args[2], until the tripwire ends the process inside ("inside")
// or after args[5] the commit of edit args[4]; 5 when it ran to its end.
MARLUN_CHILD_ROLE(proofing_edit_until_the_tripwire) {
  const Case& c = kCases[std::stoul(args.at(0))];
  const std::int64_t album = std::stoll(args.at(3));
  auto db = open_library(args.at(1));
  if (!db) return 2;
  Tripwire wire{KillPoint{std::stoi(args.at(4)), args.at(5) != "inside"}};
  install_tripwire(**db, wire);
  app::Services services;
  services.xmp = std::make_shared<app::XmpService>();
  // Never destroyed: the process ends by the kill or by _exit.
  auto* app = new TestApp(services);
  app->register_state(test_session(*db, std::string(kLib)), args.at(2));
  if (!c.edit(*app, **db, album)) return 3;
  if (!app->app.jobs().wait_idle(std::chrono::seconds(20))) return 6;
  return 5;
}

struct Compared {
  int agree = 0, behind_and_asked = 0, forgotten = 0;
};

Compared compare(LibraryDb& db, const fs::path& photos) {
  Compared out;
  auto looks = library_looks(db);
  EXPECT_TRUE(looks) << looks.error().display();
  auto waiting = list_xmp_pending(db);
  EXPECT_TRUE(waiting) << waiting.error().display();
  if (!looks || !waiting) return out;
  const std::set<std::int64_t> asked(waiting->begin(), waiting->end());
  for (const Member& m : kAlbumItems) {
    if (sidecar_look(sidecar_of(photos, m)) == (*looks)[m.id])
      ++out.agree;
    else if (asked.contains(m.id))
      ++out.behind_and_asked;
    else
      ++out.forgotten;
  }
  return out;
}

// Where the child stops: killed inside or after the edit's commit, or not at
// all, when the sidecar write right after the edit settles its asks.
enum class Stop { InsideCommit, AfterCommit, Never };

TEST(XmpProofEditKill, AKillAroundAProofingEditsCommitLeavesItsSidecarsAskedForAndTheNextOpeningWritesThem) {
  for (const Case& c : kCases) {
    for (const Stop stop : {Stop::InsideCommit, Stop::AfterCommit, Stop::Never}) {
      const char* when[] = {"killed inside its commit", "killed after its commit", "not killed"};
      SCOPED_TRACE(fmt::format("{}, {}", c.name, when[static_cast<int>(stop)]));
      TempDir tmp;
      const fs::path library = tmp / "lib.sqlite";
      const fs::path photos = tmp / "photos";
      std::int64_t album = 0;
      {
        auto db = open_library(library);
        ASSERT_TRUE(db) << db.error().display();
        auto made = (*db)->write([&](db::Connection& conn) -> Status {
          TRY(conn.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'photos',0)", photos.string()));
          const std::int64_t folder = conn.last_insert_rowid();
          TRY(
              conn.execute("INSERT INTO proof_albums(server_url,remote_id,title,settings_json,status,created_ms) "
                           "VALUES('https://p','A1','Cưới',?,'published',1718000000000)",
                           std::string(c.settings)));
          album = conn.last_insert_rowid();
          for (const Member& m : kAlbumItems) {
            write_file(photos / m.name, "photo");
            TRY(conn.execute(
                "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES(?,?,?,?,?,5,0,0)",
                m.id, folder, m.name, m.name, fs::path(m.name).extension().string().substr(1)));
            if (m.id >= 10) continue;
            TRY(conn.execute(
                "INSERT INTO proof_photos(album_id,item_id,remote_id,quick_hash,file_name,sort_order,state,"
                "updated_ms) VALUES(?,?,?,?,?,?,'done',1)",
                album, m.id, fmt::format("ph{}", m.id), fmt::format("qh{}", m.id), m.name, m.id));
          }
          TRY(conn.execute(
              "INSERT INTO proof_photo_twins(photo_id,item_id) SELECT id,40 FROM proof_photos WHERE item_id=4"));
          TRY(conn.execute("INSERT INTO settings(key,value) VALUES('xmp_read','1'),('xmp_write','1')"));
          return {};
        });
        ASSERT_TRUE(made) << made.error().display();
        auto before = c.before(**db, album);
        ASSERT_TRUE(before) << before.error().display();
        std::vector<std::int64_t> all;
        for (const Member& m : kAlbumItems) all.push_back(m.id);
        auto written = write_item_xmp_sidecars(**db, all);
        ASSERT_TRUE(written) << written.error().display();
        const Compared start = compare(**db, photos);
        ASSERT_EQ(start.agree, static_cast<int>(std::size(kAlbumItems)));
        auto waiting = list_xmp_pending(**db);
        ASSERT_TRUE(waiting && waiting->empty());
      }

      const KillPoint at = stop == Stop::Never ? KillPoint{1000, true} : KillPoint{1, stop == Stop::AfterCommit};
      Child child =
          start_child_role("proofing_edit_until_the_tripwire",
                           {std::to_string(&c - kCases), library.string(), (tmp / "data").string(),
                            std::to_string(album), std::to_string(at.edit), at.after_commit ? "after" : "inside"},
                           {.what = fmt::format("{}, {}", c.name, when[static_cast<int>(stop)])});
      auto ended = child.wait(std::chrono::minutes(2));
      ASSERT_TRUE(ended) << ended.error();
      auto db = open_library(library);
      ASSERT_TRUE(db) << db.error().display();
      if (stop == Stop::Never) {
        ASSERT_TRUE(ended->exited_with(5)) << "the child " << ended->text();
        EXPECT_EQ(compare(**db, photos).agree, static_cast<int>(std::size(kAlbumItems)));
        auto waiting = list_xmp_pending(**db);
        ASSERT_TRUE(waiting);
        EXPECT_TRUE(waiting->empty()) << "the edit's own write left its asks standing";
        continue;
      }
      ASSERT_TRUE(ended->killed_by(SIGKILL)) << "the child " << ended->text();

      const Compared killed = compare(**db, photos);
      EXPECT_EQ(killed.forgotten, 0) << "sidecars behind the library that nothing asks for";
      // Inside the commit the edit never happened; after it, it changed what sidecars hold.
      if (stop == Stop::AfterCommit)
        EXPECT_GT(killed.behind_and_asked, 0);
      else
        EXPECT_EQ(killed.agree, static_cast<int>(std::size(kAlbumItems)));

      // The next opening writes what is asked for.
      {
        app::Services services;
        services.xmp = std::make_shared<app::XmpService>();
        TestApp app(services);
        app.register_state(test_session(*db, std::string(kLib)), tmp / "data");
        app::resume_xmp_write_back(app.app, app.state()->session());
        ASSERT_TRUE(app.app.jobs().wait_idle(std::chrono::seconds(20)));
      }
      const Compared reopened = compare(**db, photos);
      EXPECT_EQ(reopened.agree, static_cast<int>(std::size(kAlbumItems)));
      auto left = list_xmp_pending(**db);
      ASSERT_TRUE(left);
      EXPECT_TRUE(left->empty());
    }
  }
}

}  // namespace
}  // namespace marlun::testing
