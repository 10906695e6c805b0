// Client rounds written into the library: every fetched round kept, the
// newest applied onto photos and twins in one transaction with its report,
// the sidecars after the commit, and a failed write at any step leaving the
// library exactly as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/proof/round_history.hpp"
#include "core/proof/round_sync.hpp"
#include "core/xmp/xmp_settings.hpp"
#include "tests/core/proof_rounds_fixture.hpp"
#include "tests/support/warning_log.hpp"

using namespace marlun;
using marlun::testing::client_photo;
using marlun::testing::client_round;
using marlun::testing::dump_library;
using marlun::testing::ProofItem;
using marlun::testing::RoundLibrary;

namespace {

// A photo with every kind of mark the tests look for. Heart, print and the client's own tag each
// end up as a tag on the item, which makes three, and the region id contains n so that regions of
// different photos do not collide.
ProofResultPhoto marked(int n) {
  ProofResultPhoto p = client_photo(n);
  p.heart = true;
  p.print = true;
  p.rating = 4;
  p.tags = {"xanh"};
  p.note = "sửa da";
  p.regions = {ProofRegion{.id = fmt::format("r{}", n), .x = 0.1, .y = 0.1, .w = 0.2, .h = 0.2, .note = "mắt"}};
  return p;
}

}  // namespace

TEST(ProofRoundSync, EveryRoundStoredTheHighestApplied) {
  RoundLibrary lib;
  // The highest round stands in the middle, so neither taking the first nor taking the last would
  // give 5.
  auto r = lib.sync({client_round(3, {marked(1)}), client_round(5, {marked(2)}), client_round(4, {marked(3)})});
  ASSERT_TRUE(r) << r.error().display();
  // The fetched numbers keep the order of the fetch and are not sorted.
  EXPECT_EQ(r->fetchedSeqs, (std::vector<std::int64_t>{3, 5, 4}));
  EXPECT_EQ(r->appliedSeq, std::optional<std::int64_t>(5));
  EXPECT_EQ(lib.count("proof_rounds"), 3);
  EXPECT_EQ(lib.text("SELECT group_concat(seq) FROM proof_rounds WHERE applied_ms IS NOT NULL"), "5");
  // The report is stored with the applied round only; rounds 3 and 4 keep their snapshots without
  // one.
  EXPECT_EQ(lib.text("SELECT group_concat(seq) FROM proof_rounds WHERE report_json IS NOT NULL"), "5");
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT last_seq FROM proof_albums"), 5);
  // Only round 5's photo was marked; the others are applied with the empty result.
  EXPECT_EQ(lib.tags_of(2), "Khách thả tim,xanh,Ảnh phóng");
  // Photo 1 was marked only in round 3, which is stored but not applied.
  EXPECT_EQ(lib.tags_of(1), "");
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT rating FROM items WHERE id=2"), 4);
  EXPECT_EQ(r->client, std::optional<std::string>("An"));
  EXPECT_EQ(r->currency, "VND");
  EXPECT_EQ(r->notePhotos, 1u);
  EXPECT_EQ(r->regionPhotos, 1u);
  EXPECT_EQ(r->changed.items, 1u);
  EXPECT_EQ(r->changed.tagsAdded, 3u);
  EXPECT_EQ(r->changed.regionsAdded, 1u);
  EXPECT_EQ(r->changed.notes, 1u);
  // The actor joins the album title and the client's name, so the event log shows whose choice a
  // tag was.
  EXPECT_EQ(lib.text("SELECT actor FROM events WHERE kind='tags_added' LIMIT 1"), "proof:Wedding (An)");

  // A lower seq later never takes last_seq back.
  ASSERT_TRUE(lib.sync({client_round(2, {})}));
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT last_seq FROM proof_albums"), 5);
}

TEST(ProofRoundSync, AnEmptyFetchTouchesNothing) {
  RoundLibrary lib;
  // A dump of the library taken before the call lets the test prove that nothing was written,
  // without naming each table.
  const auto before = dump_library(*lib.db);
  auto r = lib.sync({});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(dump_library(*lib.db), before);
  EXPECT_TRUE(r->fetchedSeqs.empty());
  EXPECT_EQ(r->appliedSeq, std::nullopt);
  EXPECT_EQ(r->client, std::nullopt);
  EXPECT_EQ(r->submittedAt, std::nullopt);
  // The currency and the album's remote id are filled in even though no round supplied them.
  EXPECT_EQ(r->currency, "VND");
  EXPECT_EQ(r->albumRemoteId, std::optional<std::string>(fmt::format("A{}", lib.album_id)));
  EXPECT_TRUE(lib.sidecar_calls.empty());
}

TEST(ProofRoundSync, AnUnknownPickedLabelIsRefusedBeforeAnyWrite) {
  // The album settings name a label that does not exist. The sync has to notice it before storing
  // the round, so the dump must not change.
  RoundLibrary lib(2, R"({"quarn":{"pickedLabel":"Red"}})");
  const auto before = dump_library(*lib.db);
  auto r = lib.sync({client_round(1, {marked(1)})});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid argument: unknown label \"Red\"");
  EXPECT_EQ(dump_library(*lib.db), before);
}

TEST(ProofRoundSync, NotFoundAlbum) {
  RoundLibrary lib;
  // The album is looked up even when there are no rounds, so an unknown id is an error and not an
  // empty report.
  auto r = apply_proof_results(*lib.db, 99, {}, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "not found: proof album 99");
}

TEST(ProofRoundSync, ARoundFetchedAgainShowsTheSnapshotThatWasApplied) {
  RoundLibrary lib;
  ProofSubmission first = client_round(3, {marked(1)});
  ProofSubmission again = client_round(3, {client_photo(1)});
  again.client.displayName = "Bình";
  // The second argument holds the raw snapshot texts, matched to the rounds by position.
  ASSERT_TRUE(lib.sync({first}, {"{\"seq\":3,\"first\":true}"}));
  const auto fetched = lib.scalar<std::int64_t>("SELECT fetched_ms FROM proof_rounds");
  ASSERT_TRUE(lib.sync({again}, {"{\"seq\":3,\"second\":true}"}));
  EXPECT_EQ(lib.text("SELECT snapshot_json FROM proof_rounds"), "{\"seq\":3,\"second\":true}");
  EXPECT_EQ(lib.text("SELECT client_name FROM proof_rounds"), "Bình");
  // A repeated fetch replaces the snapshot and the client name of the row but keeps the time of
  // the first fetch.
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT fetched_ms FROM proof_rounds"), fetched);
  EXPECT_EQ(lib.tags_of(1), "");  // the second fetch took the heart back

  // Two of the same seq in one fetch: the later is applied and is the one shown.
  ASSERT_TRUE(lib.sync({client_round(4, {marked(1)}), client_round(4, {})}, {"{\"a\":1}", "{\"b\":2}"}));
  EXPECT_EQ(lib.text("SELECT snapshot_json FROM proof_rounds WHERE seq=4"), "{\"b\":2}");
  EXPECT_EQ(lib.tags_of(1), "");
}

TEST(ProofRoundSync, TwinsTakeTheResultAndSidecarsComeAfterTheCommit) {
  RoundLibrary lib(2);
  // Item 50 needs both steps: this line makes it a companion of item 1, and the next registers it
  // as a twin of the proof photo, which is what makes it take the result.
  lib.add(ProofItem{.id = 50, .rel_path = "p1.cr3", .companion_of = 1});
  lib.twin(lib.photo_ids[0], 50);
  bool marked_when_written = false;
  // Stands in for the real sidecar writer. It records the ids, looks at the database from inside
  // the call, and returns 7, a count that cannot be confused with the two items.
  ProofSidecarWriter writer = [&](LibraryDb& db, std::span<const std::int64_t> ids) -> Result<std::uint64_t> {
    lib.sidecar_calls.emplace_back(ids.begin(), ids.end());
    // The writer mutex is free here and the round already reads as applied.
    auto applied = db.write([](db::Connection& c) {
      return c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM proof_rounds WHERE applied_ms IS NOT NULL");
    });
    marked_when_written = applied && *applied == 1;
    return std::uint64_t{7};
  };
  auto r = apply_proof_results(*lib.db, lib.album_id, std::vector{client_round(1, {marked(1)})}, {}, {}, writer);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(marked_when_written);
  // One call covers the photo's item and its twin together.
  EXPECT_EQ(lib.sidecar_calls, (std::vector<std::vector<std::int64_t>>{{1, 50}}));
  EXPECT_EQ(lib.tags_of(50), "Khách thả tim,xanh,Ảnh phóng");
  EXPECT_EQ(lib.count("proof_twin_regions"), 1);
  EXPECT_EQ(r->changed.items, 2u);
  EXPECT_EQ(r->changed.tagsAdded, 3u);  // twins count only in items
  EXPECT_EQ(r->xmpWritten, 7u);
  auto last = load_last_proof_report(*lib.db, lib.album_id);
  ASSERT_TRUE(last && *last);
  // The count is known only after the writer returns, and by then the round is already committed.
  // Finding 7 in the stored report shows that it is saved once more afterwards; otherwise the
  // stored report and the returned one would differ.
  EXPECT_EQ((*last)->xmpWritten, 7u);
  EXPECT_EQ(**last, *r);
}

TEST(ProofRoundSync, SidecarsForRealOnlyWhenWritingIsOn) {
  RoundLibrary lib(1);
  // No writer is passed, so the default one runs and follows the library's XMP settings.
  auto off = apply_proof_results(*lib.db, lib.album_id, std::vector{client_round(1, {marked(1)})}, {}, {});
  ASSERT_TRUE(off) << off.error().display();
  EXPECT_EQ(off->xmpWritten, 0u);
  // A sidecar may be named after the stem or after the full file name, so both are checked.
  EXPECT_FALSE(std::filesystem::exists(lib.root / "p1.jpg.xmp") || std::filesystem::exists(lib.root / "p1.xmp"));

  ASSERT_TRUE(store_xmp_settings(*lib.db, XmpSettings{.read = true, .write = true}));
  ProofResultPhoto p = marked(1);
  // A rating other than the 4 of the first round gives the second round a change to write out.
  p.rating = 2;
  auto on = apply_proof_results(*lib.db, lib.album_id, std::vector{client_round(2, {p})}, {}, {});
  ASSERT_TRUE(on) << on.error().display();
  EXPECT_EQ(on->xmpWritten, 1u);
  EXPECT_TRUE(std::filesystem::exists(lib.root / "p1.xmp") || std::filesystem::exists(lib.root / "p1.jpg.xmp"));
}

TEST(ProofRoundSync, UnmatchedRematchedAndServerHashes) {
  RoundLibrary lib(3);
  // p2's item was deleted; its content now lives in item 20. p3's item is gone for good.
  lib.add(ProofItem{.id = 20, .rel_path = "moved/p2.jpg", .quick_hash = "hp2"});
  // Item 2 loses both its hash and its file, so it cannot be mistaken for the photo's content any
  // more.
  lib.sql("UPDATE items SET quick_hash='other' WHERE id=2; UPDATE items SET missing=1 WHERE id=2");
  lib.sql("DELETE FROM items WHERE id=3");
  ProofResultPhoto p1 = client_photo(1);
  // A differing hash from the server is reported and logged, but p1 still matches: it appears
  // neither among the rematched nor among the unmatched photos.
  p1.quickHash = "server-says-otherwise";
  ProofResultPhoto p3 = client_photo(3);
  p3.heart = true;
  // Photo 9 does not belong to the album at all, while p3 belongs to it but has no item left. Both
  // end up as unmatched and neither fails the sync.
  ProofResultPhoto stranger = client_photo(9);
  stranger.rating = 2;
  marlun::testing::WarningLog log;
  auto r = lib.sync({client_round(1, {p1, marked(2), p3, stranger})});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->serverHashMismatch, (std::vector<std::string>{"p1"}));
  EXPECT_TRUE(log.any_starting_with("proof: server quickHash differs from Quarn's, ignored"));
  ASSERT_EQ(r->rematched.size(), 1u);
  EXPECT_EQ(r->rematched[0], (ProofRematch{"p2", 2, 20, "quickHash"}));
  EXPECT_EQ(lib.tags_of(20), "Khách thả tim,xanh,Ảnh phóng");
  // The new link is stored on the proof photo as well, not just mentioned in the report.
  EXPECT_EQ(lib.scalar<std::int64_t>(fmt::format("SELECT item_id FROM proof_photos WHERE id={}", lib.photo_ids[1])),
            20);
  ASSERT_EQ(r->unmatched.size(), 2u);
  EXPECT_EQ(r->unmatched[0].photoId, "p3");
  EXPECT_EQ(r->unmatched[1], (ProofUnmatched{"p9", 9, "p9.jpg"}));
}

TEST(ProofRoundSync, StudioWinsKeepsAChangedRatingAndReportsTheConflict) {
  RoundLibrary lib(1);
  ProofResultPhoto p = client_photo(1);
  p.rating = 4;
  ASSERT_TRUE(lib.sync({client_round(1, {p})}));
  // The round before left 4 as the applied rating. Changing the item to 2 makes it differ from
  // that, which is how an edit by the studio is recognised.
  lib.sql("UPDATE items SET rating=2 WHERE id=1");
  p.rating = 5;
  auto studio = lib.sync({client_round(2, {p})});
  ASSERT_TRUE(studio);
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT rating FROM items WHERE id=1"), 2);
  ASSERT_EQ(studio->conflicts.size(), 1u);
  // The conflict shows both sides, the 2 that was kept and the 5 the client asked for, together
  // with who won.
  EXPECT_EQ(studio->conflicts[0], (ProofConflict{1, "p1.jpg", "rating", 2, 5, "studio"}));

  // Taking the client's stars afterwards.
  auto taken = resolve_proof_conflicts(*lib.db, lib.album_id, std::vector<std::int64_t>{1}, lib.counting_sidecars());
  ASSERT_TRUE(taken) << taken.error().display();
  EXPECT_EQ(*taken, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT rating FROM items WHERE id=1"), 5);
  // An empty optional means all photos. The item now has the client's 5, so no conflict is left
  // and no id is returned.
  auto again = resolve_proof_conflicts(*lib.db, lib.album_id, std::nullopt, lib.counting_sidecars());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

// A trigger makes one kind of write of the round fail; the library must be
// exactly as before, rounds included, and the next sync applies the round once.
TEST(ProofRoundSyncFaults, AFailedWriteOfAnyKindLeavesTheLibraryAsItWas) {
  struct Case {
    const char* what;
    const char* trigger;
  };
  // Each trigger hits a different write of the sync, from storing the round to marking it applied,
  // so the rollback is tried at early and late steps alike.
  const Case cases[] = {
      {"round", "BEFORE INSERT ON proof_rounds"},
      {"tag", "BEFORE INSERT ON item_tags"},
      {"comment", "BEFORE INSERT ON comments"},
      {"region", "BEFORE INSERT ON proof_regions"},
      {"twin region", "BEFORE INSERT ON proof_twin_regions"},
      {"applied state", "BEFORE UPDATE OF applied_tags_json ON proof_photos"},
      {"twin applied state", "BEFORE UPDATE OF applied_tags_json ON proof_photo_twins"},
      {"last_seq", "BEFORE UPDATE OF last_seq ON proof_albums"},
      {"applied mark", "BEFORE UPDATE OF applied_ms ON proof_rounds"},
  };
  for (const Case& c : cases) {
    RoundLibrary lib(3);
    lib.add(ProofItem{.id = 50, .rel_path = "p1.cr3", .companion_of = 1});
    lib.twin(lib.photo_ids[0], 50);
    // A first round without marks gives the album earlier state, so the rollback has to return to
    // that and not to an empty album. It changes no item, which is why sidecar_calls can still be
    // empty further down.
    ASSERT_TRUE(lib.sync({client_round(1, {client_photo(1)})}));
    const std::vector rounds{client_round(2, {marked(1), marked(2)}), client_round(3, {marked(1), marked(3)})};
    // The dump is taken before the trigger exists, and the trigger is dropped before the second
    // dump, so it cannot show up as a difference.
    const auto before = dump_library(*lib.db);
    // RAISE(ABORT) makes the matching statement fail with the text "injected", which the test then
    // looks for to be sure that this failure and no other stopped the sync.
    lib.sql(fmt::format("CREATE TRIGGER fail_round {} BEGIN SELECT RAISE(ABORT, 'injected'); END", c.trigger));
    auto failed = lib.sync(rounds);
    ASSERT_FALSE(failed) << c.what;
    EXPECT_NE(failed.error().display().find("injected"), std::string::npos) << c.what << failed.error().display();
    lib.sql("DROP TRIGGER fail_round");
    EXPECT_EQ(dump_library(*lib.db), before) << c.what;
    // Sidecars come after the commit, so a round that was rolled back must not have touched any
    // file.
    EXPECT_TRUE(lib.sidecar_calls.empty()) << c.what;

    auto ok = lib.sync(rounds);
    ASSERT_TRUE(ok) << c.what << ": " << ok.error().display();
    // Round 1 from the start plus rounds 2 and 3: the failed attempt left no rows behind that
    // would clash with the repeat.
    EXPECT_EQ(lib.count("proof_rounds"), 3) << c.what;
    EXPECT_EQ(lib.tags_of(1), "Khách thả tim,xanh,Ảnh phóng") << c.what;
    EXPECT_EQ(lib.tags_of(50), "Khách thả tim,xanh,Ảnh phóng") << c.what;
    // Photo 2 was marked only in round 2, and round 3 is the one applied.
    EXPECT_EQ(lib.tags_of(2), "") << c.what;
    // A marked photo carries two texts, its own note and the one on its region, and each gives one
    // comment. A higher count would mean that the failed attempt or round 2 had left some behind.
    EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM comments WHERE item_id=1"), 2) << c.what;
    // One region each for photos 1 and 3. Regions on the twin are kept in proof_twin_regions and
    // do not count here.
    EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM proof_regions WHERE removed=0"), 2) << c.what;
    EXPECT_EQ(lib.scalar<std::int64_t>("SELECT last_seq FROM proof_albums"), 3) << c.what;
  }
}

TEST(ProofRoundSync, AFailedSidecarWriteIsOnlyAWarning) {
  RoundLibrary lib(1);
  marlun::testing::WarningLog log;
  ProofSidecarWriter failing = [](LibraryDb&, std::span<const std::int64_t>) -> Result<std::uint64_t> {
    return fail(CoreError::invalid_argument("disk full"));
  };
  // The writer fails after the commit, when the round can no longer be undone. The call therefore
  // succeeds with a count of 0, logs a warning, and leaves the round marked as applied.
  auto r = apply_proof_results(*lib.db, lib.album_id, std::vector{client_round(1, {marked(1)})}, {}, {}, failing);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->xmpWritten, 0u);
  EXPECT_TRUE(log.any_starting_with("proof: XMP write failed"));
  EXPECT_EQ(lib.text("SELECT group_concat(seq) FROM proof_rounds WHERE applied_ms IS NOT NULL"), "1");
}

TEST(ProofConflicts, ClientStarsForChosenPhotosAndTheirTwins) {
  RoundLibrary lib(3);
  lib.add(ProofItem{.id = 50, .rel_path = "p2.cr3"});
  // Item 50 is a twin of the second photo without being a companion, so the twin link alone must
  // be enough for it to take the stars.
  lib.twin(lib.photo_ids[1], 50);
  // No applied round: nothing to take, nothing written.
  auto none = resolve_proof_conflicts(*lib.db, lib.album_id, std::nullopt, lib.counting_sidecars());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  ProofResultPhoto p1 = client_photo(1), p2 = client_photo(2), p3 = client_photo(3);
  p1.rating = 7;
  p2.rating = 3;
  // Under this policy the client's stars are not taken over into the items, which leaves the calls
  // below something to resolve.
  ASSERT_TRUE(lib.sync({client_round(1, {p1, p2, p3})}, {}, ProofApplyPolicy{false, false}));
  // Choosing only the twin selects its photo: the photo's item and the twin take the stars.
  auto twin_only =
      resolve_proof_conflicts(*lib.db, lib.album_id, std::vector<std::int64_t>{50}, lib.counting_sidecars());
  ASSERT_TRUE(twin_only) << twin_only.error().display();
  EXPECT_EQ(*twin_only, (std::vector<std::int64_t>{2, 50}));
  auto all = resolve_proof_conflicts(*lib.db, lib.album_id, std::nullopt, lib.counting_sidecars());
  ASSERT_TRUE(all);
  // Photo 2 was settled by the call before and photo 3 has no stars from the client, so only item
  // 1 remains.
  EXPECT_EQ(*all, (std::vector<std::int64_t>{1}));
  // The client's 7 is above the highest rating and is cut to 5. The applied rating checked below
  // holds the same 5, so the photo does not look edited by the studio at the next round.
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT rating FROM items WHERE id=1"), 5);
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT rating FROM items WHERE id=3"), 0);
  EXPECT_EQ(
      lib.scalar<std::int64_t>(fmt::format("SELECT applied_rating FROM proof_photos WHERE id={}", lib.photo_ids[0])),
      5);
  // Only calls that changed an item reach the sidecar writer; the one made before any round was
  // applied left no entry.
  EXPECT_EQ(lib.sidecar_calls, (std::vector<std::vector<std::int64_t>>{{2, 50}, {1}}));

  // An empty list chooses no photo, unlike an empty optional, which chooses all of them.
  auto empty_list =
      resolve_proof_conflicts(*lib.db, lib.album_id, std::vector<std::int64_t>{}, lib.counting_sidecars());
  ASSERT_TRUE(empty_list);
  EXPECT_TRUE(empty_list->empty());

  // A repeated key leaves it open which value counts, so the snapshot is refused. The error
  // appears although all stars are already settled, since the snapshot is read before anything is
  // compared.
  lib.sql("UPDATE proof_rounds SET snapshot_json='{\"seq\":1,\"seq\":1}'");
  auto damaged = resolve_proof_conflicts(*lib.db, lib.album_id, std::nullopt, lib.counting_sidecars());
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().display().starts_with("invalid argument: round snapshot: duplicate field `seq`"))
      << damaged.error().display();
}
