// The manifest of plugin folders built on the spot: file rules, every
// validation step with its message, normalisation and the echo.

#include <unistd.h>

#include <gtest/gtest.h>

#include "plugin/manifest.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/warning_log.hpp"

namespace marlun {
namespace {

using plugin::format_plugin_call_error;
using plugin::read_plugin_manifest;

// Member list without its braces, so further members can be appended before the object is closed.
// It has a window section whose entry is a file that PluginFolder creates, and the first table row
// expects it to be accepted as it stands. A row that adds one bad member is therefore refused for
// that member alone.
constexpr std::string_view kBase =
    R"("manifestVersion": 1, "id": "demo.plugin", "name": "Demo", "version": "1.0.0", "window": {"entry": "index.html"})";

// A plugin folder with a page, a sub-folder holding one and a link to it.
struct PluginFolder {
  // Holds the page files and the manifest side by side, because entry paths such as
  // "pages/view.html" are resolved against the folder the manifest is read from.
  testing::TempDir dir;
  // Writes no manifest, which lets a test look at a folder that lacks one. The link's target is a
  // real directory inside the same folder, so a refusal of "linked/view.html" can come neither
  // from a missing file nor from a path that leaves the folder.
  PluginFolder() {
    testing::write_file(dir / "index.html", "<p>hi</p>");
    testing::write_file(dir / "pages/view.html", "<p>view</p>");
    std::filesystem::create_directory_symlink(dir / "pages", dir / "linked");
  }
  // Takes the text as raw bytes and adds nothing, so a test can write byte order marks, broken
  // UTF-8 or cut-off JSON. Tests call it repeatedly on one folder and count on each call replacing
  // the previous text.
  void manifest(const std::string& text) { testing::write_file(dir / "marlun-plugin.json", text); }
  // The base members, then `extra`: a repeated key keeps its last value.
  std::string outcome(std::string_view extra) {
    // The comma is added just when there is something to follow it, since JSON allows none before
    // the closing brace. With extra `"id": "ab"` the object ends in `..., "id": "ab"}` and the
    // later id wins over "demo.plugin"; `"window": null` removes the base's window in the same
    // way.
    manifest("{" + std::string(kBase) + (extra.empty() ? "" : ", ") + std::string(extra) + "}");
    return outcome_of_file();
  }
  // Reads whatever currently stands at the manifest's path, written by manifest() or put there by
  // the test itself. Success and failure are folded into one string, so a table row can state
  // either: "accepted", or the formatted error with its "invalid: " prefix.
  std::string outcome_of_file() {
    auto m = read_plugin_manifest(dir.path());
    return m ? "accepted" : format_plugin_call_error(m.error());
  }
};

// Messages are compared whole, so rewording one breaks its row. Two sets of rows depend on the
// build: the platform rows expect linux as the running platform, and the minAppVersion rows expect
// 0.1.0 as the application's version. Limits are tested at their edges: minWidth 900 passes with
// width 900, while minHeight 601 fails although no height is given, because the default height is
// 600.
TEST(PluginManifest, EachRuleRefusesWithItsMessage) {
  // One character over the longest id: the pattern takes one leading character and up to 63 more,
  // 64 in all. The row with 64 letters is accepted, this one is not.
  const std::string long_id(65, 'a');
  // The allowed range is 1..100 characters, so 101 is the shortest name that is too long. The row
  // with three blanks covers the other end: after trimming, nothing is left.
  const std::string long_name(101, 'n');
  // The permission is set together with the list, as otherwise the rule that the two must go
  // together could refuse the row instead of the count.
  std::string many_origins = R"("permissions": ["network"], "network": [)";
  // Builds 21 entries of which the first two are the same origin, leaving 20 distinct ones. The
  // row still expects "more than 20", so the limit applies to the list as written, before repeats
  // are dropped. Counting after the removal would let this manifest through.
  for (int i = 0; i < 21; ++i)
    many_origins += (i ? ", " : "") +
                    std::string(i < 2 ? "\"https://same.example\"" : "\"https://o" + std::to_string(i) + ".example\"");
  many_origins += "]";
  // `extra` is what outcome() appends to the base, and `outcome` is the exact string it must
  // return. In the raw strings a backslash reaches the JSON unchanged: `pages\\view.html` is JSON
  // for a single backslash, and the message shows it doubled again because the path is quoted with
  // escapes.
  struct Case {
    std::string extra, outcome;
  } cases[] = {
      {"", "accepted"},
      {R"("manifestVersion": 2)", "invalid: manifestVersion 2 is not supported (expected 1)"},
      {R"("manifestVersion": 1.0)", "invalid: marlun-plugin.json: invalid type: floating point `1.0`, expected u32"},
      {R"("manifestVersion": "1")", "invalid: marlun-plugin.json: invalid type: string \"1\", expected u32"},
      {R"("id": "ab")", "invalid: id \"ab\" must match [a-z0-9][a-z0-9.-]{2,63}"},
      {R"("id": "-ab")", "invalid: id \"-ab\" must match [a-z0-9][a-z0-9.-]{2,63}"},
      {R"("id": "Ab1")", "invalid: id \"Ab1\" must match [a-z0-9][a-z0-9.-]{2,63}"},
      {R"("id": "a_b")", "invalid: id \"a_b\" must match [a-z0-9][a-z0-9.-]{2,63}"},
      // Window labels and the page scheme refuse it, so it could never open.
      {R"("id": "localhost")", "invalid: id \"localhost\" must match [a-z0-9][a-z0-9.-]{2,63}"},
      {R"("id": "a.b")", "accepted"},
      {R"("id": "0-x")", "accepted"},
      {"\"id\": \"" + std::string(64, 'a') + "\"", "accepted"},
      {"\"id\": \"" + long_id + "\"", "invalid: id \"" + long_id + "\" must match [a-z0-9][a-z0-9.-]{2,63}"},
      {R"("name": "   ")", "invalid: name must be 1..100 characters"},
      {"\"name\": \"" + long_name + "\"", "invalid: name must be 1..100 characters"},
      {R"("version": "1.2")", "invalid: version \"1.2\" is not semver"},
      {R"("minAppVersion": "0.1.0")", "accepted"},
      {R"("minAppVersion": "0.1.0-beta")", "accepted"},
      {R"("minAppVersion": "0.1.1")", "invalid: needs Marlun Studio 0.1.1 or newer (this is 0.1.0)"},
      {R"("minAppVersion": "1.0.0")", "invalid: needs Marlun Studio 1.0.0 or newer (this is 0.1.0)"},
      {R"("minAppVersion": "0.1")", "invalid: minAppVersion \"0.1\" is not semver"},
      {R"("platforms": [])", "accepted"},
      {R"("platforms": ["Win"])", "invalid: unknown platform \"Win\""},
      {R"("platforms": ["win"])", "invalid: plugin does not support this platform (linux)"},
      {R"("platforms": ["mac", "win"])", "invalid: plugin does not support this platform (linux)"},
      {R"("platforms": ["win", "linux"])", "accepted"},
      {R"("platforms": null)", "invalid: marlun-plugin.json: invalid type: null, expected a sequence"},
      {R"("permissions": ["Items.read"])",
       "invalid: marlun-plugin.json: unknown variant `Items.read`, expected one of `items.read`, `folders.read`, "
       "`tags.read`, `items.writeMeta`, `folders.organize`, `files.path`, `files.read`, `network`, `openExternal`, "
       "`notifications`"},
      {many_origins, "invalid: more than 20 network origins"},
      {R"("network": ["https://a.example"])",
       "invalid: \"network\" permission and the \"network\" origin list must go together"},
      {R"("permissions": ["network"])",
       "invalid: \"network\" permission and the \"network\" origin list must go together"},
      {R"("permissions": ["network"], "network": ["http://a.example"])",
       "invalid: network origin \"http://a.example\": must be https"},
      {R"("window": null, "icon": "index.html")", "invalid: manifest needs window, inspector or preview"},
      {R"("icon": "icon.png")", "invalid: icon: file \"icon.png\" not found"},
      {R"("window": {"entry": "index.html", "width": 99})", "invalid: window width/height must be 100..8192"},
      {R"("window": {"entry": "index.html", "height": 8193})", "invalid: window width/height must be 100..8192"},
      {R"("window": {"entry": "index.html", "width": 900, "minWidth": 900})", "accepted"},
      {R"("window": {"entry": "index.html", "minWidth": 99})",
       "invalid: window minWidth/minHeight must be 100..width/height"},
      {R"("window": {"entry": "index.html", "minHeight": 601})",
       "invalid: window minWidth/minHeight must be 100..width/height"},
      {R"("window": {"entry": "index.html", "width": 800.0})",
       "invalid: marlun-plugin.json: invalid type: floating point `800.0`, expected u32"},
      {R"("window": {"width": 800})", "invalid: marlun-plugin.json: missing field `entry`"},
      {R"("inspector": {"entry": "index.html", "extensions": ["jpg"], "height": 19})",
       "invalid: inspector height must be 20..2000"},
      {R"("inspector": {"entry": "index.html", "extensions": ["jpg"], "height": 2001})",
       "invalid: inspector height must be 20..2000"},
      {R"("inspector": {"entry": "index.html", "extensions": []})",
       "invalid: inspector.extensions must list 1..200 extensions"},
      {R"("inspector": {"entry": "index.html", "extensions": ["jpg", "tar.gz"]})",
       "invalid: inspector.extensions: bad extension \"tar.gz\""},
      {R"("inspector": {"entry": "index.html", "extensions": [" "]})",
       "invalid: inspector.extensions: bad extension \" \""},
      {R"("inspector": {"entry": "index.html"})", "invalid: marlun-plugin.json: missing field `extensions`"},
      {R"("preview": {"extensions": ["psd"]})", "invalid: preview needs thumbnail or viewer"},
      {R"("preview": {"extensions": ["p/sd"]})", "invalid: preview.extensions: bad extension \"p/sd\""},
      {R"("preview": {"extensions": ["psd"], "viewer": "gone.html"})",
       "invalid: preview.viewer: file \"gone.html\" not found"},
      {R"("preview": {"extensions": ["psd"], "thumbnail": "pages/view.html"})", "accepted"},
      // Entry paths.
      {R"("window": {"entry": "missing.html"})", "invalid: window.entry: file \"missing.html\" not found"},
      {R"("window": {"entry": "pages"})", "invalid: window.entry: file \"pages\" not found"},
      {R"("window": {"entry": "../index.html"})", "invalid: window.entry: invalid: unsafe path \"../index.html\""},
      {R"("window": {"entry": "/index.html"})", "invalid: window.entry: invalid: unsafe path \"/index.html\""},
      {R"("window": {"entry": "pages/"})", "invalid: window.entry: invalid: unsafe path \"pages/\""},
      {R"("window": {"entry": "pages//view.html"})",
       "invalid: window.entry: invalid: unsafe path \"pages//view.html\""},
      {R"("window": {"entry": "C:x.html"})", "invalid: window.entry: invalid: unsafe path \"C:x.html\""},
      {R"("window": {"entry": "pages\\view.html"})",
       "invalid: window.entry: invalid: unsafe path \"pages\\\\view.html\""},
      {R"("window": {"entry": "linked/view.html"})",
       "invalid: window.entry: invalid: symlink in path \"linked/view.html\""},
      {R"("window": {"entry": "pages/view.html"})", "accepted"},
  };
  // One folder serves all rows. outcome() rewrites nothing but the manifest, so the pages and the
  // link stay the same and no row depends on the one before it.
  PluginFolder folder;
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The appended text is
  // printed because several rows share the same expected message and could not be told apart by
  // it.
  for (const auto& c : cases) EXPECT_EQ(folder.outcome(c.extra), c.outcome) << c.extra;
}

// Goes from the file itself to its contents and back: absent, marked, at the size limit, over it,
// not parseable, of the wrong shape, and finally not a regular file. The steps share one folder,
// so their order matters.
TEST(PluginManifest, TheFileIsReadOnlyAsABoundedRegularFile) {
  PluginFolder folder;
  // Has to come before the first manifest() call, while the folder still has no such file.
  EXPECT_EQ(folder.outcome_of_file(), "invalid: marlun-plugin.json not found");

  // A complete, valid object. The variants below change what surrounds it, so a refusal comes from
  // the file rules and not from a member.
  const std::string base = "{" + std::string(kBase) + "}";
  // These bytes are the UTF-8 byte order mark, written twice: both must be skipped, not just the
  // first, before the JSON begins.
  folder.manifest("\xEF\xBB\xBF\xEF\xBB\xBF" + base);
  EXPECT_EQ(folder.outcome_of_file(), "accepted");

  // Blanks after the value pad the text to the exact size.
  folder.manifest(base + std::string(plugin::kMaxManifestBytes - base.size(), ' '));
  // The text is now exactly kMaxManifestBytes long, which shows that the limit itself is still
  // allowed.
  EXPECT_EQ(folder.outcome_of_file(), "accepted");
  // A single blank more. Blanks mean nothing to JSON, so the refusal shows that the size of the
  // file counts, not the size of the value in it.
  folder.manifest(base + std::string(plugin::kMaxManifestBytes + 1 - base.size(), ' '));
  EXPECT_EQ(folder.outcome_of_file(), "invalid: marlun-plugin.json is larger than 256 KB");

  // The byte 0xff cannot occur in valid UTF-8. The check below compares just the start of the
  // message, leaving the wording of the decoding error open.
  folder.manifest("{\"name\": \"\xff\"}");
  EXPECT_EQ(folder.outcome_of_file().rfind("invalid: marlun-plugin.json: ", 0), 0u) << folder.outcome_of_file();
  // Well-formed JSON, but an array: it gets a message of its own instead of a parser error.
  folder.manifest("[1]");
  EXPECT_EQ(folder.outcome_of_file(), "invalid: marlun-plugin.json must be a JSON object");
  // Several required members are missing here, and the message names manifestVersion, the first
  // one.
  folder.manifest("{}");
  EXPECT_EQ(folder.outcome_of_file(), "invalid: marlun-plugin.json: missing field `manifestVersion`");
  folder.manifest("{\"manifestVersion\": 1,");
  EXPECT_EQ(folder.outcome_of_file().rfind("invalid: marlun-plugin.json: ", 0), 0u);

  // A valid manifest behind a link is still refused: the link could point anywhere.
  testing::write_file(folder.dir / "real.json", base);
  // create_symlink fails when its path already exists, so the cut-off manifest from the step above
  // has to go first.
  std::filesystem::remove(folder.dir / "marlun-plugin.json");
  std::filesystem::create_symlink(folder.dir / "real.json", folder.dir / "marlun-plugin.json");
  EXPECT_EQ(folder.outcome_of_file(), "invalid: marlun-plugin.json is not a regular file");
  // Removes the link itself and leaves real.json in place, freeing the name for the directory.
  std::filesystem::remove(folder.dir / "marlun-plugin.json");
  std::filesystem::create_directory(folder.dir / "marlun-plugin.json");
  EXPECT_EQ(folder.outcome_of_file(), "invalid: marlun-plugin.json is not a regular file");
}

// Two unknown keys, one at the top level and one inside "window", must produce a single warning.
// Neither makes the manifest invalid.
TEST(PluginManifest, UnknownTopLevelKeysWarnOnceEach) {
  PluginFolder folder;
  // Created before the manifest is read, so that the warning is among the captured lines.
  testing::WarningLog log;
  EXPECT_EQ(folder.outcome(R"("homepage": "x", "window": {"entry": "index.html", "Width": 900})"), "accepted");
  const auto lines = log.lines();
  // Stops the test on a wrong count, since lines[0] is read next and would be out of range in an
  // empty list. A warning about the nested "Width" would make the count 2.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("plugin manifest: unknown key ignored key=\"homepage\"")) << lines[0];
}

TEST(PluginManifest, EchoShowsTheNormalisedManifest) {
  PluginFolder folder;
  folder.manifest(R"({"manifestVersion": 1, "id": "demo.plugin", "name": "  Demo  ", "version": "1.0.0",
    "permissions": ["items.read", {"network": null}, "items.read"],
    "network": ["https://B.example", "https://a.example/", "HTTPS://a.EXAMPLE", "https://c.example:443"],
    "platforms": ["linux"],
    "window": {"entry": "index.html", "Width": 900},
    "inspector": {"entry": "pages/view.html", "extensions": [" .JPG", "png "], "multiSelect": true},
    "preview": {"extensions": ["psd"], "viewer": "index.html"}})");
  auto m = read_plugin_manifest(folder.dir.path());
  // Must stop here on failure, because *m is used in the next check; the message then tells why
  // the manifest was refused.
  ASSERT_TRUE(m) << format_plugin_call_error(m.error());
  // Compared as one string, so member order and the explicit nulls for absent values are part of
  // what is fixed. The misspelt "Width": 900 leaves width at its default of 800.
  EXPECT_EQ(plugin::serialize_plugin_manifest(*m),
            R"({"manifestVersion":1,"id":"demo.plugin","name":"Demo","version":"1.0.0","description":null,)"
            R"("author":null,"icon":null,"minAppVersion":null,"platforms":["linux"],)"
            R"("permissions":["items.read","network"],)"
            R"("network":["https://a.example","https://b.example","https://c.example"],)"
            R"("window":{"entry":"index.html","width":800,"height":600,"minWidth":null,"minHeight":null,)"
            R"("resizable":true,"alwaysOnTop":false,"multiple":false,"service":false},)"
            R"("inspector":{"entry":"pages/view.html","extensions":["jpg","png"],"height":120,"multiSelect":true},)"
            R"("preview":{"extensions":["psd"],"thumbnail":null,"viewer":"index.html"}})");
}

// The tail is checked but not kept, so "1.2.3-beta.1" and "1.2.3" give the same core; that is why
// a minAppVersion of 0.1.0-beta is met by 0.1.0. An empty tail and leading zeros pass, while an
// underscore in the tail, a blank at the end or a fourth number does not.
TEST(PluginManifest, SemverCoreTakesThreeNumbersAndAPlainTail) {
  struct Case {
    std::string_view text;
    // nullopt means the text is refused. The largest 64-bit number still parses, and one more
    // gives nullopt instead of wrapping to 0.
    std::optional<plugin::SemverCore> core;
  } cases[] = {
      {"1.2.3", plugin::SemverCore{1, 2, 3}},
      {"1.2.3-beta.1", plugin::SemverCore{1, 2, 3}},
      {"1.2.3+build5", plugin::SemverCore{1, 2, 3}},
      {"01.2.3", plugin::SemverCore{1, 2, 3}},
      {"1.2.3-", plugin::SemverCore{1, 2, 3}},
      {"18446744073709551615.0.0", plugin::SemverCore{UINT64_MAX, 0, 0}},
      {"18446744073709551616.0.0", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"1.2.3-b_1", std::nullopt},
      {"1..3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(plugin::parse_semver_core(c.text), c.core) << c.text;
}

// Starts from equal copies and changes one field at a time, so an unequal result can be traced to
// that field.
TEST(PluginManifest, SectionEqualityWatchesOrderAndAbsence) {
  plugin::InspectorSpec a{"index.html", {"jpg", "png"}, 120, false};
  plugin::InspectorSpec b = a;
  EXPECT_TRUE(plugin::inspector_spec_eq(a, b));
  // The same two extensions in the other order: the lists are compared position by position, not
  // as sets.
  b.extensions = {"png", "jpg"};
  EXPECT_FALSE(plugin::inspector_spec_eq(a, b));
  plugin::PreviewSpec p{{"psd"}, std::nullopt, "v.html"};
  plugin::PreviewSpec q = p;
  EXPECT_TRUE(plugin::preview_spec_eq(p, q));
  // An empty string is a present value, so it must differ from the absent thumbnail in p. Treating
  // both as "nothing" would hide such a change.
  q.thumbnail = "";
  EXPECT_FALSE(plugin::preview_spec_eq(p, q));
}

}  // namespace
}  // namespace marlun
