/*
 * Decides whether an item's stored colours lie near asked ones, measured as distance in Lab. A
 * condition is parsed, then prepared once into a ColorTarget, and for_each_colour_match tests each
 * row of a statement against the targets; match_items_by_color runs that loop with a single
 * target. One matching target is enough. Stored colour text that cannot be read as a primary
 * colour is no error, and the palette is tried next.
 */
#include "core/query/colour_match.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "core/json/codec.hpp"
#include "core/json/strict.hpp"

namespace marlun {

namespace {

using records::ColorCond;

constexpr std::array<std::string_view, 8> kColourNames{"red",  "orange", "yellow", "green",
                                                       "aqua", "blue",   "purple", "pink"};

// Red goes in the lowest byte: {255, 128, 0} becomes 255 + 128 * 256 = 33023. Asked and stored
// colours both pass through here, so they reach rgb_to_lab in the same layout.
std::uint32_t pack(const std::array<std::uint8_t, 3>& rgb) {
  return static_cast<std::uint32_t>(rgb[0]) | (static_cast<std::uint32_t>(rgb[1]) << 8) |
         (static_cast<std::uint32_t>(rgb[2]) << 16);
}

// Straight-line distance: differences of 3, 4 and 0 give 5, which a tolerance of 5 still accepts.
float distance(const Lab& x, const Lab& y) {
  const float dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
  return std::sqrt(dl * dl + da * da + db * db);
}

// "[r, g, b]" of whole numbers 0..255, white space around it allowed.
std::optional<std::uint32_t> read_primary_rgb(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v || !v->is_array() || v->as_array().size() != 3) return std::nullopt;
  std::array<std::uint8_t, 3> rgb{};
  for (std::size_t k = 0; k < 3; ++k) {
    auto n = v->as_array()[k].to_u64();
    // The range is checked before the cast, which would otherwise wrap 256 to 0.
    if (!n || *n > 255) return std::nullopt;
    rgb[k] = static_cast<std::uint8_t>(*n);
  }
  return pack(rgb);
}

}  // namespace

Result<ColorCond> parse_color_cond_value(const json::Value& value) {
  auto cond = json::Codec<ColorCond>::read(value, json::Source{});
  if (!cond)
    return fail(
        CoreError::invalid_argument("color: value must be {rgb, tolerance, minRatio}: " + cond.error().display()));
  return *cond;
}

ColorTarget prepare_color_target(const ColorCond& cond) {
  ColorTarget t;
  t.lab = rgb_to_lab(pack(cond.rgb));
  // Tolerances above 100 count as 100, so 250 reaches no further than 100.
  t.tolerance = static_cast<float>(std::min<int>(cond.tolerance, 100));
  const float r = cond.min_ratio;
  // std::clamp would let NaN through, and each later comparison with it would be false. NaN and
  // the infinities therefore become 0, which asks for no minimum share.
  t.min_ratio = std::isfinite(r) ? std::clamp(r, 0.0f, 1.0f) : 0.0f;
  return t;
}

bool item_matches_colors(std::span<const ColorTarget> targets, std::optional<std::string_view> primary_rgb,
                         std::optional<std::string_view> palette_json) {
  if (primary_rgb) {
    if (auto packed = read_primary_rgb(*primary_rgb)) {
      const Lab lab = rgb_to_lab(*packed);
      // The ratio test holds for each target from prepare_color_target, which clamps to 1; a
      // target built elsewhere with a larger ratio cannot match here.
      for (const auto& t : targets)
        if (t.min_ratio <= 1.0f && distance(lab, t.lab) <= t.tolerance) return true;
    }
  }
  if (palette_json) return palette_matches_color(targets, *palette_json);
  return false;
}

Result<std::string> match_items_by_color(db::Connection& c, const ColorCond& cond) {
  const ColorTarget target = prepare_color_target(cond);
  // for_each_colour_match reads by position, so the palette must stay before the primary colour,
  // the reverse of the argument order of item_matches_colors.
  auto st =
      TRY(c.prepare_cached("SELECT i.id, i.palette_json, i.primary_rgb FROM items i\n"
                           "       WHERE i.missing=0 AND i.trashed_at_ms IS NULL AND (i.palette_json IS NOT NULL OR "
                           "i.primary_rgb IS NOT NULL)"));
  std::string out = "[";
  bool first = true;
  // Ids 4 and 9 give "[4,9]"; without matches the result is "[]".
  TRY_VOID(for_each_colour_match(st, std::span<const ColorTarget>(&target, 1), [&](std::int64_t id) {
    if (!first) out += ',';
    out += std::to_string(id);
    first = false;
  }));
  out += ']';
  return out;
}

Status for_each_colour_match(db::Statement& st, std::span<const ColorTarget> targets,
                             const std::function<void(std::int64_t)>& on_match) {
  for (;;) {
    auto has = st.step();
    if (!has) {
      st.reset();
      return std::unexpected(std::move(has).error());
    }
    if (!*has) break;
    const db::Row r = st.row();
    auto id = r.i64(0);
    auto palette = r.opt_text(1);
    auto primary = r.opt_text(2);
    // The statement is reset on each return path, since one left in mid-step would keep its read
    // open in SQLite.
    if (!id || !palette || !primary) {
      st.reset();
      if (!id) return std::unexpected(id.error());
      if (!palette) return std::unexpected(palette.error());
      return std::unexpected(primary.error());
    }
    std::optional<std::string_view> p = *primary ? std::optional<std::string_view>(**primary) : std::nullopt;
    std::optional<std::string_view> pal = *palette ? std::optional<std::string_view>(**palette) : std::nullopt;
    if (item_matches_colors(targets, p, pal)) on_match(*id);
  }
  st.reset();
  return {};
}

Status validate_color_name(const std::optional<std::string>& name) {
  // Names are compared exactly, so "Red" is refused while "red" passes.
  if (!name) return {};
  if (std::find(kColourNames.begin(), kColourNames.end(), *name) != kColourNames.end()) return {};
  return fail(CoreError::invalid_argument("unknown colour " + *name));
}

}  // namespace marlun
