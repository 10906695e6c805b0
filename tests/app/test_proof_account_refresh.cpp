// The account refresh behind the status: one "proof-me" a minute however
// often it is asked for, and a rename told only when the service names the
// studio otherwise, not blank.
#include <gtest/gtest.h>

#include <atomic>

#include "app/commands/proof/account_refresh.hpp"
#include "tests/app/proof_rounds_fixture.hpp"

namespace marlun::app {
namespace {

std::atomic<std::int64_t> g_now_ms{1'718'000'000'000};

Services with_clock() {
  Services s;
  s.wall_clock = [] { return g_now_ms.load(); };
  return s;
}

class ProofAccountRefresh : public ProofRoundsTest {
 protected:
  ProofAccountRefresh() : ProofRoundsTest(with_clock()) {}
  // Starts one refresh if the throttle lets it; how many renames it told.
  std::pair<bool, int> refresh(std::string shown) {
    std::atomic<int> told{0};
    const bool started = spawn_proof_account_refresh(app_, std::move(shown), [&] { ++told; });
    EXPECT_TRUE(app_.app.jobs().wait_idle(std::chrono::seconds(10)));
    return {started, told.load()};
  }
};

TEST_F(ProofAccountRefresh, OncePerMinuteAndOnlyARealRename) {
  struct Step {
    std::int64_t after_s;
    std::string shown;
    bool started;
    int told;
  };
  // The fake names the studio "Studio Mây".
  const std::vector<Step> steps = {{0, "Studio Mây", true, 0}, {10, "Khác", false, 0},  {61, "Khác", true, 1},
                                   {1, "Khác", false, 0},      {-30, "Khác", false, 0}, {120, "Studio Mây", true, 0}};
  for (const Step& s : steps) {
    g_now_ms += s.after_s * 1000;
    EXPECT_EQ(refresh(s.shown), std::make_pair(s.started, s.told)) << s.after_s << " " << s.shown;
  }
  testing::fakes::ProofFakeOptions blank;
  blank.studio_name = "  ";
  fake_.set_options(blank);
  g_now_ms += 61'000;
  EXPECT_EQ(refresh("Studio Mây"), std::make_pair(true, 0));
}

}  // namespace
}  // namespace marlun::app
