#include "core/scan/item_upsert.hpp"

namespace marlun {

Result<std::int64_t> upsert_item_row(LibraryDb&, std::int64_t, std::string_view, std::string_view, std::string_view,
                                     std::string_view, const FileIdentity&) {
  return std::unexpected(CoreError::invalid_argument("item registration is not built yet"));
}

}  // namespace marlun
