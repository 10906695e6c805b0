// The proof workers' pure rules: logo checks, the album request's reading and
// checks, its settings document, event date, scenes and group keys, the
// progress throttle and estimate, and the thread counts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands/proof/album_input.hpp"
#include "app/commands/proof/job_threads.hpp"
#include "app/commands/proof/logo_checks.hpp"
#include "app/commands/proof/photo_hints.hpp"
#include "app/commands/proof/progress.hpp"
#include "core/base/threads.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace marlun::app {
namespace {

// Fixed inputs go through the publish job's pure rules, with no application, store or network
// involved. Album requests start as JSON text: `parse` makes the value, `request_with` lays
// patches over the complete `kAlbum`, and the outcome goes to the validator or the settings
// builder. A text that does not parse is recorded as a failure and gives a default value, so the
// test carries on. The throttle tests set a fake clock by hand, so their time limits are hit to
// the millisecond without sleeping.
json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// ---- Logo ----

TEST(ProofLogo, NamesPassByTheirLastExtensionOnly) {
  // Letter case is ignored and only the last dot of the file name counts. A name whose sole dot
  // comes first, such as `.png`, has no extension, and a dot in a folder name does not help.
  struct Case {
    std::string_view path;
    bool ok;
  } cases[] = {{"Logo.PNG", true},
               {"/x/logo.jpe", false},
               {"archive.tar.webp", true},
               {".png", false},
               {"logo", false},
               {"/a/b/logo.JPEG", true},
               {"..", false},
               {"", false},
               {"dir.png/logo", false},
               {"logo.jpg", true}};
  for (const auto& c : cases) EXPECT_EQ(has_logo_extension(c.path), c.ok) << c.path;
}

TEST(ProofLogo, BytesPassByTheirSignature) {
  using B = std::vector<std::uint8_t>;
  // The four bytes after `RIFF` match no real length, so they take no part in the check. All
  // twelve bytes are still needed: the copy cut to eleven lacks the final `P` and is refused.
  B riff{'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'E', 'B', 'P'};
  struct Case {
    B bytes;
    bool ok;
  } cases[] = {{{0xFF, 0xD8, 0xFF, 0xE0}, true},
               {{0xFF, 0xD8, 0xFE}, false},
               {riff, true},
               {B(riff.begin(), riff.begin() + 11), false},
               {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, true},
               {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A}, false},
               {{0xFF, 0xD8}, false},
               {{}, false}};
  for (const auto& c : cases) EXPECT_EQ(has_logo_signature(c.bytes), c.ok) << c.bytes.size();
}

// ---- Request reading ----

constexpr std::string_view kAlbum =
    R"({"title":"Cưới An","selectionRule":{"kind":"none","min":null,"max":null},)"
    R"("package":{"includedCount":null,"extraPrice":0,"currency":"VND"},)"
    R"("permissions":{"rating":true,"tags":[],"regions":true,"photoNotes":true,"generalNote":true,"download":"off"},)"
    R"("theme":"gray","watermarked":false,"showFileNames":false})";

// A patch replaces whole top-level members, so one for `package` or `permissions` has to repeat
// every required field inside it. If reading fails, the failure is recorded and a default request
// comes back, which lets a table go on to its next case.
AlbumCreateRequest request_with(std::string_view album_patch, std::string_view request_patch = "") {
  json::Value album = parse(kAlbum);
  if (!album_patch.empty()) {
    const json::Value patch = parse(album_patch);
    for (const auto& m : patch.as_object()) proof::put_member(album, m.key, m.value);
  }
  json::Value req = json::Value::object({{"album", album}});
  if (!request_patch.empty()) {
    const json::Value patch = parse(request_patch);
    for (const auto& m : patch.as_object()) proof::put_member(req, m.key, m.value);
  }
  auto r = read_album_create_request(req);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().reason);
  return r ? std::move(*r) : AlbumCreateRequest{};
}

TEST(ProofAlbumInput, OptionalMembersMayBeLeftOutAndRequiredOnesAreNamedInDeclarationOrder) {
  auto full = read_album_input(parse(kAlbum));
  ASSERT_TRUE(full) << full.error().reason;
  EXPECT_FALSE(full->print_limit || full->event_date || full->expires_at || full->access_code);
  EXPECT_TRUE(full->package.tiers.empty());

  // The input has only the last two members of `kAlbum`, in reverse order, yet the error names
  // `title`: the first gap in declared order is reported, whatever the order of the text.
  EXPECT_EQ(read_album_input(parse(R"({"showFileNames":false,"watermarked":false})")).error().reason,
            "missing field `title`");

  auto without = [&](std::string_view drop_from, std::string_view key) {
    json::Value a = parse(kAlbum);
    for (auto& m : a.as_object())
      if (m.key == drop_from) std::erase_if(m.value.as_object(), [&](const json::Member& x) { return x.key == key; });
    return read_album_input(a);
  };
  EXPECT_EQ(without("package", "extraPrice").error().reason, "missing field `extraPrice`");
  EXPECT_EQ(without("selectionRule", "kind").error().reason, "missing field `kind`");
  EXPECT_EQ(without("permissions", "tags").error().reason, "missing field `tags`");
  EXPECT_EQ(without("permissions", "download").error().reason, "missing field `download`");

  json::Value a = parse(kAlbum);
  // `tiers` may be left out but not given as null: leaving it out yields an empty list, while null
  // is a type error.
  proof::put_member(a, "package", parse(R"({"extraPrice":0,"currency":"VND","tiers":null})"));
  EXPECT_TRUE(read_album_input(a).error().reason.starts_with("invalid type: null"));
  // The good package goes back first; otherwise its error could hide the one expected from
  // `selectionRule`.
  proof::put_member(a, "package", parse(R"({"extraPrice":0,"currency":"VND"})"));
  proof::put_member(a, "selectionRule", parse(R"({"kind":"min","min":2.5})"));
  EXPECT_TRUE(read_album_input(a).error().reason.starts_with("invalid type: floating point"));
  proof::put_member(a, "selectionRule", parse(R"({"kind":"min","min":2,"unknown":[1]})"));
  ASSERT_TRUE(read_album_input(a));
  EXPECT_EQ(read_album_input(a)->selection_rule.min, 2);
}

TEST(ProofAlbumInput, QuarnOptionsTakeTheirDefaultsOnlyWhereAMemberIsMissing) {
  auto empty = read_proof_quarn_opts(parse("{}"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, default_proof_tag_names());
  EXPECT_EQ(empty->pickedTag, "Khách thả tim");
  EXPECT_EQ(empty->printTag, "Ảnh phóng");
  // An empty `pickedTag` is a given value and stays empty. Null is taken for `pickedLabel`, which
  // may have no value, but refused for `hearts`.
  auto blank = read_proof_quarn_opts(parse(R"({"pickedTag":"","pickedLabel":null})"));
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->pickedTag, "");
  EXPECT_FALSE(read_proof_quarn_opts(parse(R"({"hearts":null})")));

  EXPECT_EQ(read_album_create_request(parse(R"({"quarn":{}})")).error().reason, "missing field `album`");
  json::Value req = json::Value::object({{"album", parse(kAlbum)}, {"quarn", nullptr}});
  EXPECT_FALSE(read_album_create_request(req));
  EXPECT_EQ(request_with("").quarn, default_proof_tag_names());
}

// ---- Validation ----

TEST(ProofAlbumInput, TheFirstBrokenRuleGivesItsCode) {
  const std::vector<std::int64_t> ids{1, 2, 3};
  // A title is trimmed and then limited to 120 characters, so 120 letters between spaces pass
  // while 60 plus 61 fail. A final newline goes with the trim, but an inner tab stays and is
  // refused. An access code gets no trim and must have 4 to 32 characters without spaces. `exact`
  // needs equal bounds, `range` allows them, and `none` takes no bound. A cover has to be one of
  // `ids`, and the empty title with cover 9 shows the order: the cover is judged before the title.
  struct Case {
    std::string album;
    std::string request;
    std::optional<std::string_view> code;
  } cases[] = {
      {"", "", std::nullopt},
      {R"({"title":")" + repeat("ả", 120) + R"("})", "", std::nullopt},
      {R"({"title":")" + repeat("a", 60) + repeat("ả", 61) + R"("})", "", "proof-bad-title"},
      {R"({"title":"  )" + repeat("x", 120) + R"(  "})", "", std::nullopt},
      {R"({"title":"   "})", "", "proof-bad-title"},
      {R"({"title":"a\tb"})", "", "proof-bad-title"},
      {R"({"title":"a b\n"})", "", std::nullopt},
      {R"({"title":"a\u00a0b 😀"})", "", std::nullopt},
      {R"({"title":"a\u0085b"})", "", "proof-bad-title"},
      {R"({"title":""})", R"({"coverItemId":9})", "proof-bad-request"},
      {"", R"({"coverItemId":2})", std::nullopt},
      {R"({"accessCode":"abc"})", "", "proof-bad-code"},
      {R"({"accessCode":"abcd"})", "", std::nullopt},
      {R"({"accessCode":")" + repeat("k", 32) + R"("})", "", std::nullopt},
      {R"({"accessCode":")" + repeat("k", 33) + R"("})", "", "proof-bad-code"},
      {R"({"accessCode":""})", "", "proof-bad-code"},
      {R"({"accessCode":"ab cd"})", "", "proof-bad-code"},
      {R"({"accessCode":" abcd"})", "", "proof-bad-code"},
      {R"({"selectionRule":{"kind":"min","min":0}})", "", "proof-bad-rule"},
      {R"({"selectionRule":{"kind":"min","min":1}})", "", std::nullopt},
      {R"({"selectionRule":{"kind":"max","max":1}})", "", std::nullopt},
      {R"({"selectionRule":{"kind":"range","min":3,"max":3}})", "", std::nullopt},
      {R"({"selectionRule":{"kind":"range","min":5,"max":3}})", "", "proof-bad-rule"},
      {R"({"selectionRule":{"kind":"exact","min":2,"max":3}})", "", "proof-bad-rule"},
      {R"({"selectionRule":{"kind":"exact","min":2,"max":2}})", "", std::nullopt},
      {R"({"selectionRule":{"kind":"none","max":10}})", "", "proof-bad-rule"},
      {R"({"selectionRule":{"kind":"MIN","min":1}})", "", "proof-bad-rule"},
      {R"({"package":{"extraPrice":0,"currency":"VND"}})", "", std::nullopt},
      {R"({"package":{"includedCount":-1,"extraPrice":0,"currency":"VND"}})", "", "proof-bad-package"},
      {R"({"package":{"extraPrice":-5,"currency":"VND"}})", "", "proof-bad-package"},
      {R"({"theme":"Gray"})", "", "proof-bad-request"},
      {R"({"theme":"dark"})", "", std::nullopt},
      {"", R"({"quarn":{"pickedLabel":"Red"}})", "proof-bad-request"},
      {"", R"({"quarn":{"pickedLabel":"red"}})", std::nullopt},
      {"", R"({"quarn":{"pickedLabel":null}})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto req = request_with(c.album, c.request);
    EXPECT_EQ(validate_album_input(req, ids), c.code) << c.album << c.request;
  }
}

TEST(ProofAlbumInput, CountsOfPhotosAndTagsHaveTheirLimits) {
  // Builds a patch with `n` tags of one name and ids `t1` to `tn`; doubled braces stand for single
  // ones in the format string. Only the ids differ, so the case of 20 also shows that equal names
  // are allowed.
  auto tags = [](std::size_t n, std::string name) {
    std::string list;
    for (std::size_t i = 0; i < n; ++i)
      list += fmt::format(R"({}{{"id":"t{}","name":"{}","color":null}})", i ? "," : "", i + 1, name);
    return fmt::format(R"({{"permissions":{{"rating":true,"tags":[{}],"regions":true,"photoNotes":true,)"
                       R"("generalNote":true,"download":"1000"}}}})",
                       list);
  };
  const std::vector<std::int64_t> one{1};
  EXPECT_EQ(validate_album_input(request_with(tags(20, "Chọn")), one), std::nullopt);
  EXPECT_EQ(validate_album_input(request_with(tags(21, "Chọn")), one), "proof-bad-tags");
  EXPECT_EQ(validate_album_input(request_with(tags(1, "  ")), one), "proof-bad-tags");
  EXPECT_EQ(validate_album_input(request_with(tags(1, repeat("t", 40))), one), std::nullopt);
  // Trimming does not rescue a tag name as it does a title: 40 letters pass, but the same letters
  // with a space after them are refused.
  EXPECT_EQ(validate_album_input(request_with(tags(1, repeat("t", 40) + " ")), one), "proof-bad-tags");

  const auto base = request_with("");
  EXPECT_EQ(validate_album_input(base, {}), "proof-no-photos");
  // All 5000 ids are the same, so the limit is on the number of entries, with repeats counted; one
  // more breaks it.
  std::vector<std::int64_t> many(5000, 7);
  EXPECT_EQ(validate_album_input(base, many), std::nullopt);
  many.push_back(7);
  EXPECT_EQ(validate_album_input(base, many), "proof-too-many");
  EXPECT_EQ(validate_album_input(request_with(R"({"permissions":{"rating":true,"tags":[],"regions":true,)"
                                              R"("photoNotes":true,"generalNote":true,"download":"500"}})"),
                                 one),
            "proof-bad-request");
}

// ---- Settings document ----

TEST(ProofAlbumSettings, TheDocumentIsSortedWidenedAndKeepsNoCode) {
  // Building does not validate: this access code has spaces that `validate_album_input` would
  // refuse, yet it is returned exactly as given, apart from the document.
  auto req = request_with(R"({"accessCode":"  K0de  "})",
                          R"({"watermark":{"text":"Marlun","image":null,"pos":"tile","opacity":0.35,)"
                          R"("scale":0.1,"margin":0,"color":[255,128,0]},"source":{"key":"f:1","name":"A"},)"
                          R"("coverItemId":2})");
  const auto built = build_album_settings_json(req);
  EXPECT_EQ(built.access_code, "  K0de  ");
  const std::string text = json::to_text(built.document);
  // Single-precision values are written widened to double, so 0.35 appears as 0.3499999940395355
  // and a margin of 0 as 0.0. A missing `expiresAt` is stored as null, while missing `eventDate`,
  // `printLimit` and `tiers` are left out.
  EXPECT_EQ(text,
            R"({"album":{"expiresAt":null,"package":{"currency":"VND","extraPrice":0,"includedCount":null},)"
            R"("permissions":{"download":"off","generalNote":true,"photoNotes":true,"rating":true,"regions":true,)"
            R"("tags":[]},"selectionRule":{"kind":"none","max":null,"min":null},"showFileNames":false,)"
            R"("theme":"gray","title":"Cưới An","watermarked":false},"coverItemId":2,"hasAccessCode":true,)"
            R"("quarn":{"hearts":false,"pickedLabel":null,"pickedTag":"Khách thả tim","printTag":"Ảnh phóng"},)"
            R"("source":{"key":"f:1","name":"A"},"watermark":{"color":[255,128,0],"image":null,"margin":0.0,)"
            R"("opacity":0.3499999940395355,"pos":"tile","scale":0.10000000149011612,"text":"Marlun"}})");
  EXPECT_EQ(json::to_text(build_album_settings_json(req).document), text);

  // The stored watermark reads back to the same single-precision values.
  auto back = records::deserialize_watermark_arg(*built.document.find("watermark"), {});
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->opacity, 0.35f);

  const auto blank = build_album_settings_json(request_with(R"({"accessCode":"   ","eventDate":"2024-06-15"})"));
  EXPECT_FALSE(blank.access_code);
  EXPECT_EQ(blank.document.find("hasAccessCode")->as_bool(), false);
  EXPECT_TRUE(blank.document.find("watermark")->is_null());
  EXPECT_TRUE(blank.document.find("source")->is_null());
  EXPECT_EQ(blank.document.find("album")->find("accessCode"), nullptr);
  EXPECT_EQ(blank.document.find("album")->find("printLimit"), nullptr);
  EXPECT_EQ(blank.document.find("album")->find("eventDate")->as_string(), "2024-06-15");

  // JSON has no form for NaN or infinity, so both are stored as null.
  records::Watermark odd;
  odd.opacity = std::numeric_limits<float>::quiet_NaN();
  odd.scale = std::numeric_limits<float>::infinity();
  const json::Value w = watermark_to_json(odd);
  EXPECT_TRUE(w.find("opacity")->is_null());
  EXPECT_TRUE(w.find("scale")->is_null());

  // The stored album member reads back as the album that was asked for, less its code.
  auto stored = read_album_input(*built.document.find("album"));
  ASSERT_TRUE(stored) << stored.error().reason;
  auto expected = req.album;
  expected.access_code.reset();
  EXPECT_EQ(*stored, expected);
}

// ---- Event date, scenes, groups ----

TEST(ProofHints, TheEventDateIsTheMostCommonUsableDay) {
  // The 16th comes first in the list and ties with the 15th at 200 each, so a tie goes to the
  // earlier day and not to the one seen first. One more entry makes it 201 to 200 for the 16th.
  std::vector<std::string> texts(200, "2024:06:16 10:00:00");
  texts.insert(texts.end(), 200, "2024:06:15 09:00:00");
  EXPECT_EQ(most_common_capture_day(texts), "2024-06-15");
  texts.push_back("2024:06:16 11:00:00");
  EXPECT_EQ(most_common_capture_day(texts), "2024-06-16");

  // None of these gives a day: one is a character short, one all zeros, one lacks leading zeros,
  // one has wrong separators and one uses full-width digits.
  const std::vector<std::string> unusable{"2024:06:1", "0000:00:00 00:00:00", "2024:6:5 1", "2024x06x15",
                                          "２０２４:06:15"};
  EXPECT_EQ(most_common_capture_day(unusable), std::nullopt);
  EXPECT_EQ(most_common_capture_day(std::vector<std::string>{"2024-06-15T10:22:31"}), "2024-06-15");
  EXPECT_EQ(most_common_capture_day({}), std::nullopt);
}

TEST(ProofHints, ScenesAreTheLastTwoFoldersBelowTheCommonRoot) {
  using P = std::pair<std::int64_t, std::string>;
  // The common root is `/A`, and file names are not folders, so photo 1 is left with `B` and photo
  // 2 with `C` and `D`.
  const std::vector<P> two{{1, "/A/B/x.jpg"}, {2, "/A/C/D/y.jpg"}};
  auto s = photo_scenes(two);
  EXPECT_EQ(s[1], "B");
  EXPECT_EQ(s[2], "C / D");

  const std::vector<P> wedding{{1, "/Shoots/2024 Wedding/Ceremony/A/1.jpg"},
                               {2, "/Shoots/2024 Wedding/Party/2.jpg"},
                               {3, "/Shoots/2024 Wedding/Party/Late/Deep/3.jpg"}};
  s = photo_scenes(wedding);
  EXPECT_EQ(s[1], "Ceremony / A");
  EXPECT_EQ(s[2], "Party");
  EXPECT_EQ(s[3], "Late / Deep");

  // When all photos share one folder nothing lies below the root, so no scene is given at all.
  EXPECT_TRUE(photo_scenes(std::vector<P>{{1, "/A/B/1.jpg"}, {2, "/A/B/2.jpg"}}).empty());
  EXPECT_TRUE(photo_scenes(std::vector<P>{{1, "/A/B/1.jpg"}}).empty());

  const std::string long_name = repeat("n", 70);
  s = photo_scenes(std::vector<P>{{1, "/R/   /\x01\x02/Q/1.jpg"}, {2, "/R/" + long_name + "/2.jpg"}, {3, "/R/z.jpg"}});
  EXPECT_EQ(s[1], "Q");  // of "\x01\x02" and "Q" the control-only one is dropped
  EXPECT_EQ(s[2], repeat("n", 60));
  // Photo 3 lies in the root itself and gets no entry. `contains` asks without adding one, as
  // indexing the map would.
  EXPECT_FALSE(s.contains(3));
  // Joined, the two folders read as 59 letters, then ` / b c`. The cut at 60 keeps the letters and
  // one space, and the trim removes that space, leaving 59. Photo 2 is there to make `/R` the
  // root.
  s = photo_scenes(std::vector<P>{{1, "/R/" + repeat("a", 59) + "/b c/1.jpg"}, {2, "/R/2.jpg"}});
  EXPECT_EQ(s[1], repeat("a", 59));  // cut to 60 characters, then trimmed
}

TEST(ProofHints, GroupKeysNameTheSmallestAlbumMember) {
  // Ids outside the album are ignored before the smallest is taken: of 17, 5 and 9 the album lacks
  // 5, so the key is `s9`. The group of 3 and 40 has one member in the album, too few for a key.
  const std::vector<std::vector<std::int64_t>> groups{{17, 5, 9}, {3, 40}, {11, 12}};
  const std::vector<std::int64_t> album{17, 9, 3, 11, 12, 5000};
  auto k = group_keys(groups, album);
  EXPECT_EQ(k[17], "s9");
  EXPECT_EQ(k[9], "s9");
  EXPECT_FALSE(k.contains(5));
  EXPECT_FALSE(k.contains(3));
  EXPECT_EQ(k[11], "s11");
  const std::vector<std::vector<std::int64_t>> later{{17, 9}, {9, 12}};
  k = group_keys(later, album);
  EXPECT_EQ(k[9], "s9");
  EXPECT_EQ(k[12], "s9");
  EXPECT_EQ(k[17], "s9");
}

// ---- Progress ----

struct FakeSteady {
  std::chrono::steady_clock::time_point t{std::chrono::hours(1)};
  // The returned function keeps a pointer to this clock, so the clock has to outlive the throttle,
  // and changing `t` moves the throttle's time at once.
  SteadyNow now() {
    return [this] { return t; };
  }
};

TEST(ProofProgressThrottle, UnforcedRecordsGoOutAtMostEvery200Ms) {
  using std::chrono::milliseconds;
  FakeSteady clock;
  std::vector<std::uint64_t> sent;
  ProofProgressThrottle throttle([&](const ProofProgress& p) { sent.push_back(p.done); }, clock.now());
  auto at = [&](int ms, std::uint64_t done, bool force) {
    clock.t = std::chrono::steady_clock::time_point(std::chrono::hours(1)) + milliseconds(ms);
    ProofProgress p;
    p.done = done;
    throttle.notify(p, force);
  };
  at(0, 1, false);    // the first goes out: the last emission is 200 ms back
  at(150, 2, false);  // 150 ms later: dropped
  at(200, 3, false);  // 200 ms after the first
  at(210, 4, true);   // forced 10 ms later, and the new last emission
  at(400, 5, false);  // 190 ms after the forced one: dropped
  at(410, 6, false);
  at(300, 7, false);  // the clock went back
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{1, 3, 4, 6}));
}

TEST(ProofProgressThrottle, AForcedRecordWhileAnotherEmitsGoesOutWithoutMovingTheLastEmission) {
  FakeSteady clock;
  Threads threads;
  std::vector<std::uint64_t> sent;
  // The callback is written before the throttle exists, so it reaches it through this pointer,
  // which is set before the first `notify`.
  ProofProgressThrottle* self = nullptr;
  ProofProgressThrottle throttle(
      [&](const ProofProgress& p) {
        sent.push_back(p.done);
        // Only the first record starts a second thread; without this return the forced record 2
        // would start another in its turn.
        if (p.done != 1) return;
        // Another thread reports while this emission holds the throttle.
        WorkerGroup other(threads);
        other.start("progress-other", [&] {
          self->notify(ProofProgress{.done = 2}, true);
          self->notify(ProofProgress{.done = 3}, false);
        });
        // This waits inside the emission, so a `notify` that blocked until the emission was over
        // would never return. The forced record 2 goes out and record 3 is dropped. The wait also
        // keeps the two threads from changing `sent` at the same time.
        other.wait();
      },
      clock.now());
  self = &throttle;
  throttle.notify(ProofProgress{.done = 1}, false);
  clock.t += std::chrono::milliseconds(199);
  throttle.notify(ProofProgress{.done = 4}, false);  // within 200 ms of the first, the forced one not counted
  clock.t += std::chrono::milliseconds(1);
  throttle.notify(ProofProgress{.done = 5}, false);
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{1, 2, 5}));
}

TEST(ProofProgressThrottle, TheEstimateUsesOnlyThisRunsPhotos) {
  using namespace std::chrono;
  // The rate comes from photos done since the baseline. In the first case 10 photos took 40 s, 4 s
  // each, and 100 less 20 done and 5 failed leaves 75, so 300 s. Done and failed together above
  // the total, 90 and 30 of 100, give 0 rather than wrapping around. There is no estimate without
  // a new photo, nor at one second or less.
  struct Case {
    std::uint64_t done, baseline, failed, total;
    nanoseconds elapsed;
    std::optional<std::uint64_t> eta;
  } cases[] = {
      {20, 10, 5, 100, seconds(40), 300},
      {20, 10, 5, 100, milliseconds(800), std::nullopt},
      {10, 10, 5, 100, seconds(40), std::nullopt},
      {30, 20, 10, 100, seconds(5), 30},
      {90, 20, 30, 100, seconds(5), 0},
      {21, 20, 0, 22, milliseconds(1500), 2},  // 1.5 rounds away from zero
      {20, 10, 0, 100, seconds(1), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(proof_eta_sec(c.done, c.baseline, c.failed, c.total, c.elapsed), c.eta) << c.done << " " << c.total;
}

TEST(ProofProgressThrottle, TheRecordsCarryTheCountersAndTheEarlyDoneForm) {
  FakeSteady clock;
  std::vector<ProofProgress> sent;
  ProofProgressThrottle throttle([&](const ProofProgress& p) { sent.push_back(p); }, clock.now());
  ProofJobCounters counters;
  counters.done = 30;
  counters.failed = 10;
  counters.bytes_sent = 5;
  counters.bytes_total = 9;
  // The start time is copied in before the clock moves, giving 5 s for the 10 photos past the
  // baseline of 20: half a second each for the 60 left, hence the estimate of 30.
  UploadProgressContext ctx{&counters, clock.t, 20, 100, &throttle, 7};
  clock.t += std::chrono::seconds(5);
  emit_upload_progress(ctx, true);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (ProofProgress{7, "uploading", 30, 10, 100, 5, 9, 30}));
  json::Writer w;
  json::Codec<ProofProgress>::write(w, sent[0]);
  EXPECT_EQ(w.take(), R"({"albumLocalId":7,"phase":"uploading","done":30,"failed":10,"total":100,"bytesSent":5,)"
                      R"("bytesTotal":9,"etaSec":30})");
  json::Writer d;
  json::Codec<ProofDone>::write(d, proof_done_error(7, "proof-not-paired"));
  EXPECT_EQ(d.take(),
            R"({"albumLocalId":7,"title":"","url":null,"accessCode":null,"published":false,"ready":0,"total":0,)"
            R"("failed":[],"failedMore":0,"cancelled":false,"error":"proof-not-paired"})");
}

// ---- Threads ----

TEST(ProofThreads, EncoderAndZoomCountsFollowTheProcessors) {
  // Two processors are left free and the rest is kept between 1 and 6: 4 gives 2, 16 gives 6. A
  // count of 0 gives 2 encoders, more than a single processor does.
  struct Case {
    std::size_t cpus, encoders;
  } enc[] = {{0, 2}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 6}, {16, 6}};
  for (const auto& c : enc) EXPECT_EQ(proof_encoder_threads(c.cpus), c.encoders) << c.cpus;
  // Photos go in chunks of 8, rounded up, so 9 make 2 and none make 0. There is one thread even
  // with no chunk, and a lone chunk gets one thread even on 16 processors.
  struct Zoom {
    std::size_t cpus, photos, chunks, threads;
  } zoom[] = {{8, 9, 2, 2}, {2, 20, 3, 1}, {0, 40, 5, 2}, {3, 40, 5, 1}, {4, 0, 0, 1}, {16, 8, 1, 1}};
  for (const auto& z : zoom) {
    EXPECT_EQ(proof_zoom_chunks(z.photos), z.chunks);
    EXPECT_EQ(proof_zoom_threads(z.cpus, proof_zoom_chunks(z.photos)), z.threads) << z.cpus << " " << z.photos;
  }
}

}  // namespace
}  // namespace marlun::app
