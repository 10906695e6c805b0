// The proofing service gone while the application runs: every connection is
// refused at once. The calls that need the service wait out their retries;
// nothing that does not need it waits for them, neither for a worker they
// hold nor for the change feed a check holds.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "tests/app/proof_rounds_fixture.hpp"
#include "tests/support/loopback_listener.hpp"

namespace marlun::app {
namespace {

class ProofUnreachable : public ProofRoundsTest {
 protected:
  ~ProofUnreachable() override { release(); }

  // Points the pairing and every album at a port nothing listens on. Each
  // call's first wait between tries is held until release(); the waits
  // after it take no time.
  void service_gone() {
    point_at_closed_port();
    auto skipped = skipped_;
    client_->clock.now = [skipped] {
      return std::chrono::steady_clock::now() + std::chrono::nanoseconds(skipped->load());
    };
    client_->clock.sleep = [this, skipped](std::chrono::nanoseconds d) {
      {
        std::unique_lock lock(mutex_);
        if (!released_) {
          ++waiting_;
          changed_.notify_all();
          changed_.wait(lock, [this] { return released_; });
        }
      }
      *skipped += d.count();
    };
  }

  // Whether `n` calls are held in their waits; a bound, not a pause: it
  // returns as soon as they are.
  bool held(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ >= n; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  // A call left running; its answer as call() gives it.
  std::future<std::string> send(std::string_view name, const std::string& args) {
    app_.open();
    auto answer = std::make_shared<std::promise<std::string>>();
    auto got = answer->get_future();
    app_.app.handle(Invocation{std::string(name), testing::parse_json(args), "main", Responder([answer](Answer a) {
                                 answer->set_value(a ? "ok " + *a : "err " + json::to_text(a.error()));
                               })});
    return got;
  }

  std::shared_ptr<std::atomic<std::int64_t>> skipped_ = std::make_shared<std::atomic<std::int64_t>>(0);
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool released_ = false;
};

TEST_F(ProofUnreachable, CallsWaitingOutTheirRetriesHoldUpNoOtherCommand) {
  std::vector<std::int64_t> albums;
  for (std::int64_t item = 100; item < 105; ++item) albums.push_back(published_album({item}));
  service_gone();

  // The board asks every album's finals, the window checks for news: more
  // calls than the blocking pool starts with, and one holds the feed.
  std::vector<std::future<std::string>> waiting;
  for (std::int64_t id : albums) waiting.push_back(send("proof_final_get", lib_args(id)));
  waiting.push_back(send("proof_check_new", "{}"));
  ASSERT_TRUE(held(6)) << "every call that needs the service is in its wait";

  auto listed = send("proof_albums", "{}");
  ASSERT_EQ(listed.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the album list waits for calls it has nothing to do with";
  const std::string list = listed.get();
  EXPECT_EQ(list.rfind("ok [", 0), 0u) << list;
  EXPECT_NE(list.find(fmt::format(R"("id":{})", albums.back())), std::string::npos) << list;

  release();
  for (auto& w : waiting) {
    const std::string got = w.get();
    EXPECT_EQ(got.rfind(R"(err "lỗi mạng: )", 0), 0u) << got;
  }
}

}  // namespace
}  // namespace marlun::app
