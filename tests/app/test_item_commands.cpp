// Item lists, detail, edits, trash and comments, called through the
// dispatcher of a test application.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <utility>

#include "app/commands/items/item_commands.hpp"
#include "app/runtime/index_starter.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/folders.hpp"
#include "core/query/item_index.hpp"
#include "tests/app/item_fixture.hpp"

namespace marlun::testing {
namespace {

using ::testing::HasSubstr;

// The whole reply a guarded command gives when its `lib` argument is not the key of the open
// library. Tests compare it byte for byte.
constexpr const char* kGuard = R"({"err":"Kho ảnh vừa đổi, thao tác bị huỷ"})";

// Adds nothing to ItemAppTest; it only gives these tests their own suite name. GoogleTest builds a
// new fixture object for each test, so nothing kept in its members passes from one test to the
// next.
class ItemCommands : public ItemAppTest {};

TEST_F(ItemCommands, ListItemsSortsClampsAndPagesOverTheRowsShown) {
  start();
  // Sizes run against the names: b.jpg is the largest but sits in the middle by name, so a reply
  // in name order cannot pass for one in size order.
  const auto a = add_item({"b.jpg", "jpg", 300});
  const auto b = add_item({"A.jpg", "jpg", 100});
  const auto c = add_item({"c.png", "png", 200});
  auto ids_of_page = [&](std::string_view args) { return call("list_items", args); };

  // Names compare without case; a title falls back on the name.
  for (const char* sort : {"name", "title"}) {
    // No item here is given a title, so both passes of the loop expect the same order.
    auto reply = ids_of_page(fmt::format(R"({{"sort":"{}","asc":true,"offset":0,"limit":10}})", sort));
    EXPECT_LT(reply.find(R"("name":"A.jpg")"), reply.find(R"("name":"b.jpg")")) << sort;
    EXPECT_LT(reply.find(R"("name":"b.jpg")"), reply.find(R"("name":"c.png")")) << sort;
  }
  // Out-of-range paging values are clamped rather than refused: offset -3 acts as 0 and limit 0 as
  // 1. Largest first, the single row is `a` with size 300.
  auto by_size = ids_of_page(R"({"sort":"size","asc":false,"offset":-3,"limit":0})");
  EXPECT_THAT(by_size, HasSubstr(fmt::format(R"({{"ok":[{{"id":{},)", a)));
  // One brace opens the reply and one opens the row, so a count of 2 means exactly one row. This
  // holds only while a row contains no nested object.
  EXPECT_EQ(std::count(by_size.begin(), by_size.end(), '{'), 2) << "limit 0 gives one row";

  // With A.jpg hidden, a limit of 2 must still give two rows. Cutting to two rows first and hiding
  // afterwards would leave b.jpg alone.
  lock_items({b});
  auto page = ids_of_page(R"({"sort":"name","asc":true,"offset":0,"limit":2})");
  EXPECT_THAT(page, ::testing::Not(HasSubstr("A.jpg")));
  EXPECT_THAT(page, HasSubstr("b.jpg"));
  EXPECT_THAT(page, HasSubstr("c.png")) << "a hidden row takes no place on the page";
  EXPECT_EQ(call("count_items", R"({"folderId":null})"), R"({"ok":2})") << "hidden rows are not counted";
  // An unknown folder is no error: its count is 0 and its list is empty.
  EXPECT_EQ(call("count_items", R"({"folderId":999})"), R"({"ok":0})");
  EXPECT_EQ(ids_of_page(R"({"folderId":999,"sort":"name","asc":true,"offset":0,"limit":5})"), R"({"ok":[]})");
  (void)c;
}

TEST_F(ItemCommands, ListItemsRefusesMissingOrMistypedArguments) {
  start();
  EXPECT_THAT(call("list_items", R"({"asc":true,"offset":0,"limit":1})"),
              HasSubstr("command list_items missing required key sort"));
  // Arguments are not converted: the string "true" is no boolean, and the offset 0.5 below is not
  // rounded to a whole number.
  EXPECT_THAT(call("list_items", R"({"sort":"name","asc":"true","offset":0,"limit":1})"),
              HasSubstr("invalid args `asc` for command `list_items`"));
  EXPECT_THAT(call("list_items", R"({"sort":"name","asc":true,"offset":0.5,"limit":1})"),
              HasSubstr("invalid args `offset`"));
  // A sort key it does not know used to order by name without a word.
  for (const char* sort : {"Name", ""})
    EXPECT_THAT(call("list_items", fmt::format(R"({{"sort":"{}","asc":true,"offset":0,"limit":1}})", sort)),
                HasSubstr(fmt::format("invalid args `sort` for command `list_items`: unknown variant `{}`", sort)));
}

TEST_F(ItemCommands, SearchSkipsTextsWithoutLettersAndHidesLockedItems) {
  start();
  const auto beach = add_item({"beach.jpg", "jpg"});
  add_item({"forest.jpg", "jpg"});
  // The search rows are written by hand, with the item id as rowid and the name in lower case. The
  // other text columns stay empty, so only the name can match.
  sql("INSERT INTO items_fts(rowid,name_folded,title_folded,note_folded,tags_folded,url_folded,comments_folded) "
      "SELECT id, lower(name), '', '', '', '', '' FROM items");
  // Blanks, punctuation and a lone dash leave no word to look for. The answer is then an empty
  // list, neither an error nor all the items.
  for (const char* text : {"   ", "!!!", "—"})
    EXPECT_EQ(call("search_items", fmt::format(R"({{"query":"{}","limit":10}})", text)), R"({"ok":[]})") << text;
  // Limit 0 still gives a row here, as it does for list_items.
  EXPECT_THAT(call("search_items", R"({"query":"beach","limit":0})"), HasSubstr("beach.jpg"));
  // The query below is the one that just found the item, so only the lock can account for the
  // empty answer.
  lock_items({beach});
  EXPECT_EQ(call("search_items", R"({"query":"beach","limit":10})"), R"({"ok":[]})");
}

TEST_F(ItemCommands, SidebarCountsLeaveHiddenItemsOut) {
  start();
  // Comparing the whole reply also fixes the set of keys and their order, and shows that an empty
  // library gives zeros rather than nulls.
  EXPECT_EQ(call("sidebar_counts"),
            R"({"ok":{"all":0,"uncategorized":0,"untagged":0,"recentlyUsed":0,"trash":0,"tags":0}})");
  const auto a = add_item({"a.jpg", "jpg"});
  add_item({"b.jpg", "jpg"});
  // Without the lock "all" would be 2. The hidden item must drop out of the total as well as out
  // of the groups.
  lock_items({a});
  EXPECT_THAT(call("sidebar_counts"), HasSubstr(R"("all":1,"uncategorized":1)"));
}

TEST_F(ItemCommands, ItemDetailIsNullForUnknownAndHiddenItemsAndOrdersTagsAndFolders) {
  start();
  const auto a = add_item({"a.jpg", "jpg"});
  // Tags go in as b, A, c, so insertion order cannot pass for name order. The two folders share a
  // name and the larger id goes in first, so the id has to settle the tie.
  sql(
      fmt::format("INSERT INTO tags(id,name) VALUES(1,'b'),(2,'A'),(3,'c');"
                  "INSERT INTO item_tags(item_id,tag_id) VALUES({0},1),({0},2),({0},3);"
                  "UPDATE items SET primary_rgb='[255, 0, 16]', camera='Cam' WHERE id={0};"
                  "INSERT INTO vfolders(id,name,created_ms) VALUES(7,'Same',0),(5,'Same',0);"
                  "INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(7,{0}),(5,{0});",
                  a));
  auto reply = call("item_detail", fmt::format(R"({{"id":{}}})", a));
  EXPECT_THAT(reply, HasSubstr(R"("tags":["A","b","c"])"));
  EXPECT_THAT(reply, HasSubstr(R"("vfolders":[{"id":5,"name":"Same"},{"id":7,"name":"Same"}])"));
  EXPECT_THAT(reply, HasSubstr(R"("palette":[])")) << "no thumbnail cache yet: no palette";
  // Only the camera is set. An unset field such as the lens keeps its key and is sent as null.
  EXPECT_THAT(reply, HasSubstr(R"("exif":{"camera":"Cam","lens":null,)"));
  // The column holds "[255, 0, 16]" with blanks while the reply has none, so the stored text is
  // not copied into the reply as it is.
  EXPECT_THAT(reply, HasSubstr(R"("primary":[255,0,16])"));
  // An unknown id is answered in two ways: item_detail and font_info succeed with null, while
  // get_meta reports an error. Callers have to handle both.
  EXPECT_EQ(call("item_detail", R"({"id":424242})"), R"({"ok":null})");
  EXPECT_EQ(call("font_info", R"({"id":424242})"), R"({"ok":null})");
  EXPECT_EQ(call("get_meta", R"({"id":424242})"), R"({"err":"không tìm thấy ảnh"})");
  // A hidden item must give the same replies as an id that does not exist, so that a reply does
  // not reveal that the item is there.
  lock_items({a});
  EXPECT_EQ(call("item_detail", fmt::format(R"({{"id":{}}})", a)), R"({"ok":null})");
  EXPECT_EQ(call("get_meta", fmt::format(R"({{"id":{}}})", a)), R"({"err":"không tìm thấy ảnh"})");
}

// Test double that returns fixed results and records calls, so a test can tell a computed palette
// from a stored one. The mutex covers the counter and the list in case the application calls in
// from several threads.
struct PaletteThumbs : app::ThumbnailService {
  std::mutex mutex;
  // Number of times a palette was computed, not the number of times one was sent in a reply.
  int palettes = 0;
  // Paths passed to evict_cached_images, in call order. Nothing is really evicted.
  std::vector<std::filesystem::path> evicted;
  // Gives the same single colour for any path. The ratio 0.5 is exact in binary, so it appears in
  // JSON as 0.5 without rounding digits.
  std::optional<std::vector<PaletteColor>> compute_item_palette(app::AppState&, const std::filesystem::path&) override {
    std::lock_guard lock(mutex);
    ++palettes;
    return std::vector<PaletteColor>{{{10, 20, 30}, 0.5f}};
  }
  void evict_cached_images(app::AppState&, const std::filesystem::path& p) override {
    std::lock_guard lock(mutex);
    evicted.push_back(p);
  }
  // The bytes are a marker and not a decodable image; this suits only code that passes them on.
  std::expected<std::string, std::string> load_thumbnail_jpeg(app::AppState&, const std::filesystem::path&,
                                                              std::uint64_t, std::int64_t, std::uint32_t) override {
    return std::string("JPEG");
  }
};

TEST_F(ItemCommands, ItemDetailComputesAPaletteOnceAndNeverForAudioOrMissingItems) {
  auto thumbs = std::make_shared<PaletteThumbs>();
  // Set before start(), so the application starts with this service. The test keeps its own
  // pointer to read the counter later.
  services_.thumbnails = thumbs;
  start();
  const auto photo = add_item({"a.jpg", "jpg"});
  const auto song = add_item({"s.mp3", "mp3"});
  const auto gone = add_item({"g.jpg", "jpg"});
  // Sets the flag directly in the database. This item is otherwise like the photo, so the flag
  // alone must keep its palette from being computed.
  sql(fmt::format("UPDATE items SET missing=1 WHERE id={}", gone));
  const std::string want = R"("palette":[{"rgb":[10,20,30],"ratio":0.5}])";
  EXPECT_THAT(call("item_detail", fmt::format(R"({{"id":{}}})", photo)), HasSubstr(want));
  EXPECT_THAT(call("item_detail", fmt::format(R"({{"id":{}}})", photo)), HasSubstr(want));
  // Two detail requests but one computation: the first stores its result in palette_json and the
  // second reads it from there.
  EXPECT_EQ(thumbs->palettes, 1) << "the stored palette is reused";
  EXPECT_EQ(scalar<std::string>(fmt::format("SELECT palette_json FROM items WHERE id={}", photo)),
            R"([{"rgb":[10,20,30],"ratio":0.5}])");
  EXPECT_THAT(call("item_detail", fmt::format(R"({{"id":{}}})", song)), HasSubstr(R"("palette":[])"));
  EXPECT_THAT(call("item_detail", fmt::format(R"({{"id":{}}})", gone)), HasSubstr(R"("palette":[])"));
  // Still 1, so for the song and the missing item the service was not even asked; their empty
  // palettes are not failed computations.
  EXPECT_EQ(thumbs->palettes, 1);
}

TEST_F(ItemCommands, MetaAndFontCommandsSayWhatIsNotAvailableYet) {
  start();
  const auto a = add_item({"a.jpg", "jpg"});
  // The item exists and is visible, so the command gets past its lookup and reports the reader
  // itself. Unknown ids are answered earlier, with null or "not found".
  EXPECT_EQ(call("get_meta", fmt::format(R"({{"id":{}}})", a)),
            R"({"err":"not available yet: media metadata reader"})");
  EXPECT_EQ(call("font_info", fmt::format(R"({{"id":{}}})", a)), R"({"err":"not available yet: font reader"})");
}

TEST_F(ItemCommands, TheGuardRefusesAnotherLibraryBeforeAnythingChanges) {
  start();
  const auto a = add_item({"a.jpg", "jpg"});
  const std::string other = R"("lib":"")";
  // Some calls would be answered differently without the guard, such as rating 6, which is out of
  // range, or an empty id list. They must get the guard reply all the same, so the guard comes
  // before those checks. In the format strings, `{{{}` prints one brace followed by the `lib`
  // member.
  const std::pair<const char*, std::string> calls[] = {
      {"set_rating", fmt::format(R"({{{},"id":{},"rating":6}})", other, a)},
      {"set_label", fmt::format(R"({{{},"id":{},"label":"red"}})", other, a)},
      {"set_title", fmt::format(R"({{{},"id":{},"title":"x"}})", other, a)},
      {"set_note", fmt::format(R"({{{},"id":{},"note":"x"}})", other, a)},
      {"set_url", fmt::format(R"({{{},"id":{},"url":"x"}})", other, a)},
      {"touch_viewed", fmt::format(R"({{{},"id":{}}})", other, a)},
      {"set_rating_many", fmt::format(R"({{{},"ids":[],"rating":1}})", other)},
      {"set_label_many", fmt::format(R"({{{},"ids":[{}]}})", other, a)},
      {"trash_items", fmt::format(R"({{{},"ids":[{}]}})", other, a)},
      {"restore_items", fmt::format(R"({{"lib":"0123456789abcdef","ids":[{}]}})", a)},
      {"open_item_window", fmt::format(R"({{{},"id":{}}})", other, a)},
      {"copy_thumbnail", fmt::format(R"({{{},"id":{}}})", other, a)},
      {"copy_files", fmt::format(R"({{{},"ids":[{}]}})", other, a)},
      {"open_with_apps", fmt::format(R"({{{},"id":{}}})", other, a)},
      {"refresh_thumbnail", fmt::format(R"({{{},"ids":[{}]}})", other, a)},
  };
  for (const auto& [cmd, args] : calls) EXPECT_EQ(call(cmd, args), kGuard) << cmd;
  // The events table is the log kept in the database, while events() returns what was sent out to
  // listeners. A refused call must leave a trace in neither, nor set a trash or view time.
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM events"), 0);
  EXPECT_EQ(
      scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE trashed_at_ms IS NOT NULL OR viewed_at_ms IS NOT NULL"),
      0);
  EXPECT_TRUE(events().empty());
  // The open library's own key, and no key at all, pass.
  EXPECT_EQ(call("set_rating", fmt::format(R"({{"lib":"{}","id":{},"rating":2}})", key(), a)), R"({"ok":null})");
  // A null `lib` counts as no key given, so the guard lets it pass.
  EXPECT_EQ(call("set_rating", fmt::format(R"({{"lib":null,"id":{},"rating":3}})", a)), R"({"ok":null})");
}

TEST_F(ItemCommands, RatingAndLabelEditsCheckTheirValuesAndLogEveryWrite) {
  start();
  const auto a = add_item({"a.jpg", "jpg"});
  const std::string id = std::to_string(a);
  // 6 can be read as a rating but fails the range check. The values in the loop below fail
  // earlier, while the arguments are read, and so get a different message.
  EXPECT_EQ(call("set_rating", R"({"id":)" + id + R"(,"rating":6})"),
            R"({"err":"invalid argument: rating 6 not in 0..=5"})");
  for (const char* bad : {"-1", "256", "2.5"})
    EXPECT_THAT(call("set_rating", R"({"id":)" + id + R"(,"rating":)" + bad + "}"),
                HasSubstr("invalid args `rating` for command `set_rating`"))
        << bad;
  EXPECT_EQ(call("set_rating", R"({"id":)" + id + R"(,"rating":5})"), R"({"ok":null})");
  EXPECT_EQ(call("set_rating", R"({"id":)" + id + R"(,"rating":5})"), R"({"ok":null})");
  // Two equal writes give two records, and the refused calls above add none. Titles differ: an
  // unchanged title is not logged.
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM events WHERE kind='rating'"), 2) << "unchanged is logged too";
  EXPECT_EQ(call("set_rating", R"({"id":999,"rating":1})"), R"({"err":"not found: item 999"})");
  // Label names are case-sensitive: "Red" is refused and "red" is accepted.
  EXPECT_THAT(call("set_label", R"({"id":)" + id + R"(,"label":"Red"})"), HasSubstr("unknown label"));
  EXPECT_EQ(call("set_label", R"({"id":)" + id + R"(,"label":"red"})"), R"({"ok":null})");
  EXPECT_EQ(call("set_label", R"({"id":)" + id + R"(,"label":null})"), R"({"ok":null})");
  // The newest record is the clearing one. It keeps the old value beside the new one, with null
  // for no label.
  EXPECT_EQ(scalar<std::string>("SELECT payload_json FROM events WHERE kind='label' ORDER BY rowid DESC LIMIT 1"),
            R"({"from":"red","to":null})");
  EXPECT_TRUE(events().empty()) << "rating and label edits send no event";
}

TEST_F(ItemCommands, TextEditsTrimAsEachFieldWantsAndReportDetailChanges) {
  start();
  const auto a = add_item({"a.jpg", "jpg"});
  const std::string id = std::to_string(a);
  // The \n is a JSON escape inside a raw string, so the command receives a real line break and
  // trims it along with the blanks.
  EXPECT_EQ(call("set_title", R"({"id":)" + id + R"(,"title":"  Sunset \n"})"), R"({"ok":null})");
  EXPECT_EQ(scalar<std::string>("SELECT title FROM items WHERE id=" + id), "Sunset");
  EXPECT_EQ(call("set_title", R"({"id":)" + id + R"(,"title":"Sunset"})"), R"({"ok":null})");
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM events WHERE kind='title'"), 1) << "no record when unchanged";
  // A title that is blank after trimming is stored as NULL, not as an empty string.
  EXPECT_EQ(call("set_title", R"({"id":)" + id + R"(,"title":"   "})"), R"({"ok":null})");
  EXPECT_EQ(scalar<std::int64_t>("SELECT title IS NULL FROM items WHERE id=" + id), 1);
  // Notes are kept exactly as typed, with blanks and the final line break, unlike titles and urls.
  EXPECT_EQ(call("set_note", R"({"id":)" + id + R"(,"note":"  keep me \n"})"), R"({"ok":null})");
  EXPECT_EQ(scalar<std::string>("SELECT note FROM items WHERE id=" + id), "  keep me \n");
  EXPECT_EQ(call("set_url", R"({"id":)" + id + R"(,"url":" https://x.test \t"})"), R"({"ok":null})");
  EXPECT_EQ(scalar<std::string>("SELECT url FROM items WHERE id=" + id), "https://x.test");
  // An item that had no url logs an empty string as its old value, whereas the label log uses null
  // for no value.
  EXPECT_EQ(scalar<std::string>("SELECT payload_json FROM events WHERE kind='url'"),
            R"({"from":"","to":"https://x.test"})");
  // The note is searchable at once.
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH 'note_folded:keep'"), 1);
  const auto detail = fmt::format(R"(detail-changed {{"ids":[{}]}})", a);
  // Five successful edits gave five notices: three titles, one note and one url. The repeated
  // title is among them, so an unchanged value is still announced although it is not logged.
  EXPECT_EQ(events(), std::vector<std::string>(5, detail));
  EXPECT_EQ(call("set_note", R"({"id":999,"note":"x"})"), R"({"err":"not found: item 999"})");
  EXPECT_EQ(call("touch_viewed", R"({"id":999})"), R"({"err":"not found: item 999"})");
  EXPECT_EQ(call("touch_viewed", R"({"id":)" + id + "}"), R"({"ok":null})");
  EXPECT_EQ(scalar<std::int64_t>("SELECT viewed_at_ms IS NOT NULL FROM items WHERE id=" + id), 1);
}

TEST_F(ItemCommands, BatchEditsCountOnlyTheItemsTheyChange) {
  start();
  const auto a = add_item({"a.jpg", "jpg"});
  const auto b = add_item({"b.jpg", "jpg"});
  // The list holds two real items, an unknown id and a repeat of the first. The unknown id must
  // not fail the batch, and the repeat must not count twice.
  const std::string ids = fmt::format("[{0},{1},999,{0}]", a, b);
  EXPECT_EQ(call("set_rating_many", R"({"ids":)" + ids + R"(,"rating":4})"), R"({"ok":2})");
  // Both items already have rating 4, so nothing changes and the count is 0.
  EXPECT_EQ(call("set_rating_many", R"({"ids":)" + ids + R"(,"rating":4})"), R"({"ok":0})");
  // The rating is checked even when there is no item to apply it to.
  EXPECT_EQ(call("set_rating_many", R"({"ids":[],"rating":6})"),
            R"({"err":"invalid argument: rating 6 not in 0..=5"})");
  EXPECT_EQ(call("set_label_many", R"({"ids":)" + ids + R"(,"label":"blue"})"), R"({"ok":2})");
  // Leaving out the label clears it, as null does, and the two items that had one are counted.
  EXPECT_EQ(call("set_label_many", R"({"ids":)" + ids + "}"), R"({"ok":2})");
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE label IS NOT NULL"), 0);
  EXPECT_TRUE(events().empty());
}

TEST_F(ItemCommands, TrashAndRestoreMarkRowsOnlyAndKeepTheFirstTrashTime) {
  start();
  const auto a = add_item({"a.jpg", "jpg"});
  const auto b = add_item({"b.jpg", "jpg"});
  EXPECT_EQ(call("trash_items", fmt::format(R"({{"ids":[{}]}})", a)), R"({"ok":1})");
  // 5 is a time the clock would not give today. If trashing `a` again wrote a new time, the check
  // below would see it.
  sql(fmt::format("UPDATE items SET trashed_at_ms=5 WHERE id={}", a));
  // Only `b` is newly trashed, so the count is 1 although two ids were sent.
  EXPECT_EQ(call("trash_items", fmt::format(R"({{"ids":[{},{}]}})", a, b)), R"({"ok":1})");
  EXPECT_EQ(scalar<std::int64_t>(fmt::format("SELECT trashed_at_ms FROM items WHERE id={}", a)), 5);
  EXPECT_EQ(call("restore_items", fmt::format(R"({{"ids":[{},{},999]}})", a, b)), R"({"ok":2})");
  // An empty list is accepted. It changes no item, yet it still leaves a log record and a notice,
  // as the next checks show.
  EXPECT_EQ(call("restore_items", R"({"ids":[]})"), R"({"ok":0})");
  // There is one record per call, not per item: two calls to trash and two to restore, each with
  // an empty payload.
  EXPECT_EQ(scalar<std::string>("SELECT group_concat(kind || payload_json, ' ') FROM events ORDER BY rowid"),
            "trash{} trash{} restore{} restore{}");
  EXPECT_TRUE(std::filesystem::exists(photos_ / "a.jpg")) << "the file stays where it is";
  EXPECT_EQ(events(), std::vector<std::string>(4, "library-changed null"));
}

TEST_F(ItemCommands, PrimaryColourIsStoredLoggedAndAnnounced) {
  start();
  const auto a = add_item({"a.jpg", "jpg"});
  const std::string id = std::to_string(a);
  EXPECT_EQ(call("set_primary_color", R"({"id":)" + id + R"(,"rgb":[255,128,0]})"), R"({"ok":null})");
  EXPECT_EQ(scalar<std::string>("SELECT primary_rgb FROM items WHERE id=" + id), "[255,128,0]");
  // Leaving out `rgb` clears the colour, as null would, and the log then records null.
  EXPECT_EQ(call("set_primary_color", R"({"id":)" + id + "}"), R"({"ok":null})");
  EXPECT_EQ(scalar<std::int64_t>("SELECT primary_rgb IS NULL FROM items WHERE id=" + id), 1);
  EXPECT_EQ(scalar<std::string>("SELECT group_concat(payload_json, ' ') FROM events WHERE kind='primary_color'"),
            R"({"rgb":[255,128,0]} {"rgb":null})");
  // A channel above 255, a list that is too short and a hex string are all refused while the
  // arguments are read, so nothing is stored.
  for (const char* bad : {"[300,0,0]", "[1,2]", R"("#ff8000")"})
    EXPECT_THAT(call("set_primary_color", R"({"id":)" + id + R"(,"rgb":)" + bad + "}"), HasSubstr("invalid args `rgb`"))
        << bad;
  EXPECT_EQ(call("set_primary_color", R"({"id":999,"rgb":null})"), R"({"err":"not found: item 999"})");
  // Only the two successful calls were announced; the refused ones and the unknown item were not.
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(ItemCommands, CommentsAreTrimmedCheckedAndKeptToLocalOnes) {
  start();
  const auto a = add_item({"a.jpg", "jpg"});
  const std::string item = std::to_string(a);
  EXPECT_EQ(call("list_comments", R"({"itemId":)" + item + "}"), R"({"ok":[]})");
  auto added = call("add_comment", R"({"itemId":)" + item + R"(,"text":"  hello \n","rect":[0.1,0.2,0.3,0.4]})");
  ASSERT_THAT(added, ::testing::StartsWith(R"({"ok":)"));
  // Cuts the new id out of the reply: six characters come before it and one brace follows. For
  // {"ok":12}, nine characters long, this takes two characters from position 6, giving "12".
  const std::string cid = added.substr(6, added.size() - 7);
  EXPECT_THAT(call("list_comments", R"({"itemId":)" + item + "}"),
              HasSubstr(R"("text":"hello","rect":[0.1,0.2,0.3,0.4],"createdMs":)"));
  // Each entry breaks one rule: text that is empty once trimmed, text one character over the
  // limit, and a number too large for a float. 1e39 is valid JSON, but a float ends near 3.4e38,
  // so it becomes infinite.
  const std::pair<std::string, std::string> refused[] = {
      {R"("text":" \n ")", R"({"err":"invalid argument: comment is empty"})"},
      {R"("text":")" + std::string(10001, 'a') + "\"",
       R"({"err":"invalid argument: comment longer than 10000 characters"})"},
      {R"("text":"x","rect":[1e39,0,0,0])", R"({"err":"invalid argument: comment region has a non-finite number"})"},
  };
  for (const auto& [args, want] : refused)
    EXPECT_EQ(call("add_comment", R"({"itemId":)" + item + "," + args + "}"), want) << args;
  // "é" takes two bytes in UTF-8, so this text has 10000 characters but 20000 bytes. It is
  // accepted, which shows that the limit counts characters.
  std::string wide;
  for (int i = 0; i < 10000; ++i) wide += "é";
  EXPECT_THAT(call("add_comment", R"({"itemId":)" + item + R"(,"text":")" + wide + "\"}"), HasSubstr(R"({"ok":)"));
  // A wrong number of values is refused while the arguments are read, before the check for
  // non-finite numbers.
  EXPECT_THAT(call("add_comment", R"({"itemId":)" + item + R"(,"text":"x","rect":[1,2,3]})"),
              HasSubstr("invalid args `rect` for command `add_comment`"));
  EXPECT_EQ(call("add_comment", R"({"itemId":999,"text":"x"})"), R"({"err":"not found: item 999"})");

  // The update sends no `rect`, and that removes the region the comment had. A caller who wants to
  // keep the region must send it again.
  EXPECT_EQ(call("update_comment", R"({"id":)" + cid + R"(,"text":"bye"})"), R"({"ok":null})");
  EXPECT_THAT(call("list_comments", R"({"itemId":)" + item + "}"), HasSubstr(R"("text":"bye","rect":null)"));
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH 'comments_folded:bye'"), 1);

  // A comment from another source is written directly, since add_comment is not given a source.
  // Listing leaves it out and updating does not find it, but delete_comment does remove it.
  sql(fmt::format("INSERT INTO comments(id,item_id,text,created_ms,source) VALUES(900,{},'client',0,'proof')", a));
  EXPECT_THAT(call("list_comments", R"({"itemId":)" + item + "}"), ::testing::Not(HasSubstr("client")));
  EXPECT_EQ(call("update_comment", R"({"id":900,"text":"x"})"), R"({"err":"not found: comment 900"})");
  EXPECT_EQ(call("delete_comment", R"({"id":900})"), R"({"ok":null})");
  EXPECT_EQ(call("delete_comment", R"({"id":900})"), R"({"err":"not found: comment 900"})");
  // Only successful calls are logged: "hello" and the long text as added, then one update and one
  // deletion.
  EXPECT_EQ(scalar<std::string>("SELECT group_concat(kind, ' ') FROM events ORDER BY rowid"),
            "comment_added comment_added comment_updated comment_deleted");

  // A closed lock hides the item's comments from every comment command.
  lock_items({a});
  EXPECT_EQ(call("list_comments", R"({"itemId":)" + item + "}"), R"({"ok":[]})");
  EXPECT_EQ(call("add_comment", R"({"itemId":)" + item + R"(,"text":"x"})"),
            "{\"err\":\"not found: item " + item + "\"}");
  // The comment is still stored, but the error is worded like that for an id that does not exist.
  EXPECT_EQ(call("update_comment", R"({"id":)" + cid + R"(,"text":"x"})"),
            "{\"err\":\"not found: comment " + cid + "\"}");
  EXPECT_EQ(call("delete_comment", R"({"id":)" + cid + "}"), "{\"err\":\"not found: comment " + cid + "\"}");
  EXPECT_TRUE(events().empty());
}

TEST_F(ItemCommands, CameraAndLensListsAreDistinctOrderedAndRespectLocks) {
  start();
  // "A" and "a" differ only in case and must both be listed, while the repeated "C" must appear
  // once.
  const char* cameras[] = {"b", "A", "a", "C", "C"};
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(add_item({fmt::format("{}.jpg", i), "jpg"}));
    sql(fmt::format("UPDATE items SET camera='{}', lens='L{}' WHERE id={}", cameras[i], i % 2, ids.back()));
  }
  // Takes the second "C" out of the list and gives the trashed item a camera no other item has, so
  // it would show up if trashed rows were read. "C" stays through the fourth item.
  sql(fmt::format("UPDATE items SET trashed_at_ms=1, camera='Trashed' WHERE id={}", ids[4]));
  auto list = call("list_cameras");
  // "A" and "a" are equal when case is ignored, so either may come first. "b" before "C" shows
  // that case is ignored; byte order would put "C" first.
  EXPECT_TRUE(list == R"({"ok":["A","a","b","C"]})" || list == R"({"ok":["a","A","b","C"]})") << list;
  EXPECT_EQ(call("list_lenses"), R"({"ok":["L0","L1"]})");
  // The first item is the only one with camera "b", so hiding it must remove the name from the
  // list.
  lock_items({ids[0]});
  EXPECT_THAT(call("list_cameras"), ::testing::Not(HasSubstr(R"("b")")));
}

TEST_F(ItemCommands, DuplicateGroupsListSharedHashesLargestFirst) {
  start();
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(add_item({fmt::format("{}.jpg", i), "jpg"}));
  // The smaller group has the lower ids, so listing groups by item id would put B first. By size,
  // A comes first with three items against two.
  sql(
      fmt::format("UPDATE items SET quick_hash='B' WHERE id IN ({},{});"
                  "UPDATE items SET quick_hash='A' WHERE id IN ({},{},{});",
                  ids[0], ids[1], ids[2], ids[3], ids[4]));
  EXPECT_EQ(call("duplicate_groups", R"({"limit":10})"),
            fmt::format(R"({{"ok":[{{"hash":"A","itemIds":[{},{},{}]}},{{"hash":"B","itemIds":[{},{}]}}]}})", ids[2],
                        ids[3], ids[4], ids[0], ids[1]));
  EXPECT_THAT(call("duplicate_groups", R"({"limit":0})"), ::testing::Not(HasSubstr(R"("hash":"B")")));
}

TEST_F(ItemCommands, QueryCommandsRunTheItemQuery) {
  start();
  add_item({"a.jpg", "jpg"});
  add_item({"b.jpg", "jpg"});
  EXPECT_EQ(call("count_query", R"({"query":{"scope":{"type":"all"}}})"), R"({"ok":2})");
  // The offset and limit are clamped here too, so a negative offset and a zero limit still give a
  // row.
  EXPECT_THAT(call("query_items", R"({"query":{"scope":{"type":"all"}},"offset":-10,"limit":0})"),
              HasSubstr(R"("name":")"));
  EXPECT_THAT(call("query_ids", R"({"query":{"scope":{"type":"all"}}})"), ::testing::StartsWith(R"({"ok":[)"));
  // Clamping does not make the offset optional: a bad value is adjusted, a missing one is an
  // error.
  EXPECT_THAT(call("query_items", R"({"query":{"scope":{"type":"all"}},"limit":1})"),
              HasSubstr("command query_items missing required key offset"));
  EXPECT_THAT(call("count_query", R"({"query":{}})"), HasSubstr("invalid args `query`"));
  // A facet without a value can be written as a plain string or as an object with one null member.
  // Both forms must give the same reply.
  EXPECT_EQ(call("filter_counts", R"({"query":{"scope":{"type":"all"}},"facet":"ext"})"),
            call("filter_counts", R"({"query":{"scope":{"type":"all"}},"facet":{"ext":null}})"));
  // Refused forms: a value where none belongs, no member, two members, a number, and a name in the
  // wrong case.
  for (const char* bad : {R"({"ext":1})", "{}", R"({"ext":null,"tag":null})", "3", R"("Ext")"})
    EXPECT_THAT(call("filter_counts", std::string(R"({"query":{"scope":{"type":"all"}},"facet":)") + bad + "}"),
                HasSubstr("invalid args `facet`"))
        << bad;
}

// The counting commands answer from the item index once its job built it, and
// what they answer after edits is what SQL answers.
TEST_F(ItemCommands, CountsFromTheBuiltIndexFollowEdits) {
  start();
  const auto a = add_item({"a.jpg", "jpg"});
  const auto b = add_item({"b.png", "png"});
  add_item({"c.jpg", "jpg"});
  app::SessionHandle session = state().session();
  app::start_item_index_build(app_->app, session);
  ASSERT_TRUE(wait_for_jobs());
  // Without this check the counts below could come from SQL, and the test would pass without using
  // the index.
  ASSERT_TRUE(session->item_index()->ready());

  const std::string all = R"({"query":{"scope":{"type":"all"}}})";
  const std::string rated = R"({"query":{"scope":{"type":"all"},"filter":{"ratings":[2]}}})";
  const std::string ext_facet = R"({"query":{"scope":{"type":"all"},"filter":{"ratings":[2]}},"facet":"ext"})";
  EXPECT_EQ(call("count_query", all), R"({"ok":3})");
  // These edits come after the build, so the index has to take them in to answer the next queries
  // correctly.
  EXPECT_EQ(call("set_rating", fmt::format(R"({{"lib":"{}","id":{},"rating":2}})", key(), a)), R"({"ok":null})");
  EXPECT_EQ(call("set_rating", fmt::format(R"({{"lib":"{}","id":{},"rating":2}})", key(), b)), R"({"ok":null})");
  EXPECT_EQ(call("count_query", rated), R"({"ok":2})");
  // The third item is also a jpg but has no rating, so the filter leaves one jpg and not two.
  EXPECT_EQ(call("filter_counts", ext_facet), R"({"ok":[{"key":"jpg","count":1},{"key":"png","count":1}]})");
  // This write goes past the commands, so the index must notice a change that no command reported
  // to it.
  sql(fmt::format("UPDATE items SET trashed_at_ms=1 WHERE id={};", a));
  EXPECT_EQ(call("count_query", rated), R"({"ok":1})");
  EXPECT_THAT(call("sidebar_counts"),
              HasSubstr(R"("all":2,"uncategorized":2,"untagged":2,"recentlyUsed":0,"trash":1)"));
  // Shows that the index refreshed rows at least once, so the right counts were not reached
  // without it.
  EXPECT_GT(session->item_index()->stats().row_refreshes, 0U);
}

// Pages and id lists come from the built index in the order SQL gives, and
// follow a rename that moves an item across the order.
TEST_F(ItemCommands, PagesFromTheBuiltIndexFollowEdits) {
  start();
  // The variables do not follow the file names: `a` is b.jpg and `b` is A.png, so the name order
  // is b, a, c.
  const auto a = add_item({"b.jpg", "jpg"});
  const auto b = add_item({"A.png", "png"});
  const auto c = add_item({"c.jpg", "jpg"});
  const std::string by_name = R"({"query":{"scope":{"type":"all"},"sort":"name","asc":true}})";
  const std::string page = R"({"query":{"scope":{"type":"all"},"sort":"name","asc":true},"offset":1,"limit":1})";
  // Both replies are taken before the index is built. They are the reference that the index must
  // match character for character.
  const std::string sql_ids = call("query_ids", by_name);
  const std::string sql_page = call("query_items", page);
  EXPECT_EQ(sql_ids, fmt::format(R"({{"ok":[{},{},{}]}})", b, a, c));
  app::SessionHandle session = state().session();
  app::start_item_index_build(app_->app, session);
  ASSERT_TRUE(wait_for_jobs());
  ASSERT_TRUE(session->item_index()->ready());
  EXPECT_EQ(call("query_ids", by_name), sql_ids);
  EXPECT_EQ(call("query_items", page), sql_page);
  // The rename moves the last item to the front, so the order becomes c, b, a. The page at offset
  // 1 changes from `a` to `b` although neither of them was edited.
  sql(fmt::format("UPDATE items SET name='0.jpg' WHERE id={};", c));
  EXPECT_EQ(call("query_ids", by_name), fmt::format(R"({{"ok":[{},{},{}]}})", c, b, a));
  EXPECT_THAT(call("query_items", page), HasSubstr(fmt::format(R"("id":{},)", b)));
}

// While a lock is closed, the pages and the count agree: paging on by the
// limit until the offset reaches the count gives every item shown once and
// no hidden one, from SQL and from the built index, in either direction.
TEST_F(ItemCommands, PagingByTheCountGivesEveryShownItemOnce) {
  start();
  std::vector<std::int64_t> ids;
  // The names p00 to p09 sort in the order of insertion, so the list of ids is also the expected
  // name order.
  for (int i = 0; i < 10; ++i) ids.push_back(add_item({fmt::format("p{:02}.jpg", i), "jpg"}));
  // Hides the very first item and two neighbours in the middle, leaving seven. Rows skipped at the
  // start or inside a page would shift the later pages if offsets counted hidden rows.
  const std::vector<std::int64_t> hidden = {ids[0], ids[4], ids[5]};
  lock_items(hidden);
  auto collect = [&](bool asc) {
    const std::string count = call("count_items", R"({"folderId":null})");
    const std::int64_t n = std::stoll(count.substr(6, count.size() - 7));
    std::vector<std::int64_t> seen;
    // Captures the id that opens each row object; it relies on `id` being the first key of a row.
    const std::regex id(R"re(\{"id":(\d+),)re");
    // With seven shown items the offsets are 0, 3 and 6, giving pages of 3, 3 and 1. The loop ends
    // on the count alone, so a count that is too low would lose items.
    for (std::int64_t offset = 0; offset < n; offset += 3) {
      const std::string page =
          call("list_items", fmt::format(R"({{"sort":"name","asc":{},"offset":{},"limit":3}})", asc, offset));
      for (auto it = std::sregex_iterator(page.begin(), page.end(), id); it != std::sregex_iterator(); ++it)
        seen.push_back(std::stoll((*it)[1]));
    }
    return seen;
  };
  // The expected list is worked out from the inserted ids, without asking the application.
  std::vector<std::int64_t> shown;
  for (auto id : ids)
    if (std::find(hidden.begin(), hidden.end(), id) == hidden.end()) shown.push_back(id);
  const std::vector<std::int64_t> backwards(shown.rbegin(), shown.rend());
  EXPECT_EQ(collect(true), shown) << "from SQL";
  EXPECT_EQ(collect(false), backwards) << "from SQL";
  app::SessionHandle session = state().session();
  app::start_item_index_build(app_->app, session);
  ASSERT_TRUE(wait_for_jobs());
  ASSERT_TRUE(session->item_index()->ready());
  EXPECT_EQ(collect(true), shown) << "from the index";
  EXPECT_EQ(collect(false), backwards) << "from the index";
}

// What a closed lock hides is neither counted nor named: not in the item
// count (from SQL or from the built index), not in a source folder's count,
// not as a tag only hidden items carry, not as a folder below the lock.
TEST_F(ItemCommands, CountsAndNamesStopAtAClosedLock) {
  start();
  const auto shown = add_item({"a.jpg", "jpg"});
  const auto hidden = add_item({"h.jpg", "jpg"});
  // The returned id is that of the locked folder. It serves below as the parent of 'Inner' and as
  // the folder to unlock.
  const auto vf = lock_items({hidden});
  // One tag is only on the hidden item, one is on both items and one is on none. The last must
  // stay listed, so a tag is not dropped merely because no shown item has it.
  sql(
      fmt::format("INSERT INTO vfolders(name,parent_id,created_ms) VALUES('Inner',{0},0);"
                  "INSERT INTO tags(id,name) VALUES(1,'secret'),(2,'shared'),(3,'unused');"
                  "INSERT INTO item_tags(item_id,tag_id) VALUES({1},1),({1},2),({2},2);",
                  vf, hidden, shown));
  const std::string count_all = R"({"folderId":null})";
  const std::string count_folder = fmt::format(R"({{"folderId":{}}})", folder_);
  // Reads the count through the database function rather than a command. On failure it gives -1,
  // which no real count can equal, so the caller's comparison fails as well.
  auto folder_count = [&] {
    auto row = get_folder_row(db(), folder_);
    EXPECT_TRUE(row && *row);
    return row && *row ? (**row).item_count : -1;
  };
  // Collects the names in reply order, so comparing the lists checks the order too. The pattern
  // stops at the first quote, so names containing one would be cut short.
  auto names = [&](const char* cmd) {
    std::vector<std::string> out;
    const std::string reply = call(cmd);
    const std::regex name(R"re("name":"([^"]*)")re");
    for (auto it = std::sregex_iterator(reply.begin(), reply.end(), name); it != std::sregex_iterator(); ++it)
      out.push_back((*it)[1]);
    return out;
  };
  using Names = std::vector<std::string>;
  // Run once before the index is built and once after, so both ways of counting must meet the same
  // expectations.
  auto expect_closed = [&] {
    EXPECT_EQ(call("count_items", count_all), R"({"ok":1})");
    EXPECT_EQ(call("count_items", count_folder), R"({"ok":1})");
    EXPECT_THAT(call("list_folders"), HasSubstr(R"("itemCount":1,)"));
    EXPECT_EQ(folder_count(), 1) << "the rows of \"folders-status\"";
    EXPECT_EQ(names("list_tag_infos"), (Names{"shared", "unused"}));
    // The locked folder itself stays listed, and only the folder below it is left out.
    EXPECT_EQ(names("list_vfolders"), (Names{"Secret"}));
  };
  expect_closed();
  app::SessionHandle session = state().session();
  app::start_item_index_build(app_->app, session);
  ASSERT_TRUE(wait_for_jobs());
  ASSERT_TRUE(session->item_index()->ready());
  expect_closed();

  // The lock opens after the index was built, so counts from the index must follow a change of the
  // lock and not only edits to items.
  ASSERT_TRUE(set_folder_unlocked(db(), vf, true));
  EXPECT_EQ(call("count_items", count_all), R"({"ok":2})");
  EXPECT_EQ(call("count_items", count_folder), R"({"ok":2})");
  EXPECT_EQ(folder_count(), 2);
  EXPECT_EQ(names("list_tag_infos"), (Names{"secret", "shared", "unused"}));
  // The parent comes before its child; alphabetical order would put "Inner" first.
  EXPECT_EQ(names("list_vfolders"), (Names{"Secret", "Inner"}));
}

// Needs no application or database: it reads only the command table and the type descriptions made
// from it.
TEST(ItemUnits, DescribeTheirArgumentsAndRepliesForThePage) {
  json::TsTypes types;
  std::map<std::string, std::pair<std::string, std::string>> described;
  for (const auto& unit : app::kItemCommands.units) {
    // The names are references into the map entry, so `describe` fills the stored pair directly.
    // The shared `types` object gathers the interfaces of all the commands.
    auto& [args, reply] = described[std::string(unit.spec.name)];
    unit.describe(types, args, reply);
  }
  EXPECT_EQ(described["list_items"], (std::pair<std::string, std::string>{"ListItemsArgs", "ItemRow[]"}));
  // The described type includes null, matching the reply item_detail gives for unknown and hidden
  // items.
  EXPECT_EQ(described["item_detail"].second, "ItemDetail | null");
  EXPECT_EQ(described["set_rating"].second, "null");
  const std::string text = types.text();
  // The `?` lets a key be left out and `| null` lets it be sent as null; the commands tested above
  // accept both. A region is described as exactly four numbers, and a folder scope as an object
  // marked by its `type` text.
  for (const char* want :
       {"interface QueryArgs", "query: ItemQuery;", "scope: Scope;", "type: \"folder\";\n  folderId: number;",
        "rect?: [number, number, number, number] | null;", "onConflict?: \"keepBoth\" | \"skip\" | null;"})
    EXPECT_THAT(text, HasSubstr(want));
}

}  // namespace
}  // namespace marlun::testing
