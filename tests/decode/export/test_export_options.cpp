// The option enumerations' one reading rule and the size target of an export.

#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "decode/export/export_options.hpp"
#include "tests/support/json_cases.hpp"

namespace marlun::decode {
namespace {

using testing::failure_of;
using testing::parse_json;

// Returns the variant's name on success and the message behind "error: " on failure, so one table
// can hold both outcomes.
template <class E>
std::string read_as(std::string_view text) {
  auto r = read_enum_from_json<E>(parse_json(text), json::Source());
  if (!r) return "error: " + r.error().display();
  // The null pointer carries only the type, to pick the name table for E. The value is used as an
  // index, so the enumerators must run from zero in the order of that table.
  return std::string(json_enum_names(static_cast<const E*>(nullptr))[std::size_t(*r)]);
}

TEST(ReadEnumFromJson, TagStringOrSingleKeyObject) {
  struct Case {
    std::string_view input, expected;
  };
  // A variant may be a bare string or an object with exactly one key whose value is null. Tags
  // match by exact case. An empty object and one with two keys get the same message, while a
  // number, null or array is refused by its type.
  const std::vector<Case> formats{
      {R"("jpeg")", "jpeg"},
      {R"({"jpeg":null})", "jpeg"},
      {R"("original")", "original"},
      {R"("JPEG")", "error: unknown variant `JPEG`, expected one of `jpeg`, `png`, `webp`, `tiff`, `original`"},
      {R"({"jpeg":1})", "error: invalid type: integer `1`, expected unit"},
      {R"({"jpeg":null,"png":null})", "error: invalid value: map, expected map with a single key"},
      {R"({})", "error: invalid value: map, expected map with a single key"},
      {R"(3)", "error: invalid type: integer `3`, expected string or map"},
      {R"(null)", "error: invalid type: null, expected string or map"},
      {R"(["jpeg"])", "error: invalid type: sequence, expected string or map"},
  };
  for (const auto& c : formats) EXPECT_EQ(read_as<ExportFormat>(c.input), c.expected) << c.input;

  // The same rule for a second enumeration: "maxheight" fails on one letter's case, and the
  // message lists the accepted tags in full.
  const std::vector<Case> modes{
      {R"("maxHeight")", "maxHeight"},
      {R"({"maxHeight":null})", "maxHeight"},
      {R"("minHeight")", "minHeight"},
      {R"("maxheight")",
       "error: unknown variant `maxheight`, expected one of `maxWidth`, `maxHeight`, `maxLongEdge`, `maxShortEdge`, "
       "`minWidth`, `minHeight`"},
  };
  for (const auto& c : modes) EXPECT_EQ(read_as<records::SizeMode>(c.input), c.expected) << c.input;
  EXPECT_EQ(read_as<records::WatermarkPos>(R"({"bottomRight":null})"), "bottomRight");
  // The argument reader must accept the same tag; "accepted" is the helper's answer when nothing
  // fails.
  EXPECT_EQ(failure_of(deserialize_size_mode_arg, R"("minWidth")"), "accepted");
}

TEST(ReadEnumFromJson, EveryTagReadsBackFromItsWrittenForm) {
  // Looping over the name table covers a new variant as soon as it is named there. The cast relies
  // on the enumerators following the table's order from zero.
  for (std::size_t i = 0; i < records::kExportFormatNames.size(); ++i) {
    const auto f = static_cast<ExportFormat>(i);
    json::Writer w;
    json::Codec<ExportFormat>::write(w, f);
    // Reads the very text the writer produced, so the two sides cannot drift apart unnoticed.
    auto back = read_enum_from_json<ExportFormat>(parse_json(w.take()), json::Source());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, f);
    EXPECT_EQ(export_format_tag(f), records::kExportFormatNames[i]);
  }
  for (std::size_t i = 0; i < records::kSizeModeNames.size(); ++i) {
    const auto m = static_cast<records::SizeMode>(i);
    json::Writer w;
    json::Codec<records::SizeMode>::write(w, m);
    auto back = read_enum_from_json<records::SizeMode>(parse_json(w.take()), json::Source());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
    // The tag function has to agree with the table as well, not just with the codec.
    EXPECT_EQ(size_mode_tag(m), records::kSizeModeNames[i]);
  }
}

TEST(ExportSizeTarget, SizeWinsOverMaxEdgeAndZeroIsNone) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> max_edge;
    std::optional<Size> size;
    SizeTarget expected;
  };
  // If size is present it decides alone, even at 0: maxEdge 1600 with a size of 0 gives no target
  // and does not fall back to 1600. Without size, maxEdge 1600 becomes a long-edge limit of 1600.
  // No target is written as 0 with no mode, so a zero edge never carries a mode.
  const std::vector<Case> cases{
      {"nothing", std::nullopt, std::nullopt, {0, std::nullopt}},
      {"maxEdge alone is the long edge", 1600, std::nullopt, {1600, records::SizeMode::maxLongEdge}},
      {"size wins", 1600, Size{records::SizeMode::maxWidth, 800}, {800, records::SizeMode::maxWidth}},
      {"size of 0 is none even with maxEdge", 1600, Size{records::SizeMode::minWidth, 0}, {0, std::nullopt}},
      {"maxEdge of 0 is none", 0u, std::nullopt, {0, std::nullopt}},
      {"enlarging mode", std::nullopt, Size{records::SizeMode::minHeight, 3000}, {3000, records::SizeMode::minHeight}},
      {"short edge wins over maxEdge",
       2000,
       Size{records::SizeMode::maxShortEdge, 1600},
       {1600, records::SizeMode::maxShortEdge}},
      {"height alone", std::nullopt, Size{records::SizeMode::maxHeight, 720}, {720, records::SizeMode::maxHeight}},
      {"size of 0 is none even without maxEdge", std::nullopt, Size{records::SizeMode::maxWidth, 0}, {0, std::nullopt}},
  };
  for (const auto& c : cases) {
    // Fresh options for each case, so no field carries over from the one before.
    records::ExportOptions o;
    o.max_edge = c.max_edge;
    o.size = c.size;
    EXPECT_EQ(export_size_target(o), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace marlun::decode
