// Replacing a sidecar: a complete new file or the old one, never a torn one,
// never a temporary file left behind, and never a file that changed since it
// was read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/xmp/sidecar_file.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/unprivileged.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Directory iteration gives entries in no fixed order, so the names are sorted to let the tests
// compare the whole listing with an exact vector.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A stamp has two layers: the outer result fails when the file cannot be looked at, the inner
// optional is empty when there is none. Both must hold here. The failure is recorded without
// stopping the caller, which then goes on with a default stamp.
FileStamp stamp(const fs::path& p) {
  auto s = read_file_stamp(p);
  EXPECT_TRUE(s && *s) << p;
  return s && *s ? **s : FileStamp{};
}

// The mask drops the file type from st_mode and keeps the permission bits with setuid, setgid and
// sticky, so the result compares directly with an octal mode.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(SidecarFile, TargetsThatAreNotXmpSidecarsAreRefusedBeforeAnythingIsCreated) {
  TempDir tmp;
  struct Case {
    std::string name;
    std::string error;  // empty: written
  };
  const std::string not_xmp = "invalid argument: xmp: refusing to write a file that is not a .xmp sidecar";
  const Case cases[] = {
      {"a.xmp", ""},       {"b.XMP", ""},     {"c.Xmp", ""},  {"d.cr2.xmp", ""},  {".xmp", not_xmp},
      {"e.xmpp", not_xmp}, {"f.xm", not_xmp}, {"g", not_xmp}, {"h.jpg", not_xmp}, {"i.xmp.jpg", not_xmp},
  };
  // Only the last extension decides, in any letter case: "d.cr2.xmp" passes and "i.xmp.jpg" does
  // not. ".xmp" is refused because std::filesystem takes a leading-dot name as all stem with no
  // extension.
  for (const Case& c : cases) {
    // An empty stamp says that no sidecar was there when the caller looked, which is true for each
    // of these names.
    auto r = replace_sidecar_file(tmp / c.name, "<x/>", std::nullopt);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().display();
      EXPECT_EQ(*r, SidecarReplace::Replaced);
      EXPECT_EQ(read_file(tmp / c.name), "<x/>");
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().display(), c.error) << c.name;
      EXPECT_FALSE(fs::exists(tmp / c.name));
    }
  }
  // The extension is fine here, but a bare name has an empty parent path, so there is no folder to
  // put the temporary file in.
  auto bare = replace_sidecar_file("a.xmp", "<x/>", std::nullopt);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().display(), "invalid argument: xmp: no parent directory");
  for (const std::string& n : folder_names(tmp.path())) EXPECT_FALSE(n.ends_with(".tmp")) << n;
}

TEST(SidecarFile, TheTemporaryNameCarriesTheTargetProcessAndACounter) {
  // Every call uses up one counter value, so two calls in a row for the same target differ by
  // exactly one.
  const std::string first = sidecar_temp_name("/p/IMG_1.xmp");
  const std::string prefix = ".IMG_1.xmp.marlun-" + std::to_string(::getpid()) + "-";
  ASSERT_TRUE(first.starts_with(prefix)) << first;
  ASSERT_TRUE(first.ends_with(".tmp")) << first;
  // stoull stops at the first character that is not a digit, so the ".tmp" after the number does
  // no harm.
  const auto n = std::stoull(first.substr(prefix.size()));
  EXPECT_EQ(sidecar_temp_name("/p/IMG_1.xmp"), prefix + std::to_string(n + 1) + ".tmp");
  // A lone 0xE9 byte is Latin-1 and not valid UTF-8. Such a target name is not copied into the
  // temporary name; the fixed "sidecar.xmp" stands in for it.
  const std::string odd = sidecar_temp_name(fs::path("/p") / std::string("caf\xE9.xmp"));
  EXPECT_TRUE(odd.starts_with(".sidecar.xmp.marlun-")) << odd;
}

TEST(SidecarFile, AReplacementKeepsThePermissionsOfTheOldSidecar) {
  TempDir tmp;
  const fs::path target = tmp / "a.xmp";
  write_file(target, "old");
  // 0640 is neither 0600 nor the 0644 that a new file gets under the common umask 022, so finding
  // it afterwards points to a copied mode and not a default one.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  auto r = replace_sidecar_file(target, "new text", stamp(target));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, SidecarReplace::Replaced);
  EXPECT_EQ(read_file(target), "new text");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(folder_names(tmp.path()), std::vector<std::string>{"a.xmp"});
}

// The write seam takes the place of the step that puts the text into the open temporary file. The
// cases fail before the first byte, after half of the text and after all of it, so cleanup is
// tested with an empty, a torn and a complete temporary file.
TEST(SidecarFile, AFailedWriteLeavesTheOldSidecarAndNoTemporaryFile) {
  TempDir tmp;
  const fs::path target = tmp / "a.xmp";
  write_file(target, "old sidecar");
  struct Case {
    const char* what;
    std::function<Status(int, std::string_view)> write;
  };
  const Case cases[] = {
      {"disk full at once", [](int, std::string_view) -> Status { return fail(CoreError::io_errno(ENOSPC)); }},
      {"disk full half-way",
       [](int fd, std::string_view text) -> Status {
         (void)::write(fd, text.data(), text.size() / 2);
         return fail(CoreError::io_errno(ENOSPC));
       }},
      {"flush fails", [](int fd, std::string_view text) -> Status {
         (void)::write(fd, text.data(), text.size());
         return fail(CoreError::io_errno(EIO));
       }}};
  for (const Case& c : cases) {
    SidecarFileSeams seams;
    seams.write_text = c.write;
    // The stamp is taken anew in each round and matches, so the injected error is the one reason
    // left for the call to fail.
    auto r = replace_sidecar_file(target, "a much longer new sidecar text", stamp(target), seams);
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().is(CoreError::Kind::Io)) << c.what << ": " << r.error().display();
    EXPECT_EQ(read_file(target), "old sidecar") << c.what;
    EXPECT_EQ(folder_names(tmp.path()), std::vector<std::string>{"a.xmp"}) << c.what;
  }
}

// Mode 0555 stops new entries in the folder, so the temporary file cannot be created. Root passes
// such permission checks, which is why the test has to run unprivileged.
TEST(SidecarFile, AReadOnlyFolderLeavesTheOldSidecar) {
  MARLUN_RUN_UNPRIVILEGED();
  TempDir tmp;
  const fs::path folder = tmp / "ro";
  const fs::path target = folder / "a.xmp";
  write_file(target, "old sidecar");
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  // The result is checked only once the folder is back at 0755: a failing ASSERT returns from the
  // test at once and would leave a folder whose entries cannot be deleted.
  auto r = replace_sidecar_file(target, "new", stamp(target));
  ::chmod(folder.c_str(), 0755);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(CoreError::Kind::Io)) << r.error().display();
  EXPECT_EQ(read_file(target), "old sidecar");
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"a.xmp"});
}

TEST(SidecarFile, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
  TempDir tmp;
  // A folder where the sidecar should be: the rename over it fails whoever runs the test.
  const fs::path target = tmp / "a.xmp";
  // Writing "inside" makes a.xmp a folder that is not empty. Its stamp can still be taken and
  // matches, so the call gets as far as the rename.
  write_file(target / "inside", "kept");
  auto r = replace_sidecar_file(target, "new", stamp(target));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(CoreError::Kind::Io)) << r.error().display();
  EXPECT_EQ(read_file(target / "inside"), "kept");
  EXPECT_EQ(folder_names(tmp.path()), std::vector<std::string>{"a.xmp"});
}

TEST(SidecarFile, ALeftoverFileUnderTheTemporaryNameFailsTheWriteAndStays) {
  TempDir tmp;
  const fs::path target = tmp / "a.xmp";
  write_file(target, "old sidecar");
  // The counter moves by one per temporary name: the next write takes n + 1.
  const std::string seen = sidecar_temp_name(target);
  // The last dash comes right before the counter. If the name seen is ".a.xmp.marlun-77-4.tmp", n
  // is 4 and the leftover is planted as ".a.xmp.marlun-77-5.tmp", the name the call below will
  // pick.
  const auto dash = seen.rfind('-');
  const auto n = std::stoull(seen.substr(dash + 1));
  const fs::path leftover = tmp / (seen.substr(0, dash + 1) + std::to_string(n + 1) + ".tmp");
  write_file(leftover, "leftover");
  auto r = replace_sidecar_file(target, "new", stamp(target));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(CoreError::Kind::Io)) << r.error().display();
  EXPECT_EQ(read_file(target), "old sidecar");
  // Cleanup after a failure may remove only a temporary file that the call itself created. One
  // that was there before belongs to someone else and must keep its bytes.
  EXPECT_EQ(read_file(leftover), "leftover");
}

// Another program edits the sidecar between our read and our rename.
TEST(SidecarFile, ASidecarChangedAfterItWasReadIsNotOverwritten) {
  struct Case {
    const char* what;
    bool exists_before;
    std::function<void(const fs::path&)> change;
  };
  // Each change leaves different traces, so no single field of the stamp is enough: an append
  // changes the size, a rewrite in place keeps the inode and the size, and a rename can keep both
  // size and modification time.
  const Case cases[] = {
      {"appended to", true, [](const fs::path& p) { write_file(p, read_file(p) + " and more"); }},
      {"rewritten in place, same size, new time", true,
       [](const fs::path& p) {
         write_file(p, "OLD SIDECAR");
         // UTIME_OMIT leaves the access time alone. Both texts are 11 bytes long, so the size
         // gives nothing away.
         const struct timespec later[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
         ::utimensat(AT_FDCWD, p.c_str(), later, 0);
       }},
      {"replaced by rename, same size and time", true,
       [](const fs::path& p) {
         struct stat st {};
         ::stat(p.c_str(), &st);
         // The old file still exists while this one is made, so the two have different inodes. The
         // rename takes the .tmp name away again, and the check for leftovers below does not trip
         // over it.
         const fs::path other = p.parent_path() / "other.tmp";
         write_file(other, "OLD SIDECAR");
         const struct timespec same[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, other.c_str(), same, 0);
         fs::rename(other, p);
       }},
      {"deleted", true, [](const fs::path& p) { fs::remove(p); }},
      {"created where none was", false, [](const fs::path& p) { write_file(p, "OLD SIDECAR"); }},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const fs::path target = tmp / "a.xmp";
    if (c.exists_before) write_file(target, "old sidecar");
    auto before = read_file_stamp(target);
    ASSERT_TRUE(before);
    std::string after;
    SidecarFileSeams seams;
    // The hook runs when our text is ready and the rename is next. The comparison with the stamp
    // must come after this point, or the change made here would go unseen.
    seams.before_rename = [&](const fs::path& p) {
      c.change(p);
      after = read_file(p);
    };
    auto r = replace_sidecar_file(target, "ours", *before, seams);
    // A sidecar that changed meanwhile is a successful result with its own value, not an error, so
    // callers can tell it from a failed write.
    ASSERT_TRUE(r) << c.what << ": " << r.error().display();
    EXPECT_EQ(*r, SidecarReplace::ChangedMeanwhile) << c.what;
    EXPECT_EQ(read_file(target), after) << c.what;
    for (const std::string& n : folder_names(tmp.path())) EXPECT_FALSE(n.ends_with(".tmp")) << c.what << ": " << n;
  }
}

TEST(SidecarFile, AnUntouchedSidecarIsReplacedAndItsTimeRead) {
  TempDir tmp;
  const fs::path target = tmp / "a.xmp";
  write_file(target, "old sidecar");
  SidecarFileSeams seams;
  int calls = 0;
  seams.before_rename = [&](const fs::path&) { ++calls; };
  auto r = replace_sidecar_file(target, "new sidecar", stamp(target), seams);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, SidecarReplace::Replaced);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(read_file(target), "new sidecar");
  // The nanoseconds are cut to whole milliseconds: 123,456,789 ns becomes 123 ms, which gives
  // 1,700,000,000,123.
  const struct timespec t[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), t, 0), 0);
  auto ms = file_mtime_ms(target);
  ASSERT_TRUE(ms);
  EXPECT_EQ(*ms, 1'700'000'000'123);
  const struct timespec old[2] = {{0, UTIME_OMIT}, {-5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), old, 0), 0);
  EXPECT_EQ(file_mtime_ms(target).value_or(-1), 0) << "times before 1970 count as 0";
  // A missing file is an error and not time 0, which would look like a very old file.
  EXPECT_FALSE(file_mtime_ms(tmp / "none.xmp"));
}

}  // namespace
}  // namespace marlun

namespace marlun {
namespace {

// A sidecar marked read-only in a folder that may be written: the rename
// alone would replace it. It is refused as a read-only folder is, with the
// reason, and stays as it was.
TEST(SidecarFile, AReadOnlySidecarIsRefusedAsAReadOnlyFolderIs) {
  TempDir tmp;
  const fs::path target = tmp / "a.xmp";
  write_file(target, "old sidecar");
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  auto r = replace_sidecar_file(target, "new", stamp(target));
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is(CoreError::Kind::Io)) << r.error().display();
  // Error 13 is EACCES on Linux, the error the system itself gives for a folder that may not be
  // written.
  EXPECT_EQ(r.error().io_error().display(), "Permission denied (os error 13)");
  EXPECT_EQ(read_file(target), "old sidecar");
  EXPECT_EQ(mode_of(target), 0444u);
  EXPECT_EQ(folder_names(tmp.path()), std::vector<std::string>{"a.xmp"});
  // Writable again, it is replaced.
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  // chmod moves the change time, which is part of the stamp, so the stamp has to be taken again.
  auto again = replace_sidecar_file(target, "new", stamp(target));
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(read_file(target), "new");
}

TEST(SidecarStamp, AnySaveChangesItAndACoarseRecentOneIsNeverTrusted) {
  const std::int64_t s = 1'000'000'000;
  // Both times have a part below the second, which marks a file system with fine times. The second
  // argument of sidecar_stamp is the present time, so the test needs no real clock.
  FileStamp fine{1, 2, 300, 1'700'000'000 * s + 123'456'789, 1'700'000'000 * s + 223'456'789};
  const std::int64_t later = fine.ctime_ns + 3600 * s;
  const std::int64_t stamp_now = sidecar_stamp(fine, later);
  EXPECT_NE(stamp_now, kRecentStamp);
  EXPECT_EQ(sidecar_stamp(fine, later + 60 * s), stamp_now) << "the same file, looked at later";
  // Fine times are trusted at once.
  EXPECT_NE(sidecar_stamp(fine, fine.ctime_ns + 1), kRecentStamp);
  // Each function changes a single field of a copy, and each change alone must give a different
  // stamp.
  for (auto change : std::initializer_list<void (*)(FileStamp&)>{
           [](FileStamp& f) { f.ctime_ns += 1; },  // exiftool -P: the modification time kept
           [](FileStamp& f) { f.inode += 1; },     // replaced by a rename
           [](FileStamp& f) { f.size += 1; }, [](FileStamp& f) { f.mtime_ns -= 3600 * s; }}) {
    FileStamp other = fine;
    change(other);
    EXPECT_NE(sidecar_stamp(other, later), stamp_now);
  }
  // Whole seconds, as FAT or a network share give them: within two seconds
  // of the last change another save could leave all of it as it is.
  FileStamp coarse{1, 2, 300, 1'700'000'000 * s, 1'700'000'000 * s};
  // One second after the change is inside the two-second window and gives kRecentStamp; three
  // seconds after it is outside and gives a real stamp.
  EXPECT_EQ(sidecar_stamp(coarse, coarse.ctime_ns + s), kRecentStamp);
  EXPECT_EQ(sidecar_stamp(coarse, coarse.ctime_ns - 5 * s), kRecentStamp) << "a time ahead of the clock";
  EXPECT_NE(sidecar_stamp(coarse, coarse.ctime_ns + 3 * s), kRecentStamp);
}

}  // namespace
}  // namespace marlun
