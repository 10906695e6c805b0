// Runs of cards as the scan found them: what the scan could not read and the
// camera's own files reach the run's copy status, its card-done report and
// its written report.

#include <sys/stat.h>

#include <functional>

#include "decode/io/decode_env.hpp"
#include "ingest/card/card_scan.hpp"
#include "tests/ingest/engine/engine_fixture.hpp"
#include "tests/support/deep_folder.hpp"
#include "tests/support/unprivileged.hpp"

namespace marlun::ingest::testing {
namespace {

namespace fs = std::filesystem;

// A way to leave part of a card unreadable; undone when the value dies.
class Unreadable {
 public:
  virtual ~Unreadable() = default;
};

// Permission bits: binding only for a user other than root.
class ClosedFolder final : public Unreadable {
 public:
  explicit ClosedFolder(const fs::path& folder) : folder_(folder) {
    marlun::testing::write_file(folder / "HIDDEN.CR3", "never listed");
    ::chmod(folder.c_str(), 0);
  }
  ~ClosedFolder() override { ::chmod(folder_.c_str(), 0755); }

 private:
  fs::path folder_;
};

// A path longer than the system opens: binding for root too.
class LongPath final : public Unreadable {
 public:
  explicit LongPath(const fs::path& folder) : deep_(folder) {}

 private:
  marlun::testing::DeepFolder deep_;
};

// Folders nested deeper than the walk goes.
class DeepNesting final : public Unreadable {
 public:
  explicit DeepNesting(const fs::path& folder) {
    fs::path at = folder;
    for (int i = 0; i <= kMaxCardFolderDepth; ++i) at /= "d";
    marlun::testing::write_file(at / "DEEP.CR3", "never listed");
  }
};

struct Way {
  const char* name;
  std::function<std::unique_ptr<Unreadable>(const fs::path& card)> make;
};

const Way kWays[] = {
    {"a folder without permissions", [](const fs::path& c) { return std::make_unique<ClosedFolder>(c / "DCIM/101"); }},
    {"a path too long to open", [](const fs::path& c) { return std::make_unique<LongPath>(c / "DCIM/999"); }},
    {"folders nested too deep", [](const fs::path& c) { return std::make_unique<DeepNesting>(c / "DCIM/998"); }},
};

// Two listed photos and a camera file that is never copied.
void fill_card(EngineFixture& f) {
  marlun::testing::write_file(f.root / "DCIM/100/IMG_0001.CR3", card_bytes(70000, 1));
  marlun::testing::write_file(f.root / "DCIM/100/IMG_0002.CR3", card_bytes(90000, 2));
  marlun::testing::write_file(f.root / "DCIM/100/INDEX.DAT", "camera's own");
}

CardScan scan_of(EngineFixture& f) {
  ::testing::internal::CaptureStderr();
  auto scan = scan_card(f.threads, f.root.string(), CardPlaces{}, decode::DecodeEnv{});
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(scan.has_value());
  return scan ? std::move(*scan) : CardScan{};
}

// Every listed file ends with two verified copies, and still the card is not
// safe: files the scan could not see were never copied. The card-done report
// of a run that makes the second copy later says the same.
TEST(ScannedCard, WhatTheScanCouldNotReadKeepsTheCardFromSafe) {
  MARLUN_RUN_UNPRIVILEGED();
  for (const Way& way : kWays) {
    for (const bool later : {false, true}) {
      SCOPED_TRACE(std::string(way.name) + (later ? ", second copy later" : ""));
      EngineFixture f;
      fill_card(f);
      CardScan scan;
      {
        const auto unreadable = way.make(f.root);
        scan = scan_of(f);
      }
      ASSERT_EQ(scan.files.size(), 2u);
      EXPECT_GE(scan.unreadable, 1u);
      fill_job_from_scan(f.job, scan);
      f.job.backupLater = later;
      const RunResult r = f.run();
      ASSERT_TRUE(r.outcome.errors.empty());
      EXPECT_EQ(r.outcome.copied, 2u);
      EXPECT_EQ(r.outcome.status.safe, 2u);
      EXPECT_EQ(r.outcome.status.state, CardCopyState::OneCopy);
      int card_done = 0;
      for (const auto& e : r.events)
        if (auto* d = std::get_if<CardDone>(&e)) {
          ++card_done;
          EXPECT_NE(d->status.state, CardCopyState::Safe);
        }
      EXPECT_EQ(card_done, later ? 1 : 0);

      // The same copies of a card read whole are safe.
      f.job.unreadable = 0;
      EXPECT_EQ(f.run().outcome.status.state, CardCopyState::Safe);
    }
  }
}

// The report of a scanned card counts the camera's own files that were left
// on it and what could not be read.
TEST(ScannedCard, TheReportNamesTheCamerasFilesAndWhatWasNotRead) {
  EngineFixture f;
  fill_card(f);
  CardScan scan;
  {
    const auto unreadable = kWays[2].make(f.root);
    scan = scan_of(f);
  }
  fill_job_from_scan(f.job, scan);
  const auto ingest = f.tmp / "ingest";
  std::atomic<bool> cancel{false};
  const IngestOutcome outcome = run_ingest(
      f.job, ingest, cancel, [](const IngestEvent&) {}, default_ingest_env(f.threads, ingest, CardPlaces{}));
  ASSERT_TRUE(outcome.errors.empty());
  EXPECT_EQ(outcome.status.state, CardCopyState::OneCopy);
  std::size_t texts = 0;
  for (const auto& path : outcome.reports) {
    if (path.extension() != ".txt") continue;
    ++texts;
    const std::string text = read_all(path);
    EXPECT_NE(text.find("\nFile hệ thống của máy ảnh không chép: 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nMục trên thẻ không đọc được: 1 ("), std::string::npos) << text;
  }
  EXPECT_EQ(texts, 2u);
}

}  // namespace
}  // namespace marlun::ingest::testing
