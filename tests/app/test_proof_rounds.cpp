// The results round through the dispatcher against the fake proofing
// service: several submissions in one fetch, the newest applied with its
// hearts, prints, tags, notes and regions; the history, report and the
// clients' notes read back; a malformed submission refused before anything
// is stored; a studio edit that clashes and its resolution; the new-activity
// check that asks for results once; and the trim with its undo.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "app/commands/proof/round_commands.hpp"
#include "core/proof/round_history.hpp"
#include "tests/app/proof_rounds_fixture.hpp"

namespace marlun::app {
namespace {

// `extra` goes straight before the closing brace, so it is either empty or starts with a comma:
// photo(3, ,"heart":true) ends in "fileName":"p3.jpg","heart":true}.
std::string photo(std::int64_t item, std::string extra) {
  return fmt::format(R"({{"photoId":"ph{}","quarnItemId":{},"fileName":"p{}.jpg"{}}})", item, item, item, extra);
}

// Builds one submission in which seq also sets rev and the time: seq 2 is sent at 1718000000002.
// pickedCount stays 0 whatever the photos say, so a right count in a reply must come from
// elsewhere. `extra` follows the fixed fields and may repeat one of them, as the activity test
// does with generalNote.
std::string submission(std::int64_t seq, std::vector<std::string> photos, std::string extra = "") {
  std::string list;
  for (const auto& p : photos) list += (list.empty() ? "" : ",") + p;
  return fmt::format(R"({{"seq":{},"submittedAt":{},"client":{{"id":"c1","displayName":"Lan"}},"rev":{},)"
                     R"("generalNote":"","pickedCount":0,"photos":[{}]{}}})",
                     seq, 1718000000000 + seq, seq, list, extra);
}

bool has(const std::vector<std::string>& tags, std::string_view t) {
  return std::find(tags.begin(), tags.end(), t) != tags.end();
}

using ProofRounds = ProofRoundsTest;

// Both rounds are new to the library and come in one reply. Only the second has prints, tags,
// notes and regions, so finding these shows which round was applied.
TEST_F(ProofRounds, TheNewestOfSeveralRoundsIsAppliedWithItsMarksNotesAndRegions) {
  const std::int64_t album = published_album({1, 2, 3});
  const std::string older = submission(1, {photo(1, R"(,"heart":true)")});
  const std::string newer =
      submission(2,
                 {photo(1, R"(,"heart":true,"print":true,"rating":4,"tags":["Xanh"],)"
                           R"("regions":[{"id":"r1","x":0.1,"y":0.2,"w":0.3,"h":0.4,"shape":"ellipse","note":"mụn"}])"),
                  photo(2, R"(,"heart":true,"note":"làm sáng")"), photo(3, R"(,"heart":false,"picked":true)")},
                 R"(,"tier":{"name":"Gói A","includedCount":2})");
  // The 5 comes back as livePicked. It differs on purpose from the two hearts in the round, so the
  // two numbers cannot be confused.
  script_results({fmt::format("[{},{}]", older, newer)}, 5);
  const std::string reply = call("proof_update", lib_args(album));
  // rfind with position 0 looks at the start of the text only, so a result of 0 means "begins
  // with"; the tests below use it the same way.
  ASSERT_EQ(reply.rfind("ok ", 0), 0u) << reply;
  EXPECT_NE(reply.find(R"("fetchedSeqs":[1,2],"appliedSeq":2,"client":"Lan")"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"("livePicked":5,"liveClients":2,"lastActivityAt":1718000009000,)"
                       R"("tier":{"includedCount":2,"name":"Gói A"},"unread":0})"),
            std::string::npos)
      << reply;
  EXPECT_TRUE(has(tags(album, 1), "Khách thả tim"));
  EXPECT_TRUE(has(tags(album, 1), "Ảnh phóng"));
  EXPECT_TRUE(has(tags(album, 2), "Khách thả tim"));
  // Photo 3 has "picked":true but no heart, and the heart alone decides on this tag.
  EXPECT_FALSE(has(tags(album, 3), "Khách thả tim"));
  const auto events = app_.events();
  // Makes a predicate for one event name, used for both the any_of and the count.
  const auto named = [](std::string_view name) { return [name](const auto& e) { return e.name == name; }; };
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), named("library-changed")));
  // The album list changed with the round: the board and the album dialog read it again.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), named("proof-albums-changed")), 1);

  // Item 1 has no note of its own and is listed for its region, item 2 for its photo note; item 3
  // has neither.
  EXPECT_EQ(call("proof_noted_items", "{}"), "ok [1,2]");
  EXPECT_EQ(call("proof_item_notes", R"({"itemId":2})"), R"(ok {"notes":["làm sáng"],"regions":[]})");
  const std::string regions = call("proof_regions", R"({"itemId":1})");
  EXPECT_NE(regions.find(R"("remoteId":"r1",)"), std::string::npos) << regions;
  EXPECT_NE(regions.find(R"("x":0.1,"y":0.2,"w":0.3,"h":0.4,"shape":"ellipse","note":"mụn")"), std::string::npos)
      << regions;
  // An id given as a string is refused, not converted.
  EXPECT_EQ(call("proof_regions", R"({"itemId":"1"})").rfind("err ", 0), 0u);
  EXPECT_EQ(call("proof_album_items", fmt::format(R"({{"albumId":{}}})", album)), "ok [1,2,3]");

  const std::string history = call("proof_history", fmt::format(R"({{"albumId":{}}})", album));
  // The newest round comes first. The search for a null appliedMs starts at the older one, which
  // is stored in the history but was never applied.
  const auto first = history.find(R"("seq":2)"), second = history.find(R"("seq":1)");
  ASSERT_NE(first, std::string::npos) << history;
  ASSERT_LT(first, second) << history;
  EXPECT_NE(history.find(R"("appliedMs":null)", second), std::string::npos) << history;
  const std::string last = call("proof_last_report", fmt::format(R"({{"albumId":{}}})", album));
  // The stored report must be, byte for byte, the one the update returned. substr(3) drops "ok ",
  // and the other side cuts the reply from its albumLocalId object up to the live numbers that
  // follow the report.
  EXPECT_EQ(last.substr(3), reply.substr(reply.find(R"({"albumLocalId")"),
                                         reply.find(R"(,"livePicked")") - reply.find(R"({"albumLocalId")")));

  // Nothing new: no report, the round stays applied once.
  script_results({"[]"});
  // 17 is the length of the expected beginning, so the live numbers after it are not compared.
  EXPECT_EQ(call("proof_update", lib_args(album)).substr(0, 17), R"(ok {"report":null)");
  const auto quiet = app_.events();
  EXPECT_EQ(std::count_if(quiet.begin(), quiet.end(), named("proof-albums-changed")), 1);
  auto rounds = list_proof_rounds(*lib_.db, album);
  ASSERT_TRUE(rounds);
  EXPECT_EQ(rounds->size(), 2u);
}

// A message is no round: the update that finds no new selection still tells
// that the client wrote, and reading the thread elsewhere brings it back to 0.
TEST_F(ProofRounds, AnUpdateCountsTheMessagesTheClientWroteDuringSelection) {
  // No results are scripted here, so the messages are the only news the update can find.
  const std::int64_t album = published_album({1});
  fake_.post_client_message(remote_, "Anh ơi, cho em thêm ảnh cô dâu");
  fake_.post_client_message(remote_, "Cảm ơn anh");
  std::string reply = call("proof_update", lib_args(album));
  EXPECT_TRUE(reply.starts_with(R"(ok {"report":null,)")) << reply;
  EXPECT_TRUE(reply.ends_with(R"(,"unread":2})")) << reply;
  // Counting marks nothing read.
  EXPECT_EQ(requests("POST", "/messages/read"), 0u);
  // The same question again gives 2 again: an update neither adds to the count nor uses it up.
  reply = call("proof_update", lib_args(album));
  EXPECT_TRUE(reply.ends_with(R"(,"unread":2})")) << reply;

  ASSERT_EQ(call("proof_mark_read", lib_args(album, R"(,"upTo":"")")), "ok null");
  reply = call("proof_update", lib_args(album));
  EXPECT_TRUE(reply.ends_with(R"(,"unread":0})")) << reply;

  // A thread the service cannot give leaves the count unknown, not the update failed.
  fake_.script("GET /studio/albums/*/messages",
               {testing::fakes::CannedReply{
                   404, {{"Content-Type", "application/json"}}, R"({"error":{"code":"not_found","message":"x"}})"}});
  reply = call("proof_update", lib_args(album));
  EXPECT_TRUE(reply.starts_with(R"(ok {"report":null,)")) << reply;
  EXPECT_TRUE(reply.ends_with(R"(,"unread":null})")) << reply;
}

TEST_F(ProofRounds, AMalformedSubmissionStoresNothing) {
  const std::int64_t album = published_album({1});
  // The good submission stands before the bad one, so a reader that stored each as it parsed would
  // leave round 1 behind. The empty history and the missing tag below rule that out.
  script_results({fmt::format(R"([{},{{"seq":"two"}}])", submission(1, {photo(1, R"(,"heart":true)")}))});
  const std::string reply = call("proof_update", lib_args(album));
  EXPECT_EQ(reply.rfind(R"(err "lần gửi không đúng hợp đồng: )", 0), 0u) << reply;
  EXPECT_EQ(call("proof_history", fmt::format(R"({{"albumId":{}}})", album)), "ok []");
  EXPECT_FALSE(has(tags(album, 1), "Khách thả tim"));
}

// The requests are counted once at the end, over all the refusals together, so a single early
// request in any of them fails the test.
TEST_F(ProofRounds, RefusalsComeBeforeAnyRequest) {
  const std::int64_t album = published_album({1});
  lib_.sql("UPDATE proof_albums SET remote_id=NULL");
  EXPECT_EQ(call("proof_update", lib_args(album)), R"(err "proof-not-created")");
  // Puts the remote id back, so that the foreign server is now the only reason to refuse.
  lib_.sql(fmt::format("UPDATE proof_albums SET remote_id='{}', server_url='https://other.example'", remote_));
  const std::string other = call("proof_update", lib_args(album));
  EXPECT_NE(other.find("Album này thuộc máy chủ Proof khác (https://other.example)"), std::string::npos) << other;
  EXPECT_EQ(call("proof_update", R"({"lib":"00000000000000bb","albumId":1})").rfind("err ", 0), 0u);
  // An unknown album is reported by its id, even while the one known album belongs to another
  // server.
  EXPECT_EQ(call("proof_update", lib_args(999)), R"(err "not found: proof album 999")");
  EXPECT_EQ(requests("GET", "/results"), 0u);
}

// A clash needs both sides to move away from the last round. Item 1 goes from 3 to 5 in the studio
// and from 3 to 4 at the client; item 2 stays at 2 on both sides and must not be listed.
TEST_F(ProofRounds, AStudioStarEditClashesAndTheClientsStarsAreTakenOnRequest) {
  const std::int64_t album = published_album({1, 2});
  script_results({fmt::format("[{}]", submission(1, {photo(1, R"(,"rating":3)"), photo(2, R"(,"rating":2)")}))});
  ASSERT_EQ(call("proof_update", lib_args(album)).rfind("ok ", 0), 0u);
  // The studio's edit has to fall between the two rounds: the first sets the base of 3 that both
  // changes are measured from.
  ASSERT_EQ(call("set_rating", fmt::format(R"({{"lib":"{}","id":1,"rating":5}})", kLib)), "ok null");
  script_results({fmt::format("[{}]", submission(2, {photo(1, R"(,"rating":4)"), photo(2, R"(,"rating":2)")}))});
  const std::string clash = call("proof_update", lib_args(album));
  // The closing bracket is part of the expected text, so item 1 must be the last conflict listed.
  // The studio's 5 stays until someone resolves it.
  EXPECT_NE(clash.find(R"("conflicts":[{"itemId":1,"fileName":"p1.jpg","field":"rating","studio":5,"client":4,)"
                       R"("kept":"studio"}])"),
            std::string::npos)
      << clash;
  // An empty list chooses no item, while null chooses all; mixing them up would overwrite the
  // studio's stars unasked.
  EXPECT_EQ(call("proof_resolve_conflicts", lib_args(album, R"(,"itemIds":[])")), "ok []");
  EXPECT_EQ(call("proof_resolve_conflicts", lib_args(album, R"(,"itemIds":null)")), "ok [1]");
  auto rating = lib_.db->read([](db::Connection& c) -> Result<std::int64_t> {
    auto st = TRY(c.prepare("SELECT rating FROM items WHERE id=1"));
    TRY(st.step());
    return st.row().i64(0);
  });
  // -1 stands for a failed read, which no star rating can be mistaken for.
  EXPECT_EQ(rating.value_or(-1), 4);
  // Once resolved, the conflict is gone, so a second call finds nothing to take.
  EXPECT_EQ(call("proof_resolve_conflicts", lib_args(album)), "ok []");
}

TEST_F(ProofRounds, TheActivityCheckAsksForResultsOnceUntilTheFeedMoves) {
  const std::int64_t album = published_album({1, 2});
  const std::string feed =
      fmt::format(R"({{"cursor":"k1","more":false,"albums":[{{"id":"{}","status":"published","rev":4,)"
                  R"("latestSeq":2,"updatedAt":1,"heartCount":2,"printCount":1}}]}})",
                  remote_);
  const testing::fakes::CannedReply page{200, {{"Content-Type", "application/json"}}, feed};
  // The feed is scripted for both checks but the results only once, since the second check should
  // not ask for them.
  fake_.script("GET /studio/changes", {page, page});
  // Two rounds with the same seq: the later one in the reply counts.
  script_results({fmt::format("[{},{},{}]", submission(1, {photo(1, R"(,"heart":true)")}),
                              submission(2, {photo(1, R"(,"heart":true)")}),
                              submission(2, {photo(1, R"(,"heart":true,"note":"x")"), photo(2, R"(,"liked":true)")},
                                         R"(,"generalNote":"  cảm ơn ")"))});
  // `rounds` counts all three submissions, the repeated seq included. The time is 1718000000000 +
  // 2, the one note is photo 1's in the last submission, and the general note counts despite the
  // blanks around it.
  const std::string expected =
      fmt::format(R"(ok [{{"albumId":{},"title":"Cưới","seq":2,"submittedAt":1718000000002,"client":"Lan",)"
                  R"("rounds":3,"picked":2,"notes":1,"regions":0,"regionPhotos":0,"generalNote":true}}])",
                  album);
  EXPECT_EQ(call("proof_check_new", "{}"), expected);
  EXPECT_EQ(call("proof_check_new", "{}"), expected);
  // Both checks read the feed, but latestSeq is still 2 at the second, so the summary kept from
  // the first answers it without another results request.
  EXPECT_EQ(requests("GET", "/results"), 1u);
  EXPECT_EQ(requests("GET", "/studio/changes"), 2u);

  const std::string listed = call("proof_albums", "{}");
  // The live numbers are the feed's heartCount and printCount, so the album list shows them
  // although no update has stored a round.
  EXPECT_NE(listed.find(R"("live":{"hearts":2,"prints":1,"unsent":true})"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"("accessCode":null,"busy":false)"), std::string::npos) << listed;
}

// A summary belongs to one pairing of one library: after a new pairing the
// check asks for the album's results again.
TEST_F(ProofRounds, ANewPairingForgetsTheSummaries) {
  published_album({1});
  const std::string feed =
      fmt::format(R"({{"cursor":"k1","more":false,"albums":[{{"id":"{}","status":"published","rev":4,)"
                  R"("latestSeq":1,"updatedAt":1}}]}})",
                  remote_);
  const testing::fakes::CannedReply page{200, {{"Content-Type", "application/json"}}, feed};
  // Three pages for three checks, but two results replies: one for each pairing.
  fake_.script("GET /studio/changes", {page, page, page});
  const std::string round = fmt::format("[{}]", submission(1, {photo(1, R"(,"heart":true)")}));
  script_results({round, round});
  const std::string first = call("proof_check_new", "{}");
  EXPECT_NE(first.find(R"("seq":1)"), std::string::npos) << first;
  // Shows that the summary is in use before the pairing changes; without this the later request
  // would prove nothing.
  EXPECT_EQ(call("proof_check_new", "{}"), first);
  EXPECT_EQ(requests("GET", "/results"), 1u);
  // The new pairing is with the same server and the same album, so only the change of pairing can
  // explain the second request.
  ASSERT_TRUE(proof::proof_api_unpair_device(*client_));
  ASSERT_TRUE(proof::proof_api_pair_device(*client_, fake_.server_url(), fake_.issue_invite(), "Máy trạm"));
  // The text is the same as before, so the number of requests is the only sign that the results
  // were fetched again.
  EXPECT_EQ(call("proof_check_new", "{}"), first);
  EXPECT_EQ(requests("GET", "/results"), 2u);
}

// The check's requests and an update's have one short time-out, retries
// included: a reply slower than it is not waited for, one within it is taken.
TEST_F(ProofRounds, TheActivityCheckAndAnUpdateGiveUpOnASlowServerAtOneDeadline) {
  const std::int64_t album = published_album({1});
  // Replies come after 1000 ms against a limit of 150 ms, a gap wide enough that small delays on a
  // busy machine do not turn a time-out into a success.
  client_->poll_timeout = std::chrono::milliseconds(150);
  constexpr std::chrono::milliseconds kSlow{1000};
  const std::string feed =
      fmt::format(R"({{"cursor":"k1","more":false,"albums":[{{"id":"{}","status":"published","rev":4,)"
                  R"("latestSeq":1,"updatedAt":1}}]}})",
                  remote_);
  testing::fakes::CannedReply page{200, {{"Content-Type", "application/json"}}, feed};
  testing::fakes::CannedReply slow_page = page;
  slow_page.delay = kSlow;
  fake_.script("GET /studio/changes", {slow_page, page});
  const std::string round = fmt::format("[{}]", submission(1, {photo(1, R"(,"heart":true)")}));
  // Two slow replies: the second activity check uses one and the first update the other.
  script_results({round, round}, 0, kSlow);

  const std::string timed_out = call("proof_check_new", "{}");
  EXPECT_EQ(timed_out.rfind("err ", 0), 0u) << timed_out;
  // One request only: the slow feed is not asked for again once the time is used up.
  EXPECT_EQ(requests("GET", "/studio/changes"), 1u);
  // A fast feed, a slow results reply: the album is left out for this time.
  EXPECT_EQ(call("proof_check_new", "{}"), "ok []");
  EXPECT_EQ(requests("GET", "/results"), 1u);

  // Where the check leaves a slow album out and still answers "ok", an update was asked for this
  // one album and has to report the error.
  const std::string slow_update = call("proof_update", lib_args(album));
  EXPECT_EQ(slow_update.rfind(R"(err "lỗi mạng: )", 0), 0u) << slow_update;
  EXPECT_EQ(requests("GET", "/results"), 2u);
  EXPECT_EQ(lib_.scalar<std::int64_t>("SELECT count(*) FROM proof_rounds"), 0);
  // The limit is still 150 ms here. A prompt reply fits in it, so the earlier time-outs have left
  // nothing behind that blocks an update.
  script_results({round});
  const std::string updated = call("proof_update", lib_args(album));
  EXPECT_EQ(updated.rfind("ok ", 0), 0u) << updated;
}

// A service that refuses every try (503) ends an update within the same
// deadline, on the client's own clock, where its tries would last minutes;
// one that hangs ends it at the deadline too. Either way nothing is applied,
// and the service's own words reach the window.
TEST_F(ProofRounds, AnUpdateStopsAtTheDeadlineWhenTheServiceRefusesOrHangs) {
  const std::int64_t album = published_album({1});
  // The waits between tries move the client's clock on, and take no time.
  auto waited = std::make_shared<std::atomic<std::int64_t>>(0);
  // Real time still runs and the simulated waits are added to it, so a hanging reply and a long
  // chain of retries both use up the deadline.
  client_->clock.now = [waited] { return std::chrono::steady_clock::now() + std::chrono::nanoseconds(waited->load()); };
  client_->clock.sleep = [waited](std::chrono::nanoseconds d) { *waited += d.count(); };
  const testing::fakes::CannedReply busy{
      503, {{"Content-Type", "application/json"}}, R"({"error":{"code":"busy","message":"máy chủ bận"}})"};
  const std::string round = fmt::format("[{}]", submission(1, {photo(1, R"(,"heart":true)")}));
  // One way for the service to fail, with the deadline that applies and the beginning of the error
  // expected for it.
  struct Case {
    const char* what;
    std::chrono::milliseconds deadline;
    std::function<void()> script;
    std::string error;  // how the reply begins
  };
  // The refusals last: what is left of them answers no later case.
  const Case cases[] = {
      {"hanging", std::chrono::milliseconds(300), [&] { script_results({round}, 0, std::chrono::seconds(5)); },
       R"(err "lỗi mạng: )"},
      {"refusing", cloud::kProofPollTimeout,
       [&] { fake_.script("GET /studio/albums/*/results", std::vector<testing::fakes::CannedReply>(40, busy)); },
       R"(err "máy chủ Marlun Proof báo lỗi 503: máy chủ bận")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set anew for each case: the hanging one really waits and so gets 300 ms, while the refusing
    // one can use the real limit because its waits cost no time.
    client_->poll_timeout = c.deadline;
    *waited = 0;
    c.script();
    // The fake's request list keeps growing over the cases, so each case looks at the difference.
    const std::size_t before = requests("GET", "/results");
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = call("proof_update", lib_args(album));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply.rfind(c.error, 0), 0u) << reply;
    // Adds the simulated and the real time, with two seconds of slack. In the hanging case the
    // limit is 2.3 s, well below the 5 s the reply takes, so an update that waited for it would
    // fail here.
    EXPECT_LE(std::chrono::nanoseconds(waited->load()) + took, c.deadline + std::chrono::seconds(2));
    // At least one request must have gone out; an update that gave up before asking would also be
    // quick and store nothing.
    EXPECT_GE(requests("GET", "/results") - before, 1u);
    EXPECT_EQ(lib_.scalar<std::int64_t>("SELECT count(*) FROM proof_rounds"), 0);
  }
}

TEST_F(ProofRounds, NothingPublishedNeedsNoPairingAndSendsNothing) {
  const std::int64_t album = published_album({1});
  // Closing the only album leaves the check nothing to ask about, so the missing pairing must not
  // turn its answer into an error.
  lib_.sql(fmt::format("UPDATE proof_albums SET status='closed' WHERE id={}", album));
  (void)proof::proof_api_unpair_device(*client_);
  EXPECT_EQ(call("proof_check_new", "{}"), "ok []");
  EXPECT_EQ(requests("GET", "/studio/changes"), 0u);
}

// The package includes 2 photos and 4 are hearted, so 2 are over. The steps build on each other:
// preview, trim, preview again, undo.
TEST_F(ProofRounds, TrimProposesTheExtraHeartsMovesThemAndUndoesAll) {
  const std::int64_t album = published_album({1, 2, 3, 4}, R"({"package":{"includedCount":2,"extraPrice":0,)"
                                                           R"("currency":"VND"}})");
  // Item 40 becomes a twin of item 4. The tags are expected on both, while the counts take them as
  // one photo: the preview says 4 picked, not 5.
  twin(album, 4, 40);
  script_results({fmt::format(
      "[{}]",
      submission(1, {photo(1, R"(,"heart":true,"rating":5)"), photo(2, R"(,"heart":true,"rating":1,"note":"giữ")"),
                     photo(3, R"(,"heart":true,"rating":1)"), photo(4, R"(,"heart":true,"rating":3)")}))});
  ASSERT_EQ(call("proof_update", lib_args(album)).rfind("ok ", 0), 0u);
  const std::string preview = call("proof_trim_preview", lib_args(album));
  // The lowest stars are proposed first, and of the two photos with one star the one without a
  // note comes before the noted one: item 3, then item 2. Item 4 with three stars is kept.
  EXPECT_NE(preview.find(R"(ok {"target":2,"tierName":null,"picked":4,"over":2,"pickedTag":"Khách thả tim",)"
                         R"("trimmed":0,"items":[{"itemId":3,"fileName":"p3.jpg","rating":1,"liked":false,)"
                         R"("noted":false,"dupOf":null,"drop":true},{"itemId":2,)"),
            std::string::npos)
      << preview;
  EXPECT_NE(preview.find(R"("itemId":4,"fileName":"p4.jpg","rating":3,"liked":false,"noted":false,"dupOf":null,)"
                         R"("drop":false})"),
            std::string::npos)
      << preview;

  // A twin id chooses its whole photo; ids outside the album are ignored.
  EXPECT_EQ(call("proof_trim_apply", lib_args(album, R"(,"dropIds":[3,40,4,999])")), "ok 2");
  // The reply of 2 counts photos, but the tags are checked on three items, since the twin has to
  // move along with item 4.
  for (std::int64_t item : {3, 4, 40}) {
    EXPECT_TRUE(has(tags(album, item), "Loại bớt")) << item;
    EXPECT_FALSE(has(tags(album, item), "Khách thả tim")) << item;
  }
  // Of 4 picked photos 2 were moved, which is just the package size, so nothing is over.
  EXPECT_NE(call("proof_trim_preview", lib_args(album)).find(R"("picked":2,"over":0,)"), std::string::npos);
  // An empty choice moves nothing and does not take back the earlier trim; the undo after it still
  // finds both photos.
  EXPECT_EQ(call("proof_trim_apply", lib_args(album, R"(,"dropIds":[])")), "ok 0");
  EXPECT_EQ(call("proof_trim_undo", lib_args(album)), "ok 2");
  for (std::int64_t item : {3, 4, 40}) {
    EXPECT_FALSE(has(tags(album, item), "Loại bớt")) << item;
    EXPECT_TRUE(has(tags(album, item), "Khách thả tim")) << item;
  }
  // The first undo has left no trimmed photo, so repeating it is harmless and reports 0.
  EXPECT_EQ(call("proof_trim_undo", lib_args(album)), "ok 0");
}

// The package's size comes from the album's own server; where that server
// cannot be asked (another one is paired, none is, the album is not on it
// yet) the preview goes on without it, and nothing is asked of anyone.
TEST_F(ProofRounds, TheTrimPreviewGoesOnWithoutThePackageWhereItsServerCannotBeAsked) {
  const std::int64_t album = published_album({1, 2, 3}, R"({"package":{"includedCount":2,"extraPrice":0,)"
                                                        R"("currency":"VND"}})");
  script_results({fmt::format("[{}]", submission(1, {photo(1, R"(,"heart":true)"), photo(2, R"(,"heart":true)"),
                                                     photo(3, R"(,"heart":true)")}))});
  ASSERT_EQ(call("proof_update", lib_args(album)).rfind("ok ", 0), 0u);
  // Counts only reads of the album itself. Requests for its results or messages have a longer path
  // that does not end in the album's id, so they do not match.
  const auto album_reads = [&] {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.method == "GET" && r.target.ends_with("/studio/albums/" + remote_);
    return n;
  };
  const std::string with_package = R"(ok {"target":2,"tierName":null,"picked":3,"over":1,)";
  // Without a package there is no target and so nothing over it, but the 3 picked photos are still
  // counted from the library.
  const std::string without = R"(ok {"target":null,"tierName":null,"picked":3,"over":0,)";
  struct Case {
    std::string name, sql;
    bool unpair;
    std::string reply;
    std::size_t reads;
  };
  // The unpaired case has to stay last, because nothing in the loop pairs the device again.
  const Case cases[] = {
      {"its own server paired", "", false, with_package, 1},
      {"another server's album", "UPDATE proof_albums SET server_url='https://other.example'", false, without, 0},
      {"not on the service yet", "UPDATE proof_albums SET remote_id=NULL", false, without, 0},
      {"no server paired", "", true, without, 0},
  };
  const std::string server = fake_.server_url();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the case before did to the album row, so that each case differs from the good
    // state in one thing only.
    lib_.sql(fmt::format("UPDATE proof_albums SET server_url='{}', remote_id='{}'", server, remote_));
    if (!c.sql.empty()) lib_.sql(c.sql);
    if (c.unpair) {
      ASSERT_TRUE(proof::proof_api_unpair_device(*client_));
    }
    const std::size_t before = album_reads();
    const std::string reply = call("proof_trim_preview", lib_args(album));
    EXPECT_TRUE(reply.starts_with(c.reply)) << reply;
    // The items are still listed, so the preview is usable by hand even without a proposal.
    EXPECT_NE(reply.find(R"("drop":)"), std::string::npos) << reply;
    EXPECT_EQ(album_reads(), before + c.reads);
  }
}

// Both tags move in one transaction: when the second half fails, every item
// keeps its picked tag instead of ending with neither.
TEST_F(ProofRounds, AFailedTrimLeavesEveryItemPicked) {
  const std::int64_t album = published_album({1, 2});
  script_results({fmt::format("[{}]", submission(1, {photo(1, R"(,"heart":true)"), photo(2, R"(,"heart":true)")}))});
  ASSERT_EQ(call("proof_update", lib_args(album)).rfind("ok ", 0), 0u);
  // Lets the trim fail halfway: the trigger aborts an insert into item_tags only when the tag is
  // the trimmed one, so other tag changes still work.
  lib_.sql(
      "CREATE TRIGGER no_trim BEFORE INSERT ON item_tags WHEN (SELECT name FROM tags WHERE id=NEW.tag_id)="
      "'Loại bớt' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  const std::string failed = call("proof_trim_apply", lib_args(album, R"(,"dropIds":[1,2])"));
  EXPECT_NE(failed.find("disk full"), std::string::npos) << failed;
  // The picked tag is checked on both items, since a trim that removed it outside the failed
  // transaction would leave them with no tag at all.
  for (std::int64_t item : {1, 2}) EXPECT_TRUE(has(tags(album, item), "Khách thả tim")) << item;
  // The trigger must go before the next part, so that the errors there have the blank tag name as
  // their only cause.
  lib_.sql("DROP TRIGGER no_trim");
  // A picked tag of two blanks counts as no tag. Preview and undo both refuse then, as neither
  // could tell which photos are picked or what to give back.
  lib_.sql(
      fmt::format("UPDATE proof_albums SET settings_json=json_set(settings_json,'$.quarn.pickedTag','  ') "
                  "WHERE id={}",
                  album));
  EXPECT_EQ(call("proof_trim_preview", lib_args(album)), R"(err "proof-trim-no-tag")");
  EXPECT_EQ(call("proof_trim_undo", lib_args(album)), R"(err "proof-trim-no-tag")");
}

}  // namespace
}  // namespace marlun::app
