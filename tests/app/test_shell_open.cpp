/*
 * Checks how the application hands links and files to the desktop, plans exports, limits which
 * paths may be revealed and answers menu and tray events. Plain functions are tested with tables
 * of inputs, while commands go by name through a headless application backed by a real library
 * database and a temporary folder. The desktop is replaced by recorders: an opener that lists its
 * requests and a window control that logs its calls. A refusal is therefore checked twice in many
 * tests, by its error text and by the recorder having gained nothing.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/assembly/headless_app.hpp"
#include "app/commands/items/export_plan.hpp"
#include "app/commands/shell/job_results.hpp"
#include "app/commands/shell/open_reveal.hpp"
#include "app/commands/shell/tray_menu.hpp"
#include "app/runtime/state.hpp"
#include "core/database/library_db.hpp"
#include "platform/desktop/open.hpp"
#include "platform/shell/windows.hpp"
#include "tests/app/answers.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::TestLibrary;
using marlun::testing::write_file;

using marlun::testing::err;
using marlun::testing::ok;

// ---- Addresses and file types ----

TEST(OpenableUrl, AcceptsOnlyPlainHttpLinks) {
  const std::pair<std::string, bool> cases[] = {
      {"https://example.com/a?b=c", true},
      {"HTTPS://example.com", true},
      {"Http://x", true},
      {"http://", true},
      {"ftp://example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"http:/example.com", false},
      {"https://exa mple.com", false},
      {"https://example.com/\t", false},
      {"https://example.com/\n", false},
      {"https://example.com/\xc2\xa0", false},      // no-break space
      {"https://example.com/\xe3\x80\x80", false},  // ideographic space
      {"https://example.com/\xc2\x85", false},      // C1 control
      {"https://example.com/\x7f", false},
      {" https://example.com", false},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(is_openable_url(url), want) << url;
  const std::string head = "https://e.com/";
  // The limit is 4096 bytes for the whole link, not for the part after the host. The head has 14
  // bytes, so 4082 letters reach exactly 4096 and pass, and one more is refused.
  EXPECT_TRUE(is_openable_url(head + std::string(4096 - head.size(), 'a')));
  EXPECT_FALSE(is_openable_url(head + std::string(4097 - head.size(), 'a')));
}

TEST(OpenDefault, ExtensionRules) {
  // The result separates "no extension" from "empty extension": a leading dot alone, as in
  // ".hidden", gives nullopt, while the trailing dot of "name." gives an empty string. Otherwise
  // the part after the last dot is returned in lower case, so "a.b.JPeG" gives "jpeg".
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/p/IMG_1.CR3", "cr3"},     {"/p/a.b.JPeG", "jpeg"}, {"/p/notes.txt", "txt"}, {"/p/.hidden", std::nullopt},
      {"/p/README", std::nullopt}, {"/p/..", std::nullopt}, {"/p/name.", ""},        {"/p/", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(open_default_extension(path), want) << path;
  EXPECT_TRUE(is_default_openable_extension("cr3"));
  EXPECT_TRUE(is_default_openable_extension("woff2"));
  // Having an extension is not enough: "txt" is extracted above but is not on the list of types
  // that may be opened, and neither is the empty extension that "name." yields.
  EXPECT_FALSE(is_default_openable_extension("txt"));
  EXPECT_FALSE(is_default_openable_extension(""));
}

// ---- Commands through the headless application ----

class OpenRevealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::internal::CaptureStderr();
    // The session exists only once start() has succeeded, and db(), key() and insert_folder() all
    // go through it. This must therefore come before the folder row is inserted, and a failure
    // here ends the set-up at once.
    auto r = app_.start(SetupOptions{tmp_ / "data"});
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.has_value()) << r.error();
    photos_ = tmp_ / "photos";
    fs::create_directories(photos_ / "sub");
    folder_ = insert_folder(photos_.string());
  }
  // Static because it runs in the initializer of app_, while the fixture is still being built. It
  // can use only what it is given, not other members.
  static Services with_opener(std::shared_ptr<platform::Opener> opener) {
    Services s;
    s.opener = std::move(opener);
    // Items here are set up missing or locked by hand; a scan of the folder
    // once the volume loop sees it would put them right under the test.
    s.scanning.run_folder_scan = [](Application&, const SessionHandle&, std::int64_t) {};
    return s;
  }

  LibraryDb& db() { return app_.app().app_state()->session()->db(); }
  std::string key() { return app_.app().app_state()->session()->key(); }

  // The row id is read inside the same write callback as the insert, so it belongs to this row. A
  // failed write marks the test as failed but does not stop it, and 0 is returned.
  std::int64_t insert_folder(const std::string& path) {
    auto id = db().write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,?,0)", path, path));
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : 0;
  }
  // The two flags are independent, so a test can have a file without a usable row state or a row
  // without its file. on_disk decides whether the file is written, and missing only sets the
  // column in the row.
  std::int64_t add_item(const std::string& rel, bool on_disk = true, bool missing = false) {
    if (on_disk) write_file(photos_ / rel, "x");
    // Keeps the letter case and drops the dot before storing, so "IMG_1.CR3" is stored with "CR3".
    // Names such as "README" and ".hidden" have no extension here and store an empty string, which
    // is why substr(1) is guarded.
    const std::string ext = fs::path(rel).extension().string();
    auto id = db().write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY(c.execute(
          "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key,missing) "
          "VALUES(?,?,?,?,1,1000,0,?,?)",
          folder_, rel, fs::path(rel).filename().string(), ext.empty() ? "" : ext.substr(1), rel, missing ? 1 : 0));
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : 0;
  }
  // Puts the items in a virtual folder and gives that folder a lock row with unlocked set to 0.
  // All the rows are written in one callback. The assertion at the end leaves only this helper,
  // not the test that called it.
  void lock_items(const std::vector<std::int64_t>& ids) {
    auto r = db().write([&](db::Connection& c) -> Status {
      TRY_VOID(c.execute("INSERT INTO vfolders(name,created_ms) VALUES('Secret',0)"));
      const std::int64_t v = c.last_insert_rowid();
      for (auto id : ids) TRY_VOID(c.execute("INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(?,?)", v, id));
      TRY_VOID(c.execute("INSERT INTO vfolder_locks(vfolder_id,hash,hint,unlocked) VALUES(?,'h','',0)", v));
      return {};
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  Answer call(std::string name, json::Object args = {}) {
    return app_.call(std::move(name), json::Value(std::move(args)));
  }

  TempDir tmp_;
  fs::path photos_;
  std::int64_t folder_ = 0;
  // Must be declared before app_, whose initializer copies this pointer into the services. The
  // test keeps its own share, so it can read the requests and set a failure while the application
  // uses the same object.
  std::shared_ptr<platform::RecordingOpener> opener_ = std::make_shared<platform::RecordingOpener>();
  HeadlessApp app_{{}, {}, with_opener(opener_)};
};

TEST_F(OpenRevealTest, OpenUrlPassesQuotesEscaped) {
  // A successful command answers with JSON null. The quotes reach the opener as %22, and the rest
  // of the link is unchanged.
  EXPECT_EQ(ok(call("open_url", {{"url", R"(https://x.com/?q="a")"}})), "null");
  ASSERT_EQ(opener_->requests.size(), 1u);
  EXPECT_EQ(opener_->requests[0], (platform::RecordingOpener::Request{"url", "https://x.com/?q=%22a%22"}));
  EXPECT_EQ(err(call("open_url", {{"url", "file:///etc/passwd"}})), "Chỉ mở được link http/https");
  // Still one request, so the refused link never reached the opener.
  EXPECT_EQ(opener_->requests.size(), 1u);
}

TEST_F(OpenRevealTest, RevealPathOnlyInsideSourceFolders) {
  write_file(photos_ / "sub" / "a.jpg", "x");
  write_file(tmp_ / "outside.jpg", "x");
  // A sibling whose name begins with the source folder's name. A plain text prefix test would take
  // "photos2" as being inside "photos".
  fs::create_directories(tmp_ / "photos2");
  write_file(tmp_ / "photos2" / "b.jpg", "x");

  // The opener must get the resolved path: "sub/../sub/a.jpg" is requested as "sub/a.jpg".
  EXPECT_EQ(ok(call("reveal_path", {{"path", (photos_ / "sub" / ".." / "sub" / "a.jpg").string()}})), "null");
  ASSERT_EQ(opener_->requests.size(), 1u);
  EXPECT_EQ(opener_->requests[0], (platform::RecordingOpener::Request{"reveal", (photos_ / "sub" / "a.jpg").string()}));
  EXPECT_EQ(err(call("reveal_path", {{"path", (tmp_ / "outside.jpg").string()}})), "Đường dẫn không thuộc kho ảnh");
  EXPECT_EQ(err(call("reveal_path", {{"path", (tmp_ / "photos2" / "b.jpg").string()}})),
            "Đường dẫn không thuộc kho ảnh");
  // A path written with ".." that leaves the folder is judged by where it leads.
  EXPECT_EQ(err(call("reveal_path", {{"path", (photos_ / ".." / "outside.jpg").string()}})),
            "Đường dẫn không thuộc kho ảnh");
  // This path lies inside the source folder, so it passes the membership rule and fails only
  // because there is no such file. The error therefore names the path instead of saying that it is
  // outside the library.
  const std::string gone = (photos_ / "gone.jpg").string();
  EXPECT_EQ(err(call("reveal_path", {{"path", gone}})), gone + ": No such file or directory (os error 2)");
  EXPECT_EQ(opener_->requests.size(), 1u);
}

TEST_F(OpenRevealTest, OpenDefaultOpensOnlyKnownTypes) {
  // All four files exist on disk, so the refusals below come from the file type and not from an
  // absent file.
  const auto raw = add_item("IMG_1.CR3");
  const auto txt = add_item("notes.txt");
  const auto hidden = add_item(".hidden");
  const auto plain = add_item("README");
  EXPECT_EQ(ok(call("open_default", {{"lib", key()}, {"id", raw}})), "null");
  ASSERT_EQ(opener_->requests.size(), 1u);
  // The stored extension is upper case and is still accepted, and the path is passed on with its
  // case kept.
  EXPECT_EQ(opener_->requests[0], (platform::RecordingOpener::Request{"open", (photos_ / "IMG_1.CR3").string()}));
  // These calls carry no "lib" and still get as far as the type check, so the library key is
  // optional. A file without an extension gets the same answer as one with an unlisted extension.
  for (auto id : {txt, hidden, plain}) EXPECT_EQ(err(call("open_default", {{"id", id}})), "Không mở loại file này");
  EXPECT_EQ(err(call("open_default", {{"lib", "0000000000000000"}, {"id", raw}})), "Kho ảnh vừa đổi, thao tác bị huỷ");
  EXPECT_EQ(opener_->requests.size(), 1u);
}

TEST_F(OpenRevealTest, RevealItemChecksLibraryLockAndFile) {
  const auto shown = add_item("sub/x.jpg");
  const auto locked = add_item("y.jpg");
  // The row says the item is present, but no file is written, so the last check has to look at the
  // disk.
  const auto offline = add_item("z.jpg", false);
  lock_items({locked});
  EXPECT_EQ(ok(call("reveal_in_finder", {{"id", shown}})), "null");
  EXPECT_EQ(opener_->requests.back(),
            (platform::RecordingOpener::Request{"reveal", (photos_ / "sub" / "x.jpg").string()}));
  // The item itself could be revealed, as the call above shows, so the refusal comes from the
  // library key alone.
  EXPECT_EQ(err(call("reveal_in_finder", {{"lib", "ffffffffffffffff"}, {"id", shown}})),
            "Kho ảnh vừa đổi, thao tác bị huỷ");
  // A locked item gets the same answer as the unknown id 999 below, so the reply does not give
  // away that it exists.
  EXPECT_EQ(err(call("reveal_in_finder", {{"id", locked}})), "không tìm thấy ảnh");
  EXPECT_EQ(err(call("reveal_in_finder", {{"id", 999}})), "không tìm thấy ảnh");
  EXPECT_EQ(err(call("reveal_in_finder", {{"id", offline}})),
            "Không thấy file " + (photos_ / "z.jpg").string() + " (ổ chưa gắn?)");
  // Set last, because the successful reveal above needs a working opener. The same item now fails,
  // and the opener's message comes back behind a "file-manager: " prefix.
  opener_->fail_with = "no file manager";
  EXPECT_EQ(err(call("reveal_in_finder", {{"id", shown}})), "file-manager: no file manager");
}

TEST_F(OpenRevealTest, OpenWithNeverStartsAnything) {
  // No item is added in this test, yet the answer concerns the application and not the id. It is
  // the same with and without a library key.
  EXPECT_EQ(err(call("open_with", {{"lib", key()}, {"ids", json::Array{1}}, {"app", "gimp"}})), "App chưa được cài");
  EXPECT_EQ(err(call("open_with", {{"ids", json::Array{1}}, {"app", "gimp"}})), "App chưa được cài");
  EXPECT_TRUE(opener_->requests.empty());
}

// ---- Export planning ----

TEST(PathWithinAny, ComparesWholeComponents) {
  // The empty root must match nothing: if it matched everything, "/data" would be accepted. The
  // last root ends in a slash and has to work like one without it.
  const std::vector<std::string> roots{"", "/data/Photos", "/srv/share/"};
  // Comparison goes component by component and heeds letter case. "/data//Photos/./x" counts as
  // data, Photos, x and so lies under the second root, while "/data/Photos2" differs in its second
  // component.
  const std::pair<std::string, bool> cases[] = {
      {"/data/Photos", true},      {"/data/Photos/", true}, {"/data/Photos/2024/a", true},
      {"/data/Photos2", false},    {"/data/photos", false}, {"/data", false},
      {"/srv/share/x", true},      {"/srv/share", true},    {"/srv/shared", false},
      {"/data//Photos/./x", true},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(path_within_any(path, roots), want) << path;
}

TEST_F(OpenRevealTest, ExportDestinationMustBeAFolderOutsideTheSources) {
  write_file(tmp_ / "file.txt", "x");
  fs::create_directories(tmp_ / "photos2");
  fs::create_directories(tmp_ / "out");
  // A regular file is treated like a path that does not exist, since neither is a folder.
  EXPECT_EQ(check_export_destination(db(), tmp_ / "file.txt").error(), "destination folder does not exist");
  EXPECT_EQ(check_export_destination(db(), tmp_ / "nope").error(), "destination folder does not exist");
  EXPECT_EQ(check_export_destination(db(), photos_).error(), "dest-in-source");
  EXPECT_EQ(check_export_destination(db(), photos_ / "sub").error(), "dest-in-source");
  // Sharing the beginning of its name with the source folder "photos" does not make this folder
  // part of it.
  EXPECT_EQ(check_export_destination(db(), tmp_ / "photos2"), tmp_ / "photos2");
  // The accepted destination comes back normalized: "out/../out" is returned as "out".
  EXPECT_EQ(check_export_destination(db(), tmp_ / "out" / ".." / "out"), tmp_ / "out");
}

TEST_F(OpenRevealTest, PlanReportsSkippedItemsInRequestOrder) {
  const auto a = add_item("IMG_5.CR3");
  const auto b = add_item("b.jpg");
  // The file is there but the row is marked missing, so the plan has to go by the row to skip it.
  const auto c = add_item("c.jpg", true, true);
  const auto d = add_item("d.jpg");
  lock_items({b});
  records::ExportOptions options;
  // Set so that the expected names also show that a rename pattern takes precedence over the
  // options' file name. The plan with a blank pattern further down gets "fixed" instead.
  options.file_name = "fixed";
  std::vector<std::tuple<std::string, std::string, std::uint32_t>> expanded;
  // Ignores what the pattern means and puts the given number into the name, so each job shows
  // which number it took: stem "IMG_5" with number 1 becomes "IMG_5-1".
  RenameExpander expand = [&](std::string_view pattern, std::string_view stem, std::uint32_t n) {
    expanded.emplace_back(std::string(pattern), std::string(stem), n);
    return std::string(stem) + "-" + std::to_string(n);
  };
  // Of these five, a and d become jobs. The others give one line each, in the order of this list,
  // and an id without a row is reported as a missing file.
  const std::vector<std::int64_t> ids{a, b, c, d, 999};
  ExportPlan plan = plan_export_items(db(), ids, options, records::ExportRename{"$O", 1}, expand);
  ASSERT_EQ(plan.jobs.size(), 2u);
  EXPECT_EQ(plan.jobs[0].file_path, (photos_ / "IMG_5.CR3").string());
  EXPECT_EQ(plan.jobs[0].base_name, "IMG_5-1");
  EXPECT_EQ(plan.jobs[1].base_name, "d-2");  // the next number: skipped ones take none
  EXPECT_EQ(plan.skipped,
            (std::vector<std::string>{fmt::format("item {}: folder locked", b), fmt::format("item {}: file missing", c),
                                      "item 999: file missing"}));

  // A file the export refuses outright is an error line and takes no number either.
  const auto clip = add_item("clip.mov");
  // A returned text refuses the file and becomes the reason in the skipped list, while nullopt
  // lets it through.
  ExportRefusal refuse_movies = [](const std::string& path) -> std::optional<std::string> {
    if (path.ends_with(".mov")) return "Video can only be exported as Original";
    return std::nullopt;
  };
  // The refused clip comes first on purpose: if it used up a number, the two jobs would be named
  // with 2 and 3.
  plan = plan_export_items(db(), std::vector<std::int64_t>{clip, a, d}, options, records::ExportRename{"$O", 1}, expand,
                           refuse_movies);
  ASSERT_EQ(plan.jobs.size(), 2u);
  EXPECT_EQ(plan.jobs[0].base_name, "IMG_5-1");
  EXPECT_EQ(plan.jobs[1].base_name, "d-2");
  EXPECT_EQ(plan.skipped, std::vector<std::string>{"clip.mov: Video can only be exported as Original"});

  // A pattern of spaces is no pattern: the options' file name stands.
  plan = plan_export_items(db(), std::vector<std::int64_t>{a}, options, records::ExportRename{"   ", 1}, expand);
  ASSERT_EQ(plan.jobs.size(), 1u);
  EXPECT_EQ(plan.jobs[0].base_name, "fixed");
  // A start near the top clamps instead of wrapping.
  plan = plan_export_items(db(), std::vector<std::int64_t>{a, d}, options, records::ExportRename{"$O", 4294967295u},
                           expand);
  EXPECT_EQ(plan.jobs[1].base_name, "d-4294967295");
}

// Covers the name an export would collide with and the name given to a preset file. The last
// literal is split in two because a hexadecimal escape takes every hex digit after it, so an
// adjoining "b" would be read as part of the escape.
TEST(ExportTargets, ConflictAndPresetNames) {
  TempDir tmp;
  write_file(tmp / "IMG_1.jpg", "x");
  ExportJob job{"IMG_1.CR3", "/p/IMG_1.CR3", std::nullopt, {}};
  // Uses only the job's file path, so changing that one field below is enough to ask about another
  // target: "/p/IMG_2.CR3" becomes "IMG_2.jpg", which is not in the folder.
  auto name_of = [](const ExportJob& j) { return fs::path(j.file_path).stem().string() + ".jpg"; };
  EXPECT_EQ(export_target_if_exists(tmp.path(), job, name_of), "IMG_1.jpg");
  job.file_path = "/p/IMG_2.CR3";
  EXPECT_EQ(export_target_if_exists(tmp.path(), job, name_of), std::nullopt);

  constexpr auto kLr = DevelopSource::Lightroom;
  constexpr auto kC1 = DevelopSource::CaptureOne;
  // A blank name falls back to the stem of the photo, and the source picks the extension: .xmp for
  // Lightroom, .costyle for Capture One.
  EXPECT_EQ(preset_file_name("", "/p/IMG_0001.CR3", kLr), "IMG_0001.xmp");
  EXPECT_EQ(preset_file_name("  ", "/p/IMG_0001.CR3", kC1), "IMG_0001.costyle");
  EXPECT_EQ(preset_file_name(" Warm ", "/p/IMG_0001.CR3", kLr), "Warm.xmp");
  // The path has no file name to borrow, so the fixed word "Preset" is used. In the next case the
  // leading dot belongs to the stem, so ".hidden" is kept whole.
  EXPECT_EQ(preset_file_name("", "/p/", kLr), "Preset.xmp");
  EXPECT_EQ(preset_file_name("", "/p/.hidden", kLr), ".hidden.xmp");
  // Unicode white space (no-break and ideographic spaces) is trimmed too.
  EXPECT_EQ(preset_file_name("\u00a0Warm\u3000", "/p/IMG_0001.CR3", kLr), "Warm.xmp");
  EXPECT_EQ(preset_file_name("\u2003", "/p/IMG_0001.CR3", kC1), "IMG_0001.costyle");
  // A stem that is not UTF-8 comes out with the replacement character.
  EXPECT_EQ(preset_file_name("",
                             "/p/a\xff"
                             "b.CR3",
                             kLr),
            "a\uFFFDb.xmp");
}

TEST(ExportedPresets, KeepsTheNewest200) {
  TempDir tmp;
  ExportedPresets presets;
  // One more than the list holds: remembering file 200 pushes out file 0, and files 1 to 200
  // remain.
  for (int i = 0; i < 201; ++i) {
    const fs::path p = tmp / (std::to_string(i) + ".xmp");
    write_file(p, "x");
    presets.remember(p);
  }
  EXPECT_EQ(presets.snapshot().size(), 200u);
  // File 0 is still on disk, so this refusal comes from the list alone. A listed path whose file
  // is gone gets the other error, "not found", as the next removal shows.
  EXPECT_EQ(presets.check_revealable(tmp / "0.xmp").error(), "not an exported preset");
  EXPECT_EQ(presets.check_revealable(tmp / "1.xmp"), tmp / "1.xmp");
  fs::remove(tmp / "2.xmp");
  EXPECT_EQ(presets.check_revealable(tmp / "2.xmp").error(), (tmp / "2.xmp").string() + ": not found");
  // A listed path that became a folder or a link is not revealed either.
  fs::create_directory(tmp / "2.xmp");
  EXPECT_EQ(presets.check_revealable(tmp / "2.xmp").error(), (tmp / "2.xmp").string() + ": not found");
  fs::remove(tmp / "3.xmp");
  // The link points at an existing regular file. A check that followed links would accept it, so
  // the entry itself has to be examined.
  fs::create_symlink(tmp / "4.xmp", tmp / "3.xmp");
  EXPECT_EQ(presets.check_revealable(tmp / "3.xmp").error(), (tmp / "3.xmp").string() + ": not found");
  // Repeated separators name the same entry; another letter case does not.
  EXPECT_EQ(presets.check_revealable(fs::path(tmp.path().string() + "//5.xmp")),
            fs::path(tmp.path().string() + "//5.xmp"));
  EXPECT_EQ(presets.check_revealable(tmp / "5.XMP").error(), "not an exported preset");
  EXPECT_EQ(presets.check_revealable(tmp / "elsewhere.xmp").error(), "not an exported preset");
}

// ---- Job results ----

TEST(JobResults, APanicIsAnsweredWithoutItsDetail) {
  // The exception's own text must not reach the caller, so the answer is the bare word "panic"
  // whatever was thrown.
  auto r = job_panicked_result(std::make_exception_ptr(std::runtime_error("secret detail")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "panic");
}

// ---- Menu events ----

class FakeWindows final : public platform::WindowControl {
 public:
  bool window_exists(std::string_view w) override { return w == "main"; }
  bool webview_exists(std::string_view) override { return false; }
  std::vector<std::string> webview_labels() override { return labels; }
  // The broken label is tested first and gives an error instead of a yes or no, so code looking
  // for the focused webview has to cope with a failed query.
  std::expected<bool, std::string> webview_has_focus(std::string_view w) override {
    if (w == broken) return std::unexpected(std::string("gone"));
    return w == focused;
  }
  std::expected<void, std::string> evaluate_script(std::string_view w, std::string s) override {
    log.push_back("eval " + std::string(w) + " " + s);
    return {};
  }
  std::expected<void, std::string> emit_to(std::string_view w, std::string_view e, std::string_view p) override {
    log.push_back("emit " + std::string(w) + " " + std::string(e) + " " + std::string(p));
    return {};
  }
  std::expected<void, std::string> navigate(std::string_view, std::string_view) override { return {}; }
  std::expected<void, std::string> set_always_on_top(std::string_view, bool) override { return {}; }
  std::expected<void, std::string> unminimize(std::string_view w) override { return record("unminimize", w); }
  std::expected<void, std::string> show(std::string_view w) override { return record("show", w); }
  std::expected<void, std::string> focus(std::string_view w) override { return record("focus", w); }
  std::string default_icon_name() override { return {}; }

  // Logs the call and then reports failure. A caller that stopped at the first error would leave
  // one entry, so a log with unminimize, show and focus proves that it carried on.
  std::expected<void, std::string> record(const char* what, std::string_view w) {
    log.push_back(std::string(what) + " " + std::string(w));
    return std::unexpected(std::string("ignored"));  // errors are dropped
  }

  // The failing label stands before "item-4", so a search in this order has to get past the error
  // to find the focused item window.
  std::vector<std::string> labels{"main", "broken-1", "item-4"};
  // Equals none of the labels until a test sets it, which gives the case where nothing has the
  // focus.
  std::string focused;
  std::string broken = "broken-1";
  std::vector<std::string> log;
};

class MenuTest : public ::testing::Test {
 protected:
  // The application is built but never started, so these tests run without a library session. The
  // window fake is shared with the services, and page events arrive through the callback as "name
  // payload" strings.
  void SetUp() override {
    Services services;
    services.windows = windows_;
    events_ = std::make_unique<HeadlessApp>(
        [this](std::string_view n, std::string_view p) {
          page_events_.push_back(std::string(n) + " " + std::string(p));
        },
        HeadlessApp::MessageCallback{}, std::move(services));
  }
  // Runs the work queued on the shell. Tests call it before reading page_events_, whereas the
  // window log is read straight after the menu call.
  void run() { events_->shell().run_pending(); }

  std::shared_ptr<FakeWindows> windows_ = std::make_shared<FakeWindows>();
  std::vector<std::string> page_events_;
  // Declared last and so destroyed first, while the vector that its callback writes to still
  // exists.
  std::unique_ptr<HeadlessApp> events_;
};

TEST_F(MenuTest, EditingCommandsFollowTheFocus) {
  Application& app = events_->app();
  // Without a focused webview the command goes to the main window, just as when main has the
  // focus. Main receives an event for its page to handle, while another focused webview runs the
  // browser's editing command directly.
  on_menu_event(app, "edit_undo");  // nothing focused
  windows_->focused = "main";
  on_menu_event(app, "edit_redo");
  windows_->focused = "item-4";
  on_menu_event(app, "edit_undo");
  on_menu_event(app, "select_all");
  EXPECT_EQ(windows_->log, (std::vector<std::string>{
                               "emit main menu-undo null",
                               "emit main menu-redo null",
                               "eval item-4 document.execCommand('undo')",
                               "eval item-4 document.execCommand('selectAll')",
                           }));
}

TEST_F(MenuTest, PageEventsAndIgnoredIds) {
  Application& app = events_->app();
  // The first three ids become page events. The tray ids mean nothing to this handler, unknown ids
  // are dropped, and matching heeds letter case, so "ZOOM_IN" does nothing.
  for (const char* id : {"zoom_in", "ingest_open", "help_guides", "tray_show", "tray_quit", "nope", "ZOOM_IN"})
    on_menu_event(app, id);
  run();
  EXPECT_EQ(page_events_, (std::vector<std::string>{"menu-zoom 1", "ingest-open null", "menu-guides null"}));
  EXPECT_TRUE(windows_->log.empty());
  // "tray_quit" was among the ids, so an unset exit code shows that this handler did not act on
  // it.
  EXPECT_FALSE(events_->shell().exit_code());
}

TEST_F(MenuTest, TrayIconLeftClickShowsTheMainWindow) {
  Application& app = events_->app();
  on_tray_icon_event(app, platform::TrayIconEvent::RightClick);
  // Pressing the button does nothing; the window is shown on release, so one click acts once.
  on_tray_icon_event(app, platform::TrayIconEvent::LeftClickDown);
  EXPECT_TRUE(windows_->log.empty());
  on_tray_icon_event(app, platform::TrayIconEvent::LeftClickUp);
  EXPECT_EQ(windows_->log, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  // Cleared so that the three entries counted below come from the tray menu item and not from the
  // click before it.
  windows_->log.clear();
  on_tray_menu_event(app, "tray_show");
  EXPECT_EQ(windows_->log.size(), 3u);
}

}  // namespace
}  // namespace marlun::app
