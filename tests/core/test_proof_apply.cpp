// Writing one client result onto one item: ratings by the conflict policy,
// the picked tag and label, client tags owned by proofing only when it added
// them, notes and regions, and the matching of a proof photo to its item.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/proof/apply.hpp"
#include "tests/core/proof_fixture.hpp"
#include "tests/support/warning_log.hpp"

using namespace marlun;
using marlun::testing::ProofItem;
using marlun::testing::ProofLibrary;

namespace {

// Every test builds its own ApplyLib, so row counts and event counts start from a fresh library
// holding items 1 and 2 and one album.
struct ApplyLib : ProofLibrary {
  std::int64_t album_id = 0;
  ApplyLib() {
    add(1, "a.jpg");
    add(2, "b.jpg");
    album_id = album();
  }

  // The options are filled by position, so their order must follow the struct's members.
  // client_tags is the list the album offers, and client tags are checked against it. The label
  // test sets pickedLabel on its own copy.
  ProofApplyContext ctx(ProofApplyPolicy policy = {}) const {
    ProofApplyContext c;
    c.actor = "proof:Album";
    c.options = ProofQuarnOpts{"Kh\u00e1ch th\u1ea3 tim", std::nullopt, "\u1ea2nh ph\u00f3ng", true};
    c.policy = policy;
    c.album_id = album_id;
    c.seq = 1;
    c.now_ms = 1000;
    c.client_tags = {"xanh", "\u0111\u1ecf"};
    return c;
  }

  // The outcome is the return value of the call under test, while the counters come back through
  // its last argument. If the write fails, outcome stays default.
  struct Run {
    ProofApplyOutcome outcome;
    ProofChanged changed;
  };
  // The state is updated in place, so passing the same object again plays the next round for that
  // item. The file name is "a.jpg" whichever item is given.
  Run apply(const ProofResultPhoto& photo, ProofAppliedState& state, const ProofApplyContext& c, std::int64_t item = 1,
            bool twin = false) {
    Run run;
    auto r = db->write_transaction([&](db::Connection& conn) -> Result<ProofApplyOutcome> {
      return apply_result_to_item(conn, c, item, "a.jpg", state, photo, twin, run.changed);
    });
    // EXPECT and not ASSERT, because a fatal assertion needs a void function and this one returns
    // a value.
    EXPECT_TRUE(r) << r.error().display();
    if (r) run.outcome = *r;
    return run;
  }
  Run apply(const ProofResultPhoto& photo, ProofAppliedState& state, std::int64_t item = 1) {
    return apply(photo, state, ctx(), item);
  }

  // group_concat over no rows gives NULL, so COALESCE turns an untagged item into "". The inner
  // ORDER BY gives the expected strings a fixed order.
  std::string tags_of(std::int64_t item) {
    return text(
        fmt::format("SELECT COALESCE(group_concat(name, ','), '') FROM (SELECT t.name FROM item_tags it "
                    "JOIN tags t ON t.id=it.tag_id WHERE it.item_id={} ORDER BY t.name)",
                    item));
  }
  std::int64_t rating_of(std::int64_t item) {
    return scalar<std::int64_t>(fmt::format("SELECT rating FROM items WHERE id={}", item));
  }
  // Counts over the whole library, not per item.
  std::int64_t events(std::string_view kind) {
    return scalar<std::int64_t>(fmt::format("SELECT COUNT(*) FROM events WHERE kind='{}'", kind));
  }
};

ProofResultPhoto rated(std::int64_t stars) {
  ProofResultPhoto p;
  p.rating = stars;
  return p;
}

}  // namespace

// A current rating that differs from the applied one is taken as the studio's own change. With
// applied 4, current 2 and client 5, the policy chooses: the studio keeps 2, or the client's 5 is
// written. With current still 4 there is no conflict, and the client's value or the base goes on.
TEST(ProofApplyRating, TableOverBaseAppliedCurrentClientAndPolicy) {
  struct Case {
    const char* what;
    // nullopt means nothing is remembered yet. The base is what a withdrawn rating returns to, and
    // applied is what proofing last wrote.
    std::optional<std::int64_t> base, applied;
    std::int64_t current, client;
    ProofApplyPolicy policy;
    std::int64_t want_rating;
    // When the studio's rating is kept, applied stays at 4 and does not move to 2, so the
    // difference is still visible in the next round.
    std::optional<std::int64_t> want_applied;
    std::optional<std::string> kept;  // the conflict, if any
  };
  // By position, the first flag lets the client win a conflict and the second turns ratings on.
  const ProofApplyPolicy studio{false, true}, client{true, true}, off{false, false};
  // A conflict is expected only where both sides hold different stars. Agreeing on 2, or a client
  // value of 0, leaves the studio's 2 without one. Client values above 5 are cut to 5 and negative
  // ones count as no rating.
  const Case cases[] = {
      {"no memory: the client's stars go on", std::nullopt, std::nullopt, 0, 3, studio, 3, 3, std::nullopt},
      {"7 is 5 stars", 1, std::nullopt, 1, 7, studio, 5, 5, std::nullopt},
      {"studio changed 4 to 2, client says 5: kept", 1, 4, 2, 5, studio, 2, 4, "studio"},
      {"the same under client wins", 1, 4, 2, 5, client, 5, 5, "client"},
      {"studio changed, client agrees", 1, 4, 2, 2, studio, 2, 4, std::nullopt},
      {"studio changed, client withdrew", 1, 4, 2, 0, studio, 2, 4, std::nullopt},
      {"a withdrawn rating restores the base", 1, 4, 4, 0, studio, 1, 1, std::nullopt},
      {"ratings off", 1, 4, 2, 5, off, 2, 4, std::nullopt},
      {"negative is none", 3, std::nullopt, 3, -2, studio, 3, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    ApplyLib lib;
    // Set by plain SQL, which adds no rating event, so the event count below comes from the apply
    // call alone.
    lib.sql(fmt::format("UPDATE items SET rating={} WHERE id=1", c.current));
    ProofAppliedState state;
    state.base_rating = c.base;
    state.applied_rating = c.applied;
    auto run = lib.apply(rated(c.client), state, lib.ctx(c.policy));
    EXPECT_EQ(lib.rating_of(1), c.want_rating) << c.what;
    EXPECT_EQ(state.applied_rating, c.want_applied) << c.what;
    EXPECT_EQ(run.outcome.conflict ? std::optional(run.outcome.conflict->kept) : std::nullopt, c.kept) << c.what;
    if (run.outcome.conflict) {
      EXPECT_EQ(run.outcome.conflict->studio, c.current) << c.what;
      // The conflict reports the client's stars after the cut to 5, not the raw number sent.
      EXPECT_EQ(run.outcome.conflict->client, std::min<std::int64_t>(c.client, 5)) << c.what;
      EXPECT_EQ(run.outcome.conflict->field, "rating");
      EXPECT_EQ(run.outcome.conflict->fileName, "a.jpg");
    }
    // Counter, sidecar flag and event must all follow a real change of the stored value. A kept
    // conflict is reported but writes nothing, so all three stay unset.
    const bool changed = c.want_rating != c.current;
    EXPECT_EQ(run.changed.ratings, changed ? 1u : 0u) << c.what;
    EXPECT_EQ(run.outcome.xmp, changed) << c.what;
    EXPECT_EQ(lib.events("rating"), changed ? 1 : 0) << c.what;
  }
}

TEST(ProofApplyTags, PickedTagIsOwnedOnlyWhenProofingLinkedIt) {
  ApplyLib lib;
  ProofAppliedState state;
  ProofResultPhoto heart;
  heart.heart = true;
  auto first = lib.apply(heart, state);
  EXPECT_EQ(lib.tags_of(1), "Kh\u00e1ch th\u1ea3 tim");
  EXPECT_TRUE(state.applied_picked);
  EXPECT_EQ(first.changed.tagsAdded, 1u);
  // An explicit heart of false outweighs picked = true, so this round counts as a withdrawal and
  // takes the tag off again.
  auto unpick = lib.apply(ProofResultPhoto{.picked = true, .heart = false}, state);  // heart decides
  EXPECT_EQ(lib.tags_of(1), "");
  EXPECT_FALSE(state.applied_picked);
  EXPECT_EQ(unpick.changed.tagsRemoved, 1u);

  // A tag already there by hand: proofing marks the pick but counts no addition.
  ASSERT_TRUE(
      add_tags_to_items(*lib.db, std::vector<std::int64_t>{2}, std::vector<std::string>{"kh\u00e1ch th\u1ea3 tim"}));
  // Item 2 needs its own state, since the first one holds the memory of item 1. Its hand-made tag
  // differs from the option in letter case only and still matches. A like alone is enough for a
  // pick.
  ProofAppliedState other;
  auto by_hand = lib.apply(ProofResultPhoto{.liked = true}, other, 2);
  EXPECT_TRUE(other.applied_picked);
  EXPECT_TRUE(by_hand.outcome.xmp);
  EXPECT_EQ(by_hand.changed.tagsAdded, 0u);
}

// The first tag matches the offered one after trimming and without regard to case, and keeps the
// client's spelling. "xanh" finds the existing "XANH" and adds nothing, and the tag holding only a
// direction control yields no tag. With the print tag, which need not be in client_tags, that
// makes two additions.
TEST(ProofApplyTags, ClientTagsAreOwnedOnlyWhenAddedAndLimitedToTheAlbumsOwn) {
  ApplyLib lib;
  ASSERT_TRUE(add_tags_to_items(*lib.db, std::vector<std::int64_t>{1}, std::vector<std::string>{"XANH"}));
  // The log has to exist before the apply call to catch its warning.
  marlun::testing::WarningLog log;
  ProofAppliedState state;
  ProofResultPhoto p;
  p.tags = {" \u0110\u1ecf\t", "xanh", "spam-tag", "\u202e"};
  p.print = true;
  auto run = lib.apply(p, state);
  // "XANH" was the studio's: not proofing's, so never removed by it.
  EXPECT_EQ(lib.tags_of(1), "XANH,\u0110\u1ecf,\u1ea2nh ph\u00f3ng");
  EXPECT_EQ(state.applied_tags, (std::vector<std::string>{"\u0110\u1ecf", "\u1ea2nh ph\u00f3ng"}));
  EXPECT_EQ(run.changed.tagsAdded, 2u);
  EXPECT_TRUE(log.any_starting_with("proof: client tag not offered by the album, dropped"));
  // A dropped tag must not even leave a row in the tags table, not just no link to the item.
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM tags WHERE name='spam-tag'"), 0);

  // An empty result withdraws exactly the names held in applied_tags, two here, and clears that
  // list.
  auto again = lib.apply(ProofResultPhoto{}, state);
  EXPECT_EQ(lib.tags_of(1), "XANH");
  EXPECT_EQ(again.changed.tagsRemoved, 2u);
  EXPECT_TRUE(state.applied_tags.empty());
}

TEST(ProofApplyLabel, PickedLabelGoesOnlyOnUnlabelledItemsAndLeavesOnlyItsOwn) {
  ApplyLib lib;
  auto c = lib.ctx();
  c.options.pickedLabel = "red";
  lib.sql("UPDATE items SET label='blue' WHERE id=2");
  ProofAppliedState a, b;
  lib.apply(ProofResultPhoto{.picked = true}, a, c, 1);
  lib.apply(ProofResultPhoto{.picked = true}, b, c, 2);
  EXPECT_EQ(lib.text("SELECT label FROM items WHERE id=1"), "red");
  EXPECT_EQ(lib.text("SELECT label FROM items WHERE id=2"), "blue");
  EXPECT_EQ(a.applied_label, std::optional<std::string>("red"));
  // The label is now "green" while the state remembers "red", so the withdrawal below leaves the
  // label alone and only forgets the remembered value.
  lib.sql("UPDATE items SET label='green' WHERE id=1");  // the studio's change
  lib.apply(ProofResultPhoto{}, a, c, 1);
  EXPECT_EQ(lib.text("SELECT label FROM items WHERE id=1"), "green");
  EXPECT_EQ(a.applied_label, std::nullopt);
}

TEST(ProofApplyNote, NoteCommentFollowsTheCleanedNote) {
  ApplyLib lib;
  ProofAppliedState state;
  ProofResultPhoto p;
  p.note = "\n  a\tb\u202ec \n";
  auto first = lib.apply(p, state);
  EXPECT_EQ(state.applied_note, "a bc");
  // Fatal, because the id is dereferenced in the next query.
  ASSERT_TRUE(state.note_comment_id);
  // x IS NULL tells the note's comment from a region's comment, which carries a position.
  EXPECT_EQ(lib.text(fmt::format("SELECT text FROM comments WHERE id={} AND source='proof' AND x IS NULL",
                                 *state.note_comment_id)),
            "a bc");
  EXPECT_EQ(first.changed.notes, 1u);
  EXPECT_FALSE(first.outcome.xmp);  // a note is not in the sidecar

  auto same = lib.apply(p, state);
  EXPECT_EQ(same.changed.notes, 0u);
  // A note of blanks cleans to "" and so counts as withdrawn: the comment is deleted, and that
  // deletion counts as a note change too.
  p.note = "   ";
  auto blank = lib.apply(p, state);
  EXPECT_EQ(blank.changed.notes, 1u);
  EXPECT_EQ(state.note_comment_id, std::nullopt);
  EXPECT_EQ(state.applied_note, "");
  EXPECT_EQ(lib.count("comments"), 0);
  // One event of each kind over three rounds shows that the repeated note wrote nothing.
  EXPECT_EQ(lib.events("comment_added"), 1);
  EXPECT_EQ(lib.events("comment_deleted"), 1);
}

TEST(ProofApplyRegions, CoordinatesAndShapes) {
  struct Case {
    double in, want;
  };
  // Values are rounded to four decimals and held within 0 to 1. Infinity gives 0 and not 1, so it
  // is not simply clamped. 0.00005 is half a step and rounds up to 0.0001. The comparison is
  // exact, so the result must be the same double as the literal.
  const Case cases[] = {
      {0.123456, 0.1235}, {1.7, 1}, {-0.2, 0}, {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), 0},
      {0.00005, 0.0001}};
  for (const Case& c : cases) EXPECT_EQ(normalize_region_coordinate(c.in), c.want) << c.in;
  // Shape names are case-sensitive, and one that is not recognised falls back to "ellipse".
  EXPECT_EQ(normalize_client_region(ProofRegion{.shape = "RECT"}).shape, "ellipse");
  EXPECT_EQ(normalize_client_region(ProofRegion{.shape = "rect"}).shape, "rect");
  EXPECT_EQ(normalize_client_region(ProofRegion{.createdBy = {"c", " "}}).author, std::nullopt);
}

TEST(ProofApplyRegions, ARegionOverFourRounds) {
  ApplyLib lib;
  ProofAppliedState state;
  ProofResultPhoto p;
  // The second region has an empty id and is skipped, so only r1 is counted. The empty note of r1
  // stays empty in its own row, while its comment gets the fallback text.
  p.regions = {ProofRegion{.id = "r1", .x = 0.1, .y = 0.2, .w = 0.3, .h = 0.4, .note = ""},
               ProofRegion{.id = "", .x = 0.5}};
  auto add = lib.apply(p, state);
  EXPECT_EQ(add.changed.regionsAdded, 1u);
  EXPECT_EQ(lib.text("SELECT text FROM comments"), std::string(kRegionCommentFallback));
  EXPECT_EQ(lib.text("SELECT note FROM proof_regions WHERE remote_id='r1'"), "");

  auto same = lib.apply(p, state);
  EXPECT_EQ(same.changed, ProofChanged{});
  EXPECT_FALSE(same.outcome.changed);

  // A move updates the existing comment in place, so the count stays at one.
  p.regions[0].x = 0.15;
  auto moved = lib.apply(p, state);
  EXPECT_EQ(moved.changed.regionsUpdated, 1u);
  EXPECT_EQ(lib.count("comments"), 1);
  EXPECT_EQ(lib.scalar<double>("SELECT x FROM comments"), 0.15);

  // Copied before the clear, so that the last round can send the same region again.
  const auto kept = p.regions;
  // A region absent from the result counts as removed. Its comment is deleted, but its row stays,
  // marked removed.
  p.regions.clear();
  auto removed = lib.apply(p, state);
  EXPECT_EQ(removed.changed.regionsRemoved, 1u);
  EXPECT_EQ(lib.count("comments"), 0);
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT removed FROM proof_regions WHERE remote_id='r1'"), 1);

  // The returning id finds its marked row and revives it, so this is an update and not an
  // addition, though the comment has to be there again.
  p.regions = kept;
  auto back = lib.apply(p, state);
  EXPECT_EQ(back.changed.regionsUpdated, 1u);
  EXPECT_EQ(back.changed.regionsAdded, 0u);
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT removed FROM proof_regions WHERE remote_id='r1'"), 0);
  EXPECT_EQ(lib.count("comments"), 1);
}

TEST(ProofApplyRegions, ARegionIdHeldByAnotherAlbumIsSkipped) {
  ApplyLib lib;
  const std::int64_t other = lib.album();
  // Puts r1 under the other album on item 2, with x at 0.5, so a takeover would show in either
  // column.
  lib.sql(
      fmt::format("INSERT INTO proof_regions(remote_id,album_id,item_id,x,y,w,h,first_seq,last_seq,updated_ms) "
                  "VALUES('r1',{},2,0.5,0.5,0.1,0.1,1,1,1)",
                  other));
  marlun::testing::WarningLog log;
  ProofAppliedState state;
  ProofResultPhoto p;
  p.regions = {ProofRegion{.id = "r1", .x = 0.1}, ProofRegion{.id = "r2", .x = 0.2}};
  auto run = lib.apply(p, state);
  EXPECT_EQ(run.changed.regionsAdded, 1u);
  EXPECT_TRUE(log.any_starting_with("proof: region of another album skipped"));
  EXPECT_EQ(lib.scalar<std::int64_t>(fmt::format("SELECT item_id FROM proof_regions WHERE remote_id='r1'")), 2);
  EXPECT_EQ(lib.scalar<double>("SELECT x FROM proof_regions WHERE remote_id='r1'"), 0.5);
  // The twin table is keyed by item too; the other album's id is still not taken over.
  auto twin = lib.apply(p, state, lib.ctx(), 2, true);
  EXPECT_EQ(twin.changed.regionsAdded, 1u);
  EXPECT_EQ(lib.count("proof_twin_regions"), 1);
}

// A photo moves to another item only when exactly one usable candidate has its hash. With none or
// several, an existing row is kept, and flagged as changed if its stored hash differs from the one
// sent. An empty hash on either side proves no difference.
TEST(ProofResolve, MatchTable) {
  using K = ProofResolution::Kind;
  struct Case {
    const char* what;
    std::vector<ProofItem> items;
    std::optional<std::int64_t> item;
    std::string hash;
    ProofResolution want;
  };
  auto keep = [](std::int64_t id, bool changed = false) { return ProofResolution{K::Keep, id, changed, std::nullopt}; };
  // The source may be empty, for a photo that had no item. A row that is gone still reports its
  // old id, as in 9 to 2.
  auto moved = [](std::optional<std::int64_t> from, std::int64_t to) {
    return ProofResolution{K::Rematch, to, false, from};
  };
  // A trashed item is no candidate, so a gone row with only that match gives the default result. A
  // missing item with no other match is kept and not flagged as changed.
  const Case cases[] = {
      {"present, hash equal", {{.id = 1, .rel_path = "a", .quick_hash = "H"}}, 1, "H", keep(1)},
      {"present, no stored hash", {{.id = 1, .rel_path = "a"}}, 1, "H", keep(1)},
      {"hash differs, one other has it",
       {{.id = 1, .rel_path = "a", .quick_hash = "X"}, {.id = 2, .rel_path = "b", .quick_hash = "H"}},
       1,
       "H",
       moved(1, 2)},
      {"hash differs, none has it", {{.id = 1, .rel_path = "a", .quick_hash = "X"}}, 1, "H", keep(1, true)},
      {"hash differs, two have it",
       {{.id = 1, .rel_path = "a", .quick_hash = "X"},
        {.id = 2, .rel_path = "b", .quick_hash = "H"},
        {.id = 3, .rel_path = "c", .quick_hash = "H"}},
       1,
       "H",
       keep(1, true)},
      {"hash differs, sent without hash", {{.id = 1, .rel_path = "a", .quick_hash = "X"}}, 1, "", keep(1)},
      {"missing, one present twin of content",
       {{.id = 1, .rel_path = "a", .missing = true, .quick_hash = "H"}, {.id = 2, .rel_path = "b", .quick_hash = "H"}},
       1,
       "H",
       moved(1, 2)},
      {"missing, alone", {{.id = 1, .rel_path = "a", .missing = true, .quick_hash = "H"}}, 1, "H", keep(1)},
      {"row gone, one has the hash", {{.id = 2, .rel_path = "b", .quick_hash = "H"}}, 9, "H", moved(9, 2)},
      {"row gone, the one candidate is trashed",
       {{.id = 2, .rel_path = "b", .trashed = true, .quick_hash = "H"}},
       9,
       "H",
       ProofResolution{}},
      {"no item, empty hash", {}, std::nullopt, "", ProofResolution{}},
      {"no item, one has the hash",
       {{.id = 2, .rel_path = "b", .quick_hash = "H"}},
       std::nullopt,
       "H",
       moved(std::nullopt, 2)},
  };
  for (const Case& c : cases) {
    ProofLibrary lib;
    for (const ProofItem& it : c.items) lib.add(it);
    auto r = lib.db->read([&](db::Connection& conn) { return resolve_photo_item(conn, c.item, c.hash); });
    // Fatal, as the result is dereferenced next, so a failed read ends the whole table.
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, c.want) << c.what;
  }
}

// Both names are cleaned and trimmed first. An album name with nothing left becomes "album", and a
// blank second name drops the brackets as well. The column list is compared as one string, which
// fixes both the order and the prefix on each column.
TEST(ProofActor, LabelAndColumns) {
  EXPECT_EQ(proof_actor_label("  Wedding\u202e ", std::optional<std::string>(" An\t")), "proof:Wedding (An)");
  EXPECT_EQ(proof_actor_label("\x01", std::optional<std::string>(" ")), "proof:album");
  EXPECT_EQ(applied_state_columns("t."),
            "t.base_rating, t.applied_rating, t.applied_picked, t.applied_label, t.applied_tags_json, "
            "t.note_comment_id, t.applied_note");
}
