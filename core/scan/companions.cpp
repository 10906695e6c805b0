#include "core/scan/companions.hpp"

namespace marlun {

Status link_folder_companions(LibraryDb&, std::int64_t) { return {}; }

}  // namespace marlun
