// Ending the application while the stars of a rating are being sent to a
// proofing service that refuses every connection: the wait between two tries
// is woken by the application's stop (the client's clock is the test's, so the
// stop is seen there, not timed), the application ends, and the rating that
// did not go is kept in the library; when the library opens again with the
// service back, it is sent.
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
#include "tests/support/loopback_listener.hpp"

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
  std::string pairing_entry() {
    std::lock_guard lock(store_->mutex);
    return store_->entries[{std::string(cloud::kProofService), std::string(cloud::kDefaultAccount)}];
  }
  void set_pairing_entry(std::string text) {
    std::lock_guard lock(store_->mutex);
    store_->entries[{std::string(cloud::kProofService), std::string(cloud::kDefaultAccount)}] = std::move(text);
  }
  std::string kept() {
    auto text = lib_.db->read([](db::Connection& c) { return get_setting_text(c, "proof_stars_unsent"); });
    EXPECT_TRUE(text) << text.error().display();
    return text && *text ? **text : "(none)";
  }
};

TEST_F(ProofStarsAtExit, TheStopWakesTheRetryWaitAndTheUnsentStarsGoWhenTheLibraryOpensAgain) {
  published_album({5, 6});
  const std::string paired = pairing_entry();
  const std::uint16_t closed = testing::closed_loopback_port();
  ASSERT_NE(closed, 0);
  set_pairing_entry(fmt::format(R"({{"serverUrl":"http://127.0.0.1:{}","token":"mqd_gone"}})", closed));

  auto app = start_app();
  HeldWait wait;
  wait.install(*client_of(*app), 30s);
  ASSERT_EQ(app->call("set_rating", fmt::format(R"({{"lib":"{}","id":5,"rating":4}})", kLib)), "ok null");
  ASSERT_TRUE(wait.waiting()) << "the first try was refused and its wait began";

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
  EXPECT_EQ(kept(), "[5]");

  // The service back: the library opens again and the stars go.
  set_pairing_entry(paired);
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
  EXPECT_EQ(kept(), "(none)");
  app->app.jobs().drain();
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
  EXPECT_EQ(kept(), "[5]");
  EXPECT_EQ(requests("PATCH", "/stars"), 0u);
}

}  // namespace
}  // namespace marlun::app
