// The item routes through the running server: URLs downloaded from a
// scripted peer on 127.0.0.1 (let through only by the test's rule) into the
// download folder and handed to the host with their cleaned metadata, in the
// order asked; the batch's limits; folder creation and reveal with their
// edge cases; the token judged before any body is read.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "collect/items.hpp"
#include "collect/server.hpp"
#include "core/base/base64.hpp"
#include "core/base/sha256.hpp"
#include "core/base/threads.hpp"
#include "core/json/value.hpp"
#include "tests/collect/extension_server.hpp"
#include "tests/collect/fake_host.hpp"
#include "tests/support/fakes/http_fake.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::collect {
namespace item_routes {

using testing::fakes::CannedReply;
using testing::fakes::RecordedRequest;

// Only the leading signature bytes are real; the 40 filler bytes make neither picture decodable.
// That is enough here, because the server tells the type from the first bytes. The explicit
// lengths are byte counts: 4 + 40 gives 44 bytes for the JPEG, 8 + 40 gives 48 for the PNG.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(40, 'j');
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(40, 'p');

// One reply as the tests see it. The raw text is kept for checks on the headers or on an interim
// answer, and status stays 0 when nothing usable came back.
struct Answer {
  int status = 0;
  std::string raw;
  json::Value body;
};

// The order of the members matters: they are destroyed in reverse, so the handle goes before the
// host, the threads and the temporary folder declared above it.
struct Server {
  testing::TempDir dir;
  Threads threads;
  std::shared_ptr<testing::FakeCollectHost> host = std::make_shared<testing::FakeCollectHost>();
  std::optional<CollectHandle> handle;
  // Initialised from dir, so it has to be declared after it. The accented name with a blank takes
  // every save through a non-ASCII path.
  std::filesystem::path downloads = dir / "Tải về";

  Server() {
    host->save_into(downloads);
    CollectConfig config = extension_config(dir);
    config.port_count = 1;
    // Opens loopback and no other local range: the probe test runs with this flag set and still
    // gets "blocked: local/private network address" for 10.0.0.1.
    config.fetch_loopback = true;
    auto started = start_collect_server(config, host, threads);
    // ASSERT_ macros return from the function, which a constructor cannot do with them, so a
    // failed start is reported with EXPECT_ and leaves handle empty. post needs the handle to be
    // set.
    EXPECT_TRUE(started) << started.error().text;
    if (started) handle.emplace(std::move(*started));
  }
  // Writes the request by hand and sends it in one piece. extra is pasted in between two headers,
  // so it must be whole header lines, each ending in CRLF. Content-Length comes from body.size(),
  // which counts bytes, as accented bodies need.
  Answer post(std::string_view path, std::string_view body, std::string_view token = kToken,
              std::string_view extra = "") {
    const std::string raw =
        testing::exchange(handle->port(),
                          fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n"
                                      "Authorization: Bearer {}\r\n{}Content-Length: {}\r\n\r\n{}",
                                      path, handle->port(), kExtension, token, extra, body.size(), body))
            .value_or("");
    Answer a;
    a.raw = raw;
    // "HTTP/1.1 " takes nine characters, so the code is the three from index 9: "HTTP/1.1 404 ..."
    // gives 404. A failed exchange became an empty string above and skips this.
    if (raw.size() > 12) a.status = std::stoi(raw.substr(9, 3));
    // The first blank line ends the headers. If an interim 100 answer came first, status would
    // read 100 and the rest would not parse as JSON, leaving body as it was default-built.
    const std::size_t end = raw.find("\r\n\r\n");
    if (end != std::string::npos)
      if (auto v = json::parse_value(raw.substr(end + 4))) a.body = std::move(*v);
    return a;
  }
};

// Most checks compare whole answers as text, so a changed key order fails them as surely as a
// changed value. The expected texts list the keys of each object alphabetically.
std::string text_of(const json::Value& v) { return json::to_json(v); }

// Six items cover each outcome at once: two saved, one duplicate, and three failures from the
// peer, the rating and the URL scheme.
TEST(CollectItems, UrlsAreSavedAndAddedInTheOrderAskedWithTheirMetadata) {
  Server s;
  testing::fakes::FakeServer peer(s.threads);
  peer.on("GET", "/p/photo.jpg@200w", [](const RecordedRequest&) {
    return CannedReply{200, {{"Content-Type", "image/jpeg"}}, kJpeg};
  });
  // The first item answers only once the second is in the library.
  peer.on("GET", "/slow.png", [host = s.host](const RecordedRequest&) {
    CannedReply r{200, {{"Content-Type", "image/png"}}, kPng, false, std::chrono::milliseconds(20000)};
    // This can turn true only if the second item is fetched and added while the first still waits,
    // so it also proves that downloads overlap. The host is captured as a shared_ptr by value,
    // which keeps it alive for as long as the peer holds the reply, and its list is read under its
    // mutex.
    r.until = [host] {
      std::lock_guard lock(host->mutex);
      return !host->added.empty();
    };
    return r;
  });
  peer.on("GET", "/again.jpg", [](const RecordedRequest&) {
    return CannedReply{200, {{"Content-Type", "image/jpeg"}}, kJpeg};
  });
  // Only the tail of the address is given, since the peer's port is not fixed in the test. The
  // fake then reports the item as the existing number 7, as the sixth result shows.
  s.host->duplicate_of_url = "again.jpg";
  const std::string base = peer.base();
  // The text goes through fmt, so JSON braces are doubled and {0} is the peer's base address. The
  // first item carries the dirt to be cleaned: blanks and a newline around the URL, a control
  // character in a repeated tag, an empty tag and a blank note. The unknown key "extra" must be
  // ignored.
  const std::string body = fmt::format(
      R"({{"items":[{{"url":"  {0}/slow.png\n","title":"Bến Thành","tags":[" a\u0001 ","a"," a\u0001 ","",)"
      R"("b"],"rating":5,"note":"   "}},)"
      R"({{"url":"{0}/p/photo.jpg@200w","pageUrl":"https://page.example/x","vfolderIds":[3,3],"note":"hi"}},)"
      R"({{"url":"{0}/gone.jpg"}},{{"url":"{0}/a.jpg","rating":6}},{{"url":"ftp://x.example/a.jpg"}},)"
      R"({{"url":"{0}/again.jpg","tags":["dup"]}}],"extra":1}})",
      base);
  const Answer a = s.post("/api/v1/items/add-from-urls", body);
  // Failed items do not fail the request: the batch answers 200 and each failure is told in its
  // own result.
  ASSERT_EQ(a.status, 200) << a.raw;
  const json::Array& results = a.body.find("results")->as_array();
  ASSERT_EQ(results.size(), 6u) << a.raw;
  // The slow first item finishes last and still stands first; the address
  // names the file, the title only when it gives no name.
  auto without_id = [](json::Value v) {
    std::erase_if(v.as_object(), [](const json::Member& m) { return m.key == "id"; });
    return text_of(v);
  };
  EXPECT_EQ(without_id(results[0]), fmt::format(R"({{"fileName":"slow.png","ok":true,"url":"{}/slow.png"}})", base));
  EXPECT_EQ(without_id(results[1]),
            fmt::format(R"({{"fileName":"photo.jpg","ok":true,"url":"{}/p/photo.jpg@200w"}})", base));
  // The ids show the order in which items reached the host: the photo got 101 and the slow picture
  // 102, although the results list them the other way round.
  EXPECT_EQ(text_of(*results[0].find("id")), "102");
  EXPECT_EQ(text_of(*results[1].find("id")), "101");
  EXPECT_EQ(text_of(results[2]), fmt::format(R"({{"error":"HTTP 404","ok":false,"url":"{}/gone.jpg"}})", base));
  // The peer has no route for /a.jpg, so a fetch would have given "HTTP 404". Getting the rating
  // text instead shows that the metadata is checked before the download.
  EXPECT_EQ(text_of(results[3]), fmt::format(R"({{"error":"rating must be 0..5","ok":false,"url":"{}/a.jpg"}})", base));
  EXPECT_EQ(text_of(results[4]),
            R"({"error":"unsupported URL scheme 'ftp'","ok":false,"url":"ftp://x.example/a.jpg"})");
  // A duplicate counts as ok and carries the id of the item already in the library, with no
  // fileName because no new file is kept.
  EXPECT_EQ(text_of(results[5]), fmt::format(R"({{"duplicate":true,"id":7,"ok":true,"url":"{}/again.jpg"}})", base));
  // The three counters cover the whole batch: 2 saved, 1 duplicate and 3 failed make the 6 items
  // asked.
  EXPECT_EQ(text_of(*a.body.find("saved")), "2");
  EXPECT_EQ(text_of(*a.body.find("duplicates")), "1");
  EXPECT_EQ(text_of(*a.body.find("failed")), "3");
  EXPECT_EQ(a.body.find("downloadDirCreated"), nullptr);

  // The duplicate's copy is gone; the others stay under their names.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(s.downloads)) names.push_back(e.path().filename().string());
  // directory_iterator promises no order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"photo.jpg", "slow.png"}));

  std::lock_guard lock(s.host->mutex);
  ASSERT_EQ(s.host->added.size(), 2u);
  // The host's list follows completion, not the request, so entries are recognised by their URL
  // and not by their index.
  for (const auto& [path, meta] : s.host->added) {
    if (meta.url.ends_with("/slow.png")) {
      EXPECT_EQ(meta.tags, (std::vector<std::string>{"a", "b"}));
      EXPECT_EQ(meta.title, "Bến Thành");
      EXPECT_EQ(meta.note, std::nullopt);
      EXPECT_EQ(meta.rating, 5);
    } else {
      // Folder ids are passed on as sent, repeats included; only tags are made unique.
      EXPECT_EQ(meta.vfolder_ids, (std::vector<std::int64_t>{3, 3}));
      EXPECT_EQ(meta.page_url, "https://page.example/x");
      EXPECT_EQ(meta.note, "hi");
    }
  }
  // One batch is reported for the whole request. Its second list holds the ids of duplicates; the
  // bookmark test shows the first list holding new ones.
  ASSERT_EQ(s.host->batches.size(), 1u);
  EXPECT_EQ(s.host->batches[0].second, (std::vector<std::int64_t>{7}));
  // The page was the Referer where no referer was given.
  for (const RecordedRequest& r : peer.requests())
    if (r.target == "/p/photo.jpg@200w") {
      EXPECT_EQ(r.header("Referer"), "https://page.example/x");
    }
}

TEST(CollectItems, TheBatchsLimitsAndTheFolderAreCheckedBeforeAnyDownload) {
  Server s;
  // Builds n items whose scheme is refused, so that even a batch of 500 needs no peer and each
  // item still gets an answer.
  auto items = [](std::size_t n) {
    std::string out = R"({"items":[)";
    for (std::size_t i = 0; i < n; ++i) out += std::string(i ? "," : "") + R"({"url":"ftp://x.example/a.jpg"})";
    return out + "]}";
  };
  // Answers are compared by prefix, because the parser adds its own detail after "bad JSON: ". The
  // ratings 256 and -1 already fail as JSON and refuse the whole batch, while a 6 parses and fails
  // only its own item. The last case shows that trailing text is noticed before the empty list.
  struct Case {
    std::string body;
    int status;
    std::string starts;
  } cases[] = {
      {R"({"items":[]})", 400, R"({"error":"no items"})"},
      {items(501), 413, R"({"error":"at most 500 items per request"})"},
      {R"({"items":[{"title":"x"}]})", 400, R"({"error":"bad JSON: missing field `url`)"},
      {R"({"items":[{"url":"a","rating":256}]})", 400, R"({"error":"bad JSON: )"},
      {R"({"items":[{"url":"a","rating":-1}]})", 400, R"({"error":"bad JSON: )"},
      {R"({"items":[{"url":"a","tags":null}]})", 400, R"({"error":"bad JSON: )"},
      {R"({"items":[{"url":"a","url":"b"}]})", 400, R"({"error":"bad JSON: )"},
      {R"({"items":[]} x)", 400, R"({"error":"bad JSON: )"},
  };
  for (const Case& c : cases) {
    const Answer a = s.post("/api/v1/items/add-from-urls", c.body);
    EXPECT_EQ(a.status, c.status) << c.body.substr(0, 80);
    EXPECT_TRUE(text_of(a.body).starts_with(c.starts)) << text_of(a.body);
  }
  // 500 are taken, and every one is answered.
  const Answer full = s.post("/api/v1/items/add-from-urls", items(500));
  ASSERT_EQ(full.status, 200);
  EXPECT_EQ(full.body.find("results")->as_array().size(), 500u);
  EXPECT_EQ(text_of(*full.body.find("failed")), "500");

  // A path inside the temporary folder that was never created, so the request meets a configured
  // folder that is missing. The next step covers having no configured folder at all.
  s.host->download_dir = AutoDownloadDir{(s.dir / "gone").string(), false};
  // The expected text contains a closing parenthesis followed by a quote, which would end a plain
  // raw string early, hence the x delimiter.
  EXPECT_EQ(text_of(s.post("/api/v1/items/add-from-urls", items(1)).body),
            R"x({"error":"download folder not found (check Preferences → Download → Download folder)"})x");
  s.host->download_dir.reset();
  const Answer refused = s.post("/api/v1/items/add-from-urls", items(1));
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(text_of(refused.body), R"({"error":"app not ready"})");
}

TEST(CollectItems, ABodyBeyondThePairingBoundIsReadOnceTheTokenIsKnown) {
  Server s;
  // 100 KiB of blanks around a small body: past the bound of the token-free routes.
  const std::string body = std::string(100 * 1024, ' ') + R"({"ids":[1,2]})";
  // Makes the fake accept the reveal. Left unset, the same route answers 501, as the folder test
  // checks.
  s.host->reveal_answer = true;
  const Answer a = s.post("/api/v1/items/reveal", body);
  EXPECT_EQ(a.status, 200) << a.raw.substr(0, 200);
  EXPECT_EQ(text_of(a.body), R"({"ok":true})");
  EXPECT_EQ(s.host->revealed, (std::vector<std::int64_t>{1, 2}));

  // A wrong token is refused before any body: no interim answer for it.
  const Answer wrong = s.post("/api/v1/items/add-from-urls", R"({"items":[]})", "nope", "Expect: 100-continue\r\n");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.raw.find("100 Continue"), std::string::npos);
  // The token is right here, so the 404 comes from the path alone.
  const Answer unknown = s.post("/api/v1/nowhere", "{}");
  EXPECT_EQ(unknown.status, 404);
}

TEST(CollectItems, FolderNamesAndRevealListsAreCheckedAsTheRoutesSay) {
  Server s;
  s.host->folder_error.reset();
  // Each of these 255 letters takes more than one byte in UTF-8. The name is accepted, and one
  // more plain "a" makes it too long, so the limit counts characters and not bytes.
  const std::string long_name = [] {
    std::string n;
    for (int i = 0; i < 255; ++i) n += "ả";
    return n;
  }();
  // This route takes an object or an array of name and parent, and a missing parent becomes null.
  // Names are trimmed first, so "   " counts as empty. Control characters are refused and not
  // stripped, including U+0085, which lies outside ASCII.
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {R"({"name":"  Mèo  "})", 200, R"({"folder":{"id":42,"name":"Mèo","parentId":null},"ok":true})"},
      {R"(["Chó", 5])", 200, R"({"folder":{"id":42,"name":"Chó","parentId":5},"ok":true})"},
      {R"(["Chó"])", 200, R"({"folder":{"id":42,"name":"Chó","parentId":null},"ok":true})"},
      {R"({"name":"x","other":1})", 200, R"({"folder":{"id":42,"name":"x","parentId":null},"ok":true})"},
      {R"({"name":")" + long_name + R"("})", 200,
       R"({"folder":{"id":42,"name":")" + long_name + R"(","parentId":null},"ok":true})"},
      {R"({"name":")" + long_name + R"(a"})", 400, R"({"error":"folder name is too long or has control characters"})"},
      {R"({"name":"a\tb"})", 400, R"({"error":"folder name is too long or has control characters"})"},
      {R"({"name":"a\u0085b"})", 400, R"({"error":"folder name is too long or has control characters"})"},
      {R"({"name":"   "})", 400, R"({"error":"folder name is empty"})"},
  };
  for (const Case& c : cases) {
    const Answer a = s.post("/api/v1/folders", c.body);
    EXPECT_EQ(a.status, c.status) << c.body.substr(0, 60);
    EXPECT_EQ(text_of(a.body), c.answer) << c.body.substr(0, 60);
  }
  // A fractional parent, a repeated key and a missing name in either form all fail while the body
  // is parsed, before any rule about names applies.
  for (const char* bad : {R"({"name":"x","parentId":1.5})", R"({"name":"a","name":"b"})", "{}", "[]"}) {
    const Answer a = s.post("/api/v1/folders", bad);
    EXPECT_EQ(a.status, 400) << bad;
    EXPECT_TRUE(text_of(a.body).starts_with(R"({"error":"bad JSON: )")) << text_of(a.body);
  }
  // The host's error decides the status: this text, saying that folders are not supported, gives
  // 501.
  s.host->folder_error = "this version of Marlun Studio cannot create folders from the browser";
  EXPECT_EQ(s.post("/api/v1/folders", R"({"name":"x"})").status, 501);
  s.host->folder_error = "not found: vfolder 9";
  EXPECT_EQ(text_of(s.post("/api/v1/folders", R"({"name":"x"})").body), R"({"error":"not found: vfolder 9"})");

  std::string ids = "[";
  // The numbers 0 to 5000 make 5001 ids, which the route refuses with 413.
  for (int i = 0; i < 5001; ++i) ids += std::string(i ? "," : "") + std::to_string(i);
  ids += "]";
  EXPECT_EQ(text_of(s.post("/api/v1/items/reveal", R"({"ids":[]})").body), R"({"error":"no items"})");
  EXPECT_EQ(s.post("/api/v1/items/reveal", R"({"ids":)" + ids + "}").status, 413);
  // The body in array form: the outer array stands for the object and its first element is the id
  // list. It parses, so the 501 comes from the host, whose answer was left unset here.
  const Answer declined = s.post("/api/v1/items/reveal", "[[1]]");
  EXPECT_EQ(declined.status, 501);
  EXPECT_EQ(text_of(declined.body), R"({"error":"this version of the app cannot show items yet"})");
}

// Calls save_url_into_library directly, without HTTP, so errors come back as plain text and not as
// a status with JSON.
TEST(CollectItems, ThePictureSitesSaveTriesFourCandidatesAndAnswersLikeABatch) {
  Server s;
  testing::fakes::FakeServer peer(s.threads);
  peer.on("GET", "/d.jpg", [](const RecordedRequest&) {
    return CannedReply{200, {{"Content-Type", "image/jpeg"}}, kJpeg};
  });
  const std::string b = peer.base();
  ItemMeta meta;
  meta.page_url = "https://pins.example/pin/1";
  meta.title = "Hoa sen";
  // A, B, C fail; D is the fourth kept candidate; E is never tried.
  const std::vector<std::string> candidates{" ",          "",           " " + b + "/a.jpg\n", b + "/b.jpg",
                                            b + "/c.jpg", b + "/d.jpg", b + "/e.jpg"};
  auto reply = save_url_into_library(*s.handle->server(), candidates, "https://pins.example/", meta);
  ASSERT_TRUE(reply) << reply.error();
  std::vector<std::string> asked;
  for (const RecordedRequest& r : peer.requests()) {
    asked.push_back(r.target);
    // The referer passed in wins over meta.page_url, which names a different address on the same
    // site.
    EXPECT_EQ(r.header("Referer"), "https://pins.example/");
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"/a.jpg", "/b.jpg", "/c.jpg", "/d.jpg"}));
  EXPECT_EQ(text_of(*reply->find("saved")), "1");
  const json::Value& result = reply->find("results")->as_array().at(0);
  EXPECT_EQ(result.find("url")->as_string(), b + "/d.jpg");
  EXPECT_EQ(result.find("fileName")->as_string(), "d.jpg");
  {
    // The lock lives only in this block, so it is free again before the saves further down reach
    // the host.
    std::lock_guard lock(s.host->mutex);
    ASSERT_EQ(s.host->added.size(), 1u);
    EXPECT_EQ(s.host->added[0].second.title, "Hoa sen");
    EXPECT_EQ(s.host->added[0].second.page_url, "https://pins.example/pin/1");
  }
  // All four failing: the fourth one's text.
  peer.on("GET", "/d.jpg", [](const RecordedRequest&) { return CannedReply{410, {}, ""}; });
  EXPECT_EQ(save_url_into_library(*s.handle->server(), candidates, "", meta).error(), "HTTP 410");
  EXPECT_EQ(save_url_into_library(*s.handle->server(), {" ", ""}, "", meta).error(), "no url");
  s.host->duplicate_of_url = "/f.jpg";
  peer.on("GET", "/f.jpg", [](const RecordedRequest&) {
    return CannedReply{200, {{"Content-Type", "image/jpeg"}}, kJpeg};
  });
  auto dup = save_url_into_library(*s.handle->server(), {b + "/f.jpg"}, "", meta);
  ASSERT_TRUE(dup);
  EXPECT_EQ(text_of(*dup), fmt::format(R"({{"duplicates":1,"failed":0,"results":[{{"duplicate":true,"id":7,"ok":true,)"
                                       R"("url":"{}/f.jpg"}}],"saved":0}})",
                                       b));
  // With no download folder set, the call fails as a whole, although the peer would still serve
  // the file.
  s.host->download_dir.reset();
  EXPECT_EQ(save_url_into_library(*s.handle->server(), {b + "/f.jpg"}, "", meta).error(), "app not ready");
}

TEST(CollectItems, InlineDataIsDecodedStrictlyAndSavedUnderItsName) {
  Server s;
  auto b64 = [](std::string_view bytes) { return base64_encode(bytes); };
  const std::string png = b64(kPng);
  // The saving cases share one server, so their ids run 101, 102, 103; a new saving case placed
  // between them would shift the later ones. The first shows the data prefix removed, the type
  // read despite its capitals and parameter, and the title naming the file. Its sourceUrl with a
  // capital scheme is passed over in favour of the page address.
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {R"({"dataBase64":"data:image/png;base64,)" + png +
           R"(","mime":"Image/PNG; x=1","title":"Ảnh dán",)"
           R"("sourceUrl":"HTTPS://no.example/x","pageUrl":"https://page.example/"})",
       200,
       R"({"duplicates":0,"failed":0,"results":[{"fileName":"Ảnh dán.png","id":101,"ok":true,"url":"https://page.example/"}],"saved":1})"},
      {R"({"dataBase64":")" + png + R"(","mime":"image/png","name":"","sourceUrl":"https://img.example/a"})", 200,
       R"({"duplicates":0,"failed":0,"results":[{"fileName":"image.png","id":102,"ok":true,"url":"https://img.example/a"}],"saved":1})"},
      {R"({"dataBase64":")" + png + R"(","mime":"image/png"})", 200,
       R"({"duplicates":0,"failed":0,"results":[{"fileName":"pasted.png","id":103,"ok":true,"url":""}],"saved":1})"},
      {R"({"dataBase64":")" + png + R"(","mime":"text/html"})", 415, R"({"error":"not an image or video"})"},
      {R"({"dataBase64":"QUJD REVG","mime":"image/png"})", 400, R"({"error":"bad base64: invalid length 9"})"},
      {R"({"dataBase64":"QUJD\nREVG","mime":"image/png"})", 400, R"({"error":"bad base64: invalid length 9"})"},
      {R"({"dataBase64":"QUI","mime":"image/png"})", 400, R"({"error":"bad base64: invalid length 3"})"},
      {R"({"dataBase64":"QUJ=","mime":"image/png"})", 400,
       R"({"error":"bad base64: non-zero trailing bits at offset 2"})"},
      {R"({"dataBase64":"QU=D","mime":"image/png"})", 400, R"({"error":"bad base64: invalid padding at offset 3"})"},
      {R"({"dataBase64":"","mime":"image/png"})", 200,
       R"({"duplicates":0,"failed":1,"results":[{"error":"empty file","ok":false,"url":""}],"saved":0})"},
      {R"({"dataBase64":")" + png + R"(","mime":"image/png","rating":9})", 400, R"({"error":"rating must be 0..5"})"},
      {R"({"mime":"image/png"})", 400, R"({"error":"bad JSON: missing field `dataBase64` at line 1 column 20"})"},
  };
  // Malformed base64 and a bad rating refuse the request with 400, but empty data is a failed item
  // inside a 200 answer. "QUJD REVG" shows that blanks are counted and not skipped: nine
  // characters are not a multiple of four.
  for (const Case& c : cases) {
    const Answer a = s.post("/api/v1/items/add-from-data", c.body);
    EXPECT_EQ(a.status, c.status) << c.body.substr(0, 80);
    EXPECT_EQ(text_of(a.body), c.answer) << c.body.substr(0, 80);
  }
  EXPECT_EQ(testing::read_file(s.downloads / "pasted.png"), kPng);
  // Each request, whether it saved or failed, must have given back the bytes it reserved; a leak
  // would slowly use up the shared budget.
  EXPECT_EQ(s.handle->server()->fetch.in_flight_bytes->load(), 0u);
  // A body past the budget is refused before it is decoded.
  s.handle->server()->fetch.in_flight_budget = 8;
  EXPECT_EQ(s.post("/api/v1/items/add-from-data", R"({"dataBase64":")" + png + R"(","mime":"image/png"})").status, 503);
}

TEST(CollectItems, TheBodiesAreObjectsOnlyNeverArraysOfTheirValues) {
  Server s;
  // The reported column counts the characters consumed before the offending value. In the first
  // body the inner array follows ten characters, and a body that is itself an array gives 0.
  struct Case {
    std::string path;
    std::string body;
    std::string answer;
  };
  // Every one of these would have been read field by field in declared order.
  const std::vector<Case> cases = {
      {"/api/v1/items/add-from-urls", R"({"items":[["https://img.example/a.jpg"]]})",
       R"({"error":"bad JSON: invalid type: sequence, expected struct UrlItem at line 1 column 10"})"},
      {"/api/v1/items/add-from-data", R"(["AAAA","image/png"])",
       R"({"error":"bad JSON: invalid type: sequence, expected struct DataBody at line 1 column 0"})"},
      {"/api/v1/items/add-bookmark", R"(["https://page.example/"])",
       R"({"error":"bad JSON: invalid type: sequence, expected struct BookmarkBody at line 1 column 0"})"},
  };
  for (const Case& c : cases) {
    const Answer a = s.post(c.path, c.body);
    EXPECT_EQ(a.status, 400) << c.path;
    EXPECT_EQ(text_of(a.body), c.answer) << c.path;
  }
  EXPECT_TRUE(s.host->added.empty());
  EXPECT_TRUE(s.host->bookmarks.empty());
}

// Each route asks the host about the item's folders before it fetches or
// saves anything: a refused item leaves no file, reaches no peer and is
// never handed over to become an item.
TEST(CollectItems, AnItemTheHostRefusesForItsFoldersIsRefusedBeforeAnythingIsFetchedOrSaved) {
  Server s;
  // Only folder 3 is locked. The first case asks for folders 1 and 3, so one locked folder is
  // enough to refuse an item.
  s.host->locked_folders = {3};
  testing::fakes::FakeServer peer(s.threads);
  peer.on("GET", "/a.jpg", [](const RecordedRequest&) {
    return CannedReply{200, {{"Content-Type", "image/jpeg"}}, kJpeg};
  });
  const std::string b = peer.base();
  const std::string refused = R"("error":"folder is locked","ok":false)";
  // The batch and the inline data report the refusal inside a 200 answer, while a bookmark, being
  // a single item, is refused with 409.
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"/api/v1/items/add-from-urls", R"({"items":[{"url":")" + b + R"(/a.jpg","vfolderIds":[1,3]}]})", 200,
       R"({"duplicates":0,"failed":1,"results":[{)" + refused + R"(,"url":")" + b + R"(/a.jpg"}],"saved":0})"},
      {"/api/v1/items/add-from-data",
       R"({"dataBase64":")" + base64_encode(kPng) +
           R"(","mime":"image/png","pageUrl":"https://p.example/","vfolderIds":[3]})",
       200, R"({"duplicates":0,"failed":1,"results":[{)" + refused + R"(,"url":"https://p.example/"}],"saved":0})"},
      {"/api/v1/items/add-bookmark", R"({"url":"https://news.example/","cover":")" + b + R"(/a.jpg","vfolderIds":[3]})",
       409, R"({"error":"folder is locked"})"},
  };
  for (const Case& c : cases) {
    const Answer a = s.post(c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.path;
    EXPECT_EQ(text_of(a.body), c.answer) << c.path;
  }
  ItemMeta meta;
  meta.vfolder_ids = {3};
  EXPECT_EQ(save_url_into_library(*s.handle->server(), {b + "/a.jpg"}, "", meta).error(), "folder is locked");

  // The peer serves /a.jpg, so a fetch would have been recorded here. That includes the bookmark's
  // cover, which must not be asked for either.
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_TRUE(std::filesystem::is_empty(s.downloads));
  std::lock_guard lock(s.host->mutex);
  EXPECT_TRUE(s.host->checked.empty());
  EXPECT_TRUE(s.host->added.empty());
  EXPECT_TRUE(s.host->bookmarks.empty());
}

TEST(Base64Strict, DecodesPaddedTextAndRefusesEveryOtherForm) {
  // Covers the last group with two, one and no padding signs. "+/+/" is the values 62, 63, 62, 63,
  // whose 24 bits are FB FF BF, so it uses the two symbols in which the standard and URL-safe
  // alphabets differ.
  const std::pair<std::string_view, std::string_view> good[] = {
      {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg==", "foob"}, {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& [text, bytes] : good) {
    auto got = base64_decode_strict(text);
    ASSERT_TRUE(got) << text << ": " << got.error();
    EXPECT_EQ(std::string(got->begin(), got->end()), bytes) << text;
  }
  // The length is judged first, then the characters and padding. In "Zh==" the h is 33, binary
  // 100001, and only its top two bits belong to the byte; the leftover 0001 must be zero, as it is
  // for g, which is 32. Padding may stand only at the very end, so two padded texts joined
  // together are refused.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"Zg", "invalid length 2"},
      {"Zg=", "invalid length 3"},
      {"Zh==", "non-zero trailing bits at offset 1"},
      {"Zm9=", "non-zero trailing bits at offset 2"},
      {"Z===", "invalid padding at offset 1"},
      {"Zg==Zg==", "invalid padding at offset 2"},
      {"Zm 9", "invalid character at offset 2"},
      {"Zm-_", "invalid character at offset 2"},
      {"=Zm9", "invalid padding at offset 0"},
  };
  for (const auto& [text, why] : bad) EXPECT_EQ(base64_decode_strict(text).error(), why) << text;
}

TEST(CollectItems, AProbeTellsTheMediaTypeFromTheHeaderOrTheFirstBytes) {
  Server s;
  testing::fakes::FakeServer peer(s.threads);
  // The header says JPEG and the body is plain text, so the answer image/jpeg can only come from
  // the header, with its parameter cut off.
  peer.on("GET", "/typed", [](const RecordedRequest&) {
    return CannedReply{200, {{"Content-Type", "image/jpeg; charset=x"}}, "not even a jpeg"};
  });
  // The header says HTML, but the PNG signature in the bytes decides. The partial-content status
  // 206 is accepted as well as 200.
  peer.on("GET", "/html-png", [](const RecordedRequest&) {
    return CannedReply{206, {{"Content-Type", "text/html"}}, kPng};
  });
  peer.on("GET", "/html", [](const RecordedRequest&) {
    return CannedReply{200, {{"Content-Type", "text/html"}}, "<!doctype html><html>" + std::string(5000, ' ')};
  });
  peer.on("GET", "/bm", [](const RecordedRequest&) { return CannedReply{200, {}, "BM"}; });
  const std::string b = peer.base();
  // Bodies may be an object or an array of url and referer, and a null referer counts as none. Two
  // bytes, "BM", are enough to name a bitmap.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"url":")" + b + R"(/typed","referer":null})", R"({"mime":"image/jpeg","ok":true})"},
      {R"([")" + b + R"(/html-png","https://page.example/"])", R"({"mime":"image/png","ok":true})"},
      {R"({"url":")" + b + R"(/html","extra":1})", R"({"error":"not an image or video","ok":false})"},
      {R"({"url":")" + b + R"(/bm"})", R"({"mime":"image/bmp","ok":true})"},
      {R"({"url":")" + b + R"(/gone"})", R"({"error":"HTTP 404","ok":false})"},
      {R"({"url":"http://10.0.0.1/a.jpg"})", R"({"error":"blocked: local/private network address","ok":false})"},
  };
  for (const auto& [body, answer] : cases) {
    const Answer a = s.post("/api/v1/probe", body);
    // A probe that finds nothing is still a 200; the ok field tells the outcome, and 400 is kept
    // for a body that cannot be parsed.
    EXPECT_EQ(a.status, 200) << body;
    EXPECT_EQ(text_of(a.body), answer) << body;
  }
  for (const RecordedRequest& r : peer.requests()) {
    // The range is inclusive, so 32 bytes are asked for. Only the array case names a page, so only
    // its request may carry a Referer.
    EXPECT_EQ(r.header("Range"), "bytes=0-31") << r.target;
    EXPECT_EQ(r.header("Referer").has_value(), r.target == "/html-png") << r.target;
  }
  for (const char* bad : {R"({"url":null})", "{}", R"({"url":"a"} x)"}) {
    const Answer a = s.post("/api/v1/probe", bad);
    EXPECT_EQ(a.status, 400) << bad;
    EXPECT_TRUE(text_of(a.body).starts_with(R"({"error":"bad JSON: )")) << text_of(a.body);
  }
}

TEST(CollectItems, ABookmarkIsSavedWithTheCoverItCanGetAndNeverRefusedForOne) {
  Server s;
  testing::fakes::FakeServer peer(s.threads);
  peer.on("GET", "/cover.png", [](const RecordedRequest&) { return CannedReply{200, {}, kPng}; });
  peer.on("GET", "/big.png", [](const RecordedRequest&) {
    // Declares one byte more than 10 MiB (10 * 1024 * 1024 + 1) while sending 48 bytes. The
    // bookmark that names it is saved without a cover.
    return CannedReply{200, {{"Content-Length", "10485761"}}, kPng};
  });
  peer.on("GET", "/page.html", [](const RecordedRequest&) { return CannedReply{200, {}, "<html>"}; });
  const std::string b = peer.base();
  const std::string gif64 = "R0lGODlhAQABAAAAACw=";  // "GIF89a" and a few bytes
  // cover_ext is the extension of the cover handed to the host, or nullopt when it got none.
  // Blanks around the bookmark's URL are trimmed, but one inside it is refused. The ids run from
  // 201 in the order of the cases.
  struct Case {
    std::string body;
    int status;
    std::string answer;
    std::optional<std::string> cover_ext;
  } cases[] = {
      {R"({"url":" https://news.example/a ","cover":")" + b + R"(/cover.png","tags":["tin"]})", 200,
       R"({"cover":true,"duplicate":false,"id":201,"ok":true,"url":"https://news.example/a"})", "png"},
      {R"({"url":"https://news.example/b","coverData":"data:image/gif;base64,)" + gif64 + R"("})", 200,
       R"({"cover":true,"duplicate":true,"id":202,"ok":true,"url":"https://news.example/b"})", "gif"},
      // A bad inline cover gives way to the address; a bad address to none.
      {R"({"url":"https://news.example/c","coverData":"!!","cover":")" + b + R"(/page.html"})", 200,
       R"({"cover":false,"duplicate":true,"id":203,"ok":true,"url":"https://news.example/c"})", std::nullopt},
      {R"({"url":"https://news.example/d","cover":")" + b + R"(/big.png"})", 200,
       R"({"cover":false,"duplicate":true,"id":204,"ok":true,"url":"https://news.example/d"})", std::nullopt},
      {R"({"url":"https://news.example/e","cover":"http://192.168.0.9/x.png"})", 200,
       R"({"cover":false,"duplicate":true,"id":205,"ok":true,"url":"https://news.example/e"})", std::nullopt},
      {R"({"url":"ftp://news.example/"})", 400, R"x({"error":"bookmark URL must be http(s)"})x", std::nullopt},
      {R"({"url":"https://news.example/a b"})", 400, R"x({"error":"bookmark URL must be http(s)"})x", std::nullopt},
      {R"({"url":"https://news.example/","rating":7})", 400, R"({"error":"rating must be 0..5"})", std::nullopt},
  };
  std::size_t asked = 0;
  for (const Case& c : cases) {
    const Answer a = s.post("/api/v1/items/add-bookmark", c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(text_of(a.body), c.answer) << c.body;
    // A refused bookmark hands nothing over, so the checks on the host's last entry apply only to
    // accepted ones; asked counts those.
    if (c.status != 200) continue;
    // Locked inside the loop body, so it is released before the next post lets the server reach
    // the host. The references into bookmarks below are used only while it is held.
    std::lock_guard lock(s.host->mutex);
    ASSERT_EQ(s.host->bookmarks.size(), ++asked);
    const auto& [meta, cover] = s.host->bookmarks.back();
    EXPECT_EQ(cover ? std::optional(cover->ext) : std::nullopt, c.cover_ext) << c.body;
    // Without a page of its own the bookmark is its own page.
    EXPECT_EQ(meta.page_url, meta.url);
  }
  {
    std::lock_guard lock(s.host->mutex);
    EXPECT_EQ(s.host->bookmarks.front().first.tags, (std::vector<std::string>{"tin"}));
    EXPECT_EQ(s.host->bookmarks.front().second->bytes, kPng);
    ASSERT_GE(s.host->batches.size(), 2u);
    // The first bookmark was new and stands in the batch's first list; the second was a duplicate
    // and stands in the second list.
    EXPECT_EQ(s.host->batches[0].first, (std::vector<std::int64_t>{201}));
    EXPECT_EQ(s.host->batches[1].second, (std::vector<std::int64_t>{202}));
  }
  // As with folders, the host's text picks the status: an unsupported feature gives 501, another
  // failure 500.
  s.host->bookmark_error = "bookmarks are not supported by this version of Marlun Studio";
  EXPECT_EQ(s.post("/api/v1/items/add-bookmark", R"({"url":"https://x.example/"})").status, 501);
  s.host->bookmark_error = "database is locked";
  EXPECT_EQ(s.post("/api/v1/items/add-bookmark", R"({"url":"https://x.example/"})").status, 500);
}

TEST(CollectItems, MetadataIsCleanedAsTheExtensionCannotBeTrusted) {
  ItemMeta meta;
  // Indexes 0 to 99 start empty and 100 to 299 hold "t100" to "t299"; the first two are then
  // overwritten with a tag that is too long and one that ends in a control character.
  for (int i = 0; i < 300; ++i) meta.tags.push_back(i < 100 ? "" : "t" + std::to_string(i));
  meta.tags[0] = std::string(250, 'x');
  meta.tags[1] = "a \u0001";
  meta.vfolder_ids.assign(250, 1);
  meta.note = std::string(12000, 'n');
  meta.title = " \t ";
  auto clean = normalize_collected_meta(meta, "u");
  ASSERT_TRUE(clean);
  // Only the first 200 tags are looked at: 100 empty ones among them.
  ASSERT_EQ(clean->tags.size(), 102u);
  EXPECT_EQ(clean->tags[0], std::string(200, 'x'));
  EXPECT_EQ(clean->tags[1], "a ");
  EXPECT_EQ(clean->tags.back(), "t199");
  EXPECT_EQ(clean->vfolder_ids.size(), 200u);
  EXPECT_EQ(clean->note->size(), 10000u);
  EXPECT_EQ(clean->title, std::nullopt);
  // Texts and lists that are too long are cut, but a rating out of range is an error and is not
  // clamped to 5.
  meta.rating = 6;
  EXPECT_EQ(normalize_collected_meta(meta, "u").error(), "rating must be 0..5");
}

}  // namespace item_routes
}  // namespace marlun::collect
