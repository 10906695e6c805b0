#pragma once
// What each album's server last said of its final review, kept so that an
// album of a server that is no longer the paired one still shows where it
// stood; and, for albums from before it was kept, what the sent finals tell.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"

namespace marlun {

// Stores the state's text for the album; nothing is written when it is the same.
Status store_known_final(LibraryDb& db, std::int64_t album_id, std::string_view state_json);
// Every album's stored text, by album.
Result<std::map<std::int64_t, std::string>> load_known_finals(LibraryDb& db);

// The finished files an album has sent, by the client's last verdict on each.
struct SentFinalCounts {
  std::int64_t total = 0;
  std::int64_t ok = 0;
  std::int64_t changes = 0;
  std::int64_t updated = 0;
  std::int64_t none = 0;
  friend bool operator==(const SentFinalCounts&, const SentFinalCounts&) = default;
};
// By album, for the albums that sent any.
Result<std::map<std::int64_t, SentFinalCounts>> count_sent_finals(LibraryDb& db);

}  // namespace marlun
