// Every fault a card copy can meet, one row each: the run reports the right
// code, the card stays untouched, no partial file is left, and every other
// file still ends with two verified copies.

#include <atomic>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "tests/ingest/engine/engine_fixture.hpp"

namespace marlun::ingest::testing {
namespace {

// Runs the engine on a card of three files while faults are injected, then checks the outcome, the
// events, the history and the files on disk. A row's setup arms the fixture after the files are
// added and before the run: it queues entries in f.ops.faults, hooks f.ops.before, or changes the
// job, the card or the save result. The parameterised test applies the shared checks, which vary
// with the row's code, and ends with the row's own check. Separate tests cover a disk too small up
// front, a folder that cannot be flushed, and the order of flushes and saves.
struct FaultCase {
  const char* name;
  std::function<void(EngineFixture&)> setup;
  std::optional<IngestErrorCode> code;  // the one error expected, none for a clean run
  // Compared whenever a code is expected, so nullopt demands that the error carries no word for
  // its cause, as with EIO, rather than skipping the comparison.
  std::optional<std::string> os;
  // Rows pass nullptr when the shared checks are enough; that makes an empty function, which the
  // test must test for before calling.
  std::function<void(EngineFixture&, const RunResult&)> check;
};

// The middle file of the three, so a fault on it shows both that earlier work is kept and whether
// the run goes on to the next file.
const std::string kFile = "DCIM/IMG_0002.CR3";

std::string show(const EngineFixture& f, int dest, const std::string& name) {
  return ((dest == 1 ? f.dest1 : f.dest2) / "Show" / name).string();
}

// The path in a fault selects the stage it hits. The partial's name starts with a dot, so
// "dest1/Show/.IMG_0002" strikes while the copy is being written, and "dest1/Show/IMG_0002"
// strikes the rename onto the final name or the read-back after it.
std::vector<FaultCase> fault_cases() {
  return {
      {"read_eio_at_byte",
       [](EngineFixture& f) {
         // The file holds 300000 bytes, so an error at 100000 comes when both destinations may
         // already have partial data that must be removed.
         f.ops.faults.push_back({Op::read, "card/DCIM/IMG_0002", EIO, 100000});
       },
       IngestErrorCode::ReadCard, std::nullopt, nullptr},
      {"read_interrupted",
       [](EngineFixture& f) {
         // EINTR is no real failure: the row expects a clean run, so an interrupted read has to be
         // tried again and not reported.
         f.ops.faults.push_back({Op::read, "card/", EINTR, 0, 6});
       },
       std::nullopt, std::nullopt, nullptr},
      {"short_reads",
       [](EngineFixture& f) {
         // Error number 0 with short_io makes a call succeed with fewer bytes than asked for. Code
         // that took one read as a full buffer would fail the comparison with the card.
         Fault fault{Op::read, "card/", 0, 0, 40};
         fault.short_io = true;
         f.ops.faults.push_back(fault);
       },
       std::nullopt, std::nullopt, nullptr},
      {"short_writes",
       [](EngineFixture& f) {
         // Limited to the second destination, so the two writers advance at different speeds over
         // the same data.
         Fault fault{Op::write, "dest2/", 0, 0, 60};
         fault.short_io = true;
         f.ops.faults.push_back(fault);
       },
       std::nullopt, std::nullopt, nullptr},
      {"write_interrupted",
       [](EngineFixture& f) {
         f.ops.faults.push_back({Op::write, "dest1/", EINTR, 0, 5});
       },
       std::nullopt, std::nullopt, nullptr},
      {"write_eio_first_dest",
       [](EngineFixture& f) {
         f.ops.faults.push_back({Op::write, "dest1/Show/.IMG_0002", EIO, 100000});
       },
       IngestErrorCode::Write, std::nullopt, nullptr},
      {"enospc_second_dest",
       [](EngineFixture& f) {
         f.ops.faults.push_back({Op::write, "dest2/Show/.IMG_0002", ENOSPC, 100000});
       },
       IngestErrorCode::Write, "full", nullptr},
      // A destination writer that throws mid-file fails that file alone: the
      // reading stops, both partial copies go, and the run goes on.
      {"destination_writer_throws",
       [](EngineFixture& f) {
         // Setup returns before the run starts, so the flag is shared with the hook and not a
         // local. It is atomic because the hook can be entered from several threads; exchange
         // returns false to the first caller alone, so exactly one write throws.
         auto thrown = std::make_shared<std::atomic<bool>>(false);
         f.ops.before = [thrown](Op op, const std::filesystem::path& p) {
           if (op == Op::write && p.string().find("dest2/Show/.IMG_0002") != std::string::npos &&
               !thrown->exchange(true))
             throw std::runtime_error("writer fault");
         };
       },
       IngestErrorCode::WriteThread, std::nullopt,
       [](EngineFixture&, const RunResult& r) {
         EXPECT_EQ(r.outcome.errors.at(0).detail, "");
         EXPECT_EQ(r.outcome.copied, 2u);
       }},
      {"edquot_first_dest",
       [](EngineFixture& f) {
         // A used-up quota has to reach the user as "full", the same word as ENOSPC.
         f.ops.faults.push_back({Op::write, "dest1/Show/.IMG_0002", EDQUOT, 65536});
       },
       IngestErrorCode::Write, "full", nullptr},
      {"enospc_first_dest_at_start",
       [](EngineFixture& f) {
         // Fails at the creation of the partial, before any byte is written, unlike the rows that
         // run full in the middle of the file.
         f.ops.faults.push_back({Op::create_new, "dest1/Show/.IMG_0002", ENOSPC});
       },
       IngestErrorCode::Write, "full", nullptr},
      {"fsync_fails",
       [](EngineFixture& f) {
         f.ops.faults.push_back({Op::fsync, "dest2/Show/.IMG_0002", EIO});
       },
       IngestErrorCode::Write, std::nullopt, nullptr},
      {"rename_fails",
       [](EngineFixture& f) {
         f.ops.faults.push_back({Op::rename, "dest1/Show/IMG_0002", EACCES});
       },
       IngestErrorCode::Write, "denied",
       [](EngineFixture& f, const RunResult& r) {
         // The error names the final path the user would look for, not the hidden partial that was
         // being moved.
         EXPECT_EQ(r.outcome.errors.at(0).detail, show(f, 1, "IMG_0002.CR3"));
       }},
      {"name_taken_at_commit",
       [](EngineFixture& f) {
         auto done = std::make_shared<bool>(false);
         f.ops.before = [&f, done](Op op, const std::filesystem::path& p) {
           if (op == Op::rename && !*done && p.string() == show(f, 1, "IMG_0002.CR3")) {
             *done = true;
             // Creates the target at the last moment, after any earlier look for free names, so
             // the rename itself has to notice it. The engine must keep this file and commit under
             // IMG_0002_2.CR3.
             marlun::testing::write_file(p, "someone else's file");
           }
         };
       },
       std::nullopt, std::nullopt,
       [](EngineFixture& f, const RunResult& r) {
         EXPECT_EQ(read_all(show(f, 1, "IMG_0002.CR3")), "someone else's file");
         // History and event must both give the name really used; the planned one now belongs to
         // another file.
         EXPECT_EQ(f.history.files.at(kFile).dests.at(0), show(f, 1, "IMG_0002_2.CR3"));
         bool seen = false;
         for (const auto& e : r.events)
           if (auto* c = std::get_if<FileCopied>(&e); c && c->rel == kFile)
             seen = c->dests.at(0) == show(f, 1, "IMG_0002_2.CR3");
         EXPECT_TRUE(seen);
       }},
      {"card_vanishes_mid_copy",
       [](EngineFixture& f) {
         // With one worker the files go in order: the first is copied, the second fails and the
         // third is not started, which gives the count of 1 below.
         f.job.copies = 1;
         Fault fault{Op::read, "card/DCIM/IMG_0002", ENODEV, 100000};
         fault.vanish_root = f.root.string();
         f.ops.faults.push_back(fault);
       },
       IngestErrorCode::ReadCard, std::nullopt,
       [](EngineFixture& f, const RunResult& r) {
         EXPECT_TRUE(r.outcome.cardRemoved);
         EXPECT_EQ(r.outcome.copied, 1u);
         EXPECT_FALSE(f.history.files.contains("DCIM/IMG_0003.CR3"));
       }},
      {"silent_corruption_on_write",
       [](EngineFixture& f) {
         // The write reports success and the bytes on disk differ, so nothing but the read-back
         // can find it.
         Fault fault{Op::write, "dest2/Show/.IMG_0002", 0, 100000, 1};
         fault.corrupt = true;
         f.ops.faults.push_back(fault);
       },
       IngestErrorCode::VerifyMismatch, std::nullopt,
       [](EngineFixture& f, const RunResult& r) {
         // The flags follow the order of the destinations: the first copy was read back well, the
         // second was not.
         EXPECT_EQ(f.history.files.at(kFile).verified, (std::vector<bool>{true, false}));
         EXPECT_EQ(r.outcome.status.state, CardCopyState::OneCopy);
       }},
      {"verify_read_eio",
       [](EngineFixture& f) {
         f.ops.faults.push_back({Op::read, "dest1/Show/IMG_0002.CR3", EIO});
       },
       IngestErrorCode::VerifyRead, std::nullopt,
       [](EngineFixture& f, const RunResult&) {
         EXPECT_EQ(f.history.files.at(kFile).verified, (std::vector<bool>{false, true}));
       }},
      {"first_copy_altered_before_backup",
       [](EngineFixture& f) {
         // The second destination is now filled from the first copy instead of from the card,
         // which is what lets a spoilt first copy matter.
         f.job.backupLater = true;
         auto done = std::make_shared<bool>(false);
         f.ops.before = [&f, done](Op op, const std::filesystem::path& p) {
           if (op == Op::open_read && !*done && p.string() == show(f, 1, "IMG_0002.CR3")) {
             *done = true;
             // Opening with both in and out keeps the content; out alone would truncate the file.
             // One byte at offset 1000 changes and the size stays the same, so a size check could
             // not catch it.
             std::fstream io(p, std::ios::in | std::ios::out | std::ios::binary);
             io.seekp(1000);
             io.put('\x42');
           }
         };
       },
       IngestErrorCode::BackupMismatch, std::nullopt,
       [](EngineFixture& f, const RunResult& r) {
         EXPECT_FALSE(std::filesystem::exists(show(f, 2, "IMG_0002.CR3")));
         EXPECT_EQ(f.history.files.at(kFile).dests.size(), 1u);
         EXPECT_EQ(f.history.files.at(kFile).verified, std::vector<bool>{false});
         EXPECT_EQ(r.outcome.backedUp, 2u);
         // The card pass still counts as finished, since the mismatch arose in the later backup.
         EXPECT_TRUE(r.outcome.cardDoneMs.has_value());
       }},
      {"file_grown_since_scan",
       [](EngineFixture& f) {
         // Appends 512 bytes behind the fixture's back: the job still expects 300000 and the card
         // now gives 300512, the two numbers in the error text.
         std::ofstream(f.root / kFile, std::ios::app | std::ios::binary) << std::string(512, 'x');
       },
       IngestErrorCode::SizeChanged, std::nullopt,
       [](EngineFixture&, const RunResult& r) { EXPECT_EQ(r.outcome.errors.at(0).detail, "300000 → 300512 byte"); }},
      {"history_save_fails", [](EngineFixture& f) { f.save_error = "io: disk gone"; }, IngestErrorCode::SaveRecord,
       std::nullopt,
       [](EngineFixture&, const RunResult& r) {
         EXPECT_EQ(r.outcome.errors.at(0).detail, "io: disk gone");
         // The copies themselves succeeded, so a failed save does not lower the count.
         EXPECT_EQ(r.outcome.copied, 3u);
       }},
  };
}

class EngineFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(EngineFaults, ReportsTheFaultAndKeepsEverythingElseSafe) {
  const FaultCase& c = GetParam();
  EngineFixture f;
  f.add_three();
  // Must come after add_three, because a setup may alter a file that has to exist already, and
  // before the run.
  c.setup(f);
  const RunResult r = f.run();

  ASSERT_FALSE(r.outcome.fatal.has_value());
  if (c.code) {
    ASSERT_EQ(r.outcome.errors.size(), 1u) << r.outcome.errors.front().detail;
    const IngestFileError& e = r.outcome.errors.front();
    EXPECT_EQ(e.code, *c.code) << e.detail;
    EXPECT_EQ(e.os, c.os);
    // A failed save concerns the record and not one card file, so neither the file name nor a
    // FileError event is expected for it.
    if (*c.code != IngestErrorCode::SaveRecord) {
      EXPECT_EQ(e.rel, kFile);
      // Sent once as it happened, and kept in the outcome.
      int sent = 0;
      for (const auto& ev : r.events)
        if (auto* fe = std::get_if<FileError>(&ev); fe && fe->error.code == *c.code) ++sent;
      EXPECT_EQ(sent, 1);
    }
  } else {
    EXPECT_TRUE(r.outcome.errors.empty()) << r.outcome.errors.front().detail;
    EXPECT_EQ(r.outcome.status.state, CardCopyState::Safe);
  }
  f.expect_card_untouched();
  f.expect_no_partials();
  // Without a saved record the history cannot be compared with the disk, so the checks built on it
  // are skipped.
  const bool saved = !(c.code && *c.code == IngestErrorCode::SaveRecord);
  if (saved) {
    // A copy the disk spoilt, or one spoilt after it was made, is named
    // until its read-back fails; its record then says it is not verified.
    const bool spoilt = c.code == IngestErrorCode::BackupMismatch || c.code == IngestErrorCode::VerifyMismatch;
    f.expect_copies_equal_card(r, spoilt ? std::set<std::string>{kFile} : std::set<std::string>{});
    // After the card is gone the third file has no copies to verify.
    if (c.code != IngestErrorCode::ReadCard || !r.outcome.cardRemoved) f.expect_others_verified({kFile});
  }
  // The card's bytes are what they were.
  for (const auto& [rel, data] : f.bytes)
    if (c.code != IngestErrorCode::SizeChanged || rel != kFile) {
      EXPECT_EQ(read_all(f.root / rel), data);
    }
  if (c.check) c.check(f, r);
}

INSTANTIATE_TEST_SUITE_P(Table, EngineFaults, ::testing::ValuesIn(fault_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EngineFatal, DiskFullUpFrontCopiesNothing) {
  EngineFixture f;
  f.add_three();
  f.ops.free_space = 400000;
  const RunResult r = f.run();
  ASSERT_TRUE(r.outcome.fatal.has_value());
  EXPECT_EQ(r.outcome.fatal->code, IngestErrorCode::NoSpace);
  // Both amounts round to nothing at two decimals: 400000 bytes is 0.0004 GB.
  EXPECT_EQ(r.outcome.fatal->detail, f.dest1.string() + ": 0.00 GB / 0.00 GB");
  EXPECT_EQ(r.outcome.copied, 0u);
  EXPECT_TRUE(f.history.files.empty());
  EXPECT_EQ(f.history.runs.size(), 1u);
  // The room check has to come before any folder is created.
  EXPECT_FALSE(std::filesystem::exists(f.dest1 / "Show"));
}

// The files are copied, but a folder that was not flushed may lose their names in a power cut. The
// record therefore must not list them, and the run reports one SaveRecord error that names the
// folder.
TEST(EngineFatal, UnflushableFolderKeepsTheHistoryFromNamingItsCopies) {
  EngineFixture f;
  f.add_three();
  f.ops.faults.push_back({Op::fsync_folder, "dest2/Show", EIO});
  const RunResult r = f.run();
  ASSERT_EQ(r.outcome.errors.size(), 1u);
  EXPECT_EQ(r.outcome.errors[0].code, IngestErrorCode::SaveRecord);
  EXPECT_NE(r.outcome.errors[0].detail.find("dest2/Show"), std::string::npos);
  EXPECT_TRUE(f.history.files.empty());
}

TEST(EngineDurability, FoldersAreFlushedBeforeTheSaveThatRecordsThem) {
  EngineFixture f;
  f.add_three();
  std::vector<std::string> order;
  // Guards the order list, which the hook and the save callback both append to, possibly from
  // different threads; the events have a lock of their own.
  std::mutex m;
  f.ops.before = [&](Op op, const std::filesystem::path& p) {
    std::lock_guard lock(m);
    if (op == Op::fsync_folder) order.push_back("flush " + p.string());
  };
  RunResult r;
  std::mutex em;
  IngestEventSink sink = [&](const IngestEvent& e) {
    std::lock_guard lock(em);
    r.events.push_back(e);
  };
  IngestEnv e = f.env();
  // Replaces the fixture's save, so it has to store the record in f.history itself.
  e.save_history = [&](const CardRecord& rec) -> std::optional<std::string> {
    std::lock_guard lock(m);
    // A save that names no files promises nothing about the folders, so it stays out of the order.
    if (!rec.files.empty()) order.push_back("save");
    f.history = rec;
    return std::nullopt;
  };
  r.outcome = run_ingest(f.job, f.tmp / "ingest", f.cancel, sink, e);
  ASSERT_TRUE(r.outcome.errors.empty());
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order.back(), "save");
  // Takes everything before the last save. A set is enough, as a folder may be flushed more than
  // once and the order among folders does not matter.
  const std::set<std::string> flushed(order.begin(), order.end() - 1);
  EXPECT_TRUE(flushed.contains("flush " + (f.dest1 / "Show").string()));
  EXPECT_TRUE(flushed.contains("flush " + (f.dest2 / "Show").string()));
}

}  // namespace
}  // namespace marlun::ingest::testing
