// Messages, delivery links and the pairing records, read from reply texts.
#include <string>

#include <gtest/gtest.h>

#include "cloud/proof/messages.hpp"
#include "tests/cloud/proof/reply_cases.hpp"

using namespace marlun::proof;
using marlun::testing::expect_replies;
using marlun::testing::read_ok;
using marlun::testing::reply_outcome;

// Pins how reply texts become messages, message pages, deliveries and pairing records, and the
// exact failure text and column when they do not. Each test feeds pairs of text and outcome to
// expect_replies, then compares records from read_ok to fix defaults and member order. Both JSON
// spellings are covered: an object with named members in any order, and an array in a fixed order.
// Absent, null and cut-off members are tested apart, because a member may accept one and refuse
// another.
TEST(ProofMessages, MessageTable) {
  expect_replies<Message>({
      {R"({"id":"m1","author":"client","text":"hi","at":1})", "ok"},
      {R"({"author":"client","text":"hi"})", "missing field `id` at line 1 column 31"},
      {R"({"id":"m1","text":"hi"})", "missing field `author` at line 1 column 23"},
      {R"({"id":"m1","author":"client","text":"hi","at":1.5})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 49"},
      {R"({"id":"m1","author":"client","text":"hi","at":1,"kind":null})",
       "invalid type: null, expected a string at line 1 column 59"},
      // The array form needs `id` to `at`; the four after them may be cut.
      {R"(["m1",null,"studio",null,"hi"])",
       "invalid length 5, expected struct Message with 10 elements at line 1 column 30"},
      {R"(["m1",null,"studio",null,"hi",5])", "ok"},
      {R"(["m1",null,"studio",null,"hi",5,"message",null,null,null,1])", "trailing characters at line 1 column 58"},
  });
  // The absent kind becomes empty text and the absent optionals become nullopt, which makes this
  // record the baseline for the next two reads. Leaving kind out is fine, while an explicit null
  // for it is refused in the table above.
  const Message bare = read_ok<Message>(R"({"id":"m1","author":"client","text":"hi","at":7})");
  EXPECT_EQ(bare, (Message{"m1", std::nullopt, "client", std::nullopt, "hi", 7, "", std::nullopt, std::nullopt,
                           std::nullopt}));
  EXPECT_EQ(read_ok<Message>(R"({"id":"m1","author":"client","text":"hi","at":7,"photoId":null})"), bare);
  EXPECT_EQ(read_ok<Message>(R"(["m1",null,"client",null,"hi",7])"), bare);
  // Every member, in another order; an author the program does not know stays as it came.
  EXPECT_EQ(read_ok<Message>(
                R"({"reviewId":"r","deviceId":"d","clientId":"c","kind":"final.note","at":-2,"text":"x\ny","by":"An",)"
                R"("author":"someone","photoId":"p","id":"m2"})"),
            (Message{"m2", "p", "someone", "An", "x\ny", -2, "final.note", "c", "d", "r"}));
}

TEST(ProofMessages, MessagePage) {
  // more and unread may be absent, but a null or a quoted number in their place fails the reply
  // and is not turned into a default.
  expect_replies<MessageList>({
      {R"({"messages":[]})", "ok"},
      {R"({"more":true})", "missing field `messages` at line 1 column 13"},
      {R"({"messages":null})", "invalid type: null, expected a sequence at line 1 column 16"},
      {R"({"messages":[null]})", "invalid type: null, expected struct Message at line 1 column 17"},
      {R"({"messages":[],"more":null})", "invalid type: null, expected a boolean at line 1 column 26"},
      {R"({"messages":[],"unread":"2"})", "invalid type: string \"2\", expected i64 at line 1 column 27"},
  });
  // One list may mix both forms: the first entry is an object, the second an array whose null
  // fills the photoId place so that "An" lands in by.
  const MessageList page = read_ok<MessageList>(
      R"({"unread":2,"messages":[{"id":"a","author":"studio","text":"1","at":1},["b",null,"client","An","2",2]]})");
  ASSERT_EQ(page.messages.size(), 2u);
  EXPECT_EQ(page.messages[1].by, "An");
  EXPECT_FALSE(page.more);
  EXPECT_EQ(page.unread, 2);
}

TEST(ProofMessages, DeliveryDeviceAndStudio) {
  // Four elements are one short: unlike in Message, the last place of a Delivery cannot be cut.
  expect_replies<Delivery>({
      {R"({"url":"https://drive.google.com/x","scope":"FINAL","files":2,"bytes":10})",
       "missing field `at` at line 1 column 73"},
      {R"(["u","final",1,2])", "invalid length 4, expected struct Delivery with 5 elements at line 1 column 17"},
  });
  EXPECT_EQ(read_ok<Delivery>(R"(["u","FINAL",1,2,3])"), (Delivery{"u", "FINAL", 1, 2, 3}));

  // createdAt may be absent and then reads 0, but null is refused; lastSeenAt accepts both. A
  // value that starts with n must spell null: text ending after "nul" is an early end at column
  // 37, a wrong fourth letter a bad ident at column 38.
  expect_replies<DeviceRef>({
      {R"({"id":"d","name":"n","createdAt":null})", "invalid type: null, expected i64 at line 1 column 37"},
      {R"({"id":"d","name":"n","lastSeenAt":nul)", "EOF while parsing a value at line 1 column 37"},
      {R"({"id":"d","name":"n","lastSeenAt":nulx})", "expected ident at line 1 column 38"},
  });
  EXPECT_EQ(read_ok<DeviceRef>(R"({"id":"d","name":"n"})"), (DeviceRef{"d", "n", 0, std::nullopt}));
  EXPECT_EQ(read_ok<DeviceRef>(R"({"id":"d","name":"n","lastSeenAt":null})"), (DeviceRef{"d", "n", 0, std::nullopt}));
  EXPECT_EQ(read_ok<DeviceRef>(R"(["d","n"])"), (DeviceRef{"d", "n", 0, std::nullopt}));
  EXPECT_EQ(read_ok<DeviceRef>(R"(["d","n",4,5])"), (DeviceRef{"d", "n", 4, 5}));

  expect_replies<StudioRef>({
      {R"({"id":"s","name":"a","name":"a"})", "duplicate field `name` at line 1 column 27"},
      {R"("s")", "invalid type: string \"s\", expected struct StudioRef at line 1 column 3"},
  });
  // An unknown member is passed over whole, nested array included, and the known member after it
  // is still read.
  EXPECT_EQ(read_ok<StudioRef>(R"({"id":"s","logo":{"x":[1]},"name":"Ánh"})"), (StudioRef{"s", "Ánh"}));

  // The length failure names the full count of 4, although two elements are enough for a
  // DeviceRef.
  expect_replies<DevicePairing>({
      {R"({"device":{"id":"d","name":"n"},"studio":null,"token":"t"})",
       "invalid type: null, expected struct StudioRef at line 1 column 45"},
      {R"({"device":["d"],"studio":["s","S"],"token":"t"})",
       "invalid length 1, expected struct DeviceRef with 4 elements at line 1 column 15"},
  });
  EXPECT_EQ(read_ok<DevicePairing>(R"({"token":"t","studio":["s","S"],"device":["d","n"]})").token, "t");
  // Column 32 is the outer closing brace, the point where it is certain that device will not come.
  EXPECT_EQ(reply_outcome<StudioMe>(R"({"studio":{"id":"s","name":"S"}})"),
            "missing field `device` at line 1 column 32");
}
