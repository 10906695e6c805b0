// The picture-site panel over a generated library and the recording shell:
// which pictures the list keeps and under which keys, the window it opens,
// the panel's listing and copying, and the screen capture that never runs.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/commands/side/pinterest_commands.hpp"
#include "app/runtime/side_states.hpp"
#include "core/base/base64.hpp"
#include "platform/shell/views.hpp"
#include "tests/app/item_fixture.hpp"
#include "tests/app/recording_windows.hpp"
#include "tests/support/warning_log.hpp"

namespace marlun::testing {
namespace {

namespace fs = std::filesystem;
using platform::shell::ViewBridge;
using platform::shell::ViewStore;

// Thumbnails named by their file, so a test can tell whose bytes it got.
class NamedThumbnails final : public app::ThumbnailService {
 public:
  std::optional<std::vector<PaletteColor>> compute_item_palette(app::AppState&, const fs::path&) override {
    return std::nullopt;
  }
  void evict_cached_images(app::AppState&, const fs::path&) override {}
  std::expected<std::string, std::string> load_thumbnail_jpeg(app::AppState&, const fs::path& path, std::uint64_t,
                                                              std::int64_t, std::uint32_t) override {
    // The disk is not touched, so this would answer for a deleted file too. Where a test sees an
    // empty thumbnail or a read error, the application found out before it asked here.
    return "jpeg:" + path.filename().string();
  }
};

constexpr std::string_view kLabels =
    R"({"title":"Tìm ảnh","save":"Lưu","saving":"…","savedShort":"✓","saved":"Đã lưu","duplicate":"Đã có",)"
    R"("failed":"Lỗi","busy":"Chậm lại","open":"Mở"})";

class PinterestPanel : public ItemAppTest {
 protected:
  void SetUp() override {
    ItemAppTest::SetUp();
    windows_ = std::make_shared<RecordingWindows>();
    platform_ = std::make_shared<app::FakeItemPlatform>();
    services_.windows = windows_;
    services_.item_platform = platform_;
    services_.thumbnails = std::make_shared<NamedThumbnails>();
    start();
    if (app_->app.states().try_get<app::Pinterest>() == nullptr) app_->app.states().emplace<app::Pinterest>();
    windows_->add_app_window("main");
  }
  app::Pinterest& panel() { return *app_->app.states().try_get<app::Pinterest>(); }
  // The list as "key:name".
  std::vector<std::string> listed() {
    // Copied out under the lock, so the caller compares a fixed list. A test that holds the lock
    // itself must call this first.
    std::lock_guard lock(panel().pictures_mutex);
    std::vector<std::string> out;
    for (const auto& p : panel().pictures) out.push_back(fmt::format("{}:{}", p.key, p.name));
    return out;
  }
  std::string open(const std::vector<std::int64_t>& ids, std::string lib_member = "",
                   std::string_view labels = kLabels) {
    // lib_member is raw JSON placed ahead of the ids, so it has to bring its own closing comma;
    // left empty, the arguments have no lib at all.
    const std::string args = fmt::format(R"({{{}"ids":[{}],"labels":{}}})", lib_member, fmt::join(ids, ","), labels);
    return as_line(app_->call_on_loop("pinterest_open", args));
  }
  // What closing the window does to the panel.
  void on_window_closed() {
    (void)windows_->close("pinterest");
    // next_key is left alone: the numbers go on after a closed window, so a key from an earlier
    // one does not name a new picture.
    std::lock_guard lock(panel().pictures_mutex);
    panel().pictures.clear();
  }
  std::string from_panel(std::string_view cmd, std::string_view args = "{}") {
    return call_from("pinterest-side", cmd, args);
  }
  std::vector<std::int64_t> add_items(int n, std::string_view prefix = "p") {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < n; ++i) ids.push_back(add_item({fmt::format("{}{}.jpg", prefix, i), "jpg"}));
    return ids;
  }
  static std::string as_line(const std::string& answer) {
    // The answer is a word and JSON parted by the first space: ok null becomes {"ok":null}. Later
    // spaces belong to the JSON.
    const auto space = answer.find(' ');
    return "{\"" + answer.substr(0, space) + "\":" + answer.substr(space + 1) + "}";
  }

  std::shared_ptr<RecordingWindows> windows_;
  std::shared_ptr<app::FakeItemPlatform> platform_;
};

TEST_F(PinterestPanel, OpensThePanelBesideTheSiteInAContextOfItsOwn) {
  const auto ids = add_items(1);
  EXPECT_EQ(open(ids), R"({"ok":null})");
  ASSERT_TRUE(windows_->windows.contains("pinterest"));
  const auto& window = windows_->windows["pinterest"].spec;
  EXPECT_EQ((std::tuple{window.title, window.width, window.height, window.min_width, window.min_height}),
            (std::tuple{std::string("Tìm ảnh"), 1280, 820, 760, 480}));
  const auto& side = windows_->views["pinterest-side"];
  const auto& site = windows_->views["pinterest-web"];
  EXPECT_EQ((std::tuple{side.window, side.spec.url, side.spec.bridge, side.spec.store}),
            (std::tuple{std::string("pinterest"), std::string("app://localhost/index.html"), ViewBridge::App,
                        ViewStore::App}));
  EXPECT_EQ((std::tuple{site.window, site.spec.url, site.spec.bridge, site.spec.store}),
            (std::tuple{std::string("pinterest"), std::string("https://www.pinterest.com/"), ViewBridge::None,
                        ViewStore::Site}));
  // The site's own scripts reach nothing of the application: its one handler
  // lives in the Save bar's script world.
  ASSERT_EQ(site.spec.handlers.size(), 1u);
  EXPECT_EQ(site.spec.handlers[0].world, "marlun-pin");
  // The side view takes 248 of the window's 1280, and the site starts where it ends, with the
  // remaining 1032.
  EXPECT_EQ(side.bounds, (platform::ScreenRect{0, 0, 248, 820}));
  EXPECT_EQ(site.bounds, (platform::ScreenRect{248, 0, 1032, 820}));
  ASSERT_TRUE(site.spec.decide);
  // The site's view must not load the application's own page, the very address the side view lives
  // at.
  EXPECT_EQ(site.spec.decide({"app://localhost/index.html"}), platform::shell::NavigationDecision::Refuse);
}

TEST_F(PinterestPanel, KeepsTheLastTwentyDistinctPicturesUnderKeysNeverReused) {
  // 25 ids go in, and the five left unread use up no key: the list ends at 20, and the next
  // picture gets 21.
  const auto ids = add_items(25);
  // Only the first 20 are read: the last five never reach the list.
  EXPECT_EQ(open(ids), R"({"ok":null})");
  ASSERT_EQ(listed().size(), 20u);
  EXPECT_EQ(listed().front(), "1:p0.jpg");
  EXPECT_EQ(listed().back(), "20:p19.jpg");

  // A re-send moves the picture to the end under a new key, and the same
  // id twice in one call leaves one entry with the later key.
  EXPECT_EQ(open({ids[3], ids[3]}), R"({"ok":null})");
  // The two sends of p3 take keys 21 and 22. The second replaces the first, and key 4 is gone, so
  // the count stays 20.
  ASSERT_EQ(listed().size(), 20u);
  EXPECT_EQ(listed().back(), "22:p3.jpg");
  EXPECT_EQ(std::ranges::count(listed(), std::string("4:p3.jpg")), 0);

  // 15 + 10 new keeps the last 20: the ten new ones at the end.
  on_window_closed();
  // Keys go on from 23: p0 to p14 get 23 to 37, then q0 to q9 get 38 to 47. Of the 25, the five
  // oldest, 23 to 27, drop out, which leaves p5 with 28 in front.
  EXPECT_EQ(open(std::vector<std::int64_t>(ids.begin(), ids.begin() + 15)), R"({"ok":null})");
  const auto more = add_items(10, "q");
  EXPECT_EQ(open(more), R"({"ok":null})");
  const auto now = listed();
  ASSERT_EQ(now.size(), 20u);
  EXPECT_EQ(now[0], "28:p5.jpg") << "the five oldest are dropped";
  EXPECT_EQ(now[10], "38:q0.jpg");
  EXPECT_EQ(now[19], "47:q9.jpg");
}

TEST_F(PinterestPanel, NamesSizesAndSkippedItems) {
  const auto ids = add_items(3);
  // One of four ids the list must pass over: a missing file, a folder, a locked item and the
  // unknown id 999. They use up no key, as the pictures kept below carry 1, 2 and 3.
  const auto gone = add_item({"gone.jpg", "jpg", 10, false});
  fs::create_directories(photos_ / "dir.jpg");
  const auto folder = add_item({"dir.jpg", "jpg", 10, false});
  const auto hidden = add_item({"hidden.jpg", "jpg"});
  lock_items({hidden});
  // A title of blanks gives way to the file name, but one with text keeps its outer spaces.
  sql(fmt::format("UPDATE items SET title='   ' WHERE id={}; UPDATE items SET title=' Sea ' WHERE id={}", ids[0],
                  ids[1]));
  // Both values are out of range for an unsigned 32-bit number: -5 is kept as 0, and 5,000,000,000
  // as the largest value, 4,294,967,295.
  sql(fmt::format("UPDATE items SET width=-5, height=5000000000 WHERE id={}", ids[1]));
  sql(fmt::format("UPDATE items SET width=6000, height=4000 WHERE id={}", ids[2]));
  EXPECT_EQ(open({ids[0], 999, gone, folder, hidden, ids[1], ids[2]}), R"({"ok":null})");
  EXPECT_EQ(listed(), (std::vector<std::string>{"1:p0.jpg", "2: Sea ", "3:p2.jpg"}));
  std::lock_guard lock(panel().pictures_mutex);
  const auto& p = panel().pictures;
  EXPECT_EQ((std::tuple{p[0].width, p[0].height}), (std::tuple{0u, 0u}));
  EXPECT_EQ((std::tuple{p[1].width, p[1].height}), (std::tuple{0u, 4294967295u}));
  EXPECT_EQ((std::tuple{p[2].width, p[2].height}), (std::tuple{6000u, 4000u}));
  EXPECT_EQ(p[2].path, photos_ / "p2.jpg");
}

TEST_F(PinterestPanel, AnEmptyLibraryKeyIsRefusedAnAbsentOneNotChecked) {
  const auto ids = add_items(2);
  // A refusal must come before anything is changed: no picture, no window and no key used, so the
  // first accepted picture still gets key 1. Null counts like an absent key.
  EXPECT_EQ(open({ids[0]}, R"("lib":"",)"), R"({"err":"Kho ảnh vừa đổi, thao tác bị huỷ"})");
  EXPECT_EQ(open({ids[0]}, R"("lib":"ffffffffffffffff",)"), R"({"err":"Kho ảnh vừa đổi, thao tác bị huỷ"})");
  EXPECT_TRUE(listed().empty());
  EXPECT_FALSE(windows_->windows.contains("pinterest"));
  EXPECT_EQ(panel().next_key.load(), 0u);
  EXPECT_EQ(open({ids[0]}, R"("lib":null,)"), R"({"ok":null})");
  EXPECT_EQ(open({ids[1]}, fmt::format(R"("lib":"{}",)", key())), R"({"ok":null})");
  EXPECT_EQ(listed(), (std::vector<std::string>{"1:p0.jpg", "2:p1.jpg"}));
  EXPECT_NE(open({ids[0]}, "", R"({"title":"x"})").find("missing field `save`"), std::string::npos)
      << "every label is required";
}

TEST_F(PinterestPanel, AnOpenWindowIsBroughtForwardReloadedAndKeepsItsLabels) {
  const auto ids = add_items(2);
  EXPECT_EQ(open({ids[0]}), R"({"ok":null})");
  EXPECT_TRUE(windows_->evaluations.empty());
  windows_->windows["pinterest"].shown = false;
  // The cut is by bytes: {"title":" is 10 bytes long, and Tìm ảnh is 10 in UTF-8, with two for ì
  // and three for ả. Another title in kLabels needs other numbers here.
  const std::string other = std::string(kLabels).replace(10, 10, "Khác");
  EXPECT_EQ(open({ids[1]}, "", other), R"({"ok":null})");
  EXPECT_TRUE(windows_->windows["pinterest"].shown);
  EXPECT_EQ(windows_->windows["pinterest"].spec.title, "Tìm ảnh");
  // The side view is told to reload its list by a script that does nothing when the page has not
  // defined the function.
  ASSERT_EQ(windows_->evaluations.size(), 1u);
  EXPECT_EQ(windows_->evaluations[0].view, "pinterest-side");
  EXPECT_EQ(windows_->evaluations[0].text, "window.__qxPinterestReload&&window.__qxPinterestReload()");
  // An empty call still brings the window forward.
  EXPECT_EQ(open({}), R"({"ok":null})");
  EXPECT_EQ(windows_->evaluations.size(), 2u);
  EXPECT_EQ(listed().size(), 2u);
}

TEST_F(PinterestPanel, TheSiteFallsBackToAnEphemeralContextNeverTheApps) {
  const auto ids = add_items(1);
  WarningLog warnings;
  // One open fails, and the site's view is the one hit, so the second try with the ephemeral store
  // succeeds.
  windows_->fail_next_open = "no data folder";
  EXPECT_EQ(open(ids), R"({"ok":null})");
  EXPECT_EQ(windows_->views["pinterest-web"].spec.store, ViewStore::Ephemeral);
  // The second warning says what the fallback is: it shares nothing with the app.
  EXPECT_EQ(warnings.lines(),
            (std::vector<std::string>{"pinterest webview with its own store: no data folder",
                                      "pinterest: using a web data store of this run only (the "
                                      "sign-in is not kept; nothing is shared with the app webview)"}));
}

TEST_F(PinterestPanel, AWindowThatCannotBeBuiltLeavesNothingAndEmptiesTheList) {
  const auto ids = add_items(1);
  WarningLog warnings;
  windows_->add_app_window("pinterest-web");  // the label is taken: both tries fail
  EXPECT_EQ(open(ids), R"({"err":"a view labelled pinterest-web is already open"})");
  EXPECT_FALSE(windows_->windows.contains("pinterest"));
  EXPECT_TRUE(listed().empty());
  // The first try's error is logged; the second's is returned to the caller instead, hence one
  // warning for two failures.
  EXPECT_EQ(warnings.lines().size(), 1u);
}

TEST_F(PinterestPanel, ListsInOrderWithThumbnailsAndCopiesByKey) {
  EXPECT_EQ(from_panel("pinterest_items"), R"({"ok":[]})");
  const auto ids = add_items(3);
  sql(fmt::format("UPDATE items SET width=30, height=20 WHERE id={}", ids[1]));
  EXPECT_EQ(open({ids[2], ids[0], ids[1]}), R"({"ok":null})");
  // Deleted after it was listed: p0 stays in the list without a thumbnail, and copying it gives a
  // read error, not the "not found" of an unknown key.
  fs::remove(photos_ / "p0.jpg");
  const std::string thumb2 = "data:image/jpeg;base64," + base64_encode(std::string_view("jpeg:p2.jpg"));
  const std::string thumb1 = "data:image/jpeg;base64," + base64_encode(std::string_view("jpeg:p1.jpg"));
  EXPECT_EQ(from_panel("pinterest_items"),
            fmt::format(R"({{"ok":[{{"key":1,"name":"p2.jpg","width":0,"height":0,"thumb":"{}"}},)"
                        R"({{"key":2,"name":"p0.jpg","width":0,"height":0,"thumb":""}},)"
                        R"({{"key":3,"name":"p1.jpg","width":30,"height":20,"thumb":"{}"}}]}})",
                        thumb2, thumb1));
  // jpeg:p1.jpg is 11 bytes and becomes 16 of base64, so the whole is 23 + 16 = 39, and 39 leaves
  // 3 when divided by 4.
  EXPECT_EQ(thumb1.size() % 4, 3u) << "the prefix is 23 characters, the base64 a multiple of four";

  EXPECT_EQ(from_panel("pinterest_copy", R"({"key":3})"), R"({"ok":null})");
  EXPECT_EQ(platform_->clipboard_image, "jpeg:p1.jpg");
  EXPECT_EQ(from_panel("pinterest_copy", R"({"key":2})"), R"({"err":"Không đọc được ảnh"})");
  EXPECT_EQ(from_panel("pinterest_copy", R"({"key":9})"), R"({"err":"not found"})");
  EXPECT_EQ(from_panel("pinterest_remove", R"({"key":3})"), R"({"ok":null})");
  EXPECT_EQ(from_panel("pinterest_copy", R"({"key":3})"), R"({"err":"not found"})");
  EXPECT_NE(from_panel("pinterest_copy", R"({"key":"1"})").find("invalid args `key`"), std::string::npos);
  EXPECT_NE(from_panel("pinterest_copy", R"({"key":-1})").find("invalid args `key`"), std::string::npos);
  // Not even the main window may ask. Key 1 is still listed at this point, so the refusal is about
  // the caller's label, not the key.
  for (const char* label : {"main", "pinterest-web", "pinterest"}) {
    EXPECT_EQ(call_from(label, "pinterest_items"), R"({"err":"not the Pinterest side panel"})") << label;
    EXPECT_EQ(call_from(label, "pinterest_copy", R"({"key":1})"), R"({"err":"not the Pinterest side panel"})") << label;
  }
  EXPECT_EQ(listed().size(), 2u) << "no failure changes the list";
}

TEST(PinterestLayout, TheSideTakesHalfUpTo248) {
  // The side is the smaller of 248 and half the width rounded down, and the site takes the rest.
  // At 496 half is exactly 248; at 495 it is 247, and the odd pixel goes to the site.
  struct Case {
    int width, side, site;
  } cases[] = {{1280, 248, 1032}, {760, 248, 512}, {496, 248, 248}, {495, 247, 248}, {400, 200, 200}, {0, 0, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(platform::shell::split_view_widths(c.width, app::pinterest_side_width), (std::pair{c.side, c.site}))
        << c.width;
}

TEST(PinterestLabels, ControlsDroppedAndCutAt120Characters) {
  app::WebLabels in;
  // Split into pieces because a hex escape takes in the hex digits after it: in one piece \x7f
  // would swallow the C and \x85 the D. Dropped are the tab, 0x7F and U+0085, which takes two
  // bytes in UTF-8.
  in.title =
      "A\tB\x7f"
      "C\xc2\x85"
      "D\xc2\xa0";
  in.save = std::string(130, 'x');
  // ă takes two bytes, so 120 characters make 240; a cut at 120 bytes would leave 60 of them.
  for (int i = 0; i < 130; ++i) in.busy += "ă";
  in.open = "\n";
  const app::WebLabels out = app::clean_web_labels(in);
  EXPECT_EQ(out.title, "ABCD\xc2\xa0") << "a no-break space is no control";
  EXPECT_EQ(out.save, std::string(120, 'x'));
  EXPECT_EQ(out.busy.size(), 240u) << "characters, not bytes";
  EXPECT_EQ(out.open, "");
}

TEST_F(PinterestPanel, ScreenCaptureIsUnsupportedAndTouchesNothing) {
  // Written ahead of the first snapshot, so it belongs to both. The snapshots hold paths alone,
  // which is why this file's content is compared separately at the end.
  write_file(tmp_ / "data" / "screenshot.json", R"({"shortcut":true})");
  const std::size_t events_before = events().size();
  std::set<fs::path> before;
  for (const auto& e : fs::recursive_directory_iterator(tmp_.path())) before.insert(e.path());
  // The text of the mode makes no difference, even when empty, but a missing or numeric mode is an
  // argument error: the arguments are read before the command answers.
  for (const char* mode : {"area", "", "window"})
    EXPECT_EQ(call("screenshot_capture", fmt::format(R"({{"mode":"{}"}})", mode)), R"({"err":"unsupported"})") << mode;
  EXPECT_NE(call("screenshot_capture", "{}").find("invalid args `mode`"), std::string::npos);
  EXPECT_NE(call("screenshot_capture", R"({"mode":1})").find("invalid args `mode`"), std::string::npos);
  std::set<fs::path> after;
  for (const auto& e : fs::recursive_directory_iterator(tmp_.path())) after.insert(e.path());
  EXPECT_EQ(after, before) << "no folder or file made";
  EXPECT_EQ(read_file(tmp_ / "data" / "screenshot.json"), R"({"shortcut":true})");
  EXPECT_EQ(events().size(), events_before);
}

}  // namespace
}  // namespace marlun::testing
