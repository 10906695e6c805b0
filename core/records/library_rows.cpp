#include "core/records/library_rows.hpp"

namespace marlun::records {

std::string item_rows_to_json(std::span<const ItemRow> rows) {
  // A typical row is about 300 bytes; reserving for it spares the regrowth.
  return list_to_json(rows, write_item_row, 320);
}

}  // namespace marlun::records
