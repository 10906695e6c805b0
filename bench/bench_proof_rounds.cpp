// bench-proof-rounds: three proof commands through the dispatcher of a
// headless application, against the sqlite3 shell reading the same rows.
//
//   bench-proof-rounds [--photos 5000] [--albums 300] [--news 10] [--rounds 5]
//
//   trim     proof_trim_preview of one album of P photos, every one hearted,
//            with perceptual hashes (every tenth photo a near twin of the one
//            before) and a package of P/2 included (the service's album read
//            from the fake proofing service on loopback); the reference is
//            the sqlite3 shell selecting the same photos, items and tags
//   albums   proof_albums with codes over A albums of 3 photos, each with an
//            access code in the credential store (a fake that answers at once)
//   check    proof_check_new over A published albums of which N have a new
//            client round: the feed requests and results requests sent, the
//            first call and a second one that finds nothing new
// Times are medians of the rounds. The last line is the trim preview's time
// over the sqlite3 shell's.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands/all.hpp"
#include "app/commands/proof/album_input.hpp"
#include "app/commands/proof/proof_state.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/side_states.hpp"
#include "app/runtime/state.hpp"
#include "bench/fatal.hpp"
#include "bench/shell_timing.hpp"
#include "cloud/proof/client/api.hpp"
#include "cloud/proof/client/pairing.hpp"
#include "core/base/threads.hpp"
#include "core/database/library_db.hpp"
#include "core/json/writer.hpp"
#include "platform/os/credentials.hpp"
#include "platform/shell/headless.hpp"
#include "tests/support/fakes/proof_fake.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Pairs a client with the fake service, creates the albums there, and writes matching rows and
// access codes on this side before an application is built around that library, client and
// credential store. Harness then turns each command into a blocking call that can be timed. The
// trim and album commands run in rounds, the shell queries follow, and the two check calls come
// last, with their requests counted from the server's log. Ids, remote ids and the library key tie
// the parts together, so the setup order matters.
constexpr bench::Fatal kFatal{"bench-proof-rounds"};
// Used for the access code keys, the opened library session and the "lib" argument of the trim
// command. The three must agree, or the stored codes and the open library would not be found under
// the key that is asked for.
constexpr std::string_view kLib = "00000000000000aa";

struct Options {
  int photos = 5000;
  int albums = 300;
  int news = 10;
  int rounds = 5;
};

// Reads pairs, so a last option without a value is ignored. atoi turns a value that is not a
// number into 0.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const int v = std::atoi(argv[i + 1]);
    if (k == "--photos")
      o.photos = v;
    else if (k == "--albums")
      o.albums = v;
    else if (k == "--news")
      o.news = v;
    else if (k == "--rounds")
      o.rounds = v;
    else
      kFatal.die("unknown option " + k);
  }
  return o;
}

// Builds the settings through the application's reader and writer, so the text stored in the
// library has the application's own form. The braces are doubled because fmt reads single ones as
// placeholders. For 5000 photos the caller passes 2500 as the included count.
std::string settings_text(int included) {
  auto album = json::parse_value(
      fmt::format(R"({{"title":"Cưới","selectionRule":{{"kind":"none"}},"package":{{"includedCount":{},"extraPrice":0,)"
                  R"("currency":"VND"}},"permissions":{{"rating":true,"tags":[],"regions":true,"photoNotes":true,)"
                  R"("generalNote":true,"download":"off"}},"theme":"gray","watermarked":false,"showFileNames":false}})",
                  included));
  if (!album) kFatal.die("settings");
  auto req = app::read_album_create_request(json::Value::object({{"album", *album}}));
  if (!req) kFatal.die("settings: " + req.error().reason);
  return json::to_text(app::build_album_settings_json(*req).document);
}

// The shell is declared before the application because members are built in that order and the
// application's constructor takes the shell.
struct Harness {
  platform::shell::HeadlessShell shell;
  app::Application app;
  // The early states are registered here, so main() can look up the proof state as soon as the
  // harness exists.
  Harness(app::Services services) : app(shell, std::move(services), app::app_commands(), options()) {
    app::manage_early_states(app.states());
  }
  static app::Application::Options options() {
    app::Application::Options o;
    o.events = std::make_shared<app::RecordingEventSink>();
    return o;
  }
  // Makes a blocking call out of the dispatcher's answer callback: the responder fulfils a promise
  // and this thread waits on its future. The promise is shared, so it lives as long as the
  // responder holds it. An error answer ends the run, which keeps failed commands out of the
  // timings.
  std::string call(std::string name, const std::string& args) {
    auto answer = std::make_shared<std::promise<app::Answer>>();
    auto got = answer->get_future();
    auto v = json::parse_value(args);
    if (!v) kFatal.die("args of " + name);
    app.handle(app::Invocation{
        name, *v, "main", app::Responder([answer](app::Answer a) { answer->set_value(std::move(a)); }), {}});
    app::Answer a = got.get();
    if (!a) kFatal.die(name + ": " + json::to_text(a.error()));
    return *a;
  }
};

template <class F>
double timed(F&& f) {
  const auto t = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace
}  // namespace marlun

int main(int argc, char** argv) {
  using namespace marlun;
  const Options o = parse(argc, argv);
  std::string tmp = (fs::temp_directory_path() / "bench-proof-rounds-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer, and
  // dir may be taken from tmp only afterwards.
  if (::mkdtemp(tmp.data()) == nullptr) kFatal.die("no temporary folder");
  const fs::path dir = tmp;
  const fs::path library = dir / "library.sqlite";

  Threads threads;
  testing::fakes::FakeServer server(threads, {std::nullopt, 1000000, std::chrono::minutes(30), false});
  testing::fakes::ProofFake fake(server);
  auto store = std::make_shared<platform::FakeCredentialStore>();
  auto client = std::make_shared<cloud::ProofClient>(
      cloud::proof_http_settings(),
      cloud::new_credential_entry(store, std::string(cloud::kProofService), std::string(cloud::kDefaultAccount)),
      cloud::http::ClientSettings{std::chrono::seconds(5), std::chrono::seconds(10), {}});
  if (auto p = proof::proof_api_pair_device(*client, fake.server_url(), fake.issue_invite(), "Bench"); !p)
    kFatal.die("pairing: " + p.error().display());

  auto db = open_library(library);
  if (!db) kFatal.die(db.error().display());
  const std::string trim_settings = settings_text(o.photos / 2);
  // Takes the value of the settings document's first member as the album input, so it relies on
  // the album being written first there.
  auto trim_req = app::read_album_create_request(
      json::Value::object({{"album", json::parse_value(trim_settings)->as_object()[0].value}}));
  // The album has to exist on the fake service as well, because the preview reads it from there by
  // the remote id stored in its row.
  auto trim_remote = proof::proof_api_create_album(*client, trim_req->album);
  if (!trim_remote) kFatal.die(trim_remote.error().display());
  // Index a links three things: the album on the service, the row titled "Album a", and the new
  // round added further down.
  std::vector<std::string> remotes;
  for (int a = 0; a < o.albums; ++a) {
    auto r = proof::proof_api_create_album(*client, trim_req->album);
    if (!r) kFatal.die(r.error().display());
    remotes.push_back(r->id);
  }
  auto w = (*db)->write([&](db::Connection& c) -> Status {
    TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'photos',0)", (dir / "photos").string()));
    const std::int64_t folder = c.last_insert_rowid();
    TRY(c.execute("INSERT INTO tags(name) VALUES('Khách thả tim')"));
    const std::int64_t tag = c.last_insert_rowid();
    // Must be the first album inserted: in a fresh library it gets id 1, the number that the
    // preview's arguments and the shell's SQL both name.
    TRY(
        c.execute("INSERT INTO proof_albums(server_url,remote_id,title,settings_json,status,created_ms) "
                  "VALUES(?,?,'Trim',?,'published',1)",
                  fake.server_url(), trim_remote->id, trim_settings));
    const std::int64_t album = c.last_insert_rowid();
    std::uint64_t h = 0x9E3779B97F4A7C15ULL;
    for (int i = 1; i <= o.photos; ++i) {
      const std::string name = fmt::format("P_{}.jpg", i);
      TRY(
          c.execute("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,quick_hash,rating) "
                    "VALUES(?,?,?,?,'jpg',10,0,0,?,?)",
                    i, folder, name, name, fmt::format("qh{}", i), i % 6));
      TRY(c.execute("INSERT INTO item_tags(item_id,tag_id) VALUES(?,?)", i, tag));
      TRY(
          c.execute("INSERT INTO proof_photos(album_id,item_id,remote_id,quick_hash,file_name,sort_order,state,"
                    "updated_ms) VALUES(?,?,?,?,?,?,'done',1)",
                    album, i, fmt::format("ph{}", i), fmt::format("qh{}", i), name, i));
      // Every tenth photo flips the lowest bit of the hash before it, so photo 10 differs from
      // photo 9 in one bit. The others take a multiply and add step whose unsigned overflow wraps,
      // which gives the same hashes on every run.
      h = i % 10 == 0 ? h ^ 1 : h * 6364136223846793005ULL + 1442695040888963407ULL;
      // SQLite integers are signed 64-bit, so the cast keeps the bits and may store a negative
      // number.
      TRY(c.execute("INSERT INTO item_phash(item_id,hash,mtime_ms) VALUES(?,?,0)", i, static_cast<std::int64_t>(h)));
    }
    for (int a = 0; a < o.albums; ++a) {
      std::string s = trim_settings;
      // 21 is the length of the searched text, "hasAccessCode":false with its quotes. The text
      // must be present exactly so, without spaces; if find missed it, replace would throw.
      s.replace(s.find("\"hasAccessCode\":false"), 21, "\"hasAccessCode\":true");
      TRY(
          c.execute("INSERT INTO proof_albums(server_url,remote_id,title,settings_json,status,created_ms) "
                    "VALUES(?,?,?,?,'published',?)",
                    fake.server_url(), remotes[a], fmt::format("Album {}", a), s, 10 + a));
      const std::int64_t id = c.last_insert_rowid();
      // Each album takes the next three items and wraps around at the end. Album 2 gets items 7, 8
      // and 9; with only 5 photos, album 1 would get 4, 5 and 1.
      for (int p = 0; p < 3; ++p)
        TRY(
            c.execute("INSERT INTO proof_photos(album_id,item_id,quick_hash,file_name,sort_order,state,updated_ms) "
                      "VALUES(?,?,'q','f.jpg',?,'done',1)",
                      id, 1 + (a * 3 + p) % o.photos, p));
      (void)store->write(cloud::kProofCodesService, app::access_code_key(kLib, id, 10 + a), "K0de");
    }
    return {};
  });
  if (!w) kFatal.die(w.error().display());
  // Spreads the new rounds evenly over the albums: 300 albums and 10 rounds give a step of 30, so
  // albums 0, 30, up to 270 get one each.
  for (int n = 0; n < o.news; ++n)
    fake.add_submission(remotes[static_cast<std::size_t>(n * (o.albums / std::max(o.news, 1)))],
                        *json::parse_value(R"({"seq":1,"submittedAt":5,"photos":[{"photoId":"x","heart":true}]})"));

  app::Services services;
  auto setup = std::make_shared<cloud::CloudSetup>();
  setup->credentials = store;
  // The same store that received the access codes above, so the albums command can find them.
  services.credentials = store;
  services.cloud = setup;
  Harness h(std::move(services));
  // Gives the application the client that is already paired, so its commands reach the fake
  // service without pairing again.
  h.app.states().try_get<app::Proof>()->client.client = client;
  app::AppStateParts parts;
  parts.library = app::open_library_session(*db, "Bench", library, std::string(kLib));
  // The library session is put in place before the channel opens and the first command is sent.
  h.app.states().manage(std::make_shared<app::AppState>(std::move(parts)));
  h.app.open_channel();

  std::vector<double> trim, trim_ref, albums;
  std::string preview;
  for (int r = 0; r < o.rounds; ++r) {
    trim.push_back(
        timed([&] { preview = h.call("proof_trim_preview", fmt::format(R"({{"lib":"{}","albumId":1}})", kLib)); }));
    albums.push_back(timed([&] { (void)h.call("proof_albums", R"({"withCodes":true})"); }));
  }
  // Three selects for the preview's inputs: photos with their items, tags, and perceptual hashes.
  // The text goes between double quotes in a shell command, so it must hold no double quote,
  // dollar sign or backtick.
  const std::string sql =
      "SELECT p.id, p.item_id, i.name, i.rating FROM proof_photos p JOIN items i ON i.id=p.item_id WHERE "
      "p.album_id=1 ORDER BY p.sort_order, p.id; SELECT it.item_id, t.name FROM item_tags it JOIN tags t ON "
      "t.id=it.tag_id JOIN proof_photos p ON p.item_id=it.item_id WHERE p.album_id=1; SELECT item_id, hash FROM "
      "item_phash WHERE item_id IN (SELECT item_id FROM proof_photos WHERE album_id=1);";
  for (int r = 0; r < o.rounds; ++r)
    trim_ref.push_back(timed([&] {
      // The measured time includes starting the shell and sqlite3 and opening the library; the
      // rows are printed, but to /dev/null.
      const std::string cmd = fmt::format("sqlite3 -readonly '{}' \"{}\" > /dev/null", library.string(), sql);
      auto ran = marlun::testing::run_child({.argv = {"/bin/sh", "-c", cmd}, .what = "the sqlite3 shell"},
                                            std::chrono::minutes(30));
      if (!ran || !ran->exited_with(0)) kFatal.die("sqlite3");
    }));

  // Counts over the server's whole log so far, so a figure for one call is the difference between
  // two counts.
  const auto count = [&](std::string_view needle) {
    std::size_t n = 0;
    for (const auto& q : server.requests())
      if (q.method == "GET" && q.target.find(needle) != std::string::npos) ++n;
    return n;
  };
  std::string first;
  // Timed once and not in rounds, because the first call changes what the second one finds. The
  // counts must be taken between the two calls.
  const double check1 = timed([&] { first = h.call("proof_check_new", "{}"); });
  const std::size_t feed1 = count("/studio/changes"), results1 = count("/results");
  const double check2 = timed([&] { (void)h.call("proof_check_new", "{}"); });
  // Subtracts what the first call sent: 10 results requests in the log after the first call and
  // still 10 after the second give 0.
  const std::size_t feed2 = count("/studio/changes") - feed1, results2 = count("/results") - results1;
  std::size_t listed = 0;
  // Counts the albums listed by the "albumId" keys in the answer's text, moving one character past
  // each match so that the search goes on.
  for (std::size_t at = first.find("\"albumId\""); at != std::string::npos; at = first.find("\"albumId\"", at + 1))
    ++listed;

  const double ours = bench::median(trim), ref = bench::median(trim_ref);
  std::printf("%-58s %10s\n", "case", "seconds");
  std::printf("%-58s %10.4f\n", fmt::format("trim: proof_trim_preview, {} photos", o.photos).c_str(), ours);
  std::printf("%-58s %10.4f\n", "trim: sqlite3 shell, the same rows", ref);
  std::printf("%-58s %10.4f\n", fmt::format("albums: proof_albums with codes, {} albums", o.albums).c_str(),
              bench::median(albums));
  std::printf(
      "%-58s %10.4f\n",
      fmt::format("check: first, {} with news listed; {} feed + {} results requests", listed, feed1, results1).c_str(),
      check1);
  std::printf("%-58s %10.4f\n", fmt::format("check: again; {} feed + {} results requests", feed2, results2).c_str(),
              check2);
  // With an error code, a failed removal does not throw, and the ratio is still printed.
  std::error_code ec;
  fs::remove_all(dir, ec);
  // The test avoids dividing by a zero reference, for which 0 is printed. 0.50 means the preview
  // took half the shell's time.
  std::printf("ratio: %.2f\n", ref > 0 ? ours / ref : 0);
  return 0;
}
