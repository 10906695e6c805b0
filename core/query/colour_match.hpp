#pragma once
// Items whose primary colour or palette lies near asked colours.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/colour/palette.hpp"
#include "core/database/sqlite.hpp"
#include "core/json/value.hpp"
#include "core/records/filter_conditions.hpp"

namespace marlun {

// A rule value {rgb, tolerance, minRatio} or [rgb, tolerance?, minRatio?].
Result<records::ColorCond> parse_color_cond_value(const json::Value& value);
ColorTarget prepare_color_target(const records::ColorCond& cond);
// The primary colour first (share 1), then the palette.
bool item_matches_colors(std::span<const ColorTarget> targets, std::optional<std::string_view> primary_rgb,
                         std::optional<std::string_view> palette_json);
// Steps rows of (id, palette_json, primary_rgb) and calls `on_match` with the
// id of each row whose colours match one of the targets.
Status for_each_colour_match(db::Statement& st, std::span<const ColorTarget> targets,
                             const std::function<void(std::int64_t)>& on_match);
// JSON array of the ids of present, untrashed items that match, in row order.
Result<std::string> match_items_by_color(db::Connection& c, const records::ColorCond& cond);
// Ok for none and for the eight colour names.
Status validate_color_name(const std::optional<std::string>& name);

}  // namespace marlun
