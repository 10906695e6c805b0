/*
 * Checks path helpers that compare paths by their components as written: equality, containment,
 * the remaining part, the normalised key and the search for the id that owns a path. Repeated
 * slashes, single dots and trailing slashes do not count, while letter case, .. and Unicode
 * spelling do. Two paths are equal exactly when their keys are. The tests create no files, so the
 * results rest on the text alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/paths/paths.hpp"
#include "tests/support/u8_text.hpp"

using namespace marlun;
namespace fs = std::filesystem;

namespace {
using marlun::testing::u8;
}  // namespace

TEST(Paths, CompareByComponents) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
    // True for equal paths as well, whereas rest is then empty, as it is for a path outside b.
    bool a_inside_b;
    std::optional<std::string> rest;  // relative_path_key(a, b)
  };
  // Comparing whole components keeps /photos2 out of /photos. An empty path is the relative root:
  // it holds a but not /.
  const Case cases[] = {
      {"/photos", "/photos", true, true, std::nullopt},
      {"/photos/", "//photos/./", true, true, std::nullopt},  // trailing, repeated "/" and "."
      {"/photos/2024", "/photos", false, true, "2024"},
      {"/photos/2024/./a.jpg", "/photos/", false, true, "2024/a.jpg"},
      {"/photos2/x.jpg", "/photos", false, false, std::nullopt},  // not at a separator
      {"/a/bc", "/a/b", false, false, std::nullopt},
      {"/a/b", "/a/bc", false, false, std::nullopt},
      {"/photos", "/photos/2024", false, false, std::nullopt},
      {"/Photos", "/photos", false, false, std::nullopt},  // case counts
      {"/a/../b", "/b", false, false, std::nullopt},       // ".." is a plain component
      {"/a/../b", "/a", false, true, "../b"},
      {"/a/..", "/a/..", true, true, std::nullopt},
      {"/a\\b", "/a", false, false, std::nullopt},  // a backslash is part of the name
      {"/x", "/", false, true, "x"},
      {"/", "//", true, true, std::nullopt},
      {"/", "/.", true, true, std::nullopt},
      {"photos", "/photos", false, false, std::nullopt},  // relative never matches absolute
      {"/photos", "photos", false, false, std::nullopt},
      {"a/b", "a", false, true, "b"},
      {"./a", "a", true, true, std::nullopt},  // a leading "." names nothing
      {".", "", true, true, std::nullopt},
      {"", "", true, true, std::nullopt},
      {"a", "", false, true, "a"},
      {"", "/", false, false, std::nullopt},
      {"..", ".", false, true, ".."},
      {"/d/libraries/x.sqlite", "/d//libraries/./x.sqlite", true, true, std::nullopt},
      {"/d/x.sqlite", "/d/x.sqlite/", true, true, std::nullopt},
      {"/d/X.sqlite", "/d/x.sqlite", false, false, std::nullopt},
      {"/d/a/../x.sqlite", "/d/x.sqlite", false, false, std::nullopt},
      {u8(u8"/caf\u00e9"), u8(u8"/cafe\u0301"), false, false, std::nullopt},  // no Unicode folding
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.a + "\" vs \"" + c.b + "\"");
    EXPECT_EQ(paths_equal(c.a, c.b), c.equal);
    EXPECT_EQ(paths_equal(c.b, c.a), c.equal);
    EXPECT_EQ(make_path_key(c.a) == make_path_key(c.b), c.equal);
    // Since .. is not resolved, /a/../b starts with the component a and lies inside /a with the
    // rest ../b.
    EXPECT_EQ(path_lies_inside(c.a, c.b), c.a_inside_b);
    EXPECT_EQ(relative_path_key(c.a, c.b), c.rest);
  }
}

TEST(Paths, Components) {
  struct Case {
    const char* path;
    std::vector<std::string_view> parts;
  };
  // / and the empty path both split into nothing, so the split alone cannot tell an absolute path
  // from a relative one.
  const Case cases[] = {
      {"", {}},
      {"/", {}},
      {"//", {}},
      {".", {}},
      {"/./a//b/", {"a", "b"}},
      {"../a/..", {"..", "a", ".."}},
      {"a/.b/..c", {"a", ".b", "..c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(path_components(c.path), c.parts) << c.path;
}

TEST(MakePathKey, KeepsTextAsItIsOnCaseSensitiveFileSystems) {
  // These are already in normal form and must come back byte for byte. The Kelvin sign U+212A and
  // the capital sigmas would change under case folding, the decomposed accent under Unicode
  // normalisation.
  const std::vector<std::string> texts = {
      "Photos/IMG_0001.JPG",
      "Photos\\IMG_0001.JPG",
      u8(u8"CAFE\u0301"),
      u8(u8"CAFÉ"),
      u8(u8"ΣΑΣ"),
      u8(u8"\u212A.JPG"),
      "",
  };
  for (const auto& t : texts) EXPECT_EQ(make_path_key(t), t);
  EXPECT_NE(make_path_key("Photos/IMG_0001.JPG"), make_path_key("photos/img_0001.jpg"));
  EXPECT_NE(make_path_key(u8(u8"Café")), make_path_key("Cafe"));
  // Precomposed and decomposed spellings are different names to the file system.
  EXPECT_NE(make_path_key(u8(u8"é")), make_path_key(u8(u8"e\u0301")));
}

TEST(MakePathKey, NormalisesLexically) {
  // A root reduces to / but a lone dot to the empty key, so absolute and relative stay apart.
  const std::pair<std::string, std::string> cases[] = {
      {"a//b/./IMG.JPG", "a/b/IMG.JPG"},
      {"./x.jpg", "x.jpg"},
      {"sub/", "sub"},
      {"/abs//dir/", "/abs/dir"},
      {"a/../b.jpg", "a/../b.jpg"},  // ".." depends on links: left alone
      {"///", "/"},
      {"/.", "/"},
      {"./", ""},
      {".", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(make_path_key(in), want) << in;
}

TEST(FindOwnerOfPath, FirstOwnerInListOrderStopsTheWalk) {
  const fs::path p = "/lib/album/IMG_1.jpg";
  std::unordered_map<std::int64_t, std::vector<fs::path>> sets = {
      {4, {"/lib/album/IMG_2.jpg"}},
      {7, {"/lib/other.jpg", "/lib//album/./IMG_1.jpg/"}},  // equal by components
      {9, {p}},
      {11, {}},
  };
  // The order comes from this list, as the map has none. The walk passes 4, which holds another
  // file, 11, which holds none, and 3, which is not in the map, then stops at 7 on its second
  // path.
  const std::int64_t ids[] = {4, 11, 3, 7, 9};
  std::span<const std::int64_t> walk(ids);
  // The call moves walk past the ids it has visited, including the match, so calling again with
  // the same span resumes at 9.
  EXPECT_EQ(find_owner_of_path(walk, sets, p), 7);
  EXPECT_EQ(walk.size(), 1u);  // 9 not visited yet
  EXPECT_EQ(find_owner_of_path(walk, sets, p), 9);
  EXPECT_TRUE(walk.empty());
  EXPECT_EQ(find_owner_of_path(walk, sets, p), std::nullopt);
}

TEST(FindOwnerOfPath, NoPathWalksToTheEnd) {
  std::unordered_map<std::int64_t, std::vector<fs::path>> sets = {{1, {"/a"}}};
  const std::int64_t ids[] = {1, 2};
  std::span<const std::int64_t> walk(ids);
  // With no path nothing can match, but the walk is still used up, and id 2, which the map lacks,
  // is passed over.
  EXPECT_EQ(find_owner_of_path(walk, sets, std::nullopt), std::nullopt);
  EXPECT_TRUE(walk.empty());
}

TEST(FindOwnerOfPath, ComponentsCompareExactly) {
  std::unordered_map<std::int64_t, std::vector<fs::path>> sets = {{1, {"/a/B.jpg"}}, {2, {"a/b.jpg"}}};
  const std::int64_t ids[] = {1, 2};
  for (const char* miss : {"/a/b.jpg", "/a/B.jp", "/a", "/A/B.jpg"}) {
    // A fresh span for each path, because the call consumes it.
    std::span<const std::int64_t> walk(ids);
    EXPECT_EQ(find_owner_of_path(walk, sets, fs::path(miss)), std::nullopt) << miss;
  }
  std::span<const std::int64_t> walk(ids);
  EXPECT_EQ(find_owner_of_path(walk, sets, fs::path("./a//b.jpg")), 2);  // relative stays relative
}
