// The ingest commands as the page calls them: the state they need, the
// settings round trip, the scan's errors and the reveal allow-list.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/commands/ingest/ingest_commands.hpp"
#include "app/commands/ingest/ingest_state.hpp"
#include "platform/desktop/open.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::TestApp;
using marlun::testing::write_file;

// The members' order matters: tmp is declared before test, so the folder is made before the
// application and removed after it. The constructor body registers the ingest state once both
// exist; without it the commands answer "ingest not ready". The state pointer refers to the
// registered object and is for use while test lives.
struct IngestApp {
  explicit IngestApp(Services services = {}) : test(std::move(services)) {
    state = &test.app.states().manage(std::make_shared<IngestState>(tmp / "ingest"));
  }
  TempDir tmp;
  TestApp test;
  IngestState* state = nullptr;
};

TEST(IngestCalls, EveryCommandNeedsTheState) {
  TestApp test;
  EXPECT_EQ(test.call("ingest_get_settings"), "err \"ingest not ready\"");
  EXPECT_EQ(test.call("ingest_reveal", R"({"path":"/x"})"), "err \"ingest not ready\"");
  EXPECT_EQ(test.call("ingest_scan_card", R"({"root":"/x"})"), "err \"ingest not ready\"");
  // A bad argument is reported before the missing state.
  const std::string bad = test.call("ingest_set_settings", R"({"settings":{"lockStars":256}})");
  // Only the start is compared, as the text after it gives the reason. The value 256 is refused,
  // while 9 is stored in the next test.
  EXPECT_TRUE(bad.starts_with("err \"invalid args `settings` for command `ingest_set_settings`")) << bad;
}

TEST(IngestCalls, SettingsAreStoredWholeAndAnsweredCompactly) {
  IngestApp w;
  const std::string defaults = w.test.call("ingest_get_settings");
  EXPECT_TRUE(defaults.starts_with(R"(ok {"dests":[],"folderTemplate":"{showdate}_{show}/{camera}",)")) << defaults;
  EXPECT_FALSE(fs::exists(w.tmp / "ingest"));  // reading makes nothing
  // Each field tests one rule: spaces in studio are kept, 0 and 9 are accepted, clockOffsets come
  // back sorted by key, and the unknown key x is dropped.
  EXPECT_EQ(w.test.call("ingest_set_settings",
                        R"({"settings":{"lockStars":9,"gapMin":0,"studio":" S ","clockOffsets":{"b":2,"a":1},"x":1}})"),
            "ok null");
  const std::string got = w.test.call("ingest_get_settings");
  EXPECT_NE(got.find(R"("studio":" S ")"), std::string::npos) << got;
  EXPECT_NE(got.find(R"("lockStars":9,"splitSegments":false,"gapMin":0,"clockOffsets":{"a":1,"b":2})"),
            std::string::npos)
      << got;
  EXPECT_EQ(got.find("\"x\""), std::string::npos);
  // The next store replaces, it does not merge.
  EXPECT_EQ(w.test.call("ingest_set_settings", R"({"settings":{}})"), "ok null");
  // Storing an empty object equals the defaults, so a field left out takes its default and not the
  // value stored before.
  EXPECT_EQ(w.test.call("ingest_get_settings"), defaults);
  // Covers null and wrong types, a null inside a text field, 4294967296 (2 to the power 32, one
  // past an unsigned 32-bit number), a fraction, a segment with only a name, and no settings at
  // all.
  for (const char* bad : {R"({"settings":null})", R"({"settings":"x"})", R"({"settings":{"studio":null}})",
                          R"({"settings":{"gapMin":4294967296}})", R"({"settings":{"lockStars":2.5}})",
                          R"({"settings":{"showSegments":{"s":[{"name":"a"}]}}})", R"({})"}) {
    EXPECT_TRUE(w.test.call("ingest_set_settings", bad).starts_with("err \"invalid args `settings`")) << bad;
  }
  // The refused calls must have left the stored settings as they were.
  EXPECT_EQ(w.test.call("ingest_get_settings"), defaults);
}

TEST(IngestCalls, ScanErrorsNameTheRoot) {
  IngestApp w;
  write_file(w.tmp / "file", "x");
  EXPECT_EQ(w.test.call("ingest_scan_card", R"({"root":")" + (w.tmp / "file").string() + R"("})"),
            "err \"" + (w.tmp / "file").string() + ": not a folder\"");
  EXPECT_EQ(w.test.call("ingest_scan_card", R"({"root":")" + (w.tmp / "none").string() + R"("})"),
            "err \"" + (w.tmp / "none").string() + ": No such file or directory (os error 2)\"");
  // No scan of this root has run, and analysis works from an earlier scan. The answer says that
  // the card has not been read yet.
  EXPECT_EQ(w.test.call("ingest_analyze", R"({"root":"/m/c","clockOffsetS":0,"gapMin":1,"show":""})"),
            "err \"Thẻ chưa được đọc\"");
}

TEST(IngestCalls, RevealShowsOnlyPathsOfFinishedRuns) {
  Services services;
  auto opener = std::make_shared<platform::RecordingOpener>();
  // The test keeps its own pointer to the opener, because services is moved into the fixture and
  // the recorded requests are read later.
  services.opener = opener;
  IngestApp w(std::move(services));
  EXPECT_EQ(w.test.call("ingest_reveal", R"({"path":"/d/show"})"), "err \"Đường dẫn không thuộc lượt chép thẻ\"");
  // Fills the allow-list directly, in place of a finished copy run.
  w.state->revealable_paths.with([](PathSet& p) {
    p.insert("/d/show");
    p.insert("/d/show/report.html");
  });
  // The doubled and trailing slashes still match "/d/show", so paths are compared after tidying
  // and not as raw text.
  EXPECT_EQ(w.test.call("ingest_reveal", R"({"path":"/d//show/"})"), "ok null");
  EXPECT_EQ(w.test.call("ingest_reveal", R"({"path":"/d/show/report.html","open":true})"), "ok null");
  EXPECT_EQ(w.test.call("ingest_reveal", R"({"path":"/d/show","open":null})"), "ok null");
  // Membership is exact: another letter case, the parent folder, and a file inside an allowed
  // folder are each refused.
  for (const char* refused : {"/d/Show", "/d", "/d/show/other.jpg"})
    EXPECT_EQ(w.test.call("ingest_reveal", std::string(R"({"path":")") + refused + "\"}"),
              "err \"Đường dẫn không thuộc lượt chép thẻ\"")
        << refused;
  // Three allowed calls made three requests, so the refused ones never reached the opener. Only
  // "open":true opens; null or a missing field reveals.
  ASSERT_EQ(opener->requests.size(), 3u);
  EXPECT_EQ(opener->requests[0].kind, "reveal");
  EXPECT_EQ(opener->requests[1].kind, "open");
  EXPECT_EQ(opener->requests[2].kind, "reveal");
  opener->fail_with = "no bus";
  EXPECT_EQ(w.test.call("ingest_reveal", R"({"path":"/d/show"})"), "err \"file-manager: no bus\"");
  EXPECT_EQ(w.test.call("ingest_reveal", R"({"path":"/d/show","open":true})"), "err \"file-manager: no bus\"");
}

}  // namespace
}  // namespace marlun::app
