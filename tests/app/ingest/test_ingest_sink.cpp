/*
 * Feeds hand-built engine events to ingest_event_sink and checks the three places where they leave
 * a trace: the emitted name and JSON payload, the path collections in the context, and the
 * thumbnail channel. SinkFixture swaps the emitter and the card eject for lambdas that record
 * their calls, so a test sends its events first and then reads the records. Payloads are compared
 * as whole strings, which makes key order, nulls and number format part of what is checked. The
 * last test skips the sink and serialises the summary built from a finished outcome.
 */
#include "app/commands/ingest/ingest_sink.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/ingest/ingest_job.hpp"
#include "app/commands/ingest/ingest_summary.hpp"
#include "app/commands/ingest/ingest_thumbs.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using ingest::CardFileKind;

struct Sent {
  std::string name;
  std::string payload;
};

// The lambdas in ctx capture `this`, so a fixture has to stay where it was built: a copy's
// callbacks would still write into the first object's vectors.
struct SinkFixture {
  std::vector<Sent> sent;
  std::vector<std::string> ejects;
  // Read when the eject lambda runs, not when it is made, so a test can set it after construction.
  EjectOutcome eject_answer{true, std::nullopt};
  // Shared with ctx.thumb_sender; this second owner lets queued() drain the channel even after a
  // test has reset the context's pointer.
  std::shared_ptr<ThumbChannel> channel = std::make_shared<ThumbChannel>();
  IngestSinkContext ctx;

  SinkFixture() {
    // The views are copied into strings because the records are read after the call, when the
    // sink's buffers may be gone.
    ctx.emit = [this](std::string_view n, std::string_view p) { sent.push_back({std::string(n), std::string(p)}); };
    ctx.root = "/media/u/CARD";
    ctx.thumb_sender = channel;
    ctx.cancel = std::make_shared<std::atomic<bool>>(false);
    ctx.card_root = "/media/u/CARD";
    ctx.eject_card = [this](const std::string& root) {
      ejects.push_back(root);
      return eject_answer;
    };
    ctx.label = "CARD";
  }
  void send(const ingest::IngestEvent& e) { ingest_event_sink(ctx, e); }
  // Closes the channel first, so that receive() ends the loop with an empty result once the
  // waiting jobs are out. The channel stays closed, so call this after the last send.
  std::vector<ThumbJob> queued() {
    channel->close();
    std::vector<ThumbJob> out;
    while (auto j = channel->receive()) out.push_back(*j);
    return out;
  }
};

// `thumb` goes into `primary`, the flag that marks a file's first report. The fixed correctedMs
// comes back as timeMs in the thumbnail job.
ingest::FileCopied copied(std::string rel, std::vector<fs::path> dests, CardFileKind kind, std::uint8_t stars,
                          bool skipped, bool thumb) {
  ingest::FileCopied f;
  f.rel = std::move(rel);
  f.dests = std::move(dests);
  f.correctedMs = 1700000000123;
  f.kind = kind;
  f.stars = stars;
  f.skipped = skipped;
  f.primary = thumb;
  return f;
}

TEST(IngestSink, ProgressPayloadsCarryEveryKeyInOrder) {
  struct Case {
    const char* what;
    ingest::Progress p;
    std::string expected;
  };
  ingest::Progress base;
  base.bytesDone = 10;
  base.bytesTotal = 100;
  base.filesDone = 1;
  base.filesTotal = 4;
  base.skipped = 2;
  base.errors = 1;
  base.mbps = 12.5;
  base.verifyPending = 3;
  // Holds the keys whose values are equal in all five cases; the variants below change only what
  // follows `errors`.
  const std::string head =
      R"({"root":"/media/u/CARD","bytesDone":10,"bytesTotal":100,"filesDone":1,"filesTotal":4,"skipped":2,"errors":1,)";
  ingest::Progress usb = base;
  // The four values are kind, link speed, measured speed and destination index. The payload writes
  // just those that belong to the kind: 480 appears as link_mbps here, while the zeros for speed
  // and index are left out.
  usb.slow = ingest::SlowWarning{ingest::SlowWarning::Kind::Usb2, 480, 0, 0};
  usb.etaS = 7.5;
  usb.current = "DCIM/A.JPG";
  ingest::Progress card = base;
  card.slow = ingest::SlowWarning{ingest::SlowWarning::Kind::Card, 0, 40.25, 0};
  ingest::Progress dest = base;
  // Index 1 is written as it stands, counted from zero, and 30.0 keeps its decimal in the JSON.
  dest.slow = ingest::SlowWarning{ingest::SlowWarning::Kind::Dest, 0, 30.0, 1};
  ingest::Progress backup = base;
  backup.phase = ingest::IngestPhase::Backup;
  // JSON has no infinity, so the key stays and its value becomes null.
  backup.mbps = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"nothing known", base,
       head + R"("mbps":12.5,"etaS":null,"current":null,"slow":null,"verifyPending":3,"phase":"card"})"},
      {"usb2 link", usb,
       head + R"("mbps":12.5,"etaS":7.5,"current":"DCIM/A.JPG","slow":{"kind":"usb2","link_mbps":480},)"
              R"("verifyPending":3,"phase":"card"})"},
      {"card limit", card,
       head + R"("mbps":12.5,"etaS":null,"current":null,"slow":{"kind":"card","mbps":40.25},"verifyPending":3,)"
              R"("phase":"card"})"},
      {"slow destination", dest,
       head + R"("mbps":12.5,"etaS":null,"current":null,"slow":{"kind":"dest","index":1,"mbps":30.0},)"
              R"("verifyPending":3,"phase":"card"})"},
      {"backup phase, speed not finite", backup,
       head + R"("mbps":null,"etaS":null,"current":null,"slow":null,"verifyPending":3,"phase":"backup"})"},
  };
  for (const Case& c : cases) {
    SinkFixture f;
    f.send(c.p);
    ASSERT_EQ(f.sent.size(), 1u) << c.what;
    EXPECT_EQ(f.sent[0].name, "ingest-progress") << c.what;
    EXPECT_EQ(f.sent[0].payload, c.expected) << c.what;
  }
}

TEST(IngestSink, FailedFileGoesOutWithTheRootFirst) {
  SinkFixture f;
  ingest::IngestFileError e;
  e.rel = "DCIM/B.CR3";
  e.code = ingest::IngestErrorCode::VerifyMismatch;
  e.detail = "dest 2";
  f.send(ingest::FileError{e});
  // The same struct is reused, so detail keeps "dest 2" and shows up in the second payload too.
  // The emptied rel is written as "", whereas the unset os and osText of the first event are
  // written as null.
  e.rel.clear();
  e.code = ingest::IngestErrorCode::Write;
  e.os = "full";
  e.osText = "No space left on device (os error 28)";
  f.send(ingest::FileError{e});
  ASSERT_EQ(f.sent.size(), 2u);
  EXPECT_EQ(f.sent[0].name, "ingest-error");
  EXPECT_EQ(f.sent[0].payload,
            R"({"root":"/media/u/CARD","rel":"DCIM/B.CR3","code":"verifyMismatch","detail":"dest 2","os":null,)"
            R"("osText":null})");
  // The second literal needs the delimiter x because its text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string.
  EXPECT_EQ(f.sent[1].payload, R"({"root":"/media/u/CARD","rel":"","code":"write","detail":"dest 2","os":"full",)"
                               R"x("osText":"No space left on device (os error 28)"})x");
}

// Each send differs in one respect that decides where the file ends up: first or second report,
// kind, skipped, stars, or no destination. The expected sets below therefore also tell which
// combinations must leave nothing.
TEST(IngestSink, CopiedFilesAreCollectedByKind) {
  const fs::path a = "/d1/Show/A.CR3";
  const fs::path v = "/d1/Show/V.MP4";
  const fs::path s = "/d1/Show/S.JPG";
  SinkFixture f;
  f.send(copied("DCIM/A.CR3", {a}, CardFileKind::Photo, 3, false, true));
  // The background copy's second report: both paths, no thumbnail, nothing new.
  f.send(copied("DCIM/A.CR3", {a, "/d2/Show/A.CR3"}, CardFileKind::Photo, 3, false, false));
  f.send(copied("DCIM/V.MP4", {v}, CardFileKind::Video, 4, false, true));
  // A skipped file still counts as ingested and still gets a thumbnail; just its five stars are
  // left out of rated_paths.
  f.send(copied("DCIM/S.JPG", {s}, CardFileKind::Photo, 5, true, true));  // skipped: never rated again
  f.send(copied("DCIM/A.XMP", {"/d1/Show/A.XMP"}, CardFileKind::Sidecar, 0, false, true));
  f.send(copied("DCIM/A.WAV", {"/d1/Show/A.WAV"}, CardFileKind::Audio, 0, false, true));
  f.send(copied("DCIM/Z.JPG", {}, CardFileKind::Photo, 2, false, true));  // no destination: dropped
  f.send(copied("DCIM/N.JPG", {"/d1/Show/N.JPG"}, CardFileKind::Photo, 0, false, false));

  EXPECT_TRUE(f.sent.empty());
  // Photos and videos are in, the sidecar and the audio file are not. Only the first destination
  // is collected, so /d2/Show/A.CR3 from the second report is absent.
  EXPECT_EQ(f.ctx.ingested_paths, (std::set<fs::path>{a, v, s, "/d1/Show/N.JPG"}));
  // The lists are vectors, so rating A.CR3 again on its second report would show as a duplicate.
  // The video's 4 stars and the 0 stars of N.JPG add no entry.
  EXPECT_EQ(f.ctx.rated_paths, (std::map<std::uint8_t, std::vector<fs::path>>{{3, {a}}}));
  const auto jobs = f.queued();
  // Two jobs from eight reports, in sending order: the video, the sidecar and the audio file queue
  // none although their primary flag is set.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].rel, "DCIM/A.CR3");
  EXPECT_EQ(jobs[0].path, a);
  EXPECT_EQ(jobs[0].stars, 3);
  EXPECT_EQ(jobs[0].timeMs, 1700000000123);
  EXPECT_EQ(jobs[1].path, s);
}

TEST(IngestSink, ClosedThumbnailSenderTakesNothing) {
  SinkFixture f;
  // Drops the context's pointer alone. The file must still be collected, with no job queued and no
  // crash on the empty pointer.
  f.ctx.thumb_sender.reset();
  f.send(copied("DCIM/A.CR3", {"/d1/A.CR3"}, CardFileKind::Photo, 1, false, true));
  EXPECT_EQ(f.ctx.ingested_paths.size(), 1u);
  EXPECT_EQ(f.queued().size(), 0u);
}

// The eject is tried when it was asked for, the run had no errors, copied equals the total of 3,
// nothing was cancelled and the scan read every folder. Each case that must not eject breaks one
// of these conditions.
TEST(IngestSink, CardDoneEjectsOnlyACleanCardWhenAsked) {
  struct Case {
    const char* what;
    bool eject;
    std::uint64_t errors;
    std::uint64_t copied;
    bool cancelled;
    EjectOutcome answer;
    // Whether eject_card must be called at all. A null `ejected` alone can't tell, since a call
    // that answers with an empty outcome gives null as well.
    bool tried;
    std::string tail;
    std::uint64_t unreadable = 0;  // of the card's scan
  };
  // The cases that must not eject still hold an answer of success, so an unwanted call would also
  // show up as "ejected":true in the payload.
  const Case cases[] = {
      {"clean, asked", true, 0, 3, false, {true, std::nullopt}, true, R"("ejected":true,"ejectError":null})"},
      {"eject refused",
       true,
       0,
       3,
       false,
       {false, "busy device"},
       true,
       R"("ejected":false,"ejectError":"busy device"})"},
      {"not a mounted card", true, 0, 3, false, {}, true, R"("ejected":null,"ejectError":null})"},
      {"one error", true, 1, 3, false, {true, std::nullopt}, false, R"("ejected":null,"ejectError":null})"},
      {"not asked", false, 0, 3, false, {true, std::nullopt}, false, R"("ejected":null,"ejectError":null})"},
      {"not all copied", true, 0, 2, false, {true, std::nullopt}, false, R"("ejected":null,"ejectError":null})"},
      {"cancelled", true, 0, 3, true, {true, std::nullopt}, false, R"("ejected":null,"ejectError":null})"},
      {"a folder the scan could not read",
       true,
       0,
       3,
       false,
       {true, std::nullopt},
       false,
       R"("ejected":null,"ejectError":null})",
       1},
  };
  for (const Case& c : cases) {
    SinkFixture f;
    f.ctx.eject = c.eject;
    f.ctx.card_unreadable = c.unreadable;
    f.ctx.cancel->store(c.cancelled);
    f.eject_answer = c.answer;
    ingest::CardDone done;
    done.status.state = ingest::CardCopyState::OneCopy;
    done.status.total = 3;
    done.status.copied = c.copied;
    done.errors = c.errors;
    done.backupFiles = 3;
    f.send(done);
    EXPECT_EQ(f.ejects.size(), c.tried ? 1u : 0u) << c.what;
    if (c.tried) {
      EXPECT_EQ(f.ejects[0], "/media/u/CARD") << c.what;
    }
    // The outcome is also left in the context, where it keeps its default value when no eject was
    // tried.
    EXPECT_EQ(f.ctx.eject_outcome, c.tried ? c.answer : EjectOutcome{}) << c.what;
    ASSERT_EQ(f.sent.size(), 1u) << c.what;
    EXPECT_EQ(f.sent[0].name, "ingest-card-done");
    // The status object's own unreadable count stays 0 even in the last case, because the scan's
    // count is set in ctx.card_unreadable and not in the status.
    EXPECT_EQ(f.sent[0].payload,
              R"({"root":"/media/u/CARD","label":"CARD","status":{"state":"oneCopy","total":3,"copied":)" +
                  std::to_string(c.copied) +
                  R"(,"safe":0,"twoCopies":0,"missingBytes":0,"destOffline":0,"unreadable":0,"lastIngestMs":null,)"
                  R"("lastShow":null},"errors":)" +
                  std::to_string(c.errors) + R"(,"backupFiles":3,)" + c.tail)
        << c.what;
  }
}

TEST(IngestSink, ThrowingEmitterNeverReachesTheEngine) {
  SinkFixture f;
  // Replaces the recording emitter with one that throws; the sink has to swallow the exception, as
  // it runs inside the engine's event callback.
  f.ctx.emit = [](std::string_view, std::string_view) { throw std::runtime_error("views gone"); };
  EXPECT_NO_THROW(f.send(ingest::Progress{}));
}

TEST(IngestDoneSummary, WritesTheKeysInOrderAndReplacesBrokenNames) {
  ingest::IngestOutcome o;
  o.fatal = ingest::IngestFileError{"", ingest::IngestErrorCode::DestSame, "", std::nullopt, std::nullopt};
  // The byte 0xff can't occur in UTF-8. The path holds it unchanged, and the JSON writer puts
  // U+FFFD in its place, the bytes EF BF BD expected below.
  o.showDirs = {fs::path(std::string("/d1/Show\xff"))};
  o.status.state = ingest::CardCopyState::Safe;
  o.status.lastIngestMs = 5;
  // Set but empty, so it is written as "", unlike the unset lastShow in the card-done payload,
  // which is null.
  o.status.lastShow = "";
  IngestDoneSummary s = summary_of_outcome(o);
  // These five fields are filled in after summary_of_outcome, which is given the outcome alone.
  s.root = "/media/u/CARD";
  s.label = "CARD";
  s.show = "Show";
  s.ejected = false;
  s.ejectError = "busy";
  EXPECT_EQ(json::to_json(s),
            R"({"cancelled":false,"cardRemoved":false,"fatal":{"rel":"","code":"destSame","detail":"","os":null,)"
            R"("osText":null},"copied":0,"skipped":0,"errors":[],"bytesCopied":0,"elapsedMs":0,"mbps":0.0,)"
            R"("status":{"state":"safe","total":0,"copied":0,"safe":0,"twoCopies":0,"missingBytes":0,"destOffline":0,)"
            R"("unreadable":0,)"
            R"("lastIngestMs":5,"lastShow":""},"showDirs":["/d1/Show)"
            "\xEF\xBF\xBD"
            R"("],"reports":[],"startedMs":0,)"
            R"("finishedMs":0,"cardDoneMs":null,"backedUp":0,"root":"/media/u/CARD","label":"CARD","show":"Show",)"
            R"("ejected":false,"ejectError":"busy","starred":0,"bursts":0,"burstPhotos":0,"media":0})");
}

}  // namespace
}  // namespace marlun::app
