// The album request's check of its selection rule, against the table that the
// album dialog's tests read too: every rule the dialog sends, with a package
// tier or without, is accepted exactly when the dialog let the form through.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/proof/album_input.hpp"
#include "core/json/value.hpp"

namespace marlun::app {
namespace {

nlohmann::json rule_table() {
  std::ifstream in(std::filesystem::path(MARLUN_SOURCE_DIR) / "tests/shared/proof-rule-cases.json");
  return nlohmann::json::parse(in);
}

// The album as the dialog sends it, with the row's rule and, for a tier, the
// catalogue, the tier's id and its count.
nlohmann::json album_of(const nlohmann::json& row, const nlohmann::json& tiers) {
  nlohmann::json package = {{"includedCount", nullptr}, {"extraPrice", 0}, {"currency", "VND"}};
  if (!row["tier"].is_null()) {
    for (const auto& tier : tiers)
      if (tier["id"] == row["tier"]) package["includedCount"] = tier["includedCount"];
    package["tiers"] = tiers;
    package["tierId"] = row["tier"];
  }
  return {{"title", "Cưới An"},
          {"accessCode", nullptr},
          {"selectionRule", row["sent"]},
          {"package", package},
          {"permissions",
           {{"rating", true},
            {"tags", nlohmann::json::array()},
            {"regions", true},
            {"photoNotes", true},
            {"generalNote", true},
            {"download", "off"}}},
          {"theme", "gray"},
          {"watermarked", false},
          {"showFileNames", true},
          {"expiresAt", nullptr},
          {"printLimit", 0}};
}

TEST(ProofRuleCases, TheBackEndAcceptsWhatTheDialogLetsThrough) {
  const nlohmann::json table = rule_table();
  ASSERT_FALSE(table["rules"].empty());
  const std::int64_t ids[] = {1, 2};
  for (const auto& row : table["rules"]) {
    const std::string what = row["what"].get<std::string>();
    const nlohmann::json request = {{"album", album_of(row, table["tiers"])},
                                    {"quarn", {{"pickedTag", "Khách thả tim"}, {"pickedLabel", nullptr}}},
                                    {"watermark", nullptr},
                                    {"source", nullptr},
                                    {"coverItemId", nullptr}};
    auto value = json::parse_value(request.dump());
    ASSERT_TRUE(value) << what;
    auto read = read_album_create_request(*value);
    ASSERT_TRUE(read) << what << ": " << read.error().reason;
    const auto code = validate_album_input(*read, ids);
    EXPECT_EQ(code ? std::string(*code) : std::string("null"),
              row["reply"].is_null() ? std::string("null") : row["reply"].get<std::string>())
        << what;
  }
}

}  // namespace
}  // namespace marlun::app
