// The drive upload request's checks against the table the upload dialog's
// tests read too, so the page and the back end refuse the same requests
// with the same codes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/commands/drive/drive_job.hpp"

namespace marlun::app {
namespace {

nlohmann::json cases() {
  std::ifstream in(std::filesystem::path(MARLUN_SOURCE_DIR) / "tests/shared/drive-request-cases.json");
  return nlohmann::json::parse(in);
}

std::string reply_of(const std::expected<std::string, std::string>& r) { return r ? std::string("null") : r.error(); }

TEST(DriveRequestCases, FolderNames) {
  const records::Share anyone{records::Share::AnyoneWithLink{}};
  const nlohmann::json all = cases();
  for (const auto& c : all["names"]) {
    const auto r = validate_drive_upload_request(c["name"].get<std::string>(), c["count"].get<std::size_t>(), anyone);
    EXPECT_EQ(reply_of(r), c["reply"].is_null() ? "null" : c["reply"].get<std::string>()) << c["name"];
    if (r && c.contains("trimmed")) {
      EXPECT_EQ(*r, c["trimmed"].get<std::string>());
    }
  }
}

TEST(DriveRequestCases, Emails) {
  const nlohmann::json all = cases();
  for (const auto& c : all["emails"]) {
    const records::Share share{records::Share::Emails{c["emails"].get<std::vector<std::string>>()}};
    const auto r = validate_drive_upload_request("Job", 1, share);
    EXPECT_EQ(reply_of(r), c["reply"].is_null() ? "null" : c["reply"].get<std::string>()) << c["emails"];
  }
}

TEST(DriveRequestCases, SubFoldersOfFinalFiles) {
  const records::Share anyone{records::Share::AnyoneWithLink{}};
  const nlohmann::json all = cases();
  for (const auto& c : all["subfolders"]) {
    const std::string path = c["path"].get<std::string>();
    auto plan = build_drive_upload_plan("Job", {DriveFile{"/f/a.jpg", "a.jpg", path, 1}}, anyone);
    EXPECT_EQ(plan ? std::string("null") : plan.error(), c["reply"].is_null() ? "null" : c["reply"].get<std::string>())
        << path;
    // A plan keeps the path as stored; one with only blank paths has none.
    if (plan) {
      EXPECT_EQ(plan->subfolders.empty(), path.find_first_not_of(' ') == std::string::npos) << path;
    }
    if (plan && !plan->subfolders.empty()) {
      EXPECT_EQ(plan->subfolders[0], path);
    }
  }
}

}  // namespace
}  // namespace marlun::app
