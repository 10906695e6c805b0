// What the stored rounds tell afterwards: the round history with its diffs,
// the last report, the newest revision, and the heart tag migration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/editing/tags.hpp"
#include "core/proof/round_history.hpp"
#include "tests/core/proof_rounds_fixture.hpp"
#include "tests/support/warning_log.hpp"

using namespace marlun;
using marlun::testing::client_photo;
using marlun::testing::client_round;
using marlun::testing::dump_library;
using marlun::testing::ProofItem;
using marlun::testing::RoundLibrary;

namespace {

// The submitted and fetched times are derived from seq (round 2 gets 102 and 202), so a higher seq
// is also later in time. Without a value for applied the round is stored as not applied. An ASSERT
// in here ends this helper, not the calling test.
void store_round(RoundLibrary& lib, std::int64_t seq, const std::string& snapshot, std::int64_t picked = 0,
                 std::optional<std::int64_t> applied = std::nullopt, std::optional<std::string> report = std::nullopt) {
  auto r = lib.db->write([&](db::Connection& c) {
    return c.execute(
        "INSERT INTO proof_rounds(album_id,seq,client_name,general_note,picked_count,extra_count,extra_amount,"
        "submitted_ms,fetched_ms,applied_ms,snapshot_json,report_json) VALUES(?,?,'An','',?,0,0,?,?,?,?,?)",
        lib.album_id, seq, picked, 100 + seq, 200 + seq, applied, snapshot, report);
  });
  ASSERT_TRUE(r) << r.error().display();
}

}  // namespace

TEST(ProofHistory, DiffsAcrossThreeRounds) {
  RoundLibrary lib(0);
  // Round 1 holds loose input: p2 has no fileName and is listed by its photoId, the blank note
  // doesn't count beside " x ", and the device loses its extra key, its numeric city and the
  // U+202E in os.
  store_round(lib, 1,
              R"({"photos":[{"photoId":"p1","fileName":"one.jpg","heart":true},{"photoId":"p2","print":true},)"
              R"({"photoId":7,"note":" x "},{"photoId":"p3","note":"  "}],"digest":"  ","rev":3,)"
              R"("device":{"kind":"mobile","os":"iOS\u202e","extra":"drop me","city":5}})",
              0, 1);
  // An explicit heart false beats picked, so one.jpg drops out in round 2. The text "true" is no
  // boolean, so p2's heart is taken as not given and its liked counts instead. A digest or device
  // of the wrong type reads as absent.
  store_round(lib, 2,
              R"({"photos":[{"photoId":"p1","fileName":"one.jpg","heart":false,"picked":true},)"
              R"({"photoId":"p2","liked":true,"heart":"true"},{"photoId":"p3","fileName":"\u0001","print":true}],)"
              R"("digest":42,"device":"phone"})");
  // A snapshot that doesn't parse doesn't fail the list. The round counts as one without photos,
  // so what round 2 held shows as removed, and the heart count falls back to the stored
  // picked_count of 4.
  store_round(lib, 3, "not json", 4);
  auto rounds = list_proof_rounds(*lib.db, lib.album_id);
  ASSERT_TRUE(rounds) << rounds.error().display();
  ASSERT_EQ(rounds->size(), 3u);
  // The list runs from the newest round to the oldest, while each diff is taken against the round
  // before it in seq. Round 1 has none before it, so its choices all show as added.
  const auto& r3 = (*rounds)[0];
  const auto& r2 = (*rounds)[1];
  const auto& r1 = (*rounds)[2];
  EXPECT_EQ(r1.seq, 1);
  EXPECT_EQ(r1.added, (std::vector<std::string>{"one.jpg"}));
  EXPECT_TRUE(r1.removed.empty());
  EXPECT_EQ(r1.printsAdded, (std::vector<std::string>{"p2"}));
  EXPECT_EQ(r1.notes, 1);
  EXPECT_EQ(r1.heartCount, 1);
  EXPECT_EQ(r1.digest, std::optional<std::string>(""));
  EXPECT_EQ(r1.device, std::optional<json::Value>(marlun::testing::parsed(R"({"kind":"mobile","os":"iOS"})")));
  EXPECT_EQ(r1.appliedMs, std::optional<std::int64_t>(1));

  EXPECT_EQ(r2.added, (std::vector<std::string>{"p2"}));
  EXPECT_EQ(r2.removed, (std::vector<std::string>{"one.jpg"}));
  EXPECT_EQ(r2.printsAdded, (std::vector<std::string>{""}));
  EXPECT_EQ(r2.printsRemoved, (std::vector<std::string>{"p2"}));
  EXPECT_EQ(r2.digest, std::nullopt);
  EXPECT_EQ(r2.device, std::nullopt);
  EXPECT_EQ(r2.appliedMs, std::nullopt);

  EXPECT_EQ(r3.heartCount, 4);
  EXPECT_EQ(r3.printCount, 0);
  EXPECT_EQ(r3.notes, 0);
  EXPECT_EQ(r3.removed, (std::vector<std::string>{"p2"}));
  EXPECT_EQ(r3.printsRemoved, (std::vector<std::string>{""}));
  EXPECT_EQ(r3.clientName, std::optional<std::string>("An"));

  auto none = list_proof_rounds(*lib.db, lib.album_id + 1);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(ProofHistory, NamesAbsentFromSortByLowerCasedNameThenPhotoId) {
  const ProofPhotoMap a_first{{"1", "A"}, {"2", "a"}, {"3", "b"}};
  const ProofPhotoMap a_last{{"1", "a"}, {"2", "A"}, {"3", "b"}};
  // "A" and "a" are equal once lower-cased, so the photo ids 1 and 2 decide. A plain byte order
  // would put "A" first for both maps.
  EXPECT_EQ(names_absent_from(a_first, nullptr), (std::vector<std::string>{"A", "a", "b"}));
  EXPECT_EQ(names_absent_from(a_last, nullptr), (std::vector<std::string>{"a", "A", "b"}));
  const ProofPhotoMap other{{"2", "x"}};
  // Presence goes by photo id: id 2 is in both maps and is left out, although its names "a" and
  // "x" differ.
  EXPECT_EQ(names_absent_from(a_first, &other), (std::vector<std::string>{"A", "b"}));
  EXPECT_TRUE(names_absent_from({}, &other).empty());
  // The order follows code points and not the Vietnamese alphabet: z (U+007A) comes before U+1EA3.
  EXPECT_EQ(names_absent_from(ProofPhotoMap{{"1", "\u1ea2nh"}, {"2", "\u1ea3o"}, {"3", "z"}}, nullptr),
            (std::vector<std::string>{"z", "\u1ea2nh", "\u1ea3o"}));
}

TEST(ProofHistory, LatestRevisionTable) {
  struct Case {
    std::string snapshot;
    std::int64_t want;
  };
  // Whole numbers that fit a signed 64-bit value are taken, negative ones included.
  // 18446744073709551615 is 2^64 - 1 and too large, so it reads 0, as do text, fractions and
  // snapshots that are no object.
  const Case cases[] = {{R"({"rev":7})", 7},
                        {R"({"rev":-2})", -2},
                        {R"({"rev":3.5})", 0},
                        {R"({"rev":"7"})", 0},
                        {R"({"rev":18446744073709551615})", 0},
                        {"junk", 0},
                        {"[]", 0}};
  for (const Case& c : cases) {
    RoundLibrary lib(0);
    // The 99 of round 1 is there to be ignored: when the newest round has no usable rev the answer
    // is 0, not the value of an older round.
    store_round(lib, 1, R"({"rev":99})");
    store_round(lib, 2, c.snapshot);
    auto r = latest_round_rev(*lib.db, lib.album_id);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, c.want) << c.snapshot;
  }
  RoundLibrary empty(0);
  auto none = latest_round_rev(*empty.db, empty.album_id);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
}

TEST(ProofHistory, LastReportIsTheNewestAppliedOneOrNothing) {
  RoundLibrary lib(0);
  auto none = load_last_proof_report(*lib.db, lib.album_id);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  ProofApplyReport old;
  old.appliedSeq = 1;
  store_round(lib, 1, "{}", 0, 10, serialize_proof_apply_report(old));
  auto one = load_last_proof_report(*lib.db, lib.album_id);
  ASSERT_TRUE(one && *one);
  EXPECT_EQ(**one, old);
  store_round(lib, 2, "{}", 0, 20, "{\"damaged\":");
  auto damaged = load_last_proof_report(*lib.db, lib.album_id);
  ASSERT_TRUE(damaged);
  EXPECT_EQ(*damaged, std::nullopt);  // an older readable report is not looked for
}

// ---- heart tag migration ----

namespace {

// The migration writes kHeart as the picked tag unless the album has a name of its own. kOld is
// the picked tag it replaces, and kLiked is taken off migrated items that have an applied round.
constexpr std::string_view kHeart = "Kh\u00e1ch th\u1ea3 tim";
constexpr std::string_view kOld = "Kh\u00e1ch ch\u1ecdn";
constexpr std::string_view kLiked = "Kh\u00e1ch th\u00edch";

void tag(RoundLibrary& lib, std::int64_t item, std::string_view name) {
  ASSERT_TRUE(add_tags_to_items(*lib.db, std::vector<std::int64_t>{item}, std::vector<std::string>{std::string(name)}));
}

}  // namespace

TEST(ProofHeartMigration, MovesAnUnmarkedAlbumOnceAndSkipsUnreadableSettings) {
  // Trimmed and with case ignored, this picked tag equals kOld, so it is replaced by kHeart and
  // not kept as a name of the album's own.
  RoundLibrary lib(4, R"({"quarn":{"pickedTag":"  KHÁCH CHỌN "},"keep":[1]})");
  lib.add(ProofItem{.id = 50, .rel_path = "p3.cr3"});
  lib.twin(lib.photo_ids[2], 50);
  for (std::int64_t item : {1, 2, 3, 4}) tag(lib, item, kOld);
  tag(lib, 4, kLiked);
  tag(lib, 50, "lo\u1ea1i b\u1edbt");  // the twin is trimmed: its photo's items get no heart
  ProofResultPhoto p1 = client_photo(1), p2 = client_photo(2), p3 = client_photo(3);
  // Photo 1 is given liked and ends with the heart tag, while photo 2 is picked but has heart
  // false and gets none. Photo 4 is not in the round at all, and its item is still among the
  // changed ones because its old tags go.
  p1.liked = true;
  p2.heart = false;
  p2.picked = true;
  p3.heart = true;
  store_round(lib, 1, proof_submission_to_json_text(client_round(1, {p1, p2, p3})), 0, 5);

  // A second album whose settings text does not read stays as it is.
  const std::int64_t broken = lib.album("{not json", "Broken");
  const auto broken_item = 60;
  lib.add(ProofItem{.id = broken_item, .rel_path = "b.jpg"});
  lib.sql(
      fmt::format("INSERT INTO proof_photos(album_id,item_id,quick_hash,file_name,sort_order,updated_ms) "
                  "VALUES({},{},'h','b.jpg',0,1)",
                  broken, broken_item));
  tag(lib, broken_item, kLiked);

  marlun::testing::WarningLog log;
  auto changed = migrate_album_hearts(*lib.db);
  ASSERT_TRUE(changed) << changed.error().display();
  EXPECT_EQ(*changed, (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(lib.tags_of(1), std::string(kHeart));
  EXPECT_EQ(lib.tags_of(2), "");
  EXPECT_EQ(lib.tags_of(3), "");
  EXPECT_EQ(lib.tags_of(50), "lo\u1ea1i b\u1edbt");
  // The client's choice is recorded as applied on the photo and on its twin, even though the
  // trimmed twin kept the heart tag off the item.
  EXPECT_EQ(
      lib.scalar<std::int64_t>(fmt::format("SELECT applied_picked FROM proof_photos WHERE id={}", lib.photo_ids[2])),
      1);
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT applied_picked FROM proof_photo_twins"), 1);
  // Keys outside quarn survive the rewrite. The entry "hearts":true marks the album as done, so
  // the second run below changes nothing in it.
  EXPECT_EQ(lib.settings_text(lib.album_id), R"({"keep":[1],"quarn":{"hearts":true,"pickedTag":"Khách thả tim"}})");
  EXPECT_EQ(lib.settings_text(broken), "{not json");
  EXPECT_EQ(lib.tags_of(broken_item), std::string(kLiked));
  EXPECT_TRUE(log.any_starting_with("proof: album settings unreadable, heart migration skipped"));

  auto again = migrate_album_hearts(*lib.db);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST(ProofHeartMigration, PickedNameTable) {
  struct Case {
    std::string settings;
    std::string picked_tag_after;
    std::vector<std::string> removed;  // of the two tags put on the item beforehand
  };
  // A quarn that is absent or no object counts as using the old default name, so kOld goes. "Mine"
  // is trimmed and kept, which leaves kOld an ordinary tag. A name of spaces becomes kHeart but
  // doesn't stand for kOld, so that tag stays there too.
  const Case cases[] = {
      {R"({})", std::string(kHeart), {std::string(kLiked), std::string(kOld)}},
      {R"({"quarn":7})", std::string(kHeart), {std::string(kLiked), std::string(kOld)}},
      {R"({"quarn":{"pickedTag":"  Mine "}})", "Mine", {std::string(kLiked)}},
      {R"({"quarn":{"pickedTag":"   "}})", std::string(kHeart), {std::string(kLiked)}},
  };
  for (const Case& c : cases) {
    RoundLibrary lib(1, c.settings);
    tag(lib, 1, kLiked);
    tag(lib, 1, kOld);
    store_round(lib, 1, "{}", 0, 5);
    ASSERT_TRUE(migrate_album_hearts(*lib.db));
    auto settings = marlun::testing::parsed(lib.settings_text(lib.album_id));
    const json::Value* q = settings.find("quarn");
    ASSERT_TRUE(q && q->find("pickedTag")) << c.settings;
    EXPECT_EQ(q->find("pickedTag")->as_string(), c.picked_tag_after) << c.settings;
    const std::string tags = lib.tags_of(1);
    for (const std::string& gone : c.removed) EXPECT_EQ(tags.find(gone), std::string::npos) << c.settings;
    if (c.removed.size() == 1) {
      EXPECT_NE(tags.find(std::string(kOld)), std::string::npos) << c.settings;
    }
  }
}

TEST(ProofHeartMigration, AnAlbumWithoutAppliedRoundIsMarkedAndAFailureUndoesTheWholeRun) {
  RoundLibrary lib(1, R"({"quarn":{}})");
  tag(lib, 1, kLiked);
  const std::int64_t second = lib.album(R"({"quarn":{}})", "Second");
  const auto before = dump_library(*lib.db);
  // The trigger aborts the second album's settings update. RAISE(ABORT) in SQLite undoes the
  // failing statement alone, so a library equal to the earlier dump needs the whole run in one
  // transaction. The trigger is dropped before the dumps are compared.
  lib.sql(
      fmt::format("CREATE TRIGGER fail_last BEFORE UPDATE OF settings_json ON proof_albums WHEN NEW.id={} "
                  "BEGIN SELECT RAISE(ABORT, 'injected'); END",
                  second));
  auto failed = migrate_album_hearts(*lib.db);
  ASSERT_FALSE(failed);
  lib.sql("DROP TRIGGER fail_last");
  EXPECT_EQ(dump_library(*lib.db), before);

  auto ok = migrate_album_hearts(*lib.db);
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_TRUE(ok->empty());  // no applied round: no item's tags change
  EXPECT_EQ(lib.tags_of(1), std::string(kLiked));
  EXPECT_EQ(lib.settings_text(second), R"({"quarn":{"hearts":true,"pickedTag":"Khách thả tim"}})");
}
