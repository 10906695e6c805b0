// The application lock's store and the lock passwords: PHC strings made and
// checked against hashes libargon2 computes here, the file states at start,
// the store operations and the windows hidden while locked.

#include <sys/stat.h>

#include <argon2.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/runtime/app_lock.hpp"
#include "app/runtime/lock_password.hpp"
#include "platform/shell/windows.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/diag_lines.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::testing {
namespace {

namespace fs = std::filesystem;
using app::AppLock;
using app::AppLockStatus;
using app::Argon2Cost;
using app::LockCrypto;
using app::LockError;

// 64 KiB, one pass and one lane: above libargon2's floor of 8 KiB per lane, yet cheap enough for
// the many hashes these tests make. Verification reads the cost from the stored string, so such
// hashes take the same path as costly ones.
constexpr Argon2Cost kCheap{64, 1, 1};

// Replaces only the making of hashes; whatever else LockCrypto holds keeps its default, so checks
// in the store tests run the real verification against cheap strings.
LockCrypto cheap_crypto() {
  LockCrypto c;
  c.hash = [](std::string_view p) { return app::hash_lock_password(p, kCheap); };
  return c;
}

// A PHC string computed by libargon2 itself, with our Base64.
std::string reference_phc(argon2_type type, std::uint32_t version, const char* id, std::string_view password,
                          std::string_view salt_text, std::size_t out_len, bool write_version = true,
                          Argon2Cost cost = kCheap) {
  std::vector<unsigned char> salt(salt_text.begin(), salt_text.end());
  std::vector<unsigned char> out(out_len);
  // The null encoded buffer of size 0 asks libargon2 for raw bytes only; the string is put
  // together below, independently of the code under test. EXPECT rather than ASSERT, because
  // ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(argon2_hash(cost.iterations, cost.memory_kib, cost.parallelism, password.data(), password.size(),
                        salt.data(), salt.size(), out.data(), out.size(), nullptr, 0, type, version),
            ARGON2_OK);
  std::string s = std::string("$") + id;
  // Leaving the version out changes the text alone: the hash was still computed with `version`.
  // The "no version" cases rest on that difference.
  if (write_version) s += "$v=" + std::to_string(version);
  s += "$m=" + std::to_string(cost.memory_kib) + ",t=" + std::to_string(cost.iterations) +
       ",p=" + std::to_string(cost.parallelism);
  return s + "$" + app::encode_b64(salt) + "$" + app::encode_b64(out);
}

// Binary mode keeps the bytes exactly as written, which the whole-file comparisons need. A file
// that cannot be opened reads as an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The mask drops the file-type bits, so a private regular file compares equal to 0600. If stat
// fails, the zeroed struct gives 0 besides the failed expectation.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// ---- Base64 and PHC strings ----

TEST(LockPassword, Base64RoundTripsAndRefusesWhatPhcStringsNeverHold) {
  // Lengths 0 to 19 meet each remainder modulo 3, so endings of no, two and three characters are
  // all tried, and the empty input too.
  for (std::size_t n = 0; n < 20; ++n) {
    std::vector<unsigned char> bytes(n);
    // Spreads the values over the byte range: 11, 48, 85 and so on, wrapping at k = 7, where 270
    // becomes 14.
    for (std::size_t k = 0; k < n; ++k) bytes[k] = static_cast<unsigned char>(k * 37 + 11);
    const std::string text = app::encode_b64(bytes);
    EXPECT_EQ(text.find('='), std::string::npos);
    EXPECT_EQ(app::decode_b64(text), bytes) << text;
  }
  EXPECT_EQ(app::encode_b64({'s', 'a', 'l', 't'}), "c2FsdA");
  // In turn: padding; a lone fifth character, whose 6 bits cannot fill a byte; a character outside
  // the alphabet; spare bits that are not zero; a blank. In "c2FsdB" the last two characters carry
  // 12 bits for 8 of data, and B leaves 0001 in the four left over, so accepting it would give
  // "salt" a second spelling.
  for (const char* bad : {"c2FsdA==", "c2Fsd", "c2F$dA", "c2FsdB", "c2 FsdA"})
    EXPECT_FALSE(app::decode_b64(bad)) << bad;
}

TEST(LockPassword, VerifiesEveryArgon2KindAndVersion) {
  struct Case {
    const char* label;
    std::string stored;
    std::string password;
    bool ok;
  };
  // Not ASCII, so the password has to reach Argon2 as the same UTF-8 bytes on both sides.
  const std::string pw = "mật khẩu";
  const std::string id19 = reference_phc(Argon2_id, 0x13, "argon2id", pw, "saltsalt1234", 32);
  const std::string i16 = reference_phc(Argon2_i, 0x10, "argon2i", pw, "saltsalt1234", 32);
  const std::string d19 = reference_phc(Argon2_d, 0x13, "argon2d", pw, "saltsalt1234", 16);
  const std::string id19_bare = reference_phc(Argon2_id, 0x13, "argon2id", pw, "saltsalt1234", 32, false);
  // Really hashed with version 16 but not saying so. It is read as version 19, the recomputed hash
  // differs, and the check fails.
  const std::string id16_bare = reference_phc(Argon2_id, 0x10, "argon2id", pw, "saltsalt1234", 32, false);
  // The four lengths stand on both sides of the accepted range: 10 and 64 are its ends, 9 and 65
  // lie just outside. Each hash is genuine for the password, so the refusals come from the length
  // and not from a mismatch.
  const std::string out10 = reference_phc(Argon2_id, 0x13, "argon2id", pw, "saltsalt1234", 10);
  const std::string out9 = reference_phc(Argon2_id, 0x13, "argon2id", pw, "saltsalt1234", 9);
  const std::string out64 = reference_phc(Argon2_id, 0x13, "argon2id", pw, "saltsalt1234", 64);
  const std::string out65 = reference_phc(Argon2_id, 0x13, "argon2id", pw, "saltsalt1234", 65);
  // Changes the first occurrence only. If `from` is missing, find gives npos and
  // std::string::replace throws, so a pattern that no longer fits id19 stops the test instead of
  // leaving the string unchanged.
  auto replace = [](std::string s, std::string_view from, std::string_view to) {
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Most rows damage id19 in one place and keep the right password, so a refusal is due to that
  // one change. "m=064" names the same number but not in its one permitted spelling; nine lanes
  // need 9 * 8 = 72 KiB and 64 is too little; "c2FsdA" is a salt of only 4 bytes. "m=72" is a
  // valid cost, and fails because the recomputed hash differs.
  const Case cases[] = {
      {"argon2id v19", id19, pw, true},
      {"argon2i v16", i16, pw, true},
      {"argon2d v19, 16 bytes", d19, pw, true},
      {"no version means 19", id19_bare, pw, true},
      {"no version is not 16", id16_bare, pw, false},
      {"10-byte output", out10, pw, true},
      {"64-byte output", out64, pw, true},
      {"9-byte output", out9, pw, false},
      {"65-byte output", out65, pw, false},
      {"other password", id19, pw + "x", false},
      {"empty password", id19, "", false},
      {"password of 257 bytes", id19, std::string(257, 'a'), false},
      {"other algorithm", replace(id19, "argon2id", "scrypt"), pw, false},
      {"version 18", replace(id19, "v=19", "v=18"), pw, false},
      {"no hash part", id19.substr(0, id19.rfind('$')), pw, false},
      {"empty hash part", id19.substr(0, id19.rfind('$') + 1), pw, false},
      {"extra part", id19 + "$AAAA", pw, false},
      {"padded salt", replace(id19, "$c2AceCLduIEoScC5$", "$c2AceCLduIEoScC5==$"), pw, false},
      {"params in another order", replace(id19, "m=64,t=1,p=1", "p=1,t=1,m=64"), pw, true},
      {"repeated param", replace(id19, "m=64,t=1,p=1", "m=64,m=64,t=1,p=1"), pw, false},
      {"unknown param", replace(id19, "m=64,t=1,p=1", "m=64,t=1,p=1,x=2"), pw, false},
      {"leading zero", replace(id19, "m=64", "m=064"), pw, false},
      {"zero iterations", replace(id19, "t=1", "t=0"), pw, false},
      {"memory below 8 per lane", replace(id19, "m=64,t=1,p=1", "m=64,t=1,p=9"), pw, false},
      {"other memory", replace(id19, "m=64", "m=72"), pw, false},
      {"short salt", replace(id19, "$c2AceCLduIEoScC5$", "$c2FsdA$"), pw, false},
      {"not a PHC string", "argon2id$v=19", pw, false},
      {"empty", "", pw, false},
  };
  for (const auto& c : cases) EXPECT_EQ(app::verify_password_hash(c.stored, c.password), c.ok) << c.label;
}

TEST(LockPassword, NewHashesAreSaltedArgon2idStrings) {
  const auto a = app::hash_lock_password("hunter2", kCheap);
  const auto b = app::hash_lock_password("hunter2", kCheap);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b) << "a fresh salt each time";
  // Without padding, 22 characters are a 16-byte salt (128 bits / 6, rounded up) and 43 are a
  // 32-byte hash (256 / 6, rounded up).
  EXPECT_THAT(*a, ::testing::MatchesRegex(R"(\$argon2id\$v=19\$m=64,t=1,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})"));
  EXPECT_TRUE(app::verify_password_hash(*a, "hunter2"));
  EXPECT_FALSE(app::verify_password_hash(*a, "hunter3"));

  struct Case {
    std::string password;
    // No value means the password is accepted and its hash must verify.
    std::optional<LockError> error;
  };
  // The limit of 256 counts bytes, not characters: "ơ" takes two bytes in UTF-8. The last row has
  // 128 + 1 + 127 = 256 characters but 257 bytes, and is refused.
  const Case cases[] = {
      {"", LockError::Empty},
      {std::string(256, 'p'), std::nullopt},
      {std::string(257, 'p'), LockError::TooLong},
      {std::string(127, 'p') + "ơ" + std::string(127, 'p'), std::nullopt},  // 256 bytes
      {std::string(128, 'p') + "ơ" + std::string(127, 'p'), LockError::TooLong},
  };
  for (const auto& c : cases) {
    const auto h = app::hash_lock_password(c.password, kCheap);
    if (c.error) {
      ASSERT_FALSE(h) << c.password.size();
      EXPECT_EQ(h.error(), *c.error);
    } else {
      ASSERT_TRUE(h) << c.password.size();
      EXPECT_TRUE(app::verify_password_hash(*h, c.password));
    }
  }
}

TEST(LockPassword, RealCostMatchesTheStoredFormAndAKnownHash) {
  // No cost given, so this uses the default one; the prefix checked below pins its numbers.
  const auto h = app::hash_lock_password("correct horse");
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *h;
  EXPECT_TRUE(app::verify_password_hash(*h, "correct horse"));
  // The salt text looks like Base64 but is used as 16 raw bytes, and so appears encoded once more
  // in the string.
  const std::string known =
      reference_phc(Argon2_id, 0x13, "argon2id", "e2e-secret", "c2AceCLduIEoScC5", 32, true, app::kLockHashCost);
  // A literal result pins cost, field order and Base64 together. Comparing only with reference_phc
  // would miss a change that moved both sides alike.
  EXPECT_EQ(known, "$argon2id$v=19$m=19456,t=2,p=1$YzJGc2RITmhiSFF4TWpNMA$Sy63kQaNxMQkgagVZNiiScsieF6Y1riWFvf1ubcSN9s");
  EXPECT_TRUE(app::verify_password_hash(known, "e2e-secret"));
}

TEST(LockPassword, ErrorTexts) {
  const std::pair<LockError, const char*> cases[] = {
      {LockError::Wrong, "wrong"},         {LockError::Empty, "empty"}, {LockError::TooLong, "tooLong"},
      {LockError::AlreadyOn, "alreadyOn"}, {LockError::NotOn, "notOn"}, {LockError::Io, "io"},
  };
  for (auto [e, text] : cases) EXPECT_EQ(app::lock_error_text(e), text);
}

// ---- the store ----

class AppLockStore : public ::testing::Test {
 protected:
  // Runs after each test of the fixture and searches everything logged meanwhile. The run of eight
  // h stands for the long hint of EnableChangeDisableUnlock, so a hint must stay out of the log
  // just as the passwords do.
  void TearDown() override {
    std::string err;
    for (const std::string& line : all_lines_.said()) err += line + "\n";
    for (const char* secret : {"sesame-one", "sesame-two", "hhhhhhhh"})
      EXPECT_EQ(err.find(secret), std::string::npos) << secret;
  }
  fs::path file() const { return tmp_ / "app-lock.json"; }
  // Reads the file anew into a separate store, as a start of the application would; stores loaded
  // earlier keep their own state.
  std::shared_ptr<AppLock> load() {
    std::shared_ptr<AppLock> lock;
    {
      // Lives only for the load, so diagnostics_ holds the lines of this load and none from
      // earlier steps. The text has to be taken before the scope ends.
      DiagLines lines;
      lock = app::load_app_lock(tmp_.path());
      diagnostics_ = lines.stderr_text();
    }
    return lock;
  }
  // Every line of the test, of any level, for the secrets' check.
  DiagLines all_lines_;
  TempDir tmp_;
  LockCrypto crypto_ = cheap_crypto();
  std::string diagnostics_;
};

TEST_F(AppLockStore, StartStatesByFile) {
  const std::string hash = *app::hash_lock_password("pw", kCheap);
  struct Case {
    const char* label;
    std::optional<std::string> text;
    // In order: a lock is set, it is locked now, the hint, the file could not be understood.
    AppLockStatus status;
  };
  // Only a missing file or a readable null hash starts open. A stored hash starts locked, and text
  // that cannot be understood starts locked and broken, so damaging the file does not turn the
  // lock off. The byte-order mark row shows how strict this is: the JSON after the mark would mean
  // "no lock", yet it counts as broken.
  const Case cases[] = {
      {"no file", std::nullopt, {false, false, "", false}},
      {"turned off", R"({"hash": null, "hint": ""})", {false, false, "", false}},
      {"set", R"({"hash": ")" + hash + R"(", "hint": "my cat"})", {true, true, "my cat", false}},
      {"empty", "", {true, true, "", true}},
      {"blanks", "  \n ", {true, true, "", true}},
      {"only a brace", "{", {true, true, "", true}},
      {"hash a number", R"({"hash": 5})", {true, true, "", true}},
      {"byte-order mark", "\xEF\xBB\xBF{\"hash\": null}", {true, true, "", true}},
      {"torn write", std::string(R"({"hash": ")") + hash.substr(0, 20), {true, true, "", true}},
      {"extra keys", R"({"hash": null, "hint": "h", "x": [1]})", {false, false, "h", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The rows share one folder; without this the "no file" state would depend on the order of the
    // rows.
    fs::remove(file());
    if (c.text) write_file(file(), *c.text);
    auto lock = load();
    EXPECT_EQ(app::app_lock_status_of(*lock), c.status);
    if (c.status.broken) {
      EXPECT_TRUE(diagnostics_.starts_with("[applock] " + file().string() + ": ")) << diagnostics_;
      EXPECT_EQ(std::count(diagnostics_.begin(), diagnostics_.end(), '\n'), 1);
      // These 20 characters are exactly what the torn-write row put in the file, so a message
      // quoting its input would be caught here.
      EXPECT_EQ(diagnostics_.find(hash.substr(0, 20)), std::string::npos) << "no file content in the line";
      // With no usable hash there is nothing to match, so a broken lock refuses every password
      // tried here, the empty one included; it must not be mistaken for a lock that is off.
      EXPECT_EQ(app::unlock_app_lock(*lock, "pw", crypto_), std::unexpected(LockError::Wrong));
      EXPECT_EQ(app::unlock_app_lock(*lock, "", crypto_), std::unexpected(LockError::Wrong));
    } else {
      EXPECT_EQ(diagnostics_, "");
    }
  }
}

TEST_F(AppLockStore, EnableChangeDisableUnlock) {
  auto lock = load();
  EXPECT_TRUE(app::unlock_app_lock(*lock, "", crypto_)) << "no lock: any password";
  EXPECT_EQ(app::enable_app_lock(*lock, "", "h", crypto_), std::unexpected(LockError::Empty));
  EXPECT_EQ(app::enable_app_lock(*lock, std::string(257, 'x'), "h", crypto_), std::unexpected(LockError::TooLong));
  EXPECT_EQ(app::change_app_lock(*lock, "a", "b", "", crypto_), std::unexpected(LockError::NotOn));
  EXPECT_EQ(app::disable_app_lock(*lock, "a", crypto_), std::unexpected(LockError::NotOn));
  EXPECT_FALSE(fs::exists(file())) << "nothing written by a refusal";

  const std::string hint200 = "\t  " + std::string(200, 'h');
  ASSERT_TRUE(app::enable_app_lock(*lock, "sesame-one", hint200, crypto_));
  // Tab dropped, then the first 120 characters kept (two blanks and 118 h), then trimmed.
  EXPECT_EQ(app::app_lock_status_of(*lock), (AppLockStatus{true, false, std::string(118, 'h'), false}))
      << "enabling does not lock";
  EXPECT_EQ(app::enable_app_lock(*lock, "other", "", crypto_), std::unexpected(LockError::AlreadyOn));
  EXPECT_EQ(mode_of(file()), 0600u);
  const std::string text = read_text(file());
  // MatchesRegex covers the whole text, so this also fixes the two-space indent, the key order and
  // the absence of a final newline.
  EXPECT_THAT(text, ::testing::MatchesRegex(R"(\{
  "hash": "\$argon2id\$[^"]+",
  "hint": "h{118}"
\})"));

  // The result says whether this call did the locking, which lets a caller act once per change.
  EXPECT_TRUE(app::lock_store_now(*lock));
  EXPECT_FALSE(app::lock_store_now(*lock)) << "already locked";
  EXPECT_EQ(app::unlock_app_lock(*lock, "sesame-two", crypto_), std::unexpected(LockError::Wrong));
  EXPECT_TRUE(lock->locked());
  ASSERT_TRUE(app::unlock_app_lock(*lock, "sesame-one", crypto_));
  EXPECT_FALSE(lock->locked());

  EXPECT_EQ(app::change_app_lock(*lock, "wrong-old", "", "x", crypto_), std::unexpected(LockError::Empty))
      << "the new password's length comes before the old one's check";
  EXPECT_EQ(app::change_app_lock(*lock, "wrong-old", "sesame-two", "x", crypto_), std::unexpected(LockError::Wrong));
  EXPECT_EQ(read_text(file()), text) << "a wrong old password changes nothing";
  // The tab is dropped and the blanks trimmed, so this hint is stored as empty and replaces the
  // old one. The lock stays open through the change.
  ASSERT_TRUE(app::change_app_lock(*lock, "sesame-one", "sesame-two", " \t ", crypto_));
  EXPECT_EQ(app::app_lock_status_of(*lock), (AppLockStatus{true, false, "", false}));

  // Reloaded from the file: set and locked.
  auto again = load();
  EXPECT_EQ(app::app_lock_status_of(*again), (AppLockStatus{true, true, "", false}));
  // The old password failing on the reloaded store shows that the change reached the file and not
  // just memory.
  EXPECT_EQ(app::disable_app_lock(*again, "sesame-one", crypto_), std::unexpected(LockError::Wrong));
  // Works while locked, since the password is proved here, and leaves the store both off and
  // unlocked.
  ASSERT_TRUE(app::disable_app_lock(*again, "sesame-two", crypto_));
  EXPECT_EQ(app::app_lock_status_of(*again), (AppLockStatus{false, false, "", false}));
  // Turning the lock off keeps the file and writes a null hash, the "turned off" state of
  // StartStatesByFile.
  EXPECT_EQ(read_text(file()), "{\n  \"hash\": null,\n  \"hint\": \"\"\n}");
}

TEST_F(AppLockStore, AFailedWriteChangesNothing) {
  // The store does not make its folder: the write fails until it is there.
  auto lock = app::load_app_lock(tmp_ / "missing");
  EXPECT_EQ(app::enable_app_lock(*lock, "pw", "hint", crypto_), std::unexpected(LockError::Io));
  // Memory must not run ahead of the disk: a lock reported as set but never written would be gone
  // at the next start.
  EXPECT_EQ(app::app_lock_status_of(*lock), (AppLockStatus{false, false, "", false}));
  fs::create_directories(tmp_ / "missing");
  // The same store object succeeds on a second try; had the failure left the lock half set, this
  // would answer AlreadyOn.
  ASSERT_TRUE(app::enable_app_lock(*lock, "pw", "hint", crypto_));
  EXPECT_EQ(app::app_lock_status_of(*lock), (AppLockStatus{true, false, "hint", false}));
}

TEST_F(AppLockStore, AWriteReplacesAWideOpenFileWithAPrivateOne) {
  write_file(file(), R"({"hash": null, "hint": "", "old": true})");
  // Readable by everyone. Writing into the existing file would keep this mode, so the 0600 below
  // needs more than a plain overwrite.
  fs::permissions(file(), fs::perms(0644));
  auto lock = load();
  ASSERT_TRUE(app::enable_app_lock(*lock, "pw", "", crypto_));
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(read_text(file()).find("old"), std::string::npos) << "unknown keys are dropped";
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp_.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"app-lock.json"}) << "no temporary file left behind";
}

TEST_F(AppLockStore, HashFailureIsIoAndKeepsTheLock) {
  auto lock = load();
  // A copy, so the failing hash stays in this test's local object and crypto_ is untouched.
  LockCrypto failing = crypto_;
  failing.hash = [](std::string_view) -> std::expected<std::string, LockError> {
    return std::unexpected(LockError::Io);
  };
  EXPECT_EQ(app::enable_app_lock(*lock, "pw", "", failing), std::unexpected(LockError::Io));
  EXPECT_FALSE(fs::exists(file()));
}

// ---- windows hidden while locked ----

class FakeWindows : public platform::NoWindows {
 public:
  std::vector<std::string> window_list() override { return windows; }
  std::vector<platform::WebviewPlace> webview_places() override { return views; }
  // An error for `failing` plays a window that is listed but cannot be asked; a name without an
  // entry counts as hidden. The real list of windows to hide has to get past the error and go on.
  std::expected<bool, std::string> is_visible(std::string_view w) override {
    if (w == failing) return std::unexpected(std::string("gone"));
    return visible.contains(std::string(w)) && visible.at(std::string(w));
  }
  std::expected<void, std::string> hide(std::string_view w) override {
    // Calls of all kinds go into one list, so the tests check their order across windows, views
    // and events. The visibility is updated as well, so later questions see the effect.
    ops.push_back("hide " + std::string(w));
    visible[std::string(w)] = false;
    return {};
  }
  std::expected<void, std::string> show(std::string_view w) override {
    ops.push_back("show " + std::string(w));
    visible[std::string(w)] = true;
    return {};
  }
  std::expected<void, std::string> hide_webview(std::string_view v) override {
    ops.push_back("hide-view " + std::string(v));
    return {};
  }
  std::expected<void, std::string> show_webview(std::string_view v) override {
    ops.push_back("show-view " + std::string(v));
    return {};
  }
  std::expected<void, std::string> emit_to(std::string_view v, std::string_view e, std::string_view p) override {
    ops.push_back("event " + std::string(v) + " " + std::string(e) + " " + std::string(p));
    return {};
  }

  std::vector<std::string> windows{"main", "viewer", "pin", "about", "broken"};
  // Each entry is a view and the window holding it. "inspector" sits in the main window, which
  // stays visible, so it has to be hidden by itself; "about-view" disappears with its window.
  std::vector<platform::WebviewPlace> views{
      {"main", "main"}, {"viewer", "viewer"}, {"pin", "pin"}, {"inspector", "main"}, {"about-view", "about"}};
  // "pin" is hidden from the start: locking must not list it, or unlocking would show a window the
  // user had not open.
  std::map<std::string, bool> visible{
      {"main", true}, {"viewer", true}, {"pin", false}, {"about", true}, {"broken", true}};
  std::string failing = "broken";
  std::vector<std::string> ops;
};

TEST(AppLockWindows, LockingHidesAllButTheMainWindowAndUnlockingShowsThemAgain) {
  auto windows = std::make_shared<FakeWindows>();
  app::Services services;
  services.windows = windows;
  TestApp t(services);
  TempDir tmp;
  const std::string hash = *app::hash_lock_password("pw", kCheap);
  // A set hash with the store not yet locked, put in directly so that no file is read or written.
  t.app.states().emplace<AppLock>(tmp / "app-lock.json", AppLock::Fields{"", hash, false}, false);

  app::lock_app_now(t.app);
  // "pin" was already hidden and "broken" gave an error, so neither appears. The event comes last,
  // when the windows are already hidden.
  EXPECT_EQ(windows->ops, (std::vector<std::string>{
                              "hide viewer",          // a visible web-view window
                              "hide-view inspector",  // a child web view of the main window
                              "hide about",           // another visible window
                              R"(event main app-lock-changed {"locked":true})",
                          }));
  EXPECT_TRUE(t.app.states().try_get<AppLock>()->locked());
  windows->ops.clear();
  app::lock_app_now(t.app);
  EXPECT_TRUE(windows->ops.empty()) << "locking twice does nothing";

  app::apply_app_lock_change(t.app, false);
  // Exactly what locking hid comes back, in the same order; "pin" stays hidden.
  EXPECT_EQ(windows->ops, (std::vector<std::string>{
                              "show viewer",
                              "show-view inspector",
                              "show about",
                              R"(event main app-lock-changed {"locked":false})",
                          }));
  windows->ops.clear();
  // The list of hidden windows was used up by the first call, so only the event is sent again.
  app::apply_app_lock_change(t.app, false);
  EXPECT_EQ(windows->ops, (std::vector<std::string>{R"(event main app-lock-changed {"locked":false})"}))
      << "nothing hidden twice";
  // The recording sink stayed empty: the change went through emit_to to one view, not through the
  // application's event sink.
  EXPECT_TRUE(t.events().empty()) << "the event goes to the main window only";
}

TEST(AppLockWindows, NoLockSetMeansNoLocking) {
  auto windows = std::make_shared<FakeWindows>();
  app::Services services;
  services.windows = windows;
  TestApp t(services);
  app::lock_app_now(t.app);  // no AppLock at all
  // Default fields hold no hash, so there is no password that could open the lock again and
  // locking must be refused, without even an event.
  t.app.states().emplace<AppLock>(fs::path("/nonexistent/app-lock.json"), AppLock::Fields{}, false);
  app::lock_app_now(t.app);
  EXPECT_TRUE(windows->ops.empty());
  EXPECT_FALSE(t.app.states().try_get<AppLock>()->locked());
}

}  // namespace
}  // namespace marlun::testing
