// The address rules of the proofing client: what may be paired with, which
// tickets and guest links the server may hand out, invite codes, delivery
// links and the package catalogue.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cloud/proof/client/addresses.hpp"

namespace {

using namespace marlun::proof;
using Kind = CloudError::Kind;

// The refusal for text that does parse as an address but breaks a rule: another scheme, http to a
// host that is not loopback, user info, a query or a fragment.
constexpr const char* kScheme =
    "địa chỉ máy chủ phải là https://…, hoặc http://127.0.0.1 / http://localhost khi chạy thử";
constexpr const char* kNotUrl = "địa chỉ máy chủ không hợp lệ";

TEST(ProofServerUrl, AcceptsHttpsAndLoopbackHttpOnly) {
  struct Case {
    const char* typed;
    std::optional<std::string> accepted;  // none: refused with `message`
    // Looked at only when `accepted` is none, so accepted rows leave it empty.
    const char* message;
  };
  const Case cases[] = {
      {"  https://proof.example.vn/// ", "https://proof.example.vn", ""},
      {"https://", std::nullopt, kNotUrl},
      {"proof.example.vn", std::nullopt, kNotUrl},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", ""},
      {"http://localhost:3000/p/", "http://localhost:3000/p", ""},
      // The parser reads the short form as 127.0.0.1; the text stays as typed.
      {"http://127.1:9000", "http://127.1:9000", ""},
      {"http://192.168.1.5", std::nullopt, kScheme},
      {"http://[::1]:8080", std::nullopt, kScheme},
      {"HTTPS://Proof.Example.VN", "HTTPS://Proof.Example.VN", ""},
      {"https://proof.example.vn/?", std::nullopt, kScheme},
      {"https://proof.example.vn/?a=1", std::nullopt, kScheme},
      {"https://proof.example.vn/#", std::nullopt, kScheme},
      {"https://user@proof.example.vn", std::nullopt, kScheme},
      {"https://:pw@proof.example.vn", std::nullopt, kScheme},
      {"ftp://proof.example.vn", std::nullopt, kScheme},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    auto got = validate_proof_server_url(c.typed);
    if (c.accepted) {
      // Must be fatal, since the next line reads the value, which a refused result does not hold.
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_EQ(*got, *c.accepted);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), CloudError::invalid_data(c.message));
    }
  }
}

// The defaults make a ticket that passes the method and header rules, so a row that gives only a
// URL tests the address alone. Passing {} for the headers means a ticket with no headers, not the
// default one.
Upload ticket(std::string url, std::string method = "PUT", UploadHeaders headers = {{"Content-Type", "image/jpeg"}}) {
  return Upload{std::move(method), std::move(url), std::move(headers), 0};
}

// The ticket's URL is parsed and its origin compared with the server's, so :443 equals no port
// under https, and 127.1 equals 127.0.0.1. The path must then be the server's own base path, the
// uploads path and exactly one more segment. An accepted ticket yields its content type, or none
// if it has no such header.
TEST(ProofUploadTicket, OnlyPutToOneSegmentUnderTheServersUploadsPath) {
  constexpr const char* kMethod = "vé tải lên dùng phương thức lạ";
  constexpr const char* kAddress = "vé tải lên không thuộc máy chủ đã ghép đôi";
  constexpr const char* kHeaders = "vé tải lên có header ngoài danh sách cho phép";
  struct Case {
    const char* server;
    Upload ticket;
    const char* refusal;  // empty: accepted
    // The content type an accepted ticket must yield. It is last and has a default, so most rows
    // leave it out; the row without headers sets it to none.
    std::optional<std::string> type = "image/jpeg";
  };
  // The parser resolves "uploads/../../albums" to /api/v1/albums before the path is compared,
  // which puts it outside the uploads path. A server paired under /p accepts only tickets under
  // /p. "pUt" passes because the method is compared without case, and "IMAGE/JPEG" is allowed and
  // returned in the case it was sent.
  const Case cases[] = {
      {"https://h.vn", ticket("https://h.vn/api/v1/studio/uploads/t1"), ""},
      {"https://h.vn", ticket("https://h.vn:443/api/v1/studio/uploads/t1"), ""},
      {"https://h.vn", ticket("https://h.vn:8443/api/v1/studio/uploads/t1"), kAddress},
      {"https://h.vn", ticket("https://other.vn/api/v1/studio/uploads/t1"), kAddress},
      {"https://h.vn", ticket("http://h.vn/api/v1/studio/uploads/t1"), kAddress},
      {"https://h.vn", ticket("https://h.vn/api/v1/studio/uploads/"), kAddress},
      {"https://h.vn", ticket("https://h.vn/api/v1/studio/uploads/a/b"), kAddress},
      {"https://h.vn", ticket("https://h.vn/api/v1/studio/uploads/t1?sig=x"), kAddress},
      {"https://h.vn", ticket("https://h.vn/api/v1/studio/uploads/t1#f"), kAddress},
      {"https://h.vn", ticket("https://u@h.vn/api/v1/studio/uploads/t1"), kAddress},
      {"https://h.vn", ticket("https://h.vn/api/v1/studio/uploads/../../albums"), kAddress},
      {"https://h.vn", ticket("https://h.vn/other/t1"), kAddress},
      {"https://h.vn", ticket("not a url"), kAddress},
      {"https://h.vn/p/", ticket("https://h.vn/p/api/v1/studio/uploads/t1"), ""},
      {"https://h.vn/p", ticket("https://h.vn/api/v1/studio/uploads/t1"), kAddress},
      {"https://H.VN", ticket("https://h.vn/api/v1/studio/uploads/t1"), ""},
      {"http://127.1:9", ticket("http://127.0.0.1:9/api/v1/studio/uploads/t1"), ""},
      {"https://h.vn", ticket("https://h.vn/api/v1/studio/uploads/t1", "pUt"), ""},
      {"https://h.vn", ticket("https://h.vn/api/v1/studio/uploads/t1", "POST"), kMethod},
      // The method is judged first, then the address, then the headers.
      {"https://h.vn", ticket("https://other.vn/x", "POST", {{"X", "y"}}), kMethod},
      {"https://h.vn", ticket("https://other.vn/x", "PUT", {{"X", "y"}}), kAddress},
      {"https://h.vn", ticket("https://h.vn/api/v1/studio/uploads/t1", "PUT", {}), "", std::nullopt},
      {"https://h.vn", ticket("https://h.vn/api/v1/studio/uploads/t1", "PUT", {{"content-type", "IMAGE/JPEG"}}), "",
       "IMAGE/JPEG"},
      {"https://h.vn", ticket("https://h.vn/api/v1/studio/uploads/t1", "PUT", {{"Content-Type", "image/avif"}}), "",
       "image/avif"},
      {"https://h.vn", ticket("https://h.vn/api/v1/studio/uploads/t1", "PUT", {{"Content-Type", "image/png"}}),
       kHeaders},
      {"https://h.vn",
       ticket("https://h.vn/api/v1/studio/uploads/t1", "PUT", {{"Content-Type", "image/jpeg"}, {"X-A", "1"}}),
       kHeaders},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " " + c.ticket.method + " " + c.ticket.url);
    auto got = validate_upload_ticket(c.server, c.ticket);
    if (*c.refusal == '\0') {
      ASSERT_TRUE(got) << got.error().display();
      // Both sides are optionals, so a ticket without headers must yield none and not an empty
      // string.
      EXPECT_EQ(*got, c.type);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), CloudError::untrusted_address(c.refusal));
    }
  }
}

// A link passes when it has the paired server's origin, that server's base path, "/g/" and a slug
// of exactly 22 letters, digits, "-" or "_", with nothing after it.
TEST(ProofGuestLink, TwentyTwoCharacterSlugOnThePairedServer) {
  const std::string slug(22, 'a');
  struct Case {
    std::string server;
    std::string link;
    // The slug the caller already knows. With none, only the form of the link is judged; with one,
    // the link must carry that same slug, so 22 times "b" is refused against a link ending in 22
    // times "a".
    std::optional<std::string> expected;
    bool ok;
  };
  // The row with 21 letters and a "." has the right length, so the character alone is what refuses
  // it.
  const Case cases[] = {
      {"https://h.vn", "https://h.vn/g/" + slug, std::nullopt, true},
      {"https://h.vn", "https://h.vn/g/" + slug, slug, true},
      {"https://h.vn", "https://h.vn/g/" + slug, std::string(22, 'b'), false},
      {"https://h.vn", "https://h.vn/g/" + std::string(21, 'a'), std::nullopt, false},
      {"https://h.vn", "https://h.vn/g/" + std::string(23, 'a'), std::nullopt, false},
      {"https://h.vn", "https://h.vn/g/" + std::string(21, 'a') + ".", std::nullopt, false},
      {"https://h.vn", "https://h.vn/g/Ab-_0123456789abcdefgh", std::nullopt, true},
      {"https://h.vn", "https://h.vn:444/g/" + slug, std::nullopt, false},
      {"https://h.vn", "https://evil.vn/g/" + slug, std::nullopt, false},
      {"https://h.vn", "https://h.vn/x/g/" + slug, std::nullopt, false},
      {"https://h.vn", "https://h.vn/g/" + slug + "?x", std::nullopt, false},
      {"https://h.vn/p/", "https://h.vn/p/g/" + slug, std::nullopt, true},
      {"https://h.vn/p", "https://h.vn/g/" + slug, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    auto got = validate_guest_link(c.server, c.link, c.expected);
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().display();
      // These links are already in the form the parser writes, so they come back unchanged; the
      // check after the loop covers one that is not.
      EXPECT_EQ(*got, c.link);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), CloudError::untrusted_address("link khách không thuộc máy chủ đã ghép đôi"));
    }
  }
  // The link comes back as the parser writes it.
  EXPECT_EQ(validate_guest_link("https://h.vn", "HTTPS://H.VN:443/g/" + slug).value(), "https://h.vn/g/" + slug);
}

// Blanks and hyphens may stand anywhere and are dropped before counting: "qxm-2345 6789-abcd
// efgh-jkmn" becomes QXM and 20 characters. Upper-casing follows Unicode and can lengthen the
// text, so the count must be taken after it.
TEST(ProofInviteCode, JudgedAfterBlanksHyphensAndCaseAreFolded) {
  struct Case {
    const char* typed;
    bool ok;
  };
  // 20 characters after the prefix: "23456789ABCDEFGHJKMN".
  const Case cases[] = {
      {"QXM23456789ABCDEFGHJKMN", true},
      {"qxm-2345 6789-abcd efgh-jkmn", true},
      {"QXM2345678OABCDEFGHJKMN", true},   // O reads as 0
      {"QXM2345678IABCDEFGHJKML", true},   // I and L read as 1
      {"QXM2345678UABCDEFGHJKMN", false},  // U is never in a code
      {"QXM", false},
      {"QXM23456789ABCDEFGHJKM", false},    // 19 after the prefix
      {"QXM23456789ABCDEFGHJKMNP", false},  // 21
      {"QXN23456789ABCDEFGHJKMN", false},
      {"QXM23456789ABCDEFGH_KMN", false},
      {"\u3000QXM23456789ABCDEFGHJKMN\u00a0", true},  // Unicode white space
      {"QXM23456789ABCDEFGHJKM\u00e9", false},
      {"QXM23456789ABCDEFGHJKM\u00df", false},  // "ß" folds to two letters: 21
      {"QXM23456789ABCDEFGHJK\u00df", true},    // and here to the last two
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(is_invite_code(c.typed), c.ok);
  }
}

// This is form encoding: a space becomes "+" and "~" is escaped, while "*", "-", "." and "_" stay
// as they are. Escaping "/" keeps an id inside its one path segment.
TEST(ProofPathSegment, FormEncodesEveryByteButTheSafeOnes) {
  EXPECT_EQ(encode_path_segment("a b/c"), "a+b%2Fc");
  EXPECT_EQ(encode_path_segment("~*-._=Az09"), "%7E*-._%3DAz09");
  // One letter of three UTF-8 bytes gives three escapes, since the encoding works on bytes.
  EXPECT_EQ(encode_path_segment("ả"), "%E1%BA%A3");
  EXPECT_EQ(encode_path_segment(""), "");
}

TEST(ProofErrorClass, OnlyTheExactQuotaCodesOfAServerError) {
  EXPECT_EQ(classify_proof_error_code(CloudError::proof_server("quota_bytes", "m", 403)), ProofErrorClass::QuotaBytes);
  EXPECT_EQ(classify_proof_error_code(CloudError::proof_server("quota_albums", "m", 403)),
            ProofErrorClass::QuotaAlbums);
  EXPECT_EQ(classify_proof_error_code(CloudError::proof_server("quota_studio", "m", 403)),
            ProofErrorClass::QuotaStudio);
  // Codes are compared with case, and text that merely looks like a code in a network error gives
  // no class.
  EXPECT_EQ(classify_proof_error_code(CloudError::proof_server("QUOTA_BYTES", "m", 403)), std::nullopt);
  EXPECT_EQ(classify_proof_error_code(CloudError::network("quota_bytes")), std::nullopt);
}

// The parser lower-cases the host and drops https's default port before the comparison, so
// "DRIVE.Google.com" and ":443" pass. A host with a final dot is a different host. Unlike a server
// address, a delivery link may carry a query and a fragment.
TEST(ProofDeliveryLink, HttpsOnTheDriveWebHostWithoutPortOrUser) {
  const std::string host = "drive.google.com";
  struct Case {
    const char* link;
    bool ok;
  };
  const Case cases[] = {
      {"https://drive.google.com/drive/folders/abc?usp=x#y", true},
      {"https://DRIVE.Google.com/x", true},
      {"https://drive.google.com:443/x", true},
      {"https://drive.google.com:8443/x", false},
      {"http://drive.google.com/x", false},
      {"https://u:p@drive.google.com/x", false},
      {"https://drive.google.com./x", false},
      {"https://docs.google.com/x", false},
      {"not a link", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    auto got = validate_delivery_link(c.link, host);
    EXPECT_EQ(got.has_value(), c.ok);
    // The presence check above does not stop the test, so the error is read only where there is
    // one.
    if (!got) {
      EXPECT_EQ(got.error(), CloudError::invalid_data("link giao file phải là https://drive.google.com/…"));
    }
  }
}

TEST(ProofPackages, TierRulesInOrder) {
  // The defaults are valid, so each row spoils only the part it names.
  const auto tier = [](std::string id, std::string name = "Gói", std::int64_t price = 1000, std::int64_t count = 10) {
    return PackageTier{std::move(id), std::move(name), price, count};
  };
  const std::string forty(40 * 2, 'x');
  std::string vietnamese;
  // The letter takes several bytes in UTF-8, so forty of them pass the limit only if characters
  // are counted, not bytes.
  for (int i = 0; i < 40; ++i) vietnamese += "ạ";
  struct Case {
    std::vector<PackageTier> tiers;
    // The text of the first rule broken, or none when the whole list is accepted.
    std::optional<std::string> fault;
  };
  std::vector<PackageTier> eight;
  for (int i = 1; i <= 8; ++i) eight.push_back(tier("p" + std::to_string(i)));
  std::vector<PackageTier> nine = eight;
  // The list now breaks two rules, nine tiers and the id "p0". The expected text names the number
  // of tiers, which shows that it is judged before the ids.
  nine.insert(nine.begin(), tier("p0"));
  // Ids may come in any order and leave gaps, as p5 before p2 shows. Names are trimmed before they
  // are counted. The bounds are inclusive: a price from 0 to 10,000,000,000 and a count from 1 to
  // 5000.
  const Case cases[] = {
      {{}, std::nullopt},
      {eight, std::nullopt},
      {nine, "tối đa 8 gói"},
      {{tier("p5"), tier("p2")}, std::nullopt},
      {{tier("p0")}, "mã gói phải là p1…p8 và không trùng"},
      {{tier("p9")}, "mã gói phải là p1…p8 và không trùng"},
      {{tier("P1")}, "mã gói phải là p1…p8 và không trùng"},
      {{tier("p10")}, "mã gói phải là p1…p8 và không trùng"},
      {{tier("p")}, "mã gói phải là p1…p8 và không trùng"},
      {{tier("p1"), tier("p1")}, "mã gói phải là p1…p8 và không trùng"},
      {{tier("p1", vietnamese)}, std::nullopt},
      {{tier("p1", vietnamese + "ạ")}, "tên gói 1–40 ký tự"},
      {{tier("p1", "  " + vietnamese + "\t")}, std::nullopt},
      {{tier("p1", "   ")}, "tên gói 1–40 ký tự"},
      {{tier("p1", "Gói", 10'000'000'000)}, std::nullopt},
      {{tier("p1", "Gói", 10'000'000'001)}, "giá hoặc số ảnh của gói không hợp lệ"},
      {{tier("p1", "Gói", -1)}, "giá hoặc số ảnh của gói không hợp lệ"},
      {{tier("p1", "Gói", 0, 0)}, "giá hoặc số ảnh của gói không hợp lệ"},
      {{tier("p1", "Gói", 0, 1)}, std::nullopt},
      {{tier("p1", "Gói", 0, 5000)}, std::nullopt},
      {{tier("p1", "Gói", 0, 5001)}, "giá hoặc số ảnh của gói không hợp lệ"},
      {{tier("p1", "Gói", 0, -3)}, "giá hoặc số ảnh của gói không hợp lệ"},
  };
  for (const Case& c : cases) {
    // The empty list is a valid row, and calling front() on it would be undefined, hence the test
    // of the size.
    SCOPED_TRACE(c.tiers.size() ? c.tiers.front().id + " " + c.tiers.front().name : "empty");
    EXPECT_EQ(validate_proof_packages(c.tiers), c.fault);
  }
}

}  // namespace
