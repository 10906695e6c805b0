/*
 * Checks edits of ratings and labels on a small library of three items. An edit that goes through
 * updates the item's row and appends an event with the old and new value, the time and the actor,
 * so most tests compare both the row and the event list. The single form fails on a missing item
 * and logs even when nothing changes, while the form for many items skips both cases and returns
 * how many it changed. The actor is state of the calling thread, set directly or by a scope
 * object.
 */
#include <atomic>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "core/base/threads.hpp"
#include "core/database/library_db.hpp"
#include "core/editing/edit.hpp"
#include "core/editing/ratings.hpp"
#include "tests/support/other_thread.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun {
namespace {

struct Event {
  std::int64_t item_id;
  std::string kind;
  std::string payload;
  std::int64_t at_ms;
  std::string actor;
  // Compares all five fields, so a whole event list can be checked with one EXPECT_EQ.
  friend bool operator==(const Event&, const Event&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Event. Without it a failed comparison would print raw bytes.
void PrintTo(const Event& e, std::ostream* os) {
  *os << "{" << e.item_id << ", " << e.kind << ", " << e.payload << ", " << e.at_ms << ", " << e.actor << "}";
}

class RatingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each reading of the library's clock is one millisecond later than the last.
    auto opened = open_library(dir_ / "lib.db", {.clock = [this] { return now_.fetch_add(1); }});
    // A fatal failure in SetUp keeps the test body from running, so db_ is not used unset.
    ASSERT_TRUE(opened) << opened.error().display();
    db_ = *opened;
    sql("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/photos','photos',0)");
    // id, rating, label
    sql("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,rating,label) VALUES"
        "(1,1,'a.jpg','a.jpg','jpg',1,0,0,3,NULL),"
        "(2,1,'b.jpg','b.jpg','jpg',1,0,0,0,'blue'),"
        "(7,1,'c.jpg','c.jpg','jpg',1,0,0,2,'red')");
  }
  // The actor outlives the fixture, so a test that stops before its own reset would otherwise pass
  // its actor on to the next one.
  void TearDown() override { set_edit_actor(std::nullopt); }

  // ASSERT_TRUE leaves only this helper when the SQL fails. The test is marked failed but carries
  // on.
  void sql(const std::string& text) {
    auto r = db_->write([&](db::Connection& c) { return c.execute_batch(text); });
    ASSERT_TRUE(r) << r.error().display();
  }

  std::vector<Event> events() {
    auto r = db_->read([](db::Connection& c) -> Result<std::vector<Event>> {
      // Ordering by id gives the events in the order they were inserted.
      auto st = TRY(c.prepare("SELECT item_id, kind, payload_json, at_ms, actor FROM events ORDER BY id"));
      return st.collect([](db::Row row) -> Result<Event> {
        return Event{TRY(row.i64(0)), TRY(row.text(1)), TRY(row.text(2)), TRY(row.i64(3)), TRY(row.text(4))};
      });
    });
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::vector<Event>{};
  }

  // A failed read gives -1, which lies outside 0 to 5 and so cannot pass for a stored rating.
  std::int64_t rating_of(std::int64_t id) {
    auto r = db_->write([&](db::Connection& c) { return get_item_rating(c, id); });
    EXPECT_TRUE(r) << r.error().display();
    return r.value_or(-1);
  }

  std::optional<std::string> label_of(std::int64_t id) {
    auto r = db_->read([&](db::Connection& c) {
      return c.query_scalar<std::optional<std::string>>("SELECT label FROM items WHERE id=?", id);
    });
    EXPECT_TRUE(r) << r.error().display();
    // NULL and a failed read both come back as nullopt. Only the expectation above tells them
    // apart.
    return r.value_or(std::nullopt);
  }

  // fetch_add returns the value before the addition, so the first reading is 1000 and the second
  // 1001. The counter is atomic because edits may run on another thread.
  std::atomic<std::int64_t> now_{1000};
  testing::TempDir dir_;
  // Declared last and so released first, before the directory that holds its file and the counter
  // that its clock reads.
  std::shared_ptr<LibraryDb> db_;
};

TEST_F(RatingsTest, RatingAboveFiveIsRefusedByEveryFormWithoutWriting) {
  // 6 is the first value out of range and 255 the largest the type can hold.
  for (std::uint8_t bad : {std::uint8_t{6}, std::uint8_t{255}}) {
    const std::string want = "invalid argument: rating " + std::to_string(bad) + " not in 0..=5";
    const std::int64_t ids[] = {1, 2};
    auto single = set_item_rating(*db_, 1, bad);
    ASSERT_FALSE(single);
    EXPECT_TRUE(single.error().is(CoreError::Kind::InvalidArgument));
    EXPECT_EQ(single.error().display(), want);
    auto many = set_items_rating(*db_, ids, bad);
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().display(), want);
  }
  // A refused rating is checked before the item: even a missing id gives the rating error.
  EXPECT_EQ(set_item_rating(*db_, 42, 6).error().display(), "invalid argument: rating 6 not in 0..=5");
  EXPECT_EQ(rating_of(1), 3);
  EXPECT_TRUE(events().empty());
}

TEST_F(RatingsTest, SingleRatingStoresValueAndLogsFromTo) {
  ASSERT_TRUE(set_item_rating(*db_, 1, 0));
  EXPECT_EQ(rating_of(1), 0);
  // The old value 3 comes from SetUp. The time 1000 is the first clock reading, so setting up the
  // library must not have used one.
  EXPECT_EQ(events(), (std::vector<Event>{{1, "rating", R"({"from":3,"to":0})", 1000, "local"}}));
}

TEST_F(RatingsTest, SingleRatingLogsEvenWhenUnchangedButManyFormSkips) {
  ASSERT_TRUE(set_item_rating(*db_, 1, 3));
  EXPECT_EQ(events(), (std::vector<Event>{{1, "rating", R"({"from":3,"to":3})", 1000, "local"}}));

  // The same value again through the other form: nothing is counted and the event list stays at
  // one.
  const std::int64_t ids[] = {1};
  auto n = set_items_rating(*db_, ids, 3);
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(RatingsTest, SingleEditOfMissingItemIsNotFoundAndWritesNothing) {
  auto r = set_item_rating(*db_, 42, 4);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(CoreError::Kind::NotFound));
  EXPECT_EQ(r.error().display(), "not found: item 42");

  auto l = set_item_label(*db_, 42, "red");
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().display(), "not found: item 42");
  EXPECT_TRUE(events().empty());
}

TEST_F(RatingsTest, ManyRatingSkipsMissingAndAlreadySetIds) {
  // The first 7 goes from 2 to 5, 999 does not exist, and the second 7 finds 5 already stored.
  // That makes one change and one event.
  const std::int64_t ids[] = {7, 999, 7};
  auto n = set_items_rating(*db_, ids, 5);
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(rating_of(7), 5);
  EXPECT_EQ(events(), (std::vector<Event>{{7, "rating", R"({"from":2,"to":5})", 1000, "local"}}));
}

TEST_F(RatingsTest, ManyRatingGivesEveryEventOfTheCallTheSameTime) {
  const std::int64_t ids[] = {1, 2, 7};
  auto n = set_items_rating(*db_, ids, 4);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3u);
  auto ev = events();
  ASSERT_EQ(ev.size(), 3u);
  // The clock moves on with each reading, so equal times mean it was read once for the whole call.
  // One reading per event would give 1000, 1001 and 1002.
  EXPECT_EQ(ev[0].at_ms, ev[1].at_ms);
  EXPECT_EQ(ev[1].at_ms, ev[2].at_ms);
  EXPECT_EQ(ev[1].payload, R"({"from":0,"to":4})");
}

TEST_F(RatingsTest, LabelOutsideTheEightNamesIsRefusedWithEscapedQuote) {
  struct Case {
    std::string label;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Red", R"(invalid argument: unknown label "Red")"},
      {"", R"(invalid argument: unknown label "")"},
      {"re\"d", R"(invalid argument: unknown label "re\"d")"},
      {"a\\b", R"(invalid argument: unknown label "a\\b")"},
      {"x\ny\r\t", R"(invalid argument: unknown label "x\ny\r\t")"},
      {std::string("n\0ul", 4), R"(invalid argument: unknown label "n\0ul")"},
      {"\x1b[31m", R"(invalid argument: unknown label "\u{1b}[31m")"},
      {"\x7f\xc2\x85", R"(invalid argument: unknown label "\u{7f}\u{85}")"},
      {"r\xc3\xa9"
       "d",
       "invalid argument: unknown label \"r\xc3\xa9"
       "d\""},
      {"red ", R"(invalid argument: unknown label "red ")"},
  };
  for (const auto& c : cases) {
    auto r = set_item_label(*db_, 1, c.label);
    ASSERT_FALSE(r) << c.label;
    EXPECT_TRUE(r.error().is(CoreError::Kind::InvalidArgument));
    EXPECT_EQ(r.error().display(), c.message);
    const std::int64_t ids[] = {1};
    // The form for many items must refuse the label with the same text.
    EXPECT_EQ(set_items_label(*db_, ids, c.label).error().display(), c.message);
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(RatingsTest, EveryKnownLabelIsAccepted) {
  for (const char* l : {"red", "orange", "yellow", "green", "aqua", "blue", "purple", "pink"}) {
    ASSERT_TRUE(set_item_label(*db_, 1, l)) << l;
    EXPECT_EQ(label_of(1), l);
  }
}

TEST_F(RatingsTest, LabelSetAndClearLogTextsAndNull) {
  // A cleared label is logged as a bare JSON null, while label texts are quoted. The two calls
  // read the clock separately, hence 1000 and 1001.
  ASSERT_TRUE(set_item_label(*db_, 2, std::nullopt));
  EXPECT_EQ(label_of(2), std::nullopt);
  ASSERT_TRUE(set_item_label(*db_, 1, "red"));
  EXPECT_EQ(label_of(1), "red");
  EXPECT_EQ(events(), (std::vector<Event>{{2, "label", R"({"from":"blue","to":null})", 1000, "local"},
                                          {1, "label", R"({"from":null,"to":"red"})", 1001, "local"}}));
}

TEST_F(RatingsTest, OldLabelTextIsEscapedInThePayload) {
  sql("UPDATE items SET label='say \"hi\"\\' WHERE id=1");
  ASSERT_TRUE(set_item_label(*db_, 1, "green"));
  // Quotes and the backslash need escaping, or the payload would not be valid JSON.
  EXPECT_EQ(events().at(0).payload, R"({"from":"say \"hi\"\\","to":"green"})");
}

TEST_F(RatingsTest, ManyLabelSkipsUnchangedAndCountsChanges) {
  auto empty = set_items_label(*db_, std::vector<std::int64_t>{}, "red");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0u);

  // 1: none -> none (skip), 2: blue -> none, 7: red -> none, 999 missing.
  const std::int64_t ids[] = {1, 2, 7, 999};
  auto cleared = set_items_label(*db_, ids, std::nullopt);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, 2u);

  const std::int64_t some[] = {1, 2};
  // Item 2 was just cleared, so this is a real change and adds the third event.
  ASSERT_TRUE(set_item_label(*db_, 2, "red"));
  auto set = set_items_label(*db_, some, "red");  // 1 changes, 2 already red
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, 1u);
  auto ev = events();
  // Two events from the clearing, one from the single edit and one for item 1 in the last call.
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].payload, R"({"from":"blue","to":null})");
  EXPECT_EQ(ev[1].payload, R"({"from":"red","to":null})");
  // The time is copied from the event itself, so this line checks the other four fields only.
  EXPECT_EQ(ev[3], (Event{1, "label", R"({"from":null,"to":"red"})", ev[3].at_ms, "local"}));
}

TEST_F(RatingsTest, ActorScopesNestAndRestore) {
  {
    EditActorScope agent("ai:mcp");
    ASSERT_TRUE(set_item_rating(*db_, 1, 1));
    {
      // The inner scope replaces the actor and puts "ai:mcp" back when it ends, not the default.
      EditActorScope plugin("plugin:acme");
      ASSERT_TRUE(set_item_rating(*db_, 1, 2));
    }
    ASSERT_TRUE(set_item_rating(*db_, 1, 3));
  }
  ASSERT_TRUE(set_item_rating(*db_, 1, 4));
  // An empty string is an actor like any other and is logged as "". Only nullopt brings back
  // "local".
  set_edit_actor(std::string());
  ASSERT_TRUE(set_item_rating(*db_, 1, 5));
  set_edit_actor(std::nullopt);

  std::vector<std::string> actors;
  for (const auto& e : events()) actors.push_back(e.actor);
  EXPECT_EQ(actors, (std::vector<std::string>{"ai:mcp", "plugin:acme", "ai:mcp", "local", ""}));
}

TEST_F(RatingsTest, ActorScopeEndsWhenTheEditFails) {
  {
    EditActorScope agent("ai:mcp");
    // The edit fails without an exception. The scope's destructor still has to restore the actor
    // at the closing brace.
    ASSERT_FALSE(set_item_rating(*db_, 42, 1));
  }
  EXPECT_EQ(current_edit_actor(), "local");
}

TEST_F(RatingsTest, ActorBelongsToTheThreadThatSetIt) {
  set_edit_actor(std::string("main"));
  std::string seen_in_thread, seen_after_set;
  Threads threads;
  marlun::testing::on_other_thread(threads, [&] {
    seen_in_thread = current_edit_actor();
    set_edit_actor(std::string("worker"));
    seen_after_set = current_edit_actor();
    ASSERT_TRUE(set_item_rating(*db_, 1, 1));
  });
  // The other thread starts from the default although this one had set "main", and its own
  // "worker" does not reach back here.
  EXPECT_EQ(seen_in_thread, "local");
  EXPECT_EQ(seen_after_set, "worker");
  EXPECT_EQ(current_edit_actor(), "main");
  EXPECT_EQ(events().at(0).actor, "worker");
}

TEST_F(RatingsTest, FailedEventInsertRollsBackTheWholeManyEdit) {
  // The trigger refuses only the event of item 7, which comes last in the list, so items 1 and 2
  // have already been edited when the error occurs.
  sql("CREATE TRIGGER refuse_event BEFORE INSERT ON events WHEN new.item_id=7 BEGIN SELECT RAISE(ABORT,'refused'); "
      "END");
  const std::int64_t ids[] = {1, 2, 7};
  auto r = set_items_rating(*db_, ids, 5);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(CoreError::Kind::Sqlite));
  // Both are back at their values from SetUp, 3 and 0, and their events are gone as well: the call
  // takes effect as a whole or not at all.
  EXPECT_EQ(rating_of(1), 3);
  EXPECT_EQ(rating_of(2), 0);
  EXPECT_TRUE(events().empty());

  // The single form must not keep its row update either.
  ASSERT_FALSE(set_item_label(*db_, 7, std::nullopt));
  EXPECT_EQ(label_of(7), "red");

  // The writer is usable again afterwards.
  auto in_tx = db_->write([](db::Connection& c) -> Result<bool> { return c.in_transaction(); });
  EXPECT_FALSE(*in_tx);
  // Item 1 is not covered by the trigger, which is still in place, so this edit must go through.
  ASSERT_TRUE(set_item_rating(*db_, 1, 1));
  EXPECT_EQ(rating_of(1), 1);
}

TEST_F(RatingsTest, GetItemRatingReadsOnTheGivenConnection) {
  auto got = db_->read([](db::Connection& c) { return get_item_rating(c, 7); });
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 2);
  // A missing item gives SQLite's error for an empty result here, not the NotFound error of the
  // edit functions. Callers that test for NotFound will not catch it.
  auto missing = db_->read([](db::Connection& c) { return get_item_rating(c, 42); });
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(CoreError::Kind::Sqlite));
  EXPECT_EQ(missing.error().display(), "sqlite: Query returned no rows");
}

}  // namespace
}  // namespace marlun
