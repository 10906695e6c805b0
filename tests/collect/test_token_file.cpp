// The paired clients' file: its exact form, what reads and what does not,
// where a write fails, and a writer killed at any moment.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>

#include "collect/auth.hpp"
#include "core/base/sha256.hpp"
#include "tests/support/self_child.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::collect {
namespace {

namespace fs = std::filesystem;

const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

// Pins the file byte for byte, so a change of indent, key order or escaping fails here even if the
// reader would still accept the result.
TEST(TokenFile, IsWrittenInItsExactFormAndReadsBack) {
  testing::TempDir dir;
  const fs::path path = dir / "fresh" / "collect-tokens.json";
  // The names cover both sides of escaping: the double quotes must come out as \" while the
  // Vietnamese letters stay as plain UTF-8. A time of 0 is written like any other number.
  const std::vector<TokenEntry> entries{{kHashA, "Chrome \"work\"", 1'700'000'000'123}, {kHashB, "Cốc Cốc", 0}};
  ASSERT_TRUE(write_token_file(path, entries));
  EXPECT_EQ(testing::read_file(path),
            "{\n  \"version\": 1,\n  \"tokens\": [\n    {\n      \"hash\": \"" + kHashA +
                "\",\n      \"clientName\": \"Chrome \\\"work\\\"\",\n      \"createdMs\": "
                "1700000000123\n    },\n    {\n      \"hash\": \"" +
                kHashB + "\",\n      \"clientName\": \"Cốc Cốc\",\n      \"createdMs\": 0\n    }\n  ]\n}");
  EXPECT_EQ(testing::mode_of(path) & 0777, 0600u);
  EXPECT_EQ(std::get<std::vector<TokenEntry>>(read_token_file(path)), entries);
  // Writing an empty list replaces the two entries and leaves a file with "tokens": [] on one
  // line; it doesn't delete the file.
  ASSERT_TRUE(write_token_file(path, {}));
  EXPECT_EQ(testing::read_file(path), "{\n  \"version\": 1,\n  \"tokens\": []\n}");
  // Only the file itself is left: no temporary beside it.
  EXPECT_EQ(testing::names_in(dir / "fresh"), std::vector<std::string>{"collect-tokens.json"});
}

TEST(TokenFile, ReadsOnlyTheWholeRecord) {
  testing::TempDir dir;
  const fs::path path = dir / "collect-tokens.json";
  // The closing brace is left off so that a case can append one more key before it closes the
  // object.
  const std::string entry = R"({"hash":")" + kHashA + R"(","clientName":"c","createdMs":5)";
  struct Case {
    std::string text;
    bool reads;
  };
  // An unknown key is ignored and the version may be 7, but it has to be there. A repeated key is
  // refused, even with the same value twice. 9223372036854775808 is one more than a signed 64-bit
  // integer holds, and must be refused, not wrapped or clamped.
  const Case cases[] = {
      {R"({"version":1,"tokens":[)" + entry + R"(,"extra":true}]})", true},
      {R"({"version":7,"tokens":[]})", true},
      {R"({"tokens":[]})", false},
      {R"({"version":1})", false},
      {R"({"version":1,"tokens":[{"hash":"x","clientName":"c"}]})", false},
      {R"({"version":1,"version":1,"tokens":[]})", false},
      {R"({"version":1,"tokens":[)" + entry + R"(,"hash":"y"}]})", false},
      {R"({"version":1,"tokens":[{"hash":"x","clientName":"c","createdMs":9223372036854775808}]})", false},
      {R"({"version":1,"tokens":[{"hash":"x","clientName":"c","createdMs":1.5}]})", false},
      {R"({"version":1,"tokens":[]} {})", false},
      {"", false},
  };
  for (const Case& c : cases) {
    testing::write_file(path, c.text);
    const TokensRead read = read_token_file(path);
    EXPECT_EQ(std::holds_alternative<std::vector<TokenEntry>>(read), c.reads) << c.text;
    if (!c.reads) {
      EXPECT_TRUE(std::holds_alternative<TokensUnparsable>(read)) << c.text;
    }
  }
  fs::remove(path);
  EXPECT_TRUE(std::holds_alternative<TokensMissing>(read_token_file(path)));
  // A directory at the path exists but can't be read as a file, so it must be told apart from a
  // missing file.
  fs::create_directory(path);
  EXPECT_TRUE(std::holds_alternative<TokensUnreadable>(read_token_file(path)));
}

TEST(TokenFile, AFileThatDoesNotReadIsKeptAsideNotLost) {
  testing::TempDir dir;
  const fs::path path = dir / "collect-tokens.json";
  testing::write_file(path, "{\"version\":1,\"tokens\":[oops");
  ASSERT_TRUE(write_token_file(path, {{kHashA, "c", 1}}));
  std::vector<std::string> names = testing::names_in(dir.path());
  ASSERT_EQ(names.size(), 2u);
  // The end of the kept file's name isn't fixed, so it is found as whichever of the two names
  // isn't the token file's.
  const std::string kept = names[0] == "collect-tokens.json" ? names[1] : names[0];
  EXPECT_TRUE(kept.starts_with("collect-tokens.json.bad-")) << kept;
  EXPECT_EQ(testing::read_file(dir / kept), "{\"version\":1,\"tokens\":[oops");
}

TEST(TokenFile, FailuresNameWhatFailed) {
  testing::TempDir dir;
  testing::write_file(dir / "plain", "a file");
  // The parent is a regular file, so no directory can be made there; the error has to begin with
  // that parent's path, not the token file's.
  auto under_file = write_token_file(dir / "plain" / "collect-tokens.json", {});
  ASSERT_FALSE(under_file);
  EXPECT_TRUE(under_file.error().starts_with((dir / "plain").string() + ": ")) << under_file.error();
  // A bare file name has no parent directory to write in.
  EXPECT_EQ(write_token_file("collect-tokens.json", {}).error(), "bad state path");
  EXPECT_TRUE(delete_token_file(dir / "none.json"));
}

TEST(TokenFile, TokensAreComparedByTheirWholeHash) {
  // "short" is no digest: it lets the checks below use a given hash that only extends a stored
  // one, which a comparison over the shorter length would accept.
  const std::vector<TokenEntry> entries{{sha256_hex_of_bytes("alpha"), "a", 0}, {"short", "b", 0}};
  EXPECT_TRUE(token_hash_known(entries, hash_collect_token("alpha")));
  EXPECT_FALSE(token_hash_known(entries, hash_collect_token("alphb")));
  EXPECT_FALSE(token_hash_known(entries, "short0"));
  EXPECT_TRUE(token_hash_known(entries, "short"));
  EXPECT_FALSE(token_hash_known({}, hash_collect_token("alpha")));
  // The well-known SHA-256 of "abc" in lower-case hex: no salt or prefix goes into the hash, and
  // adding one would make stored hashes stop matching.
  EXPECT_EQ(hash_collect_token("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Rewrites the file args[0] with one entry more each time until killed,
// saying on descriptor 3 when its first list is written.
MARLUN_CHILD_ROLE(rewrite_tokens_until_killed) {
  std::vector<TokenEntry> entries;
  for (int i = 0;; ++i) {
    entries.push_back({sha256_hex_of_bytes(std::to_string(i)), "client " + std::to_string(i), i});
    if (!write_token_file(args.at(0), entries)) return 3;
    // One byte, on the first pass only, since the parent reads just one.
    if (i == 0) (void)!::write(3, "x", 1);
  }
}

// A writer that rewrites the file with one entry more each time, killed at a
// random moment: the file is always a whole list it wrote, never a torn one.
TEST(TokenFile, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  // Shared by all rounds, so each later writer starts over whatever the killed one before it left
  // behind.
  testing::TempDir dir;
  const fs::path path = dir / "collect-tokens.json";
  std::mt19937 rng(20261228);
  for (int round = 0; round < 12; ++round) {
    auto ready = testing::Pipe::make();
    ASSERT_TRUE(ready);
    testing::Child child = testing::start_child_role(
        "rewrite_tokens_until_killed", {path.string()},
        {.pass_fds = {ready->write.get()}, .what = "round " + std::to_string(round) + "'s writer"});
    ASSERT_TRUE(child.started()) << child.error();
    // With the parent's copy closed, a child that dies early ends the read at once instead of
    // using up the minute.
    ready->write.reset();
    char byte;
    ASSERT_EQ(testing::read_by(ready->read.get(), &byte, 1, testing::SpawnClock::now() + std::chrono::minutes(1)).got,
              1u)
        << child.what() << " wrote nothing within a minute";
    // A busy wait of 0 to 2000 turns varies the moment of the kill; the fence keeps the compiler
    // from dropping the empty loop.
    for (int k = std::uniform_int_distribution<int>(0, 2000)(rng); k > 0; --k)
      std::atomic_signal_fence(std::memory_order_seq_cst);
    auto ended = child.kill();
    ASSERT_TRUE(ended) << ended.error();
    const TokensRead read = read_token_file(path);
    ASSERT_TRUE(std::holds_alternative<std::vector<TokenEntry>>(read)) << "round " << round;
    const auto& entries = std::get<std::vector<TokenEntry>>(read);
    // The loop below would pass on an empty list, yet the byte received proves that at least one
    // entry was written.
    ASSERT_FALSE(entries.empty());
    // How far the writer got can't be known, so only the order is checked: a list of three must be
    // client 0, client 1, client 2.
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].client_name, "client " + std::to_string(i));
  }
}

}  // namespace
}  // namespace marlun::collect
