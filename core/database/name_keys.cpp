#include "core/database/name_keys.hpp"

#include "core/text/finished_names.hpp"

namespace marlun {

std::string item_name_key(std::string_view name) { return final_file_key(name); }

Result<std::int64_t> fill_missing_name_keys(db::Connection& c, std::int64_t batch) {
  // In id order from the last row keyed: each batch starts where the last one
  // ended instead of passing over the rows already keyed.
  auto pick = TRY(c.prepare_cached("SELECT id, name FROM items WHERE id>? AND name_key IS NULL ORDER BY id LIMIT ?"));
  auto set = TRY(c.prepare_cached("UPDATE items SET name_key=? WHERE id=?"));
  std::int64_t after = -1;
  std::int64_t keyed = 0;
  for (;;) {
    TRY_VOID(pick.bind_args(after, batch));
    const auto rows = TRY(pick.collect([](db::Row r) -> Result<std::pair<std::int64_t, std::string>> {
      return std::pair{TRY(r.i64(0)), TRY(r.text(1))};
    }));
    for (const auto& [id, name] : rows) TRY(set.execute(item_name_key(name), id));
    keyed += static_cast<std::int64_t>(rows.size());
    if (static_cast<std::int64_t>(rows.size()) < batch) return keyed;
    after = rows.back().first;
  }
}

}  // namespace marlun
