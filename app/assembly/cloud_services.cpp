/*
 * Builds a CloudSetup from the services' credentials and the stop token, then, if asked, from the
 * environment's test settings. It is handed to the services as the last step, so a setting that
 * fails leaves services.cloud empty.
 */
#include "app/assembly/cloud_services.hpp"

#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "app/runtime/setup.hpp"
#include "cloud/clients.hpp"

namespace marlun::app {

std::expected<void, std::string> install_cloud_services(Services& services, bool test_settings, std::stop_token stop) {
  // Cloud services already in place are kept: the call succeeds without looking at the environment
  // or using `stop`.
  if (services.cloud) return {};
  auto setup = std::make_shared<cloud::CloudSetup>();
  setup->credentials = services.credentials;
  setup->stop = std::move(stop);
  if (test_settings) {
    if (const char* file = test_setting("MARLUN_GOOGLE_ENDPOINTS")) {
      auto endpoints = cloud::read_drive_endpoints_file(file);
      if (!endpoints) return std::unexpected(fmt::format("MARLUN_GOOGLE_ENDPOINTS: {}", endpoints.error()));
      setup->endpoints = std::move(*endpoints);
    }
    if (const char* ca = test_setting("MARLUN_GOOGLE_CA")) {
      std::error_code ec;
      // With the error code a path that cannot be examined does not throw, and is reported like a
      // missing file. The certificate's content is not looked at here.
      if (!std::filesystem::is_regular_file(ca, ec))
        return std::unexpected(fmt::format("MARLUN_GOOGLE_CA: no certificate file at {}", ca));
      setup->extra_ca_file = std::filesystem::path(ca);
    }
    if (const char* ca = test_setting("MARLUN_PROOF_CA")) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(ca, ec))
        return std::unexpected(fmt::format("MARLUN_PROOF_CA: no certificate file at {}", ca));
      setup->proof_ca_file = std::filesystem::path(ca);
    }
  }
  services.cloud = std::move(setup);
  return {};
}

}  // namespace marlun::app
