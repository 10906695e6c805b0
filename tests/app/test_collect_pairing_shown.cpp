// The pairing code as the application shows it: the main window brought
// forward, one box that follows the code shown and tells who asks, and
// notifications that never carry the code.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/assembly/headless_app.hpp"
#include "app/commands/collect/collect_host.hpp"
#include "app/runtime/app_lock.hpp"
#include "app/runtime/side_states.hpp"
#include "tests/app/collect_server_fixture.hpp"
#include "tests/app/recording_windows.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

// The main window's requests in order, as the shell would get them.
class PresentedWindows final : public testing::RecordingWindows {
 public:
  PresentedWindows() { add_app_window("main"); }
  Result unminimize(std::string_view window) override { return logged("unminimize", window); }
  Result show(std::string_view window) override { return logged("show", window); }
  Result focus(std::string_view window) override { return logged("focus", window); }
  std::vector<std::string> requests;

 private:
  Result logged(std::string_view what, std::string_view window) {
    requests.push_back(fmt::format("{} {}", what, window));
    return {};
  }
};

// A prompt for `code`, asked for by the program at `path` of this account
// (none: one that cannot be seen).
collect::PairingPrompt prompt_for(std::string client, std::string code, std::string path, bool others) {
  platform::PeerProgram asker;
  asker.account = platform::PeerProgram::Account::Own;
  asker.identity = path.empty() ? std::string(platform::kUnseenProgram) : path;
  asker.path = std::move(path);
  return {std::move(client), std::move(code), std::move(asker), others};
}

class CollectPairingShown : public ::testing::Test {
 protected:
  Services services() {
    Services s;
    s.windows = windows_;
    s.notifier = notifier_;
    return s;
  }
  void start(bool locked) {
    if (locked) {
      std::filesystem::create_directories(tmp_ / "data");
      std::ofstream(tmp_ / "data" / kAppLockFileName) << lock_file_text(LockFile{std::string(kClosedLock), ""});
    }
    ::testing::internal::CaptureStderr();
    auto started = app_.start(SetupOptions{tmp_ / "data"});
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started.has_value()) << started.error();
    app_.shell().run_pending();
    windows_->requests.clear();
  }

  testing::TempDir tmp_;
  testing::ScopedEnv home_{"HOME", (tmp_ / "home").string()};
  testing::ScopedEnv config_{"XDG_CONFIG_HOME", (tmp_ / "home" / ".config").string()};
  std::shared_ptr<PresentedWindows> windows_ = std::make_shared<PresentedWindows>();
  std::shared_ptr<SeenNotifications> notifier_ = std::make_shared<SeenNotifications>();
  HeadlessApp app_{{}, {}, services()};
};

// A minimised window or another workspace hid the code inside the page. The
// window comes forward when the prompt opens, not for every code after; one
// box follows the code shown, and the desktop, which any program of the user
// may read, is told that a code waits but never the code.
TEST_F(CollectPairingShown, OneBoxFollowsTheShownCodeAndTheNotificationsCarryNoCode) {
  start(false);
  AppCollectHost host(app_.app());
  host.close_pairing_prompt();
  app_.shell().run_pending();
  EXPECT_TRUE(windows_->requests.empty());
  EXPECT_TRUE(app_.shell().messages().empty());

  const std::string asked =
      "“ChromeLinux” muốn kết nối với Marlun Studio.\n\nNhập mã này vào tiện ích trình duyệt:\n\n123 456\n\nBỏ "
      "qua nếu bạn không bấm Kết nối trong tiện ích trình duyệt.\n\nChương trình xin kết nối: /opt/browser/chrome — "
      "không phải chương trình của hệ thống";
  const std::string warning =
      "Một chương trình khác cũng đã xin kết nối. Chỉ nhập mã vào tiện ích mà bạn đã bấm Kết nối.";
  host.show_pairing_code(prompt_for("Chrome\tLinux", "12-34 56x7", "/opt/browser/chrome", false));
  app_.shell().run_pending();
  EXPECT_EQ(windows_->requests, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  auto boxes = app_.shell().open_messages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Tiện ích trình duyệt");
  EXPECT_EQ(boxes[0].kind, platform::shell::MessageBox::Kind::Info);
  EXPECT_EQ(boxes[0].text, asked);
  const std::string told =
      "“ChromeLinux” muốn kết nối với Marlun Studio. Mã ghép đôi hiện trong cửa sổ Marlun Studio.\nChương trình xin "
      "kết nối: /opt/browser/chrome — không phải chương trình của hệ thống";
  EXPECT_EQ(notifier_->wait_for(1), (std::vector<SeenNotifications::Shown>{{"Tiện ích trình duyệt", told}}));

  // Another program's code takes the box's place, the window stays where it is.
  windows_->requests.clear();
  host.show_pairing_code(prompt_for("Chrome", "654321", "", false));
  app_.shell().run_pending();
  EXPECT_TRUE(windows_->requests.empty());
  EXPECT_EQ(app_.shell().messages().size(), 1u);
  boxes = app_.shell().open_messages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("\n\n654 321\n\n"), std::string::npos);
  EXPECT_TRUE(boxes[0].text.ends_with("Chương trình xin kết nối: không rõ")) << boxes[0].text;
  // Only the warning comes: the same box says it, and the desktop is told once.
  host.show_pairing_code(prompt_for("Chrome", "654321", "", true));
  app_.shell().run_pending();
  EXPECT_EQ(app_.shell().messages().size(), 1u);
  boxes = app_.shell().open_messages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text.ends_with("không rõ\n\n" + warning)) << boxes[0].text;
  // (From worker threads, in any order.)
  const auto notes = notifier_->wait_for(3);
  ASSERT_EQ(notes.size(), 3u);
  for (const auto& n : notes) EXPECT_EQ(n.body.find("654321"), std::string::npos) << n.body;
  EXPECT_EQ(std::count_if(notes.begin(), notes.end(), [&](const auto& n) { return n.body.ends_with("\n" + warning); }),
            1);

  // Closed by the user: codes shown before (taking turns) bring no box back;
  // the desktop hears of a code's warning once, and of nothing twice.
  app_.shell().dismiss_message("collect-pairing");
  host.show_pairing_code(prompt_for("Chrome\tLinux", "123456", "/opt/browser/chrome", true));
  host.show_pairing_code(prompt_for("Chrome", "654321", "", true));
  app_.shell().run_pending();
  EXPECT_TRUE(app_.shell().open_messages().empty());
  EXPECT_EQ(app_.shell().messages().size(), 1u);
  EXPECT_EQ(notifier_->wait_for(4).size(), 4u);
  // A code new to the prompt opens it again, in place of nothing.
  host.show_pairing_code(prompt_for("Chrome", "111111", "", true));
  app_.shell().run_pending();
  EXPECT_EQ(app_.shell().messages().size(), 2u);
  EXPECT_TRUE(windows_->requests.empty());
  // The prompt's end closes the box: no code that no longer pairs is left up.
  host.close_pairing_prompt();
  app_.shell().run_pending();
  EXPECT_TRUE(app_.shell().open_messages().empty());
  // The next prompt brings the window forward again.
  host.show_pairing_code(prompt_for("Chrome", "222222", "", false));
  app_.shell().run_pending();
  EXPECT_EQ(windows_->requests, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  EXPECT_EQ(app_.shell().open_messages().size(), 1u);
  EXPECT_EQ(notifier_->wait_for(6).size(), 6u);
}

TEST_F(CollectPairingShown, ALockedApplicationShowsNothing) {
  start(true);
  AppCollectHost host(app_.app());
  host.show_pairing_code(prompt_for("Chrome", "123456", "/opt/browser/chrome", false));
  app_.shell().run_pending();
  EXPECT_TRUE(windows_->requests.empty());
  EXPECT_TRUE(app_.shell().messages().empty());
  EXPECT_TRUE(notifier_->wait_for(0).empty());
}

// In the English window the box speaks English, with its one OK button
// (the shell's), and its last line tells who asks: the program's path without
// what shows as nothing, whether it was shortened, whether it is a program of
// the system; another account by its name and number; else "unknown".
TEST_F(CollectPairingShown, TheBoxSpeaksTheWindowsLanguageAndTellsWhoAsks) {
  start(false);
  AppCollectHost host(app_.app());
  // What set_menu_lang keeps of the windows' language (this shell has no tray to tell).
  app_.app().states().try_get<Preferences>()->menu_english = true;
  platform::PeerProgram system_program;
  system_program.account = platform::PeerProgram::Account::Own;
  system_program.path = "/usr/lib/firefox-esr/firefox-esr";
  system_program.identity = "file 1:2";
  platform::PeerProgram other;
  other.account = platform::PeerProgram::Account::Other;
  other.uid = 1001;
  other.account_name = "bob";
  other.identity = "account 1001";
  platform::PeerProgram nameless = other;
  nameless.account_name.clear();
  // Soft hyphens before a path, and joiners inside it, that show as nothing.
  std::string hyphened;
  for (int i = 0; i < 87; ++i) hyphened += "\u00AD";
  hyphened += "/home/u/.cache/fire\u200Bfox-esr\u2060";
  const std::string deep = "/home/u/" + std::string(200, 'd') + "/chrome";
  struct Case {
    platform::PeerProgram asker;
    std::string line;
  };
  const Case cases[] = {
      {system_program, "Program asking: /usr/lib/firefox-esr/firefox-esr — a program of the system"},
      {prompt_for("", "", hyphened, false).asker,
       "Program asking: /home/u/.cache/firefox-esr — not a program of the system"},
      {prompt_for("", "", deep, false).asker,
       "Program asking: …" + deep.substr(deep.size() - 119) + " (path shortened) — not a program of the system"},
      {other, "Program asking: a program of another account, bob (uid 1001)"},
      {nameless, "Program asking: a program of another account (uid 1001)"},
      {prompt_for("", "", "", false).asker, "Program asking: unknown"},
  };
  std::uint32_t code = 100000;
  for (const Case& c : cases) {
    host.show_pairing_code({"Chrome", std::to_string(code++), c.asker, false});
    app_.shell().run_pending();
    auto boxes = app_.shell().open_messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Browser extension");
    EXPECT_EQ(boxes[0].text,
              "“Chrome” wants to connect to Marlun Studio.\n\nType this code in the browser extension:\n\n" +
                  std::to_string(code - 1).insert(3, " ") +
                  "\n\nIgnore this if you did not press Connect in the browser extension.\n\n" + c.line);
  }
  const auto notes = notifier_->wait_for(std::size(cases));
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes[0].title, "Browser extension");
  EXPECT_TRUE(
      notes[0].body.starts_with("“Chrome” wants to connect to Marlun Studio. The pairing code is shown in the "
                                "Marlun Studio window.\n"))
      << notes[0].body;
}

TEST(CollectPairingDisplay, NamesAndCodesAreCutToWhatTheBoxShows) {
  EXPECT_EQ(pairing_client_for_display(std::string(70, 'a')), std::string(60, 'a'));
  EXPECT_EQ(pairing_client_for_display("a\x07\u2067b\u0090c"), "abc");
  EXPECT_EQ(pairing_code_for_display("12a34567 8"), "123456");
  // Read aloud and typed in two groups; a short code keeps its first three digits together.
  for (const auto& [code, shown] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"123456", "123 456"}, {"1234", "123 4"}, {"123", "123"}, {"12", "12"}, {"", ""}})
    EXPECT_EQ(pairing_code_grouped(code), shown) << code;
  EXPECT_EQ(pairing_program_for_display("/usr/bin/py\nthon\u202e3"), (ShownProgram{"/usr/bin/python3", false}));
  EXPECT_EQ(pairing_program_for_display("\u00AD\u00AD/usr/bin/f\uFEFFire\U000E0041fox\u180E"),
            (ShownProgram{"/usr/bin/firefox", false}));
  // What shows as nothing by the saved names' list: fillers, blanks, and
  // selectors that follow nothing that takes them.
  struct Case {
    const char* what;
    std::string_view in, out;
  };
  for (const Case& c : {Case{"Hangul fillers", "/usr/bin/\u3164fire\u115F\u1160fox\uFFA0", "/usr/bin/firefox"},
                        Case{"braille blanks", "/usr/bin/\u2800fire\u2800fox", "/usr/bin/firefox"},
                        Case{"the Khitan filler", "/usr/bin/fire\U00016FE4fox", "/usr/bin/firefox"},
                        Case{"selectors after letters", "/usr/bin/fire\uFE0Ffox\U000E0100", "/usr/bin/firefox"},
                        Case{"a selector after an emoji", "/opt/\u2764\uFE0F/chrome", "/opt/\u2764\uFE0F/chrome"},
                        Case{"a braille pattern with dots", "/opt/\u2801/chrome", "/opt/\u2801/chrome"}})
    EXPECT_EQ(pairing_program_for_display(c.in), (ShownProgram{std::string(c.out), false})) << c.what;
  const std::string deep = "/home/u/" + std::string(200, 'd') + "/chrome";
  EXPECT_EQ(pairing_program_for_display(deep), (ShownProgram{"…" + deep.substr(deep.size() - 119), true}));
}

}  // namespace
}  // namespace marlun::app
