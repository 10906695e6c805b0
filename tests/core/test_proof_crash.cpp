// A round sync killed at random moments leaves a sound library in which
// each round is whole or absent, and a re-run brings every client mark in
// exactly once with the newest round as the applied one.
#include <csignal>
#include <random>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/proof/round_sync.hpp"
#include "tests/core/proof_rounds_fixture.hpp"
#include "tests/support/self_child.hpp"

using namespace marlun;

namespace {

// The count also fixes the expected numbers. A fifth of 2,000 is exactly 400, so each round tags
// 400 photos, and tags left over from an earlier round would push the count above that.
constexpr int kPhotos = 2000;
constexpr std::string_view kHeartTag = "Kh\u00e1ch th\u1ea3 tim";

// Builds a round from its number alone, so the child that syncs it and the parent that checks it
// need not exchange its content. Adding seq moves the marks to other photos: photo 1 is hearted in
// round 2 (3 % 3 is 0) but not in round 3, so a sync has to withdraw marks as well as add them.
ProofSubmission generated_round(std::int64_t seq) {
  ProofSubmission s;
  s.seq = seq;
  s.client = ProofClientRef{"c", "An"};
  for (int i = 1; i <= kPhotos; ++i) {
    ProofResultPhoto p;
    p.photoId = fmt::format("p{}", i);
    p.quarnItemId = i;
    p.heart = (i + seq) % 3 == 0;
    p.print = (i + seq) % 7 == 0;
    if ((i + seq) % 5 == 0) p.tags = {"Xanh"};
    if ((i + seq) % 11 == 0) p.note = fmt::format("note {} of round {}", i, seq);
    // The region id depends on the photo only, the place on the round. Photo 12 carries r12 in
    // rounds 1 and 14, at x 0.1 and then 0.4.
    if ((i + seq) % 13 == 0)
      p.regions = {ProofRegion{.id = fmt::format("r{}", i), .x = 0.1 * static_cast<double>(seq % 5), .w = 0.2}};
    s.photos.push_back(std::move(p));
  }
  return s;
}

// Totals of one round's marks, filled either from a submission or from the database so that the
// two can be compared field by field.
struct Expected {
  std::int64_t hearts = 0, notes = 0, regions = 0, tagged = 0;
};
Expected expected_of(const ProofSubmission& s) {
  Expected e;
  for (const ProofResultPhoto& p : s.photos) {
    e.hearts += proof_photo_hearted(p);
    e.notes += !p.note.empty();
    e.regions += static_cast<std::int64_t>(p.regions.size());
    e.tagged += !p.tags.empty();
  }
  return e;
}

// Counts what the library holds now, without regard to rounds, so marks of an older round that
// were not withdrawn show up as a surplus. Regions flagged as removed are left out, and so are
// proof comments that have an x position.
Result<Expected> found_in(db::Connection& c) {
  Expected e;
  e.hearts = TRY(c.query_scalar<std::int64_t>(
      "SELECT COUNT(*) FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE t.name=?", kHeartTag));
  e.notes = TRY(c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM comments WHERE source='proof' AND x IS NULL"));
  e.regions = TRY(c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM proof_regions WHERE removed=0"));
  e.tagged = TRY(c.query_scalar<std::int64_t>(
      "SELECT COUNT(*) FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE t.name='Xanh'"));
  return e;
}

// Syncs rounds from args[1] on into the library args[0] until killed: one
// number on descriptor 3 as it starts (args[1] - 1), then each round's as it commits.
MARLUN_CHILD_ROLE(sync_rounds_until_killed) {
  // The loop below has no end of its own. The child stops by the kill or by exit code: 2 if the
  // library does not open, 3 if a sync fails, 4 if the pipe write falls short.
  const std::int64_t base = std::stoll(args.at(1));
  auto db = open_library(args.at(0));
  if (!db) return 2;
  const std::int64_t started = base - 1;
  if (write(3, &started, sizeof started) != sizeof started) return 4;
  const auto none = [](LibraryDb&, std::span<const std::int64_t>) -> Result<std::uint64_t> { return 0; };
  for (std::int64_t seq = base;; ++seq) {
    const std::vector rounds{generated_round(seq)};
    if (!apply_proof_results(**db, 1, rounds, {}, {}, none)) return 3;
    // Written only after the sync has returned, so an acknowledged round is a committed one. A
    // pipe write this small is atomic, so the kill cannot leave half a number for the parent to
    // read.
    if (write(3, &seq, sizeof seq) != sizeof seq) return 4;
  }
}

}  // namespace

TEST(ProofCrash, KilledRoundSyncLeavesEachRoundWholeOrAbsent) {
  marlun::testing::RoundLibrary lib(0);
  // 2,000 photos, item 1's file since moved to item 5000 (a rematch on the first round).
  auto made = lib.db->write_transaction([&](db::Connection& c) -> Status {
    for (int i = 1; i <= kPhotos; ++i) {
      TRY(
          c.execute("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,quick_hash) "
                    "VALUES(?,?,?,?,'jpg',10,0,0,?)",
                    i, lib.folder_id, fmt::format("p{}.jpg", i), fmt::format("p{}.jpg", i),
                    i == 1 ? std::string("changed") : fmt::format("hp{}", i)));
      TRY(
          c.execute("INSERT INTO proof_photos(album_id,item_id,remote_id,quick_hash,file_name,sort_order,state,"
                    "updated_ms,base_rating) VALUES(?,?,?,?,?,?,'done',1,0)",
                    lib.album_id, i, fmt::format("p{}", i), fmt::format("hp{}", i), fmt::format("p{}.jpg", i), i));
    }
    // Photo p1 still records the hash hp1, but item 1 now has another one and item 5000 carries
    // hp1. The sync must therefore point p1 at item 5000, which the final check reads back.
    TRY(
        c.execute("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,quick_hash) "
                  "VALUES(5000,?,'moved/p1.jpg','p1.jpg','jpg',10,0,0,'hp1')",
                  lib.folder_id));
    return {};
  });
  ASSERT_TRUE(made) << made.error().display();
  const auto path = lib.path();
  lib.db.reset();

  // The fixed seed repeats the same series of delays. Where in a sync each kill lands still
  // depends on the speed of the machine.
  std::mt19937 rng(20261228);
  // Carried across the trials: all 20 kills hit the same library, each trial going on from the
  // newest round found by the one before.
  std::int64_t next_seq = 1;
  for (int trial = 0; trial < 20; ++trial) {
    const std::int64_t base = next_seq;
    auto pipe = marlun::testing::Pipe::make();
    ASSERT_TRUE(pipe);
    marlun::testing::Child child = marlun::testing::start_child_role(
        "sync_rounds_until_killed", {path.string(), std::to_string(base)},
        {.pass_fds = {pipe->write.get()}, .what = fmt::format("trial {}'s round sync", trial)});
    ASSERT_TRUE(child.started()) << child.error();
    // The parent must drop its copy of the write end. While it stayed open, the reads after the
    // kill would never see the end of the pipe and would wait for their deadline.
    pipe->write.reset();
    const int acks = pipe->read.get();
    const auto ack = [&](std::int64_t& seq) {
      return marlun::testing::read_by(acks, &seq, sizeof seq,
                                      marlun::testing::SpawnClock::now() + std::chrono::minutes(1));
    };
    std::int64_t acked = base - 1, seq = 0;
    // The kill's moment counts from the child's start of work.
    ASSERT_EQ(ack(seq).got, sizeof seq) << child.what() << " did not start";
    // The first trial waits for one committed round before its seeded delay:
    // on a loaded machine every delay could otherwise end before the first.
    if (trial == 0) {
      // A read that is short but not late leaves acked as it was. A child that ended by itself is
      // then reported by the SIGKILL check below.
      const auto first = ack(seq);
      ASSERT_FALSE(first.late) << child.what() << ": no round committed within a minute";
      if (first.got == sizeof seq) acked = seq;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 2500)(rng)));
    // Numbers written before the kill stay in the pipe, so they are drained afterwards and the
    // last one read is the highest acknowledged round.
    auto ended = child.kill();
    ASSERT_TRUE(ended) << ended.error();
    while (ack(seq).got == sizeof seq) acked = seq;
    ASSERT_TRUE(ended->killed_by(SIGKILL)) << "the child " << ended->text();

    auto db = open_library(path);
    ASSERT_TRUE(db) << db.error().display();
    auto check = (*db)->read([&](db::Connection& c) -> Status {
      EXPECT_EQ(TRY(c.query_scalar<std::string>("PRAGMA integrity_check")), "ok");
      auto fk = TRY(c.prepare("PRAGMA foreign_key_check"));
      EXPECT_FALSE(TRY(fk.step())) << "foreign key violation after trial " << trial;
      fk.reset();
      // With no round stored this gives 0, which equals acked when the first base, 1, got no round
      // through.
      const auto newest = TRY(c.query_scalar<std::int64_t>("SELECT COALESCE(MAX(seq), 0) FROM proof_rounds"));
      // One sync may have committed before its acknowledgement was written.
      EXPECT_TRUE(newest == acked || newest == acked + 1) << newest << " after ack " << acked;
      EXPECT_EQ(TRY(c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM proof_rounds WHERE applied_ms IS NULL")), 0);
      EXPECT_EQ(TRY(c.query_scalar<std::int64_t>("SELECT last_seq FROM proof_albums WHERE id=1")), newest);
      if (newest > 0) {
        const Expected want = expected_of(generated_round(newest));
        const Expected got = TRY(found_in(c));
        EXPECT_EQ(got.hearts, want.hearts) << "round " << newest;
        EXPECT_EQ(got.notes, want.notes) << "round " << newest;
        EXPECT_EQ(got.regions, want.regions) << "round " << newest;
        EXPECT_EQ(got.tagged, want.tagged) << "round " << newest;
      }
      // Counts from the database, not from the acknowledgements: with acked at 6 and round 7
      // committed, the next trial starts at 8.
      next_seq = newest + 1;
      return {};
    });
    ASSERT_TRUE(check) << check.error().display();
  }

  auto db = open_library(path);
  ASSERT_TRUE(db);
  const std::int64_t last = next_seq - 1;
  ASSERT_GT(last, 0) << "no trial got as far as one round";
  RecordProperty("rounds_committed", static_cast<int>(last));
  // The last round is already in the library. Applying it again must leave the same counts, not
  // doubled ones.
  const std::vector rounds{generated_round(last)};
  ASSERT_TRUE(apply_proof_results(**db, 1, rounds, {}, {}, {}));
  auto final_check = (*db)->read([&](db::Connection& c) -> Status {
    const Expected want = expected_of(rounds[0]);
    const Expected got = TRY(found_in(c));
    EXPECT_EQ(got.hearts, want.hearts);
    EXPECT_EQ(got.notes, want.notes);
    EXPECT_EQ(got.regions, want.regions);
    EXPECT_EQ(got.tagged, want.tagged);
    EXPECT_EQ(TRY(c.query_scalar<std::int64_t>("SELECT item_id FROM proof_photos WHERE remote_id='p1'")), 5000);
    EXPECT_EQ(
        TRY(c.query_scalar<std::int64_t>(
            "SELECT seq FROM proof_rounds WHERE applied_ms IS NOT NULL ORDER BY applied_ms DESC, seq DESC LIMIT 1")),
        last);
    return {};
  });
  ASSERT_TRUE(final_check) << final_check.error().display();
}
