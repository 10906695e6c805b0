#pragma once
// Finished files for the final delivery's tests: small real JPEGs written
// into "Hoàn thiện" beside an album's photos and registered as library
// items the way a scan leaves them (size and modification time as on disk,
// old enough to have settled).

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/database/library_db.hpp"
#include "core/database/name_keys.hpp"
#include "tests/support/jpeg_encoder.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {

inline constexpr std::string_view kFinishedDir = "Hoàn thiện";

// Writes (or rewrites) the finished file `rel_path` under `root` and stores
// item `item` for it in `folder_id`; `stamp` moves its time by milliseconds.
inline void write_finished_bytes(LibraryDb& db, const std::filesystem::path& root, std::int64_t folder_id,
                                 std::int64_t item, const std::string& rel_path, const std::string& bytes,
                                 std::uint32_t stamp) {
  namespace fs = std::filesystem;
  const fs::path path = root / rel_path;
  fs::create_directories(path.parent_path());
  testing::write_file(path, bytes);
  // A minute old, on a whole millisecond, as the scan compares it.
  const std::int64_t mtime_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch() - std::chrono::seconds(60))
                                        .count() /
                                    1000 * 1000 +
                                stamp % 1000;
  const struct timespec times[2] = {{mtime_ms / 1000, (mtime_ms % 1000) * 1000000},
                                    {mtime_ms / 1000, (mtime_ms % 1000) * 1000000}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path.string());
  const std::string name = path.filename().string();
  auto r = db.write([&](db::Connection& c) {
    return c.execute(
        "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,name_key) "
        "VALUES(?,?,?,?,'jpg',?,?,1,?) "
        "ON CONFLICT(id) DO UPDATE SET size=excluded.size, mtime_ms=excluded.mtime_ms, quick_hash=NULL",
        item, folder_id, rel_path, name, static_cast<std::int64_t>(bytes.size()), mtime_ms, item_name_key(name));
  });
  if (!r) throw std::runtime_error(r.error().display());
}

// The same with a small real JPEG, the picture `seed` (which repeats with
// the seed's remainder by 5) `width` pixels wide.
inline void write_finished_file(LibraryDb& db, const std::filesystem::path& root, std::int64_t folder_id,
                                std::int64_t item, const std::string& rel_path, std::uint32_t seed,
                                std::uint32_t width = 96) {
  const auto jpeg = testing::encode_jpeg(testing::JpegEncodeSpec{.width = width, .height = 64, .seed = seed});
  write_finished_bytes(db, root, folder_id, item, rel_path, std::string(jpeg.begin(), jpeg.end()), seed);
}

}  // namespace marlun::app
