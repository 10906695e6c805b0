#include "app/commands/proof/heart_move.hpp"

#include <cstdio>

#include "core/proof/round_history.hpp"
#include "core/xmp/sidecar_writer.hpp"

namespace marlun::app {

bool run_heart_tag_move(LibraryDb& db) {
  auto moved = migrate_album_hearts(db);
  if (!moved) {
    std::fprintf(stderr, "proof: chuyển tag tim: %s\n", moved.error().display().c_str());
    return false;
  }
  if (moved->empty()) return false;
  if (auto w = write_xmp_if_enabled(db, *moved); !w)
    std::fprintf(stderr, "proof: XMP sau chuyển tag tim: %s\n", w.error().display().c_str());
  return true;
}

}  // namespace marlun::app
