// Ending the application while the stars of a rating are being sent to a
// proofing service that closes the connection unanswered: the wait between two
// tries is woken by the application's stop (the client's clock is the test's,
// so the stop is seen there, not timed), the application ends, and the stars
// that did not go are kept in the library under their album's server and id;
// when the library opens again with the service back, they are sent.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "app/commands/proof/star_sync.hpp"
#include "app/runtime/side_states.hpp"
#include "cloud/clients.hpp"
#include "core/database/settings.hpp"
#include "tests/app/proof_rounds_fixture.hpp"

namespace marlun::app {
namespace {

using namespace std::chrono_literals;

// A wait between tries that holds until the stop it is given, at most `bound`;
// the waits after it take no time.
class HeldWait {
 public:
  void install(cloud::ProofClient& client, std::chrono::seconds bound) {
    auto skipped = skipped_;
    client.clock.now = [skipped] {
      return std::chrono::steady_clock::now() + std::chrono::nanoseconds(skipped->load());
    };
    client.clock.sleep = [this, skipped, bound, stop = client.clock.stop](std::chrono::nanoseconds d) {
      std::unique_lock lock(mutex_);
      if (++waits_ == 1) {
        changed_.notify_all();
        changed_.wait_for(lock, stop, bound, [] { return false; });
        woken_by_stop_ = stop.stop_requested();
      }
      *skipped += d.count();
    };
  }
  bool waiting() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return waits_ > 0; });
  }
  bool woken_by_stop() {
    std::lock_guard lock(mutex_);
    return woken_by_stop_;
  }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> skipped_ = std::make_shared<std::atomic<std::int64_t>>(0);
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int waits_ = 0;
  bool woken_by_stop_ = false;
};

class ProofStarsAtExit : public ProofRoundsTest {
 protected:
  // An application of its own over the fixture's library, its cloud set-up
  // carrying its stop as the program's does, its stars sent after 1 ms.
  std::unique_ptr<testing::TestApp> start_app() {
    Services s;
    s.credentials = store_;
    s.proof_stars = std::make_shared<ProofStarService>(ProofStarService::Sleep{}, 1ms);
    auto app = std::make_unique<testing::TestApp>(std::move(s));
    auto setup = std::make_shared<cloud::CloudSetup>();
    setup->credentials = store_;
    setup->stop = app->app.stopping();
    app->app.services().cloud = setup;
    app->register_state(testing::test_session(lib_.db, std::string(kLib)));
    return app;
  }
  // The application's proofing client, made as its commands make it, before any of them runs.
  static std::shared_ptr<cloud::ProofClient> client_of(testing::TestApp& app) {
    return cloud::get_proof_client(app.app.states().try_get<Proof>()->client, *app.app.services().cloud);
  }
  // "server remote item stars" of each kept row, or "(none)".
  std::string kept() {
    auto rows = lib_.db->read([](db::Connection& c) -> Result<std::vector<std::string>> {
      auto st = TRY(c.prepare("SELECT server_url, remote_id, item_id, stars FROM proof_stars_unsent ORDER BY 1,2,3"));
      TRY_VOID(st.bind_args());
      return st.collect([](db::Row r) -> Result<std::string> {
        return fmt::format("{} {} {} {}", TRY(r.text(0)), TRY(r.text(1)), TRY(r.i64(2)), TRY(r.i64(3)));
      });
    });
    EXPECT_TRUE(rows) << rows.error().display();
    if (!rows || rows->empty()) return "(none)";
    std::string out;
    for (const std::string& r : *rows) out += (out.empty() ? "" : "\n") + r;
    return out;
  }
};

TEST_F(ProofStarsAtExit, TheStopWakesTheRetryWaitAndTheUnsentStarsGoWhenTheLibraryOpensAgain) {
  published_album({5, 6});
  fake_.script("PATCH /studio/albums/*/stars", {testing::fakes::CannedReply{.drop = true}});

  auto app = start_app();
  HeldWait wait;
  wait.install(*client_of(*app), 30s);
  ASSERT_EQ(app->call("set_rating", fmt::format(R"({{"lib":"{}","id":5,"rating":4}})", kLib)), "ok null");
  ASSERT_TRUE(wait.waiting()) << "the first try went unanswered and its wait began";

  // The end of the application, on a thread of its own with a bound: a
  // shutdown that waited out the tries would miss it.
  std::promise<void> done;
  auto ended = done.get_future();
  WorkerGroup ending(threads_);
  ending.start("test-end", [&] {
    app.reset();
    done.set_value();
  });
  ASSERT_EQ(ended.wait_for(60s), std::future_status::ready);
  ending.wait();
  EXPECT_TRUE(wait.woken_by_stop());
  EXPECT_EQ(kept(), fmt::format("{} {} 5 4", fake_.server_url(), remote_));

  // The service back: the library opens again and the stars go.
  app = start_app();
  client_of(*app)->clock.sleep = [](std::chrono::nanoseconds) {};
  app->app.services().proof_stars->resume_unsent_proof_stars(app->app, app->state()->session());
  bool sent = false;
  for (int i = 0; i < 2000 && !sent; ++i) {
    const auto stars = fake_.stars(remote_);
    sent = stars.contains(5) && stars.at(5) == 4;
    if (!sent) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(sent);
  // The kept row goes once the answer is read, a moment after the service has
  // the stars: the sending job has ended by then.
  app->app.jobs().drain();
  EXPECT_EQ(kept(), "(none)");
}

TEST_F(ProofStarsAtExit, StarsStillWaitingForTheirCycleAreKeptToo) {
  published_album({5});
  Services s;
  s.credentials = store_;
  // A cycle the test never lets end.
  s.proof_stars = std::make_shared<ProofStarService>(
      [](std::stop_token stop, std::chrono::milliseconds) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
        return false;
      },
      kStarCycle);
  auto app = std::make_unique<testing::TestApp>(std::move(s));
  app->register_state(testing::test_session(lib_.db, std::string(kLib)));
  ASSERT_EQ(app->call("set_rating_many", fmt::format(R"({{"lib":"{}","ids":[5],"rating":2}})", kLib)), "ok 1");
  auto* service = static_cast<ProofStarService*>(app->app.services().proof_stars.get());
  for (int i = 0; i < 2000 && !service->patch_running(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(service->patch_running());
  app.reset();
  EXPECT_EQ(kept(), fmt::format("{} {} 5 2", fake_.server_url(), remote_));
  EXPECT_EQ(requests("PATCH", "/stars"), 0u);
}

// Earlier versions kept only the ids of the items whose stars did not go, in
// the library's settings: when the library opens, their albums' current stars
// are kept under each album's own server, the old record goes, and only the
// paired server's album is sent its stars.
TEST_F(ProofStarsAtExit, WhatAnEarlierVersionKeptGoesToEachAlbumsOwnServer) {
  const std::int64_t album = published_album({5, 6});
  const std::int64_t elsewhere = lib_.album("{}", "Kỷ yếu", 1718000000099);
  lib_.sql(fmt::format(
      "UPDATE proof_albums SET server_url='https://other.example', remote_id='{}', status='published' WHERE id={}",
      remote_, elsewhere));
  lib_.add(7, "p7.jpg");
  lib_.photo(elsewhere, 7, 0);
  lib_.sql("UPDATE items SET rating=3 WHERE id=5");
  lib_.sql("UPDATE items SET rating=2 WHERE id=7");
  lib_.sql(R"(INSERT INTO settings(key,value) VALUES('proof_stars_unsent','[7,5,99,"x"]'))");
  (void)album;

  auto app = start_app();
  client_of(*app)->clock.sleep = [](std::chrono::nanoseconds) {};
  app->app.services().proof_stars->resume_unsent_proof_stars(app->app, app->state()->session());
  bool sent = false;
  for (int i = 0; i < 2000 && !sent; ++i) {
    sent = fake_.stars(remote_).contains(5);
    if (!sent) std::this_thread::sleep_for(5ms);
  }
  app->app.jobs().drain();
  EXPECT_EQ(fake_.stars(remote_), (std::map<std::int64_t, std::int64_t>{{5, 3}}));
  EXPECT_EQ(kept(), fmt::format("https://other.example {} 7 2", remote_));
  auto old = lib_.db->read([](db::Connection& c) { return get_setting_text(c, "proof_stars_unsent"); });
  ASSERT_TRUE(old) << old.error().display();
  EXPECT_EQ(*old, std::nullopt);
}

}  // namespace
}  // namespace marlun::app
