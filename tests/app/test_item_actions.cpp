// Item windows, thumbnails, re-analysis, clipboard, open-with and export,
// called through the dispatcher with the later subsystems faked.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <regex>
#include <stop_token>

#include "app/commands/items/item_export.hpp"
#include "app/commands/items/item_frame.hpp"
#include "app/runtime/job_states.hpp"
#include "tests/app/item_fixture.hpp"

namespace marlun::testing {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Shared fixture for the item commands. A test puts its fakes into services_ before it calls
// start(), and a service left unset is what gives the "not available yet" replies.
class ItemActions : public ItemAppTest {
 protected:
  // What item_window_info answers the window `label`.
  std::string window_info(std::string_view label) {
    // Asked directly with the label instead of through call(). Both outcomes become one string,
    // "ok " plus the JSON or "err " plus the error as JSON, so a caller can check either with a
    // plain comparison; the quotes around an error text are part of the result.
    auto answer = app::item_window_info_for(app_->app, label);
    if (!answer) return "err " + json::to_text(answer.error().value);
    return "ok " + json::to_json(*answer);
  }
  // Keeps a second owner of the object given to the app, so a test can read what the fake recorded
  // and set its error fields while the app runs. Every caller does this before start().
  void use_fake_platform() {
    platform_ = std::make_shared<app::FakeItemPlatform>();
    services_.item_platform = platform_;
  }
  // Null in tests that do not call use_fake_platform().
  std::shared_ptr<app::FakeItemPlatform> platform_;
};

TEST_F(ItemActions, ItemWindowsGetNumberedLabelsAndForgetTheirEntryWhenDestroyed) {
  use_fake_platform();
  start();
  const auto a = add_item({"a.jpg", "jpg"});
  const auto b = add_item({"b.jpg", "jpg"});
  // One title is only spaces and the other has spaces around it, which separates "blank means use
  // the file name" from trimming. Only width is set on the second item, so its height must show up
  // as null further down.
  sql(fmt::format("UPDATE items SET title='   ' WHERE id={}; UPDATE items SET title=' Sea ', width=40 WHERE id={}", a,
                  b));
  // The library may be left out or named by its key; both forms open a window.
  EXPECT_EQ(call("open_item_window", fmt::format(R"({{"id":{}}})", a)), R"({"ok":null})");
  EXPECT_EQ(call("open_item_window", fmt::format(R"({{"lib":"{}","id":{}}})", key(), b)), R"({"ok":null})");
  ASSERT_EQ(platform_->windows.size(), 2u);
  // Both references point at the fake's own records. Their last use comes before the next
  // open_item_window call, so records added later cannot disturb them.
  const auto& first = platform_->windows[0];
  const auto& second = platform_->windows[1];
  EXPECT_TRUE(first.label.starts_with("item-"));
  // substr(5) drops the five characters of "item-", so "item-12" is read as 12. Only the step of
  // one is checked, so the test does not depend on where the numbering starts.
  EXPECT_EQ(std::stoll(second.label.substr(5)), std::stoll(first.label.substr(5)) + 1);
  EXPECT_EQ(first.title, "a.jpg") << "a blank title falls back to the name";
  EXPECT_EQ(second.title, " Sea ") << "a title is used untrimmed";
  EXPECT_EQ((std::tuple{first.page, first.width, first.height, first.min_width, first.min_height}),
            (std::tuple{std::string("index.html"), 1100, 760, 320, 240}));
  // The name in the answer is the title, spaces included, and not "b.jpg". A dimension the library
  // does not know is written as null instead of being left out.
  EXPECT_EQ(window_info(second.label),
            fmt::format(R"(ok {{"id":{},"lib":"{}","name":" Sea ","ext":"jpg","width":40,"height":null}})", b, key()));
  EXPECT_THAT(window_info(first.label), HasSubstr(R"("name":"a.jpg")"));
  // Runs the handler kept for the first window, as the shell would when it destroys it. The label
  // must then get the same answer as "main", which never belonged to an item window.
  platform_->destroy_handlers[0]();
  EXPECT_EQ(window_info(first.label), R"(err "Cửa sổ không có ảnh")");
  EXPECT_EQ(window_info("main"), R"(err "Cửa sổ không có ảnh")");

  // An item behind a closed lock and an id that does not exist get the same error text, so the
  // reply does not give away that the hidden item is there.
  lock_items({a});
  EXPECT_EQ(call("open_item_window", fmt::format(R"({{"id":{}}})", a)), R"({"err":"không tìm thấy ảnh"})");
  EXPECT_EQ(call("open_item_window", R"({"id":999})"), R"({"err":"không tìm thấy ảnh"})");
  // From here the fake refuses to create windows. The entry of the second window is still stored,
  // so the size is compared with its earlier value and not with zero.
  platform_->window_error = "no display";
  const auto& windows = *app_->app.states().try_get<app::ItemWindows>();
  const auto before = windows.size();
  EXPECT_EQ(call("open_item_window", fmt::format(R"({{"id":{}}})", b)), R"({"err":"no display"})");
  EXPECT_EQ(windows.size(), before) << "a failed window leaves no entry";
}

// No service is set at all. Each command must answer with an error naming the feature it lacks,
// even though the item and its file are there.
TEST_F(ItemActions, WithoutThePlatformItemWindowsAndOpenWithAreNotAvailableYet) {
  start();
  const auto a = add_item({"a.jpg", "jpg"});
  EXPECT_EQ(call("open_item_window", fmt::format(R"({{"id":{}}})", a)), R"({"err":"not available yet: item windows"})");
  EXPECT_EQ(call("open_with_apps", fmt::format(R"({{"id":{}}})", a)), R"({"err":"not available yet: open-with"})");
  EXPECT_EQ(call("refresh_thumbnail", fmt::format(R"({{"ids":[{}]}})", a)),
            R"({"err":"not available yet: thumbnail cache"})");
  // The list of ids is empty and the destination is an existing folder, so neither of them can be
  // the reason for the error.
  EXPECT_EQ(
      call(
          "export_conflicts",
          fmt::format(
              R"({{"ids":[],"options":{{"format":"original","quality":90,"keepMetadata":true,"stripGps":false}},"destDir":"{}"}})",
              tmp_.path().string())),
      R"({"err":"not available yet: export engine"})");
}

TEST_F(ItemActions, FileActionsFindUsableFilesFirst) {
  use_fake_platform();
  start();
  // The file name has an upper-case extension while the stored type is "jpg". The paths checked
  // below must keep the spelling "a.JPG".
  const auto photo = add_item({"a.JPG", "jpg"});
  const auto text = add_item({"notes.pdf", "pdf"});
  // The last value, false, gives an item whose file is not on disk.
  const auto gone = add_item({"gone.jpg", "jpg", 10, false});
  // Three ways to be unusable in one list: an unsupported type, a file that is not there and an
  // unknown id.
  const std::string none = fmt::format("[{},{},999]", text, gone);
  // With no usable file left, each command fails with its own wording. For open_with_app this
  // comes ahead of any complaint about the app "/x", so files are looked at before the app.
  EXPECT_EQ(call("copy_files", R"({"ids":)" + none + "}"), R"x({"err":"Không thấy file để chép (ổ chưa gắn?)"})x");
  EXPECT_EQ(call("share_items", R"({"ids":)" + none + R"(,"x":1,"y":2.5})"),
            R"x({"err":"Không thấy file để chia sẻ (ổ chưa gắn?)"})x");
  EXPECT_EQ(call("open_with_app", R"({"ids":)" + none + R"(,"app":"/x"})"), R"({"err":"Không mở loại file này"})");
  // The unsupported item comes first, so the commands have to pass over it and carry on instead of
  // stopping at the first id they cannot use.
  const std::string some = fmt::format("[{},{}]", text, photo);
  EXPECT_EQ(call("copy_files", R"({"ids":)" + some + "}"), R"({"ok":1})");
  EXPECT_EQ(platform_->clipboard_files, std::vector<fs::path>{photos_ / "a.JPG"}) << "only files of a supported type";
  EXPECT_EQ(call("share_items", R"({"ids":)" + some + R"(,"x":1,"y":2})"), R"({"ok":null})");
  // Asked about a single item, the command can name the path it did not find; the list commands
  // above only say that there was no file.
  EXPECT_EQ(call("open_with_apps", fmt::format(R"({{"id":{}}})", gone)),
            fmt::format(R"x({{"err":"Không thấy file {} (ổ chưa gắn?)"}})x", (photos_ / "gone.jpg").string()));

  // gimp.desktop is listed twice and only the second entry is marked default. The first entry of a
  // path wins, so "again" disappears along with its mark, and Gimp sorts as an ordinary app behind
  // Photos. "viewer" is given first but ends last, since names are ordered after the default.
  platform_->apps = {{"viewer", "/usr/share/applications/viewer.desktop", false},
                     {"Gimp", "/usr/share/applications/gimp.desktop", false},
                     {"Photos", "/usr/share/applications/photos.desktop", true},
                     {"again", "/usr/share/applications/gimp.desktop", true}};
  EXPECT_EQ(call("open_with_apps", fmt::format(R"({{"id":{}}})", photo)),
            R"({"ok":[{"name":"Photos","path":"/usr/share/applications/photos.desktop","isDefault":true},)"
            R"({"name":"Gimp","path":"/usr/share/applications/gimp.desktop","isDefault":false},)"
            R"({"name":"viewer","path":"/usr/share/applications/viewer.desktop","isDefault":false}]})");
  // An app has to be among those found for the file; a path from outside that list is refused and
  // nothing is launched.
  EXPECT_EQ(call("open_with_app", R"({"ids":)" + some + R"(,"app":"/usr/bin/other"})"),
            R"({"err":"App này không mở được loại file đó"})");
  // The doubled slash must still find gimp.desktop, so the match cannot be made on the raw text of
  // the path.
  EXPECT_EQ(call("open_with_app", R"({"ids":)" + some + R"(,"app":"/usr/share/applications//gimp.desktop"})"),
            R"({"ok":null})");
  // Three open_with_app calls were made, and only the last reaches the platform. It gets the app
  // entry from the list and just the usable file.
  ASSERT_EQ(platform_->launches.size(), 1u);
  EXPECT_EQ(platform_->launches[0].first.name, "Gimp");
  EXPECT_EQ(platform_->launches[0].second, std::vector<fs::path>{photos_ / "a.JPG"});
}

TEST_F(ItemActions, CopyFilesPutsTheFirst200FilesOnTheClipboardEachOnce) {
  use_fake_platform();
  start();
  std::vector<std::int64_t> ids;
  // Five more than the limit of 200. Zero-padded names make the position readable: p000.jpg is the
  // first and p199.jpg the 200th.
  for (int i = 0; i < 205; ++i) ids.push_back(add_item({fmt::format("p{:03}.jpg", i), "jpg"}));
  const auto hidden = add_item({"hidden.jpg", "jpg"});
  lock_items({hidden});
  const auto list = [](const std::vector<std::int64_t>& v) { return fmt::format("[{}]", fmt::join(v, ",")); };
  const auto copy = [&](const std::vector<std::int64_t>& v) {
    return call("copy_files", R"({"ids":)" + list(v) + "}");
  };

  // Repeats, a hidden item and an unknown id count among the first 200 ids but put nothing there.
  EXPECT_EQ(copy({ids[2], hidden, ids[0], ids[2], 999}), R"({"ok":2})");
  // Order follows the first appearance of each id, so p002.jpg comes before p000.jpg and its
  // repeat adds nothing. The reply counts files placed, 2 here, and not the five ids given.
  EXPECT_EQ(platform_->clipboard_files, (std::vector<fs::path>{photos_ / "p002.jpg", photos_ / "p000.jpg"}));

  EXPECT_EQ(copy(ids), R"({"ok":200})");
  ASSERT_EQ(platform_->clipboard_files.size(), 200u);
  EXPECT_EQ(platform_->clipboard_files.front(), photos_ / "p000.jpg");
  EXPECT_EQ(platform_->clipboard_files.back(), photos_ / "p199.jpg") << "ids after the 200th are not looked at";

  // The limit applies to the ids as given, before repeats and hidden items are dropped. Here 200
  // copies of a hidden id use it up, so the good id in place 201 is never reached and the call
  // fails.
  std::vector<std::int64_t> late(200, hidden);
  late.push_back(ids[0]);
  EXPECT_EQ(copy(late), R"x({"err":"Không thấy file để chép (ổ chưa gắn?)"})x");

  // The fake now refuses the copy. The 200 files seen afterwards are those of the earlier full
  // copy, because neither this failure nor the one before it replaced them.
  platform_->clipboard_error = "Không ghi được vào bộ nhớ tạm: no display";
  EXPECT_EQ(copy({ids[0]}), R"({"err":"Không ghi được vào bộ nhớ tạm: no display"})");
  EXPECT_EQ(platform_->clipboard_files.size(), 200u) << "a failed copy leaves the clipboard as it was";
}

// The item has a supported type and a real file, so the missing platform is all that can stop the
// copy.
TEST_F(ItemActions, CopyFilesWithoutTheDesktopIsNotAvailableYet) {
  start();
  const auto a = add_item({"a.jpg", "jpg"});
  EXPECT_EQ(call("copy_files", fmt::format(R"({{"ids":[{}]}})", a)), R"({"err":"not available yet: clipboard"})");
}

TEST(OpenWithOrder, FirstOfEachPathThenDefaultsThenLowerCasedNames) {
  using app::OpenWithApp;
  // Calls the sorting function directly; `what` is printed with a failure to show which row broke.
  struct Case {
    const char* what;
    std::vector<OpenWithApp> in;
    std::vector<OpenWithApp> out;
  };
  // Repeated paths are dropped before sorting: in "same path twice" the surviving entry stays
  // non-default although the dropped one was the default. Paths are compared with case, so "/A"
  // and "/a" are two apps, while names are compared in lower case. "ảnh" precedes "Ảnh Xem"
  // because it is a prefix of its lower-cased form, and "Ab" precedes both because plain "a" sorts
  // before "ả".
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"same path twice", {{"One", "/a", false}, {"Two", "/a", true}}, {{"One", "/a", false}}},
      {"paths differing in case", {{"x", "/A", false}, {"x", "/a", false}}, {{"x", "/A", false}, {"x", "/a", false}}},
      {"default, then equal lower-cased names in given order",
       {{"Zed", "/z", false}, {"Alpha", "/A1", false}, {"beta", "/b", true}, {"alpha", "/a2", false}},
       {{"beta", "/b", true}, {"Alpha", "/A1", false}, {"alpha", "/a2", false}, {"Zed", "/z", false}}},
      {"two defaults by name",
       {{"Viewer", "/v", true}, {"art", "/r", true}},
       {{"art", "/r", true}, {"Viewer", "/v", true}}},
      {"prefix first, Unicode lower case",
       {{"Ảnh Xem", "/2", false}, {"ảnh", "/1", false}, {"Ab", "/3", false}},
       {{"Ab", "/3", false}, {"ảnh", "/1", false}, {"Ảnh Xem", "/2", false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(app::sort_open_with_apps(c.in), c.out) << c.what;

  // Longer than the insertion-sort cut: still stable.
  std::vector<OpenWithApp> many;
  // All 30 names are equal once lower-cased and all paths differ, so nothing may be dropped or
  // moved. The alternating spelling also exposes a sort that compares names with case.
  for (int i = 0; i < 30; ++i) many.push_back({i % 2 == 0 ? "Same" : "same", "/p" + std::to_string(i), false});
  EXPECT_EQ(app::sort_open_with_apps(many), many);
}

// Stands in for the thumbnail cache. It records the evicted paths under a mutex, as calls may come
// from job threads; tests read the list after the command has returned.
struct FakeThumbs : app::ThumbnailService {
  std::mutex mutex;
  std::vector<fs::path> evicted;
  std::string jpeg = "JPEG!";
  // Finds no palette, so the refresh test sees palette_json end up as an empty list and not as
  // colours taken from an image.
  std::optional<std::vector<PaletteColor>> compute_item_palette(app::AppState&, const fs::path&) override {
    return std::nullopt;
  }
  void evict_cached_images(app::AppState&, const fs::path& p) override {
    std::lock_guard lock(mutex);
    evicted.push_back(p);
  }
  std::expected<std::string, std::string> load_thumbnail_jpeg(app::AppState&, const fs::path&, std::uint64_t size,
                                                              std::int64_t, std::uint32_t side) override {
    // copy_thumbnail is expected to ask for a side of 1024. Any other value becomes an error,
    // which breaks the "ok" replies in its test.
    if (side != 1024) return std::unexpected(std::string("wrong side"));
    // The file size is added to the bytes so that a test can see it was passed on: size 7 gives
    // "JPEG!7".
    return jpeg + std::to_string(size);
  }
};

TEST_F(ItemActions, CopyThumbnailPutsTheImageOrItsDataUrlOnTheClipboard) {
  use_fake_platform();
  auto thumbs = std::make_shared<FakeThumbs>();
  services_.thumbnails = thumbs;
  start();
  const auto a = add_item({"a.jpg", "jpg", 7});
  const auto gone = add_item({"gone.jpg", "jpg", 7, false});
  EXPECT_EQ(call("copy_thumbnail", fmt::format(R"({{"id":{}}})", a)), R"({"ok":null})");
  EXPECT_EQ(platform_->clipboard_image, "JPEG!7");
  EXPECT_EQ(call("copy_thumbnail", fmt::format(R"({{"id":{},"base64":true}})", a)), R"({"ok":null})");
  // The six bytes of "JPEG!7" encode to exactly eight base64 characters, so no padding follows.
  // The check covers the prefix and the encoding together.
  EXPECT_EQ(platform_->clipboard_text, "data:image/jpeg;base64,SlBFRyE3");
  EXPECT_EQ(call("copy_thumbnail", fmt::format(R"({{"id":{}}})", gone)),
            fmt::format(R"x({{"err":"Không thấy file {} (ổ chưa gắn?)"}})x", (photos_ / "gone.jpg").string()));
  // The platform's own error text must come back unchanged, here through the text path of the
  // clipboard.
  platform_->clipboard_error = "không chép được: busy";
  EXPECT_EQ(call("copy_thumbnail", fmt::format(R"({{"id":{},"base64":true}})", a)),
            R"({"err":"không chép được: busy"})");
  lock_items({a});
  EXPECT_EQ(call("copy_thumbnail", fmt::format(R"({{"id":{}}})", a)), R"({"err":"không tìm thấy ảnh"})");
}

// Chooses its answer by file extension, so the name given to add_item decides whether a reader
// succeeds, returns an error or throws.
struct FakeReaders : app::MediaReaders {
  std::expected<app::MediaMeta, std::string> read_media_meta(const fs::path& p) override {
    if (p.extension() == ".mp3") return std::unexpected(std::string("unsupported: audio has no image metadata"));
    app::MediaMeta m;
    m.width = 30;
    m.height = 20;
    // lens, shutter, focal length and date stay unset on purpose. The refresh test relies on this
    // to see an old lens replaced by null.
    m.orientation = 6;
    m.make = "Canon";
    m.model = "Canon EOS R5";
    m.iso = 100;
    m.aperture = 2.8f;
    return m;
  }
  std::expected<app::FontInfo, std::string> read_font_info(const fs::path& p) override {
    if (p.extension() != ".ttf") return std::unexpected(std::string("corrupt: font: empty or too small"));
    app::FontInfo f;
    f.family = "Be Vietnam";
    f.full_name = "Be Vietnam Bold";
    f.glyphs = 300;
    f.faces = 2;
    f.vietnamese = true;
    return f;
  }
  std::expected<MediaFacts, std::string> probe_media_info(const fs::path& p) override {
    // Thrown and not returned, to cover a reader that breaks its contract. Re-analysis has to
    // catch it, mark the item as checked and go on to the next one.
    if (p.extension() == ".mp3") throw std::runtime_error("decoder crashed");
    MediaFacts f;
    f.width = 30;
    return f;
  }
};

TEST_F(ItemActions, RefreshAndReanalyzeSkipHiddenItemsAndRereadFiles) {
  auto thumbs = std::make_shared<FakeThumbs>();
  services_.thumbnails = thumbs;
  services_.media_readers = std::make_shared<FakeReaders>();
  start();
  const auto a = add_item({"a.jpg", "jpg"});
  const auto song = add_item({"s.mp3", "mp3"});
  const auto gone = add_item({"g.jpg", "jpg", 10, false});
  const auto hidden = add_item({"h.jpg", "jpg"});
  lock_items({hidden});
  // Seeds values that show what each step overwrites: the palette must be emptied by the refresh,
  // the lens replaced by the reader's null, and the camera kept although the reader offers a make
  // and model.
  sql(fmt::format("UPDATE items SET palette_json='[1]', lens='Old', camera='Kept' WHERE id={}", a));
  // One id of every kind: a good file, one whose readers fail, one without a file, a hidden one
  // and an unknown one.
  const std::string ids = fmt::format("[{},{},{},{},999]", a, song, gone, hidden);

  // What the events may mention. The item without a file belongs to it, the hidden and unknown ids
  // do not.
  const std::string known = fmt::format("[{},{},{}]", a, song, gone);
  EXPECT_EQ(call("refresh_thumbnail", R"({"ids":)" + ids + "}"), R"({"ok":null})");
  // The item whose file is gone is evicted too, since it is still an item of the library.
  EXPECT_EQ(thumbs->evicted.size(), 3u) << "hidden and unknown ids are skipped";
  EXPECT_EQ(scalar<std::string>(fmt::format("SELECT palette_json FROM items WHERE id={}", a)), "[]");
  EXPECT_EQ(events(), std::vector<std::string>{"detail-changed {\"ids\":" + known + "}"})
      << "the pages hear of the items there are";
  clear_events();

  // The two counted are the photo and the song. The song counts although its metadata reader
  // returns an error and its probe throws.
  EXPECT_EQ(call("reanalyze_items", R"({"ids":)" + ids + "}"), R"({"ok":2})") << "the missing file is not counted";
  // Joining with NULL gives NULL in SQLite, hence the coalesce around the lens, which would
  // otherwise blank the whole string. The final "11" is the two checked marks side by side.
  EXPECT_EQ(
      scalar<std::string>(fmt::format(
          "SELECT width || ',' || coalesce(lens,'null') || ',' || camera || ',' || iso || ',' || media_checked || "
          "exif_checked FROM items WHERE id={}",
          a)),
      "30,null,Kept,100,11");
  EXPECT_EQ(scalar<std::string>(fmt::format("SELECT media_checked || exif_checked FROM items WHERE id={}", song)), "11")
      << "a crashing probe still marks the item checked";
  // Without a file nothing was looked at, so neither mark is set.
  EXPECT_EQ(scalar<std::string>(fmt::format("SELECT media_checked || exif_checked FROM items WHERE id={}", gone)),
            "00");
  // The event lists all three known items, including the one the reply did not count, and it comes
  // ahead of the library-wide event.
  EXPECT_EQ(events(), (std::vector<std::string>{"detail-changed {\"ids\":" + known + "}", "library-changed null"}));

  // The values come from the reader and not from the stored row: the row still says "Kept" as
  // camera. The aperture is a float and has to be written as 2.8, not as the 2.79999995 that
  // widening it to double would give.
  EXPECT_EQ(call("get_meta", fmt::format(R"({{"id":{}}})", a)),
            R"({"ok":{"width":30,"height":20,"orientation":6,"make":"Canon","model":"Canon EOS R5","lens":null,)"
            R"("iso":100,"shutter":null,"aperture":2.8,"focalLength":null,"dateTaken":null}})");
  EXPECT_EQ(call("get_meta", fmt::format(R"({{"id":{}}})", song)),
            R"({"err":"unsupported: audio has no image metadata"})");
  EXPECT_EQ(call("font_info", fmt::format(R"({{"id":{}}})", song)), R"({"err":"corrupt: font: empty or too small"})");
}

// Facts the fake leaves unset must appear as null under their camel-case keys, not be dropped from
// the object.
TEST_F(ItemActions, FontInfoWritesEveryFactOfTheReader) {
  services_.media_readers = std::make_shared<FakeReaders>();
  start();
  const auto font = add_item({"f.ttf", "ttf"});
  EXPECT_EQ(call("font_info", fmt::format(R"({{"id":{}}})", font)),
            R"({"ok":{"family":"Be Vietnam","style":null,"fullName":"Be Vietnam Bold","postscriptName":null,)"
            R"("version":null,"designer":null,"manufacturer":null,"description":null,"copyright":null,)"
            R"("trademark":null,"glyphs":300,"faces":2,"vietnamese":true,"installed":null}})");
}

// Pretends to export without creating any file, so a later run finds in the destination only what
// the test put there. `written` gets a path only on success, under the mutex because items are
// exported in parallel.
struct FakeEngine : app::ExportEngine {
  std::mutex mutex;
  std::vector<std::string> written;
  std::string export_target_name(const app::ExportJob& job) override {
    // A renamed job brings its own base name; without one the stem of the source file is used. So
    // "a.jpg" stays "a.jpg", and a base name of "x-07" gives "x-07.jpg".
    return job.base_name.value_or(fs::path(job.file_path).stem().string()) + ".jpg";
  }
  std::expected<void, std::string> export_one_item(const app::ExportJob& job, const fs::path& dest) override {
    // Looks at the source name and not the target name, so these items fail even when the export
    // renames them.
    if (job.file_name == "bad.jpg" || job.file_name.starts_with("bad-"))
      return std::unexpected(std::string("export: source is not a file"));
    // The other kind of failure, an exception, which the job must turn into an error line of its
    // own.
    if (job.file_name == "boom.jpg") throw std::runtime_error("boom");
    std::lock_guard lock(mutex);
    written.push_back((dest / export_target_name(job)).string());
    return {};
  }
};

TEST_F(ItemActions, ExportChecksTheDestinationAndReportsTheJobByEvents) {
  auto engine = std::make_shared<FakeEngine>();
  services_.export_engine = engine;
  start();
  const auto a = add_item({"a.jpg", "jpg"});
  const auto b = add_item({"bad.jpg", "jpg"});
  const auto c = add_item({"boom.jpg", "jpg"});
  const auto hidden = add_item({"h.jpg", "jpg"});
  lock_items({hidden});
  const fs::path out = tmp_ / "out";
  fs::create_directories(out);
  write_file(out / "a.jpg", "taken");
  // Builds the arguments for five ids: one that works, one that fails, one that throws, a hidden
  // one and an unknown one. `extra` goes in right after the destination, so it has to start with a
  // comma.
  auto args = [&](std::string_view dest, std::string_view extra = "") {
    return fmt::format(
        R"({{"ids":[{},{},{},{},999],"options":{{"format":"original","quality":90,"keepMetadata":true,"stripGps":false}},"destDir":"{}"{}}})",
        a, b, c, hidden, dest, extra);
  };
  EXPECT_EQ(call("export_conflicts", args((tmp_ / "nowhere").string())),
            R"({"err":"destination folder does not exist"})");
  // The added "." spells the photo folder differently. It must still be recognised as the folder
  // the items come from.
  EXPECT_EQ(call("export_conflicts", args((photos_ / ".").string())), R"({"err":"dest-in-source"})");
  // Only a.jpg was placed in the destination beforehand, so it is the only name in conflict.
  EXPECT_EQ(call("export_conflicts", args(out.string())), R"({"ok":{"count":1,"names":["a.jpg"]}})");

  EXPECT_EQ(call("export_items", args(out.string(), R"(,"onConflict":"skip")")), R"({"ok":null})");
  ASSERT_TRUE(wait_for_jobs());
  auto evs = events();
  // The last progress event directly precedes the end. All five ids count as done: one skipped,
  // two refused while planning and two that failed in the engine.
  EXPECT_EQ(evs.at(evs.size() - 2), R"(export-progress {"done":5,"total":5})");
  // Items are exported in parallel, so their own errors come in any order
  // after the ones found while planning.
  const std::string planned = fmt::format(
      R"(export-done {{"written":0,"skipped":1,"errors":["item {}: folder locked","item 999: file missing",)", hidden);
  const std::string bad = R"("bad.jpg: export: source is not a file")";
  // The fake throws "boom", yet the line carries a fixed text: what an exception says is not shown
  // to the user.
  const std::string boom = R"("boom.jpg: decoder crashed")";
  EXPECT_THAT(evs.back(), ::testing::AnyOf(planned + bad + "," + boom + "]}", planned + boom + "," + bad + "]}"));
  clear_events();
  // The spaces around the pattern are dropped, and %NN writes the start number 7 as "07". The
  // first id takes that number, giving x-07.jpg, which does not exist yet, so nothing is skipped.
  EXPECT_EQ(call("export_items", args(out.string(), R"(,"rename":{"pattern":" x-%NN ","start":7})")), R"({"ok":null})");
  ASSERT_TRUE(wait_for_jobs());
  EXPECT_THAT(events().back(), HasSubstr(R"("written":1,"skipped":0)"));
  // Covers both runs. A single entry also proves that the first run, where a.jpg was skipped,
  // handed nothing over successfully.
  EXPECT_EQ(engine->written, std::vector<std::string>{(out / "x-07.jpg").string()});
}

// The job's own rules, with an engine that fails every item named "bad-…".
class ExportJob : public ItemActions {
 protected:
  // Starts the app itself, with the engine already in place, so tests on this fixture go straight
  // to adding items and do not call start().
  void SetUp() override {
    ItemActions::SetUp();
    engine_ = std::make_shared<FakeEngine>();
    services_.export_engine = engine_;
    start();
    out_ = tmp_ / "out";
    fs::create_directories(out_);
  }
  // Sends the export and returns its reply only after the jobs have ended, so the caller can read
  // the complete list of events right away. An empty list of ids becomes "[]".
  std::string run(const std::vector<std::int64_t>& ids, std::string_view conflict = "keepBoth") {
    std::string list;
    for (auto id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
    const std::string answer = call(
        "export_items",
        fmt::format(
            R"({{"ids":[{}],"options":{{"format":"original","quality":90,"keepMetadata":true,"stripGps":false}},"destDir":"{}","onConflict":"{}"}})",
            list, out_.string(), conflict));
    EXPECT_TRUE(wait_for_jobs());
    return answer;
  }
  // The events of the run: every "export-progress" ahead of exactly one "export-done".
  struct Outcome {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    std::uint64_t written = 0, skipped = 0;
    std::vector<std::string> errors;
  };
  // Takes name and payload of each event apart and passes over other events, though their payloads
  // must still parse. It expects a single "export-done", so after a second run in one test the
  // events have to be cleared first.
  Outcome outcome() {
    Outcome o;
    int done_events = 0;
    for (const auto& e : app_->events()) {
      auto v = json::parse_value(e.payload);
      EXPECT_TRUE(v.has_value());
      if (!v) continue;
      if (e.name == "export-progress") {
        EXPECT_EQ(done_events, 0) << "progress after the end";
        // A value that is not a number becomes the largest 64-bit value. That matches no expected
        // count, whereas 0 could pass for a real result.
        o.progress.emplace_back(v->find("done")->to_u64().value_or(~std::uint64_t{0}),
                                v->find("total")->to_u64().value_or(~std::uint64_t{0}));
      } else if (e.name == "export-done") {
        ++done_events;
        o.written = v->find("written")->to_u64().value_or(~std::uint64_t{0});
        o.skipped = v->find("skipped")->to_u64().value_or(~std::uint64_t{0});
        for (const auto& line : v->find("errors")->as_array()) o.errors.push_back(std::string(line.as_string()));
      }
    }
    EXPECT_EQ(done_events, 1);
    return o;
  }
  std::shared_ptr<FakeEngine> engine_;
  fs::path out_;
};

// Even with no ids the job reports progress and an end, so a page waiting for "export-done" is not
// left hanging.
TEST_F(ExportJob, NothingToExportStillEndsWithBothEvents) {
  EXPECT_EQ(run({}), R"({"ok":null})");
  EXPECT_EQ(events(), (std::vector<std::string>{R"(export-progress {"done":0,"total":0})",
                                                R"(export-done {"written":0,"skipped":0,"errors":[]})"}));
}

TEST_F(ExportJob, EveryIdEndsOnceAndTheLinesStopAt200) {
  std::vector<std::int64_t> ids;
  // 250 failures are well over the limit of 200 error lines. The 30 good items come after them, so
  // they are only written if the job goes on once the lines are full.
  for (int i = 0; i < 250; ++i) ids.push_back(add_item({fmt::format("bad-{:03}.jpg", i), "jpg", 1}));
  for (int i = 0; i < 30; ++i) ids.push_back(add_item({fmt::format("ok-{:03}.jpg", i), "jpg", 1}));
  ids.insert(ids.begin(), 999);  // planned as missing: its line comes first
  run(ids);
  const Outcome o = outcome();
  EXPECT_EQ(o.written, 30u);
  EXPECT_EQ(o.skipped, 0u);
  // There are 251 failures in all: the missing id and the 250 bad items. The list holds the first
  // of these and 199 of the others.
  ASSERT_EQ(o.errors.size(), 200u);
  EXPECT_EQ(o.errors.front(), "item 999: file missing");
  for (std::size_t i = 1; i < o.errors.size(); ++i)
    EXPECT_THAT(o.errors[i], ::testing::MatchesRegex("bad-[0-9]+\\.jpg: export: source is not a file"));
  ASSERT_FALSE(o.progress.empty());
  // 1 missing, 250 failing and 30 good ids make 281, so failures without a line of their own still
  // count as done.
  EXPECT_EQ(o.progress.back(), std::make_pair(std::uint64_t{281}, std::uint64_t{281}));
  for (const auto& [done, total] : o.progress) {
    EXPECT_EQ(total, 281u);
    EXPECT_GE(done, 1u) << "the missing id counts as done from the start";
    EXPECT_LE(done, total);
  }
  EXPECT_EQ(engine_->written.size(), 30u);
}

TEST_F(ExportJob, SkipWhenEveryTargetExistsWritesNothing) {
  std::vector<std::int64_t> ids;
  for (const char* name : {"p.jpg", "q.jpg", "r.jpg"}) {
    ids.push_back(add_item({name, "jpg"}));
    // Real files under the target names are what makes each item a conflict.
    write_file(out_ / name, "already here");
  }
  ids.push_back(999);
  run(ids, "skip");
  // Everything is settled while planning, so a single progress event already stands at 4 of 4:
  // three skipped and one missing.
  EXPECT_EQ(events(),
            (std::vector<std::string>{R"(export-progress {"done":4,"total":4})",
                                      R"(export-done {"written":0,"skipped":3,"errors":["item 999: file missing"]})"}));
  EXPECT_TRUE(engine_->written.empty());

  // Keeping both hands every item to the engine, and nothing is skipped.
  clear_events();
  // The same ids and the same files in the way; only the conflict rule differs. Choosing a free
  // name is left to the engine, and the fake just accepts every item.
  run(ids, "keepBoth");
  const Outcome o = outcome();
  EXPECT_EQ(o.written, 3u);
  EXPECT_EQ(o.skipped, 0u);
  EXPECT_EQ(o.errors, std::vector<std::string>{"item 999: file missing"});
}

// Works on the state alone, without an app. The inner scope destroys it while one of its handlers
// is still held outside.
TEST(ItemWindowsState, LabelsCountUpAndAWindowMayOutliveTheState) {
  std::function<void()> late;
  {
    app::ItemWindows windows;
    EXPECT_EQ(windows.next_label(), "item-1");
    EXPECT_EQ(windows.next_label(), "item-2");
    windows.insert("item-1", app::ItemWindowEntry{1, "k", "a", "jpg", 10, std::nullopt});
    windows.insert("item-2", app::ItemWindowEntry{2, "k", "b", "png", std::nullopt, 20});
    // The call returns a handler, and the second pair of parentheses runs it at once. Only the
    // entry under that label goes; item-2 stays.
    windows.forget_when_destroyed("item-1")();
    EXPECT_EQ(windows.find("item-1"), std::nullopt);
    EXPECT_EQ(windows.find("item-2")->name, "b");
    // Removing a label that was never stored is harmless and leaves the size at one.
    windows.remove("item-3");
    EXPECT_EQ(windows.size(), 1u);
    // Kept past the end of the scope. The handler therefore may not rely on the state still being
    // there; one that held a plain reference would touch a destroyed object when it runs below.
    late = windows.forget_when_destroyed("item-2");
  }
  late();  // the shell may destroy a window after the state is gone
}

TEST(ItemHelpers, RenamePatternsAndCameraNames) {
  // The count of N's is a minimum width: three turn 7 into "007", while a single one leaves 1234
  // whole. A very long run is held to 12 digits. Only "$O" and "%" followed by N are replaced, so
  // "$o", a lone "$" and "%x%" pass through unchanged.
  const std::tuple<const char*, const char*, std::uint32_t, const char*> patterns[] = {
      {"$O-%NNN", "IMG", 7, "IMG-007"},
      {"%N", "a", 1234, "1234"},
      {"$o $ %x%", "s", 1, "$o $ %x%"},
      {"%NNNNNNNNNNNNNN", "s", 5, "000000000005"},
  };
  for (auto [pattern, stem, n, want] : patterns)
    EXPECT_EQ(app::expand_rename_pattern(pattern, stem, n), want) << pattern;

  using O = std::optional<std::string>;
  // The maker is left out when the model already starts with it, compared with case: "canon eos"
  // does not start with "Canon" and gets it in front. Without a model there is no name at all,
  // even if the maker is known, and an empty maker adds no leading space.
  const std::tuple<O, O, O> names[] = {
      {"Canon", "Canon EOS R5", "Canon EOS R5"}, {"SONY", "ILCE-7M3", "SONY ILCE-7M3"},
      {"Canon", "canon eos", "Canon canon eos"}, {std::nullopt, "iPhone 15", "iPhone 15"},
      {"Apple", std::nullopt, std::nullopt},     {"", "x", "x"},
  };
  for (const auto& [maker, model, want] : names) EXPECT_EQ(app::join_with_space_unless_prefixed(maker, model), want);
}

}  // namespace
}  // namespace marlun::testing

namespace marlun::testing {
namespace {

// Records what the sidecar writer is given without touching any file: the size of each call in
// `chunks` and the ids themselves in `written`.
struct FakeXmp : app::XmpServices {
  std::mutex mutex;
  std::vector<std::size_t> chunks;
  std::vector<std::int64_t> written;  // every id handed over, in order
  bool iptc = true;
  std::vector<std::int64_t> pending;
  Result<XmpWriteCounts> write_item_xmp_sidecars(LibraryDb&, std::span<const std::int64_t> ids) override {
    std::lock_guard lock(mutex);
    chunks.push_back(ids.size());
    written.insert(written.end(), ids.begin(), ids.end());
    return XmpWriteCounts{};
  }
  // On by default here, so re-analysis goes on to hand its items to mark_iptc_pending().
  bool iptc_pass_on() override { return iptc; }
  Status mark_iptc_pending(LibraryDb&, std::span<const std::int64_t> ids) override {
    std::lock_guard lock(mutex);
    // Replaces the earlier list, so `pending` shows the ids of the latest call only and stays
    // empty if there was none.
    pending.assign(ids.begin(), ids.end());
    return {};
  }
};

TEST_F(ItemActions, SidecarWriteBackGoesInChunksOnlyWhileTheSwitchIsOn) {
  auto xmp = std::make_shared<FakeXmp>();
  services_.xmp = xmp;
  start();
  // Two full chunks of 500 and a rest of 201. The ids belong to no items, which is fine because
  // the fake only counts and stores them.
  std::vector<std::int64_t> ids(1201);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(i + 1);
  app::run_xmp_write_back(xmp.get(), state().session(), ids);
  EXPECT_TRUE(xmp->chunks.empty()) << "xmp_write is off by default";
  // The second call sees the switch without a restart, so the setting is read on every write-back.
  sql("INSERT INTO settings(key,value) VALUES('xmp_write','1')");
  app::run_xmp_write_back(xmp.get(), state().session(), ids);
  EXPECT_EQ(xmp->chunks, (std::vector<std::size_t>{500, 500, 201}));
  // The stop is requested before the call, so not even a first chunk may be written; the three
  // from the call before remain.
  std::stop_source stopped;
  stopped.request_stop();
  app::run_xmp_write_back(xmp.get(), state().session(), ids, stopped.get_token());
  EXPECT_EQ(xmp->chunks.size(), 3u) << "a job asked to stop writes no further chunk";
}

TEST_F(ItemActions, EditsWriteSidecarsInBackgroundJobs) {
  auto xmp = std::make_shared<FakeXmp>();
  services_.xmp = xmp;
  start();
  const auto a = add_item({"a.jpg", "jpg"});
  sql("INSERT INTO settings(key,value) VALUES('xmp_write','1')");
  EXPECT_EQ(call("set_rating", fmt::format(R"({{"id":{},"rating":3}})", a)), R"({"ok":null})");
  // The reply counts the one item changed, yet the unknown id is passed to the sidecar writer as
  // well, as the list below shows.
  EXPECT_EQ(call("set_label_many", fmt::format(R"({{"ids":[{},999],"label":"blue"}})", a)), R"({"ok":1})");
  EXPECT_EQ(call("set_rating_many", R"({"ids":[],"rating":3})"), R"({"ok":0})") << "no ids start no job";
  // The writes happen in the background, so `written` may be read only after this. The ids are
  // compared as one sequence and not by chunk, since two quick edits can arrive in one call.
  ASSERT_TRUE(wait_for_jobs());
  // One writer per library takes the edits in order; quick edits may share a chunk.
  EXPECT_EQ(xmp->written, (std::vector<std::int64_t>{a, a, 999}));
}

}  // namespace
}  // namespace marlun::testing

namespace marlun::testing {
namespace {

// Records each request at once instead of starting a job, so the calls can be checked without
// waiting.
struct FakeStars : app::ProofStarSync {
  std::mutex mutex;
  std::vector<std::vector<std::int64_t>> calls;
  void spawn_proof_stars_sync(app::Application&, app::SessionHandle, std::vector<std::int64_t> ids) override {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(ids));
  }
};

TEST_F(ItemActions, RatingEditsHandEveryIdToTheStarSyncAndReanalysisRequeuesKeywords) {
  auto stars = std::make_shared<FakeStars>();
  services_.proof_stars = stars;
  auto xmp = std::make_shared<FakeXmp>();
  services_.xmp = xmp;
  services_.thumbnails = std::make_shared<FakeThumbs>();
  services_.media_readers = std::make_shared<FakeReaders>();
  start();
  const auto a = add_item({"a.jpg", "jpg"});
  const std::string ids = fmt::format("[{},999]", a);
  // The rating does not change, hence the count of 0, but the sync still gets both ids, the
  // unknown one included. It is told of what was asked for, not of what changed.
  EXPECT_EQ(call("set_rating_many", R"({"ids":)" + ids + R"(,"rating":0})"), R"({"ok":0})");
  EXPECT_EQ(call("set_rating", fmt::format(R"({{"id":{},"rating":1}})", a)), R"({"ok":null})");
  EXPECT_EQ(call("set_label_many", R"({"ids":)" + ids + R"(,"label":"red"})"), R"({"ok":1})");
  EXPECT_EQ(stars->calls, (std::vector<std::vector<std::int64_t>>{{a, 999}, {a}})) << "labels start no star sync";
  EXPECT_EQ(call("reanalyze_items", R"({"ids":)" + ids + "}"), R"({"ok":1})");
  // Unlike the star sync, the keyword pass gets only ids that exist. It does not depend on the
  // xmp_write switch, which this test never turns on.
  EXPECT_EQ(xmp->pending, (std::vector<std::int64_t>{a})) << "the items there are";
}

}  // namespace
}  // namespace marlun::testing

namespace marlun::testing {
namespace {

// The reply or events of a call made for `id`, as a call for 999 would read.
std::string as_missing(const std::string& text, std::int64_t id) {
  // The word boundaries keep id 1 from changing "10" or "21". Every whole number equal to the id
  // is replaced wherever it stands, so a count with the same value would change too.
  return std::regex_replace(text, std::regex("\\b" + std::to_string(id) + "\\b"), "999");
}

// Every command that writes items by id answers for an item that a closed
// lock hides exactly as for one the library does not hold, sends the same
// events, and leaves all that is stored about the item as it was.
TEST_F(ItemActions, EveryWriteByIdTakesAHiddenItemForAMissingOne) {
  auto xmp = std::make_shared<FakeXmp>();
  services_.xmp = xmp;
  services_.thumbnails = std::make_shared<FakeThumbs>();
  services_.media_readers = std::make_shared<FakeReaders>();
  start();
  const auto hidden = add_item({"h.jpg", "jpg"});
  const auto binned = add_item({"b.jpg", "jpg"});
  // Gives the items something each command could change: a bin mark to clear, a folder to leave, a
  // tag to remove and a comment to edit. Without these rows, a command that ignored the lock could
  // leave the snapshot unchanged and go unnoticed.
  sql(
      fmt::format("UPDATE items SET trashed_at_ms=5 WHERE id={1};"
                  "INSERT INTO vfolders(id,name,created_ms) VALUES(50,'Open',0),(51,'Other',0);"
                  "INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(50,{0});"
                  "INSERT INTO tags(id,name) VALUES(60,'kept');"
                  "INSERT INTO item_tags(item_id,tag_id) VALUES({0},60);"
                  "INSERT INTO comments(id,item_id,text,created_ms) VALUES(70,{0},'old',0);",
                  hidden, binned));
  lock_items({hidden, binned});
  // All that is stored about an item.
  auto stored = [&](std::int64_t id) {
    // quote() turns NULL into the text NULL; joined as it is, a single empty column or a
    // group_concat without rows would make the whole snapshot NULL and hide every change.
    return scalar<std::string>(
        fmt::format("SELECT quote(rating)||quote(label)||quote(title)||quote(note)||quote(url)||quote(viewed_at_ms)||"
                    "quote(trashed_at_ms)||quote(primary_rgb)||quote(palette_json)||quote(width)||quote(camera)||"
                    "quote((SELECT group_concat(kind) FROM events WHERE item_id=i.id))||"
                    "quote((SELECT group_concat(tag_id) FROM item_tags WHERE item_id=i.id))||"
                    "quote((SELECT group_concat(vfolder_id) FROM vfolder_items WHERE item_id=i.id))||"
                    "quote((SELECT group_concat(text) FROM comments WHERE item_id=i.id)) FROM items i WHERE id={}",
                    id));
  };
  // `trashed` runs the command on the item in the bin, and `comment` puts the id of the hidden
  // item's comment, 70, in place of the item's own.
  struct Case {
    const char* cmd;
    const char* args;  // {id}: the item, or its comment
    bool trashed = false;
    bool comment = false;
  };
  // The argument strings are format templates: doubled braces become single JSON braces and {id}
  // is filled in for each run.
  const Case cases[] = {
      {"set_rating", R"({{"id":{id},"rating":3}})"},
      {"set_label", R"({{"id":{id},"label":"red"}})"},
      {"set_title", R"({{"id":{id},"title":"t"}})"},
      {"set_note", R"({{"id":{id},"note":"n"}})"},
      {"set_url", R"({{"id":{id},"url":"https://x.test"}})"},
      {"touch_viewed", R"({{"id":{id}}})"},
      {"set_primary_color", R"({{"id":{id},"rgb":[1,2,3]}})"},
      {"set_rating_many", R"({{"ids":[{id}],"rating":4}})"},
      {"set_label_many", R"({{"ids":[{id}],"label":"blue"}})"},
      {"trash_items", R"({{"ids":[{id}]}})"},
      {"restore_items", R"({{"ids":[{id}]}})", true},
      {"add_tags", R"({{"ids":[{id}],"tags":["new"]}})"},
      {"remove_tags", R"({{"ids":[{id}],"tags":["kept"]}})"},
      {"add_to_vfolder", R"({{"id":51,"ids":[{id}]}})"},
      {"remove_from_vfolder", R"({{"id":50,"ids":[{id}]}})"},
      {"add_comment", R"({{"itemId":{id},"text":"c"}})"},
      {"update_comment", R"({{"id":{id},"text":"new"}})", false, true},
      {"delete_comment", R"({{"id":{id}}})", false, true},
      {"refresh_thumbnail", R"({{"ids":[{id}]}})"},
      {"reanalyze_items", R"({{"ids":[{id}]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    const std::int64_t item = c.trashed ? binned : hidden;
    const std::int64_t target = c.comment ? 70 : item;
    const std::string before = stored(item);
    // Joins the reply and all events into one string, so a single comparison covers both. It waits
    // for the jobs first, otherwise an event from the background could be missed or land in the
    // next run.
    auto run = [&](std::int64_t id) {
      clear_events();
      // The template comes from the table at run time, so it has to be wrapped in fmt::runtime;
      // fmt otherwise checks format strings while compiling.
      std::string out = call(c.cmd, fmt::format(fmt::runtime(c.args), fmt::arg("id", id)));
      EXPECT_TRUE(wait_for_jobs());
      for (const auto& e : events()) out += "\n" + e;
      return out;
    };
    // Stored before the run for 999, because each run clears the events of the one before.
    const std::string for_hidden = run(target);
    // Once its id is swapped for 999, the hidden item's output must match that of a truly missing
    // one word for word, events included.
    EXPECT_EQ(as_missing(for_hidden, target), run(999));
    EXPECT_EQ(stored(item), before);
  }
  // The error names the id that was asked for, just as it would for an id that never existed.
  EXPECT_EQ(call("reanalyze_items", fmt::format(R"({{"ids":[{}]}})", hidden)),
            fmt::format(R"({{"err":"not found: item {}"}})", hidden));
  EXPECT_TRUE(xmp->pending.empty()) << "no keyword pass for a hidden item";
}

// What names nothing is "not found", in the words of the siblings, and tells
// no page; a call that names some items acts on those and tells of them alone,
// and an edit that changes nothing tells of nothing.
TEST_F(ItemActions, WhatNamesNothingIsNotFoundAndTellsNoPage) {
  auto thumbs = std::make_shared<FakeThumbs>();
  services_.thumbnails = thumbs;
  services_.media_readers = std::make_shared<FakeReaders>();
  start();
  // Put in place by the test, which keeps the reference to plant a waiting request further down.
  auto& ai = app_->app.states().emplace<app::AiBridgeState>();
  const auto a = add_item({"a.jpg", "jpg"});
  const auto hidden = add_item({"h.jpg", "jpg"});
  // The result is the id of the locked folder, used below to close a lock that is closed already.
  const auto secret = lock_items({hidden});
  // "Sea" is on the item while "Sky" exists without being attached, so removing "Sky" and adding
  // "sea" are both edits that change nothing. Folder 80 has no lock.
  sql(
      fmt::format("INSERT INTO vfolders(id,name,created_ms) VALUES(80,'Plain',0);"
                  "INSERT INTO tags(id,name) VALUES(60,'Sea'),(61,'Sky'); INSERT INTO item_tags VALUES({},60)",
                  a));
  struct Case {
    const char* cmd;
    std::string args;
    std::string reply;
    std::vector<std::string> events;
  };
  const std::string detail_a = fmt::format(R"(detail-changed {{"ids":[{}]}})", a);
  // The rows run in order on one database. Adding "sea" counts as no change only while the item
  // still has "Sea", so the row that removes that tag has to stay last. When several ids are
  // unknown, the error names the first.
  const Case cases[] = {
      {"vfolder_lock_now", R"({"id":999})", R"({"err":"not found: vfolder 999"})", {}},
      {"vfolder_lock_now", R"({"id":80})", R"({"err":"notOn"})", {}},
      // A lock already closed: nothing changes, so no page reloads.
      {"vfolder_lock_now", fmt::format(R"({{"id":{}}})", secret), R"({"ok":null})", {}},
      {"reanalyze_items", R"({"ids":[]})", R"({"ok":0})", {}},
      {"ai_confirm_answer", R"({"id":7,"approve":true})", R"({"err":"not found: AI request 7"})", {}},
      {"refresh_thumbnail", R"({"ids":[999,998]})", R"({"err":"not found: item 999"})", {}},
      {"refresh_thumbnail",
       fmt::format(R"({{"ids":[{}]}})", hidden),
       fmt::format(R"({{"err":"not found: item {}"}})", hidden),
       {}},
      {"reanalyze_items", R"({"ids":[999]})", R"({"err":"not found: item 999"})", {}},
      {"remove_tags", fmt::format(R"({{"ids":[{}],"tags":["Sky"]}})", a), R"({"ok":0})", {}},
      {"add_tags", fmt::format(R"({{"ids":[{}],"tags":["sea"]}})", a), R"({"ok":0})", {}},
      // Some known ids: those alone.
      {"refresh_thumbnail", fmt::format(R"({{"ids":[999,{}]}})", a), R"({"ok":null})", {detail_a}},
      {"reanalyze_items",
       fmt::format(R"({{"ids":[{},999,{}]}})", a, hidden),
       R"({"ok":1})",
       {detail_a, "library-changed null"}},
      {"remove_tags", fmt::format(R"({{"ids":[{},999],"tags":["Sea","Sky"]}})", a), R"({"ok":1})", {detail_a}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.cmd, c.args));
    clear_events();
    EXPECT_EQ(call(c.cmd, c.args), c.reply);
    EXPECT_TRUE(wait_for_jobs());
    // Compares the full list, so an empty one in the table means that no event at all was sent.
    EXPECT_EQ(events(), c.events);
  }
  // The two evictions come from the rows that mix a known id with unknown or hidden ones: one
  // refresh and one re-analysis. The calls that ended in "not found" evicted nothing.
  EXPECT_EQ(thumbs->evicted.size(), 2u) << "only the known item's images went, once per call";
  // The one waiting request is still answered.
  std::optional<bool> answered;
  {
    // The request is planted under the state's mutex, and the scope ends before the command runs
    // so that the command can take the same mutex.
    std::lock_guard lock(ai.mutex);
    ai.pending = app::PendingAiRequest{8, {}, 0};
    ai.answer = [&](bool approve) { answered = approve; };
  }
  EXPECT_EQ(call("ai_confirm_answer", R"({"id":8,"approve":false})"), R"({"ok":null})");
  // The optional separates a refusal that was delivered, false, from an answer function that was
  // never called, which would leave it empty.
  EXPECT_EQ(answered, std::optional<bool>(false));
  // The first answer used the request up, so a second one, even with the opposite decision, finds
  // nothing under that id.
  EXPECT_EQ(call("ai_confirm_answer", R"({"id":8,"approve":true})"), R"({"err":"not found: AI request 8"})")
      << "answered once";
}

}  // namespace
}  // namespace marlun::testing
