#pragma once
// The Drive delivery of an album's finals that the proofing service has not
// recorded yet: kept in the library from the upload's end until the service
// takes it, so that it is sent again (never the files) and the board can say
// that the client has not been sent the link.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"

namespace marlun {

struct UnsentDelivery {
  std::int64_t album_id = 0;
  std::string url;
  std::string scope;  // "final" or "final+originals"
  std::int64_t files = 0;
  std::int64_t bytes = 0;
  std::int64_t kept_ms = 0;
  std::string error;  // why the last try did not go
  friend bool operator==(const UnsentDelivery&, const UnsentDelivery&) = default;
};

// Kept, or put in place of the album's earlier one.
Status keep_unsent_delivery(LibraryDb& db, const UnsentDelivery& delivery);
// Every album's, by album id.
Result<std::vector<UnsentDelivery>> list_unsent_deliveries(LibraryDb& db);
Result<std::optional<UnsentDelivery>> find_unsent_delivery(LibraryDb& db, std::int64_t album_id);
// The service took this link: it goes, unless a later upload's replaced it meanwhile.
Status forget_sent_delivery(LibraryDb& db, std::int64_t album_id, std::string_view url);
// Why the last try of this link did not go.
Status note_unsent_delivery_error(LibraryDb& db, std::int64_t album_id, std::string_view url, std::string_view error);

}  // namespace marlun
