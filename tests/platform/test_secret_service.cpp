// The Secret Service store refuses the thread of the default main loop, where
// waiting for a keyring prompt would hold up every window.
#include "platform/desktop/secret_service.hpp"

#include <glib.h>

#include <gtest/gtest.h>

namespace marlun::platform {
namespace {

TEST(SecretServiceThread, RefusesTheMainLoopsThread) {
  auto store = make_secret_service_store();
  GMainContext* main_loop = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(main_loop));
  bool took = false;
  const auto read = store->read("com.marlun.quarn.test", "default", [&](std::string_view) { took = true; });
  const auto written = store->write("com.marlun.quarn.test", "default", "x");
  const auto removed = store->remove("com.marlun.quarn.test", "default");
  g_main_context_release(main_loop);

  const CredentialFailure refused{false, "not called on the main loop's thread"};
  EXPECT_EQ(read.error(), refused);
  EXPECT_EQ(written.error(), refused);
  EXPECT_EQ(removed.error(), refused);
  EXPECT_FALSE(took);
}

}  // namespace
}  // namespace marlun::platform
