/*
 * Runs the cull settings and cull analysis functions against a real library database in a
 * temporary folder. The fixture opens the library with a clock the tests control and inserts items
 * 1 to 3, which analysis rows refer to by id. Tests store and load through the public functions,
 * then look at the raw tables through sql, count and has_table where the functions alone would not
 * show the effect. The cull tables do not exist after opening, so their presence tells whether a
 * call reached the database.
 */
#include <atomic>

#include <gtest/gtest.h>

#include "core/database/cull_store.hpp"
#include "core/database/library_db.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun {

// Sits in the namespace of the row type, outside the unnamed one, because gtest finds it by
// argument-dependent lookup. It prints the size of the embedding, so a failed comparison of two
// embeddings of equal length looks the same on both sides.
void PrintTo(const CullAnalysisRow& r, std::ostream* os) {
  *os << "{" << r.item_id << ", " << r.size << ", " << r.mtime_ms << ", " << r.models << ", " << r.facts_json << ", "
      << (r.embedding ? std::to_string(r.embedding->size()) + " bytes" : "no embedding") << "}";
}

namespace {

class CullStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock reads now_ at each call, so a test can move time after the library is open.
    auto opened = open_library(dir_ / "lib.db", {.clock = [this] { return now_.load(); }});
    ASSERT_TRUE(opened) << opened.error().display();
    db_ = *opened;
    // Only ids 1, 2 and 3 have an item behind them; tests use other ids to stand for deleted or
    // unknown items.
    sql("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/photos','photos',0);"
        "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES"
        "(1,1,'a.jpg','a.jpg','jpg',1,0,0),(2,1,'b.jpg','b.jpg','jpg',1,0,0),(3,1,'c.jpg','c.jpg','jpg',1,0,0)");
  }

  // A failed ASSERT leaves only this helper, not the test that called it.
  void sql(const std::string& text) {
    auto r = db_->write([&](db::Connection& c) { return c.execute_batch(text); });
    ASSERT_TRUE(r) << r.error().display();
  }
  // Uses EXPECT because ASSERT needs a void function. A failed query gives -1, which no test
  // expects as a result.
  std::int64_t count(const std::string& query) {
    auto r = db_->read([&](db::Connection& c) { return c.query_scalar<std::int64_t>(query); });
    EXPECT_TRUE(r) << r.error().display();
    return r.value_or(-1);
  }
  bool has_table(const std::string& name) {
    auto r = db_->read([&](db::Connection& c) {
      return c.query_scalar<bool>("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?)", name);
    });
    EXPECT_TRUE(r) << r.error().display();
    return r.value_or(false);
  }

  // Size and time are derived from the id, so swapped columns or mixed-up rows show: row(2, "m")
  // has size 102 and mtime 202.
  static CullAnalysisRow row(std::int64_t id, std::string models, std::optional<db::Blob> emb = std::nullopt) {
    return CullAnalysisRow{id, 100 + id, 200 + id, std::move(models), R"({"sharp":0.5})", std::move(emb)};
  }

  std::atomic<std::int64_t> now_{5000};
  testing::TempDir dir_;
  // Declared last and so destroyed first: the fixture lets go of the database before the folder
  // and the clock value it uses are gone.
  std::shared_ptr<LibraryDb> db_;
};

TEST_F(CullStoreTest, SettingsOfAnUntouchedLibraryAreNoneAndTablesAppear) {
  // Opening the library does not create the table. The read below creates both cull tables, even
  // though it finds no settings.
  EXPECT_FALSE(has_table("cull_settings"));
  auto got = get_cull_settings_json(*db_, "default");
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_TRUE(has_table("cull_settings"));
  EXPECT_TRUE(has_table("cull_analysis"));
}

TEST_F(CullStoreTest, SettingsAreStoredAsGivenAndReplaced) {
  // The text must come back byte for byte. Parsing and writing it again would lose the outer
  // whitespace and one of the duplicate keys. The JSON text "null" is a stored value, distinct
  // from nullopt.
  for (std::string text : {"null", "42", " {\"b\": 1, \"a\": [true]}\n", "{\"a\":1,\"a\":2}"}) {
    ASSERT_TRUE(set_cull_settings_json(*db_, "default", text)) << text;
    EXPECT_EQ(get_cull_settings_json(*db_, "default").value(), text);
  }
  ASSERT_TRUE(set_cull_settings_json(*db_, "folder:3", "{}"));
  EXPECT_EQ(get_cull_settings_json(*db_, "folder:3").value(), "{}");
  EXPECT_EQ(get_cull_settings_json(*db_, "folder:4").value(), std::nullopt);
}

TEST_F(CullStoreTest, InvalidSettingsAreRefusedBeforeAnyDatabaseWork) {
  // Must run before the first valid save: the missing table afterwards proves that the text is
  // checked before tables are created.
  auto r = set_cull_settings_json(*db_, "default", "{");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(CoreError::Kind::InvalidArgument));
  EXPECT_EQ(r.error().display(), "invalid argument: EOF while parsing an object at line 1 column 1");
  EXPECT_FALSE(has_table("cull_settings"));

  ASSERT_TRUE(set_cull_settings_json(*db_, "default", "{\"keep\":1}"));
  // Empty text, trailing text, a trailing comma, single quotes and a cut-off literal. After all of
  // them the earlier value must still be stored.
  for (std::string bad : {"", "{} x", "[1,]", "{'a':1}", "nul"}) {
    auto e = set_cull_settings_json(*db_, "default", bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_TRUE(e.error().is(CoreError::Kind::InvalidArgument)) << bad;
    EXPECT_NE(e.error().display().find(" at line "), std::string::npos) << e.error().display();
  }
  EXPECT_EQ(get_cull_settings_json(*db_, "default").value(), "{\"keep\":1}");
}

TEST_F(CullStoreTest, EmptySaveTouchesNothing) {
  ASSERT_TRUE(save_cull_analysis(*db_, std::vector<CullAnalysisRow>{}));
  EXPECT_FALSE(has_table("cull_analysis"));
}

TEST_F(CullStoreTest, SaveOfDeletedItemsStoresNothing) {
  // Items 40 and 41 do not exist. Saving their rows succeeds and skips them, so an item deleted
  // during analysis does not fail the save.
  const std::vector<CullAnalysisRow> rows = {row(40, "m1"), row(41, "m1")};
  ASSERT_TRUE(save_cull_analysis(*db_, rows));
  EXPECT_EQ(count("SELECT count(*) FROM cull_analysis"), 0);
}

TEST_F(CullStoreTest, SavedRowsLoadBackWithEmbeddings) {
  // Covers the three states of an embedding: bytes that include 0 and 255, a blob of no bytes, and
  // none at all.
  const std::vector<CullAnalysisRow> rows = {row(1, "m1", db::Blob{1, 2, 0, 255}), row(2, "m1", db::Blob{}),
                                             row(3, "m1")};
  ASSERT_TRUE(save_cull_analysis(*db_, rows));
  const std::vector<std::int64_t> ids = {1, 2, 3};
  auto loaded = load_cull_analyses(*db_, ids);
  ASSERT_TRUE(loaded) << loaded.error().display();
  ASSERT_EQ(loaded->size(), 3u);
  EXPECT_EQ(loaded->at(1), rows[0]);
  EXPECT_EQ(loaded->at(2), rows[1]);  // an empty blob stays an embedding of no bytes
  EXPECT_EQ(loaded->at(3), rows[2]);
}

TEST_F(CullStoreTest, LaterRowsAndLaterSavesReplaceEveryColumn) {
  // Item 1 occurs twice in one save; the later row wins.
  const std::vector<CullAnalysisRow> first = {row(1, "old", db::Blob{9}), row(1, "newer", db::Blob{8})};
  ASSERT_TRUE(save_cull_analysis(*db_, first));
  EXPECT_EQ(load_cull_analyses(*db_, std::vector<std::int64_t>{1})->at(1).models, "newer");

  now_ = 7000;
  // Has no embedding, so equality after loading shows that the old blob was cleared and not left
  // behind.
  CullAnalysisRow again{1, 11, 22, "m2", "{}", std::nullopt};
  ASSERT_TRUE(save_cull_analysis(*db_, std::vector<CullAnalysisRow>{again}));
  EXPECT_EQ(load_cull_analyses(*db_, std::vector<std::int64_t>{1})->at(1), again);
  EXPECT_EQ(count("SELECT analyzed_at_ms FROM cull_analysis WHERE item_id=1"), 7000);
}

TEST_F(CullStoreTest, EveryRowOfOneSaveGetsTheSameTime) {
  ASSERT_TRUE(save_cull_analysis(*db_, std::vector<CullAnalysisRow>{row(1, "m"), row(2, "m")}));
  EXPECT_EQ(count("SELECT count(DISTINCT analyzed_at_ms) FROM cull_analysis"), 1);
  EXPECT_EQ(count("SELECT analyzed_at_ms FROM cull_analysis WHERE item_id=2"), 5000);
}

TEST_F(CullStoreTest, FailingRowLeavesTheTableAsItWas) {
  ASSERT_TRUE(save_cull_analysis(*db_, std::vector<CullAnalysisRow>{row(1, "kept")}));
  // RAISE(ABORT) undoes only the statement that fired it. Row 1 still reading "kept" therefore
  // shows that the whole save is rolled back, not just the refused row.
  sql("CREATE TRIGGER refuse_two BEFORE INSERT ON cull_analysis WHEN new.item_id=2 "
      "BEGIN SELECT RAISE(ABORT,'refused'); END");
  auto r = save_cull_analysis(*db_, std::vector<CullAnalysisRow>{row(1, "changed"), row(2, "m"), row(3, "m")});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(CoreError::Kind::Sqlite));
  auto loaded = load_cull_analyses(*db_, std::vector<std::int64_t>{1, 2, 3});
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ(loaded->at(1).models, "kept");
}

TEST_F(CullStoreTest, DeletingAnItemRemovesItsAnalysis) {
  ASSERT_TRUE(save_cull_analysis(*db_, std::vector<CullAnalysisRow>{row(1, "m"), row(2, "m")}));
  // Only the item is deleted here; its analysis row has to go along with it.
  sql("DELETE FROM items WHERE id=1");
  EXPECT_EQ(count("SELECT count(*) FROM cull_analysis"), 1);
  EXPECT_EQ(count("SELECT item_id FROM cull_analysis"), 2);
}

TEST_F(CullStoreTest, LoadGivesOnlyAnalysedIdsOnce) {
  ASSERT_TRUE(save_cull_analysis(*db_, std::vector<CullAnalysisRow>{row(2, "m")}));
  // Id 2 is asked for twice and gives one entry. Item 1 exists without an analysis, 99 and -5 have
  // no item; all three are left out without an error.
  auto loaded = load_cull_analyses(*db_, std::vector<std::int64_t>{2, 1, 2, 99, -5});
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_TRUE(loaded->contains(2));

  auto none = load_cull_analyses(*db_, std::vector<std::int64_t>{});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(CullStoreTest, EmbeddingThatIsNotABlobFailsTheLoad) {
  ASSERT_TRUE(save_cull_analysis(*db_, std::vector<CullAnalysisRow>{row(1, "m"), row(2, "m")}));
  struct Case {
    std::string value;
    std::string message;
  };
  // SQLite can hold text, integers and reals in this column, so each is planted in row 2. Row 1
  // stays valid, yet the load fails as a whole and returns no partial map. Index 5 counts from
  // zero.
  for (const auto& c : std::vector<Case>{{"'abc'", "Text"}, {"7", "Integer"}, {"1.5", "Real"}}) {
    sql("UPDATE cull_analysis SET embedding=" + c.value + " WHERE item_id=2");
    auto loaded = load_cull_analyses(*db_, std::vector<std::int64_t>{1, 2});
    ASSERT_FALSE(loaded) << c.value;
    EXPECT_TRUE(loaded.error().is(CoreError::Kind::Sqlite));
    EXPECT_EQ(loaded.error().display(), "sqlite: Invalid column type " + c.message + " at index: 5, name: embedding");
  }
}

}  // namespace
}  // namespace marlun
