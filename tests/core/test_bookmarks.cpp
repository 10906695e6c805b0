/*
 * Turns web addresses into .url files that are also items of a library, and covers the whole way
 * there: which addresses are taken, how a title or host becomes a file name, and what happens on
 * duplicates, name clashes, failed writes and bad covers. The save tests go through one fixture
 * and then compare the rows in the database with the files on disk, since a save must leave both
 * or neither. The address and name tests, and the last two cover tests, call the functions
 * directly without a library.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fmt/format.h>

#include "core/scan/bookmarks.hpp"
#include "tests/core/scan_library.hpp"

using namespace marlun;
namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::ScanLibrary;
using marlun::testing::WarningLog;
using marlun::testing::write_file;

namespace {

// Each test makes its own, so no names, rows or covers carry over from one test to another.
struct Bookmarks : ScanLibrary {
  // Not created here: a save has to make it, and one test checks that it stays absent when another
  // bookmarks folder is in use.
  fs::path default_dir = tmp / "data/bookmarks/lib-key";

  // Hands the result back unchecked so that tests can look at refusals; a test passes its own
  // writer to make the file write fail.
  Result<SavedBookmark> save(std::string url, std::optional<std::string> title = std::nullopt,
                             std::optional<BookmarkCover> cover = std::nullopt,
                             const BookmarkFileWriter& writer = write_and_sync) {
    return save_bookmark_item(*db, volumes, default_dir,
                              BookmarkRequest{std::move(url), std::move(title), std::move(cover)}, writer);
  }
  // For saves that must succeed. A failure is recorded but does not stop the test, which goes on
  // with a default SavedBookmark.
  SavedBookmark save_ok(std::string url, std::optional<std::string> title = std::nullopt,
                        std::optional<BookmarkCover> cover = std::nullopt) {
    auto r = save(std::move(url), std::move(title), std::move(cover));
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : SavedBookmark{};
  }
  std::string name_of(std::int64_t id) { return scalar<std::string>("SELECT name FROM items WHERE id=?", id); }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    // With an error code, iterating over a folder that does not exist yields nothing instead of
    // throwing, so a library without a bookmarks folder gives an empty list.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(default_dir, ec))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    // Directory order is unspecified. The sort is by bytes, so "One (2).url" comes before
    // "One.url": a blank is 0x20 and a dot 0x2E.
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace

// The scheme is matched in any case but only at the start, and something must follow it. Blanks
// and control characters are refused, also those outside ASCII, while other non-ASCII letters
// pass.
TEST(BookmarkUrl, AcceptsOnlyPlainHttpAddresses) {
  const std::string long_url = "https://example.com/" + std::string(4096 - 20, 'a');
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"http://a", true},
      {"HTTPS://Example.com/Path?q=1#f", true},
      {"hTtP://x.org", true},
      {long_url, true},
      {long_url + "a", false},
      {"http://", false},
      {"https://", false},
      {"ftp://example.com", false},
      {"https:/example.com", false},
      {"http://exa mple.com", false},
      {"http://example.com/\t", false},
      {"http://example.com/\xc2\x85", false},      // U+0085
      {"http://example.com/\xe2\x80\x83", false},  // em space
      {"http://ví-dụ.vn/ảnh", true},
      {"javascript:alert(1)//http://", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_http_url(c.url), c.ok) << c.url;
}

// A title wins over the host; a blank title counts as none. Characters unfit for a file name turn
// into blanks, runs of blanks shrink to one, and dots and blanks at the ends go. When nothing is
// left the stem is "bookmark".
TEST(BookmarkStem, SafeShortFileNames) {
  struct Case {
    std::string url;
    std::optional<std::string> title;
    std::string stem;
  } cases[] = {
      {"https://x.org", "  My <Page>: Notes?  ", "My Page Notes"},
      {"https://www.example.com/a/b?c=d#e", std::nullopt, "www.example.com"},
      {"http://example.com:8080/x", std::nullopt, "example.com 8080"},
      {"https://example.com?q", "   ", "example.com"},
      {"https://example.com", "...hidden", "hidden"},
      {"https://example.com", "....", "bookmark"},
      {"https://example.com", "/\\:*?\"<>|", "bookmark"},
      {"https://example.com",
       "a\tb\x01\x7f"
       "c\xc2\x9f"
       "d",
       "a b c d"},
      {"https://example.com", "Tiếng Việt", "Tiếng Việt"},
      {"https://example.com", "end. . .", "end"},
  };
  for (const auto& c : cases) EXPECT_EQ(bookmark_file_stem(c.url, c.title), c.stem) << c.title.value_or(c.url);

  // Cut to 120 bytes on a character boundary; dots and blanks the cut leaves go.
  const std::string title = std::string(117, 'a') + "éé";  // 117 + 4 bytes
  // The title has 121 bytes, and byte 120 is the first half of the second "é". That letter goes as
  // a whole, leaving 117 + 2 = 119 bytes.
  EXPECT_EQ(bookmark_file_stem("https://x", title), std::string(117, 'a') + "é");
  // 118 letters and ". b" make 121 bytes. The cut drops the "b", and then the blank and the dot
  // now at the end go too, leaving 118.
  const std::string dotted = std::string(118, 'a') + ". b";
  EXPECT_EQ(bookmark_file_stem("https://x", dotted), std::string(118, 'a'));
}

TEST(BookmarkSave, FirstBookmarkMakesTheFolderAndTheItem) {
  Bookmarks lib;
  // The blanks around the address and title are trimmed, but the address keeps its upper and lower
  // case in the row and in the file.
  const auto saved = lib.save_ok("  HTTPS://Example.com/page  ", " A page ");
  EXPECT_FALSE(saved.existed);
  EXPECT_EQ(lib.name_of(saved.item_id), "A page.url");
  EXPECT_EQ(lib.scalar<std::string>("SELECT url FROM items WHERE id=?", saved.item_id), "HTTPS://Example.com/page");
  EXPECT_EQ(lib.scalar<std::string>("SELECT title FROM items WHERE id=?", saved.item_id), "A page");
  EXPECT_EQ(lib.scalar<std::string>("SELECT ext FROM items WHERE id=?", saved.item_id), "url");
  EXPECT_EQ(read_file(lib.default_dir / "A page.url"), "[InternetShortcut]\r\nURL=HTTPS://Example.com/page\r\n");
  EXPECT_EQ(lib.scalar<std::string>("SELECT name FROM folders"), "Bookmark");
  EXPECT_EQ(lib.scalar<std::string>("SELECT kind FROM folders"), "bookmarks");
  // The folder's row holds the path with links resolved, so the expected one is made canonical as
  // well.
  EXPECT_EQ(lib.scalar<std::string>("SELECT path FROM folders"), fs::canonical(lib.default_dir).string());
}

TEST(BookmarkSave, SameAddressGivesTheItemBack) {
  Bookmarks lib;
  const auto first = lib.save_ok("https://example.com/a", "One");
  // The address alone decides: the new title and the cover are both dropped, so no second file and
  // no covers folder appear.
  const auto again = lib.save_ok("https://example.com/a", "Other title", BookmarkCover{"img", "png"});
  EXPECT_EQ(again, (SavedBookmark{first.item_id, true}));
  EXPECT_EQ(lib.files(), std::vector<std::string>{"One.url"});
  EXPECT_FALSE(fs::exists(lib.default_dir / ".covers"));

  // Case counts in an address; a trashed or missing item does not.
  EXPECT_FALSE(lib.save_ok("https://example.com/A", "One").existed);
  // Only the row is marked, and One.url stays on disk. The address is therefore free again but the
  // name is not: "One (2)" went to the address with the capital A, so this save gets "One (3)".
  lib.sql(fmt::format("UPDATE items SET trashed_at_ms=1 WHERE id={}", first.item_id));
  const auto after_trash = lib.save_ok("https://example.com/a", "One");
  EXPECT_FALSE(after_trash.existed);
  EXPECT_NE(after_trash.item_id, first.item_id);
  EXPECT_EQ(lib.files(), (std::vector<std::string>{"One (2).url", "One (3).url", "One.url"}));
}

TEST(BookmarkSave, TooManyOfOneName) {
  Bookmarks lib;
  fs::create_directories(lib.default_dir);
  write_file(lib.default_dir / "Full.url", "x");
  // With the plain name this makes 999 taken names. They are stray files without items, so the
  // clash has to be found on disk and not in the database.
  for (int n = 2; n <= 999; ++n) write_file(lib.default_dir / fmt::format("Full ({}).url", n), "x");
  auto r = lib.save("https://example.com", "Full");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid argument: too many bookmarks named Full");
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM items"), 0);
}

TEST(BookmarkSave, AFailedWriteLeavesNoFile) {
  Bookmarks lib;
  // The writers stop at different stages, because the file already exists on disk by the time each
  // one fails.
  struct Case {
    const char* what;
    BookmarkFileWriter writer;
  } cases[] = {
      {"nothing written", [](int, std::string_view) -> Status { return fail(CoreError::io_errno(ENOSPC)); }},
      {"half written",
       [](int fd, std::string_view content) -> Status {
         // The bytes are really written, so the file that must be cleaned up is not an empty one.
         if (::write(fd, content.data(), content.size() / 2) < 0) return fail(CoreError::io_last());
         return fail(CoreError::io_errno(EIO));
       }},
      {"written, flush fails",
       [](int fd, std::string_view content) -> Status {
         if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
           return fail(CoreError::io_last());
         // The whole content is in place here, yet an error from the writer still means that the
         // bookmark was not saved.
         return fail(CoreError::io_errno(EIO));
       }},
  };
  // All cases share one library, address and name, so a file or row left by one would show in the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = lib.save("https://example.com/x", "Page", std::nullopt, c.writer);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(CoreError::Kind::Io));
    EXPECT_EQ(lib.files(), std::vector<std::string>{});
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM items"), 0);
  }
  // The next save takes the first name again.
  EXPECT_EQ(lib.name_of(lib.save_ok("https://example.com/x", "Page").item_id), "Page.url");
}

TEST(BookmarkSave, DefaultFolderTakenByAnotherKind) {
  Bookmarks lib;
  fs::create_directories(lib.default_dir);
  // Registers the same path as a plain source folder first, so the save finds it taken by a folder
  // of another kind.
  const auto plain = add_source_folder(*lib.db, lib.volumes, lib.default_dir, "dir");
  ASSERT_TRUE(plain);
  auto r = lib.save("https://example.com");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "invalid argument: " + plain->path + " is already a source folder, cannot hold bookmarks");
  EXPECT_EQ(lib.files(), std::vector<std::string>{});
}

TEST(BookmarkSave, ExistingBookmarksFolderIsUsed) {
  Bookmarks lib;
  const auto folder = lib.add_folder("mine", "bookmarks");
  // Only the directory goes; the folder's row stays, and the save must use that row and not fall
  // back to the default folder.
  fs::remove_all(folder.path);  // made again when needed
  const auto saved = lib.save_ok("https://example.com");
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT folder_id FROM items WHERE id=?", saved.item_id), folder.id);
  EXPECT_TRUE(fs::exists(fs::path(folder.path) / "example.com.url"));
  EXPECT_FALSE(fs::exists(lib.default_dir));
}

TEST(BookmarkCovers, StoredBesideTheFileOrOnlyWarned) {
  struct Case {
    BookmarkCover cover;
    // The extension is stored in lower case, so "JPG" gives "Page.url.jpg".
    std::optional<std::string> stored;  // the cover's file name, none when refused
    std::string warning;
  } cases[] = {
      {{"jpegdata", "JPG"}, "Page.url.jpg", ""},
      {{"png", "png"}, "Page.url.png", ""},
      {{"x", "jpeg"}, std::nullopt, "invalid argument: cover format not supported: jpeg"},
      {{"x", "bmp"}, std::nullopt, "invalid argument: cover format not supported: bmp"},
      {{"", "gif"}, std::nullopt, "invalid argument: cover is empty or too large"},
      {{std::string(kMaxBookmarkCoverBytes + 1, 'x'), "webp"},
       std::nullopt,
       "invalid argument: cover is empty or too large"},
      {{std::string(kMaxBookmarkCoverBytes, 'x'), "webp"}, "Page.url.webp", ""},
  };
  // "jpeg" is refused although "jpg" is taken. The size limit is inclusive: exactly
  // kMaxBookmarkCoverBytes is stored, one byte more is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cover.ext);
    // A new library for each case: in a shared one the second save would find the address and
    // ignore its cover.
    Bookmarks lib;
    WarningLog warnings;
    const auto saved = lib.save_ok("https://example.com", "Page", c.cover);
    // A refused cover costs only a warning; the bookmark itself is still saved.
    EXPECT_GT(saved.item_id, 0);
    const fs::path file = lib.default_dir / "Page.url";
    if (c.stored) {
      EXPECT_EQ(read_file(lib.default_dir / ".covers" / *c.stored), c.cover.bytes);
      EXPECT_EQ(find_bookmark_cover(file), lib.default_dir / ".covers" / *c.stored);
      EXPECT_EQ(warnings.lines(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(find_bookmark_cover(file), std::nullopt);
      EXPECT_EQ(warnings.lines(),
                std::vector<std::string>{fmt::format("bookmark cover {}: {}", file.string(), c.warning)});
    }
    // The hidden folder never becomes items, and no temporary file stays.
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM items"), 1);
    // After a refused cover the folder may not exist, and then the loop has nothing to visit.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(lib.default_dir / ".covers", ec))
      EXPECT_NE(e.path().extension(), ".part") << e.path();
  }
}

TEST(BookmarkCovers, ReplacedAndFailedWritesCleanedUp) {
  marlun::testing::TempDir tmp;
  const fs::path file = tmp / "Page.url";
  write_file(file, "x");
  ASSERT_TRUE(save_bookmark_cover(file, "old", "png"));
  ASSERT_TRUE(save_bookmark_cover(file, "new", "png"));
  EXPECT_EQ(read_file(tmp / ".covers/Page.url.png"), "new");

  // Fails in another format than the stored cover, so the check below shows both that the png
  // survives and that no jpg or temporary file is left.
  auto failed = save_bookmark_cover(file, "bytes", "jpg",
                                    [](int, std::string_view) -> Status { return fail(CoreError::io_errno(ENOSPC)); });
  ASSERT_FALSE(failed);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp / ".covers")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Page.url.png"});
  // A bare file name has no parent folder in which covers could be kept.
  EXPECT_EQ(save_bookmark_cover(fs::path("Page.url"), "x", "png").error().display(), "invalid argument: no parent");
}

TEST(BookmarkCovers, LookupOrderSkipsFoldersAndLinks) {
  marlun::testing::TempDir tmp;
  const fs::path file = tmp / "Page.url";
  const fs::path covers = tmp / ".covers";
  // No covers folder exists yet, which means no cover and not an error.
  EXPECT_EQ(find_bookmark_cover(file), std::nullopt);
  write_file(covers / "Page.url.gif", "g");
  write_file(covers / "Page.url.png", "p");
  EXPECT_EQ(find_bookmark_cover(file), covers / "Page.url.png");
  // The jpg name comes before png in the lookup, as the last jpg check shows, but a folder of that
  // name must not hide the real png.
  fs::create_directories(covers / "Page.url.jpg");
  EXPECT_EQ(find_bookmark_cover(file), covers / "Page.url.png");
  write_file(tmp / "elsewhere.jpg", "secret");
  fs::remove(covers / "Page.url.png");
  // A link could lead to a file outside the covers folder, so it is passed over and the gif is
  // given.
  fs::create_symlink(tmp / "elsewhere.jpg", covers / "Page.url.webp");
  EXPECT_EQ(find_bookmark_cover(file), covers / "Page.url.gif");
  fs::remove_all(covers / "Page.url.jpg");
  write_file(covers / "Page.url.jpg", "j");
  EXPECT_EQ(find_bookmark_cover(file), covers / "Page.url.jpg");
  // The byte 0xFF never occurs in UTF-8; such a name gives no cover.
  EXPECT_EQ(find_bookmark_cover(tmp / "bad\xff.url"), std::nullopt);
}
