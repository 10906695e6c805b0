#pragma once
// The hint shown beside a password prompt, as every lock stores it.

#include <cstddef>
#include <string>
#include <string_view>

namespace marlun {

inline constexpr std::size_t kMaxLockHintChars = 120;
// Control characters dropped, the first 120 characters kept, white space
// trimmed at both ends. Never refuses.
std::string clean_lock_hint(std::string_view hint);

}  // namespace marlun
