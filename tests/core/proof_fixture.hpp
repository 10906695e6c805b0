/*
 * Builds a test library whose item rows can be backed by real files under `root`. `add` writes the
 * file first and then the item row. `album` and `photo` insert proof rows directly and hand back
 * their row ids, which `twin` and `settings_text` take as input. A failed insert is reported
 * through gtest, and the two id-returning helpers then give 0, so the test goes on with an id that
 * came from no row.
 */
#pragma once
// A library for the tests of the local proof store: one source folder in the
// test's own folder, items whose files are small real files there, and
// albums and photos written with plain SQL where a test needs a given state.

#include <fmt/format.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/database/name_keys.hpp"
#include "core/json/value.hpp"
#include "tests/support/library_fixture.hpp"

namespace marlun::testing {

// One item row to insert. Designated initialisers let a test name just the fields it cares about.
struct ProofItem {
  // Written to the row as given, not assigned by the database, so each item in a library needs its
  // own value.
  std::int64_t id = 0;
  std::string rel_path{};  // its name is the last component
  std::int64_t rating = 0;
  bool missing = false;
  bool trashed = false;
  std::optional<std::int64_t> companion_of{};
  std::optional<std::string> quick_hash{};
  // Set to false for an item whose row exists without a file on disk.
  bool write_file = true;
};

struct ProofLibrary : TestLibrary {
  std::int64_t folder_id = 0;
  std::filesystem::path root;

  // The directory must exist before tests put files in it. Its path is registered as the source
  // folder that every item added here belongs to.
  ProofLibrary() {
    root = dir / "photos";
    std::filesystem::create_directories(root);
    folder_id = folder(root.string());
  }

  // "2024/a.jpg" gives "a.jpg", and a path without a slash is returned whole.
  static std::string name_of(const std::string& rel_path) {
    const auto slash = rel_path.rfind('/');
    return slash == std::string::npos ? rel_path : rel_path.substr(slash + 1);
  }
  // Takes what follows the last dot, without the dot: "a.tar.gz" gives "gz", and a name with no
  // dot gives an empty string.
  static std::string ext_of(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
  }

  // Returns void because the ASSERT inside needs that. A failure ends this call alone, not the
  // calling test.
  void add(const ProofItem& it) {
    const std::string name = name_of(it.rel_path);
    if (it.write_file) {
      const auto path = root / it.rel_path;
      // An ofstream does not create directories, so the parents of a nested rel_path are made
      // first.
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << "content of " << it.rel_path;
    }
    auto r = db->write([&](db::Connection& c) {
      // Size is stored as 10 whatever the file really holds, and the mtime is 1000 + id, so item 7
      // gets 1007. Neither is read from the disk.
      return c.execute(
          "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,rating,missing,trashed_at_ms,"
          "companion_of,quick_hash,name_key) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
          it.id, folder_id, it.rel_path, name, ext_of(name), 10, 1000 + it.id, 1, it.rating, it.missing ? 1 : 0,
          it.trashed ? std::optional<std::int64_t>(5) : std::nullopt, it.companion_of, it.quick_hash,
          item_name_key(name));
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  void add(std::int64_t id, const std::string& rel_path, std::int64_t rating = 0) {
    add(ProofItem{.id = id, .rel_path = rel_path, .rating = rating});
  }

  // An album row as the store writes it, with the given settings text.
  std::int64_t album(const std::string& settings_json = "{}", const std::string& title = "Album",
                     std::int64_t created_ms = 1, const std::string& status = "draft") {
    auto r = db->write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY(c.execute(
          "INSERT INTO proof_albums(server_url,title,settings_json,status,created_ms) VALUES('https://p',?,?,?,?)",
          title, settings_json, status, created_ms));
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : 0;
  }
  // Every photo gets the same quick hash 'h' and file name 'f'. A test that matches on either must
  // insert its own row.
  std::int64_t photo(std::int64_t album_id, std::optional<std::int64_t> item_id, std::int64_t sort_order,
                     const std::string& state = "queued", std::optional<std::string> error = std::nullopt) {
    auto r = db->write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY(
          c.execute("INSERT INTO proof_photos(album_id,item_id,quick_hash,file_name,sort_order,state,error,updated_ms) "
                    "VALUES(?,?,'h','f',?,?,?,1)",
                    album_id, item_id, sort_order, state, error));
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : 0;
  }
  void twin(std::int64_t photo_id, std::int64_t item_id) {
    sql(fmt::format("INSERT INTO proof_photo_twins(photo_id,item_id) VALUES({},{})", photo_id, item_id));
  }
  std::string settings_text(std::int64_t album_id) {
    return text(fmt::format("SELECT settings_json FROM proof_albums WHERE id={}", album_id));
  }
  std::int64_t count(const std::string& table) { return scalar<std::int64_t>("SELECT COUNT(*) FROM " + table); }

  // Puts the items into a virtual folder with a closed lock.
  void lock_items(const std::vector<std::int64_t>& ids) {
    // Each call inserts folder row 900 itself, so pass all items to lock in one call.
    sql("INSERT INTO vfolders(id,name,created_ms) VALUES(900,'private',0)");
    for (auto id : ids) sql(fmt::format("INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(900,{})", id));
    sql("INSERT INTO vfolder_locks(vfolder_id,hash) VALUES(900,'$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA')");
  }
};

// Text that does not parse fails the test but still gives a default Value, so the caller can go
// on.
inline json::Value parsed(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

}  // namespace marlun::testing
