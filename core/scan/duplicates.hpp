#pragma once
// Whether the library already holds a file's content (same size and quick
// hash), or for a downloaded file also its address.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"

namespace marlun {

// At most this many items without a stored quick hash are hashed per look-up.
inline constexpr std::size_t kUnhashedCandidateLimit = 16;

// A present, untrashed item of that content: a stored hash first (lowest id),
// else one of a few same-size items without a hash, hashed now.
Result<std::optional<std::int64_t>> find_library_duplicate(LibraryDb& db, std::string_view quick_hash,
                                                           std::uint64_t size);

// A present, untrashed item other than the file's own that has the address
// (trimmed; empty skips the test) or the file's content.
Result<std::optional<std::int64_t>> find_duplicate_item(LibraryDb& db, const std::filesystem::path& file,
                                                        std::string_view url);

}  // namespace marlun
