#include "core/merge/attached_source.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include "core/database/proof_readers.hpp"
#include "core/merge/merge_types.hpp"

namespace marlun {

namespace {

// A read-only URI for the path: every byte but the plainest ones escaped, so
// that nothing in the name reads as a query parameter.
std::string read_only_uri(const std::filesystem::path& path) {
  std::string out = "file:";
  for (unsigned char ch : path.native()) {
    const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '/' ||
                       ch == '.' || ch == '_' || ch == '-' || ch == '~';
    if (plain)
      out += static_cast<char>(ch);
    else
      out += fmt::format("%{:02X}", ch);
  }
  out += "?mode=ro";
  return out;
}

// False when the file the connection holds under that schema is no longer
// the one its path names.
bool still_at_its_path(sqlite3* db, const char* schema) {
  int moved = 1;
  return sqlite3_file_control(db, schema, SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved == 0;
}

constexpr std::string_view kStaging =
    "CREATE TEMP TABLE merge_new(tid INTEGER PRIMARY KEY, src INTEGER NOT NULL, src_folder, src_rel, "
    "folder INTEGER NOT NULL, rel TEXT NOT NULL, key TEXT NOT NULL, missing INTEGER NOT NULL, "
    "keep_import INTEGER NOT NULL, companion INTEGER, name_key TEXT NOT NULL)";

// The placement, the missing flag and the import id as the page decided
// them; every other column as the source holds it. The row must still be
// the one the page read.
std::string build_insert_sql(const std::vector<std::string>& reads) {
  std::string cols = "id,folder_id,companion_of,name_key", values = "p.tid,p.folder,p.companion,p.name_key";
  std::string rel_read;
  for (std::size_t i = 0; i < kSourceItemColumns.size(); ++i) {
    const std::string_view col = kSourceItemColumns[i];
    const std::string& read = reads[i + 1];
    cols += fmt::format(",{}", col);
    if (col == "rel_path") {
      rel_read = read;
      values += ",p.rel";
    } else if (col == "path_key") {
      values += ",p.key";
    } else if (col == "missing") {
      values += ",p.missing";
    } else if (col == "import_id") {
      values += fmt::format(",CASE WHEN p.keep_import THEN {} END", read);
    } else {
      values += fmt::format(",{}", read);
    }
  }
  return fmt::format(
      "INSERT INTO main.items({}) SELECT {} FROM temp.merge_new p CROSS JOIN {}.items s ON s.id=p.src "
      "WHERE s.folder_id IS p.src_folder AND {} IS p.src_rel ORDER BY p.tid",
      cols, values, AttachedSource::kSchema, rel_read);
}

const std::string& data_version_sql() {
  static const std::string sql = fmt::format("PRAGMA {}.data_version", AttachedSource::kSchema);
  return sql;
}

Status detach(db::Connection& c) {
  TRY_VOID(c.execute_batch("DROP TABLE IF EXISTS temp.merge_new"));
  auto attached = TRY(
      c.query_scalar<bool>("SELECT EXISTS(SELECT 1 FROM pragma_database_list WHERE name=?)", AttachedSource::kSchema));
  if (attached) TRY_VOID(c.execute_batch(fmt::format("DETACH {}", AttachedSource::kSchema)));
  return {};
}

}  // namespace

std::unique_ptr<AttachedSource> AttachedSource::attach(LibraryDb& target, MergeSource& source) {
  auto reads = build_source_item_reads(source.conn, "s.");
  if (!reads) return nullptr;
  const std::string insert_sql = build_insert_sql(*reads);
  std::string row_sql = "SELECT s.id, s.folder_id";
  for (const std::string& read : *reads) row_sql += fmt::format(", {}", read);
  row_sql += fmt::format(" FROM {}.items s WHERE s.id=?", kSchema);
  std::int64_t data_version = 0;
  bool attached = false;  // by this call: a name in use is another merge's
  auto made = target.write([&](db::Connection& c) -> Status {
    TRY(c.execute(fmt::format("ATTACH ? AS {}", kSchema), read_only_uri(source.path)));
    attached = true;
    // Both connections must hold the file its path names now: then the
    // attached file is the one whose checks the source passed.
    if (!still_at_its_path(c.handle(), std::string(kSchema).c_str()) ||
        !still_at_its_path(source.conn.handle(), "main"))
      return fail(db::layer_error("the source file moved"));
    const auto version = TRY(c.query_scalar<std::int64_t>(fmt::format("PRAGMA {}.user_version", kSchema)));
    if (version != source.version) return fail(db::layer_error("the source file changed"));
    // Rows are joined to the page by id: it must be the key of a table.
    const bool keyed = TRY(c.query_scalar<bool>(fmt::format(
        "SELECT (SELECT type FROM {0}.sqlite_master WHERE name='items')='table' AND "
        "(SELECT COUNT(*) FROM pragma_table_info('items','{0}') WHERE pk>0)=1 AND "
        "EXISTS(SELECT 1 FROM pragma_table_info('items','{0}') WHERE pk=1 AND name='id' AND upper(type)='INTEGER')",
        kSchema)));
    if (!keyed) return fail(db::layer_error("source items are not keyed by id"));
    TRY_VOID(c.execute_batch(kStaging));
    data_version = TRY(c.query_scalar<std::int64_t>(data_version_sql()));
    return {};
  });
  if (!made) {
    if (attached) (void)target.write([](db::Connection& c) { return detach(c); });
    return nullptr;
  }
  return std::unique_ptr<AttachedSource>(new AttachedSource(target, insert_sql, std::move(row_sql), data_version));
}

Result<bool> AttachedSource::unchanged(db::Connection& c) const {
  auto st = TRY(c.prepare_cached(data_version_sql()));
  return TRY(st.query_row([](db::Row r) { return r.i64(0); })) == data_version_;
}

Result<std::vector<SourceItemRow>> AttachedSource::read_rows(db::Connection& c,
                                                             std::span<const SourceItemRow> rows) const {
  auto st = TRY(c.prepare_cached(row_sql_));
  std::vector<SourceItemRow> out;
  out.reserve(rows.size());
  for (const SourceItemRow& outline : rows) {
    TRY_VOID(st.bind_args(outline[source_item::kId]));
    RowError error;
    auto row = next_value_list_row(st, error);
    st.reset();
    if (error) return fail(std::move(*error));
    if (!row || row->size() != source_item::kWidth)
      return fail(db::layer_error("source items changed while the page was read"));
    out.push_back(std::move(*row));
  }
  return out;
}

AttachedSource::~AttachedSource() {
  (void)target_.write([](db::Connection& c) { return detach(c); });
}

}  // namespace marlun
