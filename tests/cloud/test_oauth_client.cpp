// The OAuth client: the build's settings, google-oauth.json in its three
// shapes and every way it is refused, and the build's client winning.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cloud/oauth_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::cloud {
namespace {

using testing::TempDir;

const std::string kNoClientId = "file cấu hình Google không hợp lệ: thiếu client_id";
const std::string kWebClient =
    "file cấu hình Google không hợp lệ: đây là client loại Web; cần tạo client loại \"Desktop app\"";

OAuthClientConfig client(std::string id, std::optional<std::string> secret = std::nullopt) {
  return OAuthClientConfig{std::move(id), std::move(secret)};
}

TEST(OAuthClientFile, ShapesThatGiveAClient) {
  struct Case {
    std::string json;
    OAuthClientConfig want;
  };
  const Case cases[] = {
      {R"({"installed":{"client_id":"1-a.apps.example","client_secret":"S","redirect_uris":["http://localhost"]}})",
       client("1-a.apps.example", "S")},
      {R"({"installed":{"client_id":"id"}})", client("id")},
      // "installed" wins over "web".
      {R"({"web":{"client_id":"w"},"installed":{"client_id":"d","client_secret":"ds"}})", client("d", "ds")},
      {R"({"client_id":"flat","client_secret":"fs"})", client("flat", "fs")},
      {R"({"clientId":"camel","clientSecret":"cs"})", client("camel", "cs")},
      // Both spellings: the download's own keys win, each on its own.
      {R"({"clientId":"camel","client_id":"snake","clientSecret":"cs"})", client("snake", "cs")},
      {R"({"client_id":"snake","client_secret":"ss","clientSecret":"cs"})", client("snake", "ss")},
      {"  {\"client_id\": \" \\t spaced\\u00a0 \", \"client_secret\": \"\\n s \"}\n", client("spaced", "s")},
      // A secret that is blank or not a string is simply absent.
      {R"({"client_id":"id","client_secret":"   "})", client("id")},
      {R"({"client_id":"id","client_secret":42})", client("id")},
      {R"({"client_id":"id","client_secret":null})", client("id")},
      {R"({"installed":{"client_id":"id","client_secret":{"v":1}}})", client("id")},
      // Other members at any level are ignored.
      {R"({"client_id":"id","project_id":"p","installed_x":{},"extra":[1,2]})", client("id")},
  };
  for (const Case& c : cases) {
    const auto got = parse_oauth_client_json(c.json);
    ASSERT_TRUE(got) << c.json << ": " << got.error().display();
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

TEST(OAuthClientFile, ContentThatIsRefused) {
  struct Case {
    std::string json;
    std::string display;
  };
  const Case cases[] = {
      {R"({"web":{"client_id":"w","client_secret":"s"}})", kWebClient},
      // A section that is not an object never falls back to "web" or the top.
      {R"({"installed":"id","web":{"client_id":"w"},"client_id":"top"})", kNoClientId},
      {R"({"installed":["id"]})", kNoClientId},
      {R"({"installed":null,"client_id":"top"})", kNoClientId},
      {R"({"installed":{"client_secret":"s"}})", kNoClientId},
      {R"({"client_id":""})", kNoClientId},
      {R"({"client_id":"  \t "})", kNoClientId},
      {R"({"client_id":12345})", kNoClientId},
      // "client_id" is there, so its blank value is what counts.
      {R"({"client_id":" ","clientId":"camel"})", kNoClientId},
      {R"({"Client_Id":"case matters"})", kNoClientId},
      {R"({})", kNoClientId},
      {R"(["client_id","x"])", kNoClientId},
      {R"(42)", kNoClientId},
      {R"("client_id")", kNoClientId},
      {"", "file cấu hình Google không hợp lệ: không đọc được JSON (EOF while parsing a value at line 1 column 0)"},
  };
  for (const Case& c : cases) {
    const auto got = parse_oauth_client_json(c.json);
    ASSERT_FALSE(got) << c.json;
    EXPECT_EQ(got.error().kind(), CloudError::Kind::ConfigInvalid) << c.json;
    EXPECT_EQ(got.error().display(), c.display) << c.json;
  }
}

TEST(OAuthClientFile, TextThatIsNotOneJsonValueGivesTheReadersText) {
  // Broken JSON, trailing content, and a repeated key: which of two ids was
  // meant is not ours to guess.
  for (const std::string json :
       {R"({"client_id":)", R"({"client_id":"a"} x)", "{\"client_id\":'a'}", R"({"client_id":"a","client_id":"b"})",
        R"({"installed":{"client_id":"a","client_id":"b"}})"}) {
    const auto got = parse_oauth_client_json(json);
    ASSERT_FALSE(got) << json;
    EXPECT_EQ(got.error().kind(), CloudError::Kind::ConfigInvalid) << json;
    EXPECT_TRUE(got.error().message().starts_with("không đọc được JSON (")) << got.error().display();
    EXPECT_TRUE(got.error().message().ends_with(")")) << got.error().display();
  }
}

TEST(OAuthClientFile, ReadFromTheDataFolder) {
  TempDir dir;
  const std::filesystem::path file = dir / "google-oauth.json";

  const auto missing = read_google_oauth_file(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CloudError::config_missing(file));
  EXPECT_EQ(missing.error().display(), "chưa cấu hình Google: thiếu file " + file.string());

  testing::write_file(file, R"({"installed":{"client_id":" 12-x.apps ","client_secret":"GOCSPX-s"}})");
  EXPECT_EQ(read_google_oauth_file(dir.path()).value(), client("12-x.apps", "GOCSPX-s"));

  testing::write_file(file, "{\"installed\":");
  const auto broken = read_google_oauth_file(dir.path());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("không đọc được JSON (")) << broken.error().display();

  // A file that cannot be read: the path and the system's text.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  const auto unreadable = read_google_oauth_file(dir.path());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), CloudError::config_invalid(file.string() + ": Is a directory (os error 21)"));
}

TEST(OAuthClientFile, TheBuildsClientWinsWithoutTheFileBeingRead) {
  TempDir dir;
  testing::write_file(dir / "google-oauth.json", "not json at all");
  const auto builtin = oauth_client_from_settings("123-abc.apps", "GOCSPX-b");
  ASSERT_TRUE(builtin);
  EXPECT_EQ(choose_google_oauth_client(builtin, dir.path()).value(), client("123-abc.apps", "GOCSPX-b"));

  // Without one, the broken file is what decides, read afresh each time.
  EXPECT_EQ(choose_google_oauth_client(std::nullopt, dir.path()).error().kind(), CloudError::Kind::ConfigInvalid);
  testing::write_file(dir / "google-oauth.json", R"({"client_id":"mended"})");
  EXPECT_EQ(choose_google_oauth_client(std::nullopt, dir.path()).value(), client("mended"));
}

TEST(OAuthClientSettings, TrimmedAndNoneWhenTheIdIsBlank) {
  EXPECT_EQ(oauth_client_from_settings(" id \n", " secret\t"), client("id", "secret"));
  EXPECT_EQ(oauth_client_from_settings("id", "  "), client("id"));
  EXPECT_EQ(oauth_client_from_settings("", "secret"), std::nullopt);
  EXPECT_EQ(oauth_client_from_settings(" \t", ""), std::nullopt);
  // This build's own, from the same CMake settings.
  EXPECT_EQ(builtin_google_oauth_client(),
            oauth_client_from_settings(MARLUN_TEST_GOOGLE_CLIENT_ID, MARLUN_TEST_GOOGLE_CLIENT_SECRET));
}

}  // namespace
}  // namespace marlun::cloud
