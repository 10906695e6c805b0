/*
 * The constructor pairs a client with the fake service, gives that client to the application's
 * Proof state and registers a session over the library. A test then publishes an album, scripts
 * the replies to results requests and sends commands through call(). published_album() must come
 * before script_results(), which puts the remembered remote id into its replies. The client and
 * the application's services share one credential store.
 */
#pragma once
// An application paired with the fake proofing service on a loopback port,
// over a library with one published album of small real files, whose client
// results the tests script route by route.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands/proof/album_input.hpp"
#include "cloud/proof/client/api.hpp"
#include "cloud/proof/client/pairing.hpp"
#include "core/proof/trim_items.hpp"
#include "platform/os/credentials.hpp"
#include "tests/app/proof_client.hpp"
#include "tests/app/proof_job_fixture.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/fakes/proof_fake.hpp"
#include "tests/support/loopback_listener.hpp"

namespace marlun::app {

// The order of the members matters: the server takes threads_, the fake takes the server, and app_
// is built by services(), which reads store_. Each of them is therefore declared before its user.
class ProofRoundsTest : public ::testing::Test {
 protected:
  explicit ProofRoundsTest(Services extra = {})
      : server_(threads_, testing::fakes::FakeOptions{std::nullopt, 400, std::chrono::milliseconds(120000), true}),
        fake_(server_),
        app_(services(std::move(extra))) {
    client_ = test_proof_client(store_);
    // Waits that go through the client's clock return at once, so a retried request doesn't slow a
    // test.
    client_->clock.sleep = [](std::chrono::nanoseconds) {};
    auto paired = proof::proof_api_pair_device(*client_, fake_.server_url(), fake_.issue_invite(), "Máy trạm");
    EXPECT_TRUE(paired) << paired.error().display();
    app_.app.states().try_get<Proof>()->client.client = client_;
    app_.register_state(testing::test_session(lib_.db, std::string(kLib)));
  }

  // Runs while app_ is being initialised, before client_ exists, so it may use only members
  // declared above app_.
  Services services(Services s) {
    auto setup = std::make_shared<cloud::CloudSetup>();
    setup->credentials = store_;
    s.credentials = store_;
    s.cloud = setup;
    return s;
  }

  // An album on the fake and in the library, published, with one photo per
  // item (remote ids "ph<item>"); its local id.
  std::int64_t published_album(std::vector<std::int64_t> items, std::string album_patch = "") {
    const std::string settings = album_settings_text(album_patch);
    // The stored settings document holds the album as its first member; it is wrapped again as a
    // create request, so the fake and the library row start from the same settings.
    auto req = read_album_create_request(json::Value::object({{"album", parsed(settings).as_object()[0].value}}));
    EXPECT_TRUE(req);
    auto created = proof::proof_api_create_album(*client_, req->album);
    EXPECT_TRUE(created) << created.error().display();
    // A failed creation has already failed the test; the placeholder only lets the remaining rows
    // be written.
    remote_ = created ? created->id : "none";
    const std::int64_t id = lib_.album(settings, "Cưới", 1718000000000 + next_item_);
    // lib_.album() writes a draft for another server; this turns it into a published album of the
    // fake.
    lib_.sql(fmt::format("UPDATE proof_albums SET server_url='{}', remote_id='{}', status='published' WHERE id={}",
                         fake_.server_url(), remote_, id));
    // Items {7, 9} give p7.jpg as ph7 at position 0 and p9.jpg as ph9 at position 1. An item id
    // can be added once per library.
    for (std::size_t i = 0; i < items.size(); ++i) {
      lib_.add(items[i], fmt::format("p{}.jpg", items[i]));
      lib_.photo(id, items[i], static_cast<std::int64_t>(i));
      lib_.sql(fmt::format("UPDATE proof_photos SET remote_id='ph{}', state='done' WHERE album_id={} AND item_id={}",
                           items[i], id, items[i]));
    }
    return id;
  }

  void twin(std::int64_t album_id, std::int64_t photo_item, std::int64_t twin_item) {
    lib_.add(twin_item, fmt::format("p{}.dng", twin_item));
    // The photo's row is looked up by album and item; when there is none, the SELECT is empty and
    // no twin is stored, without an error.
    lib_.sql(
        fmt::format("INSERT INTO proof_photo_twins(photo_id,item_id) SELECT id,{} FROM proof_photos WHERE "
                    "album_id={} AND item_id={}",
                    twin_item, album_id, photo_item));
  }

  // The next results replies; `submissions` is a JSON array text.
  void script_results(std::vector<std::string> submissions, std::int64_t picked = 0,
                      std::chrono::milliseconds delay = {}) {
    // One reply per entry, in order; all carry the same picked count and delay. The id is that of
    // the album published last.
    std::vector<testing::fakes::CannedReply> replies;
    for (const std::string& s : submissions)
      replies.push_back({200,
                         {{"Content-Type", "application/json"}},
                         fmt::format(R"({{"albumId":"{}","since":0,"latestSeq":9,"live":{{"rev":3,"pickedCount":{},)"
                                     R"("lastActivityAt":1718000009000,"clients":[{{"id":"c1"}},{{"id":"c2"}}]}},)"
                                     R"("submissions":{}}})",
                                     remote_, picked, s)});
    for (auto& r : replies) r.delay = delay;
    fake_.script("GET /studio/albums/*/results", std::move(replies));
  }

  std::size_t requests(std::string_view method, std::string_view needle) const {
    std::size_t n = 0;
    // Counts from the server's start, so a test interested in one step compares the count before
    // and after it.
    for (const auto& r : server_.requests())
      if (r.method == method && r.target.find(needle) != std::string::npos) ++n;
    return n;
  }

  std::vector<std::string> tags(std::int64_t album_id, std::int64_t item) {
    auto facts = load_album_item_facts(*lib_.db, album_id);
    EXPECT_TRUE(facts);
    // An item without facts gives an empty list, as does a failed load, which also fails the test.
    if (!facts || !facts->contains(item)) return {};
    return facts->at(item).tags;
  }

  // Points the pairing and every album at a port nothing listens on: every
  // connection is refused at once from here on.
  void point_at_closed_port() {
    const std::uint16_t port = testing::closed_loopback_port();
    // Stops here when no port was found, leaving the pairing and the albums as they were.
    ASSERT_NE(port, 0);
    const std::string url = fmt::format("http://127.0.0.1:{}", port);
    {
      std::lock_guard lock(store_->mutex);
      store_->entries[{std::string(cloud::kProofService), std::string(cloud::kDefaultAccount)}] =
          fmt::format(R"({{"serverUrl":"{}","token":"mqd_gone"}})", url);
    }
    {
      std::lock_guard lock(client_->pairing_mutex);
      // The client keeps its pairing in memory; left there, it would still name the fake despite
      // the new entry in the store.
      client_->pairing.reset();
    }
    lib_.sql(fmt::format("UPDATE proof_albums SET server_url='{}'", url));
  }

  std::string call(std::string_view name, const std::string& args) { return app_.call(name, args); }
  std::string lib_args(std::int64_t album_id, std::string more = "") {
    // `more` brings its own leading comma: for album 3, `,"x":1` gives
    // {"lib":"00000000000000aa","albumId":3,"x":1}.
    return fmt::format(R"({{"lib":"{}","albumId":{}{}}})", kLib, album_id, more);
  }

  static constexpr std::string_view kLib = "00000000000000aa";
  Threads threads_;
  testing::fakes::FakeServer server_;
  testing::fakes::ProofFake fake_;
  std::shared_ptr<platform::FakeCredentialStore> store_ = std::make_shared<platform::FakeCredentialStore>();
  JobLibrary lib_;
  testing::TestApp app_;
  std::shared_ptr<cloud::ProofClient> client_;
  std::string remote_;
  std::int64_t next_item_ = 0;
};

}  // namespace marlun::app
