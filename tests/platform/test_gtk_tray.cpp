// The tray icon through the real indicator on a session bus of its own (each
// test runs again inside dbus-run-session), where the test is the panel: it keeps the watcher the indicator registers
// with, reads the icon's properties and activates it as a panel does. And the windowed shell's default icon, from PNG
// images the test makes.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/diag.hpp"
#include "platform/desktop/tray.hpp"
#include "platform/shell/gtk_shell.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

// The sanitizers' options and GTK's leak suppressions are test_gtk_shell.cpp's,
// for the whole executable.

namespace marlun::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kPanelDeadline = 10s;

// Iterates the default main loop until `done` holds or the time is up.
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kPanelDeadline) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

void iterate_for(std::chrono::milliseconds time) {
  iterate_until([] { return false; }, time);
}

// Set in a test's own run on a bus of its own (see MARLUN_ON_OWN_BUS).
constexpr const char* kOwnBusRun = "MARLUN_TRAY_TEST_OWN_BUS";

// The display of the executable's Xvfb (a run on its own bus keeps its
// parent's) and GTK on it; the reason when none.
std::string start_gtk_on_xvfb() {
  static std::string failure = [] {
    std::string why;
    const char* inherited = std::getenv(kOwnBusRun) != nullptr ? std::getenv("DISPLAY") : nullptr;
    const std::string display = inherited != nullptr ? std::string(inherited) : testing::shared_xvfb_display(why);
    if (display.empty()) return why;
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr)) return std::string("gtk_init_check failed");
    return std::string();
  }();
  return failure;
}

const char kWatcherXml[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "</interface></node>";

// The panel's side of the bus: a connection of its own that holds the
// watcher's name and talks to the items that register with it.
class Panel {
 public:
  bool start(std::string& why) {
    GError* error = nullptr;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    bus_ = g_dbus_connection_new_for_address_sync(address,
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, &error);
    if (bus_ == nullptr) return fail(why, error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, &error);
    if (node == nullptr) return fail(why, error);
    static const GDBusInterfaceVTable vtable{&Panel::on_call, &Panel::on_property, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                                nullptr, &error);
    g_dbus_node_info_unref(node);
    if (object_ == 0) return fail(why, error);
    GVariant* owned =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (owned == nullptr) return fail(why, error);
    g_variant_unref(owned);
    return true;
  }
  ~Panel() {
    if (bus_ == nullptr) return;
    if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
    g_object_unref(bus_);
  }

  // The item that registered last: its bus name and object path.
  std::optional<std::pair<std::string, std::string>> item;

  // An item's property of the item interface, as text; none when unread.
  std::optional<std::string> property(const std::string& name) {
    std::optional<std::string> out;
    bool done = false;
    call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()),
         [&](GVariant* reply) {
           done = true;
           if (reply == nullptr) return;
           GVariant* boxed = nullptr;
           g_variant_get(reply, "(v)", &boxed);
           if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING)) out = g_variant_get_string(boxed, nullptr);
           g_variant_unref(boxed);
         });
    iterate_until([&] { return done; });
    return out;
  }
  // A method of the item, with its two coordinates; whether the item answered.
  bool activate(const char* method) {
    bool done = false, answered = false;
    call("org.kde.StatusNotifierItem", method, g_variant_new("(ii)", 10, 10), [&](GVariant* reply) {
      done = true;
      answered = reply != nullptr;
    });
    iterate_until([&] { return done; });
    return answered;
  }

 private:
  static bool fail(std::string& why, GError* error) {
    why = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return false;
  }

  void call(const char* interface, const char* method, GVariant* args, std::function<void(GVariant*)> done) {
    auto* keep = new std::function<void(GVariant*)>(std::move(done));
    g_dbus_connection_call(
        bus_, item->first.c_str(), item->second.c_str(), interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(GVariant*)>> then(static_cast<std::function<void(GVariant*)>*>(data));
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          (*then)(reply);
          if (reply != nullptr) g_variant_unref(reply);
        },
        keep);
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Panel*>(data);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const gchar* named = nullptr;
      g_variant_get(args, "(&s)", &named);
      // An object path on the sender's connection, or a bus name at the usual path.
      if (named[0] == '/')
        self->item = {sender, named};
      else
        self->item = {named, "/StatusNotifierItem"};
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                               gpointer) {
    const std::string_view p = name;
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
};

// Runs the current test again, alone, inside dbus-run-session: the indicator
// and the panel then meet on a bus that no other test's connections share
// (GLib keeps one session bus per process). The verdict of that run; none
// when this is it.
struct OwnBusRun {
  bool passed = false;
  std::string output;
};
std::optional<OwnBusRun> rerun_on_own_bus() {
  if (std::getenv(kOwnBusRun) != nullptr) return std::nullopt;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto tool = testing::run_tool("command -v dbus-run-session");
  const std::string runner = tool ? tool->substr(0, tool->find('\n')) : "dbus-run-session";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (!std::string_view(*e).starts_with("DBUS_SESSION_BUS_ADDRESS=")) env.emplace_back(*e);
  env.push_back(std::string(kOwnBusRun) + "=1");
  testing::TempDir folder;
  const auto output = folder / "run.out";
  const int code = testing::run_with_files({runner, "--", self, "--gtest_filter=" + name}, env, "/dev/null", output);
  std::string text = testing::read_file(output) + testing::read_file(output.string() + ".stderr");
  // A filter that matched nothing passes too: the test must have run.
  const bool ran = text.find("[  PASSED  ] 1 test.") != std::string::npos;
  return OwnBusRun{code == 0 && ran, std::move(text)};
}

// Past it, the test runs on its own bus; before, it has run there and this
// run ends with that one's verdict.
#define MARLUN_ON_OWN_BUS()                                                                      \
  if (!testing::have_tool("dbus-run-session")) GTEST_SKIP() << "needs dbus-run-session";         \
  if (auto marlun_own_bus = rerun_on_own_bus()) {                                                \
    EXPECT_TRUE(marlun_own_bus->passed) << "on the test's own bus:\n" << marlun_own_bus->output; \
    return;                                                                                      \
  }                                                                                              \
  {                                                                                              \
    std::string why;                                                                             \
    ASSERT_TRUE(panel_.start(why)) << why;                                                       \
  }

class TrayIndicator : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = start_gtk_on_xvfb(); !why.empty()) GTEST_SKIP() << why;
  }

  TraySpec spec(std::string id) {
    TraySpec s;
    s.id = std::move(id);
    s.tooltip = "Marlun Studio";
    s.icon = "com.marlun.quarn";
    s.icon_theme_path = "/opt/marlun/share/icons";
    s.menu = {{"tray_show", "Mở Marlun Studio"}, {"tray_quit", "Thoát Marlun Studio"}};
    s.on_menu = [this](std::string_view item) { chosen_.emplace_back(item); };
    return s;
  }

  Panel panel_;
  std::vector<std::string> chosen_;
};

TEST_F(TrayIndicator, ThePanelDrawsTheProgramsIconAndActivatingItShowsTheWindow) {
  MARLUN_ON_OWN_BUS();
  auto tray = make_indicator_tray();
  TraySpec s = spec("quarn-tray");
  s.activate_item = "tray_show";
  ASSERT_TRUE(tray->create(std::move(s)));
  ASSERT_TRUE(iterate_until([&] { return panel_.item.has_value(); })) << "the indicator never registered";

  EXPECT_EQ(panel_.property("IconName"), std::optional<std::string>("com.marlun.quarn"));
  EXPECT_EQ(panel_.property("IconThemePath"), std::optional<std::string>("/opt/marlun/share/icons"));
  EXPECT_EQ(panel_.property("Title"), std::optional<std::string>("Marlun Studio"));

  // The icon's own activation runs its item, and only that one.
  ASSERT_TRUE(panel_.activate("SecondaryActivate"));
  ASSERT_TRUE(iterate_until([&] { return !chosen_.empty(); })) << "activating the icon ran nothing";
  iterate_for(200ms);
  EXPECT_EQ(chosen_, std::vector<std::string>{"tray_show"});

  // A menu built again (another language) keeps it.
  chosen_.clear();
  ASSERT_TRUE(tray->set_menu("quarn-tray", {{"tray_show", "Show Marlun Studio"}, {"tray_quit", "Quit Marlun Studio"}}));
  iterate_for(100ms);
  ASSERT_TRUE(panel_.activate("SecondaryActivate"));
  ASSERT_TRUE(iterate_until([&] { return !chosen_.empty(); })) << "activating the icon ran nothing after the new menu";
  iterate_for(200ms);
  EXPECT_EQ(chosen_, std::vector<std::string>{"tray_show"});
  tray->remove("quarn-tray");
}

TEST_F(TrayIndicator, WithoutAnItemToActivateTheIconRunsNothing) {
  MARLUN_ON_OWN_BUS();
  auto tray = make_indicator_tray();
  ASSERT_TRUE(tray->create(spec("quarn-plain")));
  ASSERT_TRUE(iterate_until([&] { return panel_.item.has_value(); })) << "the indicator never registered";
  panel_.activate("SecondaryActivate");
  iterate_for(300ms);
  EXPECT_TRUE(chosen_.empty());
  tray->remove("quarn-plain");
}

// ---- The windows' default icon ----

std::string square_png(int side, guint32 rgba) {
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
  gdk_pixbuf_fill(picture, rgba);
  gchar* bytes = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(picture, &bytes, &size, "png", nullptr, nullptr));
  std::string out(bytes, size);
  g_free(bytes);
  g_object_unref(picture);
  return out;
}

std::vector<int> default_icon_sides() {
  std::vector<int> out;
  GList* list = gtk_window_get_default_icon_list();
  for (GList* p = list; p != nullptr; p = p->next) out.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(p->data)));
  g_list_free(list);
  return out;
}

std::expected<std::unique_ptr<shell::GtkShell>, std::string> shell_with_icons(shell::GtkShellOptions options) {
  int argc = 1;
  char name[] = "gtk_tray_test";
  char* args[] = {name, nullptr};
  char** argv = args;
  return shell::GtkShell::create(argc, argv, std::move(options));
}

class WindowIcon : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = start_gtk_on_xvfb(); !why.empty()) GTEST_SKIP() << why;
    for (const char* name : {"home", "data", "cache", "config"}) std::filesystem::create_directories(home_ / name);
    setenv("HOME", (home_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    previous_ = diag::set_receiver([this](const diag::Line& line) {
      if (line.level == diag::Level::Warn) warnings_.push_back(diag::said(line));
    });
  }
  void TearDown() override { diag::set_receiver(previous_); }

  // A theme folder holding the icon `name` at 16 px.
  std::string theme_with(const std::string& name) {
    const auto folder = home_ / ("theme-" + name);
    const auto apps = folder / "hicolor" / "16x16" / "apps";
    std::filesystem::create_directories(apps);
    GError* error = nullptr;
    const std::string png = square_png(16, 0x3366ccff);
    EXPECT_TRUE(g_file_set_contents((apps / (name + ".png")).c_str(), png.data(), png.size(), &error));
    g_clear_error(&error);
    return folder.string();
  }

  testing::TempDir home_;
  diag::Receiver previous_;
  std::vector<std::string> warnings_;
};

TEST_F(WindowIcon, EveryWindowGetsThePicturesAndTheTrayItsNameFromTheTheme) {
  shell::GtkShellOptions options;
  options.window_icon_pngs = {square_png(16, 0x204060ff), square_png(32, 0x204060ff), square_png(256, 0x204060ff)};
  options.icon_name = "marlun-test-icon-a";
  options.icon_theme_dir = theme_with("marlun-test-icon-a");
  auto shell = shell_with_icons(std::move(options));
  ASSERT_TRUE(shell) << shell.error();
  EXPECT_EQ(default_icon_sides(), (std::vector<int>{16, 32, 256}));
  EXPECT_TRUE(warnings_.empty());
  auto windows = (*shell)->window_control();
  EXPECT_EQ(windows->default_icon_name(), "marlun-test-icon-a");
  EXPECT_EQ(windows->default_icon_theme_dir(), (home_ / "theme-marlun-test-icon-a").string());
}

TEST_F(WindowIcon, APictureThatDoesNotLoadIsLeftOutWithAWarning) {
  shell::GtkShellOptions options;
  options.window_icon_pngs = {square_png(24, 0x802020ff), "\x89PNG not a picture", square_png(48, 0x802020ff)};
  options.icon_name = "marlun-test-icon-b";
  options.icon_theme_dir = theme_with("marlun-test-icon-b");
  auto shell = shell_with_icons(std::move(options));
  ASSERT_TRUE(shell) << shell.error();
  EXPECT_EQ(default_icon_sides(), (std::vector<int>{24, 48}));
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_TRUE(warnings_[0].starts_with("failed to load the default window icon from the application icon resource: "))
      << warnings_[0];
  EXPECT_EQ((*shell)->window_control()->default_icon_name(), "marlun-test-icon-b");
}

// The tray is drawn by name: without the windows' icon, or without a theme
// that holds its name, it has none of its own.
TEST_F(WindowIcon, NoNameForTheTrayWithoutThePictureOrWithoutATheme) {
  {
    shell::GtkShellOptions options;
    options.window_icon_pngs = {"not a picture"};
    options.icon_name = "marlun-test-icon-c";
    options.icon_theme_dir = theme_with("marlun-test-icon-c");
    auto shell = shell_with_icons(std::move(options));
    ASSERT_TRUE(shell) << shell.error();
    EXPECT_EQ(warnings_.size(), 1u);
    EXPECT_EQ((*shell)->window_control()->default_icon_name(), "");
  }
  shell::GtkShellOptions options;
  options.window_icon_pngs = {square_png(16, 0x208020ff)};
  options.icon_name = "marlun-test-icon-in-no-theme";
  auto shell = shell_with_icons(std::move(options));
  ASSERT_TRUE(shell) << shell.error();
  EXPECT_EQ((*shell)->window_control()->default_icon_name(), "");
}

}  // namespace
}  // namespace marlun::platform
