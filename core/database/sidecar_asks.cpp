/*
 * Queues items in xmp_pending, either unconditionally or only when the stored xmp_write flag is
 * on.
 */
#include "core/database/sidecar_asks.hpp"

#include "core/database/settings.hpp"

namespace marlun {

Status note_sidecars_waiting(db::Connection& c, std::span<const std::int64_t> ids) {
  if (ids.empty()) return {};
  // The SELECT yields no row for an unknown id, which is thus skipped without an error.
  auto st = TRY(c.prepare_cached("INSERT OR REPLACE INTO xmp_pending(item_id) SELECT id FROM items WHERE id=?"));
  for (std::int64_t id : ids) TRY(st.execute(id));
  return {};
}

Status ask_for_sidecars(db::Connection& c, std::span<const std::int64_t> ids) {
  if (ids.empty() || !TRY(get_setting_flag(c, kXmpWriteKey, false))) return {};
  return note_sidecars_waiting(c, ids);
}

}  // namespace marlun
