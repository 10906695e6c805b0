// The run itself with a scripted engine: when rows reach the library, when
// progress goes out, and what a run killed part-way leaves behind.

#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/cull/cull_run.hpp"
#include "app/commands/cull/cull_scope.hpp"
#include "core/database/cull_store.hpp"
#include "tests/app/item_fixture.hpp"
#include "tests/support/self_child.hpp"

namespace marlun::testing {
namespace {

using app::CullItem;
using app::MeasureOutcome;

cull::WireMeasured measures_for(const CullItem& item) {
  cull::WireMeasured m;
  m.models = "scripted";
  m.measures.exif.orientation = 1;
  m.measures.edge = static_cast<std::uint32_t>(item.primary.id);
  return m;
}

// Hands the work list's outcomes on one by one, in order, calling `between`
// before each.
class ScriptedEngine final : public app::CullEngine {
 public:
  explicit ScriptedEngine(std::function<void(std::size_t)> between) : between_(std::move(between)) {}
  const std::string& models() const override { return label_; }
  std::expected<void, std::string> measure(std::span<const CullItem* const> work, unsigned,
                                           const std::function<bool()>& keep_going,
                                           const app::OutcomeSink& sink) override {
    for (std::size_t i = 0; i < work.size(); ++i) {
      if (!keep_going()) break;
      between_(i);
      sink(*work[i], measures_for(*work[i]));
    }
    return {};
  }

 private:
  std::function<void(std::size_t)> between_;
  std::string label_ = "scripted";
};

class CullRun : public ItemAppTest {
 protected:
  void SetUp() override {
    ItemAppTest::SetUp();
    start();
  }
  std::vector<CullItem> items(int n) {
    for (int i = 0; i < n; ++i) add_item({fmt::format("p{:04}.jpg", i), "jpg", 100, false});
    auto listed = app::list_folder_items_for_cull(db(), folder_, "", true);
    EXPECT_TRUE(listed);
    return *listed;
  }
  std::int64_t rows() { return scalar<std::int64_t>("SELECT count(*) FROM cull_analysis"); }
};

TEST_F(CullRun, RowsReachTheLibraryFiftyAtATimeAndTheRestAtTheEnd) {
  const auto list = items(120);
  std::vector<std::int64_t> seen;
  ScriptedEngine engine([&](std::size_t i) {
    // Before outcome i is handed on, i outcomes have been.
    if (i == 49 || i == 50 || i == 100 || i == 119) seen.push_back(rows());
  });
  app::CullRunHooks hooks;
  hooks.keep_going = [] { return true; };
  hooks.progress = [](std::uint64_t, std::uint64_t) {};
  ASSERT_TRUE(ensure_cull_tables(db()));
  auto summary = app::run_cull_job(db(), list, engine, 4, hooks);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 50, 100, 100}));
  EXPECT_EQ(rows(), 120);
  EXPECT_EQ(summary->measured, 120u);
}

TEST_F(CullRun, ProgressEveryQuarterSecondAtMost) {
  const auto list = items(10);
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::vector<std::string> sent;
  ScriptedEngine engine([&](std::size_t) { now += std::chrono::milliseconds(100); });
  app::CullRunHooks hooks;
  hooks.keep_going = [] { return true; };
  hooks.progress = [&](std::uint64_t done, std::uint64_t total) { sent.push_back(fmt::format("{}/{}", done, total)); };
  hooks.now = [&] { return now; };
  ASSERT_TRUE(app::run_cull_job(db(), list, engine, 1, hooks));
  // Outcomes at 100, 200, ... ms after the start: the first that is 250 ms
  // past the last event sends one.
  EXPECT_EQ(sent, (std::vector<std::string>{"0/10", "3/10", "6/10", "9/10", "10/10"}));
  // The clock going back sends nothing.
  sent.clear();
  sql("DELETE FROM cull_analysis");
  ScriptedEngine backwards([&](std::size_t) { now -= std::chrono::seconds(1); });
  ASSERT_TRUE(app::run_cull_job(db(), list, backwards, 1, hooks));
  EXPECT_EQ(sent, (std::vector<std::string>{"0/10", "10/10"}));
}

// The run of folder args[1] of the library args[0], on a connection of its
// own (nothing of the parent's is shared but the file), with a slow engine;
// it says on descriptor 3 when it starts.
MARLUN_CHILD_ROLE(cull_run_until_killed) {
  auto own = open_library(args.at(0));
  if (!own) return 3;
  auto list = app::list_folder_items_for_cull(**own, std::stoll(args.at(1)), "", true);
  if (!list) return 5;
  ScriptedEngine slow([](std::size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  app::CullRunHooks hooks;
  hooks.keep_going = [] { return true; };
  hooks.progress = [](std::uint64_t, std::uint64_t) {};
  if (::write(3, "s", 1) != 1) return 6;
  auto summary = app::run_cull_job(**own, *list, slow, 1, hooks);
  return summary ? 0 : 4;
}

// A run killed at a random moment: the library is whole, holds only whole
// batches, and the next run measures exactly what is missing.
TEST_F(CullRun, KilledMidRunLeavesWholeBatches) {
  const auto list = items(400);
  ASSERT_TRUE(ensure_cull_tables(db()));
  const auto path = db().path();
  std::mt19937 random(20261219);
  int cut_between_batches = 0;  // trials that stopped with some batches stored
  for (int trial = 0; trial < 10; ++trial) {
    sql("DELETE FROM cull_analysis");
    const int kill_after_ms = std::uniform_int_distribution<int>(30, 600)(random);
    auto pipe = Pipe::make();
    ASSERT_TRUE(pipe);
    Child child = start_child_role("cull_run_until_killed", {path.string(), std::to_string(folder_)},
                                   {.pass_fds = {pipe->write.get()},
                                    .what = fmt::format("trial {}'s run, killed after {} ms", trial, kill_after_ms)});
    ASSERT_TRUE(child.started()) << child.error();
    pipe->write.reset();
    char started = 0;
    // The kill's moment counts from the start of the run.
    ASSERT_EQ(read_by(pipe->read.get(), &started, 1, SpawnClock::now() + std::chrono::minutes(1)).got, 1u)
        << child.what() << " did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms));
    auto ended = child.kill();
    ASSERT_TRUE(ended) << ended.error();

    auto check = open_library(path);
    ASSERT_TRUE(check) << check.error().display();
    auto ok = (*check)->read([](db::Connection& c) { return c.query_scalar<std::string>("PRAGMA integrity_check"); });
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "ok") << "trial " << trial;
    const auto stored = rows();
    // Whole batches, unless the run finished and flushed its last rows.
    const bool finished = ended->exited_with(0);
    if (!finished) {
      EXPECT_EQ(stored % 50, 0) << "trial " << trial << " after " << kill_after_ms << " ms";
    }
    if (!finished && stored > 0) ++cut_between_batches;
    // The rerun measures what is missing, and only that.
    std::size_t measured = 0;
    ScriptedEngine counting([&](std::size_t) { ++measured; });
    app::CullRunHooks hooks;
    hooks.keep_going = [] { return true; };
    hooks.progress = [](std::uint64_t, std::uint64_t) {};
    auto again = app::run_cull_job(db(), list, counting, 1, hooks);
    ASSERT_TRUE(again);
    EXPECT_EQ(measured, list.size() - static_cast<std::size_t>(stored)) << "trial " << trial;
    EXPECT_EQ(again->up_to_date, static_cast<std::uint64_t>(stored));
    EXPECT_EQ(rows(), 400);
  }
  // The kills did land inside runs, not only before or after them.
  EXPECT_GT(cut_between_batches, 0);
}

}  // namespace
}  // namespace marlun::testing
