#pragma once
// Every item carries, in `name_key`, the key that pairs a finished photo with
// the photo it was made from (final_file_key of its name), under an index: the
// finals scan looks up the items named after a file without reading the whole
// library. Every writer of an item's name writes its key in the same
// statement; the rows of a library written before the key existed get theirs
// when it opens.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/database/sqlite.hpp"

namespace marlun {

std::string item_name_key(std::string_view name);

// Keys every row that has none, in batches of `batch` rows, inside the
// caller's transaction; how many rows were keyed.
Result<std::int64_t> fill_missing_name_keys(db::Connection& c, std::int64_t batch = 5000);

}  // namespace marlun
