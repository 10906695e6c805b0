// The pairing record in the keyring and in the client's cache, and pairing,
// unpairing and the studio's identity against the fake proofing service.
#include <gtest/gtest.h>

#include <string>

#include "tests/cloud/proof_fixtures.hpp"

namespace {

using namespace marlun::proof;
using marlun::SecretText;
using marlun::cloud::test_support::ProofHarness;
using marlun::testing::fakes::CannedReply;
using Kind = CloudError::Kind;

// The one error for every unreadable record, whether the text is read directly or through the
// client.
const CloudError kCorrupt = CloudError::credential_store("dữ liệu ghép đôi Marlun Proof hỏng");

TEST(ProofPairingText, CompactInKeyOrderWhateverIsEmpty) {
  // The second and fourth values are the device and the studio, both empty here and still written
  // as "". The quote and backslash in the token check that it is escaped on the way out and comes
  // back unchanged.
  ProofPairing p{"https://h.vn/p", "", SecretText("mqd_\"x\\"), ""};
  EXPECT_EQ(serialize_proof_pairing(p).view(),
            R"({"deviceId":"","serverUrl":"https://h.vn/p","studioName":"","token":"mqd_\"x\\","v":1})");
  p.device_id = "d1";
  p.studio_name = "Studio Mây";
  auto back = read_proof_pairing(serialize_proof_pairing(p).view());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->token.view(), "mqd_\"x\\");
  // The account has the address, device and studio but no token. The extra parentheses keep the
  // macro from splitting its argument at the commas inside the braces.
  EXPECT_EQ(copy_proof_pairing(*back), (ProofAccount{"https://h.vn/p", "d1", "Studio Mây"}));
}

TEST(ProofPairingText, ReadRules) {
  struct Case {
    const char* text;
    bool ok;
    const char* device = "";
    const char* studio = "";
  };
  // The token must be a string that is not empty. The address must be present as a string but may
  // be empty. A device or studio of the wrong type reads as empty instead of failing the record,
  // and another version number or unknown members are ignored. The array form, which server
  // replies may use, is refused here.
  const Case cases[] = {
      {R"({"serverUrl":"https://h.vn","token":"t"})", true},
      {R"({"serverUrl":"","token":"t","v":2,"x":[1]})", true},
      {R"({"serverUrl":"https://h.vn","token":"t","deviceId":5,"studioName":null})", true},
      {R"({"serverUrl":"https://h.vn","token":"t","deviceId":"d","studioName":"S"})", true, "d", "S"},
      {R"({"serverUrl":"https://h.vn","token":""})", false},
      {R"({"serverUrl":"https://h.vn","token":null})", false},
      {R"({"serverUrl":"https://h.vn","token":7})", false},
      {R"({"serverUrl":"https://h.vn"})", false},
      {R"({"serverUrl":5,"token":"t"})", false},
      {R"(["https://h.vn","t"])", false},
      {"not json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = read_proof_pairing(c.text);
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(got->device_id, c.device);
      EXPECT_EQ(got->studio_name, c.studio);
    } else {
      EXPECT_EQ(got.error(), kCorrupt);
    }
  }
}

TEST(ProofPairingStore, EmptyIsNotPairedAndAskedAgainUntilARecordAppears) {
  ProofHarness h;
  // Not being paired is a plain answer to this question, an empty optional and no error. The calls
  // below need a pairing and so report not_paired, without sending anything.
  EXPECT_EQ(current_proof_pairing(*h.client).value(), std::nullopt);
  EXPECT_EQ(proof_server_url(*h.client).error(), CloudError::not_paired());
  EXPECT_EQ(proof_api_get_me(*h.client).error(), CloudError::not_paired());
  EXPECT_TRUE(h.server.requests().empty());
  // Another process pairs: the next call finds it, and then keeps it.
  h.put(R"({"serverUrl":"https://h.vn:8443/p","token":"mqd_x"})");
  // Taken after the record was put in. The two calls that follow may add one read between them:
  // the first finds the record, the second must use the cached one.
  const std::size_t reads = h.store->reads();
  auto base = proof_api_base(*h.client);
  ASSERT_TRUE(base);
  // The path of the paired address is kept, and the API prefix is added after it.
  EXPECT_EQ(base->base, "https://h.vn:8443/p/api/v1");
  EXPECT_EQ(base->token.view(), "mqd_x");
  ASSERT_TRUE(proof_api_base(*h.client));
  EXPECT_EQ(h.store->reads(), reads + 1);
}

TEST(ProofPairingStore, ACorruptRecordFailsEveryCallAndStaysStored) {
  ProofHarness h;
  // The empty token breaks the reading rules, while the address alone would be fine.
  h.put(R"({"serverUrl":"https://h.vn","token":""})");
  EXPECT_EQ(proof_api_get_album(*h.client, "a").error(), kCorrupt);
  EXPECT_EQ(current_proof_pairing(*h.client).error(), kCorrupt);
  // The damaged record is reported and not deleted, so a failed read cannot unpair the device.
  EXPECT_TRUE(h.stored());
  EXPECT_TRUE(h.server.requests().empty());
}

TEST(ProofPairDevice, StoresTheTrimmedAddressAndSendsTheTrimmedCode) {
  ProofHarness h;
  const std::string code = h.fake.issue_invite();
  std::string typed = "  " + code + " \n";
  // The blanks and trailing slashes around the address, and the blanks and line break around the
  // code, must be gone from what is sent and stored. The blank device name is replaced by
  // "Marlun", as the request body below shows.
  auto account = proof_api_pair_device(*h.client, "  " + h.fake.server_url() + "//  ", std::move(typed), "   ");
  ASSERT_TRUE(account) << account.error().display();
  EXPECT_EQ(*account, (ProofAccount{h.fake.server_url(), "d2", "Studio Mây"}));
  // The call takes over the text of the code, so no copy of it is left in the caller's string.
  EXPECT_TRUE(typed.empty());
  const auto requests = h.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/v1/studio/devices");
  EXPECT_EQ(requests[0].body, R"({"inviteCode":")" + code + R"(","name":"Marlun"})");
  // There is no device token yet at this point; the invite code in the body is what admits the
  // request.
  EXPECT_FALSE(requests[0].header("Authorization"));
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  const std::string token = h.fake.device_tokens().at(0);
  // Compared as whole text, so the key order and the compact form matter here as well as the
  // values.
  EXPECT_EQ(h.stored(), R"({"deviceId":"d2","serverUrl":")" + h.fake.server_url() +
                            R"(","studioName":"Studio Mây","token":")" + token + R"(","v":1})");
  auto me = proof_api_get_me(*h.client);
  ASSERT_TRUE(me) << me.error().display();
  // The token just stored is used by the next call without any further step.
  EXPECT_EQ(h.server.requests().back().header("Authorization"), "Bearer " + token);
}

TEST(ProofPairDevice, RefusalsLeaveTheEarlierPairingWorking) {
  ProofHarness h;
  h.pair();
  const auto before = h.stored();
  const std::size_t sent = h.server.requests().size();
  struct Case {
    std::string address;
    std::string code;
    std::vector<CannedReply> replies;
    CloudError error;
    bool sends;
  };
  const std::string server = h.fake.server_url();
  const std::string body = R"({"device":{"id":"d9","name":"n"},"studio":{"id":"s","name":"S"},"token":"tok_9"})";
  // The reply with this name is a valid record. It fails at the last step, because the pairing
  // made from it is too large to store.
  const std::string big_name(2600, 'x');
  // The first row has both a bad address and a blank code and gets the address error, so the
  // address is checked first. A token such as tok_9 is refused for its form, where mqd_1 is not.
  // Column 48 is the closing brace of that reply, which is 48 characters long: the missing field
  // is noticed when the object ends.
  const Case cases[] = {
      {"http://192.168.1.2",
       "   ",
       {},
       CloudError::invalid_data(
           "địa chỉ máy chủ phải là https://…, hoặc http://127.0.0.1 / http://localhost khi chạy thử"),
       false},
      {server, " \t ", {}, CloudError::invalid_data("chưa dán mã mời"), false},
      {server,
       "QXM1",
       {CannedReply{200, {}, body}},
       CloudError::invalid_data("máy chủ Proof trả token thiết bị sai dạng"),
       true},
      {server,
       "QXM1",
       {CannedReply{200, {}, R"({"device":{"id":"d","name":"n"},"token":"mqd_1"})"}},
       proof_contract_error("missing field `studio` at line 1 column 48"),
       true},
      {server, "QXM1", {CannedReply{204, {}, ""}}, proof_empty_reply_error(), true},
      // Sent once: a 503 is the answer, not a reason to try again.
      {server,
       "QXM1",
       {CannedReply{503, {{"Retry-After", "1"}}, ""}},
       CloudError::proof_server("", "HTTP 503", 503),
       true},
      {server,
       "QXM1",
       {CannedReply{
           200,
           {},
           R"({"device":{"id":"d","name":"n"},"studio":{"id":"s","name":")" + big_name + R"("},"token":"mqd_1"})"}},
       CloudError::credential_store("dữ liệu quá lớn"),
       true},
  };
  // Each row adds one request if the pairing call reaches the server, and one more for the get_me
  // that proves the old token. With 10 sent before, the first row expects 10 and then 11, the
  // second 11 and then 12, and the third 12 + 1 = 13.
  std::size_t expected_sent = sent;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.display());
    if (!c.replies.empty()) h.fake.script("POST /studio/devices", c.replies);
    // The row is const and the call takes the code over, so it gets a copy.
    auto got = proof_api_pair_device(*h.client, c.address, std::string(c.code), "M");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    expected_sent += c.sends ? 1 : 0;
    EXPECT_EQ(h.server.requests().size(), expected_sent);
    EXPECT_EQ(h.stored(), before);
    EXPECT_TRUE(proof_api_get_me(*h.client)) << "the earlier pairing still works";
    ++expected_sent;
  }
}

TEST(ProofUnpair, LocalPairingGoesWhateverTheServerSays) {
  struct Case {
    std::vector<CannedReply> replies;
    bool acknowledged;
    std::size_t deletes;
  };
  // The flag says whether the server confirmed the removal. Without a script the fake confirms it.
  // A 404 or a 500 is final and gives false, while a 503 is tried again, so that row has two
  // deletes and ends confirmed.
  const Case cases[] = {
      {{}, true, 1},
      {{CannedReply{404, {}, "{}"}}, false, 1},
      {{CannedReply{503, {}, ""}, CannedReply{200, {}, "{}"}}, true, 2},
      {{CannedReply{500, {}, ""}}, false, 1},
  };
  for (const Case& c : cases) {
    ProofHarness h;
    h.pair();
    if (!c.replies.empty()) h.fake.script("DELETE /studio/devices/current", c.replies);
    auto got = proof_api_unpair_device(*h.client);
    // Even an unconfirmed removal is a success with the value false, not an error.
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, c.acknowledged);
    EXPECT_FALSE(h.stored());
    // Checked besides the store, because a pairing left in the client's cache would keep being
    // used.
    EXPECT_EQ(current_proof_pairing(*h.client).value(), std::nullopt);
    std::size_t deletes = 0;
    for (const auto& r : h.server.requests()) deletes += r.method == "DELETE";
    EXPECT_EQ(deletes, c.deletes);
  }
  // With nothing paired there is no one to tell: the result is false and no request goes out.
  ProofHarness h;
  auto got = proof_api_unpair_device(*h.client);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_TRUE(h.server.requests().empty());
}

TEST(ProofGetMe, StoresANewStudioNameAsReceivedOnly) {
  ProofHarness h;
  h.pair();
  const auto stored = h.stored();
  // The name is pasted into the JSON as it is, so it must not need escaping.
  const auto me = [](const std::string& name) {
    return CannedReply{200, {}, R"({"studio":{"id":"s1","name":")" + name + R"("},"device":{"id":"d2","name":"M"}})"};
  };
  // In order: the name already stored, a blank one and a new one. The first two must leave the
  // stored text as it was. The third is kept with its outer blanks, so blanks are looked at to
  // decide whether there is a name but not trimmed from it.
  h.fake.script("GET /studio/me", {me("Studio Mây"), me("   "), me(" Mới ")});
  ASSERT_TRUE(proof_api_get_me(*h.client));
  EXPECT_EQ(h.stored(), stored);
  ASSERT_TRUE(proof_api_get_me(*h.client));
  EXPECT_EQ(h.stored(), stored);
  ASSERT_TRUE(proof_api_get_me(*h.client));
  EXPECT_NE(h.stored()->find(R"("studioName":" Mới ")"), std::string::npos);
  // The cached pairing must change together with the stored one.
  EXPECT_EQ(current_proof_pairing(*h.client).value()->studio_name, " Mới ");
}

}  // namespace
