// The account, album-job and studio commands of proofing through the real
// dispatcher, against the fake proofing service on 127.0.0.1: argument
// errors, invite codes and refusals, the device name, the album checks in
// their order, guest links, print limits, covers, the logo and the exact
// bodies of the studio's PUTs, and codes never leaking outside the main page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "app/commands/proof/proof_account.hpp"
#include "app/commands/proof/proof_album_commands.hpp"
#include "app/commands/proof/proof_state.hpp"
#include "app/commands/proof/proof_studio_commands.hpp"
#include "cloud/clients.hpp"
#include "cloud/credentials.hpp"
#include "cloud/proof/client/api.hpp"
#include "cloud/proof/client/pairing.hpp"
#include "core/base/threads.hpp"
#include "core/proof/albums.hpp"
#include "core/proof/proof_settings.hpp"
#include "platform/os/credentials.hpp"
#include "tests/app/proof_client.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/diag_lines.hpp"
#include "tests/support/fakes/proof_fake.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/warning_log.hpp"

namespace marlun::app {
namespace {

using namespace std::chrono_literals;
using testing::fakes::CannedReply;

// The markers stand where further members may follow: @A after the album's last member, @R after
// the album object itself. Text put there must therefore begin with its own comma, and both
// markers must be replaced, if only by nothing, before this reads as JSON.
constexpr std::string_view kAlbumRequest =
    R"({"album":{"title":"Cưới An","selectionRule":{"kind":"none"},"package":{"extraPrice":0,"currency":"VND"},)"
    R"("permissions":{"rating":true,"tags":[],"regions":true,"photoNotes":true,"generalNote":true,"download":"off"},)"
    R"("theme":"gray","watermarked":false,"showFileNames":false@A}@R})";

// Replaces the first occurrence only, so `from` has to be specific enough to hit the intended
// place. A text that does not occur fails the test but hands the string back unchanged, and the
// case carries on.
std::string replaced(std::string s, std::string_view from, std::string_view to) {
  const auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The request with members added to its album and to itself.
std::string album_request(std::string_view album_extra = "", std::string_view req_extra = "") {
  // @A is filled before @R. An album extra that itself held "@R" would sit ahead of the real
  // marker and be taken for it.
  return replaced(replaced(std::string(kAlbumRequest), "@A", album_extra), "@R", req_extra);
}

CannedReply json_answer(int status, std::string body) {
  return CannedReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// Drives the commands through the application with the fake service on one side and a temporary
// library and credential store on the other. The one job slot is shared by the commands and the
// tests: a test may claim it by hand to stand for a running job, and must clear it again before it
// ends.
class ProofCommands : public ::testing::Test {
 protected:
  // The session is registered first, so that commands find the test library. The client is then
  // replaced by one over the same store with quick retries, which keeps the cases with server
  // errors short. proof() dereferences its lookup, so the application must already hold a Proof
  // state here.
  ProofCommands() : server_(threads_), fake_(server_), app_(services()) {
    app_.register_state(testing::test_session(lib_.db));
    proof().client.client = test_proof_client(store_, quick_retry_settings());
  }
  // A job may still be using the library, the server and the store when a test body returns, so
  // the slot has to be free before the members go. A slot claimed by hand and never cleared would
  // hold this up for the whole 30 seconds.
  ~ProofCommands() override { wait_idle(); }

  // The same store goes into the services and the cloud setup, so an entry the commands write is
  // the one a test reads, breaks or locks through store_. It runs while app_ is being built and
  // therefore needs store_ to exist by then.
  Services services() {
    Services s;
    s.credentials = store_;
    auto setup = std::make_shared<cloud::CloudSetup>();
    setup->credentials = store_;
    s.cloud = setup;
    return s;
  }
  Proof& proof() { return *app_.app.states().try_get<Proof>(); }
  std::string call(std::string_view name, const std::string& args = "{}") { return app_.call(name, args); }
  void wait_idle() {
    // At most 3000 rounds of 10 ms, about 30 seconds. Running out of time is not reported here: a
    // job that hangs shows only in the checks that follow.
    for (int i = 0; i < 3000 && busy_proof_album(proof()); ++i) std::this_thread::sleep_for(10ms);
  }
  // Issues a fresh invite on each call, since a redeemed one is refused. That lets a test pair a
  // second time after unpairing.
  std::string pair() {
    return call("proof_pair_invite",
                fmt::format(R"({{"serverUrl":"{}","inviteCode":"{}"}})", fake_.server_url(), fake_.issue_invite()));
  }
  // Requests under /api/v1/studio/ made so far, as "METHOD path".
  std::vector<std::string> studio_requests() {
    std::vector<std::string> out;
    // Targets outside the studio API are left out, and the part before "/studio/" is cut away: a
    // GET of "/api/v1/studio/me" is listed as "GET /studio/me".
    for (const auto& r : server_.requests())
      if (r.target.find("/api/v1/studio/") != std::string::npos)
        out.push_back(r.method + " " + r.target.substr(r.target.find("/studio/")));
    return out;
  }
  // Runs through all the requests and keeps overwriting the match, so the latest one wins. The
  // target must end with the suffix: "/studio/brand" does not match a request for
  // "/studio/brand/logo".
  std::optional<testing::fakes::RecordedRequest> last_request(std::string_view method, std::string_view suffix) {
    std::optional<testing::fakes::RecordedRequest> found;
    for (auto& r : server_.requests())
      if (r.method == method && r.target.ends_with(suffix)) found = r;
    return found;
  }
  // An album made at the service and its local row as the job leaves it.
  std::int64_t remote_album(std::string* remote_id = nullptr, std::string* slug = nullptr) {
    proof::AlbumInput input;
    input.title = "Cưới";
    input.selection_rule.kind = "none";
    input.theme = "gray";
    input.permissions.download = "off";
    // Goes straight to the API, past the create command: no job starts, and no access code or
    // smart folder is made. The client must be paired already. On failure the test is marked
    // failed and 0 comes back in place of a row id.
    auto made = proof::proof_api_create_album(*proof().client.client, input);
    EXPECT_TRUE(made) << made.error().display();
    if (!made) return 0;
    if (remote_id) *remote_id = made->id;
    if (slug) *slug = made->slug;
    return local_album(made->id, made->slug, fake_.server_url());
  }
  // An empty remote id or slug is stored as NULL through NULLIF, which is how the tests make a
  // draft that never reached the service. created_ms is fixed at 1000, and the tests that build an
  // access code key for such a row rely on that number.
  std::int64_t local_album(const std::string& remote, const std::string& slug, const std::string& server) {
    auto r = lib_.db->write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY(
          c.execute("INSERT INTO proof_albums(remote_id,server_url,title,slug,settings_json,status,created_ms) "
                    "VALUES(NULLIF(?,''),?,'Cưới',NULLIF(?,''),'{\"album\":{}}','uploading',1000)",
                    remote, server, slug));
      // Read inside the same write and on the same connection as the insert, because SQLite keeps
      // the last row id per connection.
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : 0;
  }
  // Items 1..count over small files of their own.
  void photo_items(int count) {
    const auto root = lib_.dir / "photos";
    std::filesystem::create_directories(root);
    const std::int64_t folder = lib_.folder(root.string());
    // The stream is a temporary, closed at the end of its statement, so the size read for the row
    // is the finished file's. Item 1 holds "bytes of 1" and is recorded with 10 bytes.
    for (int id = 1; id <= count; ++id) {
      std::ofstream(root / fmt::format("{}.jpg", id), std::ios::binary) << "bytes of " << id;
      lib_.sql(fmt::format(
          "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES({0},{1},'{0}.jpg',"
          "'{0}.jpg','jpg',{2},1,1)",
          id, folder, std::filesystem::file_size(root / fmt::format("{}.jpg", id))));
    }
  }
  // A listing that fails marks the test failed and counts as 0, so a check for 0 albums cannot
  // pass unnoticed on a read error.
  std::size_t listed_albums() {
    auto albums = list_proof_albums(*lib_.db);
    EXPECT_TRUE(albums);
    return albums ? albums->size() : 0;
  }
  // Counts since the application was built, not since the last call. Expected numbers in a test
  // therefore add up from step to step.
  std::size_t events_named(std::string_view name) {
    std::size_t n = 0;
    for (const auto& e : app_.events()) n += e.name == name;
    return n;
  }

  // Order matters from here down: server_ is built on threads_, fake_ on server_, and app_ takes
  // its services from store_. Members are destroyed in reverse, so the application goes before
  // everything it uses.
  Threads threads_;
  testing::fakes::FakeServer server_;
  testing::fakes::ProofFake fake_;
  testing::TestLibrary lib_;
  std::shared_ptr<platform::FakeCredentialStore> store_ = std::make_shared<platform::FakeCredentialStore>();
  testing::TestApp app_;
};

// ---- Arguments ----

TEST_F(ProofCommands, ArgumentsThatDoNotReadRejectTheCallBeforeAnythingRuns) {
  struct Case {
    std::string_view command, args, error;
  };
  // The required keys have no default: proof_publish with an album but no `force` is rejected
  // rather than read as false. The whole message is compared, as the views receive it.
  const Case cases[] = {
      {"proof_delete_album", "{}",
       "invalid args `albumId` for command `proof_delete_album`: command proof_delete_album missing required key "
       "albumId"},
      {"proof_publish", R"({"albumId":1})",
       "invalid args `force` for command `proof_publish`: command proof_publish missing required key force"},
      {"proof_set_print_limit", R"({"albumId":1})",
       "invalid args `limit` for command `proof_set_print_limit`: command proof_set_print_limit missing required key "
       "limit"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.command, std::string(c.args)), "err \"" + std::string(c.error) + "\"");

  // Wrong types and shapes name their key; the reader's own text follows.
  const std::pair<std::string_view, std::string_view> typed[] = {
      {"proof_delete_album", R"({"albumId":"3"})"},
      {"proof_delete_album", R"({"albumId":null})"},
      {"proof_publish", R"({"albumId":1,"force":"yes"})"},
      {"proof_publish", R"({"albumId":1,"force":1})"},
      {"proof_set_brand", R"({"patch":{"accent":5}})"},
      {"proof_set_brand", R"({"patch":[null,null,null,null]})"},
      {"proof_set_packages", R"({"catalog":{"tiers":[{"id":"p1","name":"A","price":1.5,"includedCount":1}]}})"},
      {"proof_set_packages", R"({"catalog":{"tiers":[{"id":"p1","name":"A","price":100}]}})"},
      {"proof_set_packages", R"({"catalog":{"tiers":null}})"},
      {"proof_set_packages", R"({"catalog":{"extraPrice":"5"}})"},
      {"proof_create_album", R"({"ids":[1],"req":{"album":{},"quarn":null}})"},
      {"proof_suggest_cover", R"({"ids":[1.5]})"},
      {"proof_brand_logo", R"({"path":7})"},
  };
  // Nothing is paired in this test, so an "invalid args" answer in place of "proof-not-paired"
  // also shows that arguments are read before the pairing is looked at. Only the start of the
  // message and the command's name are pinned.
  for (const auto& [command, args] : typed) {
    const std::string answer = call(command, std::string(args));
    EXPECT_TRUE(answer.starts_with("err \"invalid args `")) << command << " " << args << ": " << answer;
    EXPECT_NE(answer.find(fmt::format("for command `{}`: ", command)), std::string::npos) << answer;
  }
  // One check after all the cases: none of the rejected calls reached the studio API.
  EXPECT_TRUE(studio_requests().empty());
}

// ---- Account ----

TEST_F(ProofCommands, InviteCodesAreCheckedBeforeAnyRequestAndSentAsTyped) {
  struct Case {
    std::string code;
    bool well_formed;
  };
  // A code is the prefix QXM and 20 characters after it, counted without blanks and hyphens. The
  // first row has five groups of four digits once those are dropped, which makes 20, and its
  // lower-case prefix is accepted too.
  const Case cases[] = {
      {"qxm-0000 0000-0000 0000-0009", true},  // lower case, blanks and hyphens
      {"QXMIL00000000000000000O", true},       // I and L as 1, O as 0
      {"QXM0000000000000000000U", false},      // U is not in the alphabet
      {"QXM000000000000000000", false},        // 18
      {"QXM0000000000000000000", false},       // 19 of 20
      {"QXM000000000000000000000", false},     // 21
      {"QXN00000000000000000000", false},      // prefix
      {"", false},
  };
  for (const Case& c : cases) {
    // Counted anew for each case, because the well-formed codes do send a request and raise the
    // total for the cases after them.
    const auto before = server_.requests().size();
    const std::string answer =
        call("proof_pair_invite", fmt::format(R"({{"serverUrl":"{}","inviteCode":"{}"}})", fake_.server_url(), c.code));
    if (!c.well_formed) {
      EXPECT_EQ(answer, R"(err "proof-invite-format")") << c.code;
      EXPECT_EQ(server_.requests().size(), before) << c.code;
      continue;
    }
    // The fake knows no such code; what it received is the text as typed.
    EXPECT_EQ(answer, R"(err "proof-invite-invalid")") << c.code;
    // The lenient reading serves the check alone. The body has to carry the lower case, blanks and
    // hyphens of the original text, so tidying the code before sending would fail here.
    auto sent = last_request("POST", "/studio/devices");
    ASSERT_TRUE(sent);
    EXPECT_NE(sent->body.find(fmt::format(R"("inviteCode":"{}")", c.code)), std::string::npos) << sent->body;
  }
  // An http address off the loopback is refused before a request.
  const auto before = server_.requests().size();
  // The fake's own address is also plain http, but on the loopback, and is accepted throughout.
  // The code in this call is well formed, so only the address can be the reason for the refusal.
  EXPECT_TRUE(
      call("proof_pair_invite", R"({"serverUrl":"http://proof.example","inviteCode":"QXM00000000000000000001"})")
          .starts_with("err \"dữ liệu không hợp lệ: "));
  EXPECT_EQ(server_.requests().size(), before);
}

// Scripts one refusal per case and checks three things together: the answer, the line written to
// stderr, and that the invite code is in neither that line nor an event or account left behind.
TEST_F(ProofCommands, RefusedPairingsMapToTheirCodesTheServiceCodeFirst) {
  struct Case {
    int status;
    std::string_view code, answer;
  };
  // The status counts only where the service's code says nothing: 429 with "invite_expired"
  // answers as expired, while 429 with "slow_down" answers as rate limited. The last row differs
  // from "invite_used" in letter case alone, and its empty answer means that no proof- code is
  // expected.
  const Case cases[] = {
      {400, "invite_used", "proof-invite-used"},
      {400, "invite_invalid", "proof-invite-invalid"},
      {410, "invite_expired", "proof-invite-expired"},
      {429, "invite_expired", "proof-invite-expired"},
      {403, "invite_revoked", "proof-invite-revoked"},
      {429, "slow_down", "proof-pair-rate-limited"},
      {400, "bad_name", "proof-pair-name"},
      {403, "Invite_Used", ""},
  };
  for (const Case& c : cases) {
    // A scripted reply serves one request, after which the fake answers by itself again. Each
    // round therefore queues its own.
    fake_.script("POST /studio/devices",
                 {json_answer(c.status, fmt::format(R"({{"error":{{"code":"{}","message":"không"}}}})", c.code))});
    // Made inside the loop, so that the line of one case cannot satisfy or spoil the checks of the
    // next.
    marlun::testing::DiagLines lines;
    const std::string answer =
        call("proof_pair_invite",
             fmt::format(R"({{"serverUrl":"{}","inviteCode":"QXM00000000000000000007"}})", fake_.server_url()));
    const std::string err = lines.stderr_text();
    // With an unmapped code there is neither a proof- answer nor the short refusal line, since
    // that line prints the mapped code.
    if (c.answer.empty()) {
      // Codes are compared exactly; anything else is the error's own text.
      EXPECT_FALSE(answer.starts_with("err \"proof-")) << answer;
      EXPECT_EQ(err.find("pair by invite refused"), std::string::npos);
    } else {
      EXPECT_EQ(answer, fmt::format("err \"{}\"", c.answer)) << c.code;
      EXPECT_NE(err.find(fmt::format("proof: pair by invite refused: {}\n", c.answer)), std::string::npos) << err;
    }
    // Outside the branches on purpose: the invite code must stay out of stderr for mapped and
    // unmapped refusals alike.
    EXPECT_EQ(err.find("QXM00000000000000000007"), std::string::npos) << err;
  }
  // After eight refusals there is still no account and no event, so a failed pairing leaves no
  // trace for the views.
  EXPECT_EQ(events_named("proof-account-changed"), 0u);
  EXPECT_NE(call("proof_status").find("\"account\":null"), std::string::npos);
}

TEST_F(ProofCommands, TheDeviceNameComesFromHostThenTheHostName) {
  struct Case {
    std::optional<std::string> host, node;
    std::string_view name;
  };
  // An absent HOST, or one that is not valid text, gives way to the node name. A blank HOST does
  // count as given and leaves just the plain name. Blanks around a usable name are kept, hence the
  // two spaces before "padded" in the second row.
  const Case cases[] = {
      {"studio-1", "node", "Marlun Studio – studio-1"},
      {" padded ", "node", "Marlun Studio –  padded "},
      {"   ", "node", "Marlun Studio"},  // a blank HOST does not fall through
      {std::nullopt, "STUDIO-PC", "Marlun Studio – STUDIO-PC"},
      {std::string("\xff"), "node", "Marlun Studio – node"},  // not text
      {std::nullopt, std::nullopt, "Marlun Studio"},
      {std::nullopt, "", "Marlun Studio"},
  };
  // The function takes both names as arguments, so these cases need no change to the process
  // environment. Only the pairing below goes through the real variable.
  for (const Case& c : cases) EXPECT_EQ(default_device_name(c.host, c.node), c.name);

  ::setenv("HOST", "bàn-chụp", 1);
  // The result is held in a variable so that HOST is removed again before the first ASSERT, which
  // could leave the test with the variable still set.
  const std::string first = pair();
  ::unsetenv("HOST");
  ASSERT_TRUE(first.starts_with("ok ")) << first;
  auto sent = last_request("POST", "/studio/devices");
  ASSERT_TRUE(sent);
  EXPECT_NE(sent->body.find(R"("name":"Marlun Studio – bàn-chụp")"), std::string::npos) << sent->body;
  // A name given is sent as the client writes it.
  ASSERT_TRUE(call("proof_pair_invite", fmt::format(R"({{"serverUrl":"{}","inviteCode":"{}","deviceName":" Máy 2 "}})",
                                                    fake_.server_url(), fake_.issue_invite()))
                  .starts_with("ok "));
  // The given name " Máy 2 " arrives without its outer blanks, unlike a name taken from HOST.
  const std::string body = last_request("POST", "/studio/devices")->body;
  EXPECT_NE(body.find(R"("name":"Máy 2")"), std::string::npos) << body;
}

// Walks one pairing through its states in a fixed order: none, paired, busy, another setting,
// removed, unreadable, keyring refusing. Event totals and the stored entry carry over from step to
// step, so the steps cannot be moved about freely.
TEST_F(ProofCommands, PairingStatusAndUnpairingFollowTheStoredPairing) {
  // Not paired: nothing to show and no refresh.
  EXPECT_EQ(call("proof_status"), R"(ok {"serverUrl":"https://proof.marlun.studio","account":null,)"
                                  R"("accountError":null,"busyAlbum":null,"adminPairing":false})");

  const std::string paired = pair();
  const std::string url = fake_.server_url();
  EXPECT_EQ(paired, fmt::format(R"(ok {{"serverUrl":"{}","deviceId":"d2","studioName":"Studio Mây"}})", url));
  EXPECT_EQ(events_named("proof-account-changed"), 1u);
  // QXM is the prefix of every invite code, so its absence from the payloads shows that no code
  // was sent along with an event.
  for (const auto& e : app_.events()) EXPECT_EQ(e.payload.find("QXM"), std::string::npos);

  // Claims the slot by hand for album 12, a number with no row behind it. The status reports it as
  // busyAlbum without looking the album up.
  ASSERT_TRUE(claim_proof_job(proof(), 12));
  const std::string status = call("proof_status");
  EXPECT_EQ(status,
            fmt::format(R"(ok {{"serverUrl":"{0}","account":{{"serverUrl":"{0}","deviceId":"d2",)"
                        R"("studioName":"Studio Mây"}},"accountError":null,"busyAlbum":12,"adminPairing":false}})",
                        url));
  // Both ways of changing the pairing are refused while the slot is taken, whichever album it
  // belongs to. Otherwise a job could find its account changed halfway.
  EXPECT_EQ(call("proof_unpair"), R"(err "proof-busy")");
  EXPECT_EQ(pair(), R"(err "proof-busy")");
  clear_proof_job(proof());

  // A second status within the minute starts no second refresh.
  (void)call("proof_status");
  // The refresh runs in the background. Its request is awaited for up to a second, and the further
  // 50 ms give a second, unwanted one time to show up before the count.
  for (int i = 0; i < 200 && last_request("GET", "/studio/me") == std::nullopt; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);
  std::size_t me = 0;
  for (const auto& r : studio_requests()) me += r == "GET /studio/me";
  EXPECT_EQ(me, 1u);

  // Another library's setting does not hide the paired server.
  ASSERT_TRUE(write_proof_settings(*lib_.db, ProofSettings{"https://other.example", "studio_wins", true}));
  // The pairing's own server wins over the address in the library's settings, so opening another
  // library does not make the account look as if it belonged elsewhere.
  EXPECT_NE(call("proof_status").find(fmt::format(R"(ok {{"serverUrl":"{}")", url)), std::string::npos);

  // True here, with the service reachable and a pairing stored. The next call finds nothing stored
  // and answers false, yet it still tells the views.
  EXPECT_EQ(call("proof_unpair"), "ok true");
  EXPECT_EQ(events_named("proof-account-changed"), 2u);
  EXPECT_EQ(call("proof_unpair"), "ok false");  // nothing stored, no request, still the event
  EXPECT_EQ(events_named("proof-account-changed"), 3u);

  // An unreadable pairing is shown as such.
  {
    // The store is shared with the application's threads, so its entries are changed only under
    // its own mutex. The inner scope frees the lock before the next call, which reads the store
    // and would otherwise wait for good if it takes the same mutex.
    std::lock_guard lock(store_->mutex);
    store_->entries[{std::string(cloud::kProofService), "default"}] = "not json";
  }
  const std::string broken = call("proof_status");
  EXPECT_NE(broken.find(R"("account":null,"accountError":")"), std::string::npos) << broken;
  // The program's own words only: no system's message to quote.
  EXPECT_EQ(broken.find("accountErrorSystem"), std::string::npos) << broken;
  // A keyring that refuses: its own words come apart from the program's.
  {
    std::lock_guard lock(store_->mutex);
    // Makes the fake store refuse with this text. It takes precedence over the unreadable entry
    // left by the step before: the status now reports the keyring's failure and not the pairing's
    // contents.
    store_->fail_with = "Cannot create an item in a locked collection";
  }
  const std::string refused = call("proof_status");
  // The system's message appears twice, once inside the full sentence and once alone in
  // accountErrorSystem, so that a view can tell the two apart without cutting up the text.
  EXPECT_NE(refused.find(R"("accountError":"lỗi kho khoá bảo mật: Secret Service đọc lỗi: Cannot create an item in a )"
                         R"(locked collection","accountErrorSystem":"Cannot create an item in a locked collection")"),
            std::string::npos)
      << refused;
}

TEST_F(ProofCommands, TheAccountRefreshTellsTheViewsOfARenamedStudioOncePerMinute) {
  ASSERT_TRUE(pair().starts_with("ok "));
  ASSERT_EQ(events_named("proof-account-changed"), 1u);
  // The fake is renamed only after pairing, so the stored name is the old one and the first
  // refresh has a difference to report.
  testing::fakes::ProofFakeOptions renamed;
  renamed.studio_name = "Studio Mới";
  fake_.set_options(renamed);
  // The status answers at once from the stored pairing. The refresh it starts can only affect a
  // later answer, which is why the old name is still right here.
  EXPECT_NE(call("proof_status").find(R"("studioName":"Studio Mây")"), std::string::npos);
  // Waits up to 2.5 seconds for the refresh's event, the second after the one from pairing itself.
  for (int i = 0; i < 500 && events_named("proof-account-changed") < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(events_named("proof-account-changed"), 2u);
  // The service's name is kept with the pairing; no second refresh within the minute.
  EXPECT_NE(call("proof_status").find(R"("studioName":"Studio Mới")"), std::string::npos);
  // Time for a second refresh to make itself seen. Without the pause, the count of 1 could pass
  // simply because the request was not out yet.
  std::this_thread::sleep_for(50ms);
  std::size_t me = 0;
  for (const auto& r : studio_requests()) me += r == "GET /studio/me";
  EXPECT_EQ(me, 1u);
  EXPECT_EQ(events_named("proof-account-changed"), 2u);
}

TEST_F(ProofCommands, AnInviteRedeemedOnceIsRefusedAsUsed) {
  const std::string code = fake_.issue_invite();
  const std::string args = fmt::format(R"({{"serverUrl":"{}","inviteCode":"{}"}})", fake_.server_url(), code);
  ASSERT_TRUE(call("proof_pair_invite", args).starts_with("ok "));
  // The same arguments are sent again, well formed as before, so this refusal comes from the
  // service and not from the format check. A failed second pairing must not overwrite the first.
  EXPECT_EQ(call("proof_pair_invite", args), R"(err "proof-invite-used")");
  // The first pairing stays.
  EXPECT_NE(call("proof_status").find(R"("deviceId":"d2")"), std::string::npos);
}

TEST_F(ProofCommands, UnpairingWithTheServiceDownRemovesThePairingHere) {
  ASSERT_TRUE(pair().starts_with("ok "));
  // From here on no request can be answered. Unpairing reports false because the service could not
  // confirm it, but the local pairing still has to go, or a user could never leave a service that
  // has shut down.
  server_.stop();
  EXPECT_EQ(call("proof_unpair"), "ok false");
  EXPECT_EQ(call("proof_brand"), R"(err "proof-not-paired")");
  // Looks in the store itself: "proof-not-paired" alone would also come from a pairing forgotten
  // in memory but left in the keyring.
  std::lock_guard lock(store_->mutex);
  EXPECT_FALSE(store_->entries.contains({std::string(cloud::kProofService), "default"}));
}

TEST_F(ProofCommands, ARevokedDeviceGetsTheServicesRefusal) {
  ASSERT_TRUE(pair().starts_with("ok "));
  // The studio removed this device elsewhere: its token is unknown now.
  ASSERT_TRUE(proof::proof_api_unpair_device(*proof().client.client));
  {
    std::lock_guard lock(store_->mutex);
    // Unpairing through the client also removes the stored entry, so the next pairing starts from
    // nothing.
    ASSERT_TRUE(store_->entries.empty());
  }
  ASSERT_TRUE(pair().starts_with("ok "));
  auto token = fake_.device_tokens();
  // One token and not two: the first device's token ended with its unpairing.
  ASSERT_EQ(token.size(), 1u);
  fake_.script("GET /studio/brand",
               {json_answer(401, R"({"error":{"code":"unauthorized","message":"thiết bị bị thu hồi"}})")});
  const std::string answer = call("proof_brand");
  EXPECT_TRUE(answer.starts_with("err \"")) << answer;
  // With a pairing stored, a 401 has to reach the user as the service's refusal. Turning it into
  // "proof-not-paired" would hide that the service turned the device away.
  EXPECT_FALSE(answer.starts_with("err \"proof-not-paired")) << answer;
}

// ---- Albums ----

TEST_F(ProofCommands, CreationChecksTheRequestFirstThenPairingAndTheJob) {
  lib_.plain_items(3);
  struct Case {
    std::string ids, req;
    std::string_view code;
  };
  // Builds "[1,2,...,5001]". The library holds only three items, so the answer about too many
  // photos also shows that the count is judged before the ids are looked up.
  std::string many = "[";
  for (int i = 1; i <= 5001; ++i) many += (i > 1 ? "," : "") + std::to_string(i);
  many += "]";
  const std::string base = album_request();
  // Each row spoils one thing in a good request, except the first. That one has a cover, item 9,
  // which is not among the ids, as well as a blank title, and so fixes which of the two is
  // reported. The title of 121 letters is refused for length alone.
  const Case cases[] = {
      // The cover rule comes before the title's.
      {"[1]", replaced(album_request("", R"(,"coverItemId":9)"), "Cưới An", "  "), "proof-bad-request"},
      {"[1]", replaced(base, "Cưới An", "  "), "proof-bad-title"},
      {"[1]", replaced(base, "Cưới An", "x\\u0001"), "proof-bad-title"},
      {"[1]", replaced(base, "Cưới An", std::string(121, 'a')), "proof-bad-title"},
      {"[]", base, "proof-no-photos"},
      {many, base, "proof-too-many"},
      {"[1]", album_request(R"(,"accessCode":"a b c d")"), "proof-bad-code"},
      {"[1]", album_request(R"(,"accessCode":"abc")"), "proof-bad-code"},
      {"[1]", replaced(base, R"({"kind":"none"})", R"({"kind":"min","max":3})"), "proof-bad-rule"},
      {"[1]", replaced(base, R"("extraPrice":0)", R"("extraPrice":-1)"), "proof-bad-package"},
      {"[1]", replaced(base, R"("tags":[])", R"("tags":[{"id":"t1","name":" "}])"), "proof-bad-tags"},
      {"[1]", replaced(base, R"("theme":"gray")", R"("theme":"blue")"), "proof-bad-request"},
      {"[1]", album_request("", R"(,"quarn":{"pickedLabel":"teal"})"), "proof-bad-request"},
  };
  // Neither paired nor idle: the request's own faults still come first.
  ASSERT_TRUE(claim_proof_job(proof(), 77));
  for (const Case& c : cases)
    EXPECT_EQ(call("proof_create_album", fmt::format(R"({{"ids":{},"req":{}}})", c.ids, c.req)),
              fmt::format("err \"{}\"", c.code))
        << c.code << " " << c.req;
  // A sound request with both obstacles in place: unpaired and slot taken. Pairing is reported
  // first, and "proof-busy" appears only once the pairing is there.
  EXPECT_EQ(call("proof_create_album", fmt::format(R"({{"ids":[1],"req":{}}})", album_request())),
            R"(err "proof-not-paired")");
  clear_proof_job(proof());
  ASSERT_TRUE(pair().starts_with("ok "));
  ASSERT_TRUE(claim_proof_job(proof(), 77));
  EXPECT_EQ(call("proof_create_album", fmt::format(R"({{"ids":[1],"req":{}}})", album_request())),
            R"(err "proof-busy")");
  clear_proof_job(proof());
  // The library id is optional, as the calls above without it show, but one that is given must
  // match the open library. This guards a request prepared for a library that has since been
  // closed.
  EXPECT_EQ(call("proof_create_album", fmt::format(R"({{"lib":"another","ids":[1],"req":{}}})", album_request())),
            R"(err "Kho ảnh vừa đổi, thao tác bị huỷ")");
  // None of the refusals, however late in the checks, may leave a row or announce a change.
  EXPECT_EQ(listed_albums(), 0u);
  EXPECT_EQ(events_named("library-changed"), 0u);
}

TEST_F(ProofCommands, ANewAlbumIsMadeItsCodeKeptApartAndItsJobStarted) {
  photo_items(3);
  ASSERT_TRUE(pair().starts_with("ok "));
  marlun::testing::DiagLines lines;
  const std::string answer =
      call("proof_create_album", fmt::format(R"({{"lib":"00000000000000aa","ids":[1,2,3],"req":{}}})",
                                             album_request(R"(,"accessCode":"Mã-9xK2")")));
  // The job writes to stderr as well, so its end is awaited before the text is taken. Otherwise
  // the search for the code below would miss the job's part.
  wait_idle();
  const std::string err = lines.stderr_text();
  ASSERT_TRUE(answer.starts_with("ok ")) << answer;
  // Skips the three characters of "ok " to read the new album's id.
  const std::int64_t id = std::stoll(answer.substr(3));
  auto album = load_proof_album(*lib_.db, id);
  ASSERT_TRUE(album);
  EXPECT_EQ(album->title, "Cưới An");
  EXPECT_EQ(album->server_url, fake_.server_url());
  EXPECT_EQ(album->photo_count, 3);
  // The settings keep only the fact that there is a code. The code itself lives in the credential
  // store and must not be found in the library's JSON.
  EXPECT_EQ(json::to_text(*album->settings.find("hasAccessCode")), "true");
  EXPECT_EQ(json::to_text(album->settings).find("Mã-9xK2"), std::string::npos);
  // The key is made of the library's id, the album's id and its creation time. All three must
  // match those used on creation, or the code is not found.
  EXPECT_EQ(read_access_code_secret(proof(), *app_.app.services().cloud,
                                    access_code_key("00000000000000aa", id, album->created_ms)),
            "Mã-9xK2");
  // Creation also makes a top-level smart folder with the album's title, in the same call and with
  // a single library-changed event.
  EXPECT_EQ(lib_.scalar<std::int64_t>(
                fmt::format("SELECT COUNT(*) FROM smart_folders WHERE parent_id IS NULL AND name='Cưới An'")),
            1);
  EXPECT_EQ(events_named("library-changed"), 1u);
  // The job ran for this album; the code went to the main page alone.
  EXPECT_NE(last_request("POST", "/studio/albums"), std::nullopt);
  for (const auto& e : app_.events()) EXPECT_EQ(e.payload.find("Mã-9xK2"), std::string::npos) << e.name;
  EXPECT_EQ(err.find("Mã-9xK2"), std::string::npos) << err;
}

TEST_F(ProofCommands, AFailedCodeWriteLeavesNoAlbumAndFreesTheSlot) {
  photo_items(2);
  ASSERT_TRUE(pair().starts_with("ok "));
  {
    std::lock_guard lock(store_->mutex);
    // Set after pairing, because pairing has to write to this store itself.
    store_->fail_with = "the keyring is locked";
  }
  const std::string answer =
      call("proof_create_album", fmt::format(R"({{"ids":[1,2],"req":{}}})", album_request(R"(,"accessCode":"abcd")")));
  EXPECT_TRUE(answer.starts_with("err \"")) << answer;
  // The failure text is shown to the user and may end up in logs, so it must not quote the code
  // that could not be stored.
  EXPECT_EQ(answer.find("abcd"), std::string::npos) << answer;
  EXPECT_EQ(listed_albums(), 0u);
  // The slot must be free after the failure as well. If it stayed claimed, every later creation,
  // retry or pairing would answer "proof-busy".
  EXPECT_EQ(busy_proof_album(proof()), std::nullopt);
  EXPECT_EQ(last_request("POST", "/studio/albums"), std::nullopt);
}

TEST_F(ProofCommands, RetryAndCancelHandTheAlbumToTheOneJob) {
  EXPECT_EQ(call("proof_retry_failed", R"({"albumId":4})"), R"(err "proof-not-paired")");
  // Cancelling with no job running is an accepted no-op. It needs no pairing either.
  EXPECT_EQ(call("proof_cancel"), "ok null");
  ASSERT_TRUE(pair().starts_with("ok "));
  // The claim hands back the job's cancel flag, which proof_cancel is expected to set.
  auto cancel = claim_proof_job(proof(), 9);
  ASSERT_TRUE(cancel);
  EXPECT_EQ(call("proof_retry_failed", R"({"albumId":4})"), R"(err "proof-busy")");
  EXPECT_EQ(call("proof_cancel"), "ok null");
  // Cancelling only raises the flag. Album 9 stays in the slot until the job itself lets go, so no
  // other job can start while the first is winding down.
  EXPECT_TRUE((*cancel)->load());
  EXPECT_EQ(busy_proof_album(proof()), 9);
  clear_proof_job(proof());
  // An unknown album: the job reports it.
  EXPECT_EQ(call("proof_retry_failed", R"({"albumId":4})"), "ok null");
  // The retry returned before its job was done. Waiting here keeps the job from running on into
  // the fixture's teardown.
  wait_idle();
}

// Covers each way a deletion can end, with the albums left over from one part counted in the next:
// a row that should stay is what makes later counts 1 and not 0.
TEST_F(ProofCommands, DeletionGoesToTheServiceFirstAndTakesA404AsGone) {
  ASSERT_TRUE(pair().starts_with("ok "));
  std::string remote;
  const std::int64_t first = remote_album(&remote);
  // The time 1000 in the key is the created_ms that local_album writes. With another number the
  // deletion would look for a different entry and leave this one behind.
  ASSERT_TRUE(write_access_code_secret(proof(), *app_.app.services().cloud,
                                       access_code_key("00000000000000aa", first, 1000), "k0de"));
  // A job on another album does not stand in the way; one on this album does.
  ASSERT_TRUE(claim_proof_job(proof(), first));
  EXPECT_EQ(call("proof_delete_album", fmt::format(R"({{"albumId":{}}})", first)), R"(err "proof-busy")");
  clear_proof_job(proof());
  // The slot is taken, but by an album with another id. A deletion compares the id in the slot
  // with its own and goes ahead.
  ASSERT_TRUE(claim_proof_job(proof(), first + 100));
  EXPECT_EQ(call("proof_delete_album", fmt::format(R"({{"albumId":{}}})", first)), "ok null");
  clear_proof_job(proof());
  EXPECT_NE(last_request("DELETE", "/studio/albums/" + remote), std::nullopt);
  EXPECT_EQ(listed_albums(), 0u);
  // Deleting the album also removes its access code from the store, so no entry is left without an
  // album.
  EXPECT_EQ(
      read_access_code_secret(proof(), *app_.app.services().cloud, access_code_key("00000000000000aa", first, 1000)),
      std::nullopt);

  // Already deleted at the service.
  const std::int64_t gone = local_album("a-gone", "", fake_.server_url());
  EXPECT_EQ(call("proof_delete_album", fmt::format(R"({{"albumId":{}}})", gone)), "ok null");
  EXPECT_EQ(listed_albums(), 0u);

  // Another refusal keeps the album.
  const std::int64_t kept = remote_album(&remote);
  // A 403 differs from a 404: the album still exists at the service. Removing the row here would
  // leave the studio with an online album it no longer sees.
  fake_.script("DELETE /studio/albums/*", {json_answer(403, R"({"error":{"code":"forbidden","message":"không"}})")});
  EXPECT_TRUE(call("proof_delete_album", fmt::format(R"({{"albumId":{}}})", kept)).starts_with("err \""));
  EXPECT_EQ(listed_albums(), 1u);

  // An album of another server is never named to this one: it goes from here alone.
  const std::int64_t foreign = local_album("a-foreign", "", "https://other.example");
  const auto before = server_.requests().size();
  EXPECT_EQ(call("proof_delete_album", fmt::format(R"({{"albumId":{}}})", foreign)), R"(ok "proof-deleted-here-only")");
  EXPECT_EQ(server_.requests().size(), before);
  // The one row left is the album kept after the 403. The foreign one is gone.
  EXPECT_EQ(listed_albums(), 1u);

  // A draft that never reached the service needs no pairing.
  ASSERT_EQ(call("proof_unpair"), "ok true");
  // Has no remote id, so there is nothing to ask a service for. Although its server address is a
  // foreign one, the answer is a plain null and not "proof-deleted-here-only".
  const std::int64_t draft = local_album("", "", "https://other.example");
  EXPECT_EQ(call("proof_delete_album", fmt::format(R"({{"albumId":{}}})", draft)), "ok null");
  EXPECT_EQ(call("proof_delete_album", R"({"albumId":999})"), R"(err "not found: proof album 999")");
}

TEST_F(ProofCommands, AnAlbumOfAServerLeftBehindIsDeletedHereOnly) {
  // Same fixed time as the rows from local_album, so the key matches the album that the deletion
  // looks at.
  const auto code_key = [](std::int64_t id) { return access_code_key("00000000000000aa", id, 1000); };
  const auto del = [&](std::int64_t id) { return call("proof_delete_album", fmt::format(R"({{"albumId":{}}})", id)); };
  // Unpaired, or with a pairing that cannot be read, nothing says where the album lives: it stays.
  const std::int64_t waiting = local_album("a-waiting", "", "https://old.example");
  EXPECT_EQ(del(waiting), R"(err "proof-not-paired")");
  {
    std::lock_guard lock(store_->mutex);
    // A keyring that cannot be read is not the same as no pairing. The album must stay in both
    // cases, but the error has to name the keyring so that the user does not pair again for
    // nothing.
    store_->fail_with = "the keyring is locked";
  }
  const std::string refused = del(waiting);
  {
    std::lock_guard lock(store_->mutex);
    store_->fail_with.clear();
  }
  EXPECT_TRUE(refused.starts_with("err \"lỗi kho khoá bảo mật: ")) << refused;
  EXPECT_EQ(listed_albums(), 1u);
  // Holds for both refusals: with no known pairing, no server is contacted at all.
  EXPECT_TRUE(server_.requests().empty());

  // Paired with another server since: nothing is named to it, the album and its code go from here.
  ASSERT_TRUE(pair().starts_with("ok "));
  ASSERT_TRUE(write_access_code_secret(proof(), *app_.app.services().cloud, code_key(waiting), "k0de"));
  const auto before = server_.requests().size();
  EXPECT_EQ(del(waiting), R"(ok "proof-deleted-here-only")");
  // The row carries a remote id that the new server might read as one of its own, so the command
  // has to leave without a request.
  EXPECT_EQ(server_.requests().size(), before);
  EXPECT_EQ(listed_albums(), 0u);
  EXPECT_EQ(read_access_code_secret(proof(), *app_.app.services().cloud, code_key(waiting)), std::nullopt);

  // Its server written otherwise is still its server: the service deletes it.
  std::string remote;
  const std::int64_t own = remote_album(&remote);
  lib_.sql(fmt::format("UPDATE proof_albums SET server_url='{}/' WHERE id={}",
                       replaced(fake_.server_url(), "http://", "HTTP://"), own));
  EXPECT_EQ(del(own), "ok null");
  EXPECT_NE(last_request("DELETE", "/studio/albums/" + remote), std::nullopt);
  EXPECT_EQ(listed_albums(), 0u);
}

TEST_F(ProofCommands, PairingAgainWithTheAddressTypedOtherwiseKeepsTheAlbums) {
  photo_items(2);
  ASSERT_TRUE(pair().starts_with("ok "));
  const std::string made = call("proof_create_album", fmt::format(R"({{"ids":[1,2],"req":{}}})", album_request()));
  // The job gives the row its remote id, which the test reads next. It also has to be done before
  // pairing again, since pairing is refused while the slot is taken.
  wait_idle();
  ASSERT_TRUE(made.starts_with("ok ")) << made;
  const std::int64_t id = std::stoll(made.substr(3));
  const std::optional<std::string> remote = load_proof_album(*lib_.db, id)->remote_id;
  ASSERT_TRUE(remote);

  // Only the letter case of the scheme changes. The album's row still holds the address in its
  // first spelling.
  const std::string shouted = replaced(fake_.server_url(), "http://", "HTTP://");
  ASSERT_TRUE(
      call("proof_pair_invite", fmt::format(R"({{"serverUrl":"{}","inviteCode":"{}"}})", shouted, fake_.issue_invite()))
          .starts_with("ok "));
  // The print limit, publishing and deletion each need the album to belong to the paired server.
  // One after the other they show that the new spelling cuts off none of them.
  EXPECT_EQ(call("proof_set_print_limit", fmt::format(R"({{"albumId":{},"limit":5}})", id)), "ok 5");
  const std::string published = call("proof_publish", fmt::format(R"({{"albumId":{},"force":false}})", id));
  EXPECT_TRUE(published.starts_with("ok \"")) << published;
  EXPECT_EQ(call("proof_delete_album", fmt::format(R"({{"albumId":{}}})", id)), "ok null");
  EXPECT_NE(last_request("DELETE", "/studio/albums/" + *remote), std::nullopt);
}

TEST_F(ProofCommands, PublishingAnswersOnlyTheAlbumsOwnGuestLink) {
  // Album 999 does not exist, yet the missing pairing is reported: it is checked before the album
  // is looked up.
  EXPECT_EQ(call("proof_publish", R"({"albumId":999,"force":false})"), R"(err "proof-not-paired")");
  ASSERT_TRUE(pair().starts_with("ok "));
  const std::int64_t draft = local_album("", "", fake_.server_url());
  const auto before = server_.requests().size();
  EXPECT_EQ(call("proof_publish", fmt::format(R"({{"albumId":{},"force":true}})", draft)),
            R"(err "proof-not-created")");
  EXPECT_EQ(server_.requests().size(), before);

  std::string remote, slug;
  const std::int64_t id = remote_album(&remote, &slug);
  // Links are judged against this base and the album's own slug, so both the address and the path
  // have to match exactly.
  const std::string base = server_.base();
  const std::string other_slug(22, 'Z');
  // Each link is wrong in one respect: another name for the host, another port, a query, a
  // fragment, a slug one character short or long, a different slug, another path. The port is 1,
  // or 2 should the server itself run on 1, so that it differs in any case.
  const std::string bad_links[] = {
      "http://localhost:1/g/" + slug, fmt::format("http://127.0.0.1:{}/g/{}", server_.port() == 1 ? 2 : 1, slug),
      base + "/g/" + slug + "?x=1",   base + "/g/" + slug + "#top",
      base + "/g/" + slug.substr(1),  base + "/g/" + slug + "A",
      base + "/g/" + other_slug,      base + "/x/" + slug,
  };
  for (const std::string& link : bad_links) {
    // The fake reports success each time and only the link is wrong. What is refused is thus the
    // reply, after the request has gone out.
    fake_.script("POST /studio/albums/*/publish",
                 {json_answer(200, fmt::format(R"({{"status":"published","url":"{}","readyCount":1,"pendingCount":0}})",
                                               link))});
    EXPECT_EQ(call("proof_publish", fmt::format(R"({{"albumId":{},"force":false}})", id)),
              R"(err "proof-untrusted-url")")
        << link;
  }
  // A reply with a bad link must not mark the album as published here, even though the service
  // said so.
  EXPECT_EQ(load_proof_album(*lib_.db, id)->status, "uploading");
  // No script is left, so the fake answers with the real link, and `force` true must reach the
  // service unchanged.
  const std::string ok = call("proof_publish", fmt::format(R"({{"albumId":{},"force":true}})", id));
  EXPECT_EQ(ok, fmt::format("ok \"{}/g/{}\"", base, slug));
  auto sent = last_request("POST", "/publish");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->body, R"({"force":true})");
  auto published = load_proof_album(*lib_.db, id);
  EXPECT_EQ(published->status, "published");
  const auto stamped = published->published_ms;
  ASSERT_TRUE(stamped);
  // Publishing again is allowed and gives the same link. The time of the first publication stays
  // as it was.
  EXPECT_EQ(call("proof_publish", fmt::format(R"({{"albumId":{},"force":false}})", id)), ok);
  EXPECT_EQ(load_proof_album(*lib_.db, id)->published_ms, stamped);
}

TEST_F(ProofCommands, APublishRefusedForQuotaAnswersTheServicesText) {
  ASSERT_TRUE(pair().starts_with("ok "));
  const std::int64_t id = remote_album();
  fake_.script("POST /studio/albums/*/publish",
               {json_answer(403, R"({"error":{"code":"quota_albums","message":"gói đã đủ 20 album"}})")});
  // The service's own message is shown after the status, because only the service knows the
  // studio's quota. The album's local status stays as it was.
  EXPECT_EQ(call("proof_publish", fmt::format(R"({{"albumId":{},"force":true}})", id)),
            R"(err "máy chủ Marlun Proof báo lỗi 403: gói đã đủ 20 album")");
  EXPECT_EQ(load_proof_album(*lib_.db, id)->status, "uploading");
}

TEST_F(ProofCommands, PrintLimitsAreBoundedAndTheServicesValueIsKept) {
  ASSERT_TRUE(pair().starts_with("ok "));
  const std::int64_t draft = local_album("", "", fake_.server_url());
  std::string remote;
  const std::int64_t id = remote_album(&remote);
  struct Case {
    std::int64_t album, limit;
    std::string_view answer;
    bool sent;
  };
  // Both ends of the range are tried: 0 and 5000 are sent, -1 and 5001 are refused without a
  // request. The draft has a valid limit, so its refusal is about the missing remote album and
  // nothing else.
  const Case cases[] = {
      {id, 5001, R"(err "proof-print-limit")", false},
      {id, -1, R"(err "proof-print-limit")", false},
      {draft, 5, R"(err "proof-not-created")", false},
      {id, 5000, "ok 5000", true},
      {id, 0, "ok 0", true},
  };
  for (const Case& c : cases) {
    const auto before = server_.requests().size();
    EXPECT_EQ(call("proof_set_print_limit", fmt::format(R"({{"albumId":{},"limit":{}}})", c.album, c.limit)), c.answer);
    // Compares only whether a request was made, so a retry would not upset the check.
    EXPECT_EQ(server_.requests().size() > before, c.sent) << c.limit;
  }
  // The last accepted case was 0, and it has to go out as a number: a zero left out of the body
  // would leave the old limit in force.
  EXPECT_EQ(last_request("PATCH", "/studio/albums/" + remote)->body, R"({"printLimit":0})");
  // Two accepted limits, two events. The three refusals told the views nothing.
  EXPECT_EQ(events_named("proof-albums-changed"), 2u);
  // A reply without the member stores 0, whatever was sent.
  fake_.script("PATCH /studio/albums/*",
               {json_answer(200, fmt::format(R"({{"id":"{}","title":"Cưới","status":"draft"}})", remote))});
  const std::string answer = call("proof_set_print_limit", fmt::format(R"({{"albumId":{},"limit":40}})", id));
  // Either of two answers is accepted, depending on whether so short a reply can still be read as
  // an album. If it can, the limit kept has to be the service's 0 and not the 40 that was asked
  // for.
  if (answer == "ok 0") {
    EXPECT_EQ(json::to_text(*load_proof_album(*lib_.db, id)->settings.find("album")->find("printLimit")), "0");
  } else {
    // The service's reply must still read as an album.
    EXPECT_TRUE(answer.starts_with("err \"")) << answer;
  }
}

TEST_F(ProofCommands, CoverScoresFollowStarsShapeAndSize) {
  struct Case {
    std::int64_t rating, width, height;
    std::optional<std::int64_t> score;
  };
  // The rows agree with 100 per star, 40 for a moderately wide photo, 30 for a square or very wide
  // one, nothing for an upright one, and a point per 3 megapixels up to 10. So 5 stars at 6000 by
  // 4000 give 500 + 40 + 8 = 548, and 2 stars at 3000 by 1500 give 200 + 30 + 1 = 231. Ratings of
  // 9 and -3 count as 5 and 0, and a width of 0 gives no score.
  const Case cases[] = {
      {5, 6000, 4000, 548}, {5, 4000, 6000, 508}, {5, 7000, 5000, 550}, {2, 3000, 1500, 231},
      {0, 1000, 1000, 30},  {9, 1300, 1000, 540}, {-3, 1800, 1000, 40}, {3, 0, 1000, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cover_score({1, c.rating, c.width, c.height}), c.score) << c.width;

  lib_.plain_items(6);
  // Items 4, 5 and 6 would have the best scores, but one has a duration, one is in the trash and
  // one is missing. If any of these filters failed, that item would win over item 1.
  lib_.sql(
      "UPDATE items SET width=4000,height=6000,rating=5 WHERE id=1;"
      "UPDATE items SET width=6000,height=4000,rating=4 WHERE id=2;"
      "UPDATE items SET width=6000,height=4000,rating=4 WHERE id=3;"
      "UPDATE items SET width=6000,height=4000,rating=5,duration_ms=1000 WHERE id=4;"
      "UPDATE items SET width=6000,height=4000,rating=5,trashed_at_ms=1 WHERE id=5;"
      "UPDATE items SET width=6000,height=4000,rating=5,missing=1 WHERE id=6;");
  EXPECT_EQ(call("proof_suggest_cover", R"({"ids":[]})"), "ok null");
  EXPECT_EQ(call("proof_suggest_cover", R"({"ids":[3,2,1,4,5,6]})"), "ok 1");  // 508 over 440
  EXPECT_EQ(call("proof_suggest_cover", R"({"ids":[3,2,4,5,6]})"), "ok 3");    // the first of equals
  // With no eligible photo left the answer is null and not an error, the same as for an empty
  // list.
  EXPECT_EQ(call("proof_suggest_cover", R"({"ids":[4,5,6]})"), "ok null");
  EXPECT_EQ(call("proof_suggest_cover", R"({"lib":"other","ids":[1]})"), R"(err "Kho ảnh vừa đổi, thao tác bị huỷ")");
}

TEST_F(ProofCommands, MigratingHeartsGivesEveryAlbumItsGroupOnce) {
  // An empty library has nothing to move, and then no event may be sent, or the views would reload
  // for nothing.
  EXPECT_EQ(call("proof_migrate_hearts"), "ok 0");
  EXPECT_EQ(events_named("library-changed"), 0u);
  (void)local_album("", "", fake_.server_url());
  const std::string first = call("proof_migrate_hearts");
  EXPECT_NE(first, "ok 0");
  EXPECT_GE(events_named("library-changed"), 1u);
  // The exact number of events is left open for the first run. It is recorded here so that the
  // second run can be shown to add none.
  const auto events = events_named("library-changed");
  EXPECT_EQ(call("proof_migrate_hearts"), "ok 0");
  EXPECT_EQ(events_named("library-changed"), events);
}

// The smart-folder group's warning names the album it failed for; the
// hearts migration's warnings are about no album and carry only the message.
TEST_F(ProofCommands, ASmartFolderGroupThatCannotBeMadeIsAWarningNamingItsAlbum) {
  const std::int64_t album = local_album("", "", fake_.server_url());
  const std::string target = "marlun_quarn_lib::proof: proof: ";
  struct Case {
    std::string name;
    std::int64_t album;
    std::string refusal;  // a trigger that makes every new smart folder fail, or none
    bool made;
    std::string warning;  // the whole line; empty for none
  };
  // The order counts, since all rows share one library. The failing write must come before the
  // folders exist, and "made" directly after it shows that the failed attempt left nothing behind
  // that would pass for a finished group. "Made already" needs the row before it.
  const Case cases[] = {
      {"an album the library does not hold", 999, "", false,
       target + "thư mục thông minh của album: not found: proof album 999 album=999"},
      {"a folder that cannot be written", album, "disk full", false, ""},
      {"made", album, "", true, ""},
      {"made already", album, "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.refusal.empty())
      lib_.sql(fmt::format(
          "CREATE TRIGGER refuse_folders BEFORE INSERT ON smart_folders BEGIN SELECT RAISE(ABORT, '{}'); END",
          c.refusal));
    // Started only now, so that it holds the warnings of this one call.
    testing::WarningLog log;
    EXPECT_EQ(create_album_smart_folders(*lib_.db, c.album), c.made);
    const auto lines = log.lines();
    if (!c.refusal.empty()) {
      // Dropped before the ASSERT that follows, and in any case before the next row, whose folders
      // have to be writable.
      lib_.sql("DROP TRIGGER refuse_folders");
      ASSERT_EQ(lines.size(), 1u);
      // The middle of the line is the database's own wording, so only the start, the refusal's
      // text and the album at the end are checked.
      EXPECT_TRUE(lines[0].starts_with(target + "thư mục thông minh của album: ")) << lines[0];
      EXPECT_NE(lines[0].find(c.refusal), std::string::npos) << lines[0];
      EXPECT_TRUE(lines[0].ends_with(fmt::format(" album={}", c.album))) << lines[0];
    } else if (c.warning.empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{c.warning});
    }
  }

  // The same trick on the albums table: every update aborts, which makes the hearts migration fail
  // as a whole and return false.
  lib_.sql("CREATE TRIGGER refuse_albums BEFORE UPDATE ON proof_albums BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  testing::WarningLog log;
  EXPECT_FALSE(move_heart_tag(*lib_.db, nullptr));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(target + "chuyển tag tim: ")) << lines[0];
  EXPECT_EQ(lines[0].find(" album="), std::string::npos) << lines[0];
}

// ---- Studio ----

TEST_F(ProofCommands, LogoFilesAreCheckedByNameSizeThenContent) {
  // Names, sizes and contents are tried on real files, because the check reads them from disk.
  const std::filesystem::path dir = lib_.dir / "logos";
  std::filesystem::create_directories(dir);
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  const std::string jpeg = "\xFF\xD8\xFF\xE0 jfif";
  // The stream is closed at the end of its statement, so the file is complete by the time its path
  // is returned.
  const auto put = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  struct Case {
    std::string name, bytes;
    std::string_view error;
  };
  // The limit is 262144 bytes, 256 times 1024: a file of exactly that size passes and one byte
  // more does not. ".png" and "dot." count as having no extension. "c.gif" holds a proper PNG and
  // still fails on its name, while "gif.png" passes the name check and fails on its bytes.
  const Case cases[] = {
      {"a.PNG", png, ""},
      {"b.Jpeg", jpeg, ""},
      {"limit.png", png + std::string(262144 - png.size(), '\0'), ""},
      {"over.png", png + std::string(262145 - png.size(), '\0'), "Logo tối đa 256 KB."},
      {".png", png, "Logo phải là PNG, JPEG hoặc WebP."},
      {"noext", png, "Logo phải là PNG, JPEG hoặc WebP."},
      {"dot.", png, "Logo phải là PNG, JPEG hoặc WebP."},
      {"c.gif", png, "Logo phải là PNG, JPEG hoặc WebP."},
      {"empty.png", "", "File không phải ảnh PNG, JPEG hoặc WebP."},
      {"two.png", "\xFF\xD8", "File không phải ảnh PNG, JPEG hoặc WebP."},
      {"gif.png", "GIF89a....", "File không phải ảnh PNG, JPEG hoặc WebP."},
  };
  for (const Case& c : cases) {
    auto read = read_logo_file(put(c.name, c.bytes));
    if (c.error.empty())
      EXPECT_TRUE(read) << c.name << ": " << read.error();
    else
      EXPECT_EQ(read ? std::string("ok") : read.error(), c.error) << c.name;
  }
  // A file that cannot be opened is reported in the system's own words, not as a wrong format.
  EXPECT_EQ(read_logo_file(dir / "missing.png").error(), "No such file or directory (os error 2)");

  // Unpaired, the file is not looked at.
  EXPECT_EQ(call("proof_brand_logo", R"({"path":"/nowhere/x.gif"})"), R"(err "proof-not-paired")");
  ASSERT_TRUE(pair().starts_with("ok "));
  // The file is called logo.webp but holds PNG bytes. It is accepted, and the type sent is taken
  // from the content: image/png.
  const std::string answer = call("proof_brand_logo", fmt::format(R"({{"path":"{}"}})", put("logo.webp", png)));
  EXPECT_TRUE(answer.starts_with(R"(ok {"accent":null,"zalo":null,"hotline":null,"logoUrl":")")) << answer;
  auto sent = last_request("PUT", "/studio/brand/logo");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->header("Content-Type"), "image/png");
  EXPECT_EQ(sent->body, png);
  EXPECT_EQ(call("proof_remove_logo"), R"(ok {"accent":null,"zalo":null,"hotline":null,"logoUrl":null})");
  // A 204 carries no body, but the command has to answer with the brand as it now is. An empty
  // reply is therefore an error even though the deletion itself went through.
  fake_.script("DELETE /studio/brand/logo", {CannedReply{204, {}, ""}});
  EXPECT_EQ(call("proof_remove_logo"), R"(err "dữ liệu không hợp lệ: máy chủ Proof trả phản hồi rỗng")");
}

TEST_F(ProofCommands, BrandAndPackagesSendExactlyTheirBodies) {
  for (std::string_view command : {"proof_brand", "proof_remove_logo", "proof_packages"})
    EXPECT_EQ(call(command), R"(err "proof-not-paired")") << command;
  // The extra price of -1 is invalid as well, yet the missing pairing is reported first, unlike in
  // album creation, where the request's faults come first.
  EXPECT_EQ(call("proof_set_packages", R"({"catalog":{"tiers":[],"extraPrice":-1}})"), R"(err "proof-not-paired")");
  ASSERT_TRUE(pair().starts_with("ok "));

  struct BrandCase {
    std::string_view patch, body;
  };
  // A member left out is not sent, while a null is sent as null: the first leaves a value alone,
  // the second clears it. Members go out in alphabetical order and the unknown logoUrl is dropped.
  // The list form is read by position, accent then zalo.
  const BrandCase brands[] = {
      {"{}", "{}"},
      {R"({"accent":null})", R"({"accent":null})"},
      {R"({"zalo":"0901","hotline":"1900 1234","accent":"#A1B2C3","logoUrl":"x"})",
       R"({"accent":"#A1B2C3","hotline":"1900 1234","zalo":"0901"})"},
      {R"(["#000000",null])", R"({"accent":"#000000","zalo":null})"},
  };
  for (const BrandCase& c : brands) {
    const std::string answer = call("proof_set_brand", fmt::format(R"({{"patch":{}}})", c.patch));
    EXPECT_TRUE(answer.starts_with(R"(ok {"accent":)")) << answer;
    EXPECT_EQ(last_request("PUT", "/studio/brand")->body, c.body) << c.patch;
  }

  struct PackageCase {
    std::string catalog;
    std::string outcome;  // the body sent, or the error
  };
  std::string nine = R"({"tiers":[)";
  // The ids run p2 to p8, then p1, then p2 again. The ninth tier is thus also a duplicate, and the
  // error about eight tiers shows that the number is checked before the ids.
  for (int i = 1; i <= 9; ++i)
    nine += fmt::format(R"({}{{"id":"p{}","name":"G","price":1,"includedCount":1}})", i > 1 ? "," : "", i % 8 + 1);
  nine += "]}";
  const auto tier = [](std::string_view id, std::string_view name, std::int64_t price, std::int64_t count) {
    return fmt::format(R"({{"id":"{}","name":"{}","price":{},"includedCount":{}}})", id, name, price, count);
  };
  const std::string forty(40, 'a');
  // Each of these letters takes more than one byte in UTF-8. Forty of them are accepted as a name,
  // so the limit of 40 counts characters, not bytes.
  std::string forty_marks;
  for (int i = 0; i < 40; ++i) forty_marks += "ệ";
  // The second row sits on the upper limits: price 10000000000, 5000 photos, extra price
  // 1000000000. One more on either price is refused, as are 0 photos. Tiers are checked in order
  // and before the extra price: a blank name in the first is reported ahead of the bad id "x" in
  // the second. Names are sent with their outer blanks, and the unknown "currency" is left out.
  const PackageCase packages[] = {
      {"{}", R"({"extraPrice":0,"tiers":[]})"},
      {fmt::format(R"({{"tiers":[{},{}],"extraPrice":1000000000}})",
                   R"({"id":"p3","name":" Gói A ","price":10000000000,"includedCount":5000,"currency":"VND"})",
                   tier("p1", forty_marks, 0, 1)),
       fmt::format(R"({{"extraPrice":1000000000,"tiers":[{{"id":"p3","includedCount":5000,"name":" Gói A ",)"
                   R"("price":10000000000}},{{"id":"p1","includedCount":1,"name":"{}","price":0}}]}})",
                   forty_marks)},
      {fmt::format(R"([[{}],7])", tier("p2", "B", 1, 1)),
       R"({"extraPrice":7,"tiers":[{"id":"p2","includedCount":1,"name":"B","price":1}]})"},
      {nine, "err: tối đa 8 gói"},
      {fmt::format(R"({{"tiers":[{}]}})", tier("P1", "A", 1, 1)), "err: mã gói phải là p1…p8 và không trùng"},
      {fmt::format(R"({{"tiers":[{}]}})", tier("p9", "A", 1, 1)), "err: mã gói phải là p1…p8 và không trùng"},
      {fmt::format(R"({{"tiers":[{},{}]}})", tier("p2", "A", 1, 1), tier("p2", "B", 1, 1)),
       "err: mã gói phải là p1…p8 và không trùng"},
      {fmt::format(R"({{"tiers":[{},{}]}})", tier("p1", "   ", 1, 1), tier("x", "B", 1, 1)), "err: tên gói 1–40 ký tự"},
      {fmt::format(R"({{"tiers":[{}]}})", tier("p1", forty + "a", 1, 1)), "err: tên gói 1–40 ký tự"},
      {fmt::format(R"({{"tiers":[{}]}})", tier("p1", "A", 10000000001, 1)),
       "err: giá hoặc số ảnh của gói không hợp lệ"},
      {fmt::format(R"({{"tiers":[{}]}})", tier("p1", "A", 1, 0)), "err: giá hoặc số ảnh của gói không hợp lệ"},
      {fmt::format(R"({{"tiers":[{}],"extraPrice":-1}})", tier("p1", "A", -1, 1)),
       "err: giá hoặc số ảnh của gói không hợp lệ"},
      {R"({"extraPrice":1000000001})", "err: giá ảnh dư không hợp lệ"},
  };
  for (const PackageCase& c : packages) {
    const auto before = server_.requests().size();
    const std::string answer = call("proof_set_packages", fmt::format(R"({{"catalog":{}}})", c.catalog));
    if (c.outcome.starts_with("err: ")) {
      // substr(5) removes the table's own "err: " mark. What remains is put behind the prefix that
      // the command gives to invalid data.
      EXPECT_EQ(answer, fmt::format("err \"dữ liệu không hợp lệ: {}\"", c.outcome.substr(5))) << c.catalog;
      EXPECT_EQ(server_.requests().size(), before);
    } else {
      EXPECT_TRUE(answer.starts_with(R"(ok {"tiers":[)")) << answer;
      // The sent body is compared as whole text, so a change in the order of members or an added
      // default would show here.
      EXPECT_EQ(last_request("PUT", "/studio/packages")->body, c.outcome) << c.catalog;
    }
  }
  // The reply is the service's catalogue, in its order.
  fake_.script(
      "GET /studio/packages",
      {json_answer(200, R"({"extraPrice":5,"tiers":[{"includedCount":2,"price":3,"name":"Gói \"B\"","id":"p2"},)"
                        R"({"id":"p1","name":"A","price":1,"includedCount":1}]})")});
  // The tiers keep the service's order, p2 before p1, but the members within each are written in
  // the program's own order. The quotes in the name have to be escaped again on the way out.
  EXPECT_EQ(call("proof_packages"), R"(ok {"tiers":[{"id":"p2","name":"Gói \"B\"","price":3,"includedCount":2},)"
                                    R"({"id":"p1","name":"A","price":1,"includedCount":1}],"extraPrice":5})");
  // As with the logo, an empty success reply is an error, because the catalogue to show is taken
  // from the reply.
  fake_.script("PUT /studio/packages", {CannedReply{204, {}, ""}});
  EXPECT_EQ(call("proof_set_packages", R"({"catalog":{}})"),
            R"(err "dữ liệu không hợp lệ: máy chủ Proof trả phản hồi rỗng")");
  // A server error, then the answer: the client's retry carries the command.
  fake_.script("GET /studio/brand", {json_answer(502, R"({"error":{"code":"bad_gateway","message":"x"}})")});
  // Only one 502 is scripted, so the retry gets the fake's own answer. The values come from the
  // patches above: accent and zalo from the last one, and the hotline from the one before, which
  // the last patch did not mention and so left in place.
  EXPECT_EQ(call("proof_brand"), R"(ok {"accent":"#000000","zalo":null,"hotline":"1900 1234","logoUrl":null})");
}

}  // namespace
}  // namespace marlun::app
