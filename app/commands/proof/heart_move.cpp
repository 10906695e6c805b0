/*
 * Moves client hearts onto tags in the library, then passes the changed items on for XMP writing;
 * a failed write is logged but still returns true, as the library has already changed.
 */
#include "app/commands/proof/heart_move.hpp"

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/proof/round_history.hpp"
#include "core/xmp/sidecar_writer.hpp"

namespace marlun::app {

bool run_heart_tag_move(LibraryDb& db) {
  auto moved = migrate_album_hearts(db);
  if (!moved) {
    diag::warn("proof:", fmt::format("chuyển tag tim: {}", moved.error().display()));
    return false;
  }
  if (moved->empty()) return false;
  if (auto w = write_xmp_if_enabled(db, *moved); !w)
    diag::warn("proof:", fmt::format("XMP sau chuyển tag tim: {}", w.error().display()));
  return true;
}

}  // namespace marlun::app
