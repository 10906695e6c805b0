/*
 * Extends the proof library to a published album and drives `apply_proof_results` against it. The
 * constructor creates the album, then adds one item and one finished photo per number.
 * `client_photo` and `client_round` build submissions whose ids follow the same "pN" pattern, and
 * `sync` applies them with a sidecar writer that records its calls. `dump_library` copies all
 * tables into a comparable map, so a test can take one before and one after a round.
 */
#pragma once
// An album ready for client rounds: items with quick hashes, proof photos
// "p1".."pN" with remote ids as a published album has them, the album's own
// client tags, and the library as a whole for before-and-after comparisons.

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/database/sqlite.hpp"
#include "core/proof/round_sync.hpp"
#include "tests/core/proof_fixture.hpp"

namespace marlun::testing {

inline constexpr std::string_view kRoundSettings =
    R"({"album":{"permissions":{"tags":[{"id":"t1","name":"Xanh"},{"id":"t2","name":"Retouch"}]}},)"
    R"("quarn":{"hearts":true,"pickedTag":"Khách thả tim","printTag":"Ảnh phóng"}})";

struct RoundLibrary : ProofLibrary {
  std::int64_t album_id = 0;
  // Row ids in the order the photos were added. A failed insert adds a 0, so positions still line
  // up with the items.
  std::vector<std::int64_t> photo_ids;
  // One entry per call of the sidecar writer, holding the item ids it was given.
  std::vector<std::vector<std::int64_t>> sidecar_calls;

  // With the defaults this makes items 1, 2 and 3 with remote ids "p1", "p2" and "p3". A different
  // first_item shifts both numbers together, so 10 starts with item 10 and "p10".
  explicit RoundLibrary(int photos = 3, std::string_view settings = kRoundSettings, std::int64_t first_item = 1) {
    album_id = album(std::string(settings), "Wedding");
    sql(fmt::format("UPDATE proof_albums SET remote_id='A{}', status='published' WHERE id={}", album_id, album_id));
    for (int i = 0; i < photos; ++i) add_photo(first_item + i, fmt::format("p{}", first_item + i));
  }

  // Remote "p1" gives the file "p1.jpg" and the quick hash "hp1", equal in the item row and the
  // photo row. A negative sort places the photo after those already added: the first gets 0, the
  // next 1.
  std::int64_t add_photo(std::int64_t item, const std::string& remote, int sort = -1) {
    add(ProofItem{.id = item, .rel_path = remote + ".jpg", .quick_hash = "h" + remote});
    auto r = db->write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY(
          c.execute("INSERT INTO proof_photos(album_id,item_id,remote_id,quick_hash,file_name,sort_order,state,"
                    "updated_ms,base_rating) VALUES(?,?,?,?,?,?,'done',1,0)",
                    album_id, item, remote, "h" + remote, remote + ".jpg",
                    sort < 0 ? static_cast<std::int64_t>(photo_ids.size()) : sort));
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(r) << r.error().display();
    photo_ids.push_back(r ? *r : 0);
    return photo_ids.back();
  }

  // Reports every id as written without touching a file. The returned function holds `this`, so it
  // must not outlive the library.
  ProofSidecarWriter counting_sidecars() {
    return [this](LibraryDb&, std::span<const std::int64_t> ids) -> Result<std::uint64_t> {
      // The span only views the caller's ids, so they are copied to stay readable after the call.
      sidecar_calls.emplace_back(ids.begin(), ids.end());
      return static_cast<std::uint64_t>(ids.size());
    };
  }

  Result<ProofApplyReport> sync(const std::vector<ProofSubmission>& rounds, const std::vector<std::string>& texts = {},
                                ProofApplyPolicy policy = {}) {
    return apply_proof_results(*db, album_id, rounds, texts, policy, counting_sidecars());
  }

  // Names are sorted in the inner query and joined with commas. An item without tags gives an
  // empty string, because COALESCE replaces the NULL that group_concat returns for no rows.
  std::string tags_of(std::int64_t item) {
    return text(
        fmt::format("SELECT COALESCE(group_concat(name, ','), '') FROM (SELECT t.name FROM item_tags it "
                    "JOIN tags t ON t.id=it.tag_id WHERE it.item_id={} ORDER BY t.name)",
                    item));
  }
};

// client_photo(2) refers to photo "p2", item 2 and file "p2.jpg", which match what RoundLibrary
// creates by default.
inline ProofResultPhoto client_photo(int n) {
  ProofResultPhoto p;
  p.photoId = fmt::format("p{}", n);
  p.quarnItemId = n;
  p.fileName = fmt::format("p{}.jpg", n);
  return p;
}

// Sequence number 1 gives id "s1" and the time 1001, so later rounds also carry later times.
inline ProofSubmission client_round(std::int64_t seq, std::vector<ProofResultPhoto> photos) {
  ProofSubmission s;
  s.id = fmt::format("s{}", seq);
  s.seq = seq;
  s.submittedAt = 1000 + seq;
  s.client = ProofClientRef{"c1", "An"};
  s.photos = std::move(photos);
  return s;
}

// Every table of the library, rows in a fixed order: what a rolled-back
// round must leave exactly as it was.
using LibraryDump = std::map<std::string, std::vector<std::vector<db::SqlValue>>>;

// Table names come from the schema, so a table added later is compared without a change here.
inline LibraryDump dump_library(LibraryDb& db) {
  auto r = db.read([&](db::Connection& c) -> Result<LibraryDump> {
    auto names_st = TRY(c.prepare("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"));
    auto names = TRY(names_st.collect([](db::Row r) { return r.text(0); }));
    LibraryDump out;
    for (const std::string& name : names) {
      auto st = TRY(c.prepare("SELECT * FROM \"" + name + "\""));
      auto rows = TRY(st.collect([](db::Row r) -> Result<std::vector<db::SqlValue>> {
        std::vector<db::SqlValue> row;
        for (int i = 0; i < r.column_count(); ++i) row.push_back(TRY(r.value(i)));
        return row;
      }));
      // SELECT without ORDER BY promises no row order, so rows are sorted by their values, column
      // by column. Without this, two dumps of equal content could differ.
      std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](const db::SqlValue& x, const db::SqlValue& y) { return x.v < y.v; });
      });
      out.emplace(name, std::move(rows));
    }
    return out;
  });
  EXPECT_TRUE(r) << r.error().display();
  // An empty map stands for a failed read. The EXPECT above has then already failed the test, even
  // if two such maps compare equal.
  return r ? *r : LibraryDump{};
}

}  // namespace marlun::testing
