/*
 * Writes the rows of items_fts, one per item with the item's id as rowid, out of its own texts,
 * its tags and its comments. fold_item_search_row puts the folded texts in column order, and
 * add_folded_search_row stores them. Rows can be written at once, rebuilt for the whole table, or
 * put off: a settings row then holds the id to start from, and fill_deferred_search_rows works
 * upwards from it in batches until it can drop that row.
 */
#include "core/database/search_rows.hpp"

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/database/row_readers.hpp"
#include "core/text/text_fold.hpp"

namespace marlun {

namespace {

constexpr std::string_view kSearchRowsFromKey = "scan.search_rows_from";

struct SearchItem {
  std::int64_t id = 0;
  std::string name, title, note, url;
};

Result<SearchItem> read_search_item(db::Row r) {
  // Columns go by position, so each SELECT read through this must list id, name, title, note, url
  // in that order. Only a NULL title becomes empty text; a NULL in another column fails the read.
  return SearchItem{TRY(r.i64(0)), TRY(r.text(1)), TRY(r.opt_text(2)).value_or(""), TRY(r.text(3)), TRY(r.text(4))};
}

// {"red", "car"} gives "red car", and no parts give empty text.
std::string join_spaced(std::span<const std::string> parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ' ';
    out += parts[i];
  }
  return out;
}

Status insert_search_row(db::Statement& ins, const SearchItem& item, std::span<const std::string> tags,
                         std::span<const std::string> comments) {
  return add_folded_search_row(ins, item.id,
                               fold_item_search_row({item.name, item.title, item.note, item.url, tags, comments}));
}

// The row is made from what the item holds now: an edit made before it was
// written is in it.
Status insert_deferred_search_row(db::Connection& c, const SearchItem& item) {
  auto tags = TRY(c.prepare_cached(
      "SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE it.item_id=? ORDER BY t.id"));
  // Both lists are collected in full before the insert, so no read is still open when the row is
  // written.
  TRY_VOID(tags.bind_args(item.id));
  const auto tag_names = TRY(collect_text_column(tags));
  auto comments = TRY(c.prepare_cached("SELECT text FROM comments WHERE item_id=? ORDER BY id"));
  TRY_VOID(comments.bind_args(item.id));
  const auto texts = TRY(collect_text_column(comments));
  auto ins = TRY(c.prepare_cached(kAddSearchRowSql));
  return insert_search_row(ins, item, tag_names, texts);
}

using TextsById = std::unordered_map<std::int64_t, std::vector<std::string>>;

Result<TextsById> texts_by_id(db::Connection& c, std::string_view sql) {
  auto st = TRY(c.prepare(sql));
  TextsById out;
  while (TRY(st.step())) {
    const db::Row r = st.row();
    out[TRY(r.i64(0))].push_back(TRY(r.text(1)));
  }
  return out;
}

}  // namespace

Status defer_search_rows_from(db::Connection& c, std::int64_t first_id) {
  // The casts make the comparison numeric, since as text "90" would sort after "120". With "120"
  // stored, noting 90 lowers it to 90, while noting 200 changes nothing.
  auto st = TRY(c.prepare_cached(
      "INSERT INTO settings(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value "
      "WHERE CAST(settings.value AS INTEGER) > CAST(excluded.value AS INTEGER)"));
  TRY_VOID(st.execute(kSearchRowsFromKey, std::to_string(first_id)));
  return {};
}

Result<std::optional<std::int64_t>> deferred_search_rows_from(db::Connection& c) {
  auto marker = TRY(c.prepare_cached("SELECT CAST(value AS INTEGER) FROM settings WHERE key=?"));
  TRY_VOID(marker.bind_args(kSearchRowsFromKey));
  return marker.query_optional([](db::Row r) { return r.i64(0); });
}

Status settle_deferred_search_rows(db::Connection& c, std::int64_t first_id) {
  // The id is part of the condition so that a lower one, noted meanwhile for other items, survives
  // with its work still to do.
  auto clear = TRY(c.prepare_cached("DELETE FROM settings WHERE key=? AND CAST(value AS INTEGER)=?"));
  TRY_VOID(clear.execute(kSearchRowsFromKey, first_id));
  return {};
}

Result<bool> fill_deferred_search_rows(db::Connection& c, std::int64_t limit) {
  const auto from = TRY(deferred_search_rows_from(c));
  if (!from) return true;
  // Items that already have a row are passed over, so a writer may have added some of them itself
  // without causing duplicates.
  auto pick =
      TRY(c.prepare_cached("SELECT id, name, title, note, url FROM items i WHERE id >= ? "
                           "AND NOT EXISTS (SELECT 1 FROM items_fts f WHERE f.rowid=i.id) ORDER BY id LIMIT ?"));
  TRY_VOID(pick.bind_args(*from, limit));
  const auto items = TRY(pick.collect(read_search_item));
  for (const SearchItem& item : items) TRY_VOID(insert_deferred_search_row(c, item));
  const auto written = static_cast<std::int64_t>(items.size());
  // A short batch proves that nothing is left above the start. With limit 100 and 140 gaps, the
  // first call writes 100 and returns false, the second writes 40, drops the note and returns
  // true. With exactly 100 gaps, it takes a second, empty batch to find that out.
  if (written < limit) {
    auto clear = TRY(c.prepare_cached("DELETE FROM settings WHERE key=?"));
    TRY_VOID(clear.execute(kSearchRowsFromKey));
    return true;
  }
  // What lies below has its rows: the next call starts above it.
  auto advance = TRY(c.prepare_cached("UPDATE settings SET value=? WHERE key=?"));
  TRY_VOID(advance.execute(std::to_string(items.back().id + 1), kSearchRowsFromKey));
  return false;
}

Status rebuild_search_index(db::Connection& c) {
  // The old rows go first, because every item is inserted again under the same rowid.
  TRY_VOID(c.execute_batch("DELETE FROM items_fts"));
  const TextsById tags =
      TRY(texts_by_id(c, "SELECT it.item_id, t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id"));
  const TextsById comments = TRY(texts_by_id(c, "SELECT item_id, text FROM comments"));
  // The spans point into the two maps, which therefore have to stay unchanged while the loop runs.
  // An item without an entry gets an empty span.
  const auto found = [](const TextsById& m, std::int64_t id) {
    auto it = m.find(id);
    return it == m.end() ? std::span<const std::string>() : std::span<const std::string>(it->second);
  };
  auto ins = TRY(c.prepare(kAddSearchRowSql));
  auto sel = TRY(c.prepare("SELECT id, name, title, note, url FROM items"));
  while (TRY(sel.step())) {
    const SearchItem item = TRY(read_search_item(sel.row()));
    TRY_VOID(insert_search_row(ins, item, found(tags, item.id), found(comments, item.id)));
  }
  sel.reset();
  return {};
}

// Tags come before the url here, unlike in ItemSearchFields. The order has to match the column
// list of kAddSearchRowSql, as the values are bound by index: row[3] is tags_folded and row[4]
// url_folded.
FoldedSearchRow fold_item_search_row(const ItemSearchFields& f) {
  return {fold_search_text(f.name), fold_search_text(f.title),
          fold_search_text(f.note), fold_search_text(join_spaced(f.tags)),
          fold_search_text(f.url),  fold_search_text(join_spaced(f.comments))};
}

FoldedSearchRow new_item_search_row(std::string_view name) { return fold_item_search_row({.name = name}); }

Status add_folded_search_row(db::Connection& c, std::int64_t item_id, const FoldedSearchRow& row) {
  auto add = TRY(c.prepare_cached(kAddSearchRowSql));
  return add_folded_search_row(add, item_id, row);
}

Status add_folded_search_row(db::Statement& add, std::int64_t item_id, const FoldedSearchRow& row) {
  TRY_VOID(add.execute(item_id, row[0], row[1], row[2], row[3], row[4], row[5]));
  return {};
}

}  // namespace marlun
