/*
 * Creates two tables on demand and moves settings text and per-item analysis rows in and out of
 * them. Reads and writes run ensure_cull_tables first, so no caller has to prepare the schema,
 * though a read therefore also takes the writer once. Saving runs in one transaction, and loading
 * passes the whole id list as a single JSON parameter. The SQL texts and the positional reads and
 * binds below must change together.
 */
#include "core/database/cull_store.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/json/value.hpp"

namespace marlun {

namespace {

// IF NOT EXISTS leaves a table that is already there untouched, so a column added here does not
// reach a library that has the table. The cascade acts only on connections with foreign keys
// switched on.
constexpr std::string_view kCreateTables =
    "\nCREATE TABLE IF NOT EXISTS cull_analysis(\n"
    "    item_id        INTEGER PRIMARY KEY REFERENCES items(id) ON DELETE CASCADE,\n"
    "    size           INTEGER NOT NULL,\n"
    "    mtime_ms       INTEGER NOT NULL,\n"
    "    models         TEXT NOT NULL,\n"
    "    facts_json     TEXT NOT NULL,\n"
    "    embedding      BLOB,\n"
    "    analyzed_at_ms INTEGER NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS cull_settings(\n"
    "    scope         TEXT PRIMARY KEY,\n"
    "    settings_json TEXT NOT NULL\n"
    ") WITHOUT ROWID;";

constexpr std::string_view kReadSettings = "SELECT settings_json FROM cull_settings WHERE scope=?";
constexpr std::string_view kWriteSettings =
    "INSERT INTO cull_settings(scope,settings_json) VALUES(?,?)\n"
    "                 ON CONFLICT(scope) DO UPDATE SET settings_json=excluded.settings_json";
// The SELECT with WHERE EXISTS yields no row for an item that is gone, so nothing is inserted and
// the foreign key cannot fail the whole batch. SQLite also needs a WHERE here to parse ON CONFLICT
// after a SELECT. ?1 is used twice but bound once.
constexpr std::string_view kSaveAnalysis =
    "INSERT INTO cull_analysis(item_id,size,mtime_ms,models,facts_json,embedding,analyzed_at_ms)\n"
    "                     SELECT ?1,?2,?3,?4,?5,?6,?7 WHERE EXISTS(SELECT 1 FROM items WHERE id=?1)\n"
    "                     ON CONFLICT(item_id) DO UPDATE SET size=excluded.size, mtime_ms=excluded.mtime_ms,\n"
    "                       models=excluded.models, facts_json=excluded.facts_json, embedding=excluded.embedding,\n"
    "                       analyzed_at_ms=excluded.analyzed_at_ms";
// The ids arrive as one JSON array such as [4,9], so the text is the same for lists of every
// length: one cached statement serves them, and SQLite's limit on bound parameters does not
// matter. read_analysis reads these columns by position.
constexpr std::string_view kLoadAnalyses =
    "SELECT item_id, size, mtime_ms, models, facts_json, embedding FROM cull_analysis\n"
    "                  WHERE item_id IN (SELECT value FROM json_each(?1))";

// Parses only to find errors and drops the parsed value; the caller stores its own text, with its
// spacing and key order.
Status check_json_text(std::string_view text) {
  auto parsed = json::parse_value(text);
  if (!parsed) {
    const auto& e = parsed.error();
    return fail(json_error_as_invalid_argument(e.message, e.line, e.column));
  }
  return {};
}

// An empty vector has no data pointer, and SQLite binds a null pointer as
// NULL: an embedding of no bytes would come back as no embedding.
db::Param embedding_param(const std::optional<db::Blob>& embedding) {
  // Static because the returned parameter's span still points at this byte after the function has
  // ended.
  static constexpr std::uint8_t kNoBytes = 0;
  if (!embedding) return db::Param();
  db::Param p;
  p.v = embedding->empty() ? std::span<const std::uint8_t>(&kNoBytes, 0) : std::span<const std::uint8_t>(*embedding);
  return p;
}

// Stops at the first column of the wrong type and returns that error, which fails the whole load
// rather than skipping the row.
Result<CullAnalysisRow> read_analysis(const db::Row& r) {
  CullAnalysisRow row;
  row.item_id = TRY(r.i64(0));
  row.size = TRY(r.i64(1));
  row.mtime_ms = TRY(r.i64(2));
  row.models = TRY(r.text(3));
  row.facts_json = TRY(r.text(4));
  // Only a BLOB is an embedding; a text there is a broken row, not bytes.
  switch (r.type(5)) {
    case db::ValueType::Null:
      break;
    case db::ValueType::Blob:
      row.embedding = TRY(r.blob(5));
      break;
    default: {
      // The strict readers word the type error; one that refuses the found class does.
      auto err = r.type(5) == db::ValueType::Text ? r.i64(5).error() : r.text(5).error();
      return fail(std::move(err));
    }
  }
  return row;
}

}  // namespace

Status ensure_cull_tables(LibraryDb& db) {
  return db.write([](db::Connection& c) { return c.execute_batch(kCreateTables); });
}

Result<std::optional<std::string>> get_cull_settings_json(LibraryDb& db, std::string_view scope) {
  TRY_VOID(ensure_cull_tables(db));
  return db.read([&](db::Connection& c) -> Result<std::optional<std::string>> {
    auto st = TRY(c.prepare_cached(kReadSettings));
    TRY_VOID(st.bind_args(scope));
    return st.query_optional([](db::Row r) { return r.text(0); });
  });
}

Status set_cull_settings_json(LibraryDb& db, std::string_view scope, std::string_view settings_json) {
  // Checked before the database is touched, so text that does not parse neither creates the tables
  // nor takes the writer.
  TRY_VOID(check_json_text(settings_json));
  TRY_VOID(ensure_cull_tables(db));
  return db.write([&](db::Connection& c) -> Status {
    auto st = TRY(c.prepare_cached(kWriteSettings));
    TRY_VOID(st.execute(scope, settings_json));
    return {};
  });
}

Status save_cull_analysis(LibraryDb& db, std::span<const CullAnalysisRow> rows) {
  if (rows.empty()) return {};
  TRY_VOID(ensure_cull_tables(db));
  return db.write_transaction([&](db::Connection& c) -> Status {
    auto st = TRY(c.prepare_cached(kSaveAnalysis));
    // Read once, so all rows of a batch carry the same time.
    const std::int64_t analyzed_at_ms = db.now_ms();
    for (const auto& row : rows) {
      // The order follows ?1 to ?7 in kSaveAnalysis. If an item appears twice in the batch, the
      // later row overwrites the earlier one.
      const db::Param params[] = {row.item_id,   row.size,       row.mtime_ms,
                                  row.models,    row.facts_json, embedding_param(row.embedding),
                                  analyzed_at_ms};
      TRY_VOID(st.execute_params(params));
    }
    return {};
  });
}

Result<std::unordered_map<std::int64_t, CullAnalysisRow>> load_cull_analyses(LibraryDb& db,
                                                                             std::span<const std::int64_t> item_ids) {
  TRY_VOID(ensure_cull_tables(db));
  std::unordered_map<std::int64_t, CullAnalysisRow> out;
  if (item_ids.empty()) return out;
  // The IN test makes duplicates harmless: [4,4,9] gives at most one row for 4 and one for 9.
  const std::string ids_json = join_ids_json(std::vector<std::int64_t>(item_ids.begin(), item_ids.end()));
  auto rows = TRY(db.read([&](db::Connection& c) -> Result<std::vector<CullAnalysisRow>> {
    auto st = TRY(c.prepare_cached(kLoadAnalyses));
    TRY_VOID(st.bind_args(ids_json));
    return st.collect([](db::Row r) { return read_analysis(r); });
  }));
  for (auto& row : rows) {
    const auto id = row.item_id;
    out.insert_or_assign(id, std::move(row));
  }
  return out;
}

}  // namespace marlun
