// What a plugin call reaches of the application: the events to the main
// window, the https-only opener that hands the address on unchanged, and the
// image addresses with the library key encoded.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/commands/plugins/plugin_api_host.hpp"
#include "app/commands/plugins/plugin_host.hpp"
#include "app/commands/plugins/plugin_registry_setup.hpp"
#include "platform/desktop/open.hpp"
#include "tests/app/recording_windows.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::testing {
namespace {

// Runs an application with recorders in place of real windows and the system opener. The fixture
// keeps its own shared pointers to both, so a test can read what was recorded after the services
// have moved into the TestApp. One plugin, p.one, is installed and its window is present beside
// the main one.
class PluginApiHost : public ::testing::Test {
 protected:
  void SetUp() override {
    windows_->add_app_window("main");
    // The label spells the id p.one with an underscore, while the address keeps the dot. The
    // window exists so that an event sent to it by mistake would be recorded.
    windows_->add_app_window("plugin:p_one", "qplugin://p.one/index.html");
    app::Services services;
    services.windows = windows_;
    services.opener = opener_;
    test_ = std::make_unique<TestApp>(std::move(services));
    write_file(data_ / "plugins" / "p.one" / "marlun-plugin.json",
               R"({"manifestVersion": 1, "id": "p.one", "name": "Tên plugin", "version": "1.0.0",)"
               R"( "window": {"entry": "index.html"}})");
    write_file(data_ / "plugins" / "p.one" / "index.html", "<p>p</p>");
    // The manifest and page are on disk and the data path is registered before the registry loads,
    // because the loader is handed nothing but the app. The library's name has spaces and a letter
    // outside ASCII, which the image address tests need for their encoding.
    test_->register_state(test_session(lib_.db, "Kho ảnh 2024"), data_.path());
    app::load_plugin_registry(test_->app);
  }
  std::vector<std::string> main_events() const {
    std::vector<std::string> out;
    // Takes the events of every view, not just the main one, and puts the view's name first. An
    // event sent elsewhere therefore breaks the comparison.
    for (const auto& e : windows_->events) out.push_back(e.view + " " + e.text + " " + e.payload);
    return out;
  }

  TestLibrary lib_;
  TempDir data_;
  std::shared_ptr<RecordingWindows> windows_ = std::make_shared<RecordingWindows>();
  std::shared_ptr<platform::RecordingOpener> opener_ = std::make_shared<platform::RecordingOpener>();
  // Declared last and so destroyed first, while the library, the data folder and the recorders it
  // uses still exist.
  std::unique_ptr<TestApp> test_;
};

TEST_F(PluginApiHost, SelectOpenAndNotifyGoToTheMainWindowOnly) {
  app::AppPluginHost host = app::AppPluginHost::for_call(test_->app);
  // Deliberately unsorted: the ids must arrive in the order given. The empty list after it is
  // still sent, as [].
  host.select_items({3, 1, 2});
  host.select_items({});
  host.open_item(42);
  host.notify("p.one", "xong \"1\"");
  // No plugin with this id is installed, so there is no name to look up and the id stands in for
  // it.
  host.notify("q.gone", "hi");
  EXPECT_EQ(main_events(), (std::vector<std::string>{
                               "main plugin-select [3,1,2]",
                               "main plugin-select []",
                               "main plugin-open-item 42",
                               R"(main plugin-notify {"pluginId":"p.one","name":"Tên plugin","text":"xong \"1\""})",
                               R"(main plugin-notify {"pluginId":"q.gone","name":"q.gone","text":"hi"})",
                           }));
  EXPECT_TRUE(windows_->evaluations.empty());  // nothing into the plugin's page
}

TEST_F(PluginApiHost, TheSelectionIsTheOneWhenTheCallBegan) {
  auto* state = test_->app.states().try_get<app::PluginHostState>();
  ASSERT_NE(state, nullptr);
  state->selection = {5, 6};
  app::AppPluginHost host = app::AppPluginHost::for_call(test_->app);
  // Changed after for_call, so the host has to answer from the copy it took: 5 and 6, not 7.
  state->selection = {7};
  EXPECT_EQ(host.selected_ids(), (std::vector<std::int64_t>{5, 6}));
  EXPECT_EQ(host.language(), "vi");
  EXPECT_EQ(host.theme(), "dark");
}

// A writing call's change reaches every view while its library is open, and
// nobody once another library took its place.
TEST_F(PluginApiHost, ALibraryChangeIsToldWhileItsLibraryIsOpen) {
  // Counts every library-changed event since the start, so an unchanged number means the latest
  // call announced nothing.
  auto told = [&] {
    int n = 0;
    for (const auto& e : test_->events()) n += e.name == "library-changed";
    return n;
  };
  app::AppPluginHost host = app::AppPluginHost::for_call(test_->app);
  host.library_changed();
  EXPECT_EQ(told(), 1);
  // Built directly with a null last argument, this host belongs to no library and its change is
  // not announced: the count stays at 1.
  app::AppPluginHost keyless(test_->app, {}, nullptr);
  keyless.library_changed();
  EXPECT_EQ(told(), 1);
  TestLibrary other("other.db");
  // The first host still belongs to the previous library, so its late change must not make views
  // reload for the new one.
  test_->app.app_state()->replace_session(test_session(other.db, "Khác"));
  host.library_changed();
  EXPECT_EQ(told(), 1);
}

TEST_F(PluginApiHost, OnlyHttpsIsOpenedAndExactlyAsGiven) {
  struct Case {
    std::string url;
    bool opened;
  } cases[] = {
      {"https://example.com/Path/File.JPG?Q=Ab&x=%7E", true},
      {"HTTPS://Example.com/CaseKept", true},
      {"HtTpS://example.com/", true},
      {"http://example.com/", false},
      {"HTTP://example.com/", false},
      {"https:/example.com", false},
      {"https://exa mple.com/", false},
      {"https://example.com/\x01", false},
      {"ftp://example.com/", false},
      {"", false},
  };
  app::AppPluginHost host = app::AppPluginHost::for_call(test_->app);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Cleared for each row, so the count of one below belongs to this address alone.
    opener_->requests.clear();
    host.open_external(c.url);
    if (c.opened) {
      // Has to be an ASSERT, because the next line reads the first element.
      ASSERT_EQ(opener_->requests.size(), 1u);
      EXPECT_EQ(opener_->requests[0], (platform::RecordingOpener::Request{"url", c.url}));
    } else {
      EXPECT_TRUE(opener_->requests.empty());
    }
  }
}

TEST_F(PluginApiHost, ImageAddressesCarryTheEncodedLibraryKey) {
  app::AppPluginHost host = app::AppPluginHost::for_call(test_->app);
  // Spaces become %20 and "ả" its three UTF-8 bytes, E1 BA A3. A preview asks for 2560 and a thumb
  // for 512.
  EXPECT_EQ(host.image_url("preview", 7), "preview://localhost/7?s=2560&l=Kho%20%E1%BA%A3nh%202024");
  EXPECT_EQ(host.image_url("thumb", 12345), "thumb://localhost/12345?s=512&l=Kho%20%E1%BA%A3nh%202024");
  // The kind is matched with its case: "Preview" is not "preview" and falls back to a thumb with
  // the thumb's size.
  EXPECT_EQ(host.image_url("Preview", 1), "thumb://localhost/1?s=512&l=Kho%20%E1%BA%A3nh%202024");
  app::AppPluginHost keyless(test_->app, {}, nullptr);
  // Without a library the l parameter stays in the address with an empty value.
  EXPECT_EQ(keyless.image_url("thumb", 42), "thumb://localhost/42?s=512&l=");
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a/b", "a%2Fb"},
      {"é", "%C3%A9"},
      {"-_.!~*'()", "-_.!~*'()"},
      {"a b+c&d=e?#", "a%20b%2Bc%26d%3De%3F%23"},
  };
  // The characters left alone are those JavaScript's encodeURIComponent leaves alone. The slash is
  // encoded too, so a key cannot add a path segment.
  for (const Case& c : cases) EXPECT_EQ(app::percent_encode_component(c.in), c.out) << c.in;
}

// The keyed item schemes serve a page only the addresses its own view's key
// is in, as the main window's bridge builds them; a plugin's page gets its
// view's own from items.thumbnailUrl and items.previewUrl.
TEST_F(PluginApiHost, ImageAddressesCarryTheCallingViewsKey) {
  lib_.plain_items(1);
  write_file(data_ / "plugins" / "p.pics" / "marlun-plugin.json",
             R"({"manifestVersion": 1, "id": "p.pics", "name": "Pics", "version": "1.0.0",)"
             R"( "window": {"entry": "index.html"}, "inspector": {"entry": "index.html", "extensions": ["jpg"]},)"
             R"( "permissions": ["items.read"]})");
  write_file(data_ / "plugins" / "p.pics" / "index.html", "<p>p</p>");
  // SetUp loaded the registry before p.pics was written, so the plugins are listed again before
  // the grant can name it.
  ASSERT_TRUE(test_->call("list_plugins").starts_with("ok "));
  ASSERT_EQ(test_->call("set_plugin_granted", R"({"id":"p.pics","granted":true})"), "ok null");
  windows_->add_app_window("plugin:p_pics", "qplugin://p.pics/index.html");
  windows_->scheme_keys["plugin:p_pics"] = "k0window";
  // Same plugin and same page address as the window above, with only the label different. The two
  // keys show that the label picks the key, not the plugin id.
  windows_->add_app_window("plugin-insp:p_pics", "qplugin://p.pics/index.html");
  windows_->scheme_keys["plugin-insp:p_pics"] = "k1inspector";
  // The last argument is the label the call comes from, the only thing that differs between a call
  // from the window and one from the Inspector.
  auto url = [&](const std::string& label, const std::string& method) {
    return test_->call("plugin_call", R"({"method":")" + method + R"(","args":[1]})", label);
  };
  const std::string key = "l=Kho%20%E1%BA%A3nh%202024";
  EXPECT_EQ(url("plugin:p_pics", "items.thumbnailUrl"), "ok \"thumb://localhost/k0window/1?s=512&" + key + "\"");
  EXPECT_EQ(url("plugin:p_pics", "items.previewUrl"), "ok \"preview://localhost/k0window/1?s=2560&" + key + "\"");
  EXPECT_EQ(url("plugin-insp:p_pics", "items.thumbnailUrl"),
            "ok \"thumb://localhost/k1inspector/1?s=512&" + key + "\"");
  EXPECT_EQ(url("plugin:p_pics", "items.thumbnailUrl").find("k1inspector"), std::string::npos);
}

}  // namespace
}  // namespace marlun::testing
