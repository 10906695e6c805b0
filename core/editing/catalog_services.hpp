#pragma once
// Small catalogue services for other subsystems: counting the items of a
// query, and reading the keywords of an IPTC-IIM block.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/records/item_query.hpp"

namespace marlun {

// On a pooled read connection; the query's own refusals come back unchanged.
Result<std::int64_t> run_count_query(LibraryDb& db, const records::ItemQuery& query);

// Keywords (2:25) and supplemental categories (2:20) in block order. Valid
// UTF-8 is taken as it is; other bytes are Latin-1, or, after a 1:90 that
// declares UTF-8, UTF-8 with U+FFFD for the bad sequences. The first
// malformed or truncated dataset ends the list.
std::vector<std::string> parse_iptc_keywords(std::span<const std::uint8_t> block);

}  // namespace marlun
