#pragma once
// What a merge takes from a source file, held to the rules the commands
// apply to the same values, so that a crafted file cannot store what no
// command would: a row whose name a command refuses is skipped, and a value
// out of range is cut or cleared and counted.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/merge/merge_types.hpp"

namespace marlun {

// Why a command would refuse the name of a tag, folder or group.
std::optional<CoreError> name_refusal(std::string_view name);
// A name as a report line shows it; one the commands refuse escaped and cut
// short, so that the line holds no NUL byte or megabytes.
std::string shown_name(std::string_view name);

// Cut to what the commands take: a name before its first NUL byte and at
// most kMaxNameBytes, a free text at most kMaxTextBytes, each on a
// character boundary. True when the text changed.
bool cut_to_name(std::string& name);
bool cut_to_free_text(std::string& text);

// The item's values as the commands and the scan would store them: a rating
// of 0 to 5 (else unrated), a known label (else none), a title and texts cut
// as above, a size of 0 or more (else 0), sides of 0 to 2^32 - 1 pixels,
// the most a file format stores (else unknown), a duration of 0 or more
// (else unknown). Gives the number of values changed.
std::size_t correct_item_values(SourceItemRow& row);

}  // namespace marlun
