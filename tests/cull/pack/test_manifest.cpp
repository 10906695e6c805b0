/*
 * Tests how the models manifest is read, looked up and turned into pack file entries, both for the
 * text embedded in the program and for small texts built here. Parsing refuses a text with missing
 * or repeated fields or a bad packed digest, and names the place. An entry's own digest stays
 * plain text at that point and is checked only when the entry becomes a pack file, so one
 * unfinished entry does not make the manifest unreadable. The remaining tests cover matching
 * against cached checks and first use from several threads.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/base/threads.hpp"
#include "core/json/value.hpp"
#include "cull/pack/manifest.hpp"

namespace marlun::cull::ml {
namespace {

const std::string kHexA(64, 'a');
// 16 zero bytes followed by 16 bytes of 0xFF, in upper case. The two ends differ, so a test can
// see that the decoded bytes are in the right order.
const std::string kHexB = std::string(32, '0') + std::string(32, 'F');

// A manifest text with one model entry whose members are given.
std::string with_model(const std::string& members, const std::string& extra_top = "") {
  // Doubled braces are fmt's escape for one brace, so `{{{}}}` is an object around the given
  // members. `extra_top` has to bring its own trailing comma.
  return fmt::format(R"({{"schema": 2, "pack": "p-1", {} "models": [{{{}}}], "runtimes": []}})", extra_top, members);
}

std::string full_model(const std::string& gz = "null") {
  // `gz` goes in as raw JSON, not as a quoted string; the default is therefore the literal null.
  return fmt::format(R"("id": "yunet", "tag": "t", "file": "y.onnx", "sha256": "{}", "size": 12, "license": "MIT",
    "purpose": "faces", "required": true, "gz": {})",
                     kHexA, gz);
}

TEST(Manifest, ShippedTextHasTheSixModels) {
  const auto& m = models_manifest();
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->pack, "cull-2");
  ASSERT_EQ(m->models.size(), 6u);
  const char* ids[] = {"yunet", "face-mesh", "face-blendshapes", "clip-vision", "charm-para", "charm-pos"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(m->models[i].id, ids[i]);
    // Only the first model, yunet, is marked as required.
    EXPECT_EQ(m->models[i].required, i == 0) << ids[i];
  }
  EXPECT_EQ(m->models[3].file, "clip-vit-b32-vision-int8.onnx");
  EXPECT_EQ(m->models[3].size, 88648877u);
  EXPECT_TRUE(m->runtimes.empty());
}

// Each model's origin and terms travel with it, in the entry's key order,
// and the notices shipped with the program name every model file.
TEST(Manifest, ShippedEntriesRecordWhereEachModelComesFromAndItsTerms) {
  const std::string_view text = embedded_manifest_text();
  auto doc = json::parse_document(text);
  ASSERT_TRUE(doc) << doc.error().display();
  // Compared as a sequence, so a missing, an added and a swapped key all fail the test.
  const std::vector<std::string> order = {"id",         "tag",    "file",    "sha256",   "size", "license",
                                          "licenseUrl", "source", "purpose", "required", "gz"};
  // Read from the source tree at run time, so the test needs that tree and not just the built
  // program.
  std::ifstream in(std::filesystem::path(MARLUN_SOURCE_DIR) / "THIRD_PARTY_NOTICES.txt");
  ASSERT_TRUE(in);
  std::ostringstream notices;
  notices << in.rdbuf();
  for (const json::Member& top : doc->as_object()) {
    if (top.key != "models") continue;
    ASSERT_EQ(top.value.as_array().size(), 6u);
    for (const json::Value& entry : top.value.as_array()) {
      std::vector<std::string> keys;
      for (const json::Member& m : entry.as_object()) keys.push_back(m.key);
      const std::string file = entry.find("file")->as_string();
      EXPECT_EQ(keys, order) << file;
      for (const char* key : {"license", "licenseUrl", "source"}) {
        const json::Value* v = entry.find(key);
        // The assertions leave the test at once, which also keeps the lookups of `licenseUrl`
        // below from using a null pointer.
        ASSERT_NE(v, nullptr) << file << " " << key;
        ASSERT_TRUE(v->is_string()) << file << " " << key;
        EXPECT_FALSE(v->as_string().empty()) << file << " " << key;
      }
      EXPECT_TRUE(entry.find("licenseUrl")->as_string().starts_with("https://")) << file;
      EXPECT_NE(notices.str().find(file), std::string::npos) << file << " is not named in THIRD_PARTY_NOTICES.txt";
    }
  }
}

TEST(Manifest, ShippedEntriesStayIncompleteUntilTheToolFillsThem) {
  const auto& m = models_manifest();
  ASSERT_TRUE(m.has_value());
  const auto& e = m->models[0];
  // The manifest itself was read without complaint; completeness is checked only here, when an
  // entry becomes a pack file.
  auto f = pack_file_from_entry(e.file, e.size, e.sha256, e.gz, false);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(cull_error_code(f.error()), "cull-pack-failed");
  EXPECT_EQ(f.error().display(),
            "manifest entry face_detection_yunet_2023mar.onnx incomplete (run scripts/cull-pack.py)");
}

TEST(Manifest, ReadsEntriesAndSkipsUnknownKeys) {
  // Unknown keys are planted at two levels: `note` inside the packed entry, and `comment` and
  // `embedded` at the top, one of them with nested values that have to be skipped whole.
  std::string gz = fmt::format(R"({{"size": 7, "sha256": "{}", "note": 1}})", kHexB);
  auto m = parse_models_manifest(with_model(full_model(gz), R"("comment": {"a": [1, 2]}, "embedded": [],)"));
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->pack, "p-1");
  const auto& e = m->models.at(0);
  EXPECT_EQ(e.id, "yunet");
  EXPECT_EQ(e.size, 12u);
  EXPECT_TRUE(e.required);
  ASSERT_TRUE(e.gz.has_value());
  EXPECT_EQ(e.gz->size, 7u);
  // The packed digest is already decoded to bytes by the parser: "00" first, "FF" last.
  EXPECT_EQ(e.gz->sha256[0], 0x00);
  EXPECT_EQ(e.gz->sha256[31], 0xFF);
}

TEST(Manifest, RequiredDefaultsToFalseAndGzMayBeAbsentOrNull) {
  // The first text has the key with a null value, the second leaves the key out; both mean no
  // packed file. The digest "x" also shows that an entry's own digest is not checked while
  // parsing.
  for (const char* gz : {R"(, "gz": null)", ""}) {
    auto m = parse_models_manifest(
        with_model(fmt::format(R"("id": "a", "tag": "t", "file": "f", "sha256": "x", "size": 1{})", gz)));
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_FALSE(m->models[0].required);
    EXPECT_FALSE(m->models[0].gz.has_value());
  }
}

TEST(Manifest, RuntimeEntriesAreRead) {
  // There is no `schema` here, and the text is still accepted.
  auto m = parse_models_manifest(fmt::format(
      R"({{"pack": "p", "models": [], "runtimes": [{{"platform": "linux-x64", "file": "r.so", "version": "1.2",
      "sha256": "{}", "size": 5, "gz": null}}]}})",
      kHexA));
  ASSERT_TRUE(m.has_value()) << m.error();
  ASSERT_EQ(m->runtimes.size(), 1u);
  EXPECT_EQ(m->runtimes[0].platform, "linux-x64");
  EXPECT_EQ(m->runtimes[0].size, 5u);
}

TEST(Manifest, UnusableTextsAreRefusedWithTheReasonAndPlace) {
  struct Case {
    std::string text;
    std::string reason;  // the start of the reader's message
  };
  // The last two cases break the packed digest in different ways: 63 digits is one too few, while
  // "zz" plus 62 digits has the right length but is not hex. Unlike a bad digest of the entry
  // itself, either one refuses the whole text.
  const Case cases[] = {
      {R"({"models": [], "runtimes": []})", "missing field `pack`"},
      {R"({"pack": "p", "runtimes": []})", "missing field `models`"},
      {R"({"pack": "p", "models": []})", "missing field `runtimes`"},
      {R"({"pack": "p", "pack": "q", "models": [], "runtimes": []})", "duplicate field `pack`"},
      {R"({"pack": "p", "models": [], "runtimes": []} x)", ""},
      {R"({"pack": "p", "models": [{"id": "a"}], "runtimes": []})", "missing field `tag`"},
      {with_model(full_model(R"({"size": 1})")), "missing field `sha256`"},
      {with_model(full_model(fmt::format(R"({{"size": 1, "sha256": "{}"}})", std::string(63, 'a')))),
       "bad sha256 " + std::string(63, 'a')},
      {with_model(full_model(fmt::format(R"({{"size": 1, "sha256": "{}"}})", "zz" + std::string(62, 'a')))),
       "bad sha256 zz" + std::string(62, 'a')},
  };
  for (const auto& c : cases) {
    auto m = parse_models_manifest(c.text);
    ASSERT_FALSE(m.has_value()) << c.text;
    EXPECT_TRUE(m.error().starts_with(c.reason)) << m.error();
    // The place follows the reason, which is why the reason is compared only as a beginning.
    EXPECT_NE(m.error().find(" at line "), std::string::npos) << m.error();
  }
  EXPECT_EQ(invalid_manifest_text("bad sha256 x at line 1 column 9"),
            "invalid embedded models-manifest.json: bad sha256 x at line 1 column 9");
  // The pack operations report it as the model layer's runtime error.
  const CullError failure = invalid_manifest_failure("bad sha256 x at line 1 column 9");
  // Two prefixes pile up here: the one for the embedded manifest and, in front of it, the one of
  // the runtime error.
  EXPECT_EQ(failure.kind(), CullError::Kind::Failed);
  EXPECT_EQ(failure.text(),
            "onnx runtime error: invalid embedded models-manifest.json: bad sha256 x at line 1 column 9");
  EXPECT_EQ(cull_error_code(failure), "cull-pack-failed");
}

TEST(Manifest, Sha256HexNeeds64AsciiHexDigits) {
  EXPECT_TRUE(parse_sha256_hex(kHexA).has_value());
  EXPECT_TRUE(parse_sha256_hex(kHexB).has_value());
  // The cases are too short, too long, right length with a "g", and right length in bytes but with
  // a two-byte UTF-8 character, so counting bytes alone would let the last two pass.
  for (std::string bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(62, 'a') + "g0",
                          std::string(62, 'a') + "\xc3\xa9", std::string()}) {
    auto d = parse_sha256_hex(bad);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error(), "bad sha256 " + bad);
  }
}

TEST(Manifest, MalformedEntryDigestOnlyFailsThatEntry) {
  GzEntry gz{3, {}};
  auto ok = pack_file_from_entry("a.onnx", 10, kHexB, gz, true);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->name, "a.onnx");
  EXPECT_EQ(ok->size, 10u);
  EXPECT_EQ(ok->gz_size, 3u);
  EXPECT_EQ(ok->sha256[31], 0xFF);
  EXPECT_TRUE(ok->is_runtime);
  // Each pair breaks one thing: a digest of 63 digits with the packed half present, then a good
  // digest without it. Both end in the same message.
  for (auto [digest, g] :
       {std::pair{std::string(63, 'a'), std::optional(gz)}, std::pair{kHexA, std::optional<GzEntry>()}}) {
    auto f = pack_file_from_entry("a.onnx", 10, digest, g, false);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().text(), "manifest entry a.onnx incomplete (run scripts/cull-pack.py)");
  }
}

TEST(Manifest, LookupByIdIsExact) {
  const auto& m = models_manifest();
  ASSERT_TRUE(m.has_value());
  auto y = find_model_entry(*m, "yunet");
  ASSERT_TRUE(y.has_value());
  EXPECT_EQ((*y)->tag, "yunet-2023mar");
  // Differs from a known id only in case, and that is enough to miss.
  auto miss = find_model_entry(*m, "YuNet");
  ASSERT_FALSE(miss.has_value());
  EXPECT_EQ(miss.error(), "model 'YuNet' not in models-manifest.json");
}

TEST(Manifest, CacheEntryMatchesIgnoringHexCase) {
  ModelEntry e;
  e.size = 100;
  e.sha256 = kHexB;
  std::string lower = std::string(32, '0') + std::string(32, 'f');
  // 2^70 + 5 does not fit in 64 bits; times are held as 128-bit values.
  unsigned __int128 t = (static_cast<unsigned __int128>(1) << 70) + 5;
  EXPECT_TRUE(e.matches_cache_entry(t, CacheEntry{100, t, lower}));
  // From here each line changes a single part: the time, the size, the digest's length and then
  // its digits. All three parts have to match before a cached check counts.
  EXPECT_FALSE(e.matches_cache_entry(t + 1, CacheEntry{100, t, lower}));
  EXPECT_FALSE(e.matches_cache_entry(t, CacheEntry{101, t, lower}));
  EXPECT_FALSE(e.matches_cache_entry(t, CacheEntry{100, t, lower + "0"}));
  EXPECT_FALSE(e.matches_cache_entry(t, CacheEntry{100, t, kHexA}));
}

TEST(Manifest, FirstUseFromManyThreadsSeesOneOutcome) {
  // Addresses are compared, not contents: every caller has to get the same object, not an equal
  // copy.
  std::vector<const void*> seen(8);
  Threads threads;
  WorkerGroup callers(threads);
  // `i` is captured by value because the loop goes on while the threads run. Each one writes a
  // slot of its own, so no lock is needed, and the slots are read only after the wait.
  for (std::size_t i = 0; i < seen.size(); ++i) callers.start("test-caller", [&, i] { seen[i] = &models_manifest(); });
  callers.wait();
  for (const void* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
}  // namespace marlun::cull::ml
