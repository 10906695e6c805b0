/*
 * Runs the shell's commands from the request to its effect. A test passes a command name, JSON
 * arguments and a window label to a HeadlessApp, then compares the answer's text and looks at the
 * files in the data folder or at what a fake service recorded. The fixture and the application
 * share the fakes, so a test can make a service fail between two calls. Tests that need no full
 * start use TestApp or call the functions directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/assembly/headless_app.hpp"
#include "app/commands/items/item_services.hpp"
#include "app/commands/shell/clipboard_commands.hpp"
#include "app/commands/shell/preferences.hpp"
#include "app/commands/shell/tray_menu.hpp"
#include "app/runtime/app_lock.hpp"
#include "app/runtime/job_states.hpp"
#include "app/runtime/library_registry.hpp"
#include "app/runtime/side_states.hpp"
#include "app/runtime/state.hpp"
#include "core/database/library_db.hpp"
#include "platform/desktop/clipboard.hpp"
#include "platform/desktop/notify.hpp"
#include "platform/desktop/open.hpp"
#include "platform/desktop/tray.hpp"
#include "platform/os/autostart.hpp"
#include "platform/shell/windows.hpp"
#include "tests/app/answers.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;

using marlun::testing::err;
using marlun::testing::ok;

// Where this number turns up in a file, the start time was taken anew; a kept one shows as 42 in
// the tests below.
std::int64_t fixed_clock() { return 1'700'000'000'123; }

// No windows, but the default icon's name and theme folder, when set.
class IconWindows final : public platform::NoWindows {
 public:
  std::string default_icon_name() override { return icon; }
  std::string default_icon_theme_dir() override { return theme; }
  // Empty means that the windows have no icon. A test may fill these in after start, because they
  // are asked for again when a tray is created.
  std::string icon, theme;
};

// Each test gets a new fixture, and with it a new home folder, data folder, set of fakes and
// application.
class ShellCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application is a member and so is built before SetUp runs. HOME and XDG_CONFIG_HOME
    // therefore count from start() on, not while it is constructed.
    home_ = std::make_unique<marlun::testing::ScopedEnv>("HOME", (tmp_ / "home").string());
    config_ = std::make_unique<marlun::testing::ScopedEnv>("XDG_CONFIG_HOME", (tmp_ / "home" / ".config").string());
    fs::create_directories(tmp_ / "home");
  }

  // Copies the shared pointers and not the fakes, so the application and the test look at the same
  // objects.
  Services fakes() const {
    Services s;
    s.wall_clock = fixed_clock;
    s.notifier = notifier_;
    s.autostart = autostart_;
    s.tray = tray_;
    s.clipboard = clipboard_;
    s.opener = opener_;
    s.windows = windows_;
    return s;
  }

  void start() {
    ::testing::internal::CaptureStderr();
    // Set-up may write to stderr; the capture around it keeps that out of the test's output.
    auto r = app_.start(SetupOptions{tmp_ / "data"});
    ::testing::internal::GetCapturedStderr();
    // A failed ASSERT returns from start() alone. The test body goes on after it.
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_NE(app_.app().app_state(), nullptr);
  }
  // The label names the calling window. Several commands answer by it, so a test for a pin or side
  // window has to pass its own.
  Answer call(std::string name, json::Object args = {}, std::string label = "main") {
    return app_.call(std::move(name), json::Value(std::move(args)), std::move(label));
  }
  Answer line(std::string_view text, std::string label = "main") {
    auto v = json::parse_value(text);
    EXPECT_TRUE(v);
    return app_.call(std::string(v->find("cmd")->as_string()), *v->find("args"), std::move(label));
  }
  fs::path data() const { return tmp_ / "data"; }
  Preferences& prefs() { return *app_.app().states().try_get<Preferences>(); }

  TempDir tmp_;
  std::unique_ptr<marlun::testing::ScopedEnv> home_, config_;
  std::shared_ptr<platform::RecordingNotifier> notifier_ = std::make_shared<platform::RecordingNotifier>();
  std::shared_ptr<platform::FakeAutostart> autostart_ = std::make_shared<platform::FakeAutostart>();
  std::shared_ptr<platform::FakeTrayHost> tray_ = std::make_shared<platform::FakeTrayHost>();
  std::shared_ptr<platform::FakeClipboard> clipboard_ = std::make_shared<platform::FakeClipboard>();
  std::shared_ptr<platform::RecordingOpener> opener_ = std::make_shared<platform::RecordingOpener>();
  std::shared_ptr<IconWindows> windows_ = std::make_shared<IconWindows>();
  // Has to stay the last member: its initializer calls fakes(), which reads the pointers declared
  // above.
  HeadlessApp app_{{}, {}, fakes()};
};

// ---- Settings files ----

TEST(SettingsFiles, UnreadableFilesGiveNothing) {
  // The value is read from an object or from a one-element array, and "on" has to be there once,
  // as a boolean. A repeated key, a number, or anything after the value discards the whole file.
  // The length 13 is 11 + 1 + 1 bytes and keeps the text behind the NUL in the row.
  const std::pair<std::string, std::optional<bool>> transparency[] = {
      {R"({"on":true})", true},
      {R"({"on":false,"extra":[1,2]})", false},
      {R"( [true] )", true},
      {R"({"on":true,"on":false})", std::nullopt},
      {R"({"on":1})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"on":true} x)", std::nullopt},
      {std::string("{\"on\":true}\0x", 13), std::nullopt},
      {R"([true,false])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : transparency) {
    TempDir tmp;
    write_file(tmp / "transparency.json", text);
    EXPECT_EQ(read_transparency_file(tmp.path()), want) << text;
  }
  TempDir tmp;
  EXPECT_EQ(read_transparency_file(tmp.path()), std::nullopt);
  write_file(tmp / "iptc-tags.json", R"({"on":true})");
  // Both fields are needed: "on" without "sinceMs" gives nothing, not a start time of 0.
  EXPECT_EQ(read_iptc_tags_file(tmp.path()), std::nullopt);
  write_file(tmp / "iptc-tags.json", R"({"sinceMs":-5,"on":true})");
  EXPECT_EQ(read_iptc_tags_file(tmp.path()), (IptcTagsConfig{-5, true}));
  write_file(tmp / "iptc-tags.json", R"([true, 7])");
  // The array form lists "on" first and then the time, while the struct holds the time first.
  // Changing the order of either one mixes them up.
  EXPECT_EQ(read_iptc_tags_file(tmp.path()), (IptcTagsConfig{7, true}));
}

TEST_F(ShellCommandsTest, TransparencyIsStoredButNeverSupported) {
  start();
  EXPECT_EQ(ok(call("transparency_set", {{"on", true}})), "true");
  EXPECT_EQ(read_file(data() / "transparency.json"), R"({"on":true})");
  EXPECT_EQ(cached_transparency_setting(app_.app()), true);
  // The stored choice is true, yet "on" answers false, because the effect is not supported here.
  // The file and the cached value keep what the user asked for.
  EXPECT_EQ(ok(call("transparency_get")), R"({"supported":false,"on":false})");
}

TEST_F(ShellCommandsTest, SetUpLoadsTheTransparencyFile) {
  fs::create_directories(data());
  // Written before start(), since the test is about set-up filling the cached value without any
  // command being called.
  write_file(data() / "transparency.json", R"({"on":true})");
  start();
  EXPECT_EQ(cached_transparency_setting(app_.app()), true);
}

TEST_F(ShellCommandsTest, ScreenshotShortcutDefaultsOnAndIsWritten) {
  start();
  const std::string dir = (tmp_ / "home" / "Pictures" / "Marlun" / "Ảnh chụp màn hình").string();
  // The shortcut is on without a settings file, and it is reported separately from "supported",
  // which is false here.
  EXPECT_EQ(ok(call("screenshot_info")), R"({"supported":false,"shortcut":true,"dir":")" + dir + R"("})");
  EXPECT_EQ(ok(call("screenshot_shortcut_set", {{"on", false}})), "false");
  EXPECT_EQ(read_file(data() / "screenshot.json"), R"({"shortcut":false})");
  EXPECT_EQ(ok(call("screenshot_info")), R"({"supported":false,"shortcut":false,"dir":")" + dir + R"("})");
}

TEST_F(ShellCommandsTest, IptcSwitchKeepsItsStartTimeWhileOn) {
  fs::create_directories(data());
  // The time 42 is far from the fixed clock's, so the checks below can tell a kept start time from
  // a new one.
  write_file(data() / "iptc-tags.json", R"({"on":true,"sinceMs":42})");
  start();
  EXPECT_EQ(ok(call("iptc_tags_get")), "true");
  // Turning on while on keeps the start time; turning off keeps it too.
  EXPECT_EQ(ok(call("iptc_tags_set", {{"on", true}})), "true");
  EXPECT_EQ(read_file(data() / "iptc-tags.json"), R"({"on":true,"sinceMs":42})");
  EXPECT_EQ(ok(call("iptc_tags_set", {{"on", false}})), "false");
  // The time stays in the file while the switch is off, but it is not used again: the next change
  // from off to on replaces 42 with the clock's 1700000000123.
  EXPECT_EQ(read_file(data() / "iptc-tags.json"), R"({"on":false,"sinceMs":42})");
  // Off, then on again: a new start time.
  EXPECT_EQ(ok(call("iptc_tags_set", {{"on", true}})), "true");
  EXPECT_EQ(read_file(data() / "iptc-tags.json"), R"({"on":true,"sinceMs":1700000000123})");
  EXPECT_EQ(load_iptc_tags_config(app_.app(), prefs()), (IptcTagsConfig{1700000000123, true}));
}

TEST_F(ShellCommandsTest, IptcSwitchReadsWhatAnotherProcessStored) {
  start();
  // This leaves "off" in memory, which is the point of the test: a set that trusted it would see a
  // change from off to on and write the clock's time over the 42.
  EXPECT_EQ(ok(call("iptc_tags_get")), "false");  // read and kept: off
  // Another process on the data folder turns the pass on.
  write_file(data() / "iptc-tags.json", R"({"on":true,"sinceMs":42})");
  // Already on: its start time stays.
  EXPECT_EQ(ok(call("iptc_tags_set", {{"on", true}})), "true");
  EXPECT_EQ(read_file(data() / "iptc-tags.json"), R"({"on":true,"sinceMs":42})");
}

// The data folder's files are the user's alone: the registry names every
// library, and the settings and lock files sit beside it.
class DataFolderFiles : public ShellCommandsTest {};

TEST_F(DataFolderFiles, SettingsRegistryAndLocksArePrivate) {
  start();
  // With no mask a file gets exactly the mode its creator asks for, so 0600 below cannot be the
  // work of the tester's own umask.
  const mode_t old_umask = ::umask(0);
  ASSERT_TRUE(call("create_library", {{"name", "Trip"}}));
  ASSERT_TRUE(call("transparency_set", {{"on", true}}));
  ASSERT_TRUE(call("screenshot_shortcut_set", {{"on", false}}));
  ASSERT_TRUE(call("iptc_tags_set", {{"on", true}}));
  // Clearing the folder with null writes collect-dirs.json as well, which is what the list below
  // needs.
  ASSERT_TRUE(call("set_collect_dir", {{"folderId", nullptr}}));
  ::umask(old_umask);
  const auto mode_of = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  // The data folder itself was made by start(), before the mask was changed.
  EXPECT_EQ(mode_of(data()), 0700u);
  EXPECT_EQ(mode_of(data() / "libraries"), 0700u);
  for (const char* name :
       {"libraries.json", "transparency.json", "screenshot.json", "iptc-tags.json", "collect-dirs.json"}) {
    EXPECT_EQ(mode_of(data() / name), 0600u) << name;
    // Each settings file has a lock file of its own beside it, named after it with ".lock" added.
    EXPECT_EQ(mode_of(data() / (std::string(name) + ".lock")), 0600u) << name;
  }
}

TEST_F(ShellCommandsTest, SettingsNeedTheApplicationState) {
  // The library file is a folder: set-up cannot open it.
  fs::create_directories(data() / "library.sqlite");
  ::testing::internal::CaptureStderr();
  // Starting succeeds although the library cannot be opened; the missing state is what the
  // commands have to cope with.
  ASSERT_TRUE(app_.start(SetupOptions{tmp_ / "data"}));
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(app_.app().app_state(), nullptr);
  // The argument is valid for all three, so the refusal comes from the missing state and not from
  // reading the arguments.
  for (const char* name : {"transparency_set", "screenshot_shortcut_set", "iptc_tags_set"})
    EXPECT_EQ(err(call(name, {{"on", true}})), "app not ready") << name;
  // Reading still works without the state and answers the defaults; it is the changes that are
  // refused.
  EXPECT_EQ(ok(call("iptc_tags_get")), "false");
  EXPECT_EQ(ok(call("screenshot_info")).find(R"("shortcut":true)") != std::string::npos, true);
}

// ---- Notifications ----

TEST(NotificationText, DropsControlsAndCountsCharacters) {
  EXPECT_EQ(clean_notification_text("\n\r\n\t", 80), "");
  // The literal is split because a hex escape takes in all hex digits that follow: "\x01b" in one
  // piece would be the single character 0x1b, and the "b" would be lost.
  EXPECT_EQ(clean_notification_text("a\x01"
                                    "b\x7f"
                                    "c",
                                    80),
            "abc");
  // U+0085 (a C1 control) goes, U+00A0 stays.
  EXPECT_EQ(clean_notification_text("x\xc2\x85y\xc2\xa0z", 80), "xy\xc2\xa0z");
  // Characters, not bytes: three two-byte letters fit a limit of three.
  EXPECT_EQ(clean_notification_text("ảảảả", 3), "ảảả");
  // Dropped characters do not count toward the limit.
  EXPECT_EQ(clean_notification_text("\n\n\nabc", 3), "abc");
}

TEST_F(ShellCommandsTest, NotificationsAreCleanedAndCut) {
  start();
  const std::string title(100, 't');
  std::string body;
  // Each of these letters takes two bytes, so a limit counted in bytes would cut the body at half
  // the expected length.
  for (int i = 0; i < 250; ++i) body += "đ";
  ASSERT_EQ(ok(call("show_notification", {{"title", title}, {"body", "line\n" + body}})), "null");
  ASSERT_EQ(notifier_->shown.size(), 1u);
  EXPECT_EQ(notifier_->shown[0].title, std::string(80, 't'));
  std::string want = "line";
  // The body limit is 200 characters: the newline is dropped without being counted, "line" takes
  // 4, and 196 letters are left. The title is cut at 80.
  for (int i = 0; i < 196; ++i) want += "đ";
  EXPECT_EQ(notifier_->shown[0].body, want);
  notifier_->fail_with = "no notification daemon";
  // The service's own text is passed on without a prefix.
  EXPECT_EQ(err(call("show_notification", {{"title", "a"}, {"body", "b"}})), "no notification daemon");
}

// ---- Start at login, tray ----

TEST_F(ShellCommandsTest, AutostartAnswersTheStateAfterTheChange) {
  start();
  EXPECT_EQ(ok(call("autostart_get")), "false");
  // The answer is the state after the change and not an empty success, so the page can show it
  // directly.
  EXPECT_EQ(ok(call("autostart_set", {{"on", true}})), "true");
  EXPECT_TRUE(autostart_->on);
  autostart_->fail_with = "read-only";
  // When the service fails, the command answers the error and not the old state.
  EXPECT_EQ(err(call("autostart_set", {{"on", false}})), "read-only");
}

TEST_F(ShellCommandsTest, TrayIsCreatedRemovedAndRelabelled) {
  start();
  EXPECT_EQ(ok(call("set_menu_icon", {{"show", true}})), "null");
  ASSERT_EQ(tray_->trays.size(), 1u);
  EXPECT_EQ(tray_->trays[0].id, "quarn-tray");
  EXPECT_EQ(tray_->trays[0].tooltip, "Marlun Studio");
  EXPECT_EQ(tray_->trays[0].menu, (std::vector<platform::TrayMenuItem>{{"tray_show", "Mở Marlun Studio"},
                                                                       {"tray_quit", "Thoát Marlun Studio"}}));
  EXPECT_EQ(ok(call("set_menu_icon", {{"show", true}})), "null");
  // Showing a tray that is already shown must not create a second one.
  EXPECT_EQ(tray_->creates, 1);

  // "en" twice rebuilds once; region codes and upper case stay Vietnamese.
  EXPECT_EQ(ok(call("set_menu_lang", {{"lang", "en"}})), "null");
  EXPECT_EQ(ok(call("set_menu_lang", {{"lang", "en"}})), "null");
  // The menu starts in Vietnamese, so the first "en" rebuilds it and the second finds nothing to
  // change.
  EXPECT_EQ(tray_->menu_sets, 1);
  EXPECT_EQ(tray_->trays[0].menu[1].label, "Quit Marlun Studio");
  // Just the exact text "en" selects English. The first of these brings the menu back to
  // Vietnamese, and the rest must leave it there.
  for (const char* lang : {"en-US", "EN", "", "vi"}) {
    EXPECT_EQ(ok(call("set_menu_lang", {{"lang", lang}})), "null");
    EXPECT_EQ(tray_->trays[0].menu[0].label, "Mở Marlun Studio") << lang;
  }
  // English is set just before the tray is removed, so the label after the next show proves that
  // the language is remembered outside the tray.
  EXPECT_EQ(ok(call("set_menu_lang", {{"lang", "en"}})), "null");

  // Hidden, then shown again in the current language.
  EXPECT_EQ(ok(call("set_menu_icon", {{"show", false}})), "null");
  EXPECT_TRUE(tray_->trays.empty());
  EXPECT_EQ(ok(call("set_menu_icon", {{"show", true}})), "null");
  ASSERT_EQ(tray_->trays.size(), 1u);
  EXPECT_EQ(tray_->trays[0].menu[0].label, "Show Marlun Studio");

  // The tray's quit item ends the application with status 0.
  tray_->trays[0].on_menu("tray_quit");
  // The test calls the tray's menu callback itself, as a desktop would on a click, and an exit
  // code is set as the result.
  EXPECT_EQ(app_.shell().exit_code(), 0);
}

// The tray shows the windows' own icon from its theme folder, when the
// windows have one, and activating the icon itself runs "tray_show".
TEST_F(ShellCommandsTest, TrayShowsTheProgramsIconAndItsActivationShowsTheWindow) {
  start();
  EXPECT_EQ(ok(call("set_menu_icon", {{"show", true}})), "null");
  ASSERT_EQ(tray_->trays.size(), 1u);
  // Without an icon the field is absent and not an empty name.
  EXPECT_EQ(tray_->trays[0].icon, std::nullopt);
  EXPECT_EQ(tray_->trays[0].icon_theme_path, "");
  EXPECT_EQ(tray_->trays[0].activate_item, "tray_show");
  // A second show creates nothing while a tray exists, so it has to be removed before the new icon
  // can be picked up.
  EXPECT_EQ(ok(call("set_menu_icon", {{"show", false}})), "null");

  windows_->icon = "com.marlun.quarn";
  windows_->theme = "/opt/marlun/share/icons";
  EXPECT_EQ(ok(call("set_menu_icon", {{"show", true}})), "null");
  ASSERT_EQ(tray_->trays.size(), 1u);
  EXPECT_EQ(tray_->trays[0].icon, std::optional<std::string>("com.marlun.quarn"));
  EXPECT_EQ(tray_->trays[0].icon_theme_path, "/opt/marlun/share/icons");
  // The item the activation runs is one of the menu, in either language.
  for (const char* lang : {"en", "vi"}) {
    EXPECT_EQ(ok(call("set_menu_lang", {{"lang", lang}})), "null");
    const auto& menu = tray_->trays[0].menu;
    // Activation runs the item by its id. The id has to stay the same while the labels change with
    // the language, and it must occur once.
    EXPECT_EQ(std::ranges::count(menu, std::string("tray_show"), &platform::TrayMenuItem::id), 1) << lang;
  }
}

TEST_F(ShellCommandsTest, TrayFailureIsTheCommandsError) {
  start();
  tray_->fail_with = "no display";
  EXPECT_EQ(err(call("set_menu_icon", {{"show", true}})), "no display");
}

// ---- Application folder and notices ----

TEST_F(ShellCommandsTest, AppFolderPrefersAnExistingMarlunQuarnFolder) {
  start();
  fs::create_directories(tmp_ / "home" / "Pictures" / "Marlun");
  EXPECT_EQ(ok(call("app_folder_name")), R"("Marlun")");
  // A file of that name does not count.
  write_file(tmp_ / "home" / "Pictures" / "Marlun Quarn", "x");
  EXPECT_EQ(ok(call("app_folder_name")), R"("Marlun")");
  // The plain file has to go first: a folder cannot be created under a name that is taken by a
  // file.
  fs::remove(tmp_ / "home" / "Pictures" / "Marlun Quarn");
  fs::create_directories(tmp_ / "home" / "Pictures" / "Marlun Quarn");
  EXPECT_EQ(ok(call("app_folder_name")), R"("Marlun Quarn")");
  // The conversion folder follows the same choice of application folder, so both change together
  // once the other folder exists.
  EXPECT_EQ(ok(call("convert_info")), R"({"dir":")" +
                                          (tmp_ / "home" / "Pictures" / "Marlun Quarn" / "Chuyển đổi").string() +
                                          R"(","video":false,"running":false})");
}

TEST_F(ShellCommandsTest, NoticesAreReadWithTheirLimits) {
  start();
  {
    // The lock ends with the block, before any command runs. A command that takes the same mutex
    // on this thread would otherwise wait for itself.
    std::lock_guard lock(prefs().mutex);
    prefs().resource_dir = tmp_.path();
  }
  EXPECT_EQ(err(call("third_party_notices")), "No such file or directory (os error 2)");
  write_file(tmp_ / "THIRD_PARTY_NOTICES.txt", "GTK — LGPL-2.1\n");
  EXPECT_EQ(ok(call("third_party_notices")), R"("GTK — LGPL-2.1\n")");
  // The byte 0xff cannot occur in UTF-8, so the text is refused as a whole and not sent with a
  // replacement character.
  write_file(tmp_ / "THIRD_PARTY_NOTICES.txt", "bad \xff byte");
  EXPECT_EQ(err(call("third_party_notices")), "stream did not contain valid UTF-8");
  // Growing the file fills it with zero bytes, and the 0xff from before is still in it. A file of
  // exactly the limit passes the size check and fails later for another reason, so the test just
  // rules out the size error.
  fs::resize_file(tmp_ / "THIRD_PARTY_NOTICES.txt", kMaxNoticesBytes);
  EXPECT_NE(err(call("third_party_notices")), "THIRD_PARTY_NOTICES.txt too large");
  fs::resize_file(tmp_ / "THIRD_PARTY_NOTICES.txt", kMaxNoticesBytes + 1);
  // One byte over the limit, and the size is what is reported, although the text is not valid
  // either.
  EXPECT_EQ(err(call("third_party_notices")), "THIRD_PARTY_NOTICES.txt too large");
}

// ---- Window and job commands ----

TEST_F(ShellCommandsTest, WindowCommandsActOnlyFromTheirWindows) {
  start();
  // The main window shows no single item, so this query has nothing to answer there.
  EXPECT_EQ(err(call("item_window_info")), "Cửa sổ không có ảnh");
  // False: nothing faded the window, the page must.
  EXPECT_EQ(ok(call("pin_set_opacity", {{"value", 0.5}}, "pin-3")), "false");
  // A value above 1 is not an error.
  EXPECT_EQ(ok(call("pin_set_opacity", {{"value", 2}}, "pin-3")), "false");
  EXPECT_EQ(err(call("pin_set_opacity", {{"value", 0.5}}, "main")), "not a pin window");
  // The label needs the "pin-" prefix; "pin" alone is not enough.
  EXPECT_EQ(err(call("pin_set_opacity", {{"value", 0.5}}, "pin")), "not a pin window");
  EXPECT_NE(err(call("pin_set_opacity", {{"value", "0.5"}}, "pin-3")).find("invalid args `value`"), std::string::npos);

  // One argument object serves all three commands, so each gets at least one key it does not use.
  // Such keys are ignored.
  for (const char* name : {"pinterest_on_top", "pinterest_home", "pinterest_remove"})
    EXPECT_EQ(err(call(name, {{"on", true}, {"key", 1}}, "main")), "not the Pinterest side panel") << name;
  // Without windows the panel's window and site are closed.
  EXPECT_EQ(err(call("pinterest_on_top", {{"on", true}}, "pinterest-side")), "closed");
  EXPECT_EQ(err(call("pinterest_home", {}, "pinterest-side")), "closed");
}

// The order is part of the answer a page sees: bad arguments are reported first, even to a window
// that may not use the command and even when the library key is wrong too.
TEST_F(ShellCommandsTest, ArgumentsAreJudgedBeforeTheCallerAndTheLibrary) {
  start();
  struct Case {
    const char* name;
    const char* args;
    const char* label;
    const char* error_start;
  };
  // The rows call from "main", where correct arguments would give other errors. Arguments are also
  // judged in a fixed order: "open_with" without "app" and with a number for "lib" complains about
  // "app", and reaches "lib" once "app" is there.
  const Case cases[] = {
      {"pin_set_opacity", R"({"value":"x"})", "main", "invalid args `value`"},
      {"pinterest_on_top", R"({"on":1})", "main", "invalid args `on`"},
      {"pinterest_remove", R"({"key":-1})", "main", "invalid args `key`"},
      {"ai_confirm_answer", R"({"id":1})", "main", "invalid args `approve`"},
      {"open_default", R"({"lib":5})", "main", "invalid args `id`"},
      {"reveal_in_finder", R"({"id":"x","lib":"0000000000000000"})", "main", "invalid args `id`"},
      {"open_with", R"({"ids":[1],"lib":7})", "main", "invalid args `app`"},
      {"open_with", R"({"ids":[1],"app":"gimp","lib":7})", "main", "invalid args `lib`"},
  };
  for (const Case& c : cases) {
    auto args = json::parse_value(c.args);
    ASSERT_TRUE(args) << c.args;
    const std::string got = err(app_.call(c.name, *args, c.label));
    EXPECT_TRUE(got.starts_with(c.error_start)) << c.name << " " << c.args << ": " << got;
  }
}

TEST(ShellServices, AnApplicationWithoutTheServiceRefusesInsteadOfFailing) {
  // Built without services, so each command below finds its service missing and has to answer an
  // error, not use a null pointer.
  marlun::testing::TestApp test;
  struct Case {
    const char* name;
    const char* args;
    const char* label;
    const char* want;
  };
  // The two Pinterest rows call from the side panel's label. From "main" they would be refused for
  // the caller before the missing windows are noticed.
  const Case cases[] = {
      {"copy_to_clipboard", R"({"text":"x"})", "main", R"(err "clipboard not available")"},
      {"autostart_get", "{}", "main", R"(err "autostart not available")"},
      {"autostart_set", R"({"on":true})", "main", R"(err "autostart not available")"},
      {"show_notification", R"({"title":"a","body":"b"})", "main", R"(err "notifier not available")"},
      {"set_menu_icon", R"({"show":true})", "main", R"(err "tray not available")"},
      {"set_menu_lang", R"({"lang":"en"})", "main", R"(err "tray not available")"},
      {"pinterest_home", "{}", "pinterest-side", R"(err "windows not available")"},
      {"pinterest_on_top", R"({"on":true})", "pinterest-side", R"(err "windows not available")"},
      {"open_url", R"({"url":"https://example.com"})", "main", R"(err "opener not available")"},
  };
  for (const Case& c : cases) EXPECT_EQ(test.call(c.name, c.args, c.label), c.want) << c.name;
}

TEST_F(ShellCommandsTest, PinInfoAnswersTheCallingPinWindowOnly) {
  start();
  Pins& pins = *app_.shell().states().try_get<Pins>();
  {
    // The pins are shared with the commands, so the map is changed under its mutex, and the lock
    // is released before the first call.
    std::lock_guard lock(pins.mutex);
    // "embedded" in the answer comes from the kind of source: a JPEG inside the file gives true, a
    // file shown as it is gives false. The width, height and orientation are the plan's own.
    pins.windows["pin-2"] =
        PinRecord{5, "Cô dâu.jpg", "/p/a.nef", WebImagePlan{EmbeddedJpegSource{0, 10}, 4000, 3000, 6}};
    pins.windows["pin-4"] = PinRecord{6, "a.png", "/p/a.png", WebImagePlan{AsIsSource{"image/png"}, 640, 480, 1}};
  }
  EXPECT_EQ(ok(call("pin_info", {}, "pin-2")),
            R"({"name":"Cô dâu.jpg","width":4000,"height":3000,"orientation":6,"embedded":true})");
  EXPECT_EQ(ok(call("pin_info", {}, "pin-4")),
            R"({"name":"a.png","width":640,"height":480,"orientation":1,"embedded":false})");
  // The label has the right form but no entry, and that is not enough for this command.
  EXPECT_EQ(err(call("pin_info", {}, "pin-3")), "not a pin window");
  EXPECT_EQ(err(call("pin_info", {}, "main")), "not a pin window");
  remove_pin_window(pins, "pin-2");
  // The window outlives its entry: the label alone no longer answers.
  EXPECT_EQ(err(call("pin_info", {}, "pin-2")), "not a pin window");
  // Opacity goes by the label alone, so it still answers after the entry is gone, while "pin_info"
  // needs the entry.
  EXPECT_EQ(ok(call("pin_set_opacity", {{"value", 0.4}}, "pin-2")), "false");
}

TEST_F(ShellCommandsTest, LockNowIsRefusedWhileLocked) {
  // Written before start(), because the lock file is read during set-up. The hash need not match
  // any password here: being there is what locks the application.
  write_file(data() / "app-lock.json", R"({"hash":"$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA","hint":"mèo"})");
  start();
  std::vector<std::string> changes;
  // The payload arrives as a view, so it is copied into a string before it is kept.
  app_.shell().listen("app-lock-changed", [&](std::string_view payload) { changes.emplace_back(payload); });
  // Started locked: the gate refuses app_lock_now itself.
  EXPECT_EQ(err(call("app_lock_now")), "Marlun Studio is locked");
  EXPECT_TRUE(changes.empty());
}

TEST_F(ShellCommandsTest, LockNowWithoutAPasswordChangesNothing) {
  start();
  std::vector<std::string> changes;
  app_.shell().listen("app-lock-changed", [&](std::string_view payload) { changes.emplace_back(payload); });
  // Without a password the command is no error: it answers the unchanged state and sends no event.
  EXPECT_EQ(ok(call("app_lock_now")), R"({"enabled":false,"locked":false,"hint":"","broken":false})");
  EXPECT_TRUE(changes.empty());
}

// The main window's events, as the shell's window service gets them.
class MainEvents : public platform::NoWindows {
 public:
  std::expected<void, std::string> emit_to(std::string_view webview, std::string_view event,
                                           std::string_view payload) override {
    // Each event becomes one line of target, name and payload, so a single comparison covers all
    // three.
    sent.push_back(std::string(webview) + " " + std::string(event) + " " + std::string(payload));
    return {};
  }
  std::vector<std::string> sent;
};

TEST(LockAppNow, SetsTheFlagOnceAndSendsTheEvent) {
  auto windows = std::make_shared<MainEvents>();
  Services services;
  services.windows = windows;
  marlun::testing::TestApp test(services);
  // This must do nothing: the test's expected list holds one event, and it belongs to the call
  // after the lock is registered.
  lock_app_now(test.app);  // no lock registered: nothing
  // Starts with a hash but unlocked, which is the state where locking has something to change.
  auto& lock = test.app.states().emplace<AppLock>(std::filesystem::path("/x/app-lock.json"),
                                                  AppLock::Fields{"hint", std::string("$argon2id$x"), false}, false);
  lock_app_now(test.app);
  EXPECT_TRUE(lock.locked());
  lock_app_now(test.app);
  // One event for two calls: the second finds the flag already set and stays silent.
  EXPECT_EQ(windows->sent, std::vector<std::string>{R"(main app-lock-changed {"locked":true})"});
  EXPECT_TRUE(test.events().empty()) << "the main window only";
}

TEST(LockAppNow, NoPasswordNoLock) {
  auto windows = std::make_shared<MainEvents>();
  Services services;
  services.windows = windows;
  marlun::testing::TestApp test(services);
  // Empty fields mean that there is no hash. Locking would then leave no password to check
  // against, so the call must change nothing.
  auto& open = test.app.states().emplace<AppLock>(std::filesystem::path("/x/app-lock.json"), AppLock::Fields{}, false);
  lock_app_now(test.app);
  EXPECT_FALSE(open.locked());
  EXPECT_TRUE(windows->sent.empty());
}

TEST_F(ShellCommandsTest, PinterestRemoveDropsEveryEntryOfTheKey) {
  start();
  Pinterest* p = app_.shell().states().try_get<Pinterest>();
  // Uses the state that set-up registered, or adds one if there is none, so the test runs either
  // way.
  if (p == nullptr) p = &app_.shell().states().emplace<Pinterest>();
  {
    std::lock_guard lock(p->pictures_mutex);
    // The third value is the key. 7 appears twice, so removing it has to drop "a" and "c" and
    // leave "b".
    p->pictures = {{"/a", "a", 7, 1, 1}, {"/b", "b", 8, 1, 1}, {"/c", "c", 7, 1, 1}};
  }
  // An unknown key is no error and leaves the list as it was.
  EXPECT_EQ(ok(call("pinterest_remove", {{"key", 9}}, "pinterest-side")), "null");
  EXPECT_EQ(p->pictures.size(), 3u);
  EXPECT_EQ(ok(call("pinterest_remove", {{"key", 7}}, "pinterest-side")), "null");
  ASSERT_EQ(p->pictures.size(), 1u);
  EXPECT_EQ(p->pictures[0].name, "b");
}

TEST_F(ShellCommandsTest, CancelFlagsAndConversionState) {
  start();
  Cull& cull = *app_.app().states().try_get<Cull>();
  Conversion& conversion = *app_.app().states().try_get<Conversion>();
  EXPECT_FALSE(cull.cancel.load());
  EXPECT_FALSE(cull.pack_cancel.load());
  EXPECT_EQ(ok(call("cull_cancel")), "null");
  EXPECT_TRUE(cull.cancel.load());
  // The two flags are separate: cancelling the cull must not stop the packing.
  EXPECT_FALSE(cull.pack_cancel.load());
  EXPECT_EQ(ok(call("cull_pack_cancel")), "null");
  EXPECT_TRUE(cull.pack_cancel.load());
  {
    std::lock_guard lock(conversion.mutex);
    // "running" tells whether a cancel flag is present and not what it holds, so a flag of false
    // already means that a conversion is under way. clear_conversion has to take it away again
    // when the work ends.
    conversion.cancel = std::make_shared<std::atomic<bool>>(false);
  }
  EXPECT_NE(ok(call("convert_info")).find(R"("video":false,"running":true)"), std::string::npos);
  clear_conversion(conversion);
  EXPECT_NE(ok(call("convert_info")).find(R"("running":false)"), std::string::npos);
}

TEST_F(ShellCommandsTest, AiConfirmationIsAnsweredOnlyForItsId) {
  start();
  // Set-up manages the slot, without a bridge under `--no-servers`.
  AiBridgeState* managed = app_.shell().states().try_get<AiBridgeState>();
  ASSERT_NE(managed, nullptr);
  AiBridgeState& ai = *managed;
  EXPECT_EQ(ok(call("ai_confirm_pending")), "null");
  std::vector<bool> answers;
  {
    // The pending request and the function that takes its answer belong together, so both are set
    // under one lock.
    std::lock_guard lock(ai.mutex);
    ai.pending = PendingAiRequest{5, ai::EditPlan{.op = "setRating", .library = "L", .count = 1}, 99};
    ai.answer = [&](bool approve) { answers.push_back(approve); };
  }
  EXPECT_EQ(
      ok(call("ai_confirm_pending")),
      R"({"id":5,"preview":{"op":"setRating","library":"L","count":1,"names":[],"tags":[],"rating":null,"label":null,"folder":null},"expiresAtMs":99})");
  // A wrong id is refused without calling the answer function, and the request with id 5 stays
  // open for the next call.
  EXPECT_EQ(err(call("ai_confirm_answer", {{"id", 4}, {"approve", true}})), "not found: AI request 4");
  EXPECT_TRUE(answers.empty());
  // Refusing is an answer too: the function is called with false, and the command itself succeeds.
  EXPECT_EQ(ok(call("ai_confirm_answer", {{"id", 5}, {"approve", false}})), "null");
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(err(call("ai_confirm_answer", {{"id", 5}, {"approve", true}})), "not found: AI request 5")
      << "a request is answered once";
  EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST_F(ShellCommandsTest, LockStatusWithoutAPassword) {
  start();
  EXPECT_EQ(ok(call("app_lock_status")), R"({"enabled":false,"locked":false,"hint":"","broken":false})");
}

TEST_F(ShellCommandsTest, ClipboardTextLimits) {
  start();
  // Exactly 65536 bytes still pass; one more is refused, and so is an empty text.
  EXPECT_EQ(ok(call("copy_to_clipboard", {{"text", std::string(65536, 'a')}})), "null");
  EXPECT_EQ(clipboard_->text->size(), 65536u);
  EXPECT_EQ(err(call("copy_to_clipboard", {{"text", std::string(65537, 'a')}})), "nội dung chép không hợp lệ");
  EXPECT_EQ(err(call("copy_to_clipboard", {{"text", ""}})), "nội dung chép không hợp lệ");
  clipboard_->fail_with = "no display";
  // A failing clipboard gets a prefix of its own, so the user can tell it from text that was
  // refused.
  EXPECT_EQ(err(call("copy_to_clipboard", {{"text", "x"}})), "không chép được: no display");
}

TEST_F(ShellCommandsTest, ImageCopyErrorsCarryTheirPrefixes) {
  // The name says JPEG but the content is text, so the copy has to fail while reading, before the
  // clipboard is touched.
  write_file(tmp_ / "notes.jpg", "this is text");
  auto bad = copy_image_to_clipboard(*clipboard_, tmp_ / "notes.jpg");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Không đọc được ảnh: ")) << bad.error();
  EXPECT_FALSE(clipboard_->image);

  // The smallest binary PPM: one by one pixel, a highest value of 255, then three bytes for red,
  // green and blue.
  std::string ppm = "P6\n1 1\n255\n";
  ppm += std::string("\x10\x20\x30", 3);
  write_file(tmp_ / "a.ppm", ppm);
  ASSERT_TRUE(copy_image_to_clipboard(*clipboard_, tmp_ / "a.ppm"));
  ASSERT_TRUE(clipboard_->image);
  // The clipboard gets four bytes a pixel, so the three from the file are followed by 0xff for
  // full opacity.
  EXPECT_EQ(clipboard_->image->pixels, (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0xff}));
  clipboard_->fail_with = "no display";
  // The same picture was copied a moment ago, so this error comes from writing, and its prefix
  // differs from the one for reading.
  EXPECT_EQ(copy_image_to_clipboard(*clipboard_, tmp_ / "a.ppm").error(), "Không ghi được vào bộ nhớ tạm: no display");
}

// The path thumbnail of the thumbnail service, recording what it is asked.
class FakeThumbnails final : public ThumbnailService {
 public:
  std::optional<std::vector<PaletteColor>> compute_item_palette(AppState&, const fs::path&) override {
    return std::nullopt;
  }
  void evict_cached_images(AppState&, const fs::path&) override {}
  std::expected<std::string, std::string> load_thumbnail_jpeg(AppState&, const fs::path&, std::uint64_t size,
                                                              std::int64_t mtime_ms, std::uint32_t side) override {
    // Recorded before the failure check, so a request that throws is counted as well.
    asked.emplace_back(size, mtime_ms);
    sides.push_back(side);
    // Throws instead of returning an error, to show that the caller turns an exception into an
    // absent thumbnail.
    if (fail) throw std::runtime_error("renderer failed");
    return std::string("jpeg");
  }
  std::vector<std::pair<std::uint64_t, std::int64_t>> asked;
  std::vector<std::uint32_t> sides;
  bool fail = false;
};

TEST(ThumbnailForPath, AbsentWithoutStateFileOrRenderer) {
  TempDir tmp;
  write_file(tmp / "a.jpg", "12345");
  // The library is declared outside the block because both applications below open a session on
  // it, one after the other.
  marlun::testing::TestLibrary lib;
  {
    marlun::testing::TestApp app;
    EXPECT_EQ(thumbnail_for_path(app.app, tmp / "a.jpg"), std::nullopt);  // no AppState
    app.register_state(marlun::testing::test_session(lib.db));
    EXPECT_EQ(thumbnail_for_path(app.app, tmp / "a.jpg"), std::nullopt);  // no renderer yet
  }

  auto thumbnails = std::make_shared<FakeThumbnails>();
  Services services;
  services.thumbnails = thumbnails;
  marlun::testing::TestApp app(std::move(services));
  EXPECT_EQ(thumbnail_for_path(app.app, tmp / "a.jpg"), std::nullopt);  // no AppState
  app.register_state(marlun::testing::test_session(lib.db));
  // A fixed time with a part below one second, so the check fails if the milliseconds are lost on
  // the way. The conversion is needed because the file clock may count from another start than the
  // system clock.
  fs::last_write_time(tmp / "a.jpg",
                      fs::file_time_type::clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
                          std::chrono::milliseconds(1'600'000'000'250))));
  EXPECT_EQ(thumbnail_for_path(app.app, tmp / "a.jpg"), "jpeg");
  // The service is asked with the size and time of the file as it is on disk: 5 bytes for "12345",
  // and the time that was just set.
  EXPECT_EQ(thumbnails->asked, (std::vector<std::pair<std::uint64_t, std::int64_t>>{{5, 1'600'000'000'250}}));
  EXPECT_EQ(thumbnails->sides, std::vector<std::uint32_t>{1024});
  // A deleted file never reaches the cache.
  EXPECT_EQ(thumbnail_for_path(app.app, tmp / "gone.jpg"), std::nullopt);
  // Still one request: the missing file was noticed before the service was asked.
  EXPECT_EQ(thumbnails->asked.size(), 1u);
  thumbnails->fail = true;
  EXPECT_EQ(thumbnail_for_path(app.app, tmp / "a.jpg"), std::nullopt);
}

}  // namespace
}  // namespace marlun::app
