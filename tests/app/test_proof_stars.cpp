// The studio's stars on the client's page: a burst of rating edits goes as
// one request per album after the cycle, a twin's stars go under its
// photo's item, updates pending when the pairing goes are kept for the
// album's server, and a publish's full pass is cut into requests of 500, and
// a finder that read an older rating never sends it past a newer edit's. The
// cycle's wait is a gate the test opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>

#include "app/commands/proof/star_sync.hpp"
#include "core/proof/unsent_stars.hpp"
#include "tests/app/proof_rounds_fixture.hpp"

namespace marlun::app {
namespace {

class Gate {
 public:
  bool wait(std::stop_token stop, std::chrono::milliseconds) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.notify_all();
    const bool opened = cv_.wait(lock, stop, [&] { return opens_ > 0; });
    --waiting_;
    if (!opened) return false;
    --opens_;
    return true;
  }
  // Lets one cycle through once the thread waits, and waits until it waits again or ends.
  void open_one(const ProofStarService& service) {
    ASSERT_TRUE(until([&] { return waiting_ > 0; }));
    {
      std::lock_guard lock(mutex_);
      ++opens_;
      cv_.notify_all();
    }
    until([&] { return opens_ == 0 && (waiting_ > 0 || !service.patch_running()); });
  }
  template <class F>
  bool until(F f) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      lock.lock();
      return f();
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  int waiting_ = 0;
  int opens_ = 0;
};

// Holds the next finder between its read and its merge once armed.
class Hold {
 public:
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
    held_ = released_ = false;
  }
  void at_found() {
    std::unique_lock lock(mutex_);
    if (!armed_) return;
    armed_ = false;
    held_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
  }
  bool wait_held() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool armed_ = false, held_ = false, released_ = false;
};

Services with_stars(Gate& gate, Hold& hold, std::shared_ptr<ProofStarService>& out) {
  out = std::make_shared<ProofStarService>(
      [&gate](std::stop_token stop, std::chrono::milliseconds d) { return gate.wait(stop, d); }, kStarCycle,
      [&hold](const std::vector<std::int64_t>&) { hold.at_found(); });
  Services s;
  s.proof_stars = out;
  return s;
}

// Made before the application that takes the service.
struct StarGate {
  Gate gate_;
  Hold hold_;
  std::shared_ptr<ProofStarService> service_;
};

class ProofStars : protected StarGate, public ProofRoundsTest {
 protected:
  ProofStars() : ProofRoundsTest(with_stars(gate_, hold_, service_)) {}
  ~ProofStars() override { app_.app.jobs().drain(); }

  void rate(std::int64_t item, int stars) {
    ASSERT_EQ(call("set_rating", fmt::format(R"({{"lib":"{}","id":{},"rating":{}}})", kLib, item, stars)), "ok null");
  }
  bool pending_is(std::int64_t item, std::int64_t stars) {
    for (int i = 0; i < 2000; ++i) {
      auto p = service_.get()->pending();
      if (p.contains(remote_) && p[remote_].contains(item) && p[remote_][item] == stars) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool finders_done() {
    for (int i = 0; i < 2000; ++i) {
      const auto names = app_.app.jobs().running();
      if (std::find(names.begin(), names.end(), "proof-stars-find") == names.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::size_t patch_requests() { return patch_sizes().size(); }
  // The waits between a request's tries pass on the client's own clock, at once.
  std::shared_ptr<std::atomic<std::int64_t>> skip_waits() {
    auto skipped = std::make_shared<std::atomic<std::int64_t>>(0);
    client_->clock.now = [skipped] { return std::chrono::steady_clock::now() + std::chrono::nanoseconds(*skipped); };
    client_->clock.sleep = [skipped](std::chrono::nanoseconds d) { *skipped += d.count(); };
    return skipped;
  }
  // The stars the library keeps for the album, by item.
  std::map<std::int64_t, std::int64_t> kept() {
    std::map<std::int64_t, std::int64_t> out;
    auto all = list_unsent_proof_stars(*lib_.db);
    EXPECT_TRUE(all) << all.error().display();
    for (const UnsentAlbumStars& album : all.value_or(std::vector<UnsentAlbumStars>{}))
      if (album.remote_id == remote_) out.insert(album.stars.begin(), album.stars.end());
    return out;
  }
  std::vector<std::size_t> patch_sizes() {
    std::vector<std::size_t> out;
    for (const auto& r : server_.requests())
      if (r.method == "PATCH" && r.target.find("/stars") != std::string::npos) {
        auto body = json::parse_value(r.body);
        out.push_back(body ? body->as_object()[0].value.as_array().size() : 0);
      }
    return out;
  }
};

TEST_F(ProofStars, ABurstOfEditsIsOneRequestWithTheLastStars) {
  published_album({5, 6});
  for (int stars : {2, 4, 3}) {
    rate(5, stars);
    ASSERT_TRUE(pending_is(5, stars)) << stars;
  }
  gate_.open_one(*service_);
  EXPECT_EQ(patch_sizes(), std::vector<std::size_t>{1});
  EXPECT_EQ(fake_.stars(remote_).at(5), 3);
  gate_.open_one(*service_);
  EXPECT_FALSE(service_->patch_running());
}

// The first edit's finder reads its rating, then is held while a second
// edit's finder merges (and, in the second case, is sent); let go, it must
// not put the older stars back.
TEST_F(ProofStars, AFinderHeldPastANewerEditNeverSendsItsOlderStars) {
  published_album({5, 6});
  for (const bool sent_before : {false, true}) {
    SCOPED_TRACE(sent_before ? "newer stars sent before the old finder merges" : "newer stars still pending");
    hold_.arm();
    rate(5, 2);
    ASSERT_TRUE(hold_.wait_held());
    rate(5, 4);
    ASSERT_TRUE(pending_is(5, 4));
    if (sent_before) gate_.open_one(*service_);
    hold_.release();
    ASSERT_TRUE(finders_done());
    const auto waiting = service_->pending();
    if (sent_before)
      EXPECT_TRUE(waiting.empty());
    else
      EXPECT_EQ(waiting.at(remote_).at(5), 4);
    gate_.open_one(*service_);
    if (service_->patch_running()) gate_.open_one(*service_);
    EXPECT_FALSE(service_->patch_running());
    EXPECT_EQ(fake_.stars(remote_).at(5), 4);
  }
  EXPECT_EQ(patch_sizes(), (std::vector<std::size_t>{1, 1}));
}

TEST_F(ProofStars, ATwinsStarsGoUnderItsPhotosItem) {
  const std::int64_t album = published_album({5, 6});
  twin(album, 6, 60);
  rate(60, 4);
  ASSERT_TRUE(pending_is(6, 4));
  gate_.open_one(*service_);
  EXPECT_EQ(fake_.stars(remote_).at(6), 4);
  EXPECT_FALSE(fake_.stars(remote_).contains(60));
  gate_.open_one(*service_);
}

TEST_F(ProofStars, AnItemInNoPublishedAlbumStartsNoPatchAndUnpairingKeepsWhatWaitsForItsServer) {
  const std::int64_t album = published_album({5});
  lib_.add(77, "alone.jpg");
  rate(77, 5);
  ASSERT_TRUE(app_.app.jobs().wait_idle(std::chrono::seconds(10)));
  EXPECT_FALSE(service_->patch_running());
  EXPECT_TRUE(service_->pending().empty());

  lib_.sql(fmt::format("UPDATE proof_albums SET status='draft' WHERE id={}", album));
  rate(5, 2);
  ASSERT_TRUE(app_.app.jobs().wait_idle(std::chrono::seconds(10)));
  EXPECT_TRUE(service_->pending().empty());

  lib_.sql(fmt::format("UPDATE proof_albums SET status='closed' WHERE id={}", album));
  rate(5, 1);
  ASSERT_TRUE(pending_is(5, 1));
  ASSERT_TRUE(proof::proof_api_unpair_device(*client_));
  gate_.open_one(*service_);
  gate_.open_one(*service_);
  EXPECT_FALSE(service_->patch_running());
  EXPECT_TRUE(patch_sizes().empty());
  auto kept = list_unsent_proof_stars(*lib_.db);
  ASSERT_TRUE(kept) << kept.error().display();
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].server_url, fake_.server_url());
  EXPECT_EQ((*kept)[0].remote_id, remote_);
  EXPECT_EQ((*kept)[0].stars, (std::vector<std::pair<std::int64_t, std::int64_t>>{{5, 1}}));
}

// The service refuses every try of several cycles in a row, far longer than
// one request's own tries: the kept stars stay through all of it, each cycle
// sends them again, and they go once the service is back.
TEST_F(ProofStars, StarsOutlastAnOutageLongerThanTheTriesAndGoOnceTheServiceIsBack) {
  published_album({5, 6});
  rate(5, 2);
  ASSERT_TRUE(pending_is(5, 2));
  rate(6, 4);
  ASSERT_TRUE(pending_is(6, 4));
  const auto waited = skip_waits();
  const std::size_t tries = client_->settings.max_attempts + 1;
  constexpr std::size_t kCyclesDown = 3;
  fake_.refuse_stars(kCyclesDown * tries, 503);
  for (std::size_t cycle = 1; cycle <= kCyclesDown; ++cycle) {
    SCOPED_TRACE(cycle);
    gate_.open_one(*service_);
    EXPECT_EQ(patch_requests(), cycle * tries);
    EXPECT_EQ(kept(), (std::map<std::int64_t, std::int64_t>{{5, 2}, {6, 4}}));
    EXPECT_TRUE(service_->patch_running()) << "the next cycle tries again";
  }
  EXPECT_TRUE(fake_.stars(remote_).empty());
  EXPECT_GT(std::chrono::nanoseconds(*waited), std::chrono::minutes(5)) << "the outage outlasted many requests' tries";
  gate_.open_one(*service_);
  EXPECT_EQ(patch_requests(), kCyclesDown * tries + 1);
  EXPECT_EQ(fake_.stars(remote_).at(5), 2);
  EXPECT_EQ(fake_.stars(remote_).at(6), 4);
  EXPECT_TRUE(kept().empty());
  gate_.open_one(*service_);
  EXPECT_FALSE(service_->patch_running());
}

// One refusal for every try of a cycle: the service's own answer that the
// album or photo is gone forgets the stars; no answer, a busy or failing
// service, or a 404 or 410 that is not the service's own "not found" keeps
// them for the next cycle; any other refusal keeps them for the next change
// or opening.
TEST_F(ProofStars, WhatARefusalSaysDecidesWhetherTheStarsAreKeptAndWhenTheyGoAgain) {
  enum class Then { Forgotten, NextCycle, NextOpening };
  // How a 404 or 410 is answered.
  enum class Body {
    Refused,   // the service's own error body, another code than its "not found"
    NotFound,  // the service's own "not found" for the album or photo
    Proxy,     // a page from whatever stands in front of the service
  };
  struct Case {
    int status;  // 0: the connection closes unanswered
    Then then;
    Body body = Body::Refused;
  };
  const Case cases[] = {{503, Then::NextCycle},
                        {500, Then::NextCycle},
                        {502, Then::NextCycle},
                        {429, Then::NextCycle},
                        {408, Then::NextCycle},
                        {0, Then::NextCycle},
                        {404, Then::Forgotten, Body::NotFound},
                        {410, Then::Forgotten, Body::NotFound},
                        // A proxy or a deploy answering for a while keeps them.
                        {404, Then::NextCycle, Body::Proxy},
                        {410, Then::NextCycle, Body::Proxy},
                        {404, Then::NextCycle},
                        {410, Then::NextCycle},
                        {400, Then::NextOpening},
                        {403, Then::NextOpening},
                        {409, Then::NextOpening}};
  published_album({5});
  skip_waits();
  const std::size_t tries = client_->settings.max_attempts + 1;
  int stars = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.status, static_cast<int>(c.body)));
    stars = stars % 5 + 1;
    using testing::fakes::CannedReply;
    if (c.status == 0)
      fake_.script("PATCH /studio/albums/*/stars", std::vector<CannedReply>(tries, CannedReply{.drop = true}));
    else if (c.body == Body::NotFound)
      fake_.script("PATCH /studio/albums/*/stars",
                   {CannedReply{c.status,
                                {{"Content-Type", "application/json"}},
                                R"({"error":{"code":"not_found","message":"album"}})"}});
    else if (c.body == Body::Proxy)
      fake_.script("PATCH /studio/albums/*/stars",
                   {CannedReply{c.status, {{"Content-Type", "text/html"}}, "<html><h1>Not Found</h1></html>"}});
    else
      fake_.refuse_stars(tries, c.status);
    rate(5, stars);
    ASSERT_TRUE(pending_is(5, stars));
    gate_.open_one(*service_);
    // What a status that is not tried again left of the refusals goes.
    fake_.refuse_stars(0, 500);
    const bool sent_before = fake_.stars(remote_).contains(5) && fake_.stars(remote_).at(5) == stars;
    EXPECT_FALSE(sent_before);
    switch (c.then) {
      case Then::Forgotten:
        EXPECT_TRUE(kept().empty());
        EXPECT_FALSE(service_->patch_running() && !kept().empty());
        break;
      case Then::NextCycle:
        EXPECT_EQ(kept(), (std::map<std::int64_t, std::int64_t>{{5, stars}}));
        EXPECT_TRUE(service_->patch_running());
        gate_.open_one(*service_);
        EXPECT_EQ(fake_.stars(remote_).at(5), stars);
        EXPECT_TRUE(kept().empty());
        break;
      case Then::NextOpening:
        EXPECT_EQ(kept(), (std::map<std::int64_t, std::int64_t>{{5, stars}}));
        gate_.open_one(*service_);
        EXPECT_FALSE(fake_.stars(remote_).contains(5) && fake_.stars(remote_).at(5) == stars)
            << "not sent again before something else asks";
        service_->resume_unsent_proof_stars(app_.app, app_.state()->session());
        gate_.open_one(*service_);
        EXPECT_EQ(fake_.stars(remote_).at(5), stars);
        EXPECT_TRUE(kept().empty());
        break;
    }
    // Every cycle ends before the next case.
    while (service_->patch_running()) gate_.open_one(*service_);
  }
}

TEST_F(ProofStars, TheFullPassOf1200ItemsIsThreeRequests) {
  const std::int64_t album = published_album({5});
  lib_.sql(
      fmt::format("WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i+1 FROM n WHERE i<2198) "
                  "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,quick_hash,rating) "
                  "SELECT i,{},'b'||i||'.jpg','b'||i||'.jpg','jpg',10,1,1,'qh'||i,i%5+1 FROM n",
                  lib_.folder_id));
  lib_.sql(
      fmt::format("INSERT INTO proof_photos(album_id,item_id,quick_hash,file_name,sort_order,state,updated_ms) "
                  "SELECT {},id,quick_hash,name,id,'done',1 FROM items WHERE id>=1000",
                  album));
  lib_.sql("UPDATE items SET rating=2 WHERE id=5");
  sync_proof_stars(*lib_.db, *client_, remote_, album);
  EXPECT_EQ(patch_sizes(), (std::vector<std::size_t>{500, 500, 200}));
  EXPECT_EQ(fake_.stars(remote_).size(), 1200u);
  EXPECT_EQ(fake_.stars(remote_).at(2198), 2198 % 5 + 1);
}

}  // namespace
}  // namespace marlun::app
