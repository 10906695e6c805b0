// The program's services keep the cloud's secrets in the Secret Service; with
// no session bus a call fails at once with its text instead of waiting.
#include <gtest/gtest.h>

#include <string>

#include "app/assembly/assembly.hpp"
#include "core/base/threads.hpp"
#include "platform/os/credentials.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

TEST(DesktopCredentials, TheProgramsStoreIsTheSecretService) {
  testing::TempDir dir;
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  Threads threads;
  const Services services = desktop_services(threads);
  ASSERT_TRUE(services.credentials);
  const auto read = services.credentials->read("com.marlun.quarn.test", "default", [](std::string_view) {});
  ASSERT_FALSE(read);
  EXPECT_FALSE(read.error().cancelled);
  EXPECT_FALSE(read.error().message.empty());
}

}  // namespace
}  // namespace marlun::app
