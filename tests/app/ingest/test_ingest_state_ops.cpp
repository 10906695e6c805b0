// The card eject's three answers with the commands it runs, the paths that
// IngestState accepts for a card's library ids, and its path-keyed
// collections.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/ingest/card_commands.hpp"
#include "app/commands/ingest/ingest_commands.hpp"
#include "app/commands/ingest/ingest_state.hpp"
#include "platform/os/spawn.hpp"
#include "platform/os/volumes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::write_file;
using platform::CapturedRun;
using Argv = std::vector<std::string>;

// `answers` are handed out in order, one for each program started; a run without an answer left
// counts as a success, as the first case shows. `started` must match exactly, so it also proves
// which commands were not run.
struct EjectCase {
  const char* name;
  std::string root;
  std::vector<std::expected<CapturedRun, std::string>> answers;
  EjectOutcome want;
  std::vector<Argv> started;
};

// The outcome has three forms: ejected, failed with a reason, and empty for a path that is no card
// at all. Power-off comes after a successful unmount, so a busy card stops at the first command.
TEST(CardEject, UnmountsThenPowersOffOnlyCardMounts) {
  const Argv unmount = {"udisksctl", "unmount", "-b", "/dev/sdz1"};
  const Argv power_off = {"udisksctl", "power-off", "-b", "/dev/sdz1"};
  // A failed program's stderr becomes the reason with the blanks around it trimmed, and a program
  // that can't be started gives its start error instead. A folder under a card root that isn't
  // mounted fails with a reason, while a path outside the card roots gives the empty outcome;
  // neither starts a command.
  const std::vector<EjectCase> cases = {
      {"ejected", "/media/u/CARD", {}, {true, std::nullopt}, {unmount, power_off}},
      {"trailing separator", "/media/u/CARD/", {}, {true, std::nullopt}, {unmount, power_off}},
      {"busy",
       "/media/u/CARD",
       {CapturedRun{1, "", "  Error unmounting: target is busy\n"}},
       {false, "Error unmounting: target is busy"},
       {unmount}},
      {"power-off fails",
       "/media/u/CARD",
       {CapturedRun{0, "", ""}, CapturedRun{2, "", "no power"}},
       {false, "no power"},
       {unmount, power_off}},
      {"tool missing",
       "/media/u/CARD",
       {std::unexpected(std::string("No such file or directory (os error 2)"))},
       {false, "No such file or directory (os error 2)"},
       {unmount}},
      {"card folder that is not mounted", "/media/u/GONE", {}, {false, "not a mounted card"}, {}},
      {"not in a card folder", "/home/u/CARD", {}, {}, {}},
      {"no parent", "/", {}, {}, {}},
  };
  for (const EjectCase& c : cases) {
    auto volumes = std::make_shared<platform::FakeVolumeProvider>();
    platform::VolumeFacts facts;
    facts.kind = platform::VolumeKind::Removable;
    facts.mount_point = "/media/u/CARD";
    facts.source = "/dev/sdz1";
    volumes->mount(facts);
    // Also mounted, and with the same removable facts, so that /home/u/CARD is turned away because
    // its parent is not among places.roots and not for want of a mount.
    facts.mount_point = "/home/u/CARD";
    volumes->mount(facts);
    auto runner = std::make_shared<platform::FakeProgramRunner>();
    runner->answers = c.answers;
    ingest::CardPlaces places;
    places.roots = {"/media/u"};
    places.volumes = volumes;
    places.runner = runner;
    EXPECT_EQ(eject_card_outcome(c.root, places), c.want) << c.name;
    EXPECT_EQ(runner->started, c.started) << c.name;
  }
}

// Plain std::filesystem paths compare "/d/show/" and "/d/show" as different, so both collections
// must bring such spellings to one key. Letter case still counts.
TEST(IngestStateCollections, PathsAndScansAreKeyedByComponents) {
  PathSet set;
  EXPECT_TRUE(set.insert("/d/show/"));
  EXPECT_FALSE(set.insert("/d//show"));
  EXPECT_TRUE(set.contains("/d/./show"));
  EXPECT_FALSE(set.contains("/d/Show"));
  EXPECT_FALSE(set.contains("/d"));
  set.erase("/d/show/.");
  EXPECT_TRUE(set.empty());

  CardCache cache;
  ingest::CardScan scan;
  scan.root = "/media/u/C";
  // put() returns a number for this very scan, and a second put under the same root returns
  // another one.
  const std::uint64_t first = cache.put(scan);
  ASSERT_NE(cache.find("/media/u/C/"), nullptr);
  scan.label = "newer";
  const std::uint64_t second = cache.put(scan);
  EXPECT_NE(first, second);
  ingest::CardScan stale = scan;
  stale.label = "stale";
  // Work that began on the first scan holds its number, and the refusal keeps its late result from
  // overwriting the newer scan. With the current number the same replacement goes through.
  EXPECT_FALSE(cache.replace_if_current("/media/u/C", first, stale));
  EXPECT_EQ(cache.find("/media/u/C")->scan.label, "newer");
  EXPECT_TRUE(cache.replace_if_current("/media/u/C", second, stale));
  EXPECT_EQ(cache.any()->scan.label, "stale");
}

// Cards scanned one after another through a day: the oldest scans go once
// the budget is passed, the newest always stays, even alone above it.
TEST(IngestStateCollections, CardScansKeepToTheirBudget) {
  // The numbers start at 100000, so the file names are equally long and two scans with the same
  // file count weigh about the same.
  const auto card = [](int n, std::size_t files) {
    ingest::CardScan scan;
    scan.root = "/media/u/CARD" + std::to_string(n);
    for (std::size_t i = 0; i < files; ++i)
      scan.files.push_back(
          {.rel = "DCIM/100CANON/IMG_" + std::to_string(100000 + i) + ".CR3", .camera = "Canon EOS R5"});
    return scan;
  };
  // The budget is measured from a sample scan instead of written as a number, so it follows
  // changes in the size of the structs.
  const std::uint64_t one = CardCache::scan_bytes(card(0, 2000));
  CardCache cache(3 * one);
  for (int n = 1; n <= 10; ++n) {
    cache.put(card(n, 2000));
    EXPECT_LE(cache.bytes(), 3 * one) << "after card " << n;
  }
  // With room for three scans, ten puts leave cards 8, 9 and 10, and the seven older ones are
  // gone.
  for (int n = 8; n <= 10; ++n) EXPECT_NE(cache.find("/media/u/CARD" + std::to_string(n)), nullptr) << n;
  for (int n = 1; n <= 7; ++n) EXPECT_EQ(cache.find("/media/u/CARD" + std::to_string(n)), nullptr) << n;

  // A card scanned again counts once; a card larger than the whole budget stays alone.
  cache.put(card(10, 2000));
  EXPECT_LE(cache.bytes(), 3 * one);
  // 8000 files weigh more than the budget of about 6000. Everything older goes, yet the scan just
  // added stays, so bytes() may exceed the budget when a single scan is left.
  cache.put(card(11, 8000));
  EXPECT_NE(cache.find("/media/u/CARD11"), nullptr);
  EXPECT_EQ(cache.find("/media/u/CARD10"), nullptr);
  EXPECT_EQ(cache.bytes(), CardCache::scan_bytes(cache.find("/media/u/CARD11")->scan));
}

// Works on real files in a temporary folder, because paths of a running job are checked against
// the disk. The state starts with no job and no run; a test adds one with run_job() or
// finish_run().
class LibraryIdPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    dest = tmp / "dest";
    write_file(dest / "show/a.jpg", "a");
    write_file(dest / "show/b.jpg", "b");
    write_file(tmp / "second/show/a.jpg", "a");
    fs::create_directories(dest / "show/sub");
  }
  // The order of dests matters: the first is the one whose files are accepted, and the second
  // holds a copy of a.jpg to show that it is not.
  void run_job() {
    RunningIngest job;
    job.root = "/media/u/C";
    job.dests = {dest.string(), (tmp / "second").string()};
    state.running_jobs.with([&](auto& jobs) { jobs.emplace(job.root, job); });
  }
  // Records the paths without touching the disk, so a finished run may list files that don't
  // exist.
  void finish_run(std::vector<fs::path> copied) {
    IngestedRun run;
    for (const fs::path& p : copied) run.copied.insert(p);
    state.last_runs.with([&](auto& runs) { runs.insert_or_assign("/media/u/C", std::move(run)); });
  }
  // Without a list the call asks for all the copies of the last run; with one it filters the given
  // paths and returns those accepted.
  std::vector<std::string> kept(std::optional<std::vector<std::string>> paths, std::string root = "/media/u/C") {
    return ingest_paths_to_map(state, LibraryIdsArgs{std::move(root), std::move(paths)});
  }
  TempDir tmp;
  fs::path dest;
  // Must stay below tmp: members are initialised in the order of declaration, and this one is
  // built from a path inside tmp.
  IngestState state{tmp / "ingest"};
};

TEST_F(LibraryIdPaths, NoRunAndNoPathsGiveNothing) {
  EXPECT_TRUE(kept(std::nullopt).empty());
  EXPECT_TRUE(kept(std::vector<std::string>{}).empty());
}

TEST_F(LibraryIdPaths, FinishedRunGivesItsCopiesInPathOrder) {
  // show-2/c.jpg is not on disk and is still returned, since a finished run is answered from its
  // record.
  finish_run({dest / "show/b.jpg", dest / "show/a.jpg", dest / "show-2/c.jpg"});
  const std::string d = dest.string();
  // The order goes by path components, so "show" comes before "show-2". Sorted as plain text,
  // "/show-2/c.jpg" would come first, because '-' is below '/'.
  EXPECT_EQ(kept(std::nullopt), (std::vector<std::string>{d + "/show/a.jpg", d + "/show/b.jpg", d + "/show-2/c.jpg"}));
  EXPECT_TRUE(kept(std::nullopt, "/media/u/C/").empty());  // root texts compare exactly
  // Paths are matched by components but returned as the caller wrote them, double slash included.
  // The spelling with a capital S is another path and is dropped.
  EXPECT_EQ(kept(std::vector<std::string>{d + "//show/a.jpg", d + "/Show/a.jpg", "/etc/passwd"}),
            std::vector<std::string>{d + "//show/a.jpg"});
}

TEST_F(LibraryIdPaths, RunningJobAcceptsOnlyFilesInsideItsFirstDestination) {
  run_job();
  const std::string d = dest.string();
  const std::vector<std::string> asked = {
      d + "/show/a.jpg",                     // kept
      (tmp / "second/show/a.jpg").string(),  // the second destination
      d + "/show/../show/b.jpg",             // "..", though it resolves inside
      d + "/show/sub",                       // a folder
      d + "/show/missing.jpg",               // not there
      "/etc/hostname",                       // outside
  };
  EXPECT_EQ(kept(asked), std::vector<std::string>{d + "/show/a.jpg"});
  // The file itself is acceptable, but no job runs under this root.
  EXPECT_FALSE(running_job_accepts_path(state, "/media/u/other", d + "/show/a.jpg"));
}

// The path is resolved before the prefix test: a link inside the destination
// that leads out of it, to a file or through a folder, is no ingested file.
TEST_F(LibraryIdPaths, LinksOutOfTheDestinationAreRefused) {
  write_file(tmp / "outside/x.jpg", "x");
  fs::create_symlink(tmp / "outside/x.jpg", dest / "show/link.jpg");
  // out/x.jpg starts with the destination's path and is a regular file once followed, so a
  // comparison of the text alone would accept it.
  fs::create_directory_symlink(tmp / "outside", dest / "show/out");
  // Leads to a file inside the destination and is refused all the same, so resolving to a place
  // inside is not enough for a link.
  fs::create_symlink(dest / "show/a.jpg", dest / "show/inner.jpg");
  run_job();
  const std::string d = dest.string();
  EXPECT_EQ(kept(std::vector<std::string>{d + "/show/link.jpg", d + "/show/out/x.jpg", d + "/show/inner.jpg",
                                          d + "/show/b.jpg"}),
            std::vector<std::string>{d + "/show/b.jpg"});
}

}  // namespace
}  // namespace marlun::app
