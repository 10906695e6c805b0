#pragma once
// The source file of a merge attached to the target's writer connection,
// read-only and under a name of our own, so that a page's new items go from
// one file to the other inside SQLite instead of through a row of values
// each. Attached once per merge: ATTACH and DETACH make the connection
// prepare its statements again.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/database/library_db.hpp"
#include "core/merge/merge_source.hpp"
#include "core/merge/merge_types.hpp"

namespace marlun {

class AttachedSource {
 public:
  // The schema name the source is read under.
  static constexpr std::string_view kSchema = "merge_src";

  // None when the file cannot be attached as the very file that `source`
  // holds open, or when its items are not keyed by their id alone; the
  // merge then takes every page row by row.
  static std::unique_ptr<AttachedSource> attach(LibraryDb& target, MergeSource& source);
  ~AttachedSource();  // detaches, whatever became of the pages
  AttachedSource(const AttachedSource&) = delete;
  AttachedSource& operator=(const AttachedSource&) = delete;

  // Copies the rows staged in temp.merge_new into the target's items.
  const std::string& insert_sql() const { return insert_sql_; }

  // Inside a transaction of the writer: true when nothing has changed the
  // source since it was attached, so that what the page read of it through
  // its own connection is what this transaction reads (it stays so until
  // the transaction ends).
  Result<bool> unchanged(db::Connection& c) const;

  // The whole rows of the given ones by their ids, in their order, as the
  // writer's transaction reads them.
  Result<std::vector<SourceItemRow>> read_rows(db::Connection& c, std::span<const SourceItemRow> rows) const;

 private:
  AttachedSource(LibraryDb& target, std::string insert_sql, std::string row_sql, std::int64_t version)
      : target_(target), insert_sql_(std::move(insert_sql)), row_sql_(std::move(row_sql)), data_version_(version) {}
  LibraryDb& target_;
  std::string insert_sql_;
  std::string row_sql_;
  std::int64_t data_version_;
};

}  // namespace marlun
