// Whole runs: destination checks, reruns, known copies, backups, cancelling.

#include <unistd.h>

#include "tests/ingest/engine/engine_fixture.hpp"

namespace marlun::ingest::testing {
namespace {

// The pointers lead into r.events, so the result must not outlive r or be used after its events
// change.
std::vector<const FileCopied*> copied_events(const RunResult& r) {
  std::vector<const FileCopied*> out;
  for (const auto& e : r.events)
    if (auto* c = std::get_if<FileCopied>(&e)) out.push_back(c);
  return out;
}

// Each case spoils a working job in one way and expects the run to stop with a fatal error before
// any file is copied. Setup and detail are functions because the paths depend on a temporary
// folder that exists only once the case's fixture does.
TEST(RunIngest, DestinationChecks) {
  struct Case {
    const char* name;
    std::function<void(EngineFixture&)> setup;
    IngestErrorCode code;
    std::function<std::string(EngineFixture&)> detail;
  };
  const std::vector<Case> cases = {
      {"three", [](EngineFixture& f) { f.job.dests.push_back(f.tmp / "dest3"); }, IngestErrorCode::DestCount,
       [](EngineFixture&) { return std::string("3"); }},
      {"none", [](EngineFixture& f) { f.job.dests.clear(); }, IngestErrorCode::DestCount,
       [](EngineFixture&) { return std::string("0"); }},
      {"a_file",
       [](EngineFixture& f) {
         marlun::testing::write_file(f.tmp / "plain", "x");
         // The path exists but is a plain file, which is refused with the same code as a path that
         // does not exist.
         f.job.dests[1] = f.tmp / "plain";
       },
       IngestErrorCode::DestMissing, [](EngineFixture& f) { return (f.tmp / "plain").string(); }},
      {"missing", [](EngineFixture& f) { f.job.dests[0] = f.tmp / "nowhere"; }, IngestErrorCode::DestMissing,
       [](EngineFixture& f) { return (f.tmp / "nowhere").string(); }},
      {"on_card",
       [](EngineFixture& f) {
         std::filesystem::create_directories(f.root / "backup");
         f.job.dests[1] = f.root / "backup";
       },
       IngestErrorCode::DestOnCard, [](EngineFixture& f) { return (f.root / "backup").string(); }},
      {"on_card_through_a_link",
       [](EngineFixture& f) {
         std::filesystem::create_directories(f.root / "inner");
         // The link lives outside the card and its target inside, so comparing the paths as
         // written would miss it. The reported detail is still the link's own path, the one the
         // job was given.
         std::filesystem::create_directory_symlink(f.root / "inner", f.tmp / "looks_elsewhere");
         f.job.dests[0] = f.tmp / "looks_elsewhere";
       },
       IngestErrorCode::DestOnCard, [](EngineFixture& f) { return (f.tmp / "looks_elsewhere").string(); }},
      {"nested",
       [](EngineFixture& f) {
         // A destination inside the other one is refused like two equal ones. No single path is to
         // blame, so the detail is empty in both cases.
         std::filesystem::create_directories(f.dest1 / "Backup");
         f.job.dests[1] = f.dest1 / "Backup";
       },
       IngestErrorCode::DestSame, [](EngineFixture&) { return std::string(); }},
      {"same", [](EngineFixture& f) { f.job.dests[1] = f.dest1; }, IngestErrorCode::DestSame,
       [](EngineFixture&) { return std::string(); }},
  };
  for (const auto& c : cases) {
    // A new fixture for each case keeps one case's folders, links and history out of the next.
    EngineFixture f;
    f.add_three();
    c.setup(f);
    const RunResult r = f.run();
    // An ASSERT, because the next lines read through the optional.
    ASSERT_TRUE(r.outcome.fatal.has_value()) << c.name;
    EXPECT_EQ(r.outcome.fatal->code, c.code) << c.name;
    EXPECT_EQ(r.outcome.fatal->detail, c.detail(f)) << c.name;
    EXPECT_EQ(r.outcome.copied, 0u) << c.name;
    EXPECT_TRUE(copied_events(r).empty()) << c.name;
    // A refused run is still logged in the history, with nothing copied.
    ASSERT_EQ(f.history.runs.size(), 1u) << c.name;
    EXPECT_EQ(f.history.runs[0].copied, 0u) << c.name;
    // The refusal belongs to the whole run and must not also show up as an error of single files.
    for (const auto& e : r.events) EXPECT_FALSE(std::holds_alternative<FileError>(e)) << c.name;
    f.expect_card_untouched();
  }
}

TEST(RunIngest, CopiesVerifiesAndARerunSkipsEverything) {
  EngineFixture f;
  f.add_three();
  // A file of zero bytes takes the same path as the others: it is copied, hashed, recorded and
  // counted, which makes four files with the three above.
  f.add_file("DCIM/EMPTY.JPG", 0);
  const RunResult first = f.run();
  ASSERT_TRUE(first.outcome.errors.empty());
  EXPECT_EQ(first.outcome.copied, 4u);
  EXPECT_EQ(first.outcome.status.state, CardCopyState::Safe);
  EXPECT_EQ(f.history.files.at("DCIM/EMPTY.JPG").hash, "2d06800538d394c2");
  EXPECT_EQ(first.outcome.showDirs, (std::vector<std::filesystem::path>{f.dest1 / "Show", f.dest2 / "Show"}));
  f.expect_others_verified({});
  f.expect_copies_equal_card(first);
  // The last progress comes after every file.
  ASSERT_TRUE(std::holds_alternative<Progress>(first.events.back()));
  EXPECT_EQ(std::get<Progress>(first.events.back()).filesDone, 4u);
  EXPECT_EQ(std::get<Progress>(first.events.back()).verifyPending, 0u);

  // The fixture keeps its history between runs, so this one finds all four files recorded with
  // verified copies and skips them.
  const RunResult second = f.run();
  EXPECT_TRUE(second.outcome.errors.empty());
  EXPECT_EQ(second.outcome.copied, 0u);
  EXPECT_EQ(second.outcome.skipped, 4u);
  EXPECT_EQ(second.outcome.status.state, CardCopyState::Safe);
  // A name ending in _2 would mean the rerun took its own earlier copy for a foreign file and
  // wrote a second one beside it.
  EXPECT_FALSE(std::filesystem::exists(f.dest1 / "Show" / "IMG_0001_2.CR3"));
  EXPECT_EQ(f.history.runs.size(), 2u);
}

// The verified flags run parallel to the destinations, and a missing flag counts as false. The
// test looks at the plan first and then at the run that carries it out.
TEST(RunIngest, AVerifyingRunComparesCopiesThatWereNeverReadBack) {
  struct Case {
    const char* name;
    std::vector<bool> verified;
  };
  for (const Case& c :
       {Case{"one_failed_check", {true, false}}, Case{"never_checked", {false, false}}, Case{"no_flags_at_all", {}}}) {
    EngineFixture f;
    f.add_file("DCIM/IMG_0001.CR3", 200000);
    ASSERT_TRUE(f.run().outcome.errors.empty()) << c.name;
    // As a crash or a failed check would have left the record.
    const std::string rel = f.job.files[0].rel;
    // The copies on disk are whole; only the record is changed. What follows therefore depends on
    // the flags and not on the files' contents.
    f.history.files.at(rel).verified = c.verified;
    std::set<std::string> reserved;
    // Planned by hand before the run, because the run itself sets the flags to true and would hide
    // which state each destination started in.
    auto plan = plan_ingest_targets(f.job, f.history.files, reserved, f.ops);
    ASSERT_EQ(plan.size(), 1u);
    for (std::size_t d = 0; d < 2; ++d) {
      // For {true, false} the first destination is Present and the second is Compare. For an empty
      // list the size test fails for both, so both are Compare and nothing is read past the end.
      const bool ok = d < c.verified.size() && c.verified[d];
      EXPECT_EQ(plan[0].dests[d].state, ok ? DestState::Present : DestState::Compare) << c.name << d;
      EXPECT_EQ(plan[0].dests[d].ok, ok ? 1 : 0) << c.name << d;
    }
    const RunResult r = f.run();
    for (const auto& e : r.outcome.errors) ADD_FAILURE() << c.name << ": " << e.detail;
    EXPECT_EQ(r.outcome.status.state, CardCopyState::Safe) << c.name;
    // After the comparison both flags are true, even where the record had none.
    EXPECT_EQ(f.history.files.at(rel).verified, (std::vector<bool>{true, true})) << c.name;
    // A copy that compares equal is kept under its name; a second one beside it would show that
    // the file was copied again.
    EXPECT_FALSE(std::filesystem::exists(f.dest1 / "Show" / "IMG_0001_2.CR3")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(f.dest2 / "Show" / "IMG_0001_2.CR3")) << c.name;
  }
}

// With verification off the flag list stays empty, and the card only reaches OneCopy although no
// file had an error. Switching it on later brings the same copies to Safe without new files beside
// them.
TEST(RunIngest, WithoutVerificationNoCopyCountsAsVerified) {
  EngineFixture f;
  f.add_three();
  f.job.verify = false;
  const RunResult r = f.run();
  ASSERT_TRUE(r.outcome.errors.empty());
  EXPECT_EQ(r.outcome.copied, 3u);
  EXPECT_EQ(r.outcome.status.state, CardCopyState::OneCopy);
  for (const auto& [rel, rec] : f.history.files) EXPECT_TRUE(rec.verified.empty()) << rel;
  // A later verifying run reads every copy back instead of trusting it.
  f.job.verify = true;
  const RunResult again = f.run();
  EXPECT_TRUE(again.outcome.errors.empty());
  EXPECT_EQ(again.outcome.status.state, CardCopyState::Safe);
  EXPECT_FALSE(std::filesystem::exists(f.dest1 / "Show" / "IMG_0001_2.CR3"));
}

// The record matches the card's file in size and time, so the file looks known, but its hash is
// not that of the card's bytes. The mismatch can only come out once the content has been read, and
// by then a copy to the second destination may have begun.
TEST(RunIngest, ACardChangedSinceTheSafeCopyLeavesNoPartialFile) {
  EngineFixture f;
  f.add_file("DCIM/IMG_0001.CR3", 200000);
  const CardFile& file = f.job.files[0];
  const auto known = f.dest1 / "Show" / "IMG_0001.CR3";
  marlun::testing::write_file(known, f.bytes.begin()->second);
  // Only the first destination is listed, so the run still has a copy to make for the second.
  f.history.files[file.rel] = FileRecord{file.size, file.mtimeMs, "0123456789abcdef", {known.string()}, {true}, 1};
  const RunResult r = f.run();
  ASSERT_EQ(r.outcome.errors.size(), 1u);
  EXPECT_EQ(r.outcome.errors[0].code, IngestErrorCode::CardChanged);
  // The failed copy must leave neither a working file nor a finished one in the second
  // destination.
  f.expect_no_partials();
  EXPECT_FALSE(std::filesystem::exists(f.dest2 / "Show" / "IMG_0001.CR3"));
}

// A file already sits under the wanted name in the first destination, while the second is empty.
// Equal bytes are taken over as the copy; other bytes stay as they are and the new copy gets the
// next free name.
TEST(RunIngest, ExistingTargets) {
  struct Case {
    const char* name;
    std::string existing;  // empty: the card's own bytes
    const char* lands_at;
  };
  for (const Case& c : {Case{"same_bytes", "", "IMG_0001.CR3"}, Case{"same_size_other_bytes", "X", "IMG_0001_2.CR3"}}) {
    EngineFixture f;
    f.add_file("DCIM/IMG_0001.CR3", 200000);
    std::string existing = f.bytes.begin()->second;
    // Flips one bit in the last of 200000 bytes. The size stays equal, so only a comparison that
    // reads to the very end can tell the two apart.
    if (!c.existing.empty()) existing[199999] ^= 1;
    marlun::testing::write_file(f.dest1 / "Show" / "IMG_0001.CR3", existing);
    const RunResult r = f.run();
    ASSERT_TRUE(r.outcome.errors.empty()) << c.name;
    EXPECT_EQ(f.history.files.begin()->second.dests[0], (f.dest1 / "Show" / c.lands_at).string()) << c.name;
    // Holds in both cases: the file found there is never overwritten.
    EXPECT_EQ(read_all(f.dest1 / "Show" / "IMG_0001.CR3"), existing) << c.name;
    f.expect_copies_equal_card(r);
    EXPECT_EQ(r.outcome.status.state, CardCopyState::Safe) << c.name;
  }
}

// The card is read for the first destination only, and the second is filled afterwards. Each file
// therefore counts once in copied and once in backedUp, and the end of the card's part is
// announced by a single CardDone that says how many files still wait for their second copy.
TEST(RunIngest, BackupLaterCopiesTheSecondFromTheFirst) {
  EngineFixture f;
  f.add_three();
  f.job.backupLater = true;
  const RunResult r = f.run();
  ASSERT_TRUE(r.outcome.errors.empty());
  EXPECT_EQ(r.outcome.copied, 3u);
  EXPECT_EQ(r.outcome.backedUp, 3u);
  EXPECT_TRUE(r.outcome.cardDoneMs.has_value());
  int card_done = 0;
  for (const auto& e : r.events)
    if (auto* d = std::get_if<CardDone>(&e)) {
      ++card_done;
      EXPECT_EQ(d->backupFiles, 3u);
    }
  EXPECT_EQ(card_done, 1);
  f.expect_others_verified({});
  f.expect_copies_equal_card(r);
  EXPECT_EQ(r.outcome.status.state, CardCopyState::Safe);
}

// The flag is set before the run starts. Being cancelled is reported on its own and is not an
// error, and no working files may be left.
TEST(RunIngest, CancelledBeforeTheFirstFileCopiesNothing) {
  EngineFixture f;
  f.add_three();
  f.cancel = true;
  const RunResult r = f.run();
  EXPECT_TRUE(r.outcome.cancelled);
  EXPECT_EQ(r.outcome.copied, 0u);
  EXPECT_TRUE(r.outcome.errors.empty());
  f.expect_no_partials();
}

// A card shot on two bodies: "By camera" puts each body's shots under its own
// name, and a group without a known body under the card's first camera.
TEST(PlanIngestTargets, EachBodysShotsGoUnderItsOwnCamera) {
  EngineFixture f;
  f.add_file("DCIM/IMG_0001.CR3", 10);
  f.add_file("DCIM/IMG_0001.xmp", 10, CardFileKind::Sidecar);
  f.add_file("DCIM/DSC_0002.ARW", 10);
  f.add_file("DCIM/MVI_0003.MP4", 10, CardFileKind::Video);
  // The photo and its sidecar share a camera; the video is left without one on purpose. It has to
  // fall back to the first entry of job.cameras, so the order of that list matters.
  f.job.files[0].camera = f.job.files[1].camera = "Canon EOS R5";
  f.job.files[2].camera = "Sony ILCE-7M4";
  f.job.cameras = {"Canon EOS R5", "Sony ILCE-7M4"};
  f.job.folderTemplate = "{camera}";
  std::set<std::string> reserved;
  // The empty history means no file is known, so the paths come from the job and the names already
  // taken.
  auto plan = plan_ingest_targets(f.job, {}, reserved, f.ops);
  ASSERT_EQ(plan.size(), 4u);
  EXPECT_EQ(plan[0].dests[0].path, f.dest1 / "Canon EOS R5" / "IMG_0001.CR3");
  EXPECT_EQ(plan[1].dests[0].path, f.dest1 / "Canon EOS R5" / "IMG_0001.xmp");
  EXPECT_EQ(plan[2].dests[0].path, f.dest1 / "Sony ILCE-7M4" / "DSC_0002.ARW");
  EXPECT_EQ(plan[3].dests[1].path, f.dest2 / "Canon EOS R5" / "MVI_0003.MP4");
}

// Files of one folder with the same stem, whatever its case, form a group and share one target
// name. The same stem in another folder is a separate group, and its number applies to the photo
// and its sidecars alike.
TEST(PlanIngestTargets, CompanionGroupsAndNames) {
  EngineFixture f;
  f.add_file("DCIM/100CANON/IMG_0001.CR3", 10);
  f.add_file("DCIM/100CANON/IMG_0001.JPG", 10);
  f.add_file("DCIM/100CANON/img_0001.xmp", 10, CardFileKind::Sidecar);
  f.add_file("DCIM/101CANON/IMG_0001.CR3", 10);
  // One filled field is enough for the plan to include sidecars to be written.
  f.job.xmp = XmpFields{"Studio", "", "", ""};
  std::set<std::string> reserved;
  auto plan = plan_ingest_targets(f.job, {}, reserved, f.ops);
  ASSERT_EQ(plan.size(), 4u);
  EXPECT_EQ(plan[0].dests[0].path, f.dest1 / "Show" / "IMG_0001.CR3");
  EXPECT_EQ(plan[1].dests[0].path, f.dest1 / "Show" / "IMG_0001.JPG");
  // The card has img_0001.xmp, but the copy takes the spelling of its group, so that photo and
  // sidecar still pair up where case matters.
  EXPECT_EQ(plan[2].dests[0].path, f.dest1 / "Show" / "IMG_0001.xmp");
  EXPECT_TRUE(plan[0].sidecars.empty());  // the group brings its own
  EXPECT_EQ(plan[3].dests[0].path, f.dest1 / "Show" / "IMG_0001_2.CR3");
  // This group has no sidecar on the card, so one is planned for each destination, numbered _2
  // like the photo.
  EXPECT_EQ(plan[3].sidecars, (std::vector<std::filesystem::path>{f.dest1 / "Show" / "IMG_0001_2.xmp",
                                                                  f.dest2 / "Show" / "IMG_0001_2.xmp"}));
  EXPECT_TRUE(plan[0].primary);
  EXPECT_FALSE(plan[1].primary);
}

// A is plain, B is locked in the camera and C carries a rating. With lockStars at 3 the lock alone
// gives B three stars, C keeps its own two, and priority moves both ahead of A.
TEST(PlanIngestTargets, RatingsPriorityAndDeferral) {
  EngineFixture f;
  f.add_file("DCIM/A.CR3", 10);
  f.add_file("DCIM/B.CR3", 10);
  f.add_file("DCIM/C.CR3", 10);
  f.job.files[1].readOnly = true;
  f.job.files[2].rating = 2;
  f.job.lockStars = 3;
  f.job.priority = true;
  f.job.backupLater = true;
  f.job.clockOffsetS = -3600;
  std::set<std::string> reserved;
  auto plan = plan_ingest_targets(f.job, {}, reserved, f.ops);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].rel, "DCIM/B.CR3");
  EXPECT_EQ(plan[0].stars, 3);
  EXPECT_EQ(plan[1].rel, "DCIM/C.CR3");
  EXPECT_EQ(plan[1].stars, 2);
  EXPECT_EQ(plan[2].rel, "DCIM/A.CR3");
  EXPECT_FALSE(plan[2].priority);
  for (const auto& p : plan) {
    // With backupLater only the second destination is put off.
    EXPECT_EQ(p.dests[0].deferred, 0);
    EXPECT_EQ(p.dests[1].deferred, 1);
    // The offset is in seconds and the times in milliseconds: -3600 s moves each shot back by
    // 3600000 ms.
    EXPECT_EQ(p.correctedMs, p.capturedMs - 3600000);
  }
  // The planner adds the names it hands out to the caller's set, under reserved_key, so a later
  // plan that gets the same set can avoid them.
  EXPECT_TRUE(reserved.contains(reserved_key(f.dest1 / "Show" / "A.CR3")));
}

// A sidecar belongs to the user once it is written. The rerun finds the photo already copied and
// must not write the sidecar again over the edit.
TEST(RunIngest, WrittenSidecarsStayOnARerun) {
  EngineFixture f;
  f.add_file("DCIM/IMG_0001.CR3", 1000);
  f.job.xmp = XmpFields{"Studio", "", "", "Wedding"};
  const RunResult r = f.run();
  ASSERT_TRUE(r.outcome.errors.empty());
  const auto sidecar = f.dest2 / "Show" / "IMG_0001.xmp";
  ASSERT_TRUE(std::filesystem::exists(sidecar));
  marlun::testing::write_file(sidecar, "edited since");
  const RunResult again = f.run();
  EXPECT_TRUE(again.outcome.errors.empty());
  EXPECT_EQ(read_all(sidecar), "edited since");
}

}  // namespace
}  // namespace marlun::ingest::testing

namespace marlun::ingest::testing {
namespace {

// The job carries the card's files but not its totals: the written report
// counts them from the files.
TEST(RunIngest, TheWrittenReportCountsTheCardsPhotosAndVideos) {
  EngineFixture f;
  f.add_three();
  f.add_file("DCIM/MVI_0004.MP4", 400000, CardFileKind::Video);
  const auto ingest = f.tmp / "ingest";
  std::atomic<bool> cancel{false};
  const IngestOutcome outcome = run_ingest(
      f.job, ingest, cancel, [](const IngestEvent&) {}, default_ingest_env(f.threads, ingest, CardPlaces{}));
  ASSERT_TRUE(outcome.errors.empty());
  // Counted because the loop skips other kinds of report: without the final check for two, a run
  // that wrote no text report would pass.
  std::size_t texts = 0;
  for (const auto& r : outcome.reports) {
    if (r.extension() != ".txt") continue;
    ++texts;
    EXPECT_NE(read_all(r).find("Tổng file trên thẻ: 4 (0.00 GB), 3 ảnh, 1 video\n"), std::string::npos) << read_all(r);
  }
  EXPECT_EQ(texts, 2u);
}

// Unlike the fixture's runs, this goes through the environment that works with real files, so the
// history has to survive on disk between the two runs.
TEST(RunIngest, TheDefaultEnvironmentKeepsTheHistoryAndWritesReports) {
  EngineFixture f;
  f.add_three();
  const auto ingest = f.tmp / "ingest";
  const IngestEnv env = default_ingest_env(f.threads, ingest, CardPlaces{});
  std::atomic<bool> cancel{false};
  const IngestOutcome first = run_ingest(
      f.job, ingest, cancel, [](const IngestEvent&) {}, env);
  ASSERT_TRUE(first.errors.empty());
  EXPECT_EQ(first.status.state, CardCopyState::Safe);
  ASSERT_FALSE(first.reports.empty());
  for (const auto& r : first.reports) {
    EXPECT_TRUE(std::filesystem::exists(r)) << r;
    EXPECT_TRUE(r.parent_path() == f.dest1 / "Show" || r.parent_path() == f.dest2 / "Show") << r;
  }
  // Read between the two runs, which is why it holds exactly one run and the three files.
  const auto history = parse_card_record(read_all(card_record_path(ingest, f.job.fingerprint)));
  ASSERT_TRUE(history.has_value());
  EXPECT_EQ(history->files.size(), 3u);
  EXPECT_EQ(history->runs.size(), 1u);
  const IngestOutcome second = run_ingest(
      f.job, ingest, cancel, [](const IngestEvent&) {}, env);
  EXPECT_TRUE(second.errors.empty());
  // The job has not changed, so these skips come from the history the first run saved.
  EXPECT_EQ(second.skipped, 3u);
}

}  // namespace
}  // namespace marlun::ingest::testing
