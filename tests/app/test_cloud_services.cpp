// The cloud set-up the program starts with: the environment's test endpoints
// and certificates count only under --automation, and a bad endpoints file
// stops start-up with a text that names its variable.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/assembly/cloud_services.hpp"
#include "cloud/clients.hpp"
#include "platform/os/credentials.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Gives all seven endpoints the same base address. The text is "{" with size 1 at the first key,
// so no comma goes before it. The base is inserted without JSON escaping and must hold no quotes
// or backslashes.
std::string endpoints_json(const std::string& base) {
  std::string out = "{";
  for (const char* key : {"auth", "token", "revoke", "userinfo", "drive", "upload", "web"})
    out += std::string(out.size() > 1 ? "," : "") + "\"" + key + "\":\"" + base + "\"";
  return out + "}";
}

TEST(CloudServices, TestEndpointsAndCertificatesCountOnlyUnderAutomation) {
  TempDir dir;
  testing::write_file(dir / "good.json", endpoints_json("http://127.0.0.1:9"));
  testing::write_file(dir / "remote.json", endpoints_json("http://example.invalid"));
  testing::write_file(dir / "broken.json", "{\"auth\":");
  // A bare header line is enough here: the good-file case starts with it, so set-up does not
  // insist on a complete certificate.
  testing::write_file(dir / "ca.pem", "-----BEGIN CERTIFICATE-----\n");
  struct Case {
    const char* name;
    bool test_settings;
    std::string endpoints;
    std::string ca;
    bool starts;
    // Null in the cases that start, so it may be read only in the refusal branch; building a
    // string from a null pointer is undefined.
    const char* named;  // the variable a refusal names
    // Covers endpoints and certificate together. A case that starts with just one of the two set
    // would need a second flag.
    bool overridden;
  };
  const Case cases[] = {
      {"nothing set", true, "", "", true, nullptr, false},
      {"a good file", true, (dir / "good.json").string(), (dir / "ca.pem").string(), true, nullptr, true},
      {"ignored without automation", false, (dir / "broken.json").string(), (dir / "none.pem").string(), true, nullptr,
       false},
      {"plain http to another host", true, (dir / "remote.json").string(), "", false, "MARLUN_GOOGLE_ENDPOINTS", false},
      {"broken JSON", true, (dir / "broken.json").string(), "", false, "MARLUN_GOOGLE_ENDPOINTS", false},
      {"no such file", true, (dir / "none.json").string(), "", false, "MARLUN_GOOGLE_ENDPOINTS", false},
      {"no such certificate file", true, "", (dir / "none.pem").string(), false, "MARLUN_GOOGLE_CA", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv endpoints("MARLUN_GOOGLE_ENDPOINTS", c.endpoints);
    ScopedEnv ca("MARLUN_GOOGLE_CA", c.ca);
    Services services;
    // Set before the installation, which must hand this same store on to the cloud services; the
    // pointers are compared below.
    services.credentials = std::make_shared<platform::FakeCredentialStore>();
    const auto installed = install_cloud_services(services, c.test_settings);
    ASSERT_EQ(installed.has_value(), c.starts) << (installed ? "" : installed.error());
    if (!c.starts) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(installed.error().rfind(std::string(c.named) + ": ", 0), 0u) << installed.error();
      // A refusal must leave the services without a cloud part, not with a half-built one.
      EXPECT_FALSE(services.cloud);
      continue;
    }
    ASSERT_TRUE(services.cloud);
    EXPECT_EQ(services.cloud->credentials, services.credentials);
    EXPECT_EQ(services.cloud->endpoints.has_value(), c.overridden);
    EXPECT_EQ(services.cloud->extra_ca_file.has_value(), c.overridden);
    if (c.overridden) {
      EXPECT_EQ(services.cloud->endpoints->token_url.rfind("http://127.0.0.1:9/", 0), 0u);
    }
  }
}

TEST(CloudServices, TheProofCertificateIsItsOwnAndCountsOnlyUnderAutomation) {
  TempDir dir;
  testing::write_file(dir / "proof.pem", "-----BEGIN CERTIFICATE-----\n");
  // Pins the other certificate variable, so that a value from the surrounding environment cannot
  // fill the extra certificate checked below.
  ScopedEnv google("MARLUN_GOOGLE_CA", "");
  {
    // The block limits this value to the two runs inside it; the missing-file case afterwards sets
    // the same variable anew.
    ScopedEnv ca("MARLUN_PROOF_CA", (dir / "proof.pem").string());
    for (bool automation : {true, false}) {
      Services services;
      services.credentials = std::make_shared<platform::FakeCredentialStore>();
      ASSERT_TRUE(install_cloud_services(services, automation));
      // The same existing file is taken up with automation and passed over without it, and in
      // neither run does it land in the other certificate's field.
      EXPECT_EQ(services.cloud->proof_ca_file.has_value(), automation);
      EXPECT_FALSE(services.cloud->extra_ca_file);
    }
  }
  ScopedEnv missing("MARLUN_PROOF_CA", (dir / "none.pem").string());
  Services services;
  services.credentials = std::make_shared<platform::FakeCredentialStore>();
  const auto installed = install_cloud_services(services, true);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().rfind("MARLUN_PROOF_CA: ", 0), 0u) << installed.error();
}

}  // namespace
}  // namespace marlun::app
