// marlun-invoke killed with SIGKILL at seeded moments: while the stars of a
// rating change wait for their 3-second cycle or are being sent, and in the
// first cycle of a run that takes kept stars up. The library holds one
// published album on each of two proofing services whose ids are the same
// (ids are each server's own), and the second service is paired. Afterwards,
// with each service paired in turn, every rated photo's stars on each service
// are those its own album last had, nothing is left kept, and no star of one
// album ever reached the other album's service.
#include <gtest/gtest.h>

#include <signal.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cloud/proof/client/api.hpp"
#include "cloud/proof/client/pairing.hpp"
#include "core/database/library_db.hpp"
#include "platform/desktop/secret_service.hpp"
#include "tests/app/proof_client.hpp"
#include "tests/app/proof_job_fixture.hpp"
#include "tests/support/fakes/proof_fake.hpp"
#include "tests/support/keyring_session.hpp"
#include "tests/support/piped_program.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;

#ifdef MARLUN_INVOKE

constexpr const char* kInSession = "MARLUN_TEST_PROOF_STARS_KILL_KEYRING_SESSION";
constexpr std::int64_t kPerAlbum = 40;
constexpr int kCycleKills = 10;
constexpr int kTakeUpKills = 5;

// marlun-invoke over the data folder, fed through a FIFO that stays open
// until the test closes it (or kills the tool).
class Tool {
 public:
  Tool(fs::path home, fs::path data) : home_(std::move(home)), data_(std::move(data)) {}
  fs::path out() const { return home_ / "out.txt"; }
  fs::path errors() const { return home_ / "out.txt.stderr"; }

  void start() {
    ASSERT_TRUE(program_.start({MARLUN_INVOKE, "--data", data_.string(), "--no-scan", "--no-servers"},
                               testing::keyring_session_environment(home_), home_ / "in.fifo", out()));
  }
  void send(const std::string& line) { ASSERT_TRUE(program_.send(line + "\n")) << line; }
  // The library is open: what the last run kept is being taken up.
  bool library_open() { return !testing::wait_for_line(errors(), "[library] ").empty(); }
  // True when the tool was killed, false when it had ended already.
  bool kill() { return program_.kill() == 128 + SIGKILL; }
  int finish() { return program_.finish(); }

 private:
  fs::path home_, data_;
  testing::PipedProgram program_;
};

// The items of each PATCH of stars a service received, request by request.
std::vector<std::vector<std::int64_t>> star_requests(const testing::fakes::FakeServer& server) {
  std::vector<std::vector<std::int64_t>> out;
  for (const auto& r : server.requests()) {
    if (r.method != "PATCH" || !r.target.ends_with("/stars")) continue;
    std::vector<std::int64_t> items;
    auto body = json::parse_value(r.body);
    if (body && body->is_object())
      if (const json::Value* list = body->find("items"); list && list->is_array())
        for (const json::Value& e : list->as_array())
          if (const json::Value* id = e.is_object() ? e.find("quarnItemId") : nullptr) items.push_back(*id->to_i64());
    out.push_back(std::move(items));
  }
  return out;
}

TEST(ProofStarsKillInvoke, KilledRunsLoseNoStarAndSendEachToItsOwnAlbumsServer) {
  testing::TempDir scratch;
  MARLUN_RUN_IN_KEYRING_SESSION(scratch.path(), kInSession)
  const fs::path home = std::getenv("HOME");
  const fs::path data = home / "marlun";
  const fs::path photos = home / "photos";
  fs::create_directories(photos);
  fs::create_directories(data);

  Threads threads;
  const testing::fakes::FakeOptions options{std::nullopt, 100000, std::chrono::minutes(20), true};
  testing::fakes::FakeServer server_a(threads, options), server_b(threads, options);
  testing::fakes::ProofFake fake_a(server_a), fake_b(server_b);
  auto store = platform::make_secret_service_store();
  auto client = test_proof_client(store);
  const std::string settings = album_settings_text();
  auto req = read_album_create_request(json::Value::object({{"album", parsed(settings).as_object()[0].value}}));
  ASSERT_TRUE(req);
  // The same steps on each service give their first albums the same id; the second stays paired.
  const auto album_on = [&](testing::fakes::ProofFake& fake) {
    auto paired = proof::proof_api_pair_device(*client, fake.server_url(), fake.issue_invite(), "Máy trạm");
    EXPECT_TRUE(paired) << paired.error().display();
    auto made = proof::proof_api_create_album(*client, req->album);
    EXPECT_TRUE(made) << made.error().display();
    return made ? made->id : std::string();
  };
  const std::string remote = album_on(fake_a);
  ASSERT_EQ(album_on(fake_b), remote);

  {
    auto db = open_library(data / "library.sqlite");
    ASSERT_TRUE(db) << db.error().display();
    auto w = (*db)->write([&](db::Connection& c) -> Status {
      TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'photos',0)", photos.string()));
      const std::int64_t folder = c.last_insert_rowid();
      for (const std::string& server : {fake_a.server_url(), fake_b.server_url()}) {
        TRY(
            c.execute("INSERT INTO proof_albums(server_url,remote_id,title,settings_json,status,created_ms) "
                      "VALUES(?,?,'Cưới',?,'published',1718000000000)",
                      server, remote, settings));
      }
      for (std::int64_t i = 1; i <= 2 * kPerAlbum; ++i) {
        const std::string name = fmt::format("P_{}.jpg", i);
        TRY(
            c.execute("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) "
                      "VALUES(?,?,?,?,'jpg',10,0,0,?)",
                      i, folder, name, name, name));
        TRY(
            c.execute("INSERT INTO proof_photos(album_id,item_id,remote_id,quick_hash,file_name,sort_order,state,"
                      "updated_ms) VALUES(?,?,?,?,?,?,'done',1)",
                      i <= kPerAlbum ? 1 : 2, i, fmt::format("ph{}", i), fmt::format("qh{}", i), name, i));
      }
      return {};
    });
    ASSERT_TRUE(w) << w.error().display();
  }
  const auto of_a = [](std::int64_t item) { return item <= kPerAlbum; };

  std::mt19937 random(115);
  std::map<std::int64_t, std::int64_t> expected;  // item -> its stars as last rated
  int rating = 0;
  // One rating change of a few items of both albums, answered; the items.
  const auto rate = [&](Tool& tool) {
    std::uniform_int_distribution<std::int64_t> item(1, 2 * kPerAlbum);
    std::set<std::int64_t> ids;
    while (ids.size() < 8) ids.insert(item(random));
    rating = rating % 5 + 1;
    std::string list;
    for (std::int64_t id : ids) list += fmt::format("{}{}", list.empty() ? "" : ",", id);
    tool.send(fmt::format(R"({{"cmd":"set_rating_many","args":{{"ids":[{}],"rating":{}}}}})", list, rating));
    const std::string answer = testing::wait_for_line(tool.out(), R"({"ok":)");
    EXPECT_FALSE(answer.empty()) << read_file(tool.out()) << read_file(tool.errors());
    for (std::int64_t id : ids) expected[id] = rating;
    return list;
  };
  // Waits (at most 3 s) until the change's stars are kept in the library: its finder has run.
  const auto kept = [&](const std::string& list) {
    if (list.empty()) return false;
    const std::string count =
        fmt::format("SELECT COUNT(*) FROM proof_stars_unsent WHERE item_id IN ({}) AND stars={}", list, rating);
    auto db = open_library(data / "library.sqlite");
    EXPECT_TRUE(db) << db.error().display();
    for (int i = 0; db && i < 3000; ++i) {
      auto n = (*db)->read([&](db::Connection& c) { return c.query_scalar<std::int64_t>(count); });
      if (n && *n == 8) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  };

  int killed = 0;
  // Inside the cycle: between 0.2 s and 3 s after the change was answered.
  std::uniform_int_distribution<int> in_cycle(200, 3000);
  for (int trial = 0; trial < kCycleKills; ++trial) {
    SCOPED_TRACE(fmt::format("cycle kill {}", trial));
    Tool tool(home, data);
    tool.start();
    rate(tool);
    std::this_thread::sleep_for(std::chrono::milliseconds(in_cycle(random)));
    killed += tool.kill();
  }
  // In the first cycle of a run that takes kept stars up: a change kept by a
  // run killed at once, then a run killed within 3.2 s of its library opening.
  std::uniform_int_distribution<int> in_first_cycle(0, 3200);
  for (int trial = 0; trial < kTakeUpKills; ++trial) {
    SCOPED_TRACE(fmt::format("take-up kill {}", trial));
    {
      Tool tool(home, data);
      tool.start();
      // Killed before its cycle, once the change's stars are kept (the check itself is the end's).
      (void)kept(rate(tool));
      tool.kill();
    }
    Tool tool(home, data);
    tool.start();
    ASSERT_TRUE(tool.library_open()) << read_file(tool.errors());
    std::this_thread::sleep_for(std::chrono::milliseconds(in_first_cycle(random)));
    killed += tool.kill();
  }
  EXPECT_GE(killed, (kCycleKills + kTakeUpKills) / 2);

  // Whole runs, each with one service paired, until that service shows what
  // is expected of it and the run has taken in its answers: a run ended
  // between the two keeps the stars, to send them again.
  const auto unsent_to = [&](const std::string& server) {
    auto db = open_library(data / "library.sqlite");
    EXPECT_TRUE(db) << db.error().display();
    if (!db) return std::int64_t{-1};
    auto n = (*db)->read([&](db::Connection& c) {
      return c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM proof_stars_unsent WHERE server_url=?", server);
    });
    return n ? *n : std::int64_t{-1};
  };
  const auto shows = [&](testing::fakes::ProofFake& fake, bool album_a) {
    std::map<std::int64_t, std::int64_t> want;
    for (const auto& [item, stars] : expected)
      if (of_a(item) == album_a) want[item] = stars;
    return [&fake, &remote, want] { return fake.stars(remote) == want; };
  };
  const auto shows_all_answered = [&](testing::fakes::ProofFake& fake, bool album_a) {
    return [shown = shows(fake, album_a), &unsent_to, server = fake.server_url()] {
      return shown() && unsent_to(server) == 0;
    };
  };
  const auto run_until = [&](auto done) {
    Tool tool(home, data);
    tool.start();
    bool seen = false;
    for (int i = 0; i < 3000 && !(seen = done()); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(tool.finish(), 0) << read_file(tool.errors());
    return seen;
  };
  EXPECT_TRUE(run_until(shows_all_answered(fake_b, false))) << "the paired service's album";
  auto repaired = proof::proof_api_pair_device(*client, fake_a.server_url(), fake_a.issue_invite(), "Máy trạm");
  ASSERT_TRUE(repaired) << repaired.error().display();
  EXPECT_TRUE(run_until(shows_all_answered(fake_a, true))) << "the album of the service paired again";
  EXPECT_TRUE(shows(fake_b, false)());

  for (const auto& items : star_requests(server_a))
    for (std::int64_t item : items) EXPECT_TRUE(of_a(item)) << "the first service got the stars of item " << item;
  for (const auto& items : star_requests(server_b))
    for (std::int64_t item : items) EXPECT_FALSE(of_a(item)) << "the second service got the stars of item " << item;

  auto db = open_library(data / "library.sqlite");
  ASSERT_TRUE(db) << db.error().display();
  auto left = (*db)->read([](db::Connection& c) -> Result<std::pair<std::string, std::int64_t>> {
    return std::pair(TRY(c.query_scalar<std::string>("PRAGMA integrity_check")),
                     TRY(c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM proof_stars_unsent")));
  });
  ASSERT_TRUE(left) << left.error().display();
  EXPECT_EQ(left->first, "ok");
  EXPECT_EQ(left->second, 0);
}

#endif

}  // namespace
}  // namespace marlun::app
