#pragma once
// For tests that kill the program around an edit's commit and then compare
// what the library holds with what the items' XMP sidecars say: a tripwire
// on the writer connection that ends the process inside or just after the
// commit of a chosen transaction, and the two looks to compare.

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/database/library_db.hpp"
#include "core/xmp/xmp_reader.hpp"

namespace marlun::testing {

// An item's rating, label and tags, in the library's terms.
struct Look {
  std::int64_t rating = 0;
  std::optional<std::string> label;
  std::set<std::string> tags;
  friend bool operator==(const Look&, const Look&) = default;
  friend void PrintTo(const Look& l, std::ostream* os) {
    *os << "rating " << l.rating << ", label " << l.label.value_or("none") << ", tags";
    for (const std::string& t : l.tags) *os << " " << t;
  }
};

// What a sidecar says; none on disk is the look of an item never edited.
inline Look sidecar_look(const std::filesystem::path& sidecar) {
  Look out;
  if (!std::filesystem::exists(sidecar)) return out;
  auto text = read_sidecar_text(sidecar);
  if (!text) return Look{-1, "unreadable", {}};
  auto record = read_xmp_record(*text);
  if (!record) return Look{-1, "unparsed", {}};
  out.rating = record->rating.value_or(0);
  if (record->label)
    if (auto code = label_from_xmp(*record->label)) out.label = std::string(*code);
  for (const std::string& t : collect_sidecar_tags(*record).value_or(std::vector<std::string>{})) out.tags.insert(t);
  return out;
}

// Every item's look, by id.
inline Result<std::map<std::int64_t, Look>> library_looks(LibraryDb& db) {
  return db.read([](db::Connection& c) -> Result<std::map<std::int64_t, Look>> {
    std::map<std::int64_t, Look> out;
    auto items = TRY(c.prepare("SELECT id, rating, label FROM items"));
    for (auto& [id, rating, label] :
         TRY(items.collect([](db::Row r) -> Result<std::tuple<std::int64_t, std::int64_t, std::optional<std::string>>> {
           return std::tuple{TRY(r.i64(0)), TRY(r.i64(1)), TRY(r.opt_text(2))};
         }))) {
      out[id].rating = rating;
      out[id].label = label;
    }
    auto tags = TRY(c.prepare("SELECT it.item_id, t.name FROM item_tags it JOIN tags t ON t.id = it.tag_id"));
    for (auto& [id, name] : TRY(tags.collect([](db::Row r) -> Result<std::pair<std::int64_t, std::string>> {
           return std::pair{TRY(r.i64(0)), TRY(r.text(1))};
         })))
      out[id].tags.insert(name);
    return out;
  });
}

// Where the process dies: inside the commit of the n-th counted
// transaction, before the commit takes effect, or just after it has.
struct KillPoint {
  int edit = 1;
  bool after_commit = true;
};

// Counts the writer's transactions that write to `table` (an edit logs an
// event; the sidecar writer's own transactions never do) and ends the
// process at the point.
struct Tripwire {
  KillPoint at;
  std::string table = "events";
  bool edit_open = false;
  int committed = 0;
};

inline void install_tripwire(LibraryDb& db, Tripwire& wire) {
  (void)db.write([&](db::Connection& c) -> Status {
    sqlite3* h = c.handle();
    sqlite3_update_hook(
        h,
        [](void* p, int, const char*, const char* table, sqlite3_int64) {
          auto& w = *static_cast<Tripwire*>(p);
          if (std::string_view(table) == w.table) w.edit_open = true;
        },
        &wire);
    sqlite3_rollback_hook(
        h, [](void* w) { static_cast<Tripwire*>(w)->edit_open = false; }, &wire);
    sqlite3_commit_hook(
        h,
        [](void* p) {
          auto& w = *static_cast<Tripwire*>(p);
          if (w.edit_open && !w.at.after_commit && w.committed + 1 == w.at.edit) ::kill(::getpid(), SIGKILL);
          return 0;
        },
        &wire);
    sqlite3_wal_hook(
        h,
        [](void* p, sqlite3*, const char*, int) {
          auto& w = *static_cast<Tripwire*>(p);
          if (!w.edit_open) return SQLITE_OK;
          w.edit_open = false;
          if (++w.committed == w.at.edit && w.at.after_commit) ::kill(::getpid(), SIGKILL);
          return SQLITE_OK;
        },
        &wire);
    return {};
  });
}

}  // namespace marlun::testing
