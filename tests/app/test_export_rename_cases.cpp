// The export's target names for rename patterns, from the table that the
// front end's rename preview is tested against too: both must name alike.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/items/export_engine.hpp"
#include "app/commands/items/export_plan.hpp"
#include "app/commands/items/item_export.hpp"

namespace marlun::testing {
namespace {

namespace fs = std::filesystem;

nlohmann::json rename_table() {
  std::ifstream in(fs::path(MARLUN_SOURCE_DIR) / "tests/shared/export-rename-cases.json");
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

TEST(ExportRenameTable, StemsAndFileNamesFollowThePattern) {
  const nlohmann::json table = rename_table();
  ASSERT_FALSE(table["cases"].empty());
  auto engine = app::make_file_export_engine();
  records::ExportOptions options;
  options.format = records::ExportFormat::jpeg;
  for (const auto& c : table["cases"]) {
    const auto pattern = c["pattern"].get<std::string>();
    const auto start = c["start"].get<std::uint64_t>();
    const auto& names = c["names"];
    ASSERT_EQ(names.size(), c["stems"].size()) << pattern;
    ASSERT_EQ(names.size(), c["files"].size()) << pattern;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const fs::path source = fs::path("/photos") / names[i].get<std::string>();
      // Numbers stop at the largest 32-bit value, as the export's plan counts them.
      const auto number = static_cast<std::uint32_t>(std::min<std::uint64_t>(start + i, 4294967295u));
      const std::string stem = app::expand_rename_pattern(pattern, app::file_stem_text(source), number);
      EXPECT_EQ(stem, c["stems"][i].get<std::string>()) << pattern << " #" << i;
      const app::ExportJob job{source.filename().string(), source.string(), stem, options};
      EXPECT_EQ(engine->export_target_name(job), c["files"][i].get<std::string>()) << pattern << " #" << i;
    }
  }
}

}  // namespace
}  // namespace marlun::testing
