// marlun-invoke killed with SIGKILL at seeded moments of a results round and
// of a trim against the fake proofing service, on an album of 300 photos:
// after every kill the library passes its integrity check, a round is either
// stored and applied or not there at all, and every hearted item holds
// exactly one of the picked tag and "Loại bớt". The round after the last
// kill is applied once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "cloud/proof/client/api.hpp"
#include "cloud/proof/client/pairing.hpp"
#include "core/database/library_db.hpp"
#include "platform/desktop/secret_service.hpp"
#include "tests/app/proof_client.hpp"
#include "tests/app/proof_job_fixture.hpp"
#include "tests/support/fakes/proof_fake.hpp"
#include "tests/support/keyring_session.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

#ifdef MARLUN_INVOKE

constexpr const char* kInSession = "MARLUN_TEST_PROOF_ROUND_KEYRING_SESSION";
// Items, hearted photos and the trim's ids all run from 1 to this number, so "all picked" and "all
// trimmed" are both tested as a count equal to it.
constexpr int kPhotos = 300;
// Eight seeded kills, half in a round and half in a trim, show what twenty
// would while keeping the test short under the sanitizers.
constexpr int kTrials = 8;

// Builds the child's environment from the one for `home`, but with this process's session bus, so
// that the child looks for its keyring where the pairing below was made. XDG_RUNTIME_DIR has to be
// set, because a std::string cannot be built from a null pointer.
std::vector<std::string> invoke_environment(const fs::path& home) {
  std::vector<std::string> env = testing::home_environment(home);
  // Any inherited address goes first, so that the name never stands in the list twice with two
  // values.
  std::erase_if(env, [](const std::string& e) { return e.starts_with("DBUS_SESSION_BUS_ADDRESS="); });
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
  env.push_back("XDG_RUNTIME_DIR=" + std::string(std::getenv("XDG_RUNTIME_DIR")));
  return env;
}

// Builds the one submission of the test. Photo i is "ph{i}" and item i, as in the proof_photos
// rows, and each has a heart, so applying it must tag the whole album. Ratings cycle through 1 to
// 5 (i=4 gives 5, i=5 gives 1) and every seventh photo has a note.
json::Value round_of(int photos) {
  json::Array list;
  for (int i = 1; i <= photos; ++i)
    list.push_back(json::Value::object({{"photoId", json::Value(fmt::format("ph{}", i))},
                                        {"quarnItemId", json::Value(i)},
                                        {"fileName", json::Value(fmt::format("P_{}.jpg", i))},
                                        {"heart", json::Value(true)},
                                        {"rating", json::Value(i % 5 + 1)},
                                        {"note", json::Value(i % 7 == 0 ? "sửa" : "")}}));
  // The seq of 1 is what lets the checks compare last_seq directly with the number of stored
  // rounds.
  return json::Value::object({{"seq", json::Value(1)},
                              {"submittedAt", json::Value(std::int64_t{1718000000000})},
                              {"client", json::Value::object({{"id", json::Value("c1")}})},
                              {"photos", json::Value(std::move(list))}});
}

// What one look at the library finds. If the library cannot be opened, integrity stays empty and
// the caller's comparison with "ok" fails too.
struct LibraryState {
  std::string integrity;
  std::int64_t rounds = 0, applied = 0, last_seq = 0;
  std::int64_t both = 0, neither = 0, picked = 0, trimmed = 0;
};

// Opens the library afresh at each call, after the writing process has ended, so SQLite's own
// recovery of an interrupted write is part of what is tested.
LibraryState read_state(const fs::path& library) {
  LibraryState s;
  auto db = open_library(library);
  EXPECT_TRUE(db);
  if (!db) return s;
  auto r = (*db)->read([&](db::Connection& c) -> Status {
    s.integrity = TRY(c.query_scalar<std::string>("PRAGMA integrity_check"));
    s.rounds = TRY(c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM proof_rounds"));
    s.applied = TRY(c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM proof_rounds WHERE applied_ms IS NOT NULL"));
    // Takes the row without a WHERE clause, which works because the test inserts a single proof
    // album.
    s.last_seq = TRY(c.query_scalar<std::int64_t>("SELECT last_seq FROM proof_albums"));
    // Gives one row per item, with p and d as the number of picked and trimmed tags on it. The
    // queries compare with 1 exactly: an item tagged twice has p=2, drops out of `picked` and so
    // breaks the comparison with kPhotos.
    const std::string per_item =
        "(SELECT i.id, (SELECT COUNT(*) FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE it.item_id=i.id AND "
        "t.name='Khách thả tim') AS p, (SELECT COUNT(*) FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE "
        "it.item_id=i.id AND t.name='Loại bớt') AS d FROM items i)";
    s.both = TRY(c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM " + per_item + " WHERE p=1 AND d=1"));
    s.neither = TRY(c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM " + per_item + " WHERE p=0 AND d=0"));
    s.picked = TRY(c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM " + per_item + " WHERE p=1"));
    s.trimmed = TRY(c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM " + per_item + " WHERE d=1"));
    return {};
  });
  // The streamed text is evaluated only when the check fails, so error() is not called on a good
  // result.
  EXPECT_TRUE(r) << r.error().display();
  return s;
}

TEST(ProofRoundKillInvoke, KilledRoundsAndTrimsLeaveTheLibraryWholeAndTheRoundAppliesOnce) {
  testing::TempDir scratch;
  MARLUN_RUN_IN_KEYRING_SESSION(scratch.path(), kInSession)
  const fs::path home = std::getenv("HOME");
  const fs::path data = home / "marlun";
  const fs::path photos = home / "photos";
  fs::create_directories(photos);
  fs::create_directories(data);

  // Each object is built on the one before it, and destruction in reverse order ends the fake
  // before its server and the server before the threads.
  Threads threads;
  testing::fakes::FakeServer server(threads, {std::nullopt, 100000, std::chrono::minutes(20), false});
  testing::fakes::ProofFake fake(server);
  auto store = platform::make_secret_service_store();
  auto client = test_proof_client(store);
  auto paired = proof::proof_api_pair_device(*client, fake.server_url(), fake.issue_invite(), "Máy trạm");
  ASSERT_TRUE(paired) << paired.error().display();
  const std::string settings = album_settings_text();
  // Takes the first member of the settings text, whatever its key, as the album part of the
  // request; the order of members in that text therefore matters.
  auto req = read_album_create_request(json::Value::object({{"album", parsed(settings).as_object()[0].value}}));
  ASSERT_TRUE(req);
  auto remote = proof::proof_api_create_album(*client, req->album);
  ASSERT_TRUE(remote) << remote.error().display();

  {
    // The inner scope ends this handle before the library files are copied and before a child
    // process opens them.
    auto db = open_library(data / "library.sqlite");
    ASSERT_TRUE(db) << db.error().display();
    auto w = (*db)->write([&](db::Connection& c) -> Status {
      TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'photos',0)", photos.string()));
      const std::int64_t folder = c.last_insert_rowid();
      TRY(
          c.execute("INSERT INTO proof_albums(server_url,remote_id,title,settings_json,status,created_ms) "
                    "VALUES(?,?,'Cưới',?,'published',1718000000000)",
                    fake.server_url(), remote->id, settings));
      // The first row of a new library, which is why the commands below can name the album as
      // albumId 1.
      const std::int64_t album = c.last_insert_rowid();
      for (int i = 1; i <= kPhotos; ++i) {
        const std::string name = fmt::format("P_{}.jpg", i);
        write_file(photos / name, "jpeg " + name);
        // Item ids are set by hand to i, so that the submission's quarnItemId and the trim's
        // dropIds point at these rows.
        TRY(
            c.execute("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key,quick_hash) "
                      "VALUES(?,?,?,?,'jpg',10,0,0,?,?)",
                      i, folder, name, name, name, fmt::format("qh{}", i)));
        TRY(
            c.execute("INSERT INTO proof_photos(album_id,item_id,remote_id,quick_hash,file_name,sort_order,state,"
                      "updated_ms) VALUES(?,?,?,?,?,?,'done',1)",
                      album, i, fmt::format("ph{}", i), fmt::format("qh{}", i), name, i));
      }
      return {};
    });
    ASSERT_TRUE(w) << w.error().display();
  }
  // Added once for the whole test: every update meets the same submission, and a second row in
  // proof_rounds could only be that round stored again.
  fake.add_submission(remote->id, round_of(kPhotos));

  const std::vector<std::string> env = invoke_environment(home);
  const std::vector<std::string> argv = {MARLUN_INVOKE, "--data", data.string(), "--no-scan", "--automation"};
  const std::string update = R"({"cmd":"proof_update","args":{"albumId":1}})";
  std::string drop = "[";
  for (int i = 1; i <= kPhotos; ++i) drop += fmt::format("{}{}", i > 1 ? "," : "", i);
  drop += "]";
  // Doubled braces are literal ones in fmt, so for three photos the line would end in
  // "dropIds":[1,2,3]}}.
  const std::string trim = fmt::format(R"({{"cmd":"proof_trim_apply","args":{{"albumId":1,"dropIds":{}}}}})", drop);
  const std::string undo = R"({"cmd":"proof_trim_undo","args":{"albumId":1}})";

  // One whole run of each measures how long the work takes, for the kill times.
  const auto timed = [&](const std::string& line) {
    // Runs one command in a process of its own and returns the wall time from start to exit.
    // Process start-up is included, as it is in the delay before a kill.
    write_file(home / "in.jsonl", line + "\n");
    const auto start = std::chrono::steady_clock::now();
    const int code = testing::run_with_files(argv, env, home / "in.jsonl", home / "out.txt");
    EXPECT_EQ(code, 0) << read_file(home / "out.txt") << read_file(home / "out.txt.stderr");
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  };

  // How long a whole round takes: the library is copied aside and put back
  // around the probe, so that the round stays new.
  const auto library_files = [](const fs::path& from, const fs::path& to) {
    // Matches by prefix to take SQLite's side files along with the main one, since committed data
    // may still be in a write-ahead log. copy_file fails if the target exists, so the target must
    // hold none of these files.
    for (const auto& e : fs::directory_iterator(from))
      if (e.path().filename().string().starts_with("library.sqlite")) fs::copy_file(e.path(), to / e.path().filename());
  };
  const fs::path saved = home / "saved";
  fs::create_directories(saved);
  library_files(data, saved);
  // This probe really applies the round, so the files just saved have to replace its result before
  // the trials start.
  const auto round_time = timed(update);
  for (const auto& e : fs::directory_iterator(data))
    if (e.path().filename().string().starts_with("library.sqlite")) fs::remove(e.path());
  library_files(saved, data);
  // Had the probe's round survived the restore, the kills of the first half would hit updates with
  // nothing to do.
  ASSERT_EQ(read_state(data / "library.sqlite").rounds, 0);

  // A fixed seed makes the engine's draws the same in each run; the delays still follow the
  // measured times.
  std::mt19937 random(62);
  int killed = 0;
  std::chrono::microseconds trim_time{0}, undo_time{0};
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    const bool in_round = trial < kTrials / 2;
    if (trial == kTrials / 2) {
      // The round once to its end, then trims that are cut short.
      (void)timed(update);
      // Holds whether this run applied the round or a killed one had already committed it.
      ASSERT_EQ(read_state(data / "library.sqlite").applied, 1) << read_file(home / "out.txt");
      trim_time = timed(trim);
      // The undo is timed and also puts the picked tags back, so the first trim to be cut short
      // has work to do.
      undo_time = timed(undo);
    }
    // With eight trials, 0 to 3 kill a round, 4 and 6 a trim, and 5 and 7 an undo.
    const bool trimming = trial % 2 == 0;
    const std::string line = in_round ? update : (trimming ? trim : undo);
    const auto whole = in_round ? round_time : (trimming ? trim_time : undo_time);
    // Within the first half of a whole run: a loaded machine runs the same
    // work at other speeds, and a kill after the end proves nothing.
    std::uniform_int_distribution<std::int64_t> at(whole.count() / 8, whole.count() / 2);
    write_file(home / "in.jsonl", line + "\n");
    const pid_t pid = testing::spawn_with_files(argv, env, home / "in.jsonl", home / "out.txt");
    // Must stop the test before the kill: a pid of 0 or -1 would send SIGKILL to the process group
    // or to every process it may signal.
    ASSERT_GT(pid, 0);
    // If the whole run took 800 ms, the kill comes between 100 and 400 ms after the spawn.
    std::this_thread::sleep_for(std::chrono::microseconds(at(random)));
    ::kill(pid, SIGKILL);
    // Waits for the child to be gone before the library is read. A code of 128 + SIGKILL, 137,
    // tells a killed child from one that finished first.
    const int code = testing::wait_exit_code(pid);
    if (code == 128 + SIGKILL) ++killed;
    const LibraryState s = read_state(data / "library.sqlite");
    EXPECT_EQ(s.integrity, "ok");
    EXPECT_LE(s.rounds, 1);
    // With a single submission no older round may stay unapplied, so any difference means a round
    // was stored without being applied.
    EXPECT_EQ(s.rounds, s.applied);
    EXPECT_EQ(s.last_seq, s.rounds);
    EXPECT_EQ(s.both, 0);
    // Before the round is applied no item has either tag, so `neither` says something only once a
    // round is there.
    if (s.rounds == 1) {
      EXPECT_EQ(s.neither, 0);
    }
    if (s.rounds == 1) {
      // Trim and undo cover all photos at once, so 120 picked and 180 trimmed, though each item
      // has one tag, would still show a half-done command.
      EXPECT_TRUE(s.picked == kPhotos || s.trimmed == kPhotos) << s.picked << " " << s.trimmed;
    }
  }
  // Without this, a machine on which the children finished early would pass without testing a
  // kill.
  EXPECT_GE(killed, kTrials / 2);

  (void)timed(update);
  (void)timed(undo);
  // The update changes nothing if the round is already in, and the undo takes back a trim that a
  // late trial may have left.
  const LibraryState s = read_state(data / "library.sqlite");
  EXPECT_EQ(s.integrity, "ok");
  EXPECT_EQ(s.rounds, 1);
  EXPECT_EQ(s.applied, 1);
  EXPECT_EQ(s.last_seq, 1);
  EXPECT_EQ(s.picked, kPhotos);
  EXPECT_EQ(s.both + s.trimmed, 0);
}

#endif

}  // namespace
}  // namespace marlun::app
