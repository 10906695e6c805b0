#include "core/proof/unsent_stars.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/database/settings.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace marlun {

namespace {

constexpr std::string_view kUnsentStarsKey = "proof_stars_unsent";

// A damaged value keeps what can be read of it: ids are only ever a hint to look again.
std::set<std::int64_t> read_ids(const std::optional<std::string>& text) {
  std::set<std::int64_t> out;
  if (!text) return out;
  auto v = json::parse_value(*text);
  if (!v || !v->is_array()) return out;
  for (const json::Value& e : v->as_array())
    if (const std::optional<std::int64_t> id = e.to_i64()) out.insert(*id);
  return out;
}

std::string write_ids(const std::set<std::int64_t>& ids) {
  json::Array list;
  for (std::int64_t id : ids) list.push_back(json::Value(id));
  return json::to_text(json::Value(std::move(list)));
}

}  // namespace

Status keep_unsent_star_items(LibraryDb& db, std::span<const std::int64_t> item_ids) {
  if (item_ids.empty()) return {};
  return db.write_transaction([&](db::Connection& c) -> Status {
    std::set<std::int64_t> ids = read_ids(TRY(get_setting_text(c, kUnsentStarsKey)));
    ids.insert(item_ids.begin(), item_ids.end());
    return put_setting_text(c, kUnsentStarsKey, write_ids(ids));
  });
}

Result<std::vector<std::int64_t>> take_unsent_star_items(LibraryDb& db) {
  return db.write_transaction([&](db::Connection& c) -> Result<std::vector<std::int64_t>> {
    const auto text = TRY(get_setting_text(c, kUnsentStarsKey));
    if (!text) return std::vector<std::int64_t>{};
    const std::set<std::int64_t> ids = read_ids(text);
    TRY(c.execute("DELETE FROM settings WHERE key=?", kUnsentStarsKey));
    return std::vector<std::int64_t>(ids.begin(), ids.end());
  });
}

}  // namespace marlun
