// A library file made elsewhere, as the merge's source reader meets it: the
// input is the file. Opening must refuse it or take it without crashing;
// a file taken holds the tables the merge reads as tables (a view there
// runs a query of the file's choosing), and the merge's first reads of it
// (the preview's counts, then the tags, folders and items row by row) end
// within the step limit, whatever the pages hold.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/database/library_db.hpp"
#include "core/database/sqlite.hpp"
#include "tests/fuzz/fuzz_scratch.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() { return marlun::fuzz::scratch_dir("marlun-fuzz-merge"); }

// Every row of a statement, each column read as what it holds.
void read_all(marlun::db::Connection& c, std::string_view sql) {
  auto st = c.prepare(sql);
  if (!st) return;
  for (int rows = 0; rows < 100'000; ++rows) {
    auto more = st->step();
    if (!more || !*more) return;
    const marlun::db::Row row = st->row();
    for (int i = 0; i < row.column_count(); ++i) (void)row.value(i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path file = scratch() / "source.sqlite";
  std::error_code ec;
  // A journal left beside the file would be another input.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) fs::remove(file.string() + suffix, ec);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }
  // Far below the program's limit, so that a step without one shows as a hang.
  auto source = marlun::open_foreign_library(file, 3, std::chrono::milliseconds(200));
  if (!source) return 0;
  if (source->version < 3 || source->version > marlun::kSchemaVersion) __builtin_trap();
  marlun::db::Connection& c = source->conn;
  for (const char* table : {"items", "folders", "vfolders", "tags"}) {
    auto st = c.prepare("SELECT type FROM sqlite_master WHERE name=? COLLATE NOCASE AND type<>'table'");
    if (!st || !st->bind_args(table)) continue;
    if (auto other = st->step(); other && *other) __builtin_trap();
  }
  read_all(c, "SELECT COUNT(*) FROM folders");
  read_all(c, "SELECT COUNT(*) FROM vfolders");
  read_all(c, "SELECT COUNT(*) FROM items");
  read_all(c, "SELECT name, starred FROM tags");
  read_all(c, "SELECT id, path, name, kind, volume_key, volume_kind, volume_name FROM folders ORDER BY id");
  read_all(c, "SELECT * FROM items WHERE id>0 ORDER BY id");
  return 0;
}
