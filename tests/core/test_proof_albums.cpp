// The local proof store's albums: creation, photo and album states and the
// listings.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/hashes/quick_hash.hpp"
#include "core/proof/albums.hpp"
#include "tests/core/proof_fixture.hpp"
#include "tests/support/db_helpers.hpp"
#include "tests/support/warning_log.hpp"

using namespace marlun;
using marlun::testing::err_text;
using marlun::testing::parsed;
using marlun::testing::ProofItem;
using marlun::testing::ProofLibrary;

namespace {

// The five letters take 3, 2, 2, 3 and 2 bytes, 12 together, so viet(120) has 120 characters in
// 288 bytes. A limit that counted bytes would refuse it.
std::string viet(std::size_t n) {  // n characters of Vietnamese, two or three bytes each
  std::string out;
  const char* letters[] = {"\u1ea2", "\u00e1", "\u0111", "\u1ebf", "\u01b0"};
  for (std::size_t k = 0; k < n; ++k) out += letters[k % 5];
  return out;
}

// Creates an album with a fixed server address and, unless told otherwise, empty settings. The ids
// are passed on in their order and with their repeats, since creation has to deal with both.
Result<std::int64_t> create(ProofLibrary& lib, std::vector<std::int64_t> ids, std::string_view title = "Album",
                            const json::Value& settings = json::Value(json::Object{})) {
  return create_proof_album(*lib.db, "https://proof.example", title, settings, ids);
}

struct PhotoRowView {
  // Not optional, though a photo can outlive its item: use this view for albums whose photos still
  // have theirs.
  std::int64_t item_id;
  std::int64_t sort_order;
  std::string state;
  std::int64_t attempts;
  // The item's rating as copied when the album was made; an item without a rating gives 0.
  std::optional<std::int64_t> base_rating;
  friend bool operator==(const PhotoRowView&, const PhotoRowView&) = default;
};

// Returns the rows by sort order, so the place in the list shows whether the numbers run without a
// gap. A failed read is reported and gives an empty list.
std::vector<PhotoRowView> photo_rows(ProofLibrary& lib, std::int64_t album_id) {
  auto r = lib.db->read([&](db::Connection& c) -> Result<std::vector<PhotoRowView>> {
    auto st = TRY(c.prepare(
        "SELECT item_id, sort_order, state, attempts, base_rating FROM proof_photos WHERE album_id=? ORDER BY "
        "sort_order"));
    TRY_VOID(st.bind_args(album_id));
    return st.collect([](db::Row r) -> Result<PhotoRowView> {
      // Column numbers follow the SELECT list above and must change with it.
      return PhotoRowView{TRY(r.i64(0)), TRY(r.i64(1)), TRY(r.text(2)), TRY(r.i64(3)), TRY(r.opt_i64(4))};
    });
  });
  EXPECT_TRUE(r) << r.error().display();
  return r ? *r : std::vector<PhotoRowView>{};
}

// ---- creation ----

TEST(ProofCreate, TitleLimitsCountCharactersNotBytes) {
  ProofLibrary lib;
  lib.add(1, "a.jpg");
  struct Case {
    // The length is counted after trimming: blanks around 120 characters do no harm, 121
    // characters are too many. The ideographic space U+3000 is trimmed like a blank or a tab, so a
    // title made of these alone is empty and refused.
    std::string title;
    bool ok;
  } cases[] = {
      {viet(120), true}, {"  " + viet(120) + "\t", true}, {viet(121), false}, {"", false}, {" \u3000\t ", false},
  };
  for (const auto& c : cases) {
    auto r = create(lib, {1}, c.title);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().display();
      // Both accepted rows must store the same 120 characters, so the blanks around the second
      // title are not kept.
      EXPECT_EQ(lib.text(fmt::format("SELECT title FROM proof_albums WHERE id={}", *r)), viet(120));
    } else {
      EXPECT_EQ(err_text(r), "invalid argument: album title must be 1\u2013120 characters") << c.title;
    }
  }
  // Just the two good titles made an album; the refused ones left no row.
  EXPECT_EQ(lib.count("proof_albums"), 2);
}

TEST(ProofCreate, SettingsArePreparedAndSorted) {
  ProofLibrary lib;
  lib.add(1, "a.jpg");
  struct Case {
    // Two changes are made before storing: "accessCode" is taken out of "album", and "hearts" is
    // set to true inside "quarn", even over a false. Both need an object: "album":7 and
    // "quarn":[1,2] pass unchanged, and no "quarn" is added where there was none. Keys are sorted
    // at every depth, also inside an array.
    std::string given;
    std::string stored;
  } cases[] = {
      {R"({"quarn":{"hearts":false,"pickedTag":"x"},"album":{"title":"T","accessCode":"secret"},"coverItemId":1})",
       R"({"album":{"title":"T"},"coverItemId":1,"quarn":{"hearts":true,"pickedTag":"x"}})"},
      {R"({"quarn":{},"album":7})", R"({"album":7,"quarn":{"hearts":true}})"},
      {R"({"album":{"accessCode":"a"},"watermark":null})", R"({"album":{},"watermark":null})"},
      {R"({"quarn":[1,2]})", R"({"quarn":[1,2]})"},
      {R"([1,{"b":1,"a":2}])", R"([1,{"a":2,"b":1}])"},
  };
  for (const auto& c : cases) {
    auto id = create(lib, {1}, "A", parsed(c.given));
    ASSERT_TRUE(id) << id.error().display();
    EXPECT_EQ(lib.settings_text(*id), c.stored) << c.given;
    // The code removed from the settings is not moved to this column either.
    EXPECT_TRUE(lib.scalar<bool>(fmt::format("SELECT access_code IS NULL FROM proof_albums WHERE id={}", *id)));
  }
}

TEST(ProofCreate, DraftAlbumWithQueuedPhotosNumberedWithoutGaps) {
  ProofLibrary lib;
  lib.add(1, "a.jpg", 3);
  lib.add(ProofItem{.id = 2, .rel_path = "gone.jpg", .missing = true});
  lib.add(3, "c.jpg", 1);
  lib.add(4, "d.jpg");
  lib.add(ProofItem{.id = 5, .rel_path = "binned.jpg", .trashed = true});
  // The missing 2, the trashed 5 and the unknown 99 drop out, and the second 4 and 1 are ignored.
  // That leaves 4, 1, 3 in the order of their first appearance, numbered 0, 1, 2 after the
  // removal, so no number is skipped.
  auto id = create(lib, {4, 2, 1, 99, 4, 5, 3, 1});
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(photo_rows(lib, *id),
            (std::vector<PhotoRowView>{{4, 0, "queued", 0, 0}, {1, 1, "queued", 0, 3}, {3, 2, "queued", 0, 1}}));
  EXPECT_EQ(lib.text(fmt::format("SELECT status FROM proof_albums WHERE id={}", *id)), "draft");
  EXPECT_EQ(lib.text(fmt::format("SELECT server_url FROM proof_albums WHERE id={}", *id)), "https://proof.example");
}

TEST(ProofCreate, HashIsComputedOnlyWhereTheItemHadNone) {
  ProofLibrary lib;
  lib.add(1, "a.jpg");
  // A made-up hash that does not come from the file. If it is still there afterwards, the item was
  // not hashed again.
  lib.add(ProofItem{.id = 2, .rel_path = "b.jpg", .quick_hash = "00000000deadbeef"});
  const auto want = compute_quick_hash(lib.root / "a.jpg");
  ASSERT_TRUE(want);
  auto id = create(lib, {1, 2});
  ASSERT_TRUE(id) << id.error().display();
  // The new hash is written back to the item as well as to the photo row, so the file need not be
  // read for it next time.
  EXPECT_EQ(lib.text("SELECT quick_hash FROM items WHERE id=1"), *want);
  EXPECT_EQ(lib.text("SELECT quick_hash FROM items WHERE id=2"), "00000000deadbeef");
  // The inner SELECT puts the rows in order before they are joined, so the text shows which hash
  // belongs to which photo.
  EXPECT_EQ(lib.text("SELECT group_concat(quick_hash, ' ') FROM (SELECT quick_hash FROM proof_photos ORDER BY "
                     "sort_order)"),
            *want + " 00000000deadbeef");
  EXPECT_EQ(lib.text("SELECT group_concat(file_name, ' ') FROM (SELECT file_name FROM proof_photos ORDER BY "
                     "sort_order)"),
            "a.jpg b.jpg");
}

TEST(ProofCreate, UnreadableFileIsSkippedWithWarningMissingOneSilently) {
  ProofLibrary lib;
  // The library believes this file to be there, as the item is not marked missing. The failure
  // shows only when the file is read for its hash.
  lib.add(ProofItem{.id = 1, .rel_path = "nofile.jpg", .write_file = false});
  lib.add(ProofItem{.id = 2, .rel_path = "gone.jpg", .missing = true, .write_file = false});
  lib.add(3, "ok.jpg");
  // Set up before the call, so that it catches the warnings given during it.
  marlun::testing::WarningLog log;
  auto id = create(lib, {1, 2, 3});
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(photo_rows(lib, *id).size(), 1u);
  const auto lines = log.lines();
  // Exactly one line: item 1 is reported, while item 2, known to be missing, gives none. Stopping
  // here also protects the reads of lines[0].
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("proof: quick hash failed, photo skipped item=1 error=")) << lines[0];
  // The system's own reason has to reach the log; the wording is that of a POSIX system for a file
  // that does not exist.
  EXPECT_NE(lines[0].find("No such file or directory (os error 2)"), std::string::npos) << lines[0];
}

TEST(ProofCreate, NoPhotoToSendWritesNothing) {
  ProofLibrary lib;
  lib.add(ProofItem{.id = 1, .rel_path = "gone.jpg", .missing = true});
  lib.add(ProofItem{.id = 2, .rel_path = "binned.jpg", .trashed = true});
  lib.add(3, "hidden.jpg");
  lib.lock_items({3});
  // Each reason for leaving an item out is tried alone, then all of them together with an unknown
  // id, and the empty choice too. All must end in the same error.
  for (const auto& ids : std::vector<std::vector<std::int64_t>>{{}, {1}, {2}, {3}, {1, 2, 3, 77}})
    EXPECT_EQ(err_text(create(lib, ids)), "invalid argument: no photo to send");
  EXPECT_EQ(lib.count("proof_albums"), 0);
  // The locked item has a file and no hash. It must be turned away before hashing, since a refused
  // creation may not change the item either.
  EXPECT_EQ(lib.scalar<bool>("SELECT quick_hash IS NULL FROM items WHERE id=3"), true);
}

// Clients see pictures only: a video chosen with the photos stays out of the
// album, and a choice of videos alone makes none.
TEST(ProofCreate, VideosSoundsAndFontsStayOutOfTheAlbum) {
  ProofLibrary lib;
  lib.add(1, "a.jpg");
  // The capitals are deliberate: the kind of file must be known whatever the case of its
  // extension.
  lib.add(2, "clip.MP4");
  lib.add(3, "b.heic");
  lib.add(5, "song.mp3");
  lib.add(6, "font.ttf");
  // The video comes first and the song stands between the pictures, so the numbers 0 and 1 below
  // show that both were left out before numbering.
  auto id = create(lib, {2, 1, 5, 3, 6});
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(photo_rows(lib, *id), (std::vector<PhotoRowView>{{1, 0, "queued", 0, 0}, {3, 1, "queued", 0, 0}}));
  EXPECT_EQ(err_text(create(lib, {2, 5, 6})), "invalid argument: no photo to send");
}

// An album made before videos were left out holds one: the photos still to
// send lose it, those sent keep their place.
TEST(ProofStates, AVideoStillToSendIsTakenOutOfItsAlbum) {
  ProofLibrary lib;
  lib.add(1, "a.jpg");
  lib.add(2, "clip.mov");
  lib.add(3, "voice.M4A");
  lib.add(4, "b.jpg");
  const std::int64_t album = lib.album();
  lib.photo(album, 1, 0, "done");
  // A failed photo counts as still to send, so this one is removed together with the queued one
  // below.
  lib.photo(album, 2, 1, "failed", "unsupported: export: Video can only be exported as Original");
  lib.photo(album, 3, 2, "queued");
  const std::int64_t kept = lib.photo(album, 4, 3, "queued");
  // Gives each row its item's file name, because the call under test reports what it removed by
  // name.
  lib.sql("UPDATE proof_photos SET file_name=(SELECT name FROM items WHERE id=item_id)");
  auto removed = remove_unsendable_proof_photos(*lib.db, album);
  ASSERT_TRUE(removed) << removed.error().display();
  EXPECT_EQ(*removed, (std::vector<std::string>{"clip.mov", "voice.M4A"}));
  auto pending = list_pending_proof_photos(*lib.db, album);
  ASSERT_TRUE(pending);
  EXPECT_EQ(marlun::testing::ids_of(*pending), std::vector<std::int64_t>{kept});
  // What remains is the picture already sent and the one still queued.
  EXPECT_EQ(lib.count("proof_photos"), 2);
  // With nothing left to take out, a second call succeeds with an empty list.
  EXPECT_TRUE(remove_unsendable_proof_photos(*lib.db, album)->empty());
}

TEST(ProofCreate, TrashedAndLockedItemsNeverReachAnAlbum) {
  ProofLibrary lib;
  lib.add(1, "a.cr2");
  lib.add(2, "a.jpg");  // twin of 1, locked
  lib.add(3, "b.jpg");  // locked
  lib.add(ProofItem{.id = 4, .rel_path = "c.jpg", .trashed = true});
  lib.add(5, "d.jpg");
  lib.add(6, "e.cr2");  // locked; its JPEG 7 is chosen and goes alone
  lib.add(7, "e.jpg");
  lib.lock_items({2, 3, 6});
  // 3 is locked and 4 trashed, so 1, 5 and 7 remain. 1 goes without its locked twin 2. 7 would
  // normally be sent as the twin of its raw file 6, but as 6 is locked it takes the photo's place
  // itself.
  auto id = create(lib, {1, 3, 4, 5, 7});
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(photo_rows(lib, *id),
            (std::vector<PhotoRowView>{{1, 0, "queued", 0, 0}, {5, 1, "queued", 0, 0}, {7, 2, "queued", 0, 0}}));
  // A locked file may not enter as a twin either, so no twin row exists for this album.
  EXPECT_EQ(lib.count("proof_photo_twins"), 0);
  marlun::testing::open_all_folder_locks(*lib.db);  // once opened, the same choice sends them
  auto open = create(lib, {1, 3, 7});
  ASSERT_TRUE(open) << open.error().display();
  EXPECT_EQ(photo_rows(lib, *open).size(), 3u);
  // With the locks open, 2 becomes the twin of 1, and 7 the twin of 6, which now stands for the
  // pair. That makes two twin rows, as the first album has none.
  EXPECT_EQ(lib.count("proof_photo_twins"), 2);
}

TEST(ProofCreate, TwinsWithTheirRatings) {
  ProofLibrary lib;
  lib.add(1, "a.cr2", 2);
  lib.add(2, "a.jpg", 4);
  lib.add(3, "a.heic", 1);
  // Only the JPEG is chosen, yet the photo row is for the raw file 1, with its own rating 2. The
  // other two files of the same name become twins, and each keeps the rating it had: 4 and 1.
  auto id = create(lib, {2});
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(photo_rows(lib, *id), (std::vector<PhotoRowView>{{1, 0, "queued", 0, 2}}));
  EXPECT_EQ(lib.text("SELECT group_concat(item_id || ':' || base_rating, ' ') FROM (SELECT * FROM proof_photo_twins "
                     "ORDER BY item_id)"),
            "2:4 3:1");
}

TEST(ProofCreate, AFailingInsertLeavesNoRowAtAll) {
  for (const char* table : {"proof_photos", "proof_photo_twins"}) {
    // Which insert into the table is refused: the first, one in the middle or the last. The last
    // matters most, as nearly everything has been written by then.
    for (int nth : {1, 2, 3}) {
      ProofLibrary lib;
      // Three pairs of a raw file and its JPEG. Each pair gives one photo row and one twin row, so
      // both tables see three inserts and every value of nth is reached.
      for (int k = 1; k <= 3; ++k) {
        lib.add(k * 10, fmt::format("p{}.cr2", k));
        lib.add(k * 10 + 1, fmt::format("p{}.jpg", k));
      }
      // Refuses the insert that finds at least nth - 1 rows: with nth = 3 two rows go in and the
      // third fails. The count runs over the whole table, which works because the library is new
      // in each round.
      lib.sql(
          fmt::format("CREATE TEMP TRIGGER fail_nth BEFORE INSERT ON main.{0} WHEN (SELECT COUNT(*) FROM main.{0}) "
                      ">= {1} BEGIN SELECT RAISE(ABORT, 'refused by test'); END;",
                      table, nth - 1));
      auto r = create(lib, {10, 20, 30});
      EXPECT_EQ(err_text(r), "sqlite: refused by test") << table << " " << nth;
      EXPECT_EQ(lib.count("proof_albums"), 0);
      EXPECT_EQ(lib.count("proof_photos"), 0);
      EXPECT_EQ(lib.count("proof_photo_twins"), 0);
      // The hashes must disappear with the rest, so they have to be written to the items in the
      // same transaction as the album.
      EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE quick_hash IS NOT NULL"), 0);
    }
  }
}

TEST(ProofCreate, AnItemDeletedBeforeTheInsertFailsTheWhole) {
  ProofLibrary lib;
  lib.add(1, "a.jpg");
  lib.add(2, "b.jpg");
  // The item goes between the reads and the transaction: seen here as a
  // trigger that deletes it when the album row comes.
  lib.sql(
      "CREATE TEMP TRIGGER drop_item AFTER INSERT ON main.proof_albums BEGIN DELETE FROM items WHERE id=2; "
      "END;");
  // The album's row goes in first and the trigger then deletes item 2, so the creation fails when
  // it comes to that item. It must not go on with the photos that are left.
  EXPECT_EQ(err_text(create(lib, {1, 2})), "sqlite: Query returned no rows");
  EXPECT_EQ(lib.count("proof_albums"), 0);
  // Item 2 is back: the trigger's deletion was part of the transaction that was undone.
  EXPECT_EQ(lib.count("items"), 2);
}

// ---- states ----

TEST(ProofStates, PhotoStateTransitions) {
  ProofLibrary lib;
  lib.add(1, "a.jpg");
  const std::int64_t album = lib.album();
  const std::int64_t p = lib.photo(album, 1, 0);
  // Shows the row as state|error|attempts|remote id|variants, with "-" for NULL, so that a single
  // comparison covers all five columns.
  auto row = [&] {
    return lib.text(fmt::format(
        "SELECT state || '|' || COALESCE(error,'-') || '|' || attempts || '|' || COALESCE(remote_id,'-') || '|' || "
        "COALESCE(variants_json,'-') FROM proof_photos WHERE id={}",
        p));
  };
  struct Step {
    std::string state;
    // For the remote id and the variants, no value means that the stored one is kept. For the
    // error it means that the stored one is cleared.
    std::optional<std::string> error, remote, variants;
    // Each step starts from the row the one before left, so their order matters. Every "failed"
    // adds one to the attempts and no other state resets them: 1, 2, then 3 at the third failure.
    // An error given with "ready" is not stored.
    std::string want;
  } steps[] = {
      {"failed", "boom", {}, {}, "failed|boom|1|-|-"},
      {"failed", "again", {}, {}, "failed|again|2|-|-"},
      {"ready", "ignored", "r1", R"({"v":1})", R"(ready|-|2|r1|{"v":1})"},
      {"uploading", {}, {}, {}, R"(uploading|-|2|r1|{"v":1})"},
      {"done", {}, "r2", "[]", "done|-|2|r2|[]"},
      {"failed", {}, {}, {}, "failed|-|3|r2|[]"},
      {"queued", {}, "", {}, "queued|-|3||[]"},
  };
  for (const auto& s : steps) {
    // Makes views of the strings held in steps, which outlive the call; no text is copied.
    auto opt = [](const std::optional<std::string>& o) {
      return o ? std::optional<std::string_view>(*o) : std::nullopt;
    };
    ASSERT_TRUE(set_proof_photo_state(*lib.db, p, s.state, opt(s.error), opt(s.remote), opt(s.variants))) << s.state;
    EXPECT_EQ(row(), s.want) << s.state;
  }
  // States are matched exactly, so a capital letter or a blank at the end makes an unknown state.
  // The row must stay as it was, with its attempts not counted up.
  for (const char* bad : {"Ready", "", "ready ", "d\"o\\n\x01"}) {
    const std::string before = row();
    auto r = set_proof_photo_state(*lib.db, p, bad, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(row(), before);
    EXPECT_TRUE(!r && r.error().is(CoreError::Kind::InvalidArgument)) << bad;
  }
  EXPECT_EQ(err_text(set_proof_photo_state(*lib.db, p, "Ready", std::nullopt, std::nullopt, std::nullopt)),
            "invalid argument: unknown photo state \"Ready\"");
  EXPECT_EQ(err_text(set_proof_photo_state(*lib.db, p, "d\"o\\n\x01", std::nullopt, std::nullopt, std::nullopt)),
            "invalid argument: unknown photo state \"d\\\"o\\\\n\\u0001\"");
  EXPECT_EQ(err_text(set_proof_photo_state(*lib.db, 999, "done", std::nullopt, std::nullopt, std::nullopt)),
            "not found: proof photo 999");

  // Unlike the general setter, which drops an error given with "ready", this call keeps it. That
  // is how a photo can be ready while its zoom has failed; the attempts do not change.
  ASSERT_TRUE(mark_proof_photo_ready(*lib.db, p, "zoom failed"));
  EXPECT_EQ(row(), "ready|zoom failed|3||[]");
  EXPECT_EQ(err_text(mark_proof_photo_ready(*lib.db, 999, "x")), "not found: proof photo 999");
  auto a = load_proof_album(*lib.db, album);
  ASSERT_TRUE(a);
  // The same photo is counted twice on purpose: it is ready, and the error kept beside that state
  // marks its zoom as failed.
  EXPECT_EQ(a->ready_count, 1);
  EXPECT_EQ(a->zoom_failed_count, 1);
}

TEST(ProofStates, AlbumRemoteAndStatus) {
  ProofLibrary lib;
  std::int64_t now = 1000;
  // The library is closed before the same path is opened again, this time with a clock that the
  // test can set.
  lib.db.reset();
  {
    // The clock takes "now" by reference, so each later assignment to it sets the time of the
    // calls that follow.
    auto opened = open_library(lib.path(), LibraryOptions{.clock = [&] { return now; }});
    ASSERT_TRUE(opened);
    lib.db = *opened;
  }
  const std::int64_t a = lib.album();
  const std::int64_t b = lib.album("{}", "B", 1, "published");
  auto row = [&](std::int64_t id) {
    return lib.text(
        fmt::format("SELECT status || '|' || COALESCE(remote_id,'-') || '|' || COALESCE(published_ms,'-') || '|' || "
                    "COALESCE(remote_deleted_ms,'-') FROM proof_albums WHERE id={}",
                    id));
  };
  // Linking a draft to its remote album moves it on to "uploading". The published album below gets
  // its remote id too but must not fall back to that state.
  ASSERT_TRUE(set_album_remote(*lib.db, a, "ra", "slug", "https://p/a"));
  EXPECT_EQ(row(a), "uploading|ra|-|-");
  ASSERT_TRUE(set_album_remote(*lib.db, b, "rb", "s", "u"));
  EXPECT_EQ(row(b), "published|rb|-|-");
  // Two local albums cannot share one remote id. The rfind with position 0 tests for the beginning
  // of the message only, as the database adds the column names.
  EXPECT_EQ(err_text(set_album_remote(*lib.db, b, "ra", "s", "u")).rfind("sqlite: UNIQUE constraint failed", 0), 0u);
  EXPECT_EQ(err_text(set_album_remote(*lib.db, 77, "r", "s", "u")), "not found: proof album 77");

  ASSERT_TRUE(set_proof_album_status(*lib.db, a, "published"));
  now = 2000;
  ASSERT_TRUE(set_proof_album_status(*lib.db, a, "published"));
  // The time of the first publication is kept: the second call at 2000 leaves 1000 in place.
  EXPECT_EQ(row(a), "published|ra|1000|-");
  ASSERT_TRUE(set_proof_album_status(*lib.db, a, "deleted"));
  now = 3000;
  ASSERT_TRUE(set_proof_album_status(*lib.db, a, "deleted"));
  // Deletion works the other way: the second call replaces the 2000 of the first by 3000. The
  // publication time is not touched.
  EXPECT_EQ(row(a), "deleted|ra|1000|3000");
  now = -5;  // a clock before 1970 reads 0
  // Leaves the deleted state and enters it again, which writes the time once more. Status changes
  // are thus not one-way here.
  ASSERT_TRUE(set_proof_album_status(*lib.db, a, "closed"));
  ASSERT_TRUE(set_proof_album_status(*lib.db, a, "deleted"));
  EXPECT_EQ(row(a), "deleted|ra|1000|0");
  EXPECT_EQ(err_text(set_proof_album_status(*lib.db, a, "Published")),
            "invalid argument: unknown album status \"Published\"");
  // The refused name left both the status and the times alone.
  EXPECT_EQ(row(a), "deleted|ra|1000|0");
  EXPECT_EQ(err_text(set_proof_album_status(*lib.db, 77, "closed")), "not found: proof album 77");
}

TEST(ProofStates, PendingPhotos) {
  ProofLibrary lib;
  const std::int64_t album = lib.album();
  std::vector<std::int64_t> ids;
  // The row's place in this list becomes its sort order, 0 to 6, so the expected ids below can be
  // named by position. These photos have no item, which does not keep them from being pending.
  for (const char* s : {"done", "queued", "ready", "encoding", "zoom_queued", "failed", "uploading"})
    ids.push_back(lib.photo(album, std::nullopt, static_cast<std::int64_t>(ids.size()), s));
  auto pending = list_pending_proof_photos(*lib.db, album);
  ASSERT_TRUE(pending);
  // Positions 1, 3, 5 and 6: queued, encoding, failed and uploading. A photo in "ready",
  // "zoom_queued" or "done" no longer waits to be sent, even if its zoom is still to come.
  EXPECT_EQ(marlun::testing::ids_of(*pending), (std::vector<std::int64_t>{ids[1], ids[3], ids[5], ids[6]}));
  const std::int64_t sent = lib.album();
  for (const char* s : {"ready", "zoom_queued", "done"}) lib.photo(sent, std::nullopt, 0, s);
  EXPECT_TRUE(list_pending_proof_photos(*lib.db, sent)->empty());
}

// ---- listings ----

TEST(ProofListings, CountsAndCoverIds) {
  ProofLibrary lib;
  for (int id = 7; id <= 10; ++id) lib.add(id, fmt::format("{}.jpg", id));
  struct Case {
    std::string settings;
    // At most three ids: the chosen cover, then the photos by sort order without a repeat, so a
    // choice of 9 gives 9, 7, 8. The chosen id need not be in the album, as 3 shows, and may be
    // negative. A text, 10.0, 1.5 or a number beyond 64 signed bits is no id and leaves 7, 8, 9.
    std::vector<std::int64_t> covers;
  } cases[] = {
      {R"({"coverItemId":7})", {7, 8, 9}},
      {R"({"coverItemId":9})", {9, 7, 8}},
      {R"({"coverItemId":3})", {3, 7, 8}},
      {R"({"coverItemId":"7"})", {7, 8, 9}},
      {R"({"coverItemId":10.0})", {7, 8, 9}},
      {R"({"coverItemId":1.5})", {7, 8, 9}},
      {R"({"coverItemId":18446744073709551615})", {7, 8, 9}},
      {R"({"coverItemId":-4})", {-4, 7, 8}},
      {"not json", {7, 8, 9}},
  };
  for (const auto& c : cases) {
    const std::int64_t album = lib.album(c.settings);
    // sort order 3, 2, 1, 0 for items 7..10, inserted out of order: 10 first
    lib.photo(album, 10, 3);
    // A photo without an item: it counts in the totals but has no id to offer as a cover, though
    // it shares the first place with item 7.
    lib.photo(album, std::nullopt, 0, "done");
    lib.photo(album, 7, 0, "ready", "zoom");
    lib.photo(album, 8, 1, "zoom_queued");
    lib.photo(album, 9, 2, "failed", "e");
    auto a = load_proof_album(*lib.db, album);
    ASSERT_TRUE(a) << a.error().display();
    EXPECT_EQ(a->cover_ids, c.covers) << c.settings;
    EXPECT_EQ(a->photo_count, 5);
    // Ready counts "done", "ready" and "zoom_queued" together: all three have been sent.
    EXPECT_EQ(a->ready_count, 3);
    EXPECT_EQ(a->failed_count, 1);
    EXPECT_EQ(a->zoom_done_count, 1);
    // This is the photo in "ready" with an error beside it. The failed photo has an error too but
    // belongs to the failed count.
    EXPECT_EQ(a->zoom_failed_count, 1);
    if (c.settings == "not json") {
      // Settings that cannot be read become null and the album still loads, so one bad document
      // does not hide the album.
      EXPECT_TRUE(a->settings.is_null());
    }
  }
  const std::int64_t empty = lib.album(R"({"coverItemId":42})");
  auto e = load_proof_album(*lib.db, empty);
  ASSERT_TRUE(e);
  // Without photos the chosen cover stands alone, with no check that item 42 exists.
  EXPECT_EQ(e->cover_ids, (std::vector<std::int64_t>{42}));
  EXPECT_EQ(e->photo_count + e->ready_count + e->failed_count + e->zoom_done_count + e->zoom_failed_count, 0);
  EXPECT_EQ(err_text(load_proof_album(*lib.db, 999)), "not found: proof album 999");
}

TEST(ProofListings, CoverIdsFromTheJoinedText) {
  const json::Value none;
  EXPECT_EQ(proof_cover_ids(none, ""), (std::vector<std::int64_t>{}));
  // Blanks are trimmed, "x" is passed over, "+5" reads as 5 and the second 4 is dropped. With 4, 5
  // and -6 the three places are full, so 7 is not used.
  EXPECT_EQ(proof_cover_ids(none, " 4, x,+5,4,-6,7"), (std::vector<std::int64_t>{4, 5, -6}));
  // An empty entry and one too large for 64 bits are skipped without taking a place, so 2 is still
  // reached.
  EXPECT_EQ(proof_cover_ids(none, "1,,99999999999999999999,2"), (std::vector<std::int64_t>{1, 2}));
}

TEST(ProofListings, AlbumListLeavesDeletedOutNewestFirst) {
  ProofLibrary lib;
  const std::int64_t old = lib.album("{}", "old", 100);
  const std::int64_t same1 = lib.album("{}", "s1", 200);
  const std::int64_t gone = lib.album("{}", "gone", 300, "deleted");
  const std::int64_t same2 = lib.album("{}", "s2", 200);
  auto list = list_proof_albums(*lib.db);
  ASSERT_TRUE(list);
  // Newest first by creation time. The two albums made at 200 are ordered by id, the higher first,
  // so the order does not change from call to call.
  EXPECT_EQ(marlun::testing::ids_of(*list), (std::vector<std::int64_t>{same2, same1, old}));
  // The list leaves a deleted album out, but it can still be loaded by its id.
  auto deleted = load_proof_album(*lib.db, gone);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, "deleted");
  EXPECT_EQ(deleted->title, "gone");
}

TEST(ProofListings, PhotosWithFilesMissingFlagsAndTwins) {
  ProofLibrary lib;
  lib.add(1, "shoot/a.CR2");
  lib.add(2, "shoot/a.JPG");
  lib.add(3, "shoot/b.nef");
  lib.add(ProofItem{.id = 4, .rel_path = "shoot/b.jpg", .missing = true});
  lib.add(5, "shoot/b.tif");
  lib.add(6, "shoot/c.jpg");
  lib.add(7, "shoot/c.heic");
  lib.add(ProofItem{.id = 8, .rel_path = "shoot/d.jpg", .missing = true});
  const std::int64_t album = lib.album();
  const std::int64_t pa = lib.photo(album, 1, 0);
  const std::int64_t pb = lib.photo(album, 3, 1);
  const std::int64_t pc = lib.photo(album, 6, 2);
  const std::int64_t pd = lib.photo(album, 8, 3);
  const std::int64_t pe = lib.photo(album, 7, 4);
  lib.twin(pa, 2);
  lib.twin(pb, 5);
  // Inserted after twin 5 although its id is lower, so the sorted result {4, 5} below cannot come
  // from the order of insertion.
  lib.twin(pb, 4);
  lib.twin(pc, 7);
  lib.sql("DELETE FROM items WHERE id=7");  // the twin row goes with it; photo pe loses its item
  auto photos = list_proof_photos(*lib.db, album);
  ASSERT_TRUE(photos) << photos.error().display();
  // The checks below take photos by position, so the test must stop here if the list is shorter or
  // in another order.
  ASSERT_EQ(marlun::testing::ids_of(*photos), (std::vector<std::int64_t>{pa, pb, pc, pd, pe}));
  const std::string root = lib.root.string();
  const auto& a = (*photos)[0];
  EXPECT_EQ(a.path, root + "/shoot/a.CR2");
  EXPECT_EQ(a.twin_item_ids, (std::vector<std::int64_t>{2}));
  // The extension is compared without regard to case: "JPG" is a JPEG.
  EXPECT_EQ(a.twin_jpeg_path, root + "/shoot/a.JPG");
  EXPECT_FALSE(a.missing);
  const auto& b = (*photos)[1];
  EXPECT_EQ(b.twin_item_ids, (std::vector<std::int64_t>{4, 5}));
  EXPECT_EQ(b.twin_jpeg_path, std::nullopt);  // the JPEG twin is missing, the TIFF is no JPEG
  EXPECT_TRUE((*photos)[2].twin_item_ids.empty());
  EXPECT_TRUE((*photos)[3].missing);
  // An item marked missing keeps its path, so a caller has to look at the flag before it opens the
  // file.
  EXPECT_EQ((*photos)[3].path, root + "/shoot/d.jpg");
  const auto& e = (*photos)[4];
  EXPECT_EQ(e.item_id, std::nullopt);
  EXPECT_EQ(e.path, std::nullopt);
  // A photo whose item is gone counts as missing too but has no path at all. Its state is left as
  // it was.
  EXPECT_TRUE(e.missing);
  EXPECT_EQ(e.state, "queued");
  // An unknown album gives an empty list here, where loading the album itself reports "not found".
  EXPECT_TRUE(list_proof_photos(*lib.db, 12345)->empty());
}

TEST(ProofListings, CreatedAlbumReadsBack) {
  ProofLibrary lib;
  lib.add(1, "a.cr2");
  lib.add(2, "a.jpg");
  lib.add(3, "b.jpg");
  // 2 is the JPEG of raw file 1, so the album holds 3 and 1, in the order of the choice.
  auto id = create(lib, {3, 2}, " Cưới ", parsed(R"({"coverItemId":3})"));
  ASSERT_TRUE(id);
  auto a = load_proof_album(*lib.db, *id);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->title, "Cưới");
  EXPECT_EQ(a->status, "draft");
  // The chosen cover 3 is also the first photo and is listed once. The second id is the raw file 1
  // and not the JPEG 2 that was chosen.
  EXPECT_EQ(a->cover_ids, (std::vector<std::int64_t>{3, 1}));
  EXPECT_EQ(json::to_text(a->settings), R"({"coverItemId":3})");
  auto photos = list_proof_photos(*lib.db, *id);
  ASSERT_TRUE(photos);
  ASSERT_EQ(photos->size(), 2u);
  EXPECT_EQ((*photos)[1].twin_jpeg_path, (lib.root / "a.jpg").string());
  const std::string record = json::to_json(*a);
  // The two checks on the record fix its first and last keys in their order, and show that an
  // absent remote id is written as null instead of being left out.
  EXPECT_TRUE(record.starts_with(fmt::format(R"({{"id":{},"remoteId":null,"serverUrl":"https://proof.example",)", *id)))
      << record;
  EXPECT_TRUE(record.ends_with(R"("zoomFailedCount":0,"coverIds":[3,1]})")) << record;
}

}  // namespace
