#pragma once
// A proof library whose files carry the size and time the library records,
// so the finals scan sees them as settled, with published albums to find
// their "Hoàn thiện" folders.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/database/name_keys.hpp"
#include "core/proof/finals.hpp"
#include "tests/core/proof_fixture.hpp"

namespace marlun::testing {

// Every finished file of the tests was last written at this time.
inline constexpr std::int64_t kWrittenMs = 1'700'000'000'000;

struct FinalsLibrary : ProofLibrary {
  // A file under the source folder, registered with its size and time on disk
  // (and its name's key, as every writer of items stores it).
  void file(std::int64_t id, const std::string& rel_path, const std::string& content = "",
            std::optional<std::string> quick_hash = std::nullopt) {
    const std::filesystem::path path = root / rel_path;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << (content.empty() ? "content of " + rel_path : content);
    set_time(rel_path, kWrittenMs);
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    auto r = db->write([&](db::Connection& c) {
      return c.execute(
          "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,quick_hash,name_key) "
          "VALUES(?,?,?,?,?,?,?,1,?,?)",
          id, folder_id, rel_path, name_of(rel_path), ext_of(name_of(rel_path)), size, kWrittenMs, quick_hash,
          item_name_key(name_of(rel_path)));
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  void set_time(const std::string& rel_path, std::int64_t ms) {
    const auto sys = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms));
    std::filesystem::last_write_time(root / rel_path, std::chrono::file_clock::from_sys(sys));
  }
  std::int64_t published(std::int64_t created_ms = 1) {
    const std::int64_t id = album("{}", "Album", created_ms, "published");
    sql(fmt::format("UPDATE proof_albums SET remote_id='r{0}' WHERE id={0}", id));
    return id;
  }
  std::string abs(const std::string& rel) const { return (root / rel).string(); }

  FinalScan scan(std::int64_t album_id, std::int64_t now_ms = kWrittenMs + 10'000) {
    auto s = scan_album_finals(*db, album_id, kFinishedFolderName, now_ms);
    EXPECT_TRUE(s) << s.error().display();
    return s ? *s : FinalScan{};
  }
};

}  // namespace marlun::testing
