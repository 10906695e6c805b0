// Two proofing services whose first albums got the same id (ids are each
// server's own), one album of each in one library. Every path that names an
// album by that id is run for both albums, first while the second service is
// paired, then while the first is: the other server's album reaches neither
// service (the reply says why, or the work goes on without the service), the
// paired server's own album reaches it. The news check lists the paired
// server's album alone. Stars rated while their server was not paired are
// kept with their album and server and go, once, when it is paired again.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/commands/proof/drive_delivery.hpp"
#include "app/commands/proof/proof_state.hpp"
#include "app/commands/proof/star_sync.hpp"
#include "cloud/proof/client/api.hpp"
#include "cloud/proof/client/pairing.hpp"
#include "platform/os/credentials.hpp"
#include "tests/app/proof_client.hpp"
#include "tests/app/proof_job_fixture.hpp"
#include "tests/app/recording_windows.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/fakes/proof_fake.hpp"
#include "tests/support/warning_log.hpp"

namespace marlun::app {
namespace {

using namespace std::chrono_literals;
using testing::fakes::FakeServer;
using testing::fakes::ProofFake;

constexpr std::string_view kLib = "00000000000000aa";

testing::fakes::FakeOptions fake_options() { return {std::nullopt, 100000, std::chrono::milliseconds(300000), true}; }

struct Service {
  explicit Service(Workers& threads) : server(threads, fake_options()), fake(server) {}
  FakeServer server;
  ProofFake fake;
};

class ProofTwoServers : public ::testing::Test {
 protected:
  ProofTwoServers() : a_(threads_), b_(threads_), app_(services()) {
    app_.register_state(testing::test_session(lib_.db, std::string(kLib)));
    proof().client.client = test_proof_client(store_, quick_retry_settings());
    // The same steps on each service, so that each gives its first album the same id.
    album_a_ = album_on(a_, {1, 2, 3}, 30);
    const std::string remote_a = remote_;
    album_b_ = album_on(b_, {4, 5, 6}, 60);
    EXPECT_EQ(remote_, remote_a) << "the two services gave their first albums different ids";
  }
  ~ProofTwoServers() override { settle(); }

  Services services() {
    windows_->add_app_window("main");
    Services s;
    s.windows = windows_;
    s.credentials = store_;
    auto setup = std::make_shared<cloud::CloudSetup>();
    setup->credentials = store_;
    s.cloud = setup;
    s.proof_stars = std::make_shared<ProofStarService>(ProofStarService::Sleep{}, 1ms);
    return s;
  }
  Proof& proof() { return *app_.app.states().try_get<Proof>(); }
  std::string call(std::string_view name, const std::string& args) { return app_.call(name, args); }
  std::string args(std::int64_t album, std::string more = "") {
    return fmt::format(R"({{"lib":"{}","albumId":{}{}}})", kLib, album, more);
  }

  std::string pair(Service& s) {
    return call("proof_pair_invite",
                fmt::format(R"({{"serverUrl":"{}","inviteCode":"{}"}})", s.fake.server_url(), s.fake.issue_invite()));
  }
  // Paired with `s`, an album made there and in the library, published, one
  // photo per item (the last with a twin), each photo on the service too.
  std::int64_t album_on(Service& s, std::vector<std::int64_t> items, std::int64_t twin) {
    EXPECT_TRUE(pair(s).starts_with("ok ")) << s.fake.server_url();
    const auto& client = *proof().client.client;
    const std::string settings = album_settings_text();
    auto req = read_album_create_request(json::Value::object({{"album", parsed(settings).as_object()[0].value}}));
    EXPECT_TRUE(req);
    auto made = proof::proof_api_create_album(client, req->album);
    EXPECT_TRUE(made) << made.error().display();
    if (!made) return 0;
    remote_ = made->id;
    const std::int64_t id = lib_.album(settings, "Cưới", 1718000000000 + items.front());
    lib_.sql(
        fmt::format("UPDATE proof_albums SET server_url='{}', remote_id='{}', slug='{}', url='{}', "
                    "status='published' WHERE id={}",
                    s.fake.server_url(), made->id, made->slug, made->url, id));
    std::vector<proof::PhotoInput> photos;
    for (std::size_t i = 0; i < items.size(); ++i) {
      lib_.add(items[i], fmt::format("p{}.jpg", items[i]));
      lib_.photo(id, items[i], static_cast<std::int64_t>(i));
      proof::PhotoInput p;
      p.quarn_item_id = items[i];
      p.file_name = fmt::format("p{}.jpg", items[i]);
      p.quick_hash = fmt::format("qh{}", items[i]);
      p.sort_order = static_cast<std::int64_t>(i);
      photos.push_back(std::move(p));
    }
    auto slots = proof::proof_api_put_photos(client, made->id, photos);
    EXPECT_TRUE(slots) << slots.error().display();
    if (slots)
      for (const auto& slot : slots->photos)
        lib_.sql(fmt::format("UPDATE proof_photos SET remote_id='{}', state='done' WHERE album_id={} AND item_id={}",
                             slot.photo_id, id, slot.quarn_item_id));
    lib_.add(twin, fmt::format("p{}.dng", twin));
    lib_.sql(
        fmt::format("INSERT INTO proof_photo_twins(photo_id,item_id) SELECT id,{} FROM proof_photos WHERE "
                    "album_id={} AND item_id={}",
                    twin, id, items.back()));
    return id;
  }

  // Requests the service has seen, and those that name the shared album id.
  static std::size_t all(const Service& s) { return s.server.requests().size(); }
  std::size_t naming(const Service& s) const {
    const std::string key = "/albums/" + remote_;
    std::size_t n = 0;
    for (const auto& r : s.server.requests()) {
      const auto at = r.target.find(key);
      if (at == std::string::npos) continue;
      const std::size_t end = at + key.size();
      n += end == r.target.size() || r.target[end] == '/' || r.target[end] == '?';
    }
    return n;
  }
  // No finder, no star cycle and no upload job left running.
  void settle() {
    auto* stars = static_cast<ProofStarService*>(app_.app.services().proof_stars.get());
    for (int i = 0; i < 4000; ++i) {
      const auto names = app_.app.jobs().running();
      const bool finding = std::find(names.begin(), names.end(), "proof-stars-find") != names.end();
      if (!finding && !stars->patch_running() && !busy_proof_album(proof())) return;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the proof work did not settle";
  }
  // "server item stars" of each star kept in the library.
  std::vector<std::string> kept() {
    auto rows = lib_.db->read([](db::Connection& c) -> Result<std::vector<std::string>> {
      auto st = TRY(c.prepare("SELECT server_url, item_id, stars FROM proof_stars_unsent ORDER BY 1,2"));
      TRY_VOID(st.bind_args());
      return st.collect([](db::Row r) -> Result<std::string> {
        return fmt::format("{} {} {}", TRY(r.text(0)), TRY(r.i64(1)), TRY(r.i64(2)));
      });
    });
    EXPECT_TRUE(rows) << rows.error().display();
    return rows ? *rows : std::vector<std::string>{};
  }
  // The payloads of the upload jobs' reports to the main window.
  std::vector<std::string> dones() {
    std::vector<std::string> out;
    for (const auto& e : windows_->events)
      if (e.text == "proof://done") out.push_back(e.payload);
    return out;
  }

  // One way of naming an album to its service; the texts its reply holds.
  struct Path {
    std::string name;
    std::function<std::string(ProofTwoServers&, std::int64_t album)> run;
    std::string other;     // the album of the server that is not paired
    std::string own = "";  // the paired server's album (empty: any reply)
  };

  std::vector<Path> paths() {
    const auto cmd = [](std::string name, std::string more = "") {
      return [name, more](ProofTwoServers& t, std::int64_t album) { return t.call(name, t.args(album, more)); };
    };
    // The item rated, by album: its photo's own item, or the twin of its last photo.
    const auto rate = [](bool twin) {
      return [twin](ProofTwoServers& t, std::int64_t album) {
        const std::int64_t item = album == t.album_a_ ? (twin ? 30 : 1) : (twin ? 60 : 4);
        t.stars_ = t.stars_ % 5 + 1;
        const std::string reply =
            t.call("set_rating", fmt::format(R"({{"lib":"{}","id":{},"rating":{}}})", kLib, item, t.stars_));
        t.settle();
        return reply;
      };
    };
    const std::string other = "Album này thuộc máy chủ Proof khác (";
    return {
        {"messages", cmd("proof_messages"), other},
        {"a message", cmd("proof_post_message", R"(,"text":"Chào chị","photoId":null)"), other},
        {"mark read", cmd("proof_mark_read", R"(,"upTo":"m1")"), other},
        {"update", cmd("proof_update"), other},
        {"trim preview", cmd("proof_trim_preview"), R"(ok {"target":null,"tierName":null,)"},
        {"final review", cmd("proof_final_get"), other},
        {"review log", cmd("proof_final_log"), other},
        {"reopen review", cmd("proof_final_reopen"), other},
        {"evidence", cmd("proof_final_evidence", R"(,"photoId":"f1","version":1)"), other},
        {"send finals", cmd("proof_final_send"), other},
        {"publish", cmd("proof_publish", R"(,"force":false)"), other},
        {"print limit", cmd("proof_set_print_limit", R"(,"limit":3)"), other},
        {"stars", rate(false), "ok null", "ok null"},
        {"a twin's stars", rate(true), "ok null", "ok null"},
        {"Drive delivery",
         [](ProofTwoServers& t, std::int64_t album) {
           std::string said;
           testing::WarningLog log([&](std::string_view line) { said += std::string(line) + "\n"; });
           ProofDriveFinals().record_drive_delivery(t.app_.app, t.app_.state()->session(), album,
                                                    "https://drive.google.com/drive/folders/abc", false, 2, 100);
           return said.empty() ? std::string("(no warning)") : said;
         },
         other, "(no warning)"},
        {"upload job",
         [](ProofTwoServers& t, std::int64_t album) {
           const std::size_t before = t.dones().size();
           const std::string reply = t.call("proof_retry_failed", fmt::format(R"({{"albumId":{}}})", album));
           t.settle();
           const auto reports = t.dones();
           return reply + " " + (reports.size() > before ? reports.back() : std::string("(no report)"));
         },
         other},
    };
  }

  // Every path for both albums, `own` on the paired service, `away` on the other.
  void run_paths(Service& own, Service& away, std::int64_t own_album, std::int64_t away_album) {
    const std::string away_server = away.fake.server_url();
    for (const Path& p : paths()) {
      SCOPED_TRACE(p.name);
      {
        SCOPED_TRACE("the album of the server that is not paired");
        const std::size_t at_away = all(away), at_own = all(own), named = naming(own);
        const std::string reply = p.run(*this, away_album);
        EXPECT_NE(reply.find(p.other), std::string::npos) << reply;
        if (p.other.starts_with("Album này")) {
          EXPECT_NE(reply.find(away_server), std::string::npos) << reply;
        }
        EXPECT_EQ(all(away), at_away);
        EXPECT_EQ(naming(own), named) << "asked the paired service about another album of the same id";
        (void)at_own;
      }
      {
        SCOPED_TRACE("the paired server's own album");
        const std::size_t at_away = all(away), named = naming(own);
        const std::string reply = p.run(*this, own_album);
        if (!p.own.empty()) {
          EXPECT_NE(reply.find(p.own), std::string::npos) << reply;
        }
        EXPECT_EQ(reply.find("Album này thuộc máy chủ Proof khác"), std::string::npos) << reply;
        EXPECT_EQ(all(away), at_away);
        EXPECT_GT(naming(own), named) << "the paired service was never asked: " << reply;
      }
    }
  }

  Threads threads_;
  std::shared_ptr<testing::RecordingWindows> windows_ = std::make_shared<testing::RecordingWindows>();
  Service a_, b_;
  std::shared_ptr<platform::FakeCredentialStore> store_ = std::make_shared<platform::FakeCredentialStore>();
  JobLibrary lib_;
  testing::TestApp app_;
  std::string remote_;
  std::int64_t album_a_ = 0, album_b_ = 0;
  int stars_ = 0;
};

TEST_F(ProofTwoServers, EveryRequestAboutAnAlbumGoesToItsOwnServerOnly) {
  // Paired with the second service.
  run_paths(b_, a_, album_b_, album_a_);
  // The first album's stars wait for their server; the second's were taken by theirs.
  const std::string sa = a_.fake.server_url();
  EXPECT_EQ(kept(), (std::vector<std::string>{fmt::format("{} 1 1", sa), fmt::format("{} 3 3", sa)}));
  EXPECT_EQ(b_.fake.stars(remote_), (std::map<std::int64_t, std::int64_t>{{4, 2}, {6, 4}}));
  EXPECT_TRUE(a_.fake.stars(remote_).empty());

  // The paired service's news name its album by the shared id: only that album has news.
  b_.fake.add_submission(remote_, parsed(R"({"seq":5,"submittedAt":1718000000005,"client":{"id":"c1"},"rev":5,)"
                                         R"("generalNote":"","pickedCount":1,"photos":[{"photoId":"x",)"
                                         R"("quarnItemId":4,"fileName":"p4.jpg","heart":true}]})"));
  const std::size_t asked_a = all(a_);
  const std::string news = call("proof_check_new", "{}");
  EXPECT_NE(news.find(fmt::format(R"("albumId":{},)", album_b_)), std::string::npos) << news;
  EXPECT_EQ(news.find(fmt::format(R"("albumId":{},)", album_a_)), std::string::npos) << news;
  EXPECT_EQ(all(a_), asked_a);

  // Paired with the first again: its album's kept stars go to it, once.
  const std::size_t patched = a_.server.requests().size();
  ASSERT_TRUE(pair(a_).starts_with("ok ")) << "pairing back";
  settle();
  EXPECT_EQ(a_.fake.stars(remote_), (std::map<std::int64_t, std::int64_t>{{1, 1}, {3, 3}}));
  std::size_t star_requests = 0;
  const auto requests = a_.server.requests();
  for (std::size_t i = patched; i < requests.size(); ++i)
    star_requests += requests[i].method == "PATCH" && requests[i].target.ends_with("/stars");
  EXPECT_EQ(star_requests, 1u);
  EXPECT_TRUE(kept().empty());

  // And the other way round, deletion last.
  stars_ = 0;
  run_paths(a_, b_, album_a_, album_b_);
  EXPECT_EQ(a_.fake.stars(remote_), (std::map<std::int64_t, std::int64_t>{{1, 2}, {3, 4}}));
  EXPECT_EQ(b_.fake.stars(remote_), (std::map<std::int64_t, std::int64_t>{{4, 2}, {6, 4}}));
  const std::string sb = b_.fake.server_url();
  EXPECT_EQ(kept(), (std::vector<std::string>{fmt::format("{} 4 1", sb), fmt::format("{} 6 3", sb)}));
  const std::size_t at_b = all(b_), named = naming(a_);
  EXPECT_EQ(call("proof_delete_album", fmt::format(R"({{"albumId":{}}})", album_b_)),
            R"(ok "proof-deleted-here-only")");
  EXPECT_EQ(all(b_), at_b);
  EXPECT_EQ(naming(a_), named);
  EXPECT_EQ(call("proof_delete_album", fmt::format(R"({{"albumId":{}}})", album_a_)), "ok null");
  EXPECT_EQ(naming(a_), named + 1);
  EXPECT_EQ(all(b_), at_b);
}

// One change rating a photo of each album: each server gets its own album's
// stars, and a star kept at the end of a run goes to its own server only.
TEST_F(ProofTwoServers, OneChangeOverBothAlbumsSendsEachItsOwnStars) {
  ASSERT_EQ(call("set_rating_many", fmt::format(R"({{"lib":"{}","ids":[2,5],"rating":4}})", kLib)), "ok 2");
  settle();
  EXPECT_EQ(b_.fake.stars(remote_), (std::map<std::int64_t, std::int64_t>{{5, 4}}));
  EXPECT_EQ(kept(), std::vector<std::string>{fmt::format("{} 2 4", a_.fake.server_url())});
  // The library opens again with the second service still paired: nothing goes.
  app_.app.services().proof_stars->resume_unsent_proof_stars(app_.app, app_.state()->session());
  settle();
  EXPECT_EQ(b_.fake.stars(remote_), (std::map<std::int64_t, std::int64_t>{{5, 4}}));
  EXPECT_TRUE(a_.fake.stars(remote_).empty());
  ASSERT_TRUE(pair(a_).starts_with("ok "));
  settle();
  EXPECT_EQ(a_.fake.stars(remote_), (std::map<std::int64_t, std::int64_t>{{2, 4}}));
  EXPECT_EQ(b_.fake.stars(remote_), (std::map<std::int64_t, std::int64_t>{{5, 4}}));
  EXPECT_TRUE(kept().empty());
}

}  // namespace
}  // namespace marlun::app
