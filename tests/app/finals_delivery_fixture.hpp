#pragma once
// An album whose finals a Drive delivery takes: two photos (the first with a
// JPEG twin) under Shoot/ of a source folder, and three finished files in
// Shoot/Hoàn thiện, one of them in its sub-folder Web and one of no photo.
// Every file carries the size and a long-settled time the library records.
// With originals the delivery is 6 files of 3,366 bytes, without 3 of 66.

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/database/library_db.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::testing {

inline constexpr std::int64_t kDeliveryAlbumId = 7;
inline constexpr std::int64_t kDeliveryFiles = 6;
inline constexpr std::int64_t kDeliveryBytes = 3366;
inline constexpr std::int64_t kFinishedOnlyFiles = 3;
inline constexpr std::int64_t kFinishedOnlyBytes = 66;

// The album as the library holds it; `remote_id` empty: never created on the service.
inline Status add_delivery_album(LibraryDb& db, std::int64_t folder_id, const std::filesystem::path& root,
                                 const std::string& remote_id, const std::string& server_url) {
  constexpr std::int64_t kWritten = 1'700'000'000'000;
  return db.write_transaction([&](db::Connection& c) -> Result<void> {
    std::int64_t ids[6] = {};
    const std::pair<const char*, std::size_t> files[] = {{"Shoot/IMG_0001.CR3", 1000},
                                                         {"Shoot/IMG_0001.JPG", 300},
                                                         {"Shoot/IMG_0002.CR3", 2000},
                                                         {"Shoot/Hoàn thiện/IMG_0001-edit.jpg", 11},
                                                         {"Shoot/Hoàn thiện/Web/IMG_0002.jpg", 22},
                                                         {"Shoot/Hoàn thiện/stray.jpg", 33}};
    for (std::size_t i = 0; i < std::size(files); ++i) {
      const auto [rel, size] = files[i];
      write_file(root / rel, std::string(size, static_cast<char>('a' + i)));
      const auto at = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(kWritten));
      std::filesystem::last_write_time(root / rel, std::chrono::file_clock::from_sys(at));
      const std::filesystem::path p(rel);
      TRY(c.execute(
          "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) VALUES(?,?,?,?,?,?,1,?)",
          folder_id, std::string(rel), p.filename().string(), p.extension().string().substr(1),
          static_cast<std::int64_t>(size), kWritten, std::string(rel)));
      ids[i] = c.last_insert_rowid();
    }
    TRY(c.execute(
        "INSERT INTO proof_albums(id,server_url,title,settings_json,status,created_ms,remote_id) "
        "VALUES(?,?,'Cưới An','{}','published',1,?)",
        kDeliveryAlbumId, server_url, remote_id.empty() ? std::nullopt : std::optional<std::string>(remote_id)));
    TRY(c.execute(
        "INSERT INTO proof_photos(id,album_id,item_id,quick_hash,file_name,sort_order,state,updated_ms) VALUES"
        "(70,?,?,'h','IMG_0001.CR3',0,'done',1),(71,?,?,'h','IMG_0002.CR3',1,'done',1)",
        kDeliveryAlbumId, ids[0], kDeliveryAlbumId, ids[2]));
    TRY(c.execute("INSERT INTO proof_photo_twins(photo_id,item_id) VALUES(70,?)", ids[1]));
    return {};
  });
}

}  // namespace marlun::testing
