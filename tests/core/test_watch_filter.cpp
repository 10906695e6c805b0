/*
 * Checks how raw watcher events become the library's changes, without a real watcher or any file
 * on disk. The path filter is tested first on its own, then through handle_watch_events, which
 * applies it to the paths in each event and picks a change by the kind of event. A rescan is asked
 * for when an event or an error leaves unclear what happened. Batches are built by hand with small
 * helpers, and results are compared as whole lists, so order and number count too.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/base/diag.hpp"
#include "core/scan/watch_filter.hpp"
#include "tests/support/warning_log.hpp"

using marlun::testing::WarningLog;

using namespace marlun;
using platform::WatchBatch;
using platform::WatchEvent;
namespace fs = std::filesystem;

namespace {

// The three builders stack: ren fills in a Name modification through mod, and mod fills in a
// Modify event through ev. A rename is therefore a kind of modify event, with its mode as a third
// level.
WatchEvent ev(WatchEvent::Kind kind, std::vector<fs::path> paths) {
  WatchEvent e;
  e.kind = kind;
  e.paths = std::move(paths);
  return e;
}
WatchEvent mod(WatchEvent::ModifyKind modify, std::vector<fs::path> paths) {
  WatchEvent e = ev(WatchEvent::Kind::Modify, std::move(paths));
  e.modify = modify;
  return e;
}
WatchEvent ren(WatchEvent::RenameMode mode, std::vector<fs::path> paths) {
  WatchEvent e = mod(WatchEvent::ModifyKind::Name, std::move(paths));
  e.rename = mode;
  return e;
}

// These wrap one alternative each, so that the expected lists below read as plain sequences of
// changes.
WatchChange created(fs::path p) { return {WatchChange::Created{std::move(p)}}; }
WatchChange modified(fs::path p) { return {WatchChange::Modified{std::move(p)}}; }
WatchChange removed(fs::path p) { return {WatchChange::Removed{std::move(p)}}; }
WatchChange name_changed(fs::path a, fs::path b) { return {WatchChange::NameChanged{std::move(a), std::move(b)}}; }
const WatchChange kRescan{WatchChange::Rescan{}};

const fs::path kRoot = "/photos/shoots";

}  // namespace

// The filter goes by the text of the path alone. A name without an extension passes because it may
// be a folder, while "name." has an extension that is empty and fails. Hidden components and
// captureone in any case rule a path out, but CaptureOne2 is a different name.
TEST(WatchFilter, KeepsMediaFilesAndWhatMayBeAFolder) {
  struct Case {
    // Components of the root itself are not judged, so a library inside a hidden folder still
    // works. The root counts by components: /home/u/.library is not below /home/u/.lib, so it is
    // judged in full and fails for its hidden part.
    fs::path root;
    fs::path path;
    // An extension that is not valid UTF-8 is let through, as it cannot be compared with the known
    // ones; é is valid text, is not a media extension and so is refused.
    bool expected;
  } cases[] = {
      {kRoot, kRoot / "2024/IMG_0001.CR3", true},
      {kRoot, kRoot / "a.jpg", true},
      {kRoot, kRoot / "a.JPeG", true},
      {kRoot, kRoot / "song.woff2", true},
      {kRoot, kRoot / "notes.txt", false},
      {kRoot, kRoot / "IMG_0001.xmp", false},
      {kRoot, kRoot / "Page.url", false},
      {kRoot, kRoot / "library.sqlite", false},
      {kRoot, kRoot / "library.sqlite-wal", false},
      {kRoot, kRoot / "photo.jpg.part", false},
      {kRoot, kRoot / "name.", false},  // an empty extension
      {kRoot, kRoot / "New Shoot", true},
      {kRoot, kRoot / "README", true},
      {kRoot, kRoot / ".profile", false},
      {kRoot, kRoot / ".covers/a.jpg", false},
      {kRoot, kRoot / "x/.thumbs/a.jpg", false},
      {kRoot, kRoot / "captureone/Cache/a.jpg", false},
      {kRoot, kRoot / "CAPTUREONE", false},
      {kRoot, kRoot / "CaptureOne2/a.jpg", true},
      {kRoot, kRoot, true},
      {kRoot, kRoot / "x" / "..", true},
      {kRoot, kRoot / "x/./a.jpg", true},
      {kRoot, kRoot / "a.\xff", true},   // an extension that is not text
      {kRoot, kRoot / "a.j\xc3", true},  // cut off inside a character
      {kRoot, kRoot / "a.\xc3\xa9", false},
      // Only the part below the root is judged...
      {"/home/u/.hidden/lib", "/home/u/.hidden/lib/a.jpg", true},
      {"/home/u/CaptureOne", "/home/u/CaptureOne/a.jpg", true},
      {"/home/u/.hidden/lib/", "/home/u/.hidden/lib//a.jpg", true},
      // ...and a path outside it on all of its components.
      {"/elsewhere", "/home/u/.hidden/lib/a.jpg", false},
      {"/home/u/.lib", "/home/u/.library/a.jpg", false},  // below by its text, not by its components
  };
  for (const auto& c : cases) EXPECT_EQ(is_candidate_media_path(c.root, c.path), c.expected) << c.path;
}

TEST(WatchFilter, TurnsEachEventIntoTheChangesOfItsMediaPaths) {
  using K = WatchEvent::Kind;
  using M = WatchEvent::ModifyKind;
  using R = WatchEvent::RenameMode;
  const fs::path jpg = kRoot / "sub/a.jpg";
  const fs::path jpg2 = kRoot / "sub/b.jpg";
  const fs::path tmp = kRoot / "sub/a.tmp";
  const fs::path bak = kRoot / "sub/a.bak";
  const fs::path hidden = kRoot / ".thumbs/a.jpg";
  // Neither path passes the filter, so the rescan can come only from the flag and not from the
  // paths.
  WatchEvent flagged = ev(K::Create, {hidden, tmp});
  flagged.needs_rescan = true;
  struct Case {
    const char* name;
    WatchEvent event;
    // A Both rename is read as a pair only with exactly two paths; with three, each media path
    // counts as created. Other asks for a rescan even though its path is no media file, while
    // Access and Any yield nothing.
    std::vector<WatchChange> expected;
  } cases[] = {
      {"create", ev(K::Create, {jpg, tmp, jpg2}), {created(jpg), created(jpg2)}},
      {"create of a hidden file", ev(K::Create, {hidden}), {}},
      {"modify data", mod(M::Data, {jpg, tmp}), {modified(jpg)}},
      {"modify metadata", mod(M::Metadata, {jpg}), {modified(jpg)}},
      {"modify of any kind", mod(M::Any, {jpg}), {modified(jpg)}},
      {"modify of other kind", mod(M::Other, {jpg}), {modified(jpg)}},
      {"moved away", ren(R::From, {jpg, tmp}), {removed(jpg)}},
      {"renamed media to media", ren(R::Both, {jpg, jpg2}), {name_changed(jpg, jpg2)}},
      {"renamed into media", ren(R::Both, {tmp, jpg}), {created(jpg)}},
      {"renamed out of media", ren(R::Both, {jpg, bak}), {removed(jpg)}},
      {"renamed between other files", ren(R::Both, {tmp, bak}), {}},
      {"both names but three paths", ren(R::Both, {jpg, tmp, jpg2}), {created(jpg), created(jpg2)}},
      {"moved here", ren(R::To, {jpg}), {created(jpg)}},
      {"rename of any mode", ren(R::Any, {jpg, tmp}), {created(jpg)}},
      {"rename of other mode", ren(R::Other, {jpg}), {created(jpg)}},
      {"remove", ev(K::Remove, {tmp, jpg}), {removed(jpg)}},
      {"other", ev(K::Other, {tmp}), {kRescan}},
      {"access", ev(K::Access, {jpg}), {}},
      {"any", ev(K::Any, {jpg}), {}},
      {"flagged for a rescan", flagged, {kRescan}},
  };
  // Must exist before the events are handled in order to catch their warnings. Dropped paths are
  // normal and must not be warned about.
  WarningLog log;
  for (const auto& c : cases) {
    // Each event gets a batch of its own, so a case cannot be affected by its neighbours.
    WatchBatch batch;
    batch.events = {c.event};
    EXPECT_EQ(handle_watch_events(kRoot, batch), c.expected) << c.name;
  }
  EXPECT_TRUE(log.lines().empty());
}

// A rescan keeps its place between the removal and the creation: it neither moves to the front nor
// swallows the changes around it. The Access event leaves no trace.
TEST(WatchFilter, KeepsTheOrderOfEventsAcrossABatch) {
  WatchBatch batch;
  batch.events = {ev(WatchEvent::Kind::Remove, {kRoot / "b.png"}), ev(WatchEvent::Kind::Access, {kRoot / "c.png"}),
                  ev(WatchEvent::Kind::Other, {}), ev(WatchEvent::Kind::Create, {kRoot / "a.png"})};
  EXPECT_EQ(handle_watch_events(kRoot, batch),
            (std::vector<WatchChange>{removed(kRoot / "b.png"), kRescan, created(kRoot / "a.png")}));
}

TEST(WatchFilter, WatcherErrorsAreWarnedAboutAndAskForOneRescan) {
  WarningLog log;
  WatchBatch batch;
  // Three errors give three warnings in their order but a single rescan, since one pass over the
  // folder covers them all.
  batch.errors = {"one", "two", "three"};
  EXPECT_EQ(handle_watch_events(kRoot, batch), std::vector<WatchChange>{kRescan});
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"watcher: one", "watcher: two", "watcher: three"}));
}
