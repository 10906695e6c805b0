// Each plugin's kv.json: the key and size limits, the byte order it is
// written in, the forms it forgives and the failures it reports, and that
// two writers at once lose nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/base/threads.hpp"
#include "core/json/writer.hpp"
#include "plugin/storage.hpp"
#include "tests/support/json_cases.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/warning_log.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;
using plugin::PluginCallError;

// The path in kv is built from dir, so dir has to be declared first. Building it creates nothing
// on disk, which the first test relies on.
struct Store {
  testing::TempDir dir;
  plugin::PluginKv kv = plugin::plugin_kv_path(dir.path(), "com.example.notes", std::make_shared<std::mutex>());
  std::string text() const { return testing::read_file(kv.path); }
};

// Joins the keys in the order they are returned, so one comparison checks both content and order.
// An empty result means no keys; a failure starts with "error: " and can't be mistaken for that.
std::string keys_of(const plugin::PluginKv& kv) {
  auto keys = plugin::plugin_storage_keys(kv);
  if (!keys) return "error: " + plugin::format_plugin_call_error(keys.error());
  std::string out;
  for (const auto& k : *keys) out += (out.empty() ? "" : ",") + k;
  return out;
}

TEST(PluginStorage, AMissingStoreReadsEmptyAndOnlyASetMakesIt) {
  Store s;
  auto got = plugin::plugin_storage_get(s.kv, "k");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->is_null());
  EXPECT_EQ(keys_of(s.kv), "");
  // Removing from a store that doesn't exist succeeds, and must not create the folder just to have
  // something to remove from.
  ASSERT_TRUE(plugin::plugin_storage_remove(s.kv, "k"));
  EXPECT_FALSE(fs::exists(s.dir / "com.example.notes"));

  ASSERT_TRUE(plugin::plugin_storage_set(s.kv, "k", json::Value(1)));
  EXPECT_EQ(s.kv.path, s.dir / "com.example.notes" / "kv.json");
  EXPECT_EQ(s.text(), R"({"k":1})");
  EXPECT_EQ(testing::mode_of(s.kv.path), 0600u);
  EXPECT_EQ(testing::mode_of(s.kv.path.parent_path()), 0700u);
}

// An id that breaks the rule doesn't raise an error here. All such ids share the _invalid folder,
// so text like ../up never becomes part of a path.
TEST(PluginStorage, AnIdOutsideTheRuleGetsNoFolderOfItsOwn) {
  testing::TempDir dir;
  auto lock = std::make_shared<std::mutex>();
  for (std::string id : {"../up", "ab", "Capital", "", "localhost"})
    EXPECT_EQ(plugin::plugin_kv_path(dir.path(), id, lock).path, dir / "_invalid" / "kv.json") << id;
}

TEST(PluginStorage, KeysAreCountedInBytes) {
  std::string euro86, euro85;
  // The euro sign takes three bytes in UTF-8. 86 of them make 258 bytes and are refused, though
  // only 86 characters; 85 make 255 and fit within 256.
  for (int i = 0; i < 86; ++i) euro86 += "\xE2\x82\xAC";
  euro85 = euro86.substr(3);
  struct Case {
    std::string key;
    bool accepted;
  } cases[] = {
      {"a", true},
      {std::string(256, 'k'), true},
      {std::string(257, 'k'), false},
      {"", false},
      {euro85, true},
      {euro86, false},
      {"\"\\ \n", true},
  };
  for (const auto& c : cases) {
    Store s;
    const std::string label = std::to_string(c.key.size()) + " bytes";
    // All three calls run before any check, so a bad key is tried on each of them and must get the
    // same error. For a good key the removal leaves an empty object behind.
    auto set = plugin::plugin_storage_set(s.kv, c.key, json::Value("v"));
    auto get = plugin::plugin_storage_get(s.kv, c.key);
    auto removed = plugin::plugin_storage_remove(s.kv, c.key);
    if (c.accepted) {
      EXPECT_TRUE(set && get && removed) << label;
      EXPECT_EQ(s.text(), "{}") << label;
      continue;
    }
    const auto refused = PluginCallError::invalid("storage key must be 1..256 bytes");
    ASSERT_FALSE(set) << label;
    EXPECT_EQ(set.error(), refused) << label;
    ASSERT_FALSE(get) << label;
    EXPECT_EQ(get.error(), refused) << label;
    ASSERT_FALSE(removed) << label;
    EXPECT_EQ(removed.error(), refused) << label;
    EXPECT_FALSE(fs::exists(s.dir / "com.example.notes")) << label;
  }
}

TEST(PluginStorage, WrittenCompactInByteOrderWithNullKept) {
  Store s;
  // Set in an order that is not the expected one. By bytes "B" (0x42) comes before "a" (0x61), and
  // "a" before the longer "aa".
  for (std::string key : {"b", "aa", "a", "B"}) ASSERT_TRUE(plugin::plugin_storage_set(s.kv, key, json::Value(key)));
  // Reading a stored null looks the same as reading a missing key; only the key list tells them
  // apart, so the entry must not be dropped. The next line shows that nested objects are sorted
  // too: z is given first and y is written first.
  ASSERT_TRUE(plugin::plugin_storage_set(s.kv, "n", json::Value()));
  ASSERT_TRUE(plugin::plugin_storage_set(s.kv, "b", testing::parse_json(R"({"z": [1, 2.5], "y": null})")));
  EXPECT_EQ(s.text(), R"({"B":"B","a":"a","aa":"aa","b":{"y":null,"z":[1,2.5]},"n":null})");
  EXPECT_EQ(keys_of(s.kv), "B,a,aa,b,n");
  auto n = plugin::plugin_storage_get(s.kv, "n");
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->is_null());

  for (std::string key : {"B", "a", "aa", "b", "n"}) ASSERT_TRUE(plugin::plugin_storage_remove(s.kv, key));
  EXPECT_EQ(s.text(), "{}");
  EXPECT_EQ(keys_of(s.kv), "");
}

TEST(PluginStorage, TheWholeTextMayBeFiveMebibytesAndNotOneByteMore) {
  Store s;
  // The 8 bytes around the value, {"k":""}, count towards the limit, so the longest plain value
  // for this key is the limit minus 8.
  constexpr std::size_t frame = std::string_view(R"({"k":""})").size();
  ASSERT_TRUE(plugin::plugin_storage_set(s.kv, "k", json::Value("small")));
  // Replacing counts the new value only.
  ASSERT_TRUE(plugin::plugin_storage_set(s.kv, "k", json::Value(std::string(plugin::kMaxStorageBytes - frame, 'x'))));
  const std::string exact = s.text();
  ASSERT_EQ(exact.size(), plugin::kMaxStorageBytes);

  auto over =
      plugin::plugin_storage_set(s.kv, "k", json::Value(std::string(plugin::kMaxStorageBytes - frame + 1, 'x')));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), PluginCallError::limit("plugin storage is limited to 5 MB"));
  // Even a null costs 9 bytes here, ,"j":null, and the file is already exactly full.
  auto added = plugin::plugin_storage_set(s.kv, "j", json::Value());
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().code, PluginCallError::Code::Limit);
  EXPECT_EQ(s.text(), exact);
  // A refused write must not leave its temporary file beside the store.
  for (const auto& e : fs::directory_iterator(s.kv.path.parent_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("kv.json.tmp")) << e.path();
}

TEST(PluginStorage, AFileOverTheLimitStillShrinks) {
  Store s;
  const std::string big(plugin::kMaxStorageBytes, 'x');
  // The text is 14 bytes over the limit. Putting 2 in place of 1 doesn't make it longer but is
  // still refused, because the whole result is measured and not the growth.
  testing::write_file(s.kv.path, R"({"a":")" + big + R"(","b":1})");
  auto grown = plugin::plugin_storage_set(s.kv, "b", json::Value(2));
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().code, PluginCallError::Code::Limit);
  ASSERT_TRUE(plugin::plugin_storage_remove(s.kv, "b"));
  // Dropping ,"b":1 saves 6 of the 14 bytes, so the file is still 8 over the limit. Removal has to
  // work all the same, or such a store could never be brought back under it.
  EXPECT_EQ(s.text().size(), big.size() + 8);
  ASSERT_TRUE(plugin::plugin_storage_set(s.kv, "a", json::Value("y")));
  EXPECT_EQ(s.text(), R"({"a":"y"})");
}

TEST(PluginStorage, ContentThatIsNoObjectReadsEmptyAndStaysUntilASet) {
  struct Case {
    std::string content;
    bool readable;
  } cases[] = {
      {"[1,2]", false},    {"", false},         {R"({"a":1} x)", false},   {"not json", false},
      {"\"text\"", false}, {"{\"a\":1", false}, {"\xEF\xBB\xBF{}", false}, {"{\"a\":1} \n\r\t", true},
  };
  for (const auto& c : cases) {
    Store s;
    testing::write_file(s.kv.path, c.content);
    testing::WarningLog warnings;
    EXPECT_EQ(keys_of(s.kv), c.readable ? "a" : "") << c.content;
    // Removing a key that isn't there must not rewrite the file, so unreadable content stays as it
    // was for someone to recover.
    ASSERT_TRUE(plugin::plugin_storage_remove(s.kv, "absent")) << c.content;
    EXPECT_EQ(s.text(), c.content) << c.content;
    EXPECT_EQ(warnings.any_starting_with("plugin kv.json unreadable, reset"), !c.readable) << c.content;
    if (!c.readable) {
      EXPECT_NE(warnings.lines().front().find(s.kv.path.string()), std::string::npos);
      // A set starts from an empty object here, so this is the point where the old content is
      // replaced.
      ASSERT_TRUE(plugin::plugin_storage_set(s.kv, "k", json::Value(true)));
      EXPECT_EQ(s.text(), R"({"k":true})") << c.content;
    }
  }
}

TEST(PluginStorage, AFolderNamedLikeTheFileFailsEveryMethodAsIo) {
  Store s;
  // A folder at this path exists but can't be read as a file. That must be reported and not taken
  // for a missing store, which would read as empty.
  fs::create_directories(s.kv.path);
  auto io = [](const PluginCallError& e) {
    return e.code == PluginCallError::Code::Core && e.message.starts_with("io: ");
  };
  auto got = plugin::plugin_storage_get(s.kv, "k");
  ASSERT_FALSE(got);
  EXPECT_TRUE(io(got.error())) << got.error().message;
  auto set = plugin::plugin_storage_set(s.kv, "k", json::Value(1));
  ASSERT_FALSE(set);
  EXPECT_TRUE(io(set.error())) << set.error().message;
  auto removed = plugin::plugin_storage_remove(s.kv, "k");
  ASSERT_FALSE(removed);
  EXPECT_TRUE(io(removed.error())) << removed.error().message;
  auto keys = plugin::plugin_storage_keys(s.kv);
  ASSERT_FALSE(keys);
  EXPECT_TRUE(io(keys.error())) << keys.error().message;
  EXPECT_TRUE(fs::is_directory(s.kv.path));
}

TEST(PluginStorage, WritersAtOnceLoseNoUpdate) {
  // Two handles with mutexes of their own stand for two processes: only the
  // lock beside the file keeps them apart.
  Store s;
  // Same path but a separate mutex, so neither handle can hold the other back inside the process.
  const plugin::PluginKv other{s.kv.path, std::make_shared<std::mutex>()};
  constexpr int kEach = 40;
  Threads threads;
  {
    WorkerGroup group(threads);
    for (int w = 0; w < 2; ++w) {
      // The loop variable w is copied because it changes while the threads run; the rest is
      // captured by reference and outlives the group.
      group.start("kv writer", [&, w] {
        const plugin::PluginKv& kv = w == 0 ? s.kv : other;
        for (int i = 0; i < kEach; ++i)
          ASSERT_TRUE(
              plugin::plugin_storage_set(kv, "w" + std::to_string(w) + "-" + std::to_string(i), json::Value(i)));
      });
    }
    group.wait();
  }
  auto keys = plugin::plugin_storage_keys(s.kv);
  ASSERT_TRUE(keys);
  // Each set reads the whole file, changes it and writes it back, so an overlap would drop keys.
  // The 2 x 40 names are all different, and any lost write would show as fewer than 80.
  EXPECT_EQ(keys->size(), 2u * kEach);
}

}  // namespace
}  // namespace marlun
