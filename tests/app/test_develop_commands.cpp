/*
 * Drives the read, export and reveal commands for develop settings with JSON arguments and checks
 * the replies, mostly as exact text. A test lays photos with sidecars or Capture One settings
 * under photos_, registers them as items, and then calls by item id. Exports land in dest_,
 * outside photos_, and are read back from disk. Reveal depends on state left by earlier exports in
 * the same test, and its requests end in a recording opener instead of a file manager.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/commands/xmp/develop_commands.hpp"
#include "platform/desktop/open.hpp"
#include "tests/app/item_fixture.hpp"

namespace marlun::testing {
namespace {

namespace fs = std::filesystem;

// The reply when the call's "lib" is not the key of the open library; the tests provoke it with a
// made-up key.
constexpr const char* kGuard = R"({"err":"Kho ảnh vừa đổi, thao tác bị huỷ"})";

// Settings go in attrs as crs: attributes, and nested ones such as curves go in body. Neither is
// escaped here, so callers pass ready XML.
std::string packet(const std::string& attrs, const std::string& body = "") {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" " +
         attrs + ">" + body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// Four points, which is why the read test expects the value "4 items".
const std::string kCurve =
    "<rdf:Seq><rdf:li>0, 0</rdf:li><rdf:li>64, 60</rdf:li><rdf:li>128, 128</rdf:li><rdf:li>255, 255</rdf:li></rdf:Seq>";

// A JSON string literal of a path or text.
std::string q(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<int>(c));
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The text of a reply {"ok":"..."}.
std::string ok_text(const std::string& reply) {
  // Anchored at both ends, so an error or {"ok":null} gives an empty string. JSON escapes in the
  // captured text are not undone, so a path containing a quote or backslash would not compare
  // equal to the real one.
  static const std::regex ok(R"re(^\{"ok":"(.*)"\}$)re");
  std::smatch m;
  if (!std::regex_match(reply, m, ok)) return "";
  return m[1];
}

// Each entry is a relative path with the file's whole content, so comparing two listings shows
// files added, removed or rewritten. Timestamps are not part of it.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.insert(fs::relative(e.path(), dir).string() + ":" +
               (e.is_regular_file() ? read_file(e.path()) : std::string("<dir>")));
  return out;
}

class DevelopCommands : public ItemAppTest {
 protected:
  void SetUp() override {
    ItemAppTest::SetUp();
    // Set before start(), so the commands run with the recorder that the tests inspect through
    // opener_.
    services_.opener = opener_;
    start();
    dest_ = tmp_ / "presets";
    fs::create_directories(dest_);
  }

  // A raw photo with a sidecar of camera-raw settings.
  std::int64_t raw_with_sidecar(const std::string& stem, const std::string& attrs, const std::string& body = "") {
    // Photo and sidecar share a stem in one folder, which is how the command finds the settings:
    // IMG_0001.CR2 goes with IMG_0001.xmp.
    write_file(photos_ / (stem + ".CR2"), "raw bytes");
    write_file(photos_ / (stem + ".xmp"), packet(attrs, body));
    return add_item({stem + ".CR2", "cr2", 9, false});
  }

  std::string export_call(std::int64_t id, const std::string& name, const std::string& opts_json = "") {
    // The object is left open here, so that opts can be appended before the closing brace. An
    // empty opts_json leaves the key out altogether, which is a different call from "opts":null.
    // The text goes in unquoted, so tests can also send values of the wrong type.
    std::string args =
        fmt::format(R"({{"lib":"{}","id":{},"name":{},"dest":{})", key(), id, q(name), q(dest_.string()));
    if (!opts_json.empty()) args += ",\"opts\":" + opts_json;
    return call("export_develop_settings", args + "}");
  }

  std::string read_call(std::int64_t id) {
    return call("read_develop_settings", fmt::format(R"({{"lib":"{}","id":{}}})", key(), id));
  }

  std::shared_ptr<platform::RecordingOpener> opener_ = std::make_shared<platform::RecordingOpener>();
  // The destination export_call uses. A test may point it elsewhere between calls.
  fs::path dest_;
};

TEST_F(DevelopCommands, ReadsSidecarSettingsInGroups) {
  // CropLeft is in the sidecar but not in the expected reply, since crop settings are not listed.
  // Values keep their text, plus sign included, while the curve is given as a count of its points.
  const auto id =
      raw_with_sidecar("IMG_0001", "crs:Exposure2012=\"+0.50\" crs:Temperature=\"5500\" crs:CropLeft=\"0.1\"",
                       "<crs:ToneCurvePV2012>" + kCurve + "</crs:ToneCurvePV2012>");
  EXPECT_EQ(read_call(id),
            fmt::format(R"({{"ok":{{"source":"Lightroom","origin":{},"groups":[)"
                        R"({{"group":"Tone","items":[{{"key":"Exposure2012","value":"+0.50"}}]}},)"
                        R"({{"group":"WhiteBalance","items":[{{"key":"Temperature","value":"5500"}}]}},)"
                        R"({{"group":"Curve","items":[{{"key":"ToneCurvePV2012","value":"4 items"}}]}}]}}}})",
                        q((photos_ / "IMG_0001.xmp").string())));
}

TEST_F(DevelopCommands, ReadAnswersTable) {
  // Embedded in a JPEG: no origin.
  write_file(photos_ / "a.jpg", "\xFF\xD8" + packet("crs:Vibrance=\"5\""));
  const auto jpeg = add_item({"a.jpg", "jpg", 10, false});
  // Only a Capture One settings file.
  write_file(photos_ / "b.CR3", "raw");
  // FilmCurve has no counterpart in the expected reply: of the four settings only three are
  // reported.
  write_file(photos_ / "CaptureOne" / "Settings153" / "b.CR3.cos",
             "<SL><E K=\"Exposure\" V=\"1\"/><E K=\"WhiteBalance\" V=\"2\"/><E K=\"Saturation\" V=\"3\"/>"
             "<E K=\"FilmCurve\" V=\"4\"/></SL>");
  const auto c1 = add_item({"b.CR3", "cr3", 3, false});
  // A sidecar with nothing to list still names its source and origin, with empty groups. That
  // differs from the plain null for a photo without settings.
  const auto crop_only = raw_with_sidecar("c", "crs:CropLeft=\"0.1\" crs:CropAngle=\"2\" crs:RedEyeInfo=\"x\"");
  const auto none = add_item({"d.jpg", "jpg"});
  const auto locked = raw_with_sidecar("e", "crs:Exposure2012=\"1\"");
  // This item has a valid sidecar, yet once locked it must answer just like the unknown id 99999.
  lock_items({locked});

  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {jpeg,
       R"({"ok":{"source":"Lightroom","origin":null,"groups":[{"group":"Color","items":[{"key":"Vibrance","value":"5"}]}]}})"},
      {c1, fmt::format(R"({{"ok":{{"source":"CaptureOne","origin":{},"groups":[)"
                       R"({{"group":"Tone","items":[{{"key":"Exposure","value":"1"}}]}},)"
                       R"({{"group":"WhiteBalance","items":[{{"key":"WhiteBalance","value":"2"}}]}},)"
                       R"({{"group":"Color","items":[{{"key":"Saturation","value":"3"}}]}}]}}}})",
                       q((photos_ / "CaptureOne" / "Settings153" / "b.CR3.cos").string()))},
      {crop_only,
       fmt::format(R"({{"ok":{{"source":"Lightroom","origin":{},"groups":[]}}}})", q((photos_ / "c.xmp").string()))},
      {none, R"({"ok":null})"},
      {locked, R"({"ok":null})"},
      {99999, R"({"ok":null})"},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(read_call(id), want) << id;
  EXPECT_EQ(call("read_develop_settings", fmt::format(R"({{"lib":"0123456789abcdef","id":{}}})", jpeg)), kGuard);
  // Leaving "lib" out is accepted. Only the first six characters are compared, so this checks for
  // success and not for the content.
  EXPECT_EQ(call("read_develop_settings", fmt::format(R"({{"id":{}}})", jpeg)).substr(0, 6), R"({"ok":)");
}

TEST_F(DevelopCommands, ExportWritesAPresetWithTheChosenSections) {
  const auto id = raw_with_sidecar("IMG_0001",
                                   "crs:Exposure2012=\"+0.50\" crs:CropLeft=\"0.1\" crs:CropAngle=\"2\" "
                                   "crs:ProcessVersion=\"11.0\" crs:Sharpness=\"40\"");
  const auto photos_before = listing(photos_);
  struct Case {
    std::string opts;
    std::set<std::string> keys;
  };
  // ProcessVersion is expected in each row, even with tone off. A null or absent switch keeps its
  // default and unknown keys are ignored. The array form goes by position: the first element is
  // tone and the eighth sharpenNoise, so [false,null,...,true] drops Exposure2012 and adds
  // Sharpness. A short array leaves the remaining switches at their defaults.
  const std::vector<Case> cases = {
      {"", {"Exposure2012", "ProcessVersion"}},
      {R"({"crop":true})", {"Exposure2012", "ProcessVersion", "CropLeft"}},
      {R"({"tone":null,"sharpenNoise":true,"unknown":1})", {"Exposure2012", "ProcessVersion", "Sharpness"}},
      {R"({"tone":false,"rotation":true})", {"ProcessVersion", "CropAngle"}},
      {R"([false,null,null,null,null,null,null,true])", {"ProcessVersion", "Sharpness"}},
      {"null", {"Exposure2012", "ProcessVersion"}},
      {"[false]", {"ProcessVersion"}},
      {"[]", {"Exposure2012", "ProcessVersion"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A name of its own for each case keeps the numbering of taken names out of the expected path.
    const std::string reply = export_call(id, fmt::format("Look {}", i), cases[i].opts);
    const std::string path = ok_text(reply);
    ASSERT_EQ(path, (dest_ / fmt::format("Look {}.xmp", i)).string()) << reply;
    const std::string doc = read_file(path);
    // Checks absence as well as presence, so a section that slips in unasked fails too.
    for (const char* k : {"Exposure2012", "ProcessVersion", "CropLeft", "CropAngle", "Sharpness"})
      EXPECT_EQ(doc.find(fmt::format("crs:{}=", k)) != std::string::npos, cases[i].keys.count(k) == 1)
          << cases[i].opts << " " << k;
    EXPECT_NE(doc.find(fmt::format(">Look {}</rdf:li>", i)), std::string::npos);
    EXPECT_NE(doc.find(">Marlun</rdf:li>"), std::string::npos);
  }
  EXPECT_EQ(listing(photos_), photos_before);  // photos and sidecars untouched
}

TEST_F(DevelopCommands, ExportArgumentFailures) {
  const auto id = raw_with_sidecar("IMG_0001", "crs:Exposure2012=\"1\"");
  // Builds an array of 17 values, more than the options take. The first has no comma before it.
  std::string too_long = "[";
  for (int i = 0; i < 17; ++i) too_long += i ? ",true" : "true";
  too_long += "]";
  for (const std::string& opts : {std::string(R"({"tone":1})"), std::string(R"({"crop":"yes"})"), too_long}) {
    const std::string reply = export_call(id, "x", opts);
    EXPECT_TRUE(reply.starts_with(R"({"err":)")) << opts << " " << reply;
    if (opts == too_long) {
      EXPECT_NE(reply.find("fewer elements in array"), std::string::npos) << reply;
    }
  }
  // Bad options must be turned down before anything is written.
  EXPECT_TRUE(fs::is_empty(dest_));
}

TEST_F(DevelopCommands, ExportNamesAndNumbering) {
  const auto id = raw_with_sidecar("IMG_0001", "crs:Exposure2012=\"1\"");
  // A name of blanks only counts as no name, and the photo's stem is used. The empty name after it
  // gives the same stem, which is now taken, so " (2)" is added instead of overwriting.
  const std::string first = ok_text(export_call(id, "  \t "));
  EXPECT_EQ(first, (dest_ / "IMG_0001.xmp").string());
  const std::string second = ok_text(export_call(id, ""));
  EXPECT_EQ(second, (dest_ / "IMG_0001 (2).xmp").string());
  const std::regex uuid("crs:UUID=\"([0-9A-F-]{36})\"");
  std::smatch a, b;
  // The matches a and b point into these strings, so the texts need names and must live as long as
  // the matches are read.
  const std::string da = read_file(first), db = read_file(second);
  ASSERT_TRUE(std::regex_search(da, a, uuid));
  ASSERT_TRUE(std::regex_search(db, b, uuid));
  EXPECT_NE(a[1].str(), b[1].str());
  EXPECT_NE(da.find(">IMG_0001</rdf:li>"), std::string::npos);
  // Characters no file name may hold are replaced in the file name only.
  const std::string odd = ok_text(export_call(id, "a:b?"));
  EXPECT_EQ(odd, (dest_ / "a_b_.xmp").string());
  EXPECT_NE(read_file(odd).find(">a:b?</rdf:li>"), std::string::npos);
}

TEST_F(DevelopCommands, ExportCaptureOneStyleIntoTheSharedGroupFolder) {
  write_file(photos_ / "b.CR3", "raw");
  write_file(photos_ / "CaptureOne" / "Settings1" / "b.CR3.cos",
             "<SL><E K=\"Exposure\" V=\"1\"/><E K=\"Flip\" V=\"2\"/></SL>");
  const auto c1 = add_item({"b.CR3", "cr3", 3, false});
  const std::string style = ok_text(export_call(c1, "Warm"));
  ASSERT_EQ(style, (dest_ / "Warm.costyle").string());
  // The style keeps Exposure and leaves Flip out, though both are in the settings file.
  EXPECT_NE(read_file(style).find("\t<E K=\"Exposure\" V=\"1\" />\n"), std::string::npos);
  EXPECT_EQ(read_file(style).find("Flip"), std::string::npos);

  const auto lr = raw_with_sidecar("c", "crs:Exposure2012=\"1\"");
  // A preset already in the destination decides the group: the new one joins "Marlun Quarn"
  // instead of the default "Marlun". The upper-case extension shows that the search for presets
  // does not depend on letter case.
  write_file(dest_ / "Old.XMP",
             "<crs:Group><rdf:Alt><rdf:li xml:lang=\"x-default\">Marlun Quarn</rdf:li></rdf:Alt></crs:Group>");
  const std::string preset = ok_text(export_call(lr, "Joined"));
  EXPECT_NE(read_file(preset).find(">Marlun Quarn</rdf:li>"), std::string::npos);
}

TEST_F(DevelopCommands, ExportRefusals) {
  const auto id = raw_with_sidecar("IMG_0001", "crs:Exposure2012=\"1\"");
  const auto none = add_item({"plain.jpg", "jpg"});
  const auto locked = raw_with_sidecar("L", "crs:Exposure2012=\"1\"");
  lock_items({locked});
  // Takes the destination as a parameter, unlike export_call, because most refusals here depend on
  // it.
  const auto exp = [&](std::int64_t item, const fs::path& dest) {
    return call("export_develop_settings",
                fmt::format(R"({{"lib":"{}","id":{},"name":"n","dest":{}}})", key(), item, q(dest.string())));
  };
  EXPECT_EQ(exp(id, photos_), R"({"err":"dest-in-source"})");
  fs::create_directories(photos_ / "sub");
  EXPECT_EQ(exp(99999, photos_ / "sub"), R"({"err":"dest-in-source"})");  // before the item is looked at
  EXPECT_EQ(exp(id, tmp_ / "nowhere"), R"({"err":"destination folder does not exist"})");
  write_file(tmp_ / "afile", "x");
  EXPECT_EQ(exp(id, tmp_ / "afile"), R"({"err":"destination folder does not exist"})");
  EXPECT_EQ(exp(none, dest_), R"({"err":"no-develop"})");
  // A locked photo gets the same text as an unknown id, so the reply does not give away that it
  // exists.
  EXPECT_EQ(exp(locked, dest_), R"({"err":"không tìm thấy ảnh"})");
  EXPECT_EQ(exp(99999, dest_), R"({"err":"không tìm thấy ảnh"})");
  EXPECT_EQ(call("export_develop_settings",
                 fmt::format(R"({{"lib":"0123456789abcdef","id":{},"name":"n","dest":{}}})", id, q(dest_.string()))),
            kGuard);
  EXPECT_TRUE(fs::is_empty(dest_));
}

TEST_F(DevelopCommands, RevealOnlyWhatWasExported) {
  const auto id = raw_with_sidecar("IMG_0001", "crs:Exposure2012=\"1\"");
  const std::string path = ok_text(export_call(id, "Shown"));
  // ok_text gives an empty string for a failed export, so stop here before that is used as a path.
  ASSERT_FALSE(path.empty());
  const auto reveal = [&](const std::string& p) { return call("reveal_develop_export", "{\"path\":" + q(p) + "}"); };
  EXPECT_EQ(reveal(path), R"({"ok":null})");
  ASSERT_EQ(opener_->requests.size(), 1u);
  EXPECT_EQ(opener_->requests[0], (platform::RecordingOpener::Request{"reveal", path}));
  // Repeated separators name the same file; another letter case does not.
  const std::string doubled = dest_.string() + "//Shown.xmp";
  EXPECT_EQ(reveal(doubled), R"({"ok":null})");
  EXPECT_EQ(reveal(dest_.string() + "/shown.xmp"), R"({"err":"not an exported preset"})");
  // Existing on disk as an .xmp is not enough; the path must be one that an export returned.
  EXPECT_EQ(reveal((photos_ / "IMG_0001.xmp").string()), R"({"err":"not an exported preset"})");
  opener_->fail_with = "no file manager";
  EXPECT_EQ(reveal(path), R"({"err":"file-manager: no file manager"})");
  // Cleared so that the next error can only come from the missing file.
  opener_->fail_with.clear();
  // The deleted preset is still remembered as exported, so the reply is "not found" and not "not
  // an exported preset".
  fs::remove(path);
  EXPECT_EQ(reveal(path), "{\"err\":" + q(path + ": not found") + "}");
}

TEST_F(DevelopCommands, OnlyTheNewest200ExportsCanBeRevealed) {
  const auto id = raw_with_sidecar("IMG_0001", "crs:Exposure2012=\"1\"");
  // Each into a folder of its own, so no export has to look through the others.
  std::vector<std::string> paths;
  // Keeps the starting folder, since dest_ is moved on each pass for export_call to pick up.
  const fs::path base = dest_;
  for (int i = 0; i < 201; ++i) {
    dest_ = base / std::to_string(i);
    fs::create_directories(dest_);
    paths.push_back(ok_text(export_call(id, "Many")));
    ASSERT_EQ(paths.back(), (dest_ / "Many.xmp").string());
  }
  const auto reveal = [&](const std::string& p) { return call("reveal_develop_export", "{\"path\":" + q(p) + "}"); };
  // With 201 exports and room for 200, only the oldest, index 0, has dropped out; 1 and 200 are
  // the two ends of what remains.
  EXPECT_EQ(reveal(paths[0]), R"({"err":"not an exported preset"})");
  EXPECT_EQ(reveal(paths[1]), R"({"ok":null})");
  EXPECT_EQ(reveal(paths[200]), R"({"ok":null})");
}

TEST(DevelopExportOptsResolve, DefaultsAndGivenSwitches) {
  const DevelopPresetOptions d = app::resolve_develop_export_opts(std::nullopt);
  EXPECT_TRUE(d.tone && d.blackWhite && !d.sharpenNoise && !d.icc);
  app::DevelopExportOpts o;
  o.crop = true;
  o.tone = false;
  // Only crop and tone were given, so whiteBalance and the group must come from the defaults.
  const DevelopPresetOptions r = app::resolve_develop_export_opts(o);
  EXPECT_TRUE(r.crop);
  EXPECT_FALSE(r.tone);
  EXPECT_TRUE(r.whiteBalance);
  EXPECT_EQ(r.group, "Marlun");
}

}  // namespace
}  // namespace marlun::testing
