// The plugin file scheme: URL forms, the window and plugin checks, the
// answers' headers, and a file read that never follows a link swapped in.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <map>
#include <string>
#include <vector>

#include "app/commands/plugins/plugin_registry_setup.hpp"
#include "app/commands/schemes/plugin_scheme.hpp"
#include "app/commands/schemes/window_checks.hpp"
#include "app/runtime/app_lock.hpp"
#include "plugin/network_origin.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::testing {
namespace {

using app::PluginCallError;
using app::PluginFileReadError;
using app::PluginFileUrl;
using platform::shell::SchemeRequest;
using platform::shell::SchemeResponder;
using platform::shell::SchemeResponse;
using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(PluginUrl, FormsAndTheirRefusals) {
  // The two ids sit on either side of the length limit: 64 characters are accepted and 65 refused.
  const std::string id64(64, 'a');
  const std::string id65(65, 'a');
  // No value means refused. With localhost or qplugin.localhost as host, the id is the first path
  // segment; otherwise the host is the id. Escapes are decoded before the split, so
  // my.plugin%2Fjs%2Fapp.js gives "my.plugin" and "js/app.js", while a plus sign stays a plus. A
  // decoded ".." passes through here and is left to the path check. Broken escapes and bytes that
  // are not UTF-8, such as %FF, are refused.
  struct Case {
    std::string uri;
    std::optional<PluginFileUrl> want;
  } cases[] = {
      {"http://qplugin.localhost/my.plugin/", PluginFileUrl{"my.plugin", ""}},
      {"http://qplugin.localhost/my.plugin/js/app.js", PluginFileUrl{"my.plugin", "js/app.js"}},
      {"http://qplugin.localhost/my.plugin", PluginFileUrl{"my.plugin", ""}},
      {"qplugin://localhost/my.plugin/index.html?v=2#top", PluginFileUrl{"my.plugin", "index.html"}},
      {"qplugin://localhost//my.plugin/a", PluginFileUrl{"my.plugin", "a"}},
      {"qplugin://my.plugin", PluginFileUrl{"my.plugin", ""}},
      {"qplugin://my.plugin/", PluginFileUrl{"my.plugin", ""}},
      {"qplugin://my.plugin/js/x.js", PluginFileUrl{"my.plugin", "js/x.js"}},
      {"qplugin://my.plugin:8080/x.css", PluginFileUrl{"my.plugin", "x.css"}},
      {"qplugin://user@my.plugin/x.css", PluginFileUrl{"my.plugin", "x.css"}},
      {"qplugin://localhost/my.plugin%2Fjs%2Fapp.js", PluginFileUrl{"my.plugin", "js/app.js"}},
      {"qplugin://localhost/my.plugin/a%20b+c.css", PluginFileUrl{"my.plugin", "a b+c.css"}},
      {"qplugin://localhost/my.plugin/%2e%2e/secret", PluginFileUrl{"my.plugin", "../secret"}},
      {"qplugin://localhost/my.plugin/%C3%A9.png", PluginFileUrl{"my.plugin", "\xc3\xa9.png"}},
      {"qplugin://localhost/" + id64 + "/x", PluginFileUrl{id64, "x"}},
      {"qplugin://localhost/0-a/x", PluginFileUrl{"0-a", "x"}},
      {"qplugin://localhost/My.Plugin/index.html", std::nullopt},
      {"qplugin://localhost/ab/x", std::nullopt},
      {"qplugin://localhost/" + id65 + "/x", std::nullopt},
      {"qplugin://localhost/localhost/x", std::nullopt},
      {"qplugin://localhost/.abc/x", std::nullopt},
      {"qplugin://localhost/a_b.c/x", std::nullopt},
      {"qplugin://localhost/my.plugin/%G1", std::nullopt},
      {"qplugin://localhost/my.plugin/x%4", std::nullopt},
      {"qplugin://localhost/my.plugin/x%", std::nullopt},
      {"qplugin://localhost/my.plugin/%FF", std::nullopt},
      {"qplugin://localhost/", std::nullopt},
      {"qplugin://localhost", std::nullopt},
      {"qplugin:///my.plugin/x", std::nullopt},
      {"qplugin:my.plugin/x", std::nullopt},
      {"qplugin://MY.PLUGIN/x", std::nullopt},
      {"qplugin://localhost:/my.plugin", PluginFileUrl{"my.plugin", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(app::parse_plugin_file_url(c.uri), c.want) << c.uri;
}

TEST(PluginAnswers, MimeTypesByExtension) {
  // Only the last extension counts, so a.js.map is JSON, and its case does not matter. A name that
  // is just a dot and letters, like .js, has no extension. Unknown or undecodable ones fall back
  // to application/octet-stream.
  struct Case {
    const char* path;
    std::string_view mime;
  } cases[] = {
      {"/p/app.js", "text/javascript; charset=utf-8"},
      {"/p/app.MJS", "text/javascript; charset=utf-8"},
      {"/p/index.html", "text/html; charset=utf-8"},
      {"/p/index.htm", "text/html; charset=utf-8"},
      {"/p/a.css", "text/css; charset=utf-8"},
      {"/p/a.json", "application/json"},
      {"/p/a.js.map", "application/json"},
      {"/p/README.md", "text/plain; charset=utf-8"},
      {"/p/a.txt", "text/plain; charset=utf-8"},
      {"/p/a.svg", "image/svg+xml"},
      {"/p/a.png", "image/png"},
      {"/p/a.jpg", "image/jpeg"},
      {"/p/a.jpeg", "image/jpeg"},
      {"/p/a.gif", "image/gif"},
      {"/p/a.ico", "image/x-icon"},
      {"/p/a.webp", "image/webp"},
      {"/p/a.avif", "image/avif"},
      {"/p/a.wasm", "application/wasm"},
      {"/p/a.woff", "font/woff"},
      {"/p/a.woff2", "font/woff2"},
      {"/p/a.ttf", "font/ttf"},
      {"/p/a.otf", "font/otf"},
      {"/p/a.mp3", "audio/mpeg"},
      {"/p/a.wav", "audio/wav"},
      {"/p/a.mp4", "video/mp4"},
      {"/p/a.webm", "video/webm"},
      {"/p/a.exe", "application/octet-stream"},
      {"/p/.js", "application/octet-stream"},
      {"/p/..", "application/octet-stream"},
      {"/p/noext", "application/octet-stream"},
      {"/p/a.j\xffs", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::plugin_file_mime_type(c.path), c.mime) << c.path;
}

TEST(PluginAnswers, ErrorTextsAndHeaders) {
  using Code = PluginCallError::Code;
  EXPECT_EQ(app::format_plugin_call_error({Code::PermissionDenied, "x"}), "permission denied: x");
  EXPECT_EQ(app::format_plugin_call_error({Code::Invalid, "unsafe path ../a"}), "invalid: unsafe path ../a");
  // NotFound drops its message, so details put there never reach a page.
  EXPECT_EQ(app::format_plugin_call_error({Code::NotFound, "ignored"}), "not found");
  EXPECT_EQ(app::format_plugin_call_error({Code::Limit, "x"}), "limit: x");
  EXPECT_EQ(app::format_plugin_call_error({Code::Core, "io: gone"}), "core: io: gone");

  const SchemeResponse text = app::plugin_protocol_text_response(404, "not found");
  EXPECT_EQ(text.status, 404);
  // The headers are compared as an ordered list with exact names, so adding, reordering or
  // changing the case of one shows up here.
  EXPECT_EQ(text.headers, (Headers{{"content-type", "text/plain; charset=utf-8"},
                                   {"x-content-type-options", "nosniff"},
                                   {"X-DNS-Prefetch-Control", "off"}}));
  EXPECT_EQ(text.body, "not found");
  // A code outside 100..999 is no success: the fault is reported, with the same headers.
  for (int status : {0, 99, 1000, -1, 65536}) {
    // For a status that HTTP cannot carry, the text given is dropped along with the number, and a
    // fixed 500 answer takes its place.
    const SchemeResponse odd = app::plugin_protocol_text_response(status, "whatever");
    EXPECT_EQ(odd.status, 500) << status;
    EXPECT_EQ(odd.body, "response") << status;
    EXPECT_EQ(odd.headers, text.headers) << status;
  }
  // Both ends of the range are themselves allowed.
  for (int status : {100, 999}) EXPECT_EQ(app::plugin_protocol_text_response(status, "x").status, status);

  const SchemeResponse file = app::build_plugin_file_response("default-src 'self'", "text/css; charset=utf-8", "a{}");
  EXPECT_EQ(file.status, 200);
  // Compared with a text answer, a file also carries its policy and "no-store", which keeps the
  // web view from reusing a copy after the plugin was changed or switched off.
  EXPECT_EQ(file.headers, (Headers{{"content-type", "text/css; charset=utf-8"},
                                   {"content-security-policy", "default-src 'self'"},
                                   {"x-content-type-options", "nosniff"},
                                   {"cache-control", "no-store"},
                                   {"X-DNS-Prefetch-Control", "off"}}));
  EXPECT_EQ(file.body, "a{}");
  // A value that would split the header block is never sent.
  const SchemeResponse broken = app::build_plugin_file_response("a\r\nset-cookie: x", "text/css", "a{}");
  // The line break in the policy would start a header of its own, here a cookie. The whole file is
  // withheld, since sending it without the policy would leave the page unrestricted.
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, "response");
  // Three headers is the set of a plain text answer, so neither the policy nor the cache header is
  // among them.
  EXPECT_EQ(broken.headers.size(), 3u);
}

// The fixture holds one temporary folder that is fresh for each test, so names can be reused
// between tests.
class PluginReadTest : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& name, const std::string& bytes) {
    write_file(dir_ / name, bytes);
    return dir_ / name;
  }
  TempDir dir_;
};

TEST_F(PluginReadTest, OnlyRegularFilesWithinTheLimit) {
  const auto a = file("a.js", "let a;");
  // Reading takes two calls: examine looks at the path and read gets that result back, so it can
  // tell whether the path still leads to the same file.
  auto examined = app::examine_plugin_file(a);
  ASSERT_TRUE(examined);
  EXPECT_EQ(app::read_examined_plugin_file(a, *examined).value(), "let a;");

  std::filesystem::create_directory(dir_ / "folder");
  // The link leads to a perfectly good script in the same folder, so its refusal is for being a
  // link and not for its target.
  std::filesystem::create_symlink(a, dir_ / "link.js");
  // Opening a pipe for reading normally blocks until someone writes to it. Examining one must
  // therefore answer from the file's type, or this test would hang.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.js").c_str(), 0600), 0);
  // Resizing an empty file gives the exact size without writing the bytes out. One file is exactly
  // at the limit and the other a single byte above, which fixes the limit as inclusive.
  std::filesystem::resize_file(file("at.bin", ""), app::kPluginFileLimit);
  std::filesystem::resize_file(file("above.bin", ""), app::kPluginFileLimit + 1);
  struct Case {
    const char* name;
    std::optional<PluginFileReadError> error;
  } cases[] = {
      {"missing.js", PluginFileReadError::NotFound},
      {"folder", PluginFileReadError::NotAFile},
      {"link.js", PluginFileReadError::NotAFile},
      {"pipe.js", PluginFileReadError::NotAFile},
      {"at.bin", std::nullopt},
      {"above.bin", PluginFileReadError::TooLarge},
  };
  for (const Case& c : cases) {
    auto r = app::examine_plugin_file(dir_ / c.name);
    // Success is turned into an empty optional, so accepted and refused files can share one
    // comparison.
    EXPECT_EQ(r ? std::nullopt : std::optional(r.error()), c.error) << c.name;
  }
}

TEST_F(PluginReadTest, ALinkOrAnotherFileSwappedInAfterTheCheckIsNeverRead) {
  const auto page = file("index.html", "<p>plugin</p>");
  const auto secret = file("secret.txt", "outside the plugin");

  // A link put where the checked file was.
  auto examined = app::examine_plugin_file(page);
  ASSERT_TRUE(examined);
  // From here the path no longer leads to what was examined. The link's target is a readable file,
  // so a read that followed it would succeed and return the secret text.
  std::filesystem::remove(page);
  std::filesystem::create_symlink(secret, page);
  EXPECT_EQ(app::read_examined_plugin_file(page, *examined).error(), PluginFileReadError::Unreadable);

  // Another regular file renamed over it.
  std::filesystem::remove(page);
  write_file(page, "<p>plugin</p>");
  examined = app::examine_plugin_file(page);
  ASSERT_TRUE(examined);
  // The second file is made while the first still exists, so the two are certain to be different
  // files; had the first been removed before, the file system could have reused its inode number.
  const auto other = file("other.html", "<p>other</p>");
  // The rename replaces the page in one step, and the path leads to a regular file throughout.
  // Checking the type again would not notice; only comparing the file's identity does.
  std::filesystem::rename(other, page);
  EXPECT_EQ(app::read_examined_plugin_file(page, *examined).error(), PluginFileReadError::Unreadable);

  // The same file grown past the limit since.
  examined = app::examine_plugin_file(page);
  ASSERT_TRUE(examined);
  // The identity still matches this time, so the size must be checked again while reading and not
  // taken from the examination.
  std::filesystem::resize_file(page, app::kPluginFileLimit + 1);
  EXPECT_EQ(app::read_examined_plugin_file(page, *examined).error(), PluginFileReadError::TooLarge);
}

// The plugin host's side over a real folder per plugin: links and missing
// files are left to the scheme's own checks, ".." is refused as the back end does.
class FakePluginFiles final : public app::PluginFiles {
 public:
  // The transparent std::less<> lets find take a string_view without building a string first.
  std::map<std::string, app::PluginFileInfo, std::less<>> plugins;
  // Kept apart from the plugin entries, so a test can change a plugin's switches, or remove it,
  // while its files stay on disk.
  std::map<std::string, std::filesystem::path, std::less<>> folders;

  std::optional<app::PluginFileInfo> plugin_info(std::string_view id) override {
    auto it = plugins.find(id);
    if (it == plugins.end()) return std::nullopt;
    return it->second;
  }
  // The id is part of the policy, so a policy asked for on behalf of the wrong plugin would not
  // compare equal.
  std::string content_security_policy(std::string_view id) override {
    return "default-src 'self'; connect-src ipc: /* " + std::string(id) + " */";
  }
  std::expected<std::filesystem::path, PluginCallError> resolve_asset_path(std::string_view id,
                                                                           std::string_view relative) override {
    // A plain substring test, so a harmless name such as a..b is refused as well. The message ends
    // up in the body of the scheme's 404 answer.
    if (relative.find("..") != std::string_view::npos)
      return std::unexpected(PluginCallError{PluginCallError::Code::Invalid, "unsafe path " + std::string(relative)});
    auto it = folders.find(id);
    if (it == folders.end()) return std::unexpected(PluginCallError{PluginCallError::Code::NotFound, ""});
    // An empty relative path gives the folder itself and not a page in it, so the index.html
    // served for a bare plugin address is filled in by the scheme and not by this class.
    return it->second / std::string(relative);
  }
};

class PluginSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_.open();
    folder_ = dir_ / "my.plugin";
    write_file(folder_ / "index.html", "<h1>index</h1>");
    write_file(folder_ / "js" / "app.js", "run();");
    // The three flags are, in order: manifest loaded, enabled, grants approved. All of them must
    // be true for files to be served.
    host_->plugins["my.plugin"] = {true, true, true};
    host_->folders["my.plugin"] = folder_;
    // Fully switched on as well, so when its window is refused the files of my.plugin, ownership
    // is the only possible reason.
    host_->plugins["other.plugin"] = {true, true, true};
    host_->folders["other.plugin"] = dir_ / "other.plugin";
  }
  // Separate from SetUp so that a test can run without a host. The pointer is registered as the
  // interface type, the one the scheme looks up, and it shares the object with host_, so later
  // changes to host_ are seen by the running app.
  void start_host() { test_.app.states().manage(std::shared_ptr<app::PluginFiles>(host_)); }

  // The answer is written into a local by reference, which works because serve_plugin_file_request
  // answers before it returns. Use handle_plugin_file_request with a future when the answer comes
  // from another thread.
  SchemeResponse serve(std::string_view label, std::string uri, std::string method = "GET") {
    SchemeResponse got;
    app::serve_plugin_file_request(test_.app, label, SchemeRequest{std::move(uri), std::move(method), {}},
                                   SchemeResponder([&](SchemeResponse r) { got = std::move(r); }));
    return got;
  }

  TempDir dir_;
  std::filesystem::path folder_;
  std::shared_ptr<FakePluginFiles> host_ = std::make_shared<FakePluginFiles>();
  // Declared after the folder and the host, so the app is destroyed before either of them.
  TestApp test_;
};

// The label form of the id my.plugin, with the dot turned into an underscore.
constexpr const char* kOwn = "plugin:my_plugin";
constexpr const char* kIndex = "http://qplugin.localhost/my.plugin/index.html";

TEST_F(PluginSchemeTest, WithoutAPluginHostNothingIsServed) {
  // The request is right in all other respects, so the missing host is the only reason left for
  // the 503.
  EXPECT_EQ(serve(kOwn, kIndex).status, 503);
  EXPECT_EQ(serve(kOwn, kIndex).body, "plugins unavailable");
  // The checks that come before the host still answer first.
  EXPECT_EQ(serve(kOwn, kIndex, "POST").status, 405);
  // Together with the lines around it, this fixes the order: method, then address, then window,
  // and only then the host.
  EXPECT_EQ(serve(kOwn, "qplugin://localhost/ab/x").status, 400);
  EXPECT_EQ(serve("main", kIndex).status, 403);
}

TEST_F(PluginSchemeTest, TheOwnWindowsGetTheirFiles) {
  start_host();
  // Taken from the host itself, so the test checks that the policy is passed on unchanged.
  const std::string policy = host_->content_security_policy("my.plugin");
  // A bare plugin address, with or without the closing slash, gives index.html. The last two rows
  // show that the service and inspector views count as the plugin's own windows, just like the
  // main one.
  struct Case {
    const char* label;
    const char* uri;
    const char* mime;
    const char* body;
  } cases[] = {
      {kOwn, "http://qplugin.localhost/my.plugin/", "text/html; charset=utf-8", "<h1>index</h1>"},
      {kOwn, "http://qplugin.localhost/my.plugin", "text/html; charset=utf-8", "<h1>index</h1>"},
      {kOwn, "qplugin://my.plugin", "text/html; charset=utf-8", "<h1>index</h1>"},
      {kOwn, "http://qplugin.localhost/my.plugin/js/app.js", "text/javascript; charset=utf-8", "run();"},
      {kOwn, "qplugin://localhost/my.plugin/js%2Fapp.js?v=3", "text/javascript; charset=utf-8", "run();"},
      {"plugin-svc:my_plugin", kIndex, "text/html; charset=utf-8", "<h1>index</h1>"},
      {"plugin-insp:my_plugin", kIndex, "text/html; charset=utf-8", "<h1>index</h1>"},
  };
  for (const Case& c : cases) {
    // HEAD gets the same answer as GET, body included.
    for (const char* method : {"GET", "HEAD"}) {
      const SchemeResponse r = serve(c.label, c.uri, method);
      EXPECT_EQ(r.status, 200) << c.label << " " << c.uri << " " << r.body;
      EXPECT_EQ(r.body, c.body) << c.uri;
      EXPECT_EQ(r.headers, (Headers{{"content-type", c.mime},
                                    {"content-security-policy", policy},
                                    {"x-content-type-options", "nosniff"},
                                    {"cache-control", "no-store"},
                                    {"X-DNS-Prefetch-Control", "off"}}))
          << c.uri;
    }
  }
  // The lock does not stop a plugin's own files.
  test_.app.states().emplace<app::AppLock>(dir_ / "app-lock.json",
                                           app::AppLock::Fields{"", std::string("$argon2id$x"), false}, true);
  EXPECT_EQ(serve(kOwn, kIndex).status, 200);
}

TEST_F(PluginSchemeTest, RefusalsInTheirOrder) {
  start_host();
  const std::string own_only = "plugin files are served to that plugin's own window only";
  // Several rows break two rules at once to show which is checked first: "main" with PUT gets 405,
  // not the 403 it gets with GET. The label "plugin:my.plugin" is refused because labels carry the
  // underscore form. Problems with the path itself come last and answer 404, with the reason as
  // the body.
  struct Case {
    const char* label;
    std::string uri;
    const char* method;
    int status;
    std::string body;
  } cases[] = {
      {kOwn, kIndex, "POST", 405, "method not allowed"},
      {"main", kIndex, "PUT", 405, "method not allowed"},
      {kOwn, "qplugin://localhost/My.Plugin/index.html", "GET", 400, "bad plugin url"},
      {kOwn, "qplugin://localhost/my.plugin/%G1", "GET", 400, "bad plugin url"},
      {kOwn, "qplugin:///my.plugin/index.html", "GET", 400, "bad plugin url"},
      {"main", kIndex, "GET", 403, own_only},
      {"item-1", kIndex, "GET", 403, own_only},
      {"plugin:other_plugin", kIndex, "GET", 403, own_only},
      {"plugin:my.plugin", kIndex, "GET", 403, own_only},
      {kOwn, "qplugin://localhost/my.plugin/%2e%2e/secret", "GET", 404, "invalid: unsafe path ../secret"},
      {kOwn, "qplugin://localhost/my.plugin/missing.js", "GET", 404, "not found"},
      {kOwn, "qplugin://localhost/my.plugin/js", "GET", 404, "not a file"},
      {kOwn, "qplugin://localhost/my.plugin/link.js", "GET", 404, "not a file"},
  };
  // The link points into the plugin's own folder and is refused all the same. Creating it after
  // the table is fine, since the table holds only text and the requests start below.
  std::filesystem::create_symlink(folder_ / "js" / "app.js", folder_ / "link.js");
  for (const Case& c : cases) {
    const SchemeResponse r = serve(c.label, c.uri, c.method);
    EXPECT_EQ(r.status, c.status) << c.label << " " << c.uri;
    EXPECT_EQ(r.body, c.body) << c.label << " " << c.uri;
    // Refusals are sent as plain text, so an address quoted in the body is not taken for markup.
    EXPECT_EQ(r.headers.at(0).second, "text/plain; charset=utf-8");
  }
}

TEST_F(PluginSchemeTest, APluginNotFullyOnGetsNothing) {
  start_host();
  // Each row with flags has exactly one of them off, so none can be covered for by another.
  struct Case {
    const char* what;
    std::optional<app::PluginFileInfo> info;
  } cases[] = {
      {"not installed", std::nullopt},
      {"manifest not loaded", app::PluginFileInfo{false, true, true}},
      {"disabled", app::PluginFileInfo{true, false, true}},
      {"grants not approved", app::PluginFileInfo{true, true, false}},
  };
  for (const Case& c : cases) {
    // The app is already running with this host, so the change only shows if the scheme asks for
    // the plugin's state at each request and keeps no copy.
    if (c.info)
      host_->plugins["my.plugin"] = *c.info;
    else
      host_->plugins.erase("my.plugin");
    // Both files exist on disk, so the refusal comes from the plugin's state and not from the
    // path.
    for (const char* uri : {kIndex, "http://qplugin.localhost/my.plugin/js/app.js"}) {
      const SchemeResponse r = serve(kOwn, uri);
      EXPECT_EQ(r.status, 403) << c.what;
      // One text serves the four states, so a page does not learn from it whether a plugin is
      // missing or merely off.
      EXPECT_EQ(r.body, "plugin not enabled") << c.what;
    }
    // A method that is never answered is refused first.
    EXPECT_EQ(serve(kOwn, kIndex, "POST").status, 405);
  }
}

TEST_F(PluginSchemeTest, FilesUpToFiftyMebibytes) {
  start_host();
  write_file(folder_ / "at.wasm", "");
  // Exactly at the limit is still served; the file below, one byte longer, gets 413.
  std::filesystem::resize_file(folder_ / "at.wasm", app::kPluginFileLimit);
  write_file(folder_ / "above.wasm", "");
  std::filesystem::resize_file(folder_ / "above.wasm", app::kPluginFileLimit + 1);
  const SchemeResponse at = serve(kOwn, "qplugin://localhost/my.plugin/at.wasm");
  EXPECT_EQ(at.status, 200);
  // The size shows that the whole file arrived and that it was not cut short at the limit.
  EXPECT_EQ(at.body.size(), app::kPluginFileLimit);
  EXPECT_EQ(at.headers.at(0).second, "application/wasm");
  const SchemeResponse above = serve(kOwn, "qplugin://localhost/my.plugin/above.wasm");
  EXPECT_EQ(above.status, 413);
  EXPECT_EQ(above.body, "file too large");
}

TEST_F(PluginSchemeTest, TheHandlerAnswersFromTheBlockingPool) {
  start_host();
  // The answer comes from a pool thread, so it is handed over through a promise. A second answer
  // would throw, because a promise can be set only once.
  std::promise<SchemeResponse> answer;
  auto got = answer.get_future();
  app::handle_plugin_file_request(test_.app, kOwn, SchemeRequest{kIndex, "GET", {}},
                                  SchemeResponder([&](SchemeResponse r) { answer.set_value(std::move(r)); }));
  // Waits for the answer, which also keeps the promise captured by reference alive until it has
  // been set. If the handler never answered, the test would hang here.
  const SchemeResponse r = got.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<h1>index</h1>");
}

// The registry that set-up loads answers the scheme: nothing before the user
// approves, the files with the plugin's own policy after.
TEST(PluginSchemeRegistry, SetUpLoadsTheRegistryAndItServesApprovedPluginsOnly) {
  TestLibrary lib;
  TempDir data;
  // The plugin's files must be in place before the registry loads, because nothing in this test
  // rescans the folder.
  write_file(data / "plugins" / "my.plugin" / "index.html", "<h1>index</h1>");
  write_file(data / "plugins" / "my.plugin" / "marlun-plugin.json",
             R"({"manifestVersion": 1, "id": "my.plugin", "name": "N", "version": "1.0.0",)"
             R"( "window": {"entry": "index.html"}, "permissions": ["items.read"]})");
  TestApp test;
  test.register_state(test_session(lib.db), data.path());
  app::load_plugin_registry(test.app);
  auto* registry = test.app.states().try_get<plugin::PluginRegistry>();
  // Stops the test here, since the pointer is used directly further down.
  ASSERT_NE(registry, nullptr);
  auto serve = [&](std::string uri) {
    SchemeResponse got;
    app::serve_plugin_file_request(test.app, "plugin:my_plugin", SchemeRequest{std::move(uri), "GET", {}},
                                   SchemeResponder([&](SchemeResponse r) { got = std::move(r); }));
    return got;
  };
  // The plugin is installed and its manifest is good, but nobody has approved it yet.
  EXPECT_EQ(serve(kIndex).status, 403);
  EXPECT_EQ(serve(kIndex).body, "plugin not enabled");
  // Approving also switches the plugin on, so no separate set_enabled call is needed before the
  // files are served.
  ASSERT_TRUE(registry->grant("my.plugin", true));
  const SchemeResponse r = serve(kIndex);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "<h1>index</h1>");
  // The expected policy is worked out from the loaded manifest, so the check follows the plugin's
  // real permissions and no fixed text.
  const std::string policy = plugin::plugin_content_security_policy(registry->get_info("my.plugin")->manifest, true);
  EXPECT_NE(std::find(r.headers.begin(), r.headers.end(),
                      std::pair<std::string, std::string>{"content-security-policy", policy}),
            r.headers.end());
  // Here the real registry, not a fake, refuses the path that climbs out of the plugin's folder.
  EXPECT_EQ(serve("http://qplugin.localhost/my.plugin/../x").status, 404);
  EXPECT_EQ(serve("http://qplugin.localhost/my.plugin/none.js").status, 404);
  // Takes effect on the next request, with no reload in between.
  ASSERT_TRUE(registry->set_enabled("my.plugin", false));
  EXPECT_EQ(serve(kIndex).status, 403);
}

TEST(PluginSchemeRegistry, ARegistryThatCannotLoadLeavesPluginsUnavailable) {
  TestLibrary lib;
  TempDir data;
  // A file under the folder's name keeps the registry from creating it, so the load fails.
  write_file(data / "plugins", "a file where the folder goes");
  TestApp test;
  test.register_state(test_session(lib.db), data.path());
  app::load_plugin_registry(test.app);
  EXPECT_FALSE(test.app.states().has<plugin::PluginRegistry>());
  SchemeResponse got;
  // Method, address and label are all valid, so the request gets as far as the check for a host.
  app::serve_plugin_file_request(test.app, "plugin:my_plugin", SchemeRequest{kIndex, "GET", {}},
                                 SchemeResponder([&](SchemeResponse r) { got = std::move(r); }));
  // A registry that failed to load looks to a page just like no plugin host at all.
  EXPECT_EQ(got.status, 503);
}

}  // namespace
}  // namespace marlun::testing
