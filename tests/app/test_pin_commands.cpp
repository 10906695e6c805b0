// Pinning: window numbers and places, which items make a pin, and the
// watcher that closes a pin once its file is gone, over a fake window layer.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/side/pin_commands.hpp"
#include "app/runtime/side_states.hpp"
#include "platform/shell/windows.hpp"
#include "tests/app/item_fixture.hpp"

namespace marlun::testing {
namespace {

namespace fs = std::filesystem;
using platform::MonitorArea;
using platform::ScreenRect;

// Monitors as a test sets them; every close is recorded.
class MonitorWindows final : public platform::NoWindows {
 public:
  // Keeps the name asked for, so a test can check which window was looked up, and gives the same
  // answer for every name. While main_monitor is empty, the caller has to turn to
  // primary_monitor().
  std::optional<MonitorArea> window_monitor(std::string_view window) override {
    std::lock_guard lock(mutex);
    asked.emplace_back(window);
    return main_monitor;
  }
  std::optional<MonitorArea> primary_monitor() override {
    std::lock_guard lock(mutex);
    return primary;
  }
  // Only records the label and reports success. It runs no destroy handler, so a pin's record
  // disappears after a close only if the code under test removes it itself.
  std::expected<void, std::string> close(std::string_view window) override {
    std::lock_guard lock(mutex);
    closed.emplace_back(window);
    return {};
  }
  // Returns a copy taken under the lock, so a test can poll and compare it while another thread is
  // still closing windows.
  std::vector<std::string> closed_now() {
    std::lock_guard lock(mutex);
    return closed;
  }

  // Held by the overrides and closed_now(). Tests write main_monitor and primary without it, so
  // those are set before any pin is opened.
  std::mutex mutex;
  std::optional<MonitorArea> main_monitor;
  std::optional<MonitorArea> primary;
  std::vector<std::string> asked;
  std::vector<std::string> closed;
};

// The second rectangle starts 30 lower and is 30 shorter, like a screen with a menu bar. The two
// differ so that a result taken from the wrong one shows up.
MonitorArea monitor(double x, double y, double w, double h) {
  return MonitorArea{{x, y, w, h}, {x, y + 30, w, h - 30}};
}

// The photo is fitted into 40% of the area, then each side under 160 is raised to 160, and the
// window is centred. For 6000x4000 on 1920x1080 the box is 768x432, the height limits, and 432 *
// 1.5 gives 648; x is (1920 - 648) / 2 = 636 and y is (1080 - 432) / 2 = 324. The offset is 28 *
// ((number - 1) % 8), so number 8 adds 196 and number 9 adds nothing.
TEST(PinGeometry, FitsFortyPercentRaisesShortSidesAndCascades) {
  const ScreenRect hd{0, 0, 1920, 1080};
  struct Case {
    std::uint32_t w, h;
    ScreenRect area;
    std::uint64_t number;
    app::PinGeometry want;
  } cases[] = {
      {6000, 4000, hd, 1, {648, 432, 636, 324}},
      {0, 0, hd, 1, {648, 432, 636, 324}},        // unknown size: 3:2
      {6000, 0, hd, 1, {648, 432, 636, 324}},     // one side unknown counts as unknown
      {6000, 1000, hd, 1, {768, 160, 576, 460}},  // height raised on its own
      {1000, 6000, hd, 1, {160, 432, 880, 324}},
      {4000, 6000, hd, 2, {288, 432, 816 + 28, 324 + 28}},
      {6000, 4000, hd, 8, {648, 432, 636 + 196, 324 + 196}},
      {6000, 4000, hd, 9, {648, 432, 636, 324}},  // the cascade starts again
      {6000, 4000, hd, 17, {648, 432, 636, 324}},
      {6000, 4000, {1920, -200, 1920, 1080}, 1, {648, 432, 1920 + 636, -200 + 324}},
      {0, 0, {0, 0, 100, 1080}, 1, {100, 160, 0, 460}},  // narrower than 160: the area's width
      {3, 2, {0, 0, 1440, 900}, 3, {540, 360, 450 + 56, 270 + 56}},
      {1001, 1000, {0, 0, 1000, 1000}, 1, {400, 400, 300, 300}},  // 399.6 rounds to 400
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::pin_window_geometry(c.w, c.h, c.area, c.number), c.want)
        << c.w << "x" << c.h << " #" << c.number << " on " << c.area.width << "x" << c.area.height;
}

// The steps build on one fake: first no window layer, then one that knows no monitor, then a
// primary, then a main monitor that wins over the primary still set.
TEST(PinGeometry, CentresOnTheMainWindowsMonitorElsePrimaryElseAFixedArea) {
  MonitorWindows windows;
  EXPECT_EQ(app::pin_screen_area(nullptr), (ScreenRect{0, 0, 1440, 900}));
  EXPECT_EQ(app::pin_screen_area(&windows), (ScreenRect{0, 0, 1440, 900}));
  windows.primary = monitor(0, 0, 2560, 1440);
  EXPECT_EQ(app::pin_screen_area(&windows), (ScreenRect{0, 0, 2560, 1440}));
  windows.main_monitor = monitor(2560, 0, 1920, 1080);
  EXPECT_EQ(app::pin_screen_area(&windows), (ScreenRect{2560, 0, 1920, 1080})) << "full bounds, not the work area";
  EXPECT_EQ(windows.asked.back(), "main");
}

// Runs the pin commands in a test app whose item platform records the windows it is asked to open
// and whose window layer is MonitorWindows. Each test calls start_with_windows() first.
class PinItems : public ItemAppTest {
 protected:
  // Both fakes go into services_ before start(), which builds the app from them. Only a primary
  // monitor is set, so geometry is worked out on 1920x1080. The short watch interval is set before
  // the first pin, so that a watcher uses it from its start.
  void start_with_windows() {
    platform_ = std::make_shared<app::FakeItemPlatform>();
    windows_ = std::make_shared<MonitorWindows>();
    windows_->primary = monitor(0, 0, 1920, 1080);
    services_.item_platform = platform_;
    services_.windows = windows_;
    start();
    pins().watch_interval = std::chrono::milliseconds(20);
  }
  // Dereferences the state without a check, so it is valid only once start() has run.
  app::Pins& pins() { return *app_->app.states().try_get<app::Pins>(); }
  std::vector<std::string> pin_labels() {
    std::lock_guard lock(pins().mutex);
    std::vector<std::string> out;
    for (const auto& [label, pin] : pins().windows) out.push_back(label);
    return out;
  }
  // Sends the open library's own key as `lib`, so the library check passes and the answer depends
  // on the ids alone.
  std::string pin_ids(const std::vector<std::int64_t>& ids) {
    return call("pin_items", fmt::format(R"({{"lib":"{}","ids":[{}]}})", key(), fmt::join(ids, ",")));
  }
  // Runs the shell's queue until `done` holds or five seconds pass.
  bool pump_until(const std::function<bool()>& done) {
    // A steady clock keeps the five seconds true even if the system time is changed during the
    // test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      // Queued work runs on the test's own thread, and before the condition is tried, so the
      // condition sees its effects in the same round.
      app_->shell.run_pending();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::shared_ptr<app::FakeItemPlatform> platform_;
  std::shared_ptr<MonitorWindows> windows_;
};

TEST_F(PinItems, OpensAtMostTenNumberedFloatingWindowsForTheUsableItems) {
  start_with_windows();
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 15; ++i) ids.push_back(add_item({fmt::format("p{}.jpg", i), "jpg"}));
  const auto gone = add_item({"gone.jpg", "jpg", 10, false});
  // The path exists but is a folder, so existence alone must not be enough to make a pin.
  fs::create_directories(photos_ / "dir.jpg");
  const auto folder = add_item({"dir.jpg", "jpg", 10, false});
  sql(fmt::format("UPDATE items SET width=6000, height=4000 WHERE id={}", ids[0]));
  sql(fmt::format("UPDATE items SET title='   ' WHERE id={}; UPDATE items SET title=' Sea ' WHERE id={}", ids[1],
                  ids[2]));
  // Unknown, missing and folder ids are skipped, and still count to the ten.
  std::vector<std::int64_t> asked{ids[0], 999, ids[1], gone, ids[2], folder, ids[2]};
  // Fifteen ids in all. The first ten are the seven above plus ids[3] to ids[5]; three of them are
  // unusable, which leaves seven pins, the last showing p5.jpg.
  for (int i = 3; i < 11; ++i) asked.push_back(ids[i]);
  EXPECT_EQ(pin_ids(asked), R"({"ok":7})");
  ASSERT_EQ(platform_->windows.size(), 7u);
  const auto& first = platform_->windows[0];
  EXPECT_EQ(first.label, "pin-1");
  EXPECT_EQ((std::tuple{first.width, first.height, *first.x, *first.y}), (std::tuple{648, 432, 636.0, 324.0}));
  EXPECT_EQ((std::tuple{first.min_width, first.min_height, first.floating, first.resizable, first.page}),
            (std::tuple{120, 90, true, true, std::string("index.html")}));
  EXPECT_EQ(platform_->windows[1].title, "p1.jpg") << "a blank title names the pin by its file";
  EXPECT_EQ(platform_->windows[2].title, " Sea ");
  EXPECT_EQ(platform_->windows[3].title, " Sea ") << "the same item twice makes two pins";
  EXPECT_EQ(platform_->windows[3].label, "pin-4");
  // Same item, same size, so the gap is the cascade alone: number 3 is shifted by 56 and number 4
  // by 84.
  EXPECT_EQ(*platform_->windows[3].x - *platform_->windows[2].x, 28.0);
  EXPECT_EQ((std::tuple{platform_->windows[6].label, platform_->windows[6].title}),
            (std::tuple{std::string("pin-7"), std::string("p5.jpg")}))
      << "ids after the tenth are left out";
  EXPECT_EQ(pin_labels().size(), 7u);
  // pin_info takes no id: the calling window's label decides which pin is described.
  EXPECT_EQ(call_from("pin-1", "pin_info"),
            R"({"ok":{"name":"p0.jpg","width":6000,"height":4000,"orientation":1,"embedded":false}})");

  // Numbers are never reused, also after pins close.
  for (auto& destroyed : platform_->destroy_handlers) destroyed();
  EXPECT_TRUE(pin_labels().empty());
  EXPECT_EQ(pin_ids({ids[12]}), R"({"ok":1})");
  EXPECT_EQ(platform_->windows.back().label, "pin-8");
}

TEST_F(PinItems, RefusesWithoutUsableItemsOrForAnotherLibraryAndTakesNoNumber) {
  start_with_windows();
  const auto a = add_item({"a.jpg", "jpg"});
  const auto gone = add_item({"gone.jpg", "jpg", 10, false});
  const auto hidden = add_item({"hidden.jpg", "jpg"});
  lock_items({hidden});
  // The text itself contains a bracket followed by a quote, which would end a plain raw string,
  // hence the x delimiter.
  const std::string none = R"x({"err":"Không thấy file ảnh để ghim (ổ chưa gắn?)"})x";
  EXPECT_EQ(call("pin_items", R"({"ids":[]})"), none);
  EXPECT_EQ(pin_ids({999, gone, hidden}), none) << "a locked folder hides its items from pins";
  // The item is usable, so only the foreign key can cause this refusal.
  EXPECT_EQ(call("pin_items", fmt::format(R"({{"lib":"ffffffffffffffff","ids":[{}]}})", a)),
            R"({"err":"Kho ảnh vừa đổi, thao tác bị huỷ"})");
  // Still zero after every refusal so far, which is why the first pin that opens below is pin-1.
  EXPECT_EQ(pins().next_number.load(), 0u);
  EXPECT_TRUE(platform_->windows.empty());
  EXPECT_NE(call("pin_items", R"({"ids":[1.5]})").find("invalid args `ids`"), std::string::npos);
  EXPECT_NE(call("pin_items", R"({"lib":3,"ids":[1]})").find("invalid args `lib`"), std::string::npos);
  EXPECT_EQ(call("pin_items", fmt::format(R"({{"lib":null,"ids":[{}]}})", a)), R"({"ok":1})")
      << "a null key is not checked";
  EXPECT_EQ(platform_->windows.back().label, "pin-1");
}

// A pin shows the library's own file: an item whose file is a symbolic link
// (to a photo, to a folder or to nothing) is left out like a folder is.
TEST_F(PinItems, ItemsWhoseFileIsALinkAreLeftOut) {
  start_with_windows();
  const auto photo = add_item({"photo.jpg", "jpg"});
  const struct {
    const char* name;
    fs::path target;
  } links[] = {
      {"to-photo.jpg", photos_ / "photo.jpg"},
      {"to-folder.jpg", photos_},
      {"to-nothing.jpg", photos_ / "missing.jpg"},
  };
  std::vector<std::int64_t> ids;
  for (const auto& l : links) {
    // A link can be made to a target that does not exist, so the third case needs no special
    // setup.
    fs::create_symlink(l.target, photos_ / l.name);
    ids.push_back(add_item({l.name, "jpg", 10, false}));
  }
  // Only links: the refusal says so (the page words the code), not that a drive is missing.
  for (std::size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ(pin_ids({ids[i]}), R"({"err":"pin-only-links"})") << links[i].name;
  EXPECT_EQ(pin_ids(ids), R"({"err":"pin-only-links"})");
  const auto gone = add_item({"gone.jpg", "jpg", 10, false});
  EXPECT_EQ(pin_ids({ids[0], gone}), R"x({"err":"Không thấy file ảnh để ghim (ổ chưa gắn?)"})x")
      << "a missing file among the links may be a drive not mounted";
  const auto hidden = add_item({"hidden-link.jpg", "jpg", 10, false});
  fs::create_symlink(photos_ / "photo.jpg", photos_ / "hidden-link.jpg");
  lock_items({hidden});
  EXPECT_EQ(pin_ids({hidden}), R"x({"err":"Không thấy file ảnh để ghim (ổ chưa gắn?)"})x")
      << "a locked folder's item is not told apart from a missing one";
  EXPECT_EQ(pins().next_number.load(), 0u);
  // The photo comes after three links. They are dropped without an error as soon as one usable
  // item remains.
  ids.push_back(photo);
  EXPECT_EQ(pin_ids(ids), R"({"ok":1})");
  ASSERT_EQ(platform_->windows.size(), 1u);
  EXPECT_EQ(platform_->windows[0].title, "photo.jpg");
}

TEST_F(PinItems, AWindowThatCannotOpenKeepsTheEarlierPinsAndItsNumber) {
  start_with_windows();
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(add_item({fmt::format("p{}.jpg", i), "jpg"}));
  platform_->window_error = "no display";
  // Two windows open and the third fails. The call stops there: ids[3] is not tried, so numbers 1
  // to 3 are used and the next pin gets 4.
  platform_->windows_before_error = 2;
  EXPECT_EQ(pin_ids(ids), R"({"err":"no display"})");
  EXPECT_EQ(pin_labels(), (std::vector<std::string>{"pin-1", "pin-2"}));
  EXPECT_FALSE(pins().watching.load()) << "a failed call starts no watcher";
  platform_->window_error.clear();
  EXPECT_EQ(pin_ids({ids[3]}), R"({"ok":1})");
  EXPECT_EQ(platform_->windows.back().label, "pin-4") << "the failed window's number stays used";
}

TEST_F(PinItems, TheWatcherClosesPinsWhoseFileIsGoneAndEndsWhenNoneAreLeft) {
  start_with_windows();
  const auto a = add_item({"a.jpg", "jpg"});
  const auto b = add_item({"b.jpg", "jpg"});
  EXPECT_EQ(pin_ids({a, b}), R"({"ok":2})");
  EXPECT_TRUE(pins().watching.load());
  fs::remove(photos_ / "a.jpg");
  ASSERT_TRUE(pump_until([&] { return !windows_->closed_now().empty(); }));
  EXPECT_EQ(windows_->closed_now(), (std::vector<std::string>{"pin-1"}));
  // Read straight after the close is seen, so the record must already be gone when close() is
  // called.
  EXPECT_EQ(pin_labels(), (std::vector<std::string>{"pin-2"}));

  // The last pin closing by itself ends the watcher at its next check.
  platform_->destroy_handlers[1]();
  ASSERT_TRUE(pump_until([&] { return !pins().watching.load(); }));
  // The flag drops inside the last pass, while the job that ran it may still be returning, so the
  // test waits for that job before pinning again.
  EXPECT_TRUE(wait_for_jobs());
  EXPECT_EQ(pin_ids({b}), R"({"ok":1})");
  EXPECT_TRUE(pins().watching.load()) << "the next pin starts a new watcher";
}

// Calls one watcher pass directly, with hand-made records and no thread, so each kind of path can
// be checked without timing.
TEST(PinWatch, OnlyMissingPathsAreGone) {
  TempDir tmp;
  write_file(tmp / "kept.jpg", "x");
  write_file(tmp / "file", "x");
  app::Pins pins;
  const auto add = [&](std::string label, fs::path path) {
    app::PinRecord pin;
    pin.path = std::move(path);
    pins.windows[std::move(label)] = std::move(pin);
  };
  add("pin-1", tmp / "kept.jpg");
  add("pin-2", tmp / "missing.jpg");
  add("pin-3", tmp / "no-folder" / "x.jpg");
  add("pin-4", tmp / "file" / "x.jpg");  // a file where a folder was
  // Opening refuses a folder, but the pass asks only whether something is at the path, so this pin
  // stays.
  add("pin-5", tmp.path());              // no longer a file, but present
  // Set by hand because no pin_items call has started a watcher; the pass is what clears it.
  pins.watching = true;
  std::vector<std::string> gone;
  // True means pins are left and the watcher should go on. The labels of lost files go to `gone`
  // and their records are erased: five minus three leaves two.
  EXPECT_TRUE(app::pin_watch_pass(pins, gone));
  EXPECT_EQ(gone, (std::vector<std::string>{"pin-2", "pin-3", "pin-4"}));
  EXPECT_EQ(pins.windows.size(), 2u);
  EXPECT_TRUE(pins.watching.load());
  pins.windows.clear();
  gone.clear();
  // With no pins the pass clears the flag and returns false, so the watcher ends and the next pin
  // can start another.
  EXPECT_FALSE(app::pin_watch_pass(pins, gone));
  EXPECT_FALSE(pins.watching.load());
}

}  // namespace
}  // namespace marlun::testing
