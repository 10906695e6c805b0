// Upload slots and tickets, the confirm answers, and the rules the workers
// apply to them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/proof/uploads.hpp"
#include "tests/cloud/proof/reply_cases.hpp"

using namespace marlun::proof;
using marlun::testing::expect_replies;
using marlun::testing::read_ok;

namespace {

// Tests reading of upload slots, tickets and confirm answers, and the decisions taken on them. The
// two helpers carry a ticket's text through a whole slots reply, so it is read at its real depth
// and not alone. The later tests cover the steps around an upload: finding a photo's slots,
// matching them to prepared variants, judging a ticket's time, method and headers, and settling
// the confirm answer. slots_with puts 127 characters before the ticket, and the columns expected
// for its texts include them, so a change to that prefix shifts them all.
std::string slots_with(const std::string& upload) {
  return R"({"photos":[{"quarnItemId":1,"photoId":"p1","status":"new","uploads":[{"kind":"thumb","format":"jpeg",)"
         R"("state":"needed","upload":)" +
         upload + "}]}]}";
}

// Returns a copy, since the list it was read into ends with this call. When a photo, slot or
// ticket is absent it gives a default Upload instead of reading through an empty optional, so the
// caller's comparison fails and the test run goes on.
Upload ticket_of(const std::string& upload) {
  auto list = read_ok<PhotoSlotsList>(slots_with(upload));
  if (list.photos.empty() || list.photos[0].uploads.empty() || !list.photos[0].uploads[0].upload) return {};
  return *list.photos[0].uploads[0].upload;
}

}  // namespace

TEST(ProofUploads, SlotsAndTickets) {
  // Columns are 127 plus the place inside the ticket: the string "x" ends at 130. A null for
  // headers is reported at its end, 167, but an array at 163, the colon before it, because it is
  // refused before it is opened. A repeated header name is no duplicate field: its second value is
  // still read, and fails here only for being null.
  expect_replies<PhotoSlotsList>({
      {slots_with(R"({"method":"PUT","url":"u"})"), "ok"},
      {slots_with(R"({"method":"PUT","url":"u","headers":null})"),
       "invalid type: null, expected a map at line 1 column 167"},
      {slots_with(R"({"method":"PUT","url":"u","headers":[]})"),
       "invalid type: sequence, expected a map at line 1 column 163"},
      {slots_with(R"({"method":"PUT","url":"u","headers":{"X":1}})"),
       "invalid type: integer `1`, expected a string at line 1 column 169"},
      {slots_with(R"({"method":"PUT","url":"u","headers":{"X":"a","X":null}})"),
       "invalid type: null, expected a string at line 1 column 180"},
      {slots_with(R"({"method":"PUT","url":"u","expiresAt":1.5})"),
       "invalid type: floating point `1.5`, expected i64 at line 1 column 168"},
      {slots_with(R"("x")"), "invalid type: string \"x\", expected struct Upload at line 1 column 130"},
      {slots_with(R"(["PUT"])"), "invalid length 1, expected struct Upload with 4 elements at line 1 column 134"},
      {slots_with(R"({"method":"PUT"})"), "missing field `url` at line 1 column 143"},
      {R"({"photos":[{"quarnItemId":1,"photoId":"p1","status":"new","uploads":null}]})",
       "invalid type: null, expected a sequence at line 1 column 72"},
      {R"({"photos":[{"quarnItemId":1,"photoId":"p1","status":"new","uploads":[["thumb","jpeg","needed"]]}]})",
       "invalid length 3, expected struct UploadSlot with 4 elements at line 1 column 94"},
      {"[]", "invalid length 0, expected struct PhotoSlotsList with 1 element at line 1 column 2"},
  });
  // No ticket: null, or no key at all.
  for (const auto* slot : {R"({"kind":"k","format":"f","state":"needed","upload":null})",
                           R"({"kind":"k","format":"f","state":"needed"})", R"(["k","f","needed",null])"}) {
    // In array form the null has to be written out, as a slot of three elements is refused in the
    // table above; only the object form may drop upload.
    const auto list = read_ok<PhotoSlotsList>(R"({"photos":[[1,"p","s",[)" + std::string(slot) + "]]]}");
    EXPECT_FALSE(list.photos.at(0).uploads.at(0).upload) << slot;
  }

  EXPECT_EQ(ticket_of(R"({"method":"PUT","url":"u"})"), (Upload{"PUT", "u", {}, 0}));
  // The method keeps the case it came in; ticket_method_allowed is what accepts "put" later. The
  // two cut places read as no headers and an expiry of 0.
  EXPECT_EQ(ticket_of(R"(["put","u"])"), (Upload{"put", "u", {}, 0}));
  // A repeated name keeps its last value; two spellings are two entries, kept in byte order.
  EXPECT_EQ(
      ticket_of(R"({"method":"PUT","url":"u","headers":{"Content-Type":"image/jpeg","Content-Type":"image/avif"}})")
          .headers,
      (UploadHeaders{{"Content-Type", "image/avif"}}));
  // Byte order puts "Content" before the longer name it begins, and capital C (0x43) before small
  // c (0x63).
  EXPECT_EQ(ticket_of(R"({"method":"PUT","url":"u","headers":{"content-type":"a","Content-Type":"b","Content":"c"}})")
                .headers,
            (UploadHeaders{{"Content", "c"}, {"Content-Type", "b"}, {"content-type", "a"}}));
  // The same table writes a ticket back, headers in byte order.
  EXPECT_EQ(marlun::json::to_json(Upload{"PUT", "u", {{"b", "2"}, {"A", "1"}}, 5}),
            R"({"method":"PUT","url":"u","headers":{"A":"1","b":"2"},"expiresAt":5})");
}

TEST(ProofUploads, FinalSlotsAndConfirmAnswers) {
  // Finals need version and state on top of the members a plain slot entry has, and the failure is
  // placed at the closing brace of the photo, column 83, not at the end of the reply.
  expect_replies<FinalSlotsList>({
      {R"({"photos":[{"quarnItemId":1,"photoId":"p1","status":"new","uploads":[],"version":2,"state":"s"}]})", "ok"},
      {R"({"photos":[{"quarnItemId":1,"photoId":"p1","status":"new","uploads":[],"version":2}]})",
       "missing field `state` at line 1 column 83"},
      {R"({"photos":[{"quarnItemId":1,"photoId":"p1","status":"new","uploads":[],"state":"s"}]})",
       "missing field `version` at line 1 column 83"},
  });
  expect_replies<PhotoReadyList>({
      {R"({"photos":[{"photoId":"p","status":"x","missing":null}]})",
       "invalid type: null, expected a sequence at line 1 column 53"},
      {R"({"photos":[["p"]]})", "invalid length 1, expected struct PhotoReady with 3 elements at line 1 column 16"},
      {R"({"photos":[{"photoId":"p","status":"x","missing":[["thumb"]]}]})",
       "invalid length 1, expected struct MissingVariant with 2 elements at line 1 column 59"},
  });
  expect_replies<FinalReadyList>({
      {R"({"photos":[["p",1]]})", "invalid length 2, expected struct FinalReady with 4 elements at line 1 column 18"},
  });
  // An album answer cut after its status reads as lacking nothing, although a null for missing is
  // refused above.
  EXPECT_EQ(read_ok<PhotoReadyList>(R"({"photos":[["p","ready"]]})").photos.at(0), (PhotoReady{"p", "ready", {}}));
  EXPECT_EQ(read_ok<FinalReadyList>(R"({"photos":[["p",2,"sent",[["zoom","avif"]]]]})").photos.at(0),
            (FinalReady{"p", 2, "sent", {{"zoom", "avif"}}}));
}

TEST(ProofUploads, MatchingSlotsToPhotosAndVariants) {
  // Photo 5 appears twice, first with no slots and then with seven, so taking the wrong entry
  // would leave the plan below empty.
  const auto list = read_ok<PhotoSlotsList>(
      R"({"photos":[[5,"old","s",[]],[6,"p6","s",[]],[5,"new","s",[["thumb","jpeg","needed",["PUT","u1"]],)"
      R"(["thumb","avif","needed",["PUT","u2"]],["zoom","jpeg","needed",null],["full","jpeg","done",["PUT","u3"]],)"
      R"(["preview","jpeg","Needed",["PUT","u4"]],["preview","jpeg","need",["PUT","u5"]],)"
      R"(["grid","jpeg","needed",["PUT","u6"]]]]]})");
  // The later of two entries for one photo.
  const PhotoSlots* five = find_slots(list.photos, 5);
  // Stops the test here on null, because the next lines read through the pointer.
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(five->photo_id, "new");
  EXPECT_EQ(find_slots(list.photos, 7), nullptr);

  // Prepared: a jpeg thumb, a grid whose format differs in case, an avif thumb.
  const std::vector<VariantInput> prepared = {{"thumb", "jpeg", 1, 1, 1, "a"}, {"grid", "JPEG", 1, 1, 1, "b"},
                                              {"thumb", "avif", 1, 1, 1, "c"}, {"zoom", "jpeg", 1, 1, 1, "d"},
                                              {"full", "jpeg", 1, 1, 1, "e"},  {"preview", "jpeg", 1, 1, 1, "f"}};
  // Two of the seven slots survive. A slot needs the state "needed" to the letter, a ticket, and a
  // prepared variant of the same kind and format: zoom has no ticket, full is done, the previews
  // say "Needed" and "need", and grid jpeg does not match the prepared "JPEG".
  const auto plan = plan_uploads(five->uploads, prepared);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].ticket->url, "u1");
  EXPECT_EQ(plan[0].variant, 0u);
  EXPECT_EQ(plan[1].ticket->url, "u2");
  // variant is an index into prepared, not into the plan: the avif thumb is entry 2 there because
  // the unmatched grid holds entry 1.
  EXPECT_EQ(plan[1].variant, 2u);
  EXPECT_TRUE(plan_uploads(five->uploads, {}).empty());
}

TEST(ProofUploads, TicketTimesOnTheCallersClock) {
  const std::int64_t end = 1'700'000'000'000;
  Upload t{"PUT", "u", {}, end};
  struct Case {
    std::int64_t now;
    Attempt attempt;
    bool expired;
  };
  // Times are in milliseconds. A first attempt needs more than 60 s left: at 60,001 ms the ticket
  // still serves, at exactly 60,000 it counts as expired. A retry gets by with less, as 31,000 ms
  // is enough and 30,000 is not.
  const Case cases[] = {
      {end - 61'000, Attempt::first, false}, {end - 60'001, Attempt::first, false},
      {end - 60'000, Attempt::first, true},  {end - 59'000, Attempt::first, true},
      {end - 21'000, Attempt::again, true},  {end - 31'000, Attempt::again, false},
      {end - 30'000, Attempt::again, true},  {end + 1, Attempt::again, true},
  };
  for (const auto& c : cases) EXPECT_EQ(ticket_expired(t, c.attempt, c.now), c.expired) << c.now - end;
  // Used 61 s before its end, a retry 40 s later is not started.
  EXPECT_FALSE(ticket_expired(t, Attempt::first, end - 61'000));
  // 61 s less 40 s leaves 21 s, which is under the 30 s a retry needs.
  EXPECT_TRUE(ticket_expired(t, Attempt::again, end - 61'000 + 40'000));
  // An end of zero or below means the ticket has no expiry. The extreme clock values also hold the
  // check to answering before any sum with the margin, which would overflow at INT64_MAX.
  for (std::int64_t none : {std::int64_t{0}, std::int64_t{-5}}) {
    t.expires_at = none;
    EXPECT_FALSE(ticket_expired(t, Attempt::first, INT64_MAX));
    EXPECT_FALSE(ticket_expired(t, Attempt::again, INT64_MIN));
  }
}

TEST(ProofUploads, OneSecondPassForExpiredTickets) {
  const std::vector<std::int64_t> expired = {4, 2, 4, 9, 2};
  // Repeats are dropped and the order of first appearance is kept, so 4, 2, 4, 9, 2 becomes 4, 2,
  // 9. The second pass returns nothing whatever has expired, which bounds the repetition to one
  // round.
  EXPECT_EQ(photos_to_register_again(Pass::first, expired), (std::vector<std::int64_t>{4, 2, 9}));
  EXPECT_TRUE(photos_to_register_again(Pass::second, expired).empty());
  EXPECT_TRUE(photos_to_register_again(Pass::first, {}).empty());
}

TEST(ProofUploads, ConfirmOutcomes) {
  // Photo "a" is answered twice and the first answer counts, the opposite of find_slots, where the
  // later entry wins. The escapes in "f" are left alone by the raw string and decoded by the JSON
  // reader, so real control characters reach confirm_outcome.
  const auto albums = read_ok<PhotoReadyList>(
      R"({"photos":[["a","ready",[["zoom","jpeg"]]],["b","pending",[]],["c","sent",[]],)"
      R"(["d","pending",[["thumb","jpeg"],["zoom","avif"]]],["a","pending",[]],["e","READY",[]],)"
      R"(["f","x",[["th\u202Eumb","j\npeg"]]]]})");
  struct Case {
    const char* photo;
    const char* failure;  // null: confirmed
  };
  // For albums only the exact status "ready" confirms. Otherwise the text lists what is missing as
  // kind and format, joined by commas, and an empty list leaves the bare prefix. A photo with no
  // answer gets a text of its own.
  const Case album_cases[] = {
      {"a", nullptr},  // ready despite what it lacks; the first of two answers
      {"b", "máy chủ thiếu biến thể: "},
      {"c", "máy chủ thiếu biến thể: "},  // "sent" confirms finals only
      {"d", "máy chủ thiếu biến thể: thumb jpeg, zoom avif"},
      {"e", "máy chủ thiếu biến thể: "},
      {"f", "máy chủ thiếu biến thể: thumb jpeg"},  // the service's controls do not reach the text
      {"z", "máy chủ không xác nhận ảnh"},
  };
  for (const auto& c : album_cases) {
    // error() is read only when r holds no value, and both sides become text so that a mismatch
    // prints the reason along with the photo.
    auto r = confirm_outcome(albums.photos, c.photo);
    EXPECT_EQ(r ? std::string("confirmed") : r.error(), c.failure ? c.failure : "confirmed") << c.photo;
  }
  const auto finals = read_ok<FinalReadyList>(
      R"({"photos":[["a",1,"ready",[["zoom","jpeg"]]],["b",1,"sent",[]],["c",1,"sent",[["zoom","jpeg"]]],)"
      R"(["d",2,"pending",[]]]})");
  // A final is also confirmed by "sent", but only with nothing missing: "b" passes and "c" fails
  // on its zoom jpeg, while "ready" passes for "a" despite the same gap.
  const Case final_cases[] = {
      {"a", nullptr},
      {"b", nullptr},
      {"c", "máy chủ thiếu biến thể: zoom jpeg"},
      {"d", "máy chủ thiếu biến thể: "},
      {"", "máy chủ không xác nhận ảnh"},
  };
  for (const auto& c : final_cases) {
    auto r = confirm_outcome(finals.photos, c.photo);
    EXPECT_EQ(r ? std::string("confirmed") : r.error(), c.failure ? c.failure : "confirmed") << c.photo;
  }
}

TEST(ProofUploads, TicketMethodAndHeaders) {
  for (const char* method : {"PUT", "put", "pUt"}) EXPECT_TRUE(ticket_method_allowed({method, "u", {}, 0})) << method;
  // Case is ignored for ASCII letters only and the whole word must match: the last entry holds a
  // two-byte UTF-8 letter in place of U and is refused.
  for (const char* method : {"POST", "PUTS", "", "P\xC3\x9BT"})
    EXPECT_FALSE(ticket_method_allowed({method, "u", {}, 0})) << method;

  struct Case {
    UploadHeaders headers;
    const char* content_type;  // null: refused
  };
  // A ticket may carry no header at all or a single Content-Type naming jpeg or avif. The value is
  // compared whole apart from case, so one trailing space is enough to refuse it.
  const std::vector<Case> cases = {
      {{}, ""},
      {{{"Content-Type", "image/jpeg"}}, "image/jpeg"},
      // Accepted in any case and sent unchanged.
      {{{"CONTENT-TYPE", "IMAGE/AVIF"}}, "IMAGE/AVIF"},
      {{{"Content-Type", "image/png"}}, nullptr},
      {{{"Content-Type", "image/jpeg "}}, nullptr},
      {{{"Authorization", "image/jpeg"}}, nullptr},
      // Two spellings of the name are two entries, and a second entry is refused.
      {{{"Content-Type", "image/jpeg"}, {"content-type", "image/jpeg"}}, nullptr},
      {{{"Content-Type", "image/jpeg"}, {"X-Extra", "1"}}, nullptr},
  };
  for (const auto& c : cases) {
    auto r = ticket_content_type({"PUT", "u", c.headers, 0});
    if (c.content_type == nullptr) {
      ASSERT_FALSE(r.has_value()) << c.headers.size();
      EXPECT_EQ(r.error(), TicketFault::headers);
    } else {
      ASSERT_TRUE(r.has_value()) << c.headers.size();
      EXPECT_EQ(r->value_or(""), c.content_type);
      // value_or gives the same empty text for a missing type and an empty one, so this check
      // tells them apart: a type is present exactly when the ticket had a header.
      EXPECT_EQ(r->has_value(), !c.headers.empty());
    }
  }
  // The ticket read from a reply, as the service may send it.
  const Upload twice =
      ticket_of(R"({"method":"PUT","url":"u","headers":{"Content-Type":"image/jpeg","content-type":"image/jpeg"}})");
  // The two spellings survive reading as two entries and are refused for that, though both values
  // are allowed. The same spelling twice would have merged into one entry while being read.
  EXPECT_EQ(ticket_content_type(twice), std::unexpected(TicketFault::headers));
  EXPECT_EQ(ticket_fault_text(TicketFault::method), "vé tải lên dùng phương thức lạ");
  EXPECT_EQ(ticket_fault_text(TicketFault::address), "vé tải lên không thuộc máy chủ đã ghép đôi");
  EXPECT_EQ(ticket_fault_text(TicketFault::headers), "vé tải lên có header ngoài danh sách cho phép");
}
